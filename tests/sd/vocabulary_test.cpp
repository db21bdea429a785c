// Number texts, the name and number checks, and the catalogue table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sd_support.hpp"

namespace {

using velmor::Column;
using velmor::Result;
using velmor::methods::sd::CatalogEntry;
using velmor::methods::sd::format_r15_printf_specials;
using velmor::methods::sd::testing::error_of;

TEST(SdNumberText, FifteenSignificantDigitsAndCTextsForZeroAndSpecials) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},          {0.30000000000000004, "0.3"}, {1.0 / 3.0, "0.333333333333333"},
      {1000, "1000"},        {123456, "123456"},           {100000, "1e+05"},
      {0.0001, "1e-04"},     {0.000123, "0.000123"},       {2.5e-7, "2.5e-07"},
      {-0.5, "-0.5"},        {1e15, "1e+15"},              {1e22, "1e+22"},
      {0.0, "0"},            {-0.0, "-0"},                 {inf, "inf"},
      {-inf, "-inf"},        {std::nan(""), "nan"},        {0.6000000000000001, "0.6"},
  };
  // The streamed x prints the input value on a failure, so a failing case names itself.
  for (const auto& [x, want] : cases) EXPECT_EQ(format_r15_printf_specials(x), want) << x;
}

// Duplicates are judged on the formatted text. 0.3 and 0.30000000000000004 both print as 0.3 and
// so clash, and the error names the value by that text in both languages.
TEST(SdNumberText, DuplicatesAreFoundByText) {
  struct Case {
    std::vector<double> values;
    const char* en;
    const char* zh;
  } cases[] = {
      {{0.3, 0.30000000000000004}, "The quantile 0.3 is given twice.", "分位数 0.3 重复了。"},
      {{0.5, 0.50}, "The quantile 0.5 is given twice.", "分位数 0.5 重复了。"},
  };
  for (const Case& c : cases) {
    // error_of runs the lambda and returns the error it raised; a clash carries status 1.
    const velmor::Error e = error_of([&] { velmor::methods::sd::check_duplicate_numbers(c.values, "quantile", "分位数"); });
    EXPECT_EQ(e.status(), 1);
    EXPECT_EQ(e.en(), c.en);
    EXPECT_EQ(e.zh(), c.zh);
  }
  // 100000 and 1e5 are the same double, and the message shows it in the formatter's exponent form
  // 1e+05.
  const velmor::Error e =
      error_of([] { velmor::methods::sd::check_duplicate_numbers({100000, 1e5}, "buffer radius", "缓冲半径"); });
  EXPECT_EQ(e.en(), "The buffer radius 1e+05 is given twice.");
  EXPECT_EQ(e.zh(), "缓冲半径 1e+05 重复了。");
  // A list with no repeat yields status -1 from error_of, unlike the 1 of a clash.
  EXPECT_EQ(error_of([] { velmor::methods::sd::check_duplicate_numbers({1, 2, 0.5}, "quantile", "分位数"); }).status(), -1);
}

// elev_b1t0 appears at positions 0 and 2. The message names that first repeated name and asks for
// the covariate to be renamed.
TEST(SdNumberText, NameClashNamesTheFirstRepeat) {
  const velmor::Error e = error_of([] { velmor::methods::sd::check_name_clash({"elev_b1t0", "elev", "elev_b1t0", "x"}); });
  EXPECT_EQ(e.status(), 1);
  EXPECT_EQ(e.en(),
            "The name elev_b1t0 would be given to two columns: a covariate and a variable. Rename the covariate.");
  EXPECT_EQ(e.zh(), "名称 elev_b1t0 会同时用于两列:一个协变量和一个变量。请给协变量改名。");
}

// Builds a catalogue row with only the text fields filled and the four numeric fields NA, so each
// test overrides just what it checks; scale keeps its default.
CatalogEntry baseline_row(const std::string& c) {
  CatalogEntry e;
  e.feature = e.group = c;
  e.category = "X";
  e.operation = "sample";
  e.buffer = e.tau = e.s = e.min_cells = velmor_na_real();
  e.description = "d";
  e.description_zh = "z";
  return e;
}

