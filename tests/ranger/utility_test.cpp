// Text, file and check routines of the forest, and the text-file loader of
// the forest data.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/ranger/support.hpp"
#include "support/temp_files.hpp"

namespace {

// A text file in a directory of its own, removed at the end of the test.
class TempFile {
 public:
  // dir_ is declared before path_, so it is constructed first and write() can create the file in
  // it before path_ is initialised from the returned path.
  TempFile(const std::string& name, const std::string& text) : path_(dir_.write(name, text)) {}
  const std::string& path() const { return path_; }

 private:
  velmor::testing::TempDir dir_;
  std::string path_;
};

// "seconds" stays plural even at 1, while day, hour and minute take the singular at 1. Once a
// larger unit appears, every smaller unit is shown, zeros included. Example: 172800 + 3661 =
// 176461 s gives 2 days, 1 hour, 1 minute, 1 seconds.
TEST(RangerText, FormatDuration) {
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {0, "0 seconds"},
      {59, "59 seconds"},
      {61, "1 minute, 1 seconds"},
      {125, "2 minutes, 5 seconds"},
      {3600, "1 hour, 0 minutes, 0 seconds"},
      {7322, "2 hours, 2 minutes, 2 seconds"},
      {86400, "1 day, 0 hours, 0 minutes, 0 seconds"},
      {172800 + 3661, "2 days, 1 hour, 1 minute, 1 seconds"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(ranger::format_duration(seconds), text);
}

TEST(RangerText, SplitAndMultiples) {
  std::vector<std::string> pieces;
  // Adjacent separators yield an empty piece, and only the given character splits, so "b c" stays
  // whole.
  ranger::split_string(pieces, "a,,b c", ',');
  EXPECT_EQ(pieces, (std::vector<std::string>{"a", "", "b c"}));
  std::vector<double> numbers;
  // Exponent notation is accepted ("3e2" is 300), and a field that is not a number throws
  // invalid_argument.
  ranger::split_string_to_doubles(numbers, "1.5;-2;3e2", ';');
  EXPECT_EQ(numbers, (std::vector<double>{1.5, -2, 300}));
  EXPECT_THROW(ranger::split_string_to_doubles(numbers, "1;x", ';'), std::invalid_argument);

  // next_multiple rounds up: 10 with 4 gives 12, an exact multiple is returned unchanged, and a
  // zero divisor returns the value itself.
  EXPECT_EQ(ranger::next_multiple(10, 4), 12u);
  EXPECT_EQ(ranger::next_multiple(12, 4), 12u);
  EXPECT_EQ(ranger::next_multiple(7, 0), 7u);
}

TEST(RangerText, LoadDoubleVectorReadsTheFirstLine) {
  TempFile file("weights.txt", "0.5 1 2.5 x 4\n9 9\n");
  std::vector<double> values;
  // Only the first line is read, and reading stops at the first token that is not a number: "x"
  // ends it, dropping 4 and the second line.
  ranger::load_double_vector(values, file.path());
  EXPECT_EQ(values, (std::vector<double>{0.5, 1, 2.5}));
  try {
    ranger::load_double_vector(values, "/nonexistent/file");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Could not open file: /nonexistent/file");
  }
}

TEST(RangerText, UnorderedLevelChecks) {
  std::vector<double> x(3 * 70), y(70, 0);
  for (std::size_t i = 0; i < 70; ++i) {
    // The matrix is column-major: column j fills x[70 * j .. 70 * j + 69].
    x[i] = double(i % 5 + 1);       // five positive levels
    x[70 + i] = double(i % 3) + 0.5;  // not integers
    x[140 + i] = double(i + 1);     // 70 levels
  }
  velmor::forest::DataVelmor data(x.data(), y.data(), 70, 3);
  // An empty string means every listed variable passed; otherwise the message names the offending
  // variable.
  EXPECT_EQ(ranger::check_unordered_levels(data, {"x1"}), "");
  EXPECT_EQ(ranger::check_unordered_levels(data, {"x1", "x2"}),
            "Not all values in unordered categorical variable x2 are positive integers.");
  EXPECT_EQ(ranger::check_unordered_levels(data, {"x3"}),
            "Too many levels in unordered categorical variable x3. Only 63 levels allowed on "
            "this system.");
  // A name that is not a variable of the data throws instead of returning a message.
  EXPECT_THROW(ranger::check_unordered_levels(data, {"x9"}), std::runtime_error);
}

TEST(RangerText, ShuffleAndSplitAppendMapsTheShuffledIds) {
  ranger::Generator g(17);
  std::vector<std::size_t> plain_first, plain_second;
  ranger::shuffle_and_split(plain_first, plain_second, 12, 8, g);
  std::vector<std::size_t> mapping(12);
  for (std::size_t i = 0; i < 12; ++i) mapping[i] = 100 + i;
  std::vector<std::size_t> first = {7}, second = {9};
  // The test expects the appended ids to be the plain split's ids sent through mapping (id k
  // becomes 100 + k). The existing entries 7 and 9 stay in front, hence sizes 9 and 5.
  ranger::shuffle_and_split_append(first, second, 12, 8, mapping, g);
  ASSERT_EQ(first.size(), 9u);
  ASSERT_EQ(second.size(), 5u);
  for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(first[k + 1], 100 + plain_first[k]);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(second[k + 1], 100 + plain_second[k]);
}

TEST(ForestDataFile, LoadsEachLayout) {
  struct Case {
    const char* what;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"commas", "x1,y,x2\n1,10,4\n2,20,5\n3,30,6\n"},
      {"semicolons", "x1;y;x2\n1;10;4\n2;20;5\n3;30;6\n"},
      {"white space", "x1 y\tx2\n1 10 4\n2  20 5\n3 30\t6\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile file("table.txt", c.text);
    ranger::DataDouble data;
    // The response column is dropped from the variables wherever it sits, so x2 becomes column 1.
    // A false return means every value was kept.
    EXPECT_FALSE(data.load_from_file(file.path(), {"y"}));
    EXPECT_FALSE(data.is_external());
    EXPECT_EQ(data.variable_names(), (std::vector<std::string>{"x1", "x2"}));
    ASSERT_EQ(data.num_rows(), 3u);
    for (std::size_t r = 0; r < 3; ++r) {
      EXPECT_EQ(data.x_at(r, 0), double(r + 1));
      EXPECT_EQ(data.x_at(r, 1), double(r + 4));
      EXPECT_EQ(data.y_at(r, 0), double(10 * (r + 1)));
    }
  }
}

TEST(ForestDataFile, Failures) {
  ranger::DataDouble data;
  try {
    data.load_from_file("/nonexistent/table", {"y"});
    FAIL();
  } catch (const std::runtime_error& e) {
    // Row numbers in the messages count data rows from 0: "row 1" is the second data row. A
    // non-numeric value stops the read, so it is reported as too few columns. Both messages start
    // with the open-failure text even though the file opened.
    EXPECT_STREQ(e.what(), "Could not open input file.");
  }
  struct Case {
    const char* text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"a y\n1 2\n3 4 5\n", "Could not open input file. Too many columns in row 1."},
      {"a y\n1 2\n3 x\n", "Could not open input file. Too few columns in row 1. Are all values numeric?"},
  };
  for (const auto& c : cases) {
    TempFile file("bad.txt", c.text);
    ranger::DataDouble bad;
    try {
      bad.load_from_file(file.path(), {"y"});
      FAIL() << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // A char store flags the values it cannot keep.
  TempFile file("chars.txt", "a,y\n2.5,1\n3,1\n");
  ranger::DataChar chars;
  // The true return flags a lost value: 2.5 cannot be kept in the char store and is read back as
  // 2.
  EXPECT_TRUE(chars.load_from_file(file.path(), {"y"}));
  EXPECT_EQ(chars.x_at(0, 0), 2);
}

TEST(ForestDataFile, SubnormalNumbersAreRead) {
  std::istringstream in("4.9e-320 1");
  double a = 0, b = 0;
  // 4.9e-320 is below the smallest normal double and must still be read exactly, not rejected or
  // flushed to zero; the next read then continues with 1.
  ranger::read_double(in, a);
  ranger::read_double(in, b);
  EXPECT_EQ(a, 4.9e-320);
  EXPECT_EQ(b, 1);
}

}  // namespace
