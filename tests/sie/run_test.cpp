/*
 * Runs run_sie end to end on in-memory tables and checks its parts directly: build_groups,
 * model_stats, local_sie, local_sies, nearest_scale, window_bins and format_as_character. run_on
 * turns TableBuffers into velmor_table records, builds a Context with a progress recorder and a
 * frozen clock, parses the JSON parameters, and collects the result, the log lines, the progress
 * and any thrown error in a SieRun. base_layer provides one 240-row table whose fields cover the
 * normal cases and each error, and params_with adds keys to the required response and coordinate
 * names. The parallel tests use a reference run on one thread in serial mode, and every other
 * thread count and mode must match it bit for bit, log texts included.
 */
#include "methods/sie/run_sie.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <limits>

#include "core/table_file.hpp"
#include "methods/sie/engine.hpp"
#include "opgd/opgd_support.hpp"
#include "sie_support.hpp"
#include "support/numbers.hpp"
#include "support/schedules.hpp"

namespace {

using namespace velmor::methods::sie;
using velmor::Column;
using velmor::Context;
using velmor::Mode;
using velmor::Result;
using velmor::TableBuffer;
using velmor::testing::column;
using velmor::testing::output;
using velmor::testing::same_bits;
using namespace sie_test;

using velmor::testing::kInf;

// Everything one run yields. error is set only when run_sie throws, and result is then left as
// default-constructed.
struct SieRun {
  Result result;
  std::vector<velmor::LogLine> logs;
  std::vector<std::pair<double, std::string>> progress;
  std::optional<Caught> error;
};

// A non-negative cancel_after makes the recorder stop the run
// (RunSie.SameBytesInBothRunModesAndAnyThreadCount passes 1 and expects a cancellation); -1 never
// cancels.
SieRun run_on(const std::vector<const TableBuffer*>& tables, const std::string& params, int threads = 2,
              Mode mode = Mode::normal, int cancel_after = -1) {
  // Inputs points into records.data(), so records must not grow once it is built.
  std::vector<velmor_table> records;
  for (const TableBuffer* t : tables) records.push_back(t->table());
  SieRun run;
  Context ctx(
      threads, mode,
      recorder(run.progress, cancel_after),
      frozen_clock);
  const velmor::Inputs inputs(records.data(), static_cast<std::int32_t>(records.size()));
  // The logs are taken even after an error, so tests can see warnings written before the failure.
  run.error = caught([&] { run.result = velmor::methods::sie::run_sie(velmor::Params::parse(params), inputs, ctx); });
  run.logs = ctx.take_logs();
  return run;
}

// Single-table form, the one most tests use.
SieRun run_on(const TableBuffer& layer, const std::string& params, int threads = 2, Mode mode = Mode::normal,
              int cancel_after = -1) {
  return run_on(std::vector<const TableBuffer*>{&layer}, params, threads, mode, cancel_after);
}

// 240 rows: response y, coordinates x and yc, models a, b (every row) and c
// (rows 0..19 missing), fold fields of every type, and odd fields for errors
// (huge: values near the largest double).
TableBuffer base_layer(std::size_t n = 240) {
  // Seed 31 fixes the drawn y, x, yc and yhat, so every call returns the same table.
  const Drawn d = draw(31, static_cast<long long>(n));
  std::vector<double> b(n), c(n), dbl_fold(n), flat(n, 2.0), inf_x = d.x, all_na(n, NA), huge(n);
  std::vector<std::int32_t> int_fold(n), lgl_fold(n), cat_fold(n);
  std::vector<std::optional<std::string>> text(n, std::string("t"));
  const double values[3] = {10, 1, 2.5};
  for (std::size_t i = 0; i < n; ++i) {
    b[i] = 0.5 * (d.y[i] + d.yhat[i]);
    c[i] = i < 20 ? NA : d.yhat[i] + 0.02 * d.x[i];
    dbl_fold[i] = values[i % 3];
    // ifold cycles through -1, 0, 1, 2; lfold alternates 1 and 0; cfold cycles through codes 3, 2,
    // 1 of the three categories.
    int_fold[i] = static_cast<std::int32_t>(i % 4) - 1;
    lgl_fold[i] = static_cast<std::int32_t>(1 - i % 2);
    cat_fold[i] = static_cast<std::int32_t>(3 - i % 3);
    // Values run from 0.5e308 to 1.4e308 as i % 10 goes from 0 to 9; their squares overflow a
    // double.
    huge[i] = 1e308 * (0.5 + static_cast<double>(i % 10) / 10);
  }
  // Infinite x at 0-based rows 2 and 4, so the first one is reported as row 3.
  if (n > 4) {
    inf_x[2] = kInf;
    inf_x[4] = -kInf;
  }
  return TableBuffer("data", {Column::doubles("y", d.y), Column::doubles("x", d.x), Column::doubles("yc", d.yc),
                              Column::doubles("a", d.yhat), Column::doubles("b", b), Column::doubles("c", c),
                              Column::doubles("dfold", dbl_fold), Column::ints("ifold", int_fold),
                              Column::logicals("lfold", lgl_fold),
                              Column::categorical("cfold", cat_fold, {"north", "east", "south"}),
                              Column::strings("s", text), Column::doubles("flat", flat), Column::doubles("infx", inf_x),
                              Column::doubles("allna", all_na), Column::doubles("huge", huge)});
}

// The response and the two coordinate fields every run needs.
const std::string kBase = R"("y": "y", "coord_x": "x", "coord_y": "yc")";

// For example, params_with("\"pred\": \"a\"") gives {"y": "y", "coord_x": "x", "coord_y": "yc",
// "pred": "a"}, and an empty extra gives just the three base keys.
std::string params_with(const std::string& extra) { return "{" + kBase + (extra.empty() ? "" : ", " + extra) + "}"; }

// Missing strings become "<NA>" so they still compare as labels.
std::vector<std::string> texts(const Column& c) {
  std::vector<std::string> out;
  for (const auto& s : c.string_values) out.push_back(s.value_or("<NA>"));
  return out;
}

// ---------------------------------------------------------------------------
// Parameters and errors

TEST(RunSie, ErrorTable) {
  const TableBuffer layer = base_layer();
  // A table with no rows, which reaches the check that finds no values for the first model.
  const TableBuffer empty("data", {Column::doubles("y", {}), Column::doubles("x", {}), Column::doubles("yc", {}),
                                   Column::doubles("a", {})});
  struct Row {
    const char* what;
    std::string params;
    std::int32_t status;
    std::string en, zh;
    // Null means the shared base layer.
    const TableBuffer* table = nullptr;
  };
  const std::string pa = R"("pred": "a")";
  const std::string range_zh = "参数 'nbins' 必须在 2 与 1000 之间(实际为 1001)。";
  // As these rows show, status 1 marks parameter errors (unknown, missing, mistyped or out of
  // range) and status 2 marks errors found in the data.
  const std::vector<Row> rows = {
      {"unknown key", params_with(pa + R"(, "bogus": 1)"), 1, "Unknown parameter 'bogus'.", "未知参数 'bogus'。"},
      {"missing y", R"({"pred": "a", "coord_x": "x", "coord_y": "yc"})", 1, "Missing required parameter 'y'.",
       "缺少必需的参数 'y'。"},
      {"ill-typed nbins", params_with(pa + R"(, "nbins": "many")"), 1, "Parameter 'nbins' must be an integer.",
       "参数 'nbins' 必须是整数。"},
      {"layer not found", params_with(pa + R"(, "layer": "nope")"), 2, "Input 'nope' is missing.",
       "缺少输入 'nope'。"},
      {"field not found", params_with(R"("pred": "zz")"), 2, "Field 'zz' not found in 'data'.",
       "在 'data' 中找不到字段 'zz'。"},
      {"non-numeric field", params_with(R"("pred": "s")"), 2, "Field 's' must be numeric (it is string).",
       "字段 's' 必须是数值型(实际为文本)。"},
      {"nbins range", params_with(pa + R"(, "nbins": 1001)"), 1,
       "Parameter 'nbins' must be between 2 and 1000 (got 1001).", range_zh},
      {"scales range", params_with(pa + R"(, "scales": [1, 4])"), 1,
       "Parameter 'scales' must be between 2 and 1000 (got 1).", "参数 'scales' 必须在 2 与 1000 之间(实际为 1)。"},
      {"empty scales", params_with(pa + R"(, "scales": [])"), 1, "`scales` must contain grid sizes of at least 2.",
       "`scales` 中的格网尺度都必须至少为 2。"},
      {"tau 0", params_with(pa + R"(, "tau": 0)"), 1, "Parameter 'tau' must be a positive number.",
       "参数“tau”必须是正数。"},
      {"tau -1", params_with(pa + R"(, "tau": -1)"), 1, "Parameter 'tau' must be a positive number.",
       "参数“tau”必须是正数。"},
      {"tau infinite", params_with(pa + R"(, "tau": 1e999)"), 1, "Parameter 'tau' must be a positive number.",
       "参数“tau”必须是正数。"},
      {"empty pred", params_with(R"("pred": [])"), 1, "Choose at least one prediction field.",
       "请至少选择一个预测字段。"},
      {"pred twice", params_with(R"("pred": ["a", "b", "a"])"), 1, "Prediction field 'a' is chosen twice.",
       "预测字段“a”被选了两次。"},
      {"infinite coordinate", R"({"y": "y", "pred": "a", "coord_x": "infx", "coord_y": "yc"})", 2,
       "The coordinate field 'infx' has an infinite value (row 3).", "坐标字段“infx”有无穷大值(第 3 行)。"},
      {"coordinate without extent", R"({"y": "y", "pred": "a", "coord_x": "x", "coord_y": "flat"})", 2,
       "All values of the coordinate field 'flat' are equal: the points have no extent, so no grid can be laid over "
       "them (R: 'breaks' are not unique).",
       "坐标字段“flat”的值全部相同:点没有空间范围,无法铺设格网(R:'breaks' are not unique)。"},
      {"string fold", params_with(pa + R"(, "fold": "s")"), 2, "The fold field 's' must be numeric or categorical.",
       "折号字段“s”必须是数值型或类别型。"},
      {"fold without values", params_with(pa + R"(, "fold": "allna")"), 2, "The fold field 'allna' has no values.",
       "折号字段“allna”没有取值。"},
      {"model without values", params_with(R"("pred": ["a", "allna"])"), 2, "Prediction field 'allna' has no values.",
       "预测字段“allna”没有取值。"},
      {"layer without rows", params_with(pa), 2, "Prediction field 'a' has no values.", "预测字段“a”没有取值。",
       &empty},
      // The bins of constant observations are undefined whatever nbins, and
      // R² squares the observations and the residuals.
      {"constant observations", R"({"y": "flat", "pred": "a", "coord_x": "x", "coord_y": "yc", "nbins": 2})", 2,
       "Variable 'flat' is constant; its equal-frequency bins and R² are undefined, so the SIE is undefined; choose "
       "observations that vary.",
       "变量“flat”为常数,等频分箱与 R² 均无定义,SIE 也无定义;请选择有变化的观测值。"},
      {"observations near the largest double", R"({"y": "huge", "pred": "a", "coord_x": "x", "coord_y": "yc"})", 2,
       "Variable 'huge' has values too large to form its sums of squares for R² (its standard deviation "
       "overflows); rescale it, e.g. divide by a power of ten.",
       "变量“huge”的数值过大,无法计算 R² 的平方和(标准差溢出);请先缩放,例如除以 10 的幂。"},
      {"predictions near the largest double", params_with(R"("pred": ["a", "huge"])"), 2,
       "Variable 'huge' has values too large to form the sums of squares of its residuals (its standard deviation "
       "overflows); rescale it, e.g. divide by a power of ten.",
       "变量“huge”的数值过大,无法计算残差的平方和(标准差溢出);请先缩放,例如除以 10 的幂。"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Every row must fail with exactly this status and both texts.
    const SieRun run = run_on(r.table ? *r.table : layer, r.params);
    ASSERT_TRUE(run.error);
    EXPECT_EQ(run.error->status, r.status);
    EXPECT_EQ(run.error->en, r.en);
    EXPECT_EQ(run.error->zh, r.zh);
  }
}

TEST(RunSie, DefaultsAndParameterForms) {
  const TableBuffer layer = base_layer();
  // Only pred is given, so the defaults decide: scales 4, 6, 8 and 10, 20 bins, tau 1 and no fold
  // field.
  const SieRun run = run_on(layer, params_with(R"("pred": "a")"));
  ASSERT_FALSE(run.error) << run.error->en;
  const velmor::Output& sie = output(run.result, "sie");
  EXPECT_EQ(texts(column(sie, "model")), (std::vector<std::string>{"a"}));
  const velmor::Output& profile = output(run.result, "profile");
  EXPECT_EQ(column(profile, "n_grid").int_values, (std::vector<std::int32_t>{4, 6, 8, 10}));
  const std::vector<std::int32_t>& cells = column(profile, "cells").int_values;
  const std::vector<double>& I_Y = column(profile, "I_Y_S").double_values;
  // For example, 16 occupied cells on the 240 rows give 19 × 15 / 480 = 0.59375.
  for (std::size_t s = 0; s < 4; ++s) {
    // 20 bins: the bias is (20 - 1)(cells - 1) / (2n).
    EXPECT_EQ(column(profile, "bias").double_values[s], 19.0 * (cells[s] - 1) / 480.0);
  }
  // tau 1: the weights are the plain softmax of the I_Y.
  EXPECT_EQ(column(profile, "weight").double_values, velmor::models::softmax_weights(I_Y, 1.0));
  // Without a fold field there is no folds output.
  for (const velmor::Output& o : run.result.outputs) EXPECT_NE(o.id, "folds");

  // A tiny positive tau passes; null counts as absent.
  const SieRun tiny = run_on(layer, params_with(R"("pred": "a", "tau": 1e-300, "fold": null, "nbins": null)"));
  // tau 1e-300 still counts as positive, and null fold and nbins fall back to their defaults.
  ASSERT_FALSE(tiny.error) << tiny.error->en;
}

TEST(RunSie, FoldsOfEveryColumnType) {
  const TableBuffer layer = base_layer();
  struct Row {
    const char* field;
    std::vector<std::string> labels;
  };
  // Labels follow the fold values, not the order of the rows: logicals FALSE then TRUE, categories
  // in the order of their codes (north, east, south) although the rows cycle 3, 2, 1, and numbers
  // by value, so 2.5 comes before 10 and integers go from -1 up.
  const std::vector<Row> rows = {{"lfold", {"FALSE", "TRUE"}},
                                 {"cfold", {"north", "east", "south"}},
                                 {"dfold", {"1", "2.5", "10"}},
                                 {"ifold", {"-1", "0", "1", "2"}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.field);
    const SieRun run = run_on(layer, params_with(R"("pred": "a", "scales": [3], "fold": ")" + std::string(r.field) + "\""));
    ASSERT_FALSE(run.error) << run.error->en;
    EXPECT_EQ(texts(column(output(run.result, "folds"), "fold")), r.labels);
  }

  // Rows without a fold value: the last message counts them.
  std::vector<double> fold(240);
  // Rows 0..2 are missing and the rest alternate 0 and 1, so rows 3..239 split into 118 even rows
  // (fold 0) and 119 odd ones (fold 1).
  for (std::size_t i = 0; i < 240; ++i) fold[i] = i < 3 ? NA : static_cast<double>(i % 2);
  std::vector<Column> columns = layer.columns();
  columns.push_back(Column::doubles("part", fold));
  const TableBuffer with_missing("data", columns);
  const SieRun run = run_on(with_missing, params_with(R"("pred": "a", "scales": [3], "fold": "part")"));
  ASSERT_FALSE(run.error) << run.error->en;
  ASSERT_FALSE(run.logs.empty());
  // kind 1 marks a warning, as in the warning filters further down.
  EXPECT_EQ(run.logs.back().kind, 1);
  EXPECT_EQ(run.logs.back().en, "3 observation(s) have no fold: they count in E but in no fold.");
  EXPECT_EQ(run.logs.back().zh, "3 个观测没有折号:参与总体 E 的计算,但不属于任何一折。");
  EXPECT_EQ(column(output(run.result, "folds"), "n").int_values, (std::vector<std::int32_t>{118, 119}));
}

TEST(RunSie, NumberText) {
  const std::vector<std::pair<double, std::string>> rows = {
      {NA, "NA"}, {NAN, "NA"}, {-0.0, "0"}, {0.0, "0"}, {kInf, "Inf"}, {-kInf, "-Inf"}, {1e-300, "1e-300"},
      {1.0 / 3.0, "0.333333333333333"}, {0.0001, "1e-04"}, {100000, "1e+05"}, {123456, "123456"}, {1, "1"},
      {2.5, "2.5"}, {0.1, "0.1"}, {-2.5, "-2.5"}};
  // NA and NaN both print as NA and -0 as 0, 1/3 keeps 15 significant digits, 0.0001 and 100000
  // take an exponent with a sign and two digits, while 123456 stays in fixed notation.
  for (const auto& [x, text] : rows) EXPECT_EQ(format_as_character(x), text) << x;
}

// ---------------------------------------------------------------------------
// Groups

TEST(RunSie, GroupsAndTheirWarnings) {
  const TableBuffer layer = base_layer();
  // c and d miss the same rows; e misses others and loses a fold.
  std::vector<Column> columns = layer.columns();
  // Column 5 is c and column 3 is a, in base_layer's order.
  const std::vector<double>& c = layer.columns()[5].double_values;
  const std::vector<double>& a = layer.columns()[3].double_values;
  std::vector<double> d = c, e = a;
  // d adds 0.01 only where c has a value, so it is missing on the same 20 rows; e loses every
  // third row, 80 of the 240.
  for (std::size_t i = 0; i < 240; ++i) {
    if (!std::isnan(d[i])) d[i] += 0.01;
    if (i % 3 == 0) e[i] = NA;
  }
  columns.push_back(Column::doubles("d", d));
  columns.push_back(Column::doubles("e", e));
  const TableBuffer wide("data", columns);
  // build_groups puts models with the same missing rows in one group: a alone, c with d, and e
  // alone.
  const std::vector<Data> groups = [&] {
    SieInput in;
    in.y = layer.columns()[0].double_values;
    in.coord_x = in.y;
    in.coord_y = in.y;
    in.models = {"a", "c", "e", "d"};
    // The folds list rows 0 and 3 as "0" and rows 1 and 4 as "1"; the response also stands in for
    // both coordinates.
    in.predictions = {a, c, e, d};
    in.folds = {{"0", {0, 3}}, {"1", {1, 4}}};
    return build_groups(in);
  }();
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[1].models, (std::vector<std::string>{"c", "d"}));
  // model_index holds each model's position in in.models: c at 1 and d at 3.
  EXPECT_EQ(groups[1].model_index, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(groups[1].dropped, 20u);
  ASSERT_EQ(groups[2].folds.size(), 1u);  // rows 0 and 3 are missing in e
  // Rows are renumbered inside the group: e keeps rows 1, 2 and 4, so rows 1 and 4 of fold "1"
  // become 0 and 2, and fold "0" loses both of its rows and drops out.
  EXPECT_EQ(groups[2].folds[0].rows, (std::vector<std::size_t>{0, 2}));

  // dfold is 10 where i % 3 == 0, which are exactly the rows e lacks, so e's group loses the fold
  // of value 10.
  const SieRun run = run_on(wide, params_with(R"("pred": ["a", "c", "e", "d"], "scales": [3], "fold": "dfold")"));
  ASSERT_FALSE(run.error) << run.error->en;
  std::vector<std::string> warnings;
  for (const velmor::LogLine& l : run.logs) {
    if (l.kind == 1) warnings.push_back(l.en);
  }
  // One drop warning per model with missing rows, then e's lost fold.
  const std::vector<std::string> want = {
      "Model 'c': 20 row(s) with a missing prediction dropped; 220 used.",
      "Model 'd': 20 row(s) with a missing prediction dropped; 220 used.",
      "Model 'e': 80 row(s) with a missing prediction dropped; 160 used.",
      "Model 'e': 1 fold(s) have no prediction left; fold statistics use 2 fold(s).",
  };
  EXPECT_EQ(warnings, want);
  for (const velmor::LogLine& l : run.logs) {
    if (l.en == want[3]) {
      EXPECT_EQ(l.zh, "模型“e”:有 1 折没有剩余的预测值;各折统计只用 2 折。");
    }
    if (l.en == want[0]) {
      EXPECT_EQ(l.zh, "模型“c”:删除了 20 个预测值缺失的观测,使用 220 个。");
    }
  }
  // Folds: three per model, two for e (its group lost the fold of value 10).
  EXPECT_EQ(texts(column(output(run.result, "folds"), "model")),
            (std::vector<std::string>{"a", "a", "a", "c", "c", "c", "e", "e", "d", "d", "d"}));
  EXPECT_EQ(texts(column(output(run.result, "folds"), "fold")),
            (std::vector<std::string>{"1", "2.5", "10", "1", "2.5", "10", "1", "2.5", "1", "2.5", "10"}));

  // An all-missing model is named when it is the first of its group.
  const SieRun missing = run_on(layer, params_with(R"("pred": ["a", "allna"])"));
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->en, "Prediction field 'allna' has no values.");

