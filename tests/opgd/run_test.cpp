// The opgd method end to end: tables, fields, messages, run-mode and thread
// independence, R's risk means, and every failure of its parameters and inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/run_method.hpp"
#include "methods/opgd/engine.hpp"
#include "opgd_support.hpp"
#include "support/schedules.hpp"
#include "support/errors.hpp"
#include "support/oracle_csv.hpp"
#include "support/numbers.hpp"

namespace {

using namespace velmor;
using velmor::testing::column;
using velmor::testing::opgd_layer;
using velmor::testing::output;
using velmor::testing::run_opgd_on;

using velmor::testing::kInf;

// No discmethod is given, so the default methods are used. The itv [3, 5] range gives 3, 4 and 5
// intervals per method.
const char* kParams = R"({"y": "y", "cont": ["elev", "rain"], "cat": ["soil", "zone"], "itv": [3, 5]})";

// Output ids, column names and type codes are checked in order, and every column must have the
// same length as the first.
TEST(OpgdRun, TablesInOrderWithTheirColumnsAndTypes) {
  const auto run = run_opgd_on(opgd_layer(), kParams);
  struct Want {
    const char* id;
    std::vector<std::pair<const char*, int>> columns;  // name, type
    std::size_t rows;
  };
  // 2 continuous factors x 3 methods x 3 counts; 4 factors give 6 pairs.
  const std::vector<Want> want = {
      {"best", {{"variable", 4}, {"method", 4}, {"n_intervals", 1}, {"qv", 0}}, 2},
      {"qsurface", {{"variable", 4}, {"n_intervals", 1}, {"method", 4}, {"qv", 0}}, 18},
      {"intervals", {{"variable", 4}, {"interval", 4}, {"lower", 0}, {"upper", 0}, {"n", 1}}, 0},
      {"factor", {{"variable", 4}, {"qv", 0}, {"sig", 0}}, 4},
      {"interaction", {{"var1", 4}, {"var2", 4}, {"qv1", 0}, {"qv2", 0}, {"qv12", 0}, {"interaction", 4}}, 6},
      {"ecological",
       {{"var1", 4}, {"var2", 4}, {"gd_eco", 4}, {"gdverse_F", 0}, {"gdverse_p", 0}, {"gdverse_eco", 4}},
       6},
      {"riskmean",
       {{"variable", 4}, {"itv", 4}, {"meanrisk", 0}, {"n", 1}, {"sd", 0}, {"se", 0}, {"ci_lower", 0},
        {"ci_upper", 0}},
       0},
      {"risk", {{"variable", 4}, {"itv1", 4}, {"itv2", 4}, {"t", 0}, {"df", 0}, {"sig", 0}, {"risk", 4}}, 0},
  };
  // The extra output is the field output, which is appended after the tables.
  ASSERT_EQ(run.result.outputs.size(), want.size() + 1);
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Output& o = run.result.outputs[i];
    SCOPED_TRACE(o.id);
    EXPECT_EQ(o.id, want[i].id);
    EXPECT_EQ(o.kind, 0);
    ASSERT_EQ(o.columns.size(), want[i].columns.size());
    for (std::size_t c = 0; c < o.columns.size(); ++c) {
      EXPECT_EQ(o.columns[c].name, want[i].columns[c].first);
      EXPECT_EQ(o.columns[c].type, want[i].columns[c].second);
      EXPECT_EQ(o.columns[c].size(), o.columns[0].size());
    }
    // A row count of 0 in Want means the count depends on the data and is not checked.
    if (want[i].rows > 0) {
      EXPECT_EQ(o.columns[0].size(), want[i].rows);
    }
  }
  // qsurface is grouped by method and then by count. Rows 0-2 are equal with 3, 4 and 5 intervals,
  // so row 2 has 5 and row 3 starts natural.
  const Output& q = output(run.result, "qsurface");
  EXPECT_EQ(*column(q, "method").string_values[0], "equal");
  EXPECT_EQ(*column(q, "method").string_values[3], "natural");
  EXPECT_EQ(column(q, "n_intervals").int_values[2], 5);
  // The pairs in nested order.
  const Output& inter = output(run.result, "interaction");
  // The pairs (i, j) with i < j over elev, rain, soil and zone give 4·3/2 = 6 rows.
  const std::vector<std::optional<std::string>> var1 = {"elev", "elev", "elev", "rain", "rain", "soil"};
  const std::vector<std::optional<std::string>> var2 = {"rain", "soil", "zone", "soil", "zone", "zone"};
  EXPECT_EQ(column(inter, "var1").string_values, var1);
  EXPECT_EQ(column(inter, "var2").string_values, var2);
  // riskmean: 4 soils and 3 zones follow the strata of elev and rain.
  const Output& rm = output(run.result, "riskmean");
  const auto& itv = column(rm, "itv").string_values;
  const auto& var = column(rm, "variable").string_values;
  std::vector<std::string> soil;
  // The soil labels come out as clay, loam, Sand, silt, which is the label_less order and not byte
  // order.
  for (std::size_t k = 0; k < itv.size(); ++k) {
    if (*var[k] == "soil") soil.push_back(*itv[k]);
  }
  EXPECT_EQ(soil, (std::vector<std::string>{"clay", "loam", "Sand", "silt"}));
}

