// Category label order and number labels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "methods/opgd/labels.hpp"
#include "rcompat/rinterface.hpp"

namespace {

using velmor::methods::opgd::format_number_label;
using velmor::methods::opgd::label_less;

// Each pair must compare one way only. It shows that lowercase sorts before the uppercase of the
// same letter, that digits compare as text so "10" sorts before "9", and that "a b" sorts before
// "ab". Case only breaks ties, which is why "Sand" falls between "clay" and "silt".
TEST(LabelOrder, PairsSortAsInALocale) {
  // Each pair (a, b): a sorts strictly before b.
  const std::vector<std::pair<std::string, std::string>> before = {
      {"a", "A"},   {"A", "b"},     {"b", "B"},       {"ab", "aB"},  {"aB", "Ab"},     {"Ab", "AB"},
      {"10", "9"},  {"a b", "ab"},  {"_x", "-x"},     {"-x", ".x"},  {"ab", "abc"},    {"abc", "abd"},
      {"z", "\xC3\xA9t\xC3\xA9"},   {"\xC3\xA0", "\xC3\xA9"},        {"9", "a"},       {"(a", "0"},
      {"Sand", "silt"}, {"clay", "Sand"}, {"b_x", "NA_x"}, {"a_x", "NA_y"}, {"$", "0"}, {"a\x01", "\x01"},
  };
  for (const auto& [a, b] : before) {
    // Both directions are checked, so a comparator that returned true for both orders would fail
    // here.
    EXPECT_TRUE(label_less(a, b)) << a << " < " << b;
    EXPECT_FALSE(label_less(b, a)) << b << " !< " << a;
  }
  // Equal strings, the empty one included, never compare less, as std::sort requires of a
  // comparator.
  for (const std::string s : {"", "a", "A_x", "\xC3\xA9"}) EXPECT_FALSE(label_less(s, s));
}

TEST(LabelOrder, SortKeyDecodesUtf8AndKeepsTruncatedLeadBytes) {
  const auto key = velmor::methods::opgd::make_label_sort_key("A\xC3\xA9\xE2\x82");
  // 'A' ranked as 'a' (49) with case flag; U+00E9 + 1000; the cut 3-byte
  // sequence leaves 0xE2 and 0x82 as characters of their own.
  ASSERT_EQ(key.size(), 4u);
  EXPECT_EQ(key[0], std::make_pair(49, 1));
  EXPECT_EQ(key[1], std::make_pair(0xE9 + 1000, 0));
  EXPECT_EQ(key[2], std::make_pair(0xE2 + 1000, 0));
  EXPECT_EQ(key[3], std::make_pair(0x82 + 1000, 0));
}

TEST(LabelOrder, SortsAListAsR) {
  std::vector<std::string> v = {"silt", "Sand", "b", "loam", "B", "clay", "10", "9", "a b", "ab"};
  // label_less is the strict ordering that std::sort needs; the lambda only adapts its signature.
  std::sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) { return label_less(a, b); });
  // "b" comes before "B" because of case, and "Sand" falls between "loam" and "silt" because case
  // only decides ties.
  const std::vector<std::string> want = {"10", "9", "a b", "ab", "b", "B", "clay", "loam", "Sand", "silt"};
  EXPECT_EQ(v, want);
}

// Fixed notation is kept unless the scientific form is shorter. For example, 100000 becomes
// "1e+05" (5 characters against 6), while 0.001 stays "0.001" because "1e-03" is no shorter. The
// value 1/3 shows the 15 digits, 0.1 + 0.2 rounds to "0.3", and -0 prints as "0".
TEST(NumberLabel, AsRPrintsWith15Digits) {
  const std::vector<std::pair<double, std::string>> cases = {
      {1, "1"},
      {3.0, "3"},
      {0.5, "0.5"},
      {-1.5, "-1.5"},
      {1234.5, "1234.5"},
      {0.0, "0"},
      {-0.0, "0"},
      {100000, "1e+05"},
      {123456, "123456"},
      {1e15, "1e+15"},
      {0.0001, "1e-04"},
      {-0.0001, "-1e-04"},
      {0.001, "0.001"},
      {0.00012, "0.00012"},
      {1.0 / 3.0, "0.333333333333333"},
      {0.1 + 0.2, "0.3"},
      {9007199254740992.0, "9007199254740992"},
      {1e100, "1e+100"},
      {1e-300, "1e-300"},
      {-123456789012.5, "-123456789012.5"},
      {1.5e-8, "1.5e-08"},
  };
  // The number is streamed so that a failure names the case.
  for (const auto& [x, want] : cases) EXPECT_EQ(format_number_label(x), want) << x;
}

TEST(NumberLabel, NonFiniteNumbersGetRsTextInsteadOfACrash) {
  // R's NA is itself a NaN, so the formatter must tell it apart from the plain NaN on the next
  // line.
  EXPECT_EQ(format_number_label(R_NaReal), "NA");
  EXPECT_EQ(format_number_label(std::nan("")), "NaN");
  EXPECT_EQ(format_number_label(std::numeric_limits<double>::infinity()), "Inf");
  EXPECT_EQ(format_number_label(-std::numeric_limits<double>::infinity()), "-Inf");
}

}  // namespace