  // Groups are checked one at a time: the warning of the group before the
  // one without values is kept.
  const SieRun after_warning = run_on(layer, params_with(R"("pred": ["c", "allna"])"));
  ASSERT_TRUE(after_warning.error);
  EXPECT_EQ(after_warning.error->en, "Prediction field 'allna' has no values.");
  // Only c's drop warning is logged before the error, because checking stops at the allna group.
  ASSERT_EQ(after_warning.logs.size(), 1u);
  EXPECT_EQ(after_warning.logs[0].kind, 1);
  EXPECT_EQ(after_warning.logs[0].en, "Model 'c': 20 row(s) with a missing prediction dropped; 220 used.");
}

// ---------------------------------------------------------------------------
// Statistics and local SIE

TEST(RunSie, FoldStatisticsEqualR) {
  // In each case the fold E and the fold R2 are the same values, so both standard errors must
  // equal the case's se. R2 becomes the mean over the folds, while E and R2_pooled keep the
  // model's own values.
  for (const auto& [id, c] : read_cases("stats.csv")) {
    SCOPED_TRACE(id);
    ModelResult r;
    r.E = 0.4;
    r.R2 = 0.6;
    r.fold_E = nums(field(c, "x"));
    r.fold_R2 = r.fold_E;
    const ModelStats s = model_stats(r);
    const double mean = nums(field(c, "mean"))[0], se = nums(field(c, "se"))[0];
    // One division and one square root after R's own mean and sd: 1e-15.
    if (std::isnan(mean)) {
      EXPECT_TRUE(std::isnan(s.R2));
      EXPECT_TRUE(std::isnan(s.E_se));
      continue;
    }
    EXPECT_NEAR(s.R2, mean, 1e-15);
    EXPECT_NEAR(s.E_se, se, 1e-15);
    EXPECT_NEAR(s.R2_se, se, 1e-15);
    EXPECT_EQ(s.E, 0.4);
    EXPECT_EQ(s.R2_pooled, 0.6);
  }
  // With one fold the standard errors are NA and R2 is that fold's value, 0.2.
  ModelResult one;
  one.R2 = 0.6;
  one.fold_E = {0.3};
  one.fold_R2 = {0.2};
  const ModelStats s1 = model_stats(one);
  EXPECT_TRUE(velmor_is_na_real(s1.E_se));
  EXPECT_TRUE(velmor_is_na_real(s1.R2_se));
  EXPECT_EQ(s1.R2, 0.2);
  // With no folds R2 falls back to the pooled 0.6.
  ModelResult none;
  none.R2 = 0.6;
  const ModelStats s0 = model_stats(none);
  EXPECT_TRUE(velmor_is_na_real(s0.E_se));
  EXPECT_TRUE(velmor_is_na_real(s0.R2_se));
  EXPECT_EQ(s0.R2, 0.6);

  // Without folds the table's R2 is the pooled one.
  const SieRun run = run_on(base_layer(), params_with(R"("pred": ["a", "b"], "scales": [3, 5])"));
  ASSERT_FALSE(run.error) << run.error->en;
  const velmor::Output& sie = output(run.result, "sie");
  EXPECT_EQ(column(sie, "R2").double_values, column(sie, "R2_pooled").double_values);
  for (double se : column(sie, "E_se").double_values) EXPECT_TRUE(velmor_is_na_real(se));
}