TEST(OpgdRun, FieldsOfTheDiscretisedFactorsAndTheNotes) {
  const TableBuffer layer = opgd_layer();
  const auto run = run_opgd_on(layer, kParams);
  // The field output comes last. It is of another kind and is tied to the input table "data".
  const Output& f = run.result.outputs.back();
  EXPECT_EQ(f.id, "velmor");
  EXPECT_EQ(f.kind, 1);
  EXPECT_EQ(f.input, "data");
  ASSERT_EQ(f.columns.size(), 2u);
  EXPECT_EQ(f.columns[0].name, "elev_velmor");
  EXPECT_EQ(f.columns[1].name, "rain_velmor");
  const Output& intervals = output(run.result, "intervals");
  for (const Column& c : f.columns) {
    EXPECT_EQ(c.type, 3);
    // There is one code per row of the 200-row layer. Each of the 7 incomplete rows gets the NA
    // integer in place of a code.
    ASSERT_EQ(c.int_values.size(), 200u);
    std::size_t na = 0;
    for (std::int32_t code : c.int_values) na += code == na_integer;
    EXPECT_EQ(na, 7u);  // 200 rows, 193 complete
    std::vector<std::string> labels;
    const auto& var = column(intervals, "variable").string_values;
    const auto& label = column(intervals, "interval").string_values;
    // A field's labels must match that variable's rows of "intervals" in the same order.
    for (std::size_t k = 0; k < var.size(); ++k) {
      if (*var[k] + "_velmor" == c.name) labels.push_back(*label[k]);
    }
    EXPECT_EQ(c.labels, labels);
  }
  // The notes, then the chart step's message about the layer without geometry.
  ASSERT_EQ(run.logs.size(), 2u);
  EXPECT_EQ(run.logs[1].en, "The layer has no geometry: the maps of the risk means are left out.");
  EXPECT_EQ(run.logs[0].kind, 0);
  EXPECT_EQ(run.logs[0].en, "Rows used: 193 (7 dropped for missing values).");
  EXPECT_EQ(run.logs[0].zh, "使用 193 行(因缺失值删除 7 行)。");
  // There is one record per stage, with fractions in steps of 0.25 from 0 to 1.
  const std::vector<std::string> progress = {
      "0.000000 Optimising discretisation: elev", "0.250000 Optimising discretisation: rain",
      "0.500000 Factor and risk detectors", "0.750000 Interaction and ecological detectors",
      "1.000000 Writing results"};
  // The first record of each stage; the search's records within a stage keep
  // its text, move forward and stay below the next stage.
  std::vector<std::string> reported;
  // Starting below 0 lets the first fraction pass the non-decreasing check.
  double last = -1;
  for (const std::string& p : run.progress) {
    // Each record is "fraction text"; the text starts after the first space.
    const std::string text = p.substr(p.find(' ') + 1);
    // A record is kept only when its text differs from the last kept one, so the search's repeated
    // records within a stage collapse into the first.
    if (reported.empty() || reported.back().substr(reported.back().find(' ') + 1) != text) reported.push_back(p);
    // std::stod reads the leading number and stops at the space.
    const double fraction = std::stod(p);
    EXPECT_GE(fraction, last) << p;
    last = fraction;
  }
  EXPECT_EQ(reported, progress);
}

