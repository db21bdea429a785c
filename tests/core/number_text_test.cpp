#include "core/number_text.hpp"

#include "core/error.hpp"
#include "support/result_bits.hpp"
#include "support/temp_files.hpp"
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using velmor::format_double;
using velmor::leading_number;
using velmor::parse_double;
using velmor::parse_int32;

using velmor::testing::double_bits;

constexpr std::uint64_t kNaBits = 0x7FF00000000007A2ULL;
constexpr std::uint64_t kQuietNanBits = 0x7FF8000000000000ULL;

TEST(ParseDouble, AcceptedTextsAndTheirValues) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case { std::string text; double value; };
  const Case cases[] = {
      {" 12.5\r", 12.5}, {"\t12.5 ", 12.5}, {".5", 0.5}, {"5.", 5.0}, {"-.5", -0.5}, {"+7", 7.0},
      {"1e5", 1e5}, {"1E-3", 1e-3}, {"Inf", inf}, {"-inf", -inf}, {"+INFINITY", inf},
      {"iNfInItY", inf}, {"1e400", inf}, {"-1e400", -inf}, {"0.1", 0.1},
      {"4.9406564584124654e-324", 4.9406564584124654e-324}, {"1e-400", 0.0},
      {"00012", 12.0}, {"0." + std::string(80, '0') + "1", 1e-81},
      {"1" + std::string(70, '0'), 1e70},
  };
  for (const auto& c : cases) {
    double v = -999;
    ASSERT_TRUE(parse_double(c.text, v)) << c.text;
    EXPECT_EQ(double_bits(v), double_bits(c.value)) << c.text;
  }
  double z = 1;
  ASSERT_TRUE(parse_double("-0", z));
  EXPECT_EQ(double_bits(z), double_bits(-0.0));
}

TEST(ParseDouble, RefusedTextsLeaveTheTargetUntouched) {
  const std::string cases[] = {
      "", "   ", "12.5\n", "\n12.5", "na", "-NA", "N A", "Na", ".", "-", "+", "1e", "1,5", "0x10",
      "0X1p3", "1e5x", "nan(1)", "--1", "+-1", "- 1", "1 2", "e5", "infinit", "abc",
      std::string("1\0" "2", 3), "1" + std::string(70, '0') + "x",
  };
  for (const auto& text : cases) {
    double v = 42.0;
    EXPECT_FALSE(parse_double(text, v)) << text;
    EXPECT_EQ(v, 42.0) << text;
  }
}

TEST(ParseDouble, NaIsRsNaAndNanIsTheQuietNan) {
  for (const char* text : {"NA", " NA ", "\tNA\r"}) {
    double v = 0;
    ASSERT_TRUE(parse_double(text, v)) << text;
    EXPECT_EQ(double_bits(v), kNaBits) << text;
    EXPECT_EQ(format_double(v), "NA");
  }
  for (const char* text : {"nan", "NaN", "-nan", "+NAN"}) {
    double v = 0;
    ASSERT_TRUE(parse_double(text, v)) << text;
    EXPECT_EQ(double_bits(v), kQuietNanBits) << text;
    EXPECT_EQ(format_double(v), "NaN");
  }
}