TEST(LocalSie, EqualsBaseRWindowRule) {
  // 800 drawn rows and the same prediction twice, except that m2 misses its first 100 rows.
  const Drawn d = draw(21, 800);
  SieInput in;
  in.y = d.y;
  in.coord_x = d.x;
  in.coord_y = d.yc;
  in.models = {"m1", "m2"};
  in.predictions = {d.yhat, d.yhat};
  for (std::size_t i = 0; i < 100; ++i) in.predictions[1][i] = NA;
  const auto cases = read_cases("local_sie.csv");
  Context ctx(1, Mode::normal);
  for (std::size_t m = 0; m < 2; ++m) {
    const Case& c = cases.at("m" + std::to_string(m + 1));
    const std::vector<double> want = nums(field(c, "values"));
    ModelResult r;
    r.E = 0.5;
    // One profile row whose E value equals r.E, so the scale g read from the case is the one
    // chosen.
    r.profile = {ProfileRow{nums(field(c, "g"))[0], 0, 0, 0, 0.5, 0, 0}};
    const LocalSie l = local_sie(in, m, r, SieSettings{}, ctx);
    // g is 0 when the case expects no values.
    EXPECT_EQ(l.g, static_cast<std::int32_t>(want.size() > 0 ? nums(field(c, "g"))[0] : 0));
    ASSERT_EQ(l.values.size(), want.size());
    std::size_t empty_rows = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      // NaN in the expected values marks an NA result.
      if (std::isnan(want[i])) {
        EXPECT_TRUE(velmor_is_na_real(l.values[i])) << i;
        ++empty_rows;
      } else {
        EXPECT_NEAR(l.values[i], want[i], 1e-12) << i;
      }
    }
    EXPECT_GT(l.n_cells, 0);
    if (m == 1) {
      EXPECT_GT(empty_rows, 100u);  // some cells of the finer grid get no value
      EXPECT_GT(l.n_empty, 0);
    }
  }
}

