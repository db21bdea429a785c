/*
 * Checks `read_vcol_table` against binary column files built byte by byte. A file holds the
 * "VELMOCOL" magic, a u32 version that must be 1, then i32 column and row counts. Each column
 * follows with a length-prefixed name, an i32 type code and its values: type 0 as doubles, type 1
 * as ints, type 3 as a label count, labels and int codes. Any malformed layout fails with one
 * `VELMOR_E_INVALID_INPUT` message naming the path, while a file that cannot be opened gives the
 * open error instead.
 */
#include "core/column_file.hpp"

#include "core/error.hpp"
#include "support/errors.hpp"
#include "support/temp_files.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// This is the integer NA value, written as a plain i32 into integer columns.
constexpr std::int32_t kNaInteger = velmor::na_integer;

// Little-endian bytes of a column file, written field by field.
struct Bytes {
  std::string b;
  Bytes& raw(std::string_view s) {
    b += s;
    return *this;
  }
  Bytes& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  Bytes& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  Bytes& f64(double x) {
    // `bit_cast` keeps the exact bits, so NA's payload and the sign of -0.0 reach the file
    // unchanged.
    const auto v = std::bit_cast<std::uint64_t>(x);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  // A string is an i32 byte count followed by the bytes, with no terminator.
  Bytes& str(std::string_view s) { return i32(static_cast<std::int32_t>(s.size())).raw(s); }
  Bytes& header(std::int32_t columns, std::int32_t rows, std::uint32_t version = 1) {
    return raw("VELMOCOL").u32(version).i32(columns).i32(rows);
  }
};

class ColumnFile : public TempDirTest {
 protected:
  std::string write(const std::string& bytes) const { return TempDirTest::write("t.vcol", bytes); }
};

// The 28 bytes are 8 of magic plus 4 each for the version, columns, rows, name length 0 and type
// 0. The table takes its name from the argument, not from the file.
TEST_F(ColumnFile, TheTwentyEightByteFileIsOneEmptyDoubleColumn) {
  const std::string path = VELMOR_ORACLE_DIR "/core/empty_name_double.vcol";
  ASSERT_EQ(std::filesystem::file_size(path), 28u);
  const velmor::TableBuffer t = velmor::read_vcol_table(path, "grid");
  EXPECT_STREQ(t.table().name, "grid");
  ASSERT_EQ(t.table().n_columns, 1);
  EXPECT_EQ(t.table().n_rows, 0);
  EXPECT_STREQ(t.table().columns[0].name, "");
  EXPECT_EQ(t.table().columns[0].type, 0);
  EXPECT_EQ(t.table().columns[0].length, 0);
}

TEST_F(ColumnFile, ReadsDoubleIntegerAndCategoricalColumns) {
  Bytes f;
  f.header(3, 3)
      .str("x").i32(0).f64(1.5).f64(velmor_na_real()).f64(-0.0)
      .str("n").i32(1).i32(7).i32(kNaInteger).i32(-2)
      .str("zone").i32(3).i32(2).str("north").str("\xE5\x8D\x97").i32(2).i32(0).i32(5);  // codes unchecked
  // In the CSV, code 2 picks the second label, while codes 0 and 5 fall outside the labels and
  // print empty. A NA double and a NA integer both print NA, and -0.0 keeps its sign.
  const velmor::TableBuffer t = velmor::read_vcol_table(write(f.b), "t");
  const velmor_table& r = t.table();
  ASSERT_EQ(r.n_columns, 3);
  EXPECT_EQ(r.n_rows, 3);
  EXPECT_EQ(velmor::table_to_csv(r),
            "\"x\",\"n\",\"zone\"\n1.5,7,\"\xE5\x8D\x97\"\nNA,NA,\n-0,-2,\n");
  EXPECT_EQ(std::bit_cast<std::uint64_t>(r.columns[0].doubles[1]), std::bit_cast<std::uint64_t>(velmor_na_real()));
  EXPECT_EQ(r.columns[2].n_labels, 2);
  EXPECT_EQ(r.columns[2].ints[1], 0);
  EXPECT_EQ(r.columns[2].ints[2], 5);

  // No columns: whatever the row count says, the table has 0 rows.
  const velmor::TableBuffer none = velmor::read_vcol_table(write(Bytes().header(0, 1000).b), "t");
  EXPECT_EQ(none.table().n_columns, 0);
  EXPECT_EQ(none.table().n_rows, 0);
}

TEST_F(ColumnFile, MalformedFilesAreRefused) {
  // Most cases are this 28-byte file changed in one field, or cut short or grown by one byte.
  const std::string valid = Bytes().header(1, 0).str("").i32(0).b;
  ASSERT_EQ(valid.size(), 28u);
  struct Case { const char* what; std::string bytes; };
  // The counts are checked against the bytes left: each column needs at least 8 and each label at
  // least 4. Huge counts therefore fail before any large allocation. Type codes 2 and 4 are
  // refused like unknown ones.
  const Case cases[] = {
      {"empty file", ""},
      {"short magic", "VELMO"},
      {"wrong magic", "VELMOCOX" + valid.substr(8)},
      {"version 2", Bytes().header(1, 0, 2).str("").i32(0).b},
      {"no version", "VELMOCOL"},
      {"no row count", Bytes().raw("VELMOCOL").u32(1).i32(0).b},
      {"negative columns", Bytes().header(-1, 0).b},
      {"negative rows", Bytes().header(0, -1).b},
      {"one extra byte", valid + "x"},
      {"one byte missing", valid.substr(0, 27)},
      {"logical column", Bytes().header(1, 0).str("").i32(2).b},
      {"string column", Bytes().header(1, 0).str("").i32(4).b},
      {"unknown type", Bytes().header(1, 0).str("").i32(-1).b},
      {"negative name length", Bytes().header(1, 0).i32(-1).i32(0).b},
      {"name past the end", Bytes().header(1, 0).i32(100).i32(0).b},
      {"more columns than 8 bytes each", Bytes().header(3, 0).str("").i32(0).str("").i32(0).b},
      {"huge column count", Bytes().header(2147483647, 0).str("").i32(0).b},
      {"values past the end", Bytes().header(1, 2).str("x").i32(0).f64(1).b},
      {"huge row count", Bytes().header(1, 2147483647).str("x").i32(1).i32(1).b},
      {"negative label count", Bytes().header(1, 0).str("c").i32(3).i32(-1).b},
      {"label count above a quarter of the rest", Bytes().header(1, 0).str("c").i32(3).i32(3).str("a").str("").b},
      {"huge label count", Bytes().header(1, 0).str("c").i32(3).i32(2147483647).str("a").b},
      {"label past the end", Bytes().header(1, 0).str("c").i32(3).i32(1).i32(50).raw("abcd").b},
  };
  // Every case overwrites the same file, and `SCOPED_TRACE` names the failing case.
  for (const auto& c : cases) {
    const std::string path = write(c.bytes);
    SCOPED_TRACE(c.what);
    EXPECT_VELMOR_ERROR(velmor::read_vcol_table(path, "t"), velmor::VELMOR_E_INVALID_INPUT,
                        "'" + path + "' is not a valid .vcol file.", "'" + path + "' 不是有效的 .vcol 文件。");
  }
}

// A missing file gives the open error rather than the format error.
TEST_F(ColumnFile, UnreadableFileGivesTheOpenError) {
  const std::string path = (dir_ / "missing.vcol").string();
  EXPECT_VELMOR_ERROR(velmor::read_vcol_table(path, "t"), velmor::VELMOR_E_INVALID_INPUT,
                      "Cannot open file '" + path + "'.", "无法打开文件 '" + path + "'。");
}

}  // namespace