TEST(ParseInt32, AcceptedAndRefusedTexts) {
  struct Case { const char* text; bool ok; std::int32_t value; };
  const Case cases[] = {
      {"007", true, 7}, {"+5", true, 5}, {"-0", true, 0}, {" 12\r", true, 12},
      {"2147483647", true, 2147483647}, {"-2147483647", true, -2147483647},
      {"NA", true, velmor::na_integer}, {" NA\t", true, velmor::na_integer},
      {"1.0", false, 0}, {"1e3", false, 0}, {"+-5", false, 0}, {"2147483648", false, 0},
      {"-2147483648", false, 0}, {"99999999999999999999", false, 0}, {"", false, 0}, {"-", false, 0},
      {"1 2", false, 0}, {"na", false, 0}, {"12\n", false, 0}, {"0x1", false, 0},
  };
  for (const auto& c : cases) {
    std::int32_t v = 77;
    EXPECT_EQ(parse_int32(c.text, v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 77) << c.text;
  }
}

TEST(LeadingNumber, StrtodsPrefixInTheCLocale) {
  struct Case {
    const char* text;
    double want;
  } cases[] = {
      {"150", 150},        {" \t 1e3abc", 1000}, {"0x10", 16},  {"-2.5km", -2.5}, {"inf", INFINITY},
      {"-Infinity!", -INFINITY}, {"na", 0},     {"", 0},       {"abc", 0},       {".5.5", 0.5},
      {"1e", 1},           {"+7", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(leading_number(c.text), c.want) << c.text;
  EXPECT_TRUE(std::isnan(leading_number("nan(1)x")));
  EXPECT_EQ(leading_number(std::string_view("12\0" "34", 5)), 12);  // stops at a NUL
}

TEST(FormatDouble, SpecialValuesAndExamples) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case { double x; const char* text; };
  const Case cases[] = {
      {100, "100"}, {0.1, "0.10000000000000001"}, {1e21, "1e+21"}, {1e-7, "9.9999999999999995e-08"},
      {-0.0, "-0"}, {0.0, "0"}, {1.5, "1.5"}, {inf, "Inf"}, {-inf, "-Inf"},
      {velmor_na_real(), "NA"}, {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {1e16, "10000000000000000"}, {1e17, "1e+17"}, {1e-4, "0.0001"}, {1e-5, "1.0000000000000001e-05"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_double(c.x), c.text) << c.text;
  volatile double zero = 0;
  EXPECT_EQ(format_double(zero / zero), "NaN");
  // R's NA survives arithmetic with its payload on x86 and still reads "NA";
  // any NaN with low word 1954 counts as NA.
  EXPECT_EQ(format_double(std::bit_cast<double>(0xFFF80000000007A2ULL)), "NA");
}

// Random bit patterns cover every exponent; the decimal digits must be those
// of the C library's "%.17g", and each text must read back to the same bits.
TEST(FormatDouble, EqualsPrintfAndRoundTripsOnRandomDoubles) {
  std::mt19937_64 gen(20261214);
  std::uniform_real_distribution<double> unit(-1e6, 1e6);
  char buf[64];
  for (int i = 0; i < 200000; ++i) {
    double x = (i % 2 == 0) ? std::bit_cast<double>(gen()) : unit(gen);
    if (!std::isfinite(x)) continue;
    std::snprintf(buf, sizeof buf, "%.17g", x);
    const std::string text = format_double(x);
    ASSERT_EQ(text, buf) << "bits " << std::hex << double_bits(x);
    double back = 0;
    ASSERT_TRUE(parse_double(text, back)) << text;
    ASSERT_EQ(double_bits(back), double_bits(x)) << text;
  }
}

// A host may run in a locale with a comma decimal; reading and writing must
// not follow it. Without such a locale installed, the test compiles one of its
// own (only the numeric category) with localedef into its temporary folder.
class NumberTextLocale : public TempDirTest {
 protected:
  // The name of a locale whose decimal point is a comma, or null.
  const char* comma_locale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
      if (std::setlocale(LC_NUMERIC, name)) return name;
    }
    write("comma.src", "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\ngrouping 3;3\nEND LC_NUMERIC\n");
    // localedef exits with 1 for the categories the source leaves out; the
    // locale is still written, and setlocale tells whether it can be used.
    const std::string command = "localedef -c -i '" + path("comma.src") + "' -f ANSI_X3.4-1968 '" +
                                path("comma") + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) == -1) return nullptr;
    ::setenv("LOCPATH", dir_.c_str(), 1);
    const char* chosen = std::setlocale(LC_NUMERIC, "comma") ? "comma" : nullptr;
    ::unsetenv("LOCPATH");
    return chosen;
  }
};