TEST(OpgdRun, SameBitsInBothRunModesAndAtOneAndEightThreads) {
  const TableBuffer layer = opgd_layer();
  // All five methods over 3 to 7 intervals make the search large enough for thread scheduling to
  // matter.
  const std::string params =
      R"({"y": "y", "cont": ["elev", "rain"], "cat": ["soil", "zone"], "discmethod": ["equal", "natural",
          "quantile", "geometric", "sd"], "itv": [3, 7]})";
  // The reference run uses one thread in serial mode. Every schedule must then give the same bits
  // and the same English log messages.
  const auto base = run_opgd_on(layer, params, 1, Mode::serial);
  velmor::testing::for_each_schedule([&](int threads, Mode mode) {
    const auto other = run_opgd_on(layer, params, threads, mode);
    EXPECT_TRUE(velmor::testing::same_bits(base.result, other.result));
    ASSERT_EQ(other.logs.size(), base.logs.size());
    for (std::size_t i = 0; i < base.logs.size(); ++i) EXPECT_EQ(other.logs[i].en, base.logs[i].en);
  });
}

TEST(OpgdRun, RiskMeanEqualsRsTapplySdAndQt) {
  const auto run = run_opgd_on(opgd_layer(), kParams);
  const Output& rm = output(run.result, "riskmean");
  // The file holds reference values computed in R, one row per stratum.
  const auto rows = velmor::testing::read_csv("opgd/riskmean.csv");
  ASSERT_EQ(rows.size(), 7u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0] + " " + row[1]);
    std::size_t k = 0;
    const auto& var = column(rm, "variable").string_values;
    const auto& itv = column(rm, "itv").string_values;
    while (k < var.size() && !(*var[k] == row[0] && *itv[k] == row[1])) ++k;
    ASSERT_LT(k, var.size());
    EXPECT_EQ(column(rm, "n").int_values[k], std::stoi(row[2]));
    // R sums in long double, we in double: a few ulps apart.
    const char* names[] = {"meanrisk", "sd", "se", "ci_lower", "ci_upper"};
    for (int c = 0; c < 5; ++c) {
      const double want = velmor::testing::to_double(row[3 + c]);
      // The tolerance is relative, 1e-13 of the expected value, so an expected 0 would need an
      // exact match.
      EXPECT_NEAR(column(rm, names[c]).double_values[k], want, 1e-13 * std::fabs(want)) << names[c];
    }
  }
}

// --- Synthetic layers ------------------------------------------------------

// n rows: y, a, b (doubles), t (text), flag (logical).
struct Layer {
  // These are the columns of the synthetic layer, one value per row.
  std::vector<double> y, a, b;
  std::vector<std::optional<std::string>> t;
  std::vector<std::int32_t> flag;
  // a rises by 1.5 per row, and b cycles through (i·7) mod 11. t is "u" on every third row and "v"
  // otherwise, and flag alternates 0 and 1.
  explicit Layer(int n) {
    for (int i = 0; i < n; ++i) {
      a.push_back(i * 1.5);
      b.push_back((i * 7) % 11);
      y.push_back(0.3 * i + ((i * 5) % 3));
      t.push_back(i % 3 == 0 ? "u" : "v");
      flag.push_back(i % 2);
    }
  }
  // The table is named "data", the name the expected error messages quote.
  TableBuffer table() const {
    return TableBuffer("data", {Column::doubles("y", y), Column::doubles("a", a), Column::doubles("b", b),
                                Column::strings("t", t), Column::logicals("flag", flag)});
  }
};

// Each case pairs a params JSON and an edit to a fresh layer with the expected status and the
// English and Chinese messages.
struct ErrorCase {
  const char* params;
  std::function<void(Layer&)> edit;
  int status;
  const char* en;
  const char* zh;
};

