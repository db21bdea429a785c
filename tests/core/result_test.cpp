/*
 * Tests the Result builders and validate_result, which checks a method's output before it is
 * returned. The column factories fix the type codes (0 doubles, 1 ints, 2 logicals, 3 categorical,
 * 4 strings); add_table gives output kind 0 with an empty input name, and add_fields gives kind 1
 * with the input it follows. Each contract case builds a fresh Result and checks it against one
 * 10-row input named grid. A failing case must raise error 7, with the detail wrapped in fixed
 * English and Chinese texts, while fields naming an absent input raise the missing-input error 2
 * instead.
 */
#include "core/result.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"

#include "support/errors.hpp"

namespace {

using velmor::Column;
using velmor::na_integer;
using velmor::Result;

// An input table "grid" of 10 rows (no columns needed).
struct GridInput {
  // Name grid, no column array, zero columns and 10 rows, so any fields output over grid needs
  // exactly 10 values per column.
  velmor_table grid{"grid", nullptr, 0, 10};
  velmor::Inputs inputs{&grid, 1};
};

TEST(ResultBuilders, FactoriesSetTypeAndSize) {
  EXPECT_EQ(Column::doubles("d", {1, 2}).type, 0);
  EXPECT_EQ(Column::ints("i", {1}).type, 1);
  EXPECT_EQ(Column::logicals("l", {1, 0, na_integer}).type, 2);
  auto cat = Column::categorical("c", {1, 2}, {"x", "y"});
  EXPECT_EQ(cat.type, 3);
  EXPECT_EQ(cat.labels.size(), 2u);
  // nullopt entries are missing texts and the empty string is a value, so all five count towards
  // the size.
  auto s = Column::strings("s", {"a", std::nullopt, "b", std::nullopt, ""});
  EXPECT_EQ(s.type, 4);
  EXPECT_EQ(s.size(), 5u);
  EXPECT_EQ(Column::logicals("l", {1, 0, na_integer}).size(), 3u);

  Result r;
  r.add_table("t").columns.push_back(Column::doubles("a", {1}));
  auto& f = r.add_fields("f", "grid");
  EXPECT_EQ(f.kind, 1);
  EXPECT_EQ(f.input, "grid");
  // The table added first keeps kind 0 and an empty input name after a fields output is added.
  EXPECT_EQ(r.outputs[0].kind, 0);
  EXPECT_EQ(r.outputs[0].input, "");
}

TEST(ValidateResult, ContractCases) {
  struct Case {
    const char* what;
    std::function<void(Result&)> build;
    const char* detail;  // nullptr: passes
  };
  // Tables, fields outputs and documents share one id space. Categorical codes index the labels
  // from 1, so with two labels 1, 2 and NA pass while 0 and 3 fail. Logicals pass with 0, 1 and NA
  // but not with 2, and column types 5 and -1 and output kind 2 are rejected as unknown.
  const Case cases[] = {
      {"empty result", [](Result&) {}, nullptr},
      {"table without columns", [](Result& r) { r.add_table("t"); }, nullptr},
      {"fields without columns", [](Result& r) { r.add_fields("f", "grid"); }, nullptr},
      {"duplicate output id",
       [](Result& r) { r.add_table("summary"); r.add_fields("summary", "grid"); },
       "duplicate output id summary"},
      {"document named like a table",
       [](Result& r) { r.add_table("t"); r.documents.push_back({"t", "{}"}); },
       "duplicate output id t"},
      {"two documents with one key",
       [](Result& r) { r.documents.push_back({"d", "{}"}); r.documents.push_back({"d", "[]"}); },
       "duplicate output id d"},
      {"different lengths",
       [](Result& r) {
         auto& t = r.add_table("t");
         t.columns.push_back(Column::doubles("a", {1, 2, 3}));
         // Three doubles against four strings: the detail names the later column, b, as the one
         // with a different length.
         t.columns.push_back(Column::strings("b", {"1", "2", "3", std::nullopt}));
       },
       "column b in t has a different length"},
      {"duplicate column",
       [](Result& r) {
         auto& t = r.add_table("t");
         t.columns.push_back(Column::doubles("a", {1}));
         // Same name with a different type still counts as a duplicate within one output.
         t.columns.push_back(Column::ints("a", {1}));
       },
       "duplicate column a in t"},
      {"same column name in two outputs",
       [](Result& r) {
         // Column names only need to be unique within one output, so a in t and a in u passes.
         r.add_table("t").columns.push_back(Column::doubles("a", {1}));
         r.add_table("u").columns.push_back(Column::doubles("a", {1}));
       },
       nullptr},
      {"codes 1, 2 and NA",
       [](Result& r) { r.add_table("t").columns.push_back(Column::categorical("c", {1, 2, na_integer}, {"x", "y"})); },
       nullptr},
      {"code 3 of two labels",
       [](Result& r) { r.add_table("t").columns.push_back(Column::categorical("c", {1, 3}, {"x", "y"})); },
       "category code outside labels in c"},
      {"code 0",
       [](Result& r) { r.add_table("t").columns.push_back(Column::categorical("c", {0}, {"x", "y"})); },
       "category code outside labels in c"},
      {"fields one short",
       [](Result& r) { r.add_fields("f", "grid").columns.push_back(Column::doubles("v", std::vector<double>(9))); },
       "fields f not aligned with input"},
      {"fields aligned",
       [](Result& r) { r.add_fields("f", "grid").columns.push_back(Column::doubles("v", std::vector<double>(10))); },
       nullptr},
      // Beyond the contract's list: what the result reader would refuse.
      {"logical 2",
       [](Result& r) { r.add_table("t").columns.push_back(Column::logicals("l", {0, 1, na_integer, 2})); },
       "logical value outside TRUE/FALSE/NA in l"},
      {"column type 5",
       [](Result& r) { auto c = Column::ints("z", {1}); c.type = 5; r.add_table("t").columns.push_back(c); },
       "unknown column type in z"},
      {"column type -1",
       [](Result& r) { auto c = Column::ints("z", {1}); c.type = -1; r.add_table("t").columns.push_back(c); },
       "unknown column type in z"},
      {"output kind 2", [](Result& r) { r.add_table("k").kind = 2; }, "unknown output kind in k"},
  };
  for (const auto& c : cases) {
    // A fresh input and result for each case keeps outputs from one case out of the next.
    GridInput in;
    Result r;
    c.build(r);
    // A null detail marks a result that must validate without throwing.
    if (!c.detail) {
      EXPECT_NO_THROW(velmor::validate_result(r, in.inputs)) << c.what;
      continue;
    }
    SCOPED_TRACE(c.what);
    EXPECT_VELMOR_ERROR(velmor::validate_result(r, in.inputs), 7,
                        std::string("Internal error: invalid method output (") + c.detail + ").",
                        std::string("内部错误:方法输出无效(") + c.detail + ")。");
  }
}

TEST(ValidateResult, FieldsOfAnAbsentInputGiveTheMissingInputError) {
  GridInput in;
  Result r;
  // An unknown input name fails with the input error status 2, not with the internal status 7 of
  // the other contract cases.
  r.add_fields("f", "nowhere");
  EXPECT_VELMOR_ERROR(velmor::validate_result(r, in.inputs), 2, "Input 'nowhere' is missing.", "缺少输入 'nowhere'。");
}

}  // namespace
