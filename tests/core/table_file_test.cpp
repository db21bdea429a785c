#include "core/table_file.hpp"

#include "core/error.hpp"
#include "core/number_text.hpp"
#include "support/errors.hpp"
#include "support/result_bits.hpp"
#include "support/temp_files.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using velmor::Column;
using velmor::TableBuffer;
using velmor::TableReadOptions;
using Strings = std::vector<std::optional<std::string>>;

constexpr std::int32_t NA = velmor::na_integer;

using velmor::testing::double_bits;

class TableFile : public TempDirTest {
 protected:
  velmor::testing::Failure read_error(const std::string& content, const TableReadOptions& options = {}) const {
    const velmor::testing::Failure f =
        velmor::testing::failure_of([&] { velmor::read_csv_table(write("bad.csv", content), "t", options); });
    if (!f.failed()) ADD_FAILURE() << content;
    return f;
  }
};

// Column views of a table record, read back as owned values.
std::vector<double> doubles_of(const velmor_column& c) { return {c.doubles, c.doubles + c.length}; }
std::vector<std::int32_t> ints_of(const velmor_column& c) { return {c.ints, c.ints + c.length}; }
Strings strings_of(const velmor_column& c) {
  Strings out;
  for (std::int64_t i = 0; i < c.length; ++i) {
    if (c.strings[i]) {
      out.emplace_back(c.strings[i]);
    } else {
      out.emplace_back(std::nullopt);
    }
  }
  return out;
}
std::vector<std::string> labels_of(const velmor_column& c) { return {c.labels, c.labels + c.n_labels}; }

TEST_F(TableFile, ReadsTheTypedFixture) {
  const TableReadOptions options{{"id"}, {"zone"}, {}};
  const TableBuffer t = velmor::read_csv_table(VELMOR_ORACLE_DIR "/core/typed_table.csv", "points", options);
  const velmor_table& rec = t.table();
  EXPECT_STREQ(rec.name, "points");
  ASSERT_EQ(rec.n_columns, 5);
  EXPECT_EQ(rec.n_rows, 4);
  const velmor_column* c = rec.columns;
  EXPECT_STREQ(c[0].name, "id");
  EXPECT_EQ(c[0].type, 1);
  EXPECT_EQ(ints_of(c[0]), (std::vector<std::int32_t>{1, 2, NA, -4}));
  EXPECT_EQ(c[1].type, 0);
  const std::vector<double> v = doubles_of(c[1]);
  EXPECT_EQ(v[0], 2.5);
  EXPECT_EQ(double_bits(v[1]), double_bits(velmor_na_real()));
  EXPECT_EQ(v[2], -std::numeric_limits<double>::infinity());
  EXPECT_EQ(double_bits(v[3]), double_bits(1e-310));
  EXPECT_EQ(c[2].type, 3);
  EXPECT_EQ(labels_of(c[2]), (std::vector<std::string>{"9", "10"}));
  EXPECT_EQ(ints_of(c[2]), (std::vector<std::int32_t>{2, 1, 2, NA}));
  EXPECT_EQ(c[3].type, 4);
  EXPECT_EQ(strings_of(c[3]), (Strings{"a,b", "say \"hi\"", std::nullopt, "NA"}));
  EXPECT_EQ(c[4].type, 4);  // no logical type: TRUE/FALSE stay texts
  EXPECT_EQ(strings_of(c[4]), (Strings{"TRUE", "FALSE", "TRUE", std::nullopt}));

  EXPECT_EQ(velmor::table_to_csv(rec),
            "\"id\",\"value\",\"zone\",\"label\",\"flag\"\n"
            "1,2.5,\"10\",\"a,b\",\"TRUE\"\n"
            "2,NA,\"9\",\"say \"\"hi\"\"\",\"FALSE\"\n"
            "NA,-Inf,\"10\",NA,\"TRUE\"\n"
            "-4,9.9999999999999694e-311,NA,\"NA\",NA\n");
}