TEST(LocalSie, ScaleChoiceAndBinCount) {
  const auto rows = [](std::vector<double> E_r) {
    std::vector<ProfileRow> p;
    for (std::size_t s = 0; s < E_r.size(); ++s) p.push_back(ProfileRow{2.0 + s, 0, 0, 0, E_r[s], 0, 0});
    return p;
  };
  // nearest_scale returns the index of the row whose fifth field is closest to the target: a tie
  // between rows 1 and 2 goes to the first, and NaN rows are skipped, so the 0.7 at index 2 wins
  // over 0.9.
  EXPECT_EQ(nearest_scale(rows({0.2, 0.5, 0.5}), 0.5), 1u);
  EXPECT_EQ(nearest_scale(rows({NAN, 0.5}), 0.5), 0u);
  EXPECT_EQ(nearest_scale(rows({0.9, NAN, 0.7}), 0.5), 2u);
  // The bin count grows with the row count of the window and is capped by the second argument: 44
  // rows give 2 bins and 45 give 3, and 2000 rows give the cap, 20 or 10.
  EXPECT_EQ(window_bins(30, 20), 2);
  EXPECT_EQ(window_bins(2000, 20), 20);
  EXPECT_EQ(window_bins(2000, 10), 10);
  EXPECT_EQ(window_bins(44, 20), 2);
  EXPECT_EQ(window_bins(45, 20), 3);
}