// In this table, malformed or invalid parameters give status 1, while missing inputs, missing
// fields and bad data give status 2.
TEST(OpgdRun, EveryParameterAndInputFailure) {
  // The `none` edit leaves the layer unchanged.
  const auto none = [](Layer&) {};
  const std::vector<ErrorCase> cases = {
      {R"({"y": "y", "cont": "a", "bins": 3})", none, 1, "Unknown parameter 'bins'.", "未知参数 'bins'。"},
      {R"({"layer": "other", "y": "y", "cont": "a"})", none, 2, "Input 'other' is missing.", "缺少输入 'other'。"},
      {R"({"cont": "a"})", none, 1, "Missing required parameter 'y'.", "缺少必需的参数 'y'。"},
      {R"({"layer": 3, "y": "y", "cont": "a"})", none, 1, "Parameter 'layer' must be a string.",
       "参数 'layer' 必须是字符串。"},
      {R"({"y": 1, "cont": "a"})", none, 1, "Parameter 'y' must be a string.", "参数 'y' 必须是字符串。"},
      {R"({"y": "y", "cont": "a", "eco_method": true})", none, 1, "Parameter 'eco_method' must be a string.",
       "参数 'eco_method' 必须是字符串。"},
      {R"({"y": "y", "cont": 2})", none, 1, "Parameter 'cont' must be a list of strings.",
       "参数 'cont' 必须是字符串列表。"},
      {R"({"y": "y", "cat": ["t", 1]})", none, 1, "Parameter 'cat' must be a list of strings.",
       "参数 'cat' 必须是字符串列表。"},
      {R"({"y": "y", "cont": "a", "discmethod": {}})", none, 1, "Parameter 'discmethod' must be a list of strings.",
       "参数 'discmethod' 必须是字符串列表。"},
      {R"({"y": "y", "cont": "a", "itv": [3.5, 5]})", none, 1, "Parameter 'itv' must be a list of integers.",
       "参数 'itv' 必须是整数列表。"},
      {R"({"y": "y", "cont": "a", "itv": 4})", none, 1, "Parameter 'itv' must be a list of integers.",
       "参数 'itv' 必须是整数列表。"},
      {R"({"y": "y", "cont": "a", "fct_sig": "yes"})", none, 1, "Parameter 'fct_sig' must be true or false.",
       "参数 'fct_sig' 必须是true 或 false。"},
      {R"({"y": "y"})", none, 1, "Select at least one explanatory variable (continuous or categorical).",
       "请至少选择一个解释变量(连续或类别)。"},
      {R"({"y": "y", "cont": ["y"], "cat": "y"})", none, 1,
       "Select at least one explanatory variable (continuous or categorical).", "请至少选择一个解释变量(连续或类别)。"},
      {R"({"y": "y", "cont": "a", "discmethod": ["Equal"]})", none, 1,
       "Parameter 'discmethod': unknown method 'Equal' (equal, natural, quantile, geometric, sd).",
       "参数 'discmethod':未知的离散化方法 'Equal'(可选 equal、natural、quantile、geometric、sd)。"},
      {R"({"y": "y", "cont": "a", "discmethod": ["sd", "equal", "sd"]})", none, 1,
       "Parameter 'discmethod': 'sd' is listed twice.", "参数 'discmethod':'sd' 重复出现。"},
      {R"({"y": "y", "cont": "a", "discmethod": []})", none, 1,
       "Parameter 'discmethod': tick at least one discretization method.", "参数 'discmethod':请至少选择一种离散化方法。"},
      {R"({"y": "y", "cont": "a", "itv": [3]})", none, 1, "Parameter 'itv' must be [from, to].",
       "参数 'itv' 必须是 [起, 止]。"},
      {R"({"y": "y", "cont": "a", "itv": [3, 5, 7]})", none, 1, "Parameter 'itv' must be [from, to].",
       "参数 'itv' 必须是 [起, 止]。"},
      {R"({"y": "y", "cont": "a", "itv": [1, 5]})", none, 1,
       "Parameter 'itv': the numbers of intervals must satisfy 2 ≤ from ≤ to ≤ 20.",
       "参数 'itv':区间数须满足 2 ≤ 起 ≤ 止 ≤ 20。"},
      {R"({"y": "y", "cont": "a", "itv": [3, 21]})", none, 1,
       "Parameter 'itv': the numbers of intervals must satisfy 2 ≤ from ≤ to ≤ 20.",
       "参数 'itv':区间数须满足 2 ≤ 起 ≤ 止 ≤ 20。"},
      {R"({"y": "y", "cont": "a", "itv": [6, 4]})", none, 1,
       "Parameter 'itv': the numbers of intervals must satisfy 2 ≤ from ≤ to ≤ 20.",
       "参数 'itv':区间数须满足 2 ≤ 起 ≤ 止 ≤ 20。"},
      {R"({"y": "y", "cont": "a", "eco_method": "gd"})", none, 1,
       "Parameter 'eco_method' must be one of: GD, gdverse (got 'gd').",
       "参数 'eco_method' 必须是以下之一:GD, gdverse(实际为 'gd')。"},
      {R"({"y": "z", "cont": "a"})", none, 2, "Field 'z' not found in 'data'.", "在 'data' 中找不到字段 'z'。"},
      {R"({"y": "y", "cont": "zz"})", none, 2, "Field 'zz' not found in 'data'.", "在 'data' 中找不到字段 'zz'。"},
      {R"({"y": "y", "cat": "zz"})", none, 2, "Field 'zz' not found in 'data'.", "在 'data' 中找不到字段 'zz'。"},
      {R"({"y": "t", "cont": "a"})", none, 2, "The response 't' must be numeric.", "因变量 't' 必须是数值型。"},
      {R"({"y": "y", "cont": "flag"})", none, 2, "The continuous factor 'flag' must be numeric.",
       "连续因子 'flag' 必须是数值型。"},
      {R"({"y": "y", "cont": "a"})", [](Layer& l) { l.a[3] = velmor_na_real(); }, 2,
       "Only 29 complete rows — at least 30 are needed.", "只有 29 行完整数据,至少需要 30 行。"},
      {R"({"y": "y", "cont": "a"})", [](Layer& l) { l.y[4] = kInf; }, 2,
       "The response 'y' contains infinite values.", "因变量 'y' 含有无穷值。"},
      {R"({"y": "y", "cont": "a"})", [](Layer& l) { l.a[4] = -kInf; }, 2,
       "The continuous factor 'a' contains infinite values.", "连续因子 'a' 含有无穷值。"},
      // Finite, but no q can divide by a sum of squares that overflows.
      {R"({"y": "y", "cont": "a"})",
       [](Layer& l) {
         // The values run from 0.5e308 to 1.4e308. All are finite, but their squares overflow.
         for (std::size_t i = 0; i < l.y.size(); ++i) l.y[i] = 1e308 * (0.5 + static_cast<double>(i % 10) / 10);
       },
       2,
       "Variable 'y' has values too large to form its sums of squares (its standard deviation overflows); rescale "
       "it, e.g. divide by a power of ten.",
       "变量“y”的数值过大,无法计算平方和(标准差溢出);请先缩放,例如除以 10 的幂。"},
      {R"({"y": "y", "cat": "b"})", [](Layer& l) { l.b[4] = kInf; }, 2,
       "The categorical factor 'b' contains infinite values.", "类别因子 'b' 含有无穷值。"},
      {R"({"y": "y", "cat": "flag"})", [](Layer& l) { l.flag.assign(l.flag.size(), 1); }, 2,
       "The categorical factor 'flag' has a single category in the rows used; the risk detector needs at least two.",
       "类别因子 'flag' 在所用的行中只有一个类别;风险探测至少需要两个类别。"},
  };
  // Each case gets a fresh 30-row layer so that no edit leaks into the next. Thirty is the
  // minimum, so a single NA (a[3]) drops the count to 29 and fails.
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.params);
    Layer layer(30);
    c.edit(layer);
    // The (void) discards the result, since only the thrown error is checked.
    EXPECT_VELMOR_ERROR((void)run_opgd_on(layer.table(), c.params), c.status, c.en, c.zh);
  }
  // An empty list of tables fails before any parameter is matched to a field.
  EXPECT_VELMOR_ERROR((void)run_opgd_on(std::vector<const velmor_table*>{}, R"({"y": "y", "cont": "a"})"), 2,
                      "No input data.", "没有输入数据。");
  // A table with zero rows reaches the row-count check and reports 0 complete rows.
  const TableBuffer empty("data", {Column::doubles("y", {}), Column::doubles("a", {})});
  EXPECT_VELMOR_ERROR((void)run_opgd_on(empty, R"({"y": "y", "cont": "a"})"), 2,
                      "Only 0 complete rows — at least 30 are needed.", "只有 0 行完整数据,至少需要 30 行。");
}

