/*
 * Tests validate_inputs, which checks a list of raw velmor_table records, and the TableView,
 * ColumnView and Inputs wrappers that find tables and fields and hand out typed spans. Each
 * failure is checked for status 2 and for its English and Chinese texts. The OneColumn fixture
 * builds one five-row column, and each case edits its type and pointers before validation.
 */
#include "core/inputs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "support/errors.hpp"

namespace {

using velmor::na_integer;
using velmor::testing::failure_of;

// Runs f and returns the Error it throws (status -1 when it throws nothing).
velmor_column make_col(const char* name, std::int32_t type, std::int64_t length) {
  // The record starts zeroed, so every data pointer is null and the label count is 0 until the
  // caller sets them.
  velmor_column c{};
  c.name = name;
  c.type = type;
  c.length = length;
  return c;
}

// A table "points" of 5 rows with one column x that each case edits.
struct OneColumn {
  std::vector<double> d = {1, 2, 3, 4, 5};
  std::vector<std::int32_t> i = {1, 0, 1, 0, 1};
  std::vector<const char*> s = {"a", nullptr, "c", "d", "e"};
  std::vector<const char*> labels = {"p", "q", "r"};
  velmor_column col = make_col("x", 0, 5);
  // The table refers to this object's col by address, so it is valid only while this OneColumn
  // lives.
  velmor_table table{"points", &col, 1, 5};