// Points in cells of a 2 x 2 grid: `counts` rows in each listed cell
// (0 lower left, 1 lower right, 2 upper left, 3 upper right). Responses rise
// with the cell, residuals alternate.
SieInput cells_layout(const std::vector<std::pair<int, int>>& counts, bool equal_y = false) {
  SieInput in;
  in.models = {"m"};
  in.predictions.resize(1);
  int k = 0;
  for (const auto& [cell, count] : counts) {
    for (int i = 0; i < count; ++i, ++k) {
      // Points in a cell are offset by 0.01 each, so a cell stays inside its 10-unit square up to
      // about a thousand points.
      in.coord_x.push_back((cell % 2) * 10 + 0.01 * i);
      in.coord_y.push_back((cell / 2) * 10 + 0.01 * i);
      const double y = equal_y ? 5.0 : cell * 100 + i;
      in.y.push_back(y);
      // Residuals alternate in sign and grow by 0.001 each row, so they vary and are never zero.
      in.predictions[0].push_back(y - ((k % 2) ? 1.0 + 0.001 * k : -1.0 - 0.001 * k));
    }
  }
  // The grid spans 0..10.x on both axes whatever the cells used.
  return in;
}

// Every row uses scale 2 from the single profile row, so the grid is 2 x 2.
TEST(LocalSie, WindowRules) {
  ModelResult r;
  r.E = 0.5;
  r.profile = {ProfileRow{2, 0, 0, 0, 0.5, 0, 0}};
  Context ctx(1, Mode::normal);
  struct Row {
    const char* what;
    std::vector<std::pair<int, int>> counts;
    bool equal_y;
    std::int32_t n_cells, n_empty, n_few;
  };
  // From the rows: 30 points over the two cells give both windows a value, 29 points leave both
  // cells short of rows and empty, one cell holding 40 points still gives values, and equal
  // responses give empty cells without any short window.
  const std::vector<Row> rows = {
      {"30 rows from two cells", {{0, 15}, {3, 15}}, false, 2, 0, 0},
      {"29 rows", {{0, 15}, {3, 14}}, false, 2, 2, 2},
      {"one occupied cell in the window", {{0, 40}, {3, 1}}, false, 2, 0, 0},
      {"equal responses", {{0, 20}, {3, 20}}, true, 2, 2, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const SieInput in = cells_layout(row.counts, row.equal_y);
    const LocalSie l = local_sie(in, 0, r, SieSettings{}, ctx);
    EXPECT_EQ(l.g, 2);
    EXPECT_EQ(l.n_cells, row.n_cells);
    EXPECT_EQ(l.n_empty, row.n_empty);
    EXPECT_EQ(l.n_few, row.n_few);
    EXPECT_EQ(l.n_alone, 0);
    const bool valued = row.n_empty == 0;
    // The first row's value is NA exactly when the row expects empty cells.
    EXPECT_EQ(!std::isnan(l.values[0]), valued);
  }
  // K = 1: with a 3 x 3 grid, cells far apart are each alone in their window.
  SieInput apart = cells_layout({{0, 40}, {3, 40}});
  ModelResult r3 = r;
  // The same points on a 3 x 3 grid, where cells 0 and 3 of the 2 x 2 layout are not neighbours.
  r3.profile[0].scale = 3.0;
  const LocalSie alone = local_sie(apart, 0, r3, SieSettings{}, ctx);
  EXPECT_EQ(alone.n_cells, 2);
  EXPECT_EQ(alone.n_empty, 2);
  EXPECT_EQ(alone.n_few, 0);
  EXPECT_EQ(alone.n_alone, 2);
}

// 30000 rows over 3 models on a coarse lattice: many coincident points, a
// response with ties (rounded to 0.1, a corner of zeros), model "b" missing
// in every seventh row, model "c" a step function, and scales that give 49,
// 1600 and 10000 cells.
// n rows on a lattice of x_period by yc_period points step apart.
SieInput dirty_rows(std::size_t n, std::size_t x_period, std::size_t yc_period, double step) {
  SieInput in;
  in.models = {"a", "b", "c"};
  in.predictions.assign(3, {});
  for (std::size_t i = 0; i < n; ++i) {
    // The coordinates step through the x_period by yc_period lattice with spacing step, and rows
    // can share a point.
    const double x = static_cast<double>((i * 7919) % x_period) * step;
    const double yc = static_cast<double>((i * 104729) % yc_period) * step;
    in.coord_x.push_back(x);
    in.coord_y.push_back(yc);
    const double wave = 0.1 * x + 0.05 * yc + 3.0 * std::sin(0.37 * static_cast<double>(i));
    // The corner x < 6, yc < 6 has a response of 0; elsewhere the response is rounded to 0.1,
    // which gives ties.
    const double y = x < 6 && yc < 6 ? 0.0 : std::round(10.0 * wave) / 10.0;
    in.y.push_back(y);
    in.predictions[0].push_back(y - std::sin(1.7 * static_cast<double>(i)));
    // b is missing in every seventh row, from row 0.
    in.predictions[1].push_back(i % 7 == 0 ? NA : 0.5 * y + 0.01 * x);
    in.predictions[2].push_back(std::floor(0.2 * x));
  }
  return in;
}

SieInput dirty_input() { return dirty_rows(30000, 211, 173, 0.5); }

// local_sies against local_sie model by model, each model at its own scale,
// at every thread count and in both run modes; the windows must hold valued
// and empty cells alike (some_empty), or the comparison shows little.
void expect_local_sies_as_model_by_model(const SieInput& in, const std::vector<double>& scales, bool some_empty) {
  // Each model gets one profile row with its own scale, and the profile's E value equals E, so
  // each model's local SIE uses that scale.
  std::vector<ModelResult> results(scales.size());
  for (std::size_t m = 0; m < scales.size(); ++m) {
    results[m].E = 0.5;
    results[m].profile = {ProfileRow{scales[m], 0, 0, 0, 0.5, 0, 0}};
  }
  Context one(1, Mode::normal);
  std::vector<LocalSie> want;
  // The reference: each model alone, on one thread.
  for (std::size_t m = 0; m < scales.size(); ++m) want.push_back(local_sie(in, m, results[m], SieSettings{}, one));
  for (const LocalSie& l : want) {
    if (some_empty) {
      EXPECT_GT(l.n_empty, 0);
    }
    // Each model must also keep at least one valued cell.
    EXPECT_LT(l.n_empty, l.n_cells);
  }
  for (const Mode mode : {Mode::normal, Mode::serial}) {
    for (const int threads : {1, 2, 8}) {
      SCOPED_TRACE(std::to_string(threads) + (mode == Mode::serial ? " serial" : " normal"));
      Context ctx(threads, mode);
      std::exception_ptr failure;
      // local_sies reports a worker failure through failure instead of throwing, so it must stay
      // empty.
      const std::vector<LocalSie> got = local_sies(in, results, SieSettings{}, ctx, failure);
      EXPECT_FALSE(failure);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t m = 0; m < want.size(); ++m) {
        EXPECT_EQ(got[m].g, want[m].g);
        EXPECT_EQ(got[m].n_cells, want[m].n_cells);
        EXPECT_EQ(got[m].n_empty, want[m].n_empty);
        EXPECT_EQ(got[m].n_few, want[m].n_few);
        EXPECT_EQ(got[m].n_alone, want[m].n_alone);
        // same_bits compares the bits of the values, so NaN payloads and -0 must match too.
        EXPECT_TRUE(same_bits(got[m].values, want[m].values)) << m;
      }
    }
  }
}