// Thirty rows is exactly the minimum. Names that are the response or already continuous factors
// are reported in one note and dropped, leaving a and t as factors.
TEST(OpgdRun, ThirtyRowsAreEnoughAndNamesAreSetAside) {
  Layer layer(30);
  const auto run = run_opgd_on(layer.table(), R"({"y": "y", "cont": ["y", "a", "a"], "cat": ["a", "t", "y"],
                                                   "discmethod": ["sd", "equal"], "itv": [3, 4]})");
  ASSERT_EQ(run.logs.size(), 3u);
  EXPECT_EQ(run.logs[0].en, "Not used as factors (already the response or a continuous factor): y, a, y.");
  EXPECT_EQ(run.logs[0].zh, "以下字段已是因变量或连续因子,不再作为因子:y, a, y。");
  EXPECT_EQ(run.logs[1].en, "Rows used: 30 (0 dropped for missing values).");
  const Output& factor = output(run.result, "factor");
  EXPECT_EQ(column(factor, "variable").string_values, (std::vector<std::optional<std::string>>{"a", "t"}));
  // sd tried first, then equal, each with 3 and 4 intervals.
  const Output& q = output(run.result, "qsurface");
  // qsurface follows the order given in discmethod, sd before equal, and each method covers counts
  // 3 and 4.
  EXPECT_EQ(column(q, "method").string_values,
            (std::vector<std::optional<std::string>>{"sd", "sd", "equal", "equal"}));
  EXPECT_EQ(column(q, "n_intervals").int_values, (std::vector<std::int32_t>{3, 4, 3, 4}));
}

