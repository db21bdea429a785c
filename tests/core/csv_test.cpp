/*
 * Checks `parse_csv` and `read_file`. `parse_csv` splits text into rows of cells, each with its
 * text and a quoted flag. A leading UTF-8 byte-order mark is dropped, CR, LF and CRLF all end a
 * row, and blank rows are skipped. Bad quoting raises `VELMOR_E_INVALID_INPUT` with the line
 * number. `read_file` returns a regular file's bytes unchanged and refuses anything else with the
 * open error.
 */
#include "core/csv.hpp"
#include "core/error.hpp"
#include "core/text_file.hpp"
#include "support/errors.hpp"
#include "support/temp_files.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using velmor::CsvCell;
using velmor::parse_csv;
using Rows = std::vector<std::vector<std::string>>;

// The cells' texts, with a quoted cell marked by a leading '*' so that the
// quoted flag is compared too.
Rows texts(const std::vector<std::vector<CsvCell>>& rows) {
  Rows out;
  for (const auto& row : rows) {
    out.emplace_back();
    // The '*' mark keeps a quoted empty cell apart from an unquoted empty cell.
    for (const auto& cell : row) out.back().push_back((cell.quoted ? "*" : "") + cell.text);
  }
  return out;
}

// A partial byte-order mark is kept as text, and a trailing comma adds an empty cell. A quote
// inside or after a space in an unquoted cell is literal text. Spaces are kept, and invalid UTF-8
// passes through.
TEST(ParseCsv, RowsAndCells) {
  struct Case { std::string text; Rows rows; };
  const Case cases[] = {
      {"", {}},
      {"\xEF\xBB\xBF", {}},
      {"\n\r\n\r", {}},
      {"\xEF\xBB\xBF" "a", {{"a"}}},
      {"\xEF\xBB", {{"\xEF\xBB"}}},
      {"a,b\r\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"a,b\rc,d", {{"a", "b"}, {"c", "d"}}},
      {"a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"a,b\n\rc", {{"a", "b"}, {"c"}}},
      {"a,b,", {{"a", "b", ""}}},
      {",\n", {{"", ""}}},
      {"a,,b\n\nc", {{"a", "", "b"}, {"c"}}},
      {"\"x\"\"y\"", {{"*x\"y"}}},
      {"\"a,b\nc\"", {{"*a,b\nc"}}},
      {"\"a\r\nb\",c", {{"*a\r\nb", "c"}}},
      {"ab\"c", {{"ab\"c"}}},
      {" \"a\"", {{" \"a\""}}},
      {"\"\"", {{"*"}}},
      {"\"\",\"\"\n", {{"*", "*"}}},
      {"NA,\"NA\"", {{"NA", "*NA"}}},
      {" a , b ", {{" a ", " b "}}},
      {"\xC3\xA9,\xFF", {{"\xC3\xA9", "\xFF"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(parse_csv(c.text)), c.rows) << c.text;
}

TEST(ParseCsv, ErrorsNameTheLine) {
  struct Case { std::string text; const char* en; const char* zh; };
  const Case cases[] = {
      {"\"abc\"d", "CSV: text after a closing quote (line 1).", "CSV:闭合引号后还有内容(第 1 行)。"},
      {"x\n\"abc", "CSV: unterminated quote (line 2).", "CSV:引号未闭合(第 2 行)。"},
      {"\"a\nb", "CSV: unterminated quote (line 2).", nullptr},
      {"a\n\n\"x\"y", "CSV: text after a closing quote (line 3).", nullptr},
      {"a\r\r\"x\"y", "CSV: text after a closing quote (line 3).", nullptr},
      {"\"a\nb\"c", "CSV: text after a closing quote (line 2).", nullptr},
      {"a,\"b", "CSV: unterminated quote (line 1).", nullptr},
  };
  for (const auto& c : cases) {
    try {
      parse_csv(c.text);
      ADD_FAILURE() << c.text;
    } catch (const velmor::Error& e) {
      EXPECT_EQ(e.status(), velmor::VELMOR_E_INVALID_INPUT);
      EXPECT_EQ(e.en(), c.en) << c.text;
      // Only the first two cases give the Chinese message to compare.
      if (c.zh) {
        EXPECT_EQ(e.zh(), c.zh);
      }
    }
  }
}

using ReadFile = TempDirTest;

void expect_cannot_open(const std::string& path) {
  EXPECT_VELMOR_ERROR(velmor::read_file(path), velmor::VELMOR_E_INVALID_INPUT, "Cannot open file '" + path + "'.",
                      "无法打开文件 '" + path + "'。");
}

// The 200000 bytes cycle through every byte value, so any text-mode translation would show.
TEST_F(ReadFile, WholeContentByteForByte) {
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
  bytes += "\r\n\0end";
  write("data.bin", bytes);
  EXPECT_EQ(velmor::read_file(path("data.bin")), bytes);
  write("empty.csv", "");
  EXPECT_EQ(velmor::read_file(path("empty.csv")), "");
}

// A directory or FIFO is not a file to read: a FIFO would block, a device
// could be endless.
TEST_F(ReadFile, RefusesMissingFilesAndWhatIsNotARegularFile) {
  // Directories, FIFOs and devices such as /dev/zero are refused like missing files, before any
  // read.
  expect_cannot_open(path("missing.csv"));
  expect_cannot_open(dir_.string());
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  expect_cannot_open(path("fifo"));
  expect_cannot_open("/dev/zero");
  // Cut at the NUL byte the path would name data.csv, which exists.
  write("data.csv", "a\n");
  // The embedded NUL makes the whole path unopenable instead of cutting it.
  expect_cannot_open(path("data.csv") + std::string(1, '\0') + "x");
}

}  // namespace