TEST_F(TableFile, InfersDoubleOrStringPerColumn) {
  struct Case { std::string cells; std::int32_t type; };
  const Case cases[] = {
      {"1\n2.5\n\n", 0},          // the blank line is dropped by the tokenizer
      {"1\n2.5\n\"\"\n", 4},      // a quoted empty cell is a text
      {"1\n\"2.5\"\n", 4},
      {"NA\nNaN\n-inf\n", 0},
      {"1\nx\n", 4},
      {"TRUE\nFALSE\n", 4},
      {"0x10\n", 4},
  };
  for (const auto& c : cases) {
    const TableBuffer t = velmor::read_csv_table(write("c.csv", "a\n" + c.cells), "t", {});
    EXPECT_EQ(t.table().columns[0].type, c.type) << c.cells;
  }
  const TableBuffer mixed = velmor::read_csv_table(write("m.csv", "a,b\n1,x\n2.5,\n,y\n"), "t", {});
  const std::vector<double> a = doubles_of(mixed.table().columns[0]);
  EXPECT_EQ(a[0], 1.0);
  EXPECT_EQ(a[1], 2.5);
  EXPECT_TRUE(velmor_is_na_real(a[2]));
  EXPECT_EQ(strings_of(mixed.table().columns[1]), (Strings{"x", std::nullopt, "y"}));
}

TEST_F(TableFile, HeaderOnlyGivesEmptyColumns) {
  const TableBuffer t = velmor::read_csv_table(write("h.csv", "x,y,z\n"), "t", {{"y"}, {}, {"z"}});
  ASSERT_EQ(t.table().n_columns, 3);
  EXPECT_EQ(t.table().n_rows, 0);
  EXPECT_EQ(t.table().columns[0].type, 0);
  EXPECT_EQ(t.table().columns[1].type, 1);
  EXPECT_EQ(t.table().columns[2].type, 4);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(t.table().columns[j].length, 0);
}


TEST_F(TableFile, ReaderErrors) {
  const TableReadOptions ints{{"n"}, {}, {}};
  struct Case { std::string content; TableReadOptions options; std::string en; std::string zh; };
  const std::string p = "CSV '" + (dir_ / "bad.csv").string() + "'";
  const Case cases[] = {
      {"", {}, p + " has no header.", p + " 没有表头。"},
      {"\n\n", {}, p + " has no header.", ""},
      {"a,b,c\n1,2,3\n1,2\n", {}, p + ": data row 2 has 2 cells, the header has 3.",
       p + ":第 2 行数据有 2 个单元格,表头有 3 个。"},
      {"a\n1\n", {{}, {"b"}, {}}, p + " has no column 'b'.", p + " 中没有字段 'b'。"},
      {"a\n1\n", {{"a"}, {"a"}, {"c"}}, p + " has no column 'c'.", ""},
      {"n\n1\n\"7\"\n", ints, "Column 'n', data row 2: not an integer.", "字段 'n' 第 2 行数据:不是整数。"},
      {"n\n7.5\n", ints, "Column 'n', data row 1: not an integer.", ""},
      {"n\n\"\"\n", ints, "Column 'n', data row 1: not an integer.", ""},
      {"n\n2147483648\n", ints, "Column 'n', data row 1: not an integer.", ""},
      {"n\n\"a\n", ints, "CSV: unterminated quote (line 3).", ""},
  };
  for (const auto& c : cases) {
    const velmor::testing::Failure e = read_error(c.content, c.options);
    EXPECT_EQ(e.status, velmor::VELMOR_E_INVALID_INPUT);
    EXPECT_EQ(e.en, c.en) << c.content;
    if (!c.zh.empty()) {
      EXPECT_EQ(e.zh, c.zh);
    }
  }
  const std::string missing = (dir_ / "none.csv").string();
  EXPECT_VELMOR_ERROR(velmor::read_csv_table(missing, "t", {}), velmor::VELMOR_E_INVALID_INPUT,
                      "Cannot open file '" + missing + "'.", "无法打开文件 '" + missing + "'。");
}

TEST_F(TableFile, IntegerCellsAndMissingValues) {
  const TableBuffer t =
      velmor::read_csv_table(write("i.csv", "n,s\n007,\n,x\nNA,\"\"\n+5,\"NA\"\n-2147483647,NA\n"), "t",
                             {{"n"}, {}, {"s"}});
  EXPECT_EQ(ints_of(t.table().columns[0]), (std::vector<std::int32_t>{7, NA, NA, 5, -2147483647}));
  EXPECT_EQ(strings_of(t.table().columns[1]), (Strings{std::nullopt, "x", "", "NA", std::nullopt}));
}

