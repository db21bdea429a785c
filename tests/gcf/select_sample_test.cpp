// ID keys of the samples/grid join and the report of the sample matching.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/inputs.hpp"
#include "core/table_file.hpp"
#include "field_support.hpp"
#include "methods/gcf/sample_data.hpp"

namespace {

using velmor::Column;
using velmor::TableBuffer;
using velmor::gcf::testing::error_of;

// Each case lists the key that read_id_field gives for each row of one column. Doubles give their
// shortest text ("7", "7.5", "Inf"), and NaN and the NA real both give "". INT_MIN gives "" in the
// int and categorical columns. Categorical codes pick labels 1-based. A string that reads wholly
// as a finite number becomes that number's key ("007" to "7", " \t12 " to "12"), a blank string
// becomes "", and any other string is kept as it is.
TEST(GcfSelectSample, IdKeysPerColumnType) {
  const double na = velmor_na_real();
  const TableBuffer t(
      "s", {Column::doubles("d", {7, 7.5, std::nan(""), na, INFINITY, -0.25}),
            Column::ints("i", {7, -3, INT_MIN, 0, 12, 1}),
            Column::categorical("c", {1, 2, INT_MIN, 1, 2, 2}, {"007", " a "}),
            Column::strings("s", {std::string("007"), std::string(" \t12 "), std::nullopt, std::string("  "),
                                  std::string("plot A"), std::string("NA")}),
            Column::logicals("l", {1, 0, 1, 0, 1, 0})});
  const velmor::Inputs inputs(&t.table(), 1);
  const velmor::TableView& view = inputs[0];
  struct Case {
    const char* column;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"d", {"7", "7.5", "", "", "Inf", "-0.25"}},
      {"i", {"7", "-3", "", "0", "12", "1"}},
      {"c", {"007", " a ", "", "007", " a ", " a "}},  // labels unchanged
      {"s", {"7", "12", "", "", "plot A", "NA"}},      // "NA" is no finite number
  };
  // The column name is streamed only on failure, so a mismatch shows which column type went wrong.
  for (const Case& c : cases) EXPECT_EQ(velmor::methods::gcf::read_id_field(view, c.column), c.keys) << c.column;
  // A logical column is rejected with status 2 and a message in both languages, and so is a column
  // name that the table lacks.
  const velmor::Error e = error_of([&] { velmor::methods::gcf::read_id_field(view, "l"); });
  EXPECT_EQ(e.status(), 2);
  EXPECT_STREQ(e.what(), "The ID field 'l' must be a number or text.");
  EXPECT_EQ(e.zh(), "ID 字段“l”必须是数值或文本。");
  EXPECT_EQ(error_of([&] { velmor::methods::gcf::read_id_field(view, "none"); }).status(), 2);
}

TEST(GcfSelectSample, MatchReportAndTheTenCellRule) {
  // 12 records: 2 unmatched, 1 without y, 9 in 8 cells.
  velmor::Context ctx(1, velmor::Mode::serial);
  // Traced: 12 records minus 2 unmatched minus 1 without y leaves 9 records in 8 listed cells, so
  // 1 cell holds two records. Eight cells is below the limit of ten, so the call throws status 2.
  const velmor::Error e = error_of(
      [&] { velmor::methods::gcf::report_sample_match(12, 2, 1, 1, {0, 3, 4, 5, 8, 9, 11, 20}, ctx); });
  EXPECT_EQ(e.status(), 2);
  EXPECT_STREQ(e.what(), "Fewer than 10 samples matched the grid.");
  EXPECT_EQ(e.zh(), "与格网匹配的样本少于 10 个。");
  // The summary log is written before the limit is checked, so it survives the throw.
  auto logs = ctx.take_logs();
  ASSERT_EQ(logs.size(), 1u);  // the message is kept
  EXPECT_EQ(logs[0].kind, 0);
  EXPECT_EQ(logs[0].en, "8 sampled cells from 12 records (2 unmatched, 1 without y, 1 cells with several records).");
  EXPECT_EQ(logs[0].zh, "共 12 条记录,匹配到 8 个格元(2 条未匹配,1 条缺 y,1 个格元有多条记录)。");

  // Exactly ten cells passes, so the limit counts ten itself as enough.
  std::vector<std::int64_t> ten{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  velmor::methods::gcf::report_sample_match(10, 0, 0, 0, ten, ctx);
  logs = ctx.take_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].en, "10 sampled cells from 10 records (0 unmatched, 0 without y, 0 cells with several records).");
}

}  // namespace