TEST(OpgdRun, OnlyCategoricalFactorsGiveEmptySearchTablesAndNoFields) {
  Layer layer(40);
  // An empty discmethod is accepted here because there is no continuous factor to discretise. With
  // cont "a", the same value is an error.
  const auto run = run_opgd_on(layer.table(), R"({"y": "y", "cat": "t", "discmethod": []})");
  // Only the eight tables are present; there is no field output, since nothing was discretised.
  ASSERT_EQ(run.result.outputs.size(), 8u);
  for (const char* id : {"best", "qsurface", "intervals"}) {
    // The search tables keep their columns but have no rows: 5 columns for intervals, 4 for the
    // others.
    EXPECT_EQ(output(run.result, id).columns.size(), id == std::string("intervals") ? 5u : 4u);
    EXPECT_EQ(output(run.result, id).columns[0].size(), 0u) << id;
  }
  // One factor: no pairs.
  EXPECT_EQ(output(run.result, "interaction").columns[0].size(), 0u);
  // ecological keeps its six columns even though one factor gives no pairs.
  EXPECT_EQ(output(run.result, "ecological").columns.size(), 6u);
  // With no optimisation stages, the progress starts at the detector stage at fraction 0.
  EXPECT_EQ(run.progress.front(), "0.000000 Factor and risk detectors");
}