// Labels sort by bytes, or by number when all are unquoted numbers; labels
// that read as NA or NaN go after every number, in byte order.
TEST_F(TableFile, CategoricalLabelOrdering) {
  struct Case { std::string cells; std::vector<std::string> labels; std::vector<std::int32_t> codes; };
  const Case cases[] = {
      {"10\n9\n10\nNA\n", {"9", "10"}, {2, 1, 2, NA}},
      {"b\na\nb\n", {"a", "b"}, {2, 1, 2}},
      {"\"10\"\n9\n", {"10", "9"}, {1, 2}},                       // a quoted label keeps byte order
      {"10\n9\nx\n", {"10", "9", "x"}, {1, 2, 3}},                 // not all numbers
      {"1.0\n1\n-0\n0\n", {"-0", "0", "1", "1.0"}, {4, 3, 1, 2}},  // ties keep byte order
      {"10\nNaN\n2\n NA\nnan\n-Inf\n2.0\n", {"-Inf", "2", "2.0", "10", " NA", "NaN", "nan"}, {4, 6, 2, 5, 7, 1, 3}},
      {"\"\"\n\"NA\"\nNA\n\n", {"", "NA"}, {1, 2, NA}},             // the blank line is dropped
  };
  for (const auto& c : cases) {
    const TableBuffer t = velmor::read_csv_table(write("k.csv", "k\n" + c.cells), "t", {{}, {"k"}, {}});
    const velmor_column& col = t.table().columns[0];
    EXPECT_EQ(col.type, 3);
    EXPECT_EQ(labels_of(col), c.labels) << c.cells;
    EXPECT_EQ(ints_of(col), c.codes) << c.cells;
  }
}

// Many numeric labels with NaN-reading labels scattered among them: the order
// is total (numbers ascending, then the NaN-like texts in byte order).
TEST_F(TableFile, CategoricalOrderingWithManyNanLabels) {
  std::mt19937 gen(7);
  std::string cells;
  for (int i = 0; i < 3000; ++i) {
    const int r = static_cast<int>(gen() % 100);
    cells += r < 10 ? (r % 2 ? "NaN" : "nan") : r < 15 ? " NA" : std::to_string(r * 7 % 53 - 20);
    cells += "\n";
  }
  const TableBuffer t = velmor::read_csv_table(write("k.csv", "k\n" + cells), "t", {{}, {"k"}, {}});
  const std::vector<std::string> labels = labels_of(t.table().columns[0]);
  ASSERT_GE(labels.size(), 4u);
  const std::size_t n = labels.size();
  EXPECT_EQ(labels[n - 3], " NA");
  EXPECT_EQ(labels[n - 2], "NaN");
  EXPECT_EQ(labels[n - 1], "nan");
  for (std::size_t i = 1; i + 3 < n; ++i) EXPECT_LT(std::stod(labels[i - 1]), std::stod(labels[i]));
}

TEST(TableToCsv, CellsByType) {
  std::vector<Column> cols;
  cols.push_back(Column::logicals("l", {0, 1, 5, NA}));
  cols.push_back(Column::strings("s", {"a\"b", std::nullopt, "", "x,\ny"}));
  cols.push_back(Column::categorical("c", {2, NA, 3, 0}, {"p", "q"}));  // 3 and 0 are outside the labels
  cols.push_back(Column::ints("i", {-7, NA, 0, 2147483647}));
  cols.push_back(Column::doubles("d", {0.1, velmor_na_real(), std::nan(""), -0.0}));
  Column unknown = Column::ints("u", {1, 2, 3, 4});
  unknown.type = 9;
  cols.push_back(unknown);
  const TableBuffer t("t", std::move(cols));
  EXPECT_EQ(velmor::table_to_csv(t.table()),
            "\"l\",\"s\",\"c\",\"i\",\"d\",\"u\"\n"
            "FALSE,\"a\"\"b\",\"q\",-7,0.10000000000000001,\n"
            "TRUE,NA,NA,NA,NA,\n"
            "TRUE,\"\",,0,NaN,\n"
            "NA,\"x,\ny\",,2147483647,-0,\n");
}