TEST(LocalSieParallel, AllModelsAtOnceEqualModelByModelAtAnyThreadCount) {
  // The scales 7, 40 and 100 give 49, 1600 and 10000 cells.
  expect_local_sies_as_model_by_model(dirty_input(), {7, 40, 100}, true);
}

// The run at each of the thread counts, in both run modes, gives the result
// bytes and the messages of exact.
void expect_runs_as(const SieRun& exact, const TableBuffer& layer, const std::string& params,
                    std::initializer_list<int> thread_counts) {
  // Every thread count in both modes.
  std::vector<velmor::testing::Schedule> schedules;
  for (const Mode mode : {Mode::normal, Mode::serial}) {
    for (const int threads : thread_counts) schedules.push_back({threads, mode});
  }
  velmor::testing::for_each_schedule([&](int threads, Mode mode) {
    const SieRun run = run_on(layer, params, threads, mode);
    ASSERT_FALSE(run.error) << run.error->en;
    EXPECT_TRUE(same_bits(run.result, exact.result));
    ASSERT_EQ(run.logs.size(), exact.logs.size());
    for (std::size_t k = 0; k < run.logs.size(); ++k) EXPECT_EQ(run.logs[k].en, exact.logs[k].en);
  }, schedules);
}

TEST(RunSieParallel, LargeDirtyLayerSameBytesAtAnyThreadCount) {
  const SieInput in = dirty_input();
  std::vector<std::int32_t> fold(in.y.size());
  // i % 10 gives ten folds of 3000 rows each.
  for (std::size_t i = 0; i < fold.size(); ++i) fold[i] = static_cast<std::int32_t>(i % 10);
  const TableBuffer layer("data", {Column::doubles("y", in.y), Column::doubles("x", in.coord_x),
                                   Column::doubles("yc", in.coord_y), Column::doubles("a", in.predictions[0]),
                                   Column::doubles("b", in.predictions[1]), Column::doubles("c", in.predictions[2]),
                                   Column::ints("f", fold)});
  const std::string params = params_with(R"("pred": ["a", "b", "c"], "scales": [4, 30, 9], "fold": "f", "nbins": 12)");
  // The reference run: one thread, serial mode.
  const SieRun exact = run_on(layer, params, 1, Mode::serial);
  ASSERT_FALSE(exact.error) << exact.error->en;
  expect_runs_as(exact, layer, params, {1, 8});
}

// The groups are formed on the pool: the same groups, bit for bit, as on the
// calling thread, with models sharing and not sharing their missing rows, a
// fold that one group loses, and NaN, -0 and huge values carried along.
TEST(RunSieParallel, GroupsOnThePoolEqualGroupsOnTheCallingThread) {
  SieInput in = dirty_input();
  const std::size_t n = in.y.size();
  std::vector<double> b2 = in.predictions[1], d(n), e(n);
  for (std::size_t i = 0; i < n; ++i) {
    // b2 is missing exactly where b is, so the two share a group; its values alternate -0 and
    // 1.797e308.
    b2[i] = std::isnan(b2[i]) ? NA : (i % 5 == 0 ? -0.0 : 1.797e308);
    d[i] = i % 3 == 0 ? NA : in.y[i] * 0.5;
    // The comment at the end of this line holds because fold k covers rows 3000k to 3000k + 2999
    // (see the loop below).
    e[i] = i < 3000 ? NA : -3.4e38;  // no row of the first fold
  }
  in.y[17] = -9999.0;
  in.models = {"a", "b", "c", "b2", "d", "e"};
  in.predictions.push_back(b2);
  in.predictions.push_back(d);
  in.predictions.push_back(e);
  in.folds.resize(10);
  for (std::size_t i = 0; i < n; ++i) {
    in.folds[i / 3000].label = std::to_string(i / 3000);
    in.folds[i / 3000].rows.push_back(i);
  }
  // Compares bytes, so -0 and 0 differ and NaN equals NaN with the same bits.
  const auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
  };
  const std::vector<Data> want = build_groups(in);
  ASSERT_EQ(want.size(), 4u);  // a and c; b and b2; d; e
  EXPECT_EQ(want[1].model_index, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(want[3].folds.size(), 9u);
  for (const int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    Context ctx(threads, Mode::normal);
    // With a Context the groups are built on its pool; without one, on the calling thread.
    const std::vector<Data> got = build_groups(in, &ctx);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t g = 0; g < got.size(); ++g) {
      EXPECT_TRUE(same(got[g].y, want[g].y) && same(got[g].coord_x, want[g].coord_x) &&
                  same(got[g].coord_y, want[g].coord_y));
      ASSERT_EQ(got[g].predictions.size(), want[g].predictions.size());
      for (std::size_t k = 0; k < got[g].predictions.size(); ++k) {
        EXPECT_TRUE(same(got[g].predictions[k], want[g].predictions[k]));
      }
      EXPECT_EQ(got[g].models, want[g].models);
      EXPECT_EQ(got[g].model_index, want[g].model_index);
      EXPECT_EQ(got[g].dropped, want[g].dropped);
      ASSERT_EQ(got[g].folds.size(), want[g].folds.size());
      for (std::size_t f = 0; f < got[g].folds.size(); ++f) {
        EXPECT_EQ(got[g].folds[f].label, want[g].folds[f].label);
        EXPECT_EQ(got[g].folds[f].rows, want[g].folds[f].rows);
      }
    }
  }
}

// 70001 rows, more than two pieces of the local grids' axis codes: a block of
// -9999 responses, near-overflow and -0 predictions, rows missing in two
// models (three groups), and fold fields of few values (-0, 0 and 2.5, with
// missing rows) and of 300 values (beyond the short list of fold values).
SieInput large_dirty_input() {
  // 70001 rows on a 1009 by 997 lattice with a spacing of 0.1.
  SieInput in = dirty_rows(70001, 1009, 997, 0.1);
  for (std::size_t i = 0; i < in.y.size(); ++i) {
    // Inside the zero-response corner, rows with x and yc below 5 get -9999.
    if (in.y[i] == 0.0 && in.coord_x[i] < 5 && in.coord_y[i] < 5) in.y[i] = -9999.0;
    if (i % 101 == 0) in.predictions[0][i] = -0.0;
    in.predictions[1][i] = i % 11 == 0 ? NA : 0.5 * in.y[i] + 0.01 * in.coord_x[i];
    // c is missing in every 13th row, b in every 11th, so the three models fall into three groups.
    in.predictions[2][i] = i % 13 == 0 ? NA : (i % 2 == 0 ? 1e300 : -1e300) * 1e-300 + 0.02 * in.coord_x[i];
  }
  return in;
}