TEST(OpgdRun, CategoriesOfNumberAndLabelTableColumns) {
  Layer layer(40);
  // b: -0 and 0 share a category, so do 0.1 + 0.2 and 0.3; 1.2 and 1.7 are
  // two categories but one truncated value.
  for (std::size_t i = 0; i < layer.b.size(); ++i) {
    // Over 40 rows this cycle gives 14 rows for 0 (positions 0 and 1 of the cycle), 14 for 0.3,
    // and 6 each for 1.2 and 1.7.
    const double v[] = {-0.0, 0.0, 0.1 + 0.2, 0.3, 1.2, 1.7};
    layer.b[i] = v[i % 6];
  }
  std::vector<std::int32_t> codes;
  // The 20 even rows get code 3 ("high") and the 20 odd rows get code 1 ("low").
  for (int i = 0; i < 40; ++i) codes.push_back(i % 2 == 0 ? 3 : 1);  // label "mid" never used
  TableBuffer table("data", {Column::doubles("y", layer.y), Column::doubles("b", layer.b),
                             Column::categorical("c", codes, {"low", "mid", "high"})});
  const auto run = run_opgd_on(table, R"({"y": "y", "cat": ["b", "c"]})");
  const Output& rm = output(run.result, "riskmean");
  // Numbers come out in numeric order, and label-table categories come in code order: "low"
  // precedes "high", against alphabetical order, and the unused "mid" has no row.
  EXPECT_EQ(column(rm, "itv").string_values,
            (std::vector<std::optional<std::string>>{"0", "0.3", "1.2", "1.7", "low", "high"}));
  EXPECT_EQ(column(rm, "n").int_values, (std::vector<std::int32_t>{14, 14, 6, 6, 20, 20}));
}

TEST(OpgdRun, OneRowCategoriesWarnAndLeaveQUndefined) {
  Layer layer(30);
  std::vector<std::optional<std::string>> ids;
  for (int i = 0; i < 30; ++i) ids.push_back("id" + std::to_string(i));
  // Every id is unique, so each id category holds a single row.
  TableBuffer table("data", {Column::doubles("y", layer.y), Column::strings("id", ids), Column::strings("t", layer.t)});
  const auto run = run_opgd_on(table, R"({"y": "y", "cat": ["id", "t"]})");
  ASSERT_GE(run.logs.size(), 2u);
  EXPECT_EQ(run.logs[1].kind, 1);
  EXPECT_EQ(run.logs[1].en,
            "Factor 'id': every category has only one row, so its q is not defined (NA). A field with a different "
            "value in every row cannot divide the data into velmor.");
  EXPECT_EQ(run.logs[1].zh, "因子 'id':每个类别都只有一行,因此 q 无定义(NA)。每行取值都不同的字段无法把数据分层。");
  const Output& rm = output(run.result, "riskmean");
  // The first riskmean row is a one-row stratum, so its confidence bounds are NA.
  EXPECT_EQ(column(rm, "n").int_values[0], 1);
  EXPECT_TRUE(velmor_is_na_real(column(rm, "ci_lower").double_values[0]));
  EXPECT_TRUE(velmor_is_na_real(column(rm, "ci_upper").double_values[0]));
  // The factor q is checked with std::isnan only.
  EXPECT_TRUE(std::isnan(column(output(run.result, "factor"), "qv").double_values[0]));
  // Undefined q: interaction type 5 gives an NA cell, the GD rule an NA.
  EXPECT_FALSE(column(output(run.result, "interaction"), "interaction").string_values[0].has_value());
  EXPECT_FALSE(column(output(run.result, "ecological"), "gd_eco").string_values[0].has_value());
}

TEST(OpgdRun, FailedCandidatesWarnAndAFactorWithoutCandidatesFails) {
  Layer layer(31);
  // The values run from -15 to 15 over 31 rows, so the geometric candidate fails while equal still
  // gives a q.
  for (int i = 0; i < 31; ++i) layer.a[static_cast<std::size_t>(i)] = i - 15;  // |min| == |max|
  const auto run = run_opgd_on(layer.table(), R"({"y": "y", "cont": "a", "discmethod": ["geometric", "equal"],
                                                   "itv": [3, 3]})");
  ASSERT_GE(run.logs.size(), 2u);
  EXPECT_EQ(run.logs[1].kind, 1);
  EXPECT_EQ(run.logs[1].en,
            "Factor 'a': candidate geometric with 3 intervals left out (Geometric discretization is undefined when "
            "|min| equals |max| (GD stops with an error)).");
  EXPECT_EQ(run.logs[1].zh.rfind("因子 'a':候选 geometric、3 个区间已跳过(", 0), 0u);
  const Output& q = output(run.result, "qsurface");
  // Row 0 is the failed geometric candidate; its q stays NaN, and the best choice falls to equal.
  EXPECT_TRUE(std::isnan(column(q, "qv").double_values[0]));
  EXPECT_EQ(*column(output(run.result, "best"), "method").string_values[0], "equal");

  // With only the values 0 and 1, no quantile candidate with 4 or 5 intervals gives a q, so the
  // factor fails the whole run with status 6.
  for (std::size_t i = 0; i < layer.a.size(); ++i) layer.a[i] = static_cast<double>(i % 2);
  const velmor::testing::Failure f = velmor::testing::failure_of(
      [&] { (void)run_opgd_on(layer.table(), R"({"y": "y", "cont": "a", "discmethod": ["quantile"], "itv": [4, 5]})"); });
  EXPECT_EQ(f.status, 6);
  EXPECT_EQ(f.en.rfind("Factor 'a': No discretization candidate gives a q value", 0), 0u) << f.en;
  EXPECT_EQ(f.zh.rfind("因子 'a':", 0), 0u) << f.zh;
}