// gen carries a scale, buffer and tau while the baseline row leaves them empty or NA. Both rows
// are written once per layout, and the column lists of the two layouts differ.
TEST(SdCatalog, ColumnsAndMissingValuesPerMethod) {
  CatalogEntry gen = baseline_row("elev_b5t0.5");
  gen.category = "SDA";
  gen.scale = "b5";
  gen.buffer = 5;
  gen.tau = 0.5;
  for (const bool sda : {true, false}) {
    Result out;
    // write_catalog must add exactly one output, the table with id catalog.
    velmor::methods::sd::write_catalog(out, {baseline_row("elev"), gen}, sda);
    ASSERT_EQ(out.outputs.size(), 1u);
    const auto& t = out.outputs[0];
    EXPECT_EQ(t.id, "catalog");
    std::vector<std::string> names;
    for (const Column& c : t.columns) names.push_back(c.name);
    // The SDA layout has tau after buffer; the other layout has sign, s and min_cells there
    // instead. The two description columns close both.
    const std::vector<std::string> want =
        sda ? std::vector<std::string>{"feature", "group", "category", "operator", "scale", "buffer", "tau",
                                       "description", "description_zh"}
            : std::vector<std::string>{"feature", "group", "category", "operator", "scale", "buffer", "sign",
                                       "s", "min_cells", "description", "description_zh"};
    EXPECT_EQ(names, want);
    // scale and sign: NA when empty; buffer NA as stored.
    EXPECT_FALSE(t.columns[4].string_values[0].has_value());
    EXPECT_EQ(*t.columns[4].string_values[1], "b5");
    EXPECT_TRUE(velmor_is_na_real(t.columns[5].double_values[0]));
    if (!sda) {
      EXPECT_FALSE(t.columns[6].string_values[0].has_value());
    }
  }
}

// Each call appends one catalogue row named variable_sign_b plus the buffer text, and one column
// to vars. The variable is tallied in st.zero when every value equals zero, and an empty vector
// counts.
TEST(SdCatalog, SdoVariablesNamesRowsAndZeroListing) {
  Result out;
  velmor::Output& vars = out.add_fields("variables", "samples");
  std::vector<CatalogEntry> catalog;
  velmor::methods::sd::SdoDescribeState st;
  // Buffers 100 and 1e5 become the name parts b100 and b1e+05, the same texts the number formatter
  // gives.
  st.buffers = {100, 1e5};
  st.s = 2;
  st.min_cells = 10;
  st.statistic = "zsum";
  st.variables = &vars;
  st.catalog = &catalog;
  // The third argument is the sign, the fourth the index into st.buffers, the last the values.
  velmor::methods::sd::describe_sdo_variable(st, "elev", "p", 0, {0.0, 1.5});
  velmor::methods::sd::describe_sdo_variable(st, "elev", "p", 1, {0.0, -0.0});
  velmor::methods::sd::describe_sdo_variable(st, "elev", "n", 0, {NAN, 0.0});
  velmor::methods::sd::describe_sdo_variable(st, "elev", "n", 1, {});
  ASSERT_EQ(catalog.size(), 4u);
  EXPECT_EQ(catalog[0].feature, "elev_p_b100");
  EXPECT_EQ(catalog[1].feature, "elev_p_b1e+05");
  EXPECT_EQ(catalog[2].feature, "elev_n_b100");
  EXPECT_EQ(catalog[3].feature, "elev_n_b1e+05");
  EXPECT_EQ(catalog[0].category, "SDO_p");
  EXPECT_EQ(catalog[3].category, "SDO_n");
  EXPECT_EQ(catalog[0].scale, "b100");
  EXPECT_EQ(catalog[1].description,
            "Positive outlier strength (zsum, s = 2) of elev within radius 1e+05 of the sample.");
  EXPECT_EQ(catalog[2].description_zh, "样本半径 100 内 elev 的负异常强度(zsum,s = 2)。");
  // min_cells is copied from the state into each row, while tau stays NA for these rows.
  EXPECT_EQ(catalog[2].min_cells, 10.0);
  EXPECT_TRUE(velmor_is_na_real(catalog[2].tau));
  // -0 counts as zero, NaN does not, an empty vector does.
  EXPECT_EQ(st.zero.count, 2);
  EXPECT_EQ(st.zero.names, "elev_p_b1e+05, elev_n_b1e+05");
  // One column per call gives four columns; the first holds the values of the first call.
  ASSERT_EQ(vars.columns.size(), 4u);
  EXPECT_EQ(vars.columns[0].double_values[1], 1.5);

  // Nine zero variables: count 9, eight names.
  velmor::methods::sd::SdoDescribeState nine = st;
  // The copy keeps st's variables and catalog pointers, so its rows go to the same table and
  // catalogue; only the tally is reset.
  nine.zero = {};
  nine.buffers = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (std::size_t r = 0; r < 9; ++r) velmor::methods::sd::describe_sdo_variable(nine, "a", "p", r, {0.0});
  EXPECT_EQ(nine.zero.count, 9);
  // The name list stops at eight entries even though the count reaches nine.
  EXPECT_EQ(nine.zero.names, "a_p_b1, a_p_b2, a_p_b3, a_p_b4, a_p_b5, a_p_b6, a_p_b7, a_p_b8");
}

}  // namespace