TEST(TableToCsv, NoColumnsAndShortColumns) {
  const velmor_table empty{"e", nullptr, 0, 3};
  EXPECT_EQ(velmor::table_to_csv(empty), "\n\n\n\n");
  // A column shorter than the table: its missing rows are empty cells, never
  // a read past its data.
  std::vector<Column> cols;
  cols.push_back(Column::doubles("a", {1, 2, 3}));
  cols.push_back(Column::doubles("b", {4}));
  const TableBuffer t("t", std::move(cols));
  EXPECT_EQ(t.table().n_rows, 3);
  EXPECT_EQ(velmor::table_to_csv(t.table()), "\"a\",\"b\"\n1,4\n2,\n3,\n");
}

TEST_F(TableFile, WrittenTableReadsBackTheSameValues) {
  std::mt19937_64 gen(99);
  std::vector<double> d = {0.1, -0.0, 1e21, 1e-7, 5e-324, std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::infinity(), velmor_na_real()};
  std::vector<std::int32_t> ints = {0, -1, 2147483647, -2147483647, NA, 42, 7, 8};
  while (d.size() < 200) {
    const double x = std::bit_cast<double>(gen());
    if (std::isfinite(x)) d.push_back(x);
    ints.push_back(static_cast<std::int32_t>(gen() % 2000001) - 1000000);
  }
  const std::size_t n = d.size();
  Strings s(n), base = {"plain", "", "NA", "a,b", "say \"x\"", "line\nbreak", "cr\r\nlf", std::nullopt,
                        "\xE4\xB8\xAD\xE6\x96\x87", " lead"};
  std::vector<std::string> labels = {"z", "10", "a", "unused", "9"};
  std::vector<std::int32_t> codes(n);
  for (std::size_t i = 0; i < n; ++i) {
    s[i] = base[i % base.size()];
    codes[i] = (i % 7 == 0) ? NA : static_cast<std::int32_t>(i % 5 == 3 ? 1 : i % 5 + 1);
  }
  std::vector<Column> cols;
  cols.push_back(Column::doubles("d", d));
  cols.push_back(Column::ints("i", ints));
  cols.push_back(Column::strings("s", s));
  cols.push_back(Column::categorical("c", codes, labels));
  const TableBuffer original("t", std::move(cols));

  const std::string path = write("round.csv", velmor::table_to_csv(original.table()));
  const TableBuffer back = velmor::read_csv_table(path, "back", {{"i"}, {"c"}, {"s"}});
  const velmor_column* c = back.table().columns;
  ASSERT_EQ(back.table().n_columns, 4);
  ASSERT_EQ(back.table().n_rows, static_cast<std::int64_t>(n));
  const std::vector<double> d2 = doubles_of(c[0]);
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(double_bits(d2[i]), double_bits(d[i])) << i;
  EXPECT_EQ(ints_of(c[1]), ints);
  EXPECT_EQ(strings_of(c[2]), s);
  // Same label text in every row; the reader's label table has no unused label.
  const std::vector<std::string> labels2 = labels_of(c[3]);
  EXPECT_EQ(labels2, (std::vector<std::string>{"10", "9", "a", "z"}));
  const std::vector<std::int32_t> codes2 = ints_of(c[3]);
  for (std::size_t i = 0; i < n; ++i) {
    if (codes[i] == NA) {
      EXPECT_EQ(codes2[i], NA);
    } else {
      EXPECT_EQ(labels2[codes2[i] - 1], labels[codes[i] - 1]) << i;
    }
  }
}