TEST_F(NumberTextLocale, IndependentOfTheProcessLocale) {
  const char* chosen = comma_locale();
  if (!chosen) GTEST_SKIP() << "no locale with a comma decimal could be had";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.2f", 1.25);
  double v = 0, comma = 0;
  const bool ok = parse_double("1.25", v);
  const bool comma_ok = parse_double("1,25", comma);
  const std::string text = format_double(1.25);
  const std::string small = format_double(1e-7);
  const double leading = leading_number("1.25abc");
  std::setlocale(LC_NUMERIC, "C");
  ASSERT_STREQ(probe, "1,25") << chosen << " is not a comma-decimal locale";
  EXPECT_TRUE(ok);
  EXPECT_EQ(v, 1.25);
  EXPECT_FALSE(comma_ok);
  EXPECT_EQ(text, "1.25");
  EXPECT_EQ(small, "9.9999999999999995e-08");
  EXPECT_EQ(leading, 1.25);
}

}  // namespace

namespace {

// R prints single numbers this way (print/format with digits = 15); the
// fixture holds each number's exact bits and R's text.
TEST(FormatSignificant15, EqualsRsPrintedText) {
  std::FILE* f = std::fopen(VELMOR_ORACLE_DIR "/core/significant15.txt", "r");
  ASSERT_NE(f, nullptr);
  char hex[64], text[512];
  int n = 0;
  while (std::fscanf(f, "%63s %511s", hex, text) == 2) {
    const double x = std::strtod(hex, nullptr);
    EXPECT_EQ(velmor::format_significant15(x), text) << hex;
    ++n;
  }
  std::fclose(f);
  EXPECT_GT(n, 500);
}

TEST(FormatSignificant15, WorkedCasesAndNonFiniteFallback) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double x;
    const char* text;
  } cases[] = {
      {1.0 / 3.0, "0.333333333333333"}, {0.000123, "0.000123"}, {0.0001, "1e-04"}, {1e5, "1e+05"},
      {123456, "123456"},               {-0.5, "-0.5"},         {1e-300, "1e-300"}, {2.5e-7, "2.5e-07"},
      {0.0, "0"},                       {inf, "Inf"},           {-inf, "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(velmor::format_significant15(c.x), c.text) << c.x;
}

TEST(FormatLimited, CutsAtWholeCharacters) {
  // Every cut position of a text mixing one-, two- and three-byte characters.
  const std::string text = "R² a→b 改善。x";
  for (std::size_t buffer = 1; buffer <= text.size() + 2; ++buffer) {
    SCOPED_TRACE(buffer);
    const std::string got = velmor::format_limited(buffer, "%s", text.c_str());
    EXPECT_LE(got.size(), buffer - 1);
    EXPECT_TRUE(velmor::testing::valid_utf8(got));
    EXPECT_EQ(text.compare(0, got.size(), got), 0);
    // Nothing more is dropped than the split character.
    EXPECT_GT(got.size() + 3, std::min(buffer - 1, text.size()));
  }
}

TEST(FormatLimited, AsciiTextIsWhatSnprintfWritesIntoTheBuffer) {
  // The labels written into fixed buffers keep their bytes, cut or not: a
  // huge value in "%.3f" overruns a 32-byte buffer.
  const double huge = 1.7e300, inf = std::numeric_limits<double>::infinity();
  for (const std::size_t buffer : {std::size_t{1}, std::size_t{8}, std::size_t{32}, std::size_t{64}, std::size_t{400}}) {
    for (const double v : {0.0, -0.5, 1.0 / 3.0, 123456.789, huge, -huge, inf, std::nan("")}) {
      SCOPED_TRACE(std::to_string(buffer) + " " + std::to_string(v));
      std::vector<char> expected(buffer);
      std::snprintf(expected.data(), buffer, "%.3f", v);
      EXPECT_EQ(velmor::format_limited(buffer, "%.3f", v), std::string(expected.data()));
      std::snprintf(expected.data(), buffer, "%s%.3f,%.3f]", "(", v, -v);
      EXPECT_EQ(velmor::format_limited(buffer, "%s%.3f,%.3f]", "(", v, -v), std::string(expected.data()));
    }
  }
  EXPECT_EQ(velmor::format_limited(0, "%d", 12), "");
}

}  // namespace