// Windows of tens of thousands of rows (g 3) and grids whose axis codes are
// cut in several pieces.
TEST(LocalSieParallel, LargeWindowsAndAxisPiecesEqualModelByModel) {
  // Empty cells are not required here (some_empty false).
  expect_local_sies_as_model_by_model(large_dirty_input(), {3, 12, 64}, false);
}

TEST(RunSieParallel, LayerOfSeveralAxisPiecesSameBytesAtAnyThreadCount) {
  const SieInput in = large_dirty_input();
  const std::size_t n = in.y.size();
  std::vector<double> few(n), many(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Every 17th row has no fold; -0 and 0 form one fold, labelled "0", next to "2.5".
    few[i] = i % 17 == 0 ? NA : (i % 3 == 0 ? -0.0 : (i % 3 == 1 ? 0.0 : 2.5));
    // 31 and 300 share no factor, so (i * 31) % 300 takes all 300 values from 0 to 299, giving the
    // folds -10, -9.75, ..., 64.75.
    many[i] = static_cast<double>((i * 31) % 300) * 0.25 - 10.0;
  }
  const TableBuffer layer("data", {Column::doubles("y", in.y), Column::doubles("x", in.coord_x),
                                   Column::doubles("yc", in.coord_y), Column::doubles("a", in.predictions[0]),
                                   Column::doubles("b", in.predictions[1]), Column::doubles("c", in.predictions[2]),
                                   Column::doubles("few", few), Column::doubles("many", many)});
  std::vector<std::string> many_labels;
  // The labels are formatted as run_sie formats fold values.
  for (int k = 0; k < 300; ++k) many_labels.push_back(format_as_character(k * 0.25 - 10.0));
  struct Case {
    const char* fold;
    const char* scales;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {{"few", "[3, 10, 4]", {"0", "2.5"}}, {"many", "[3, 5]", many_labels}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fold);
    const std::string params = params_with(R"("pred": ["a", "b", "c"], "nbins": 6, "scales": )" + std::string(c.scales) +
                                           R"(, "fold": ")" + c.fold + "\"");
    const SieRun exact = run_on(layer, params, 1, Mode::serial);
    ASSERT_FALSE(exact.error) << exact.error->en;
    // One row per model and fold, the folds in the order of their values.
    const std::vector<std::string> labels = texts(column(output(exact.result, "folds"), "fold"));
    // Three models, each with one row per fold.
    ASSERT_EQ(labels.size(), 3 * c.labels.size());
    EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(c.labels.size())),
              c.labels);
    expect_runs_as(exact, layer, params, {2, 8});
  }
}

// ---------------------------------------------------------------------------
// Shapes, order and determinism

TEST(RunSie, ShapesAndMessageOrder) {
  const TableBuffer layer = base_layer();
  std::vector<double> inf_y = layer.columns()[0].double_values;
  std::vector<double> inf_b = layer.columns()[4].double_values;
  std::vector<Column> columns = layer.columns();
  // A repeated scale is kept: two scales for each of the two models give four profile rows, all at
  // 4.
  const SieRun run = run_on(layer, params_with(R"("pred": ["a", "c"], "scales": [4, 4], "fold": "lfold")"));
  ASSERT_FALSE(run.error) << run.error->en;
  EXPECT_EQ(column(output(run.result, "profile"), "n_grid").int_values, (std::vector<std::int32_t>{4, 4, 4, 4}));
  std::vector<std::string> ids;
  for (const velmor::Output& o : run.result.outputs) ids.push_back(o.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"sie", "profile", "folds", "local"}));
  const velmor::Output& local = output(run.result, "local");
  // The local output belongs to the input table and has one column per model, named sie_local_
  // followed by the model name.
  EXPECT_EQ(local.input, "data");
  ASSERT_EQ(local.columns.size(), 2u);
  EXPECT_EQ(local.columns[1].name, "sie_local_c");
  // Rows that c drops get NA in its local column.
  for (std::size_t i = 0; i < 20; ++i) EXPECT_TRUE(velmor_is_na_real(local.columns[1].double_values[i]));

  std::vector<std::string> en;
  for (const velmor::LogLine& l : run.logs) en.push_back(l.en);
  // The order: group warnings, one local SIE line per model, then the summary.
  ASSERT_EQ(en.size(), 4u);
  EXPECT_EQ(en[0], "Model 'c': 20 row(s) with a missing prediction dropped; 220 used.");
  EXPECT_EQ(en[1].rfind("Local SIE of 'a': scale g = 4; ", 0), 0u) << en[1];
  EXPECT_EQ(en[2].rfind("Local SIE of 'c': scale g = 4; ", 0), 0u) << en[2];
  EXPECT_EQ(en[3], "SIE of 2 model(s) on 240 observations; n_b = 20, 2 scale(s), 2 folds.");
  EXPECT_EQ(run.logs[3].zh, "已对 240 个观测计算 2 个模型的 SIE;n_b = 20,2 个尺度,2 折。");

  // Infinite values: one warning first, the response before the models.
  inf_y[5] = kInf;
  inf_b[7] = -kInf;
  columns[0] = Column::doubles("y", inf_y);
  columns[4] = Column::doubles("b", inf_b);
  const TableBuffer infinite("data", columns);
  const SieRun inf_run = run_on(infinite, params_with(R"("pred": ["a", "b"], "scales": [3])"));
  ASSERT_FALSE(inf_run.logs.empty());
  EXPECT_EQ(inf_run.logs[0].en,
            "Infinite values in 'y', 'b': the bins then carry little information and E is not meaningful.");
  EXPECT_EQ(inf_run.logs[0].zh, "字段 'y', 'b' 中有无穷大值:分箱几乎不含信息,E 没有意义。");

  // Without folds: the summary says so.
  const SieRun plain = run_on(layer, params_with(R"("pred": "a")"));
  ASSERT_FALSE(plain.error);
  // Without a fold field the summary ends by saying there are no fold standard errors.
  EXPECT_EQ(plain.logs.back().en,
            "SIE of 1 model(s) on 240 observations; n_b = 20, 4 scale(s); no fold field, so no fold standard errors.");
  EXPECT_EQ(plain.logs.back().zh,
            "已对 240 个观测计算 1 个模型的 SIE;n_b = 20,4 个尺度;未指定折号字段,因此没有折标准误。");
}