// Copies and moves rebuild the record: it always points into its own buffer.
TEST(TableBuffer, CopiesAndMovesKeepTheRecordValid) {
  auto make = [] {
    std::vector<Column> cols;
    cols.push_back(Column::strings("s", {"a long enough text to leave the small buffer", std::nullopt}));
    cols.push_back(Column::categorical("c", {1, 2}, {"x", "y"}));
    cols.push_back(Column::doubles("d", {1.5, 2.5}));
    return TableBuffer("table with a long name, past the small-string size", std::move(cols));
  };
  auto check = [](const TableBuffer& t) {
    const velmor_table& r = t.table();
    EXPECT_EQ(r.name, t.name().c_str());
    ASSERT_EQ(r.n_columns, 3);
    EXPECT_EQ(r.n_rows, 2);
    EXPECT_EQ(r.columns[0].name, t.columns()[0].name.c_str());
    EXPECT_EQ(r.columns[0].strings[0], t.columns()[0].string_values[0]->c_str());
    EXPECT_EQ(r.columns[0].strings[1], nullptr);
    EXPECT_EQ(r.columns[1].labels[1], t.columns()[1].labels[1].c_str());
    EXPECT_EQ(r.columns[2].doubles, t.columns()[2].double_values.data());
    EXPECT_EQ(velmor::table_to_csv(r), "\"s\",\"c\",\"d\"\n\"a long enough text to leave the small buffer\",\"x\",1.5\nNA,\"y\",2.5\n");
  };
  std::optional<TableBuffer> original(make());
  TableBuffer copy(*original);
  original.reset();
  check(copy);

  TableBuffer moved(std::move(copy));
  check(moved);
  EXPECT_EQ(copy.table().n_columns, 0);  // the moved-from buffer is an empty table
  EXPECT_STREQ(copy.table().name, "");

  TableBuffer assigned("other", {});
  assigned = moved;
  check(assigned);
  assigned = assigned;
  check(assigned);
  TableBuffer move_assigned("other", {});
  move_assigned = std::move(assigned);
  check(move_assigned);

  std::vector<TableBuffer> many;
  for (int i = 0; i < 20; ++i) many.push_back(make());  // reallocation moves them
  for (const TableBuffer& t : many) check(t);
}


// ------------------------------------------------ files as R's read.csv reads them

// Reads "%a" texts and R's names of the special values.
double r_value(const std::string& text) {
  if (text == "NA") return velmor_na_real();
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "Inf") return std::numeric_limits<double>::infinity();
  if (text == "-Inf") return -std::numeric_limits<double>::infinity();
  return std::strtod(text.c_str(), nullptr);
}

// With quoted_numbers a column reads as R's read.csv reads it: quoted numbers
// are numbers, a quoted NA or empty cell is missing, and "N/A", "-", units,
// thousands separators and decimal commas keep a column text. Each value is
// R's bit for bit (the fixture's decimals convert exactly the same way).
TEST_F(TableFile, QuotedNumbersReadAsRsReadCsvReadsThem) {
  TableReadOptions options;
  options.quoted_numbers = true;
  const TableBuffer t = velmor::read_csv_table(VELMOR_ORACLE_DIR "/core/read_csv_quoted.csv", "t", options);
  std::ifstream expected(VELMOR_ORACLE_DIR "/core/read_csv_quoted.txt");
  std::string line;
  std::int32_t j = 0;
  for (; std::getline(expected, line); ++j) {
    std::istringstream words(line);
    std::string name, kind;
    words >> name >> kind;
    ASSERT_LT(j, t.table().n_columns);
    const velmor_column& c = t.table().columns[j];
    EXPECT_EQ(c.name, name);
    EXPECT_EQ(c.type, kind == "number" ? 0 : 4) << name;
    if (kind != "number" || c.type != 0) continue;
    std::string v;
    for (std::int64_t i = 0; words >> v; ++i) {
      ASSERT_LT(i, c.length) << name;
      const double want = r_value(v);
      EXPECT_EQ(velmor_is_na_real(c.doubles[i]), velmor_is_na_real(want)) << name << " row " << i + 1;
      if (!velmor_is_na_real(want)) {
        EXPECT_EQ(double_bits(c.doubles[i]), double_bits(want)) << name << " row " << i + 1 << ": " << v;
      }
    }
  }
  EXPECT_EQ(j, t.table().n_columns);
  // Without the option a quoted cell keeps its column text, as the reader
  // has always done for its host.
  const TableBuffer plain = velmor::read_csv_table(VELMOR_ORACLE_DIR "/core/read_csv_quoted.csv", "t", {});
  EXPECT_EQ(plain.table().columns[0].type, 4);
  EXPECT_EQ(plain.table().columns[2].type, 4);
}