  // Every data pointer is set whatever the type. The passing cases therefore show that validation
  // ignores the fields a type does not use. For categorical, the 0/1 ints are first replaced by
  // codes 1 to 3, which fit the three labels.
  void set_type(std::int32_t type) {
    if (type == 3) i = {1, 2, 3, 1, 2};
    col.type = type;
    col.doubles = d.data();
    col.ints = i.data();
    col.strings = s.data();
    col.labels = labels.data();
    col.n_labels = static_cast<std::int32_t>(labels.size());
  }
};

TEST(ValidateInputs, ColumnFailuresInBothLanguages) {
  struct Case {
    const char* what;
    std::function<void(OneColumn&)> edit;
    const char* en;  // empty: passes
    const char* zh;
  };
  // An empty expected English text marks a case that must not throw. The label-count case fails
  // even with zero rows, so the label table is checked for an empty column too.
  const Case cases[] = {
      {"double passes", [](OneColumn& f) { f.set_type(0); }, "", ""},
      {"short column",
       [](OneColumn& f) { f.set_type(0); f.col.length = 4; },
       "Field 'x' of 'points' has a different number of rows.", "'points' 的字段 'x' 的行数不一致。"},
      {"no name", [](OneColumn& f) { f.set_type(0); f.col.name = nullptr; },
       "Field '' of 'points' has no name.", "'points' 的字段 '' 没有名称。"},
      {"double without data", [](OneColumn& f) { f.set_type(0); f.col.doubles = nullptr; },
       "Field 'x' of 'points' has no data.", "'points' 的字段 'x' 没有数据。"},
      {"integer without data", [](OneColumn& f) { f.set_type(1); f.col.ints = nullptr; },
       "Field 'x' of 'points' has no data.", "'points' 的字段 'x' 没有数据。"},
      {"string without data", [](OneColumn& f) { f.set_type(4); f.col.strings = nullptr; },
       "Field 'x' of 'points' has no data.", "'points' 的字段 'x' 没有数据。"},
      {"string with NA passes", [](OneColumn& f) { f.set_type(4); }, "", ""},
      {"logical 0 1 NA passes", [](OneColumn& f) { f.set_type(2); f.i[2] = na_integer; }, "", ""},
      {"logical 2", [](OneColumn& f) { f.set_type(2); f.i[4] = 2; },
       "Field 'x' of 'points' has a logical value other than TRUE/FALSE/NA.",
       "'points' 的字段 'x' 含有 TRUE/FALSE/NA 以外的逻辑值。"},
      {"categorical 1 3 NA passes",
       [](OneColumn& f) { f.set_type(3); f.i = {1, 3, na_integer, 2, 1}; f.col.ints = f.i.data(); }, "", ""},
      {"categorical code 0", [](OneColumn& f) { f.set_type(3); f.i[1] = 0; },
       "Field 'x' of 'points' has a category code outside its label table.",
       "'points' 的字段 'x' 的类别编码超出标签表范围。"},
      {"categorical code 4", [](OneColumn& f) { f.set_type(3); f.i[1] = 4; },
       "Field 'x' of 'points' has a category code outside its label table.",
       "'points' 的字段 'x' 的类别编码超出标签表范围。"},
      {"empty label text passes", [](OneColumn& f) { f.set_type(3); f.labels[1] = ""; }, "", ""},
      {"missing label", [](OneColumn& f) { f.set_type(3); f.labels[1] = nullptr; },
       "Field 'x' of 'points' has an empty label.", "'points' 的字段 'x' 有空标签。"},
      {"labels pointer missing", [](OneColumn& f) { f.set_type(3); f.col.labels = nullptr; },
       "Field 'x' of 'points' has an invalid label table.", "'points' 的字段 'x' 的标签表无效。"},
      {"negative label count on an empty column",
       [](OneColumn& f) { f.set_type(3); f.col.n_labels = -1; f.col.length = 0; f.table.n_rows = 0; },
       "Field 'x' of 'points' has an invalid label table.", "'points' 的字段 'x' 的标签表无效。"},
      {"type 7", [](OneColumn& f) { f.set_type(7); },
       "Field 'x' of 'points' has an unknown type.", "'points' 的字段 'x' 的类型未知。"},
      {"type -1", [](OneColumn& f) { f.set_type(-1); },
       "Field 'x' of 'points' has an unknown type.", "'points' 的字段 'x' 的类型未知。"},
  };
  for (const auto& c : cases) {
    OneColumn f;
    c.edit(f);
    auto e = failure_of([&] { velmor::validate_inputs(&f.table, 1); });
    // A passing case expects status -1, the status recorded when the call throws nothing, and the
    // stray English text is printed otherwise.
    if (c.en[0] == '\0') {
      EXPECT_EQ(e.status, -1) << c.what << ": " << e.en;
    } else {
      EXPECT_EQ(e.status, 2) << c.what;
      EXPECT_EQ(e.en, c.en) << c.what;
      EXPECT_EQ(e.zh, c.zh) << c.what;
    }
  }
}

TEST(ValidateInputs, EmptyColumnsNeedNoDataForAnyType) {
  // With length 0, no data pointer is required, for types 0 through 4 alike.
  for (std::int32_t type = 0; type <= 4; ++type) {
    velmor_column c = make_col("e", type, 0);
    velmor_table t{"t", &c, 1, 0};
    EXPECT_NO_THROW(velmor::validate_inputs(&t, 1)) << type;
  }
}

TEST(ValidateInputs, TableListFailures) {
  velmor_table nameless[2] = {{nullptr, nullptr, 0, 0}, {nullptr, nullptr, 0, 0}};
  // A null list of zero tables is valid, and so is one nameless table. Two nameless tables both
  // have the name '' and fail as duplicates.
  EXPECT_NO_THROW(velmor::validate_inputs(nullptr, 0));
  EXPECT_NO_THROW(velmor::validate_inputs(nameless, 1));

  auto e = failure_of([&] { velmor::validate_inputs(nameless, 2); });
  EXPECT_EQ(e.status, 2);
  EXPECT_EQ(e.en, "Two inputs are both named ''.");
  EXPECT_EQ(e.zh, "有两个输入都名为 ''。");

  // A null list with a positive count, or a negative count, fails as an invalid list.
  e = failure_of([&] { velmor::validate_inputs(nullptr, 1); });
  EXPECT_EQ(e.en, "Invalid input table list.");
  e = failure_of([&] { velmor::validate_inputs(nameless, -1); });
  EXPECT_EQ(e.zh, "输入表列表无效。");

  // A table with no columns may have a null column array and still have 5 rows. Claiming columns
  // without an array is malformed, and so is a negative row count.
  velmor_table points{"points", nullptr, 0, 5};
  EXPECT_NO_THROW(velmor::validate_inputs(&points, 1));
  points.n_columns = 2;
  e = failure_of([&] { velmor::validate_inputs(&points, 1); });
  EXPECT_EQ(e.en, "Input 'points' is malformed.");
  EXPECT_EQ(e.zh, "输入 'points' 格式错误。");
  velmor_table negative_rows{"g", nullptr, 0, -1};
  e = failure_of([&] { velmor::validate_inputs(&negative_rows, 1); });
  EXPECT_EQ(e.en, "Input 'g' is malformed.");
}

TEST(Views, TypedSpansAndTheirTypeErrors) {
  OneColumn f;
  f.set_type(4);
  velmor::TableView t(&f.table);
  auto x = t.column("x");
  EXPECT_EQ(x.strings().size(), 5u);
  // A null entry in a text column is its missing value, and the span still has all 5 rows.
  EXPECT_EQ(x.strings()[1], nullptr);

  auto e = failure_of([&] { (void)x.doubles(); });
  EXPECT_EQ(e.status, 2);
  EXPECT_EQ(e.en, "Field 'x' must be numeric (it is string).");
  EXPECT_EQ(e.zh, "字段 'x' 必须是数值型(实际为文本)。");

  struct Case { std::int32_t type; std::function<void(velmor::ColumnView)> view; const char* en; const char* zh; };
  // Each accessor has its own rule. ints refuses double, strings needs text, labels needs
  // categorical, and to_doubles refuses categorical. An unknown type code is named '?'.
  const Case cases[] = {
      {0, [](velmor::ColumnView c) { (void)c.ints(); },
       "Field 'x' must be integer or categorical (it is double).", "字段 'x' 必须是整数或类别型(实际为数值)。"},
      {1, [](velmor::ColumnView c) { (void)c.strings(); },
       "Field 'x' must be text (it is integer).", "字段 'x' 必须是文本型(实际为整数)。"},
      {2, [](velmor::ColumnView c) { (void)c.labels(); },
       "Field 'x' must be categorical (it is logical).", "字段 'x' 必须是类别型(实际为逻辑)。"},
      {3, [](velmor::ColumnView c) { (void)c.to_doubles(); },
       "Field 'x' must be numeric (it is categorical).", "字段 'x' 必须是数值型(实际为类别)。"},
      {9, [](velmor::ColumnView c) { (void)c.doubles(); },
       "Field 'x' must be numeric (it is ?).", "字段 'x' 必须是数值型(实际为?)。"},
  };
  for (const auto& c : cases) {
    OneColumn g;
    g.set_type(c.type);
    auto err = failure_of([&] { c.view(velmor::ColumnView(&g.col)); });
    EXPECT_EQ(err.en, c.en);
    EXPECT_EQ(err.zh, c.zh);
  }

  // A logical column passes ints(); to_doubles keeps integers exact and turns
  // the integer NA into R's NA.
  OneColumn g;
  g.set_type(2);
  // ints also accepts a logical column.
  EXPECT_EQ(velmor::ColumnView(&g.col).ints().size(), 5u);
  g.set_type(1);
  g.i = {7, na_integer, -2147483647, 0, 1};
  g.col.ints = g.i.data();
  // to_doubles converts each integer exactly and maps na_integer to the NA real, while a large
  // negative value stays an ordinary number.
  auto d = velmor::ColumnView(&g.col).to_doubles();
  EXPECT_EQ(d[0], 7.0);
  EXPECT_TRUE(velmor_is_na_real(d[1]));
  EXPECT_EQ(d[2], -2147483647.0);
}

TEST(Views, LookupOfTablesAndFields) {
  OneColumn f;
  f.set_type(0);
  // Two columns are both named y. The first, an integer column, is the one lookups must return.
  velmor_column cols[2] = {make_col("y", 1, 0), make_col("y", 0, 0)};
  velmor_table tables[2] = {f.table, {nullptr, cols, 2, 0}};
  // The list passes validation, so equal field names within one table are allowed, unlike equal
  // table names.
  velmor::validate_inputs(tables, 2);
  velmor::Inputs in(tables, 2);
  EXPECT_EQ(in.size(), 2u);
  // The primary input is the first table in the list.
  EXPECT_EQ(in.primary().name(), "points");
  EXPECT_EQ(&in.table("").record(), &tables[1]);  // a nameless table is found as ''
  // The first of two equal names wins.
  EXPECT_EQ(in.table("").column("y").type(), velmor::ColType::kInteger);
  // find reports a missing field as an empty optional, while column throws.
  EXPECT_FALSE(in.primary().find("nope").has_value());

  auto e = failure_of([&] { (void)in.table("points").column("y"); });
  EXPECT_EQ(e.status, 2);
  EXPECT_EQ(e.en, "Field 'y' not found in 'points'.");
  EXPECT_EQ(e.zh, "在 'points' 中找不到字段 'y'。");
  e = failure_of([&] { (void)in.table("grid"); });
  EXPECT_EQ(e.en, "Input 'grid' is missing.");
  EXPECT_EQ(e.zh, "缺少输入 'grid'。");

  // A wide table is looked up through its name order: the first of equal
  // names still wins, and every name is found where a scan finds it.
  std::vector<std::string> names;
  // There are sixty names. Positions 3, 10, 17 and so on, every seventh, hold dup, and the rest
  // hold c59 down to c0 in reverse, so sorted name order differs from position order.
  for (int j = 0; j < 60; ++j) names.push_back(j % 7 == 3 ? "dup" : "c" + std::to_string(59 - j));
  std::vector<velmor_column> wide;
  for (int j = 0; j < 60; ++j) wide.push_back(make_col(names[static_cast<std::size_t>(j)].c_str(), j % 2, 0));
  velmor_table wide_table{"wide", wide.data(), 60, 0};
  const velmor::TableView view(&wide_table);
  for (int j = 0; j < 60; ++j) {
    // The expected record is the first position holding the name, which is where a linear scan
    // would stop.
    const auto first = std::find(names.begin(), names.end(), names[static_cast<std::size_t>(j)]) - names.begin();
    EXPECT_EQ(&view.column(names[static_cast<std::size_t>(j)]).record(), &wide[static_cast<std::size_t>(first)]);
  }
  // c60 is never generated, because the names stop at c59, and no column is named ''.
  EXPECT_FALSE(view.find("c60").has_value());
  EXPECT_FALSE(view.find("").has_value());
  // A repeated input name is reported at its second use, before a later
  // malformed table.
  velmor_table three[3] = {{"a", nullptr, 0, 0}, {"a", nullptr, 0, 0}, {"b", nullptr, 0, -1}};
  EXPECT_EQ(failure_of([&] { velmor::validate_inputs(three, 3); }).en, "Two inputs are both named 'a'.");

  // An empty Inputs can be built; only asking it for the primary fails.
  velmor::Inputs none(nullptr, 0);
  e = failure_of([&] { (void)none.primary(); });
  EXPECT_EQ(e.status, 2);
  EXPECT_EQ(e.en, "No input data.");
  EXPECT_EQ(e.zh, "没有输入数据。");
}

}  // namespace