// Infinite values that fill more than one of the equal-frequency bins stop
// the run by name and first row: fewer bins would not help. One infinite
// value leaves the bins apart and only the warning is given.
TEST(RunSie, InfiniteValuesThatBreakTheBinsAreNamed) {
  const TableBuffer layer = base_layer();
  const std::vector<Column> base = layer.columns();
  const auto with = [&](std::size_t col, std::vector<std::size_t> rows, double value) {
    std::vector<Column> columns = base;
    std::vector<double> v = columns[col].double_values;
    for (std::size_t r : rows) v[r] = value;
    columns[col] = Column::doubles(columns[col].name, v);
    return TableBuffer("data", columns);
  };
  // Every 20th row from row 7 (1-based): 12 of 240 rows, 5 %.
  std::vector<std::size_t> five_percent;
  // 0-based rows 6, 26, ..., 226: 12 rows, reported from row 7.
  for (std::size_t r = 6; r < 240; r += 20) five_percent.push_back(r);
  const TableBuffer y_inf = with(0, five_percent, kInf);
  const TableBuffer b_inf = with(4, five_percent, -kInf);
  // c is missing on rows 0..19, so its first infinite row kept by the group is index 30, reported
  // as row 31.
  const TableBuffer c_inf = with(5, {30, 31, 32, 50, 70, 90, 110, 130, 150, 170, 190, 210}, kInf);
  const TableBuffer y_one = with(0, {9}, kInf);
  struct Row {
    const char* what;
    const TableBuffer* table;
    std::string params;
    std::string en, zh;  // empty: the run goes on
  };
  const std::vector<Row> rows = {
      {"response", &y_inf, params_with(R"("pred": ["a", "b"])"), "Variable 'y' has an infinite value (row 7).",
       "变量“y”含无穷值(第 7 行)。"},
      {"response, with folds", &y_inf, params_with(R"("pred": ["a", "b"], "fold": "lfold")"),
       "Variable 'y' has an infinite value (row 7).", "变量“y”含无穷值(第 7 行)。"},
      {"second model", &b_inf, params_with(R"("pred": ["a", "b"])"), "Variable 'b' has an infinite value (row 7).",
       "变量“b”含无穷值(第 7 行)。"},
      // Rows 1..20 of c are missing: the group keeps the others.
      {"model with missing rows", &c_inf, params_with(R"("pred": ["a", "c"])"),
       "Variable 'c' has an infinite value (row 31).", "变量“c”含无穷值(第 31 行)。"},
      {"one infinite value", &y_one, params_with(R"("pred": "a")"), "", ""},
  };
  for (const Row& r : rows) {
    for (const Mode mode : {Mode::normal, Mode::serial}) {
      SCOPED_TRACE(std::string(r.what) + (mode == Mode::serial ? " serial" : " normal"));
      const SieRun run = run_on(*r.table, r.params, 2, mode);
      // Every run, failed or not, first logs the infinite-values warning.
      ASSERT_FALSE(run.logs.empty());
      EXPECT_EQ(run.logs[0].en.rfind("Infinite values in ", 0), 0u) << run.logs[0].en;
      if (r.en.empty()) {
        EXPECT_FALSE(run.error) << run.error->en;
        continue;
      }
      ASSERT_TRUE(run.error);
      EXPECT_EQ(run.error->status, 2);
      EXPECT_EQ(run.error->en, r.en);
      EXPECT_EQ(run.error->zh, r.zh);
    }
  }
}

// A point far from the others leaves the rest in one cell of the local
// scale: no window has a value, and a warning says why.
TEST(RunSie, AllMissingLocalValuesAreExplained) {
  const TableBuffer layer = base_layer();
  std::vector<Column> columns = layer.columns();
  std::vector<double> x = columns[1].double_values, yc = columns[2].double_values;
  // One point far away puts the other 239 into a single cell at scale 4.
  x[17] = 1e7;
  yc[17] = 1e7;
  columns[1] = Column::doubles("x", x);
  columns[2] = Column::doubles("yc", yc);
  const TableBuffer far("data", columns);
  for (const Mode mode : {Mode::normal, Mode::serial}) {
    SCOPED_TRACE(mode == Mode::serial ? "serial" : "normal");
    const SieRun run = run_on(far, params_with(R"("pred": "a", "scales": [4])"), 2, mode);
    ASSERT_FALSE(run.error) << run.error->en;
    for (double v : column(output(run.result, "local"), "sie_local_a").double_values) EXPECT_TRUE(std::isnan(v));
    ASSERT_EQ(run.logs.size(), 3u);
    // Only 2 cells are occupied, the far one and the crowded one, and neither gets a value.
    EXPECT_EQ(run.logs[0].en, "Local SIE of 'a': scale g = 4; 2 of 2 cells have no local value.");
    EXPECT_EQ(run.logs[1].kind, 1);
    EXPECT_EQ(run.logs[1].en,
              "Local SIE of 'a': no cell at scale g = 4 has a local value, so its column is all missing: 1 window(s) "
              "hold fewer than 30 observations, 1 have no occupied neighbouring cell and 0 carry no information "
              "about the response. Points far from the others crowd the rest into few cells: check the coordinates.");
    EXPECT_EQ(run.logs[1].zh,
              "“a”的局部 SIE:尺度 g = 4 的格元都没有局部值,因此该列全部缺失:1 个窗口的观测少于 30 个,1 "
              "个没有相邻的非空格元,0 个对因变量不含信息。远离其余点的点会把其余点挤进少数格元:请检查坐标。");
  }
  // Some cells with a value: no warning.
  const SieRun run = run_on(layer, params_with(R"("pred": "a", "scales": [4])"));
  // kind 0 marks plain messages, so the normal layer raises no warning.
  for (const velmor::LogLine& l : run.logs) EXPECT_EQ(l.kind, 0) << l.en;
}

TEST(RunSie, SameBytesInBothRunModesAndAnyThreadCount) {
  const TableBuffer layer = base_layer();
  // Three models whose groups differ (c misses rows), uneven scales, category folds and 8 bins.
  const std::string params = params_with(R"("pred": ["a", "c", "b"], "scales": [5, 3, 7], "fold": "cfold", "nbins": 8)");
  const SieRun exact = run_on(layer, params, 1, Mode::serial);
  ASSERT_FALSE(exact.error) << exact.error->en;
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    const SieRun fast = run_on(layer, params, threads, Mode::normal);
    ASSERT_FALSE(fast.error) << fast.error->en;
    EXPECT_TRUE(same_bits(fast.result, exact.result));
    ASSERT_EQ(fast.logs.size(), exact.logs.size());
    for (std::size_t k = 0; k < fast.logs.size(); ++k) EXPECT_EQ(fast.logs[k].en, exact.logs[k].en);
  }
  // Cancelling after the first progress call must end the run with the cancellation status.
  const SieRun cancelled = run_on(layer, params, 2, Mode::normal, 1);
  ASSERT_TRUE(cancelled.error);
  EXPECT_EQ(cancelled.error->status, velmor::VELMOR_E_CANCELLED);
}

}  // namespace