// Where R's read.csv and this reader part: the reader reads no hexadecimal
// numbers and no "1e", and trims blanks around NA; listed columns keep their
// own rules whatever the option.
TEST_F(TableFile, QuotedNumbersLeaveTheOtherRulesAlone) {
  TableReadOptions options;
  options.quoted_numbers = true;
  struct Case { std::string cells; std::int32_t type; };
  const Case cases[] = {
      {"\"0x10\"\n1\n", 4},   // R: 16
      {"1e\n1\n", 4},         // R: 1
      {"\" NA \"\n1\n", 0},   // R: text; here NA as parse_double reads it
      {"\"\"\n\"\"\n", 0},    // quoted empties only: a double column of NA
  };
  for (const auto& c : cases) {
    const TableBuffer t = velmor::read_csv_table(write("q.csv", "a\n" + c.cells), "t", options);
    EXPECT_EQ(t.table().columns[0].type, c.type) << c.cells;
  }
  TableReadOptions listed = options;
  listed.integers = {"a"};
  const velmor::testing::Failure f = read_error("a\n\"7\"\n", listed);
  EXPECT_EQ(f.en, "Column 'a', data row 1: not an integer.");
}

// The cell that made a column text: its data row and text, and whether the
// column holds numbers besides.
TEST_F(TableFile, FirstNonNumberCellOfATextColumn) {
  struct Case {
    std::string cells;
    std::int64_t row;  // 0: none
    std::string text;
    bool numbers_too;
  };
  const Case cases[] = {
      {"1\nN/A\n2\n", 2, "N/A", true},
      {"1\n-\nx\n", 2, "-", true},
      {"12.3 mg\n1 mg\n", 1, "12.3 mg", false},
      {"\"1,234.5\"\n2\n", 1, "1,234.5", true},
      {"NA\n\"NA\"\n\"\"\nabc\n3\n", 4, "abc", true},  // missing cells, quoted or not, are skipped
      {"1\n2\n", 0, "", false},                        // a double column
  };
  TableReadOptions options;
  options.quoted_numbers = true;
  for (const auto& c : cases) {
    const TableBuffer t = velmor::read_csv_table(write("n.csv", "a\n" + c.cells), "t", options);
    const std::optional<velmor::NonNumberCell> cell = velmor::first_non_number(t.columns()[0]);
    ASSERT_EQ(cell.has_value(), c.row != 0) << c.cells;
    if (!cell) continue;
    EXPECT_EQ(cell->data_row, c.row) << c.cells;
    EXPECT_EQ(cell->text, c.text) << c.cells;
    EXPECT_EQ(cell->numbers_too, c.numbers_too) << c.cells;
  }
}

// What the start of a file says about its separator and decimal mark.
TEST(CsvLayout, HeaderAndFirstRowsSuggestSeparatorAndDecimalCommas) {
  struct Case {
    const char* head;
    char separator;
    bool decimal_commas;
  };
  const Case cases[] = {
      {"x,y,Ni\n1.5,2,3\n", ',', false},
      {"x;y;Ni\n1.5;2;3\n", ';', false},
      {"x;y;Ni\r\n1,5;2;3\r\n", ';', true},
      {"\xEF\xBB\xBFx;y\n1;2\n", ';', false},                // after a byte order mark
      {"x\ty\tNi\n1.5\t2\t3\n", '\t', false},
      {"x\ty\n1,5\t2\n", '\t', true},
      {"x,y\n1,5,2,25\n", ',', true},                         // decimal commas split the cells
      {"x,y\n\"1,5\",\"2,25\"\n", ',', true},                 // or are quoted
      {"name,y\n\"Smith, J\",2\n", ',', false},               // a comma inside a quoted text
      {"x,y\n1,2,3\n", ',', true},                            // a row of integers longer than the header
      {"x,y\na,b,c\n", ',', false},
      {"\"a;b\",c\n1,2\n", ',', false},                       // the semicolon is inside a name
      {"x\n1\n2\n", ',', false},                              // one column, no other separator
      {"", ',', false},
  };
  for (const Case& c : cases) {
    const velmor::CsvLayout layout = velmor::guess_csv_layout(c.head);
    EXPECT_EQ(layout.separator, c.separator) << c.head;
    EXPECT_EQ(layout.decimal_commas, c.decimal_commas) << c.head;
  }
}

TEST(CsvLayout, DecimalCommaNumbers) {
  for (const char* yes : {"1,5", "-0,25", "+12,0"}) EXPECT_TRUE(velmor::is_decimal_comma_number(yes)) << yes;
  for (const char* no : {"1.5", "1,", ",5", "1,234.5", "1,2,3", "a,b", "", "1 ,5"}) {
    EXPECT_FALSE(velmor::is_decimal_comma_number(no)) << no;
  }
}

}  // namespace