// The run goes through the C entry point by method name, as an outside caller would.
TEST(OpgdRun, RegisteredAndValidThroughRunMethod) {
  const TableBuffer layer = opgd_layer();
  const velmor_options options{8, 0};
  // The call passes one input table, and the last two arguments are null.
  velmor_result* r = velmor::run_method("opgd", kParams, &layer.table(), 1, &options, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->status, 0) << r->message_en;
  // There are eight tables plus the field output.
  ASSERT_EQ(r->n_outputs, 9);
  EXPECT_STREQ(r->outputs[0].id, "best");
  EXPECT_STREQ(r->outputs[8].id, "velmor");
  EXPECT_GT(r->n_documents, 0);
  // The result is released with velmor_result_free.
  velmor_result_free(r);
}

TEST(OpgdEngine, GdverseQGroupsCategoricalNumbersByTheirTruncatedValue) {
  // 1.2 and 1.7 are two strata but one truncated value: the gdverse q is
  // computed over one group, so it is 0 although the factor q is 1.
  std::vector<double> y;
  methods::opgd::FactorInput f;
  f.name = "b";
  for (int i = 0; i < 40; ++i) {
    // Even rows sit near 1 and odd rows near 5, and the codes split them the same way. The two
    // strata therefore explain almost all of the variance in y.
    y.push_back(i % 2 == 0 ? 1.0 + 0.01 * i : 5.0 + 0.01 * i);
    f.stratification.codes.push_back(i % 2 + 1);
    // Every row has integer code 1 with integer_count 1, so the gdverse grouping sees a single
    // group.
    f.integer_codes.push_back(1);
  }
  f.stratification.K = 2;
  f.stratification.labels = {"1.2", "1.7"};
  f.integer_count = 1;
  std::vector<methods::opgd::FactorInput> factors = {f};
  Context ctx(1, Mode::normal);
  // run_core is called directly, with one factor, an empty third argument, default settings and
  // one thread.
  const methods::opgd::CoreResult core = methods::opgd::run_core(y, factors, {}, methods::opgd::Settings{}, ctx);
  EXPECT_EQ(core.q_gdverse[0], 0.0);
  EXPECT_GT(core.factor[0].q, 0.9);
  // A single factor has no pairs.
  EXPECT_TRUE(core.pairs.empty());
  // Each stratum holds 20 of the 40 rows.
  EXPECT_EQ(core.stratum_stats[0][0].n, 20);
}

TEST(OpgdRun, FiniteValuesAtRefusesARowPastTheField) {
  const TableBuffer t("data", {Column::doubles("a", {1.0, 2.0, 3.0})});
  const ColumnView a = TableView(&t.table()).column("a");
  // Values come back in the order of the given row indices, so {2, 0} gives {3.0, 1.0}.
  EXPECT_EQ(methods::opgd::finite_values_at({2, 0}, a, "The response", "因变量"), (std::vector<double>{3.0, 1.0}));
  // Row 3 is past the end of a 3-row column, so the call throws std::out_of_range.
  EXPECT_THROW((void)methods::opgd::finite_values_at({0, 3}, a, "The response", "因变量"), std::out_of_range);
}

}  // namespace
