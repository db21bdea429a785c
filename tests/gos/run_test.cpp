// The gos run function: parameters and their failures, samples and grid,
// outliers, messages, progress, and the tables and fields it returns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "core/error.hpp"
#include "gos_support.hpp"
#include "rcompat/summary.hpp"
#include "run_support.hpp"

#include "support/errors.hpp"

namespace {

using velmor::Column;
using velmor::Mode;
using velmor::TableBuffer;
using velmor::testing::column;
using velmor::testing::Failure;
using velmor::testing::GosRun;
using velmor::testing::output;
using velmor::testing::run_gos_on;

// Quiet NaN used below as a missing 'a' in two grid cells; the run counts those cells as having
// missing covariates and reports them as NA.
constexpr double kNA = std::numeric_limits<double>::quiet_NaN();

// n samples with y = 2a - b + noise-free wiggle, covariates a, b and c, an
// integer copy "yi", a logical "flag"; rows listed in `missing` lack a.
// y_of, when given, replaces the response of sample i.
TableBuffer small_samples(std::size_t n, std::vector<std::size_t> missing = {},
                          double (*y_of)(std::size_t i) = nullptr) {
  // Builds n deterministic rows from sines, cosines and fmod, so every run of a test sees the same
  // samples and the same cross-validation splits.
  std::vector<double> y, a, b, c;
  std::vector<std::int32_t> yi, flag;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i);
    a.push_back(std::sin(t * 0.7) * 3 + t * 0.1);
    b.push_back(std::cos(t * 1.3) * 2);
    c.push_back(std::fmod(t * 3.7, 5.0));
    y.push_back(10 + 2 * a.back() - b.back() + std::sin(t));
    // yi is rounded from the computed response before y_of can replace it, so the integer copy
    // always follows 10 + 2a - b + sin(i), not the replacement.
    yi.push_back(static_cast<std::int32_t>(std::lround(y.back())));
    // A 0/1 logical column; choosing it as y gives the "not numeric" failure in the table below.
    flag.push_back(i % 2);
  }
  // Rows listed in `missing` stay in the table with 'a' set to NA. For example, 11 such rows out
  // of 40 leave 29 usable samples, one short of the 30 the run requires.
  for (std::size_t r : missing) a[r] = velmor_na_real();
  // y_of replaces every response, which lets the failure table build huge and constant responses
  // from the same covariates.
  if (y_of != nullptr) {
    for (std::size_t i = 0; i < n; ++i) y[i] = y_of(i);
  }
  return TableBuffer("samples", {Column::doubles("y", y), Column::doubles("a", a), Column::doubles("b", b),
                                 Column::doubles("c", c), Column::ints("yi", yi), Column::logicals("flag", flag)});
}

// Cells are laid out five per line: .x = i % 5 and .y = i / 5, so n = 20 gives four lines of five.
TableBuffer small_grid(std::size_t n, bool with_b = true, bool all_missing = false) {
  std::vector<double> x, y, a, b;
  for (std::size_t i = 0; i < n; ++i) {
    x.push_back(static_cast<double>(i % 5));
    y.push_back(static_cast<double>(i / 5));
    // all_missing sets every 'a' to NA, leaving no complete grid row; this gives the "no usable
    // rows" failure.
    a.push_back(all_missing ? velmor_na_real() : std::sin(static_cast<double>(i)) * 2);
    b.push_back(std::cos(static_cast<double>(i) * 0.5));
  }
  std::vector<Column> cols = {Column::doubles(".x", x), Column::doubles(".y", y), Column::doubles("a", a)};
  // Without b, a run that asks for b reports it as a missing grid covariate.
  if (with_b) cols.push_back(Column::doubles("b", b));
  return TableBuffer("grid", std::move(cols));
}

// What running gos on the tables threw; status -1 when it returned.
Failure gos_failure(const std::vector<const TableBuffer*>& tables, const std::string& params) {
  // The GosRun result is discarded; only what was thrown matters here.
  return velmor::testing::failure_of([&] { (void)run_gos_on(tables, params); });
}

TEST(GosRun, FailureTable) {
  const TableBuffer samples = small_samples(40);
  // Eleven missing rows leave 29 usable samples, one below the minimum of 30.
  const TableBuffer samples29 = small_samples(40, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  const TableBuffer grid = small_grid(20);
  const TableBuffer grid_without_ab("grid", {Column::doubles("c", {1.0, 2.0})});
  const TableBuffer grid_unusable = small_grid(10, true, true);
  // Responses between 0.5e308 and 1.4e308: finite, but their standard deviation overflows. The
  // log-transform case further down brings them back into range.
  const TableBuffer samples_huge =
      small_samples(40, {}, [](std::size_t i) { return 1e308 * (0.5 + static_cast<double>(i % 10) / 10); });
  const TableBuffer samples_constant = small_samples(40, {}, [](std::size_t) { return 5.0; });
  // Row 3 lacks 'a'; y is -Inf at row 7 and +Inf at row 12; b is -Inf at row 9.
  const auto with_infinite = [](const TableBuffer& t, std::size_t col, std::vector<std::pair<std::size_t, double>> at) {
    // Copies every column and rebuilds only the chosen one. Rows in `at` are 0-based, while error
    // messages count from 1, so index 6 is reported as row 7.
    std::vector<Column> columns = t.columns();
    std::vector<double> v = columns[col].double_values;
    for (const auto& [row, value] : at) v[row] = value;
    columns[col] = Column::doubles(columns[col].name, v);
    return TableBuffer(t.name(), columns);
  };
  const double inf = std::numeric_limits<double>::infinity();
  const TableBuffer samples_inf_y = with_infinite(small_samples(40, {2}), 0, {{6, -inf}, {11, inf}});
  // Column 2 of small_samples is b; row 3 (index 2) lacks 'a' but still counts toward the row
  // number in the message.
  const TableBuffer samples_inf_b = with_infinite(small_samples(40, {2}), 2, {{8, -inf}});
  // Column 3 of small_grid is b; index 4 is reported as grid row 5.
  const TableBuffer grid_inf_b = with_infinite(small_grid(20), 3, {{4, inf}, {10, -inf}});
  // Shared body for cases that vary one parameter; each case wraps it in braces and appends its
  // own key.
  const std::string base = R"("y": "y", "x": ["a", "b"], "nrepeat": 1)";
  const Failure two_covariates{
      1,
      "Select at least 2 covariates (other than y): GOS combines them with a minimum operator, so a single "
      "covariate is not a geographical configuration.",
      "请至少选择 2 个协变量(不含 y):GOS 用最小值算子组合协变量,单个协变量不构成地理配置。"};
  // Both ends of the κ range are checked: 1.5 is out of range, while 1 is valid elsewhere in this
  // file.
  const Failure kappa_range{1, "Every κ must be greater than 0 and at most 1.", "每个 κ 都必须大于 0 且不超过 1。"};
  const Failure kappa_count{1, "Give at least two candidate κ values.", "请至少给出两个候选 κ 值。"};
  const Failure repeats{1, "Repeats must be between 1 and 20.", "重复次数必须在 1 到 20 之间。"};
  const Failure share{1, "The training share must be between 0.1 and 0.9.", "训练集比例必须在 0.1 到 0.9 之间。"};
  const Failure zeta{1, "ζ must be one of 0.9, 0.95, 0.99, 0.995, 0.999, 1.",
                     "ζ 必须是 0.9、0.95、0.99、0.995、0.999、1 之一。"};
  const Failure outcoef{1, "The outlier coefficient must be a positive number.", "异常值系数必须是正数。"};
  struct Case {
    std::string params;
    const TableBuffer* samples;
    const TableBuffer* grid;
    // std::nullopt means the run must return without throwing.
    std::optional<Failure> expected;
  };
  // Cases marked std::nullopt sit next to failing ones to pin each boundary. Examples: duplicate κ
  // values pass; nsplit 0.1 and 0.9 pass but 0.95 fails; a negative outcoef passes unless
  // dooutlier is on, while outcoef 0 fails once it is on.
  const Case cases[] = {
      {R"({"y": "y", "x": ["a", "b"], "bogus": 1})", &samples, nullptr,
       Failure{1, "Unknown parameter 'bogus'.", "未知参数 'bogus'。"}},
      {R"({"y": "y", "x": ["y", "a"]})", &samples, nullptr, two_covariates},
      {R"({"y": "y", "x": ["a", "a"]})", &samples, nullptr, two_covariates},
      {"{" + base + R"(, "kappas": [1.5, 0.2]})", &samples, nullptr, kappa_range},
      {"{" + base + R"(, "kappas": [0.2]})", &samples, nullptr, kappa_count},
      {"{" + base + R"(, "kappas": [0.5, 0.5]})", &samples, nullptr, std::nullopt},
      {R"({"y": "y", "x": ["a", "b"], "nrepeat": 0.5})", &samples, nullptr, repeats},
      {R"({"y": "y", "x": ["a", "b"], "nrepeat": 21})", &samples, nullptr, repeats},
      {R"({"y": "y", "x": ["a", "b"], "nrepeat": 20})", &samples, nullptr, std::nullopt},
      {"{" + base + R"(, "nsplit": 0.1})", &samples, nullptr, std::nullopt},
      {"{" + base + R"(, "nsplit": 0.9})", &samples, nullptr, std::nullopt},
      {"{" + base + R"(, "nsplit": 0.95})", &samples, nullptr, share},
      {"{" + base + R"(, "zeta": 0.95})", &samples, nullptr, std::nullopt},
      {"{" + base + R"(, "zeta": 0.97})", &samples, nullptr, zeta},
      {"{" + base + R"(, "outcoef": -1})", &samples, nullptr, std::nullopt},
      {"{" + base + R"(, "dooutlier": true, "outcoef": 0})", &samples, nullptr, outcoef},
      {R"({"y": "flag", "x": ["a", "b"]})", &samples, nullptr,
       Failure{2, "Field 'flag' of 'samples' is not numeric.", "'samples' 的字段 'flag' 不是数值型。"}},
      {R"({"y": "y", "x": ["a", "nope"]})", &samples, nullptr,
       Failure{2, "Field 'nope' not found in 'samples'.", "在 'samples' 中找不到字段 'nope'。"}},
      {R"({"y": "b", "x": ["a", "c"], "nrepeat": 1, "dolog": true})", &samples, nullptr,
       Failure{2, "The log-transform needs a strictly positive response; b has values <= 0.",
               "对数变换要求因变量严格为正;b 含有 <= 0 的值。"}},
      {"{" + base + "}", &samples29, nullptr,
       Failure{2, "Only 29 usable samples — at least 30 are needed.", "可用样本只有 29 个——至少需要 30 个。"}},
      {R"({"y": "y", "x": ["a", "b", "c"], "nrepeat": 1, "grid": "grid"})", &samples, &grid_without_ab,
       Failure{2, "The prediction grid is missing these covariates: a, b.", "预测格网缺少这些协变量:a, b。"}},
      {"{" + base + R"(, "grid": "grid"})", &samples, &grid_unusable,
       Failure{2, "The prediction grid has no usable rows.", "预测格网没有可用的行。"}},
      {"{" + base + R"(, "grid": "grid"})", &samples, nullptr,
       Failure{2, "Input 'grid' is missing.", "缺少输入 'grid'。"}},
      // Weighted sums and squared errors of such a response overflow, and a
      // constant one leaves κ nothing to choose between.
      {"{" + base + "}", &samples_huge, nullptr,
       Failure{2,
               "Variable 'y' has values too large to form its weighted sums and squared errors (its standard "
               "deviation overflows); rescale it, e.g. divide by a power of ten.",
               "变量“y”的数值过大,无法计算加权和与平方误差(标准差溢出);请先缩放,例如除以 10 的幂。"}},
      {"{" + base + R"(, "grid": "grid"})", &samples_constant, &grid,
       Failure{2,
               "Variable 'y' is constant; there is nothing to predict and no κ can be chosen by cross-validation; "
               "choose a response that varies.",
               "变量“y”为常数,没有可预测的变化,也无法通过交叉验证选择 κ;请选择有变化的因变量。"}},
      // The logarithm brings such values back into range.
      {"{" + base + R"(, "dolog": true})", &samples_huge, nullptr, std::nullopt},
      // An infinite value is named with its row of the table (1-based, rows
      // with missing values counted), also before the log-transform would
      // refuse it, and in the grid with the grid's name.
      {"{" + base + "}", &samples_inf_y, nullptr,
       Failure{2, "Variable 'y' has an infinite value (row 7).", "变量“y”含无穷值(第 7 行)。"}},
      {"{" + base + R"(, "dolog": true})", &samples_inf_y, nullptr,
       Failure{2, "Variable 'y' has an infinite value (row 7).", "变量“y”含无穷值(第 7 行)。"}},
      {"{" + base + "}", &samples_inf_b, nullptr,
       Failure{2, "Variable 'b' has an infinite value (row 9).", "变量“b”含无穷值(第 9 行)。"}},
      {"{" + base + R"(, "grid": "grid"})", &samples, &grid_inf_b,
       Failure{2, "Variable 'b' of 'grid' has an infinite value (row 5).", "“grid”的变量“b”含无穷值(第 5 行)。"}},
  };
  for (const Case& c : cases) {
    std::vector<const TableBuffer*> tables{c.samples};
    if (c.grid) tables.push_back(c.grid);
    const Failure got = gos_failure(tables, c.params);
    // This must be an ASSERT and not an EXPECT: c.expected is dereferenced below only when both
    // sides agree that the run failed. The message adds the English text of any unexpected error.
    ASSERT_EQ(got.failed(), c.expected.has_value()) << c.params << (got.failed() ? " failed: " + got.en : "");
    if (got.failed()) {
      EXPECT_EQ(got.status, c.expected->status) << c.params;
      // Both the English and the Chinese message are compared exactly, so a change to either
      // wording breaks this test.
      EXPECT_EQ(got.en, c.expected->en) << c.params;
      EXPECT_EQ(got.zh, c.expected->zh) << c.params;
    }
  }
}

// Checks the values the run actually used, as reported in its output tables, rather than the raw
// parameters.
TEST(GosRun, ParametersAsRun) {
  const TableBuffer samples = small_samples(40);
  const TableBuffer samples30 = small_samples(40, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  const struct {
    std::string params;
    const TableBuffer* samples;
    std::vector<double> kappas;
    std::int32_t nrepeat;
    std::string uncertainty_field;
  } rows[] = {
      {R"({"y": "y", "x": ["a", "b"], "kappas": [0.2, 0.05, 0.2], "nrepeat": 1.9})", &samples, {0.05, 0.2}, 1,
       "uncertainty90"},
      {R"({"y": "y", "x": ["a", "b"], "kappas": [0.5, 0.5], "zeta": 1})", &samples, {0.5}, 3, "uncertainty100"},
      {R"({"y": "y", "x": ["a", "b", "y", "a"], "nrepeat": 2.5, "zeta": 0.95})", &samples30,
       {0.01, 0.03, 0.05, 0.08, 0.2, 1}, 2, "uncertainty95"},
  };
  for (const auto& r : rows) {
    const GosRun run = run_gos_on({r.samples}, r.params);
    const auto& kappa = column(output(run.result, "kappa_rmse"), "kappa");
    EXPECT_EQ(kappa.double_values, r.kappas) << r.params;
    const auto& summary = output(run.result, "summary");
    EXPECT_EQ(column(summary, "nrepeat").int_values[0], r.nrepeat) << r.params;
    EXPECT_EQ(*column(summary, "uncertainty_field").string_values[0], r.uncertainty_field) << r.params;
  }
}

// Integer response 37, 58, ... whose integer mean (45.8) lies one ulp below
// the corrected double mean; outcoef is chosen so that the lower bound is
// exactly 2 with the integer centre. The two samples at 2 then stay; with the
// double centre they would go. Above, 93, 92 and 90 exceed the upper bound.
TEST(GosRun, OutliersUseRsIntegerMeanAndKeepValuesOnTheBound) {
  // 35 integer responses; 2 appears twice, and 93, 92 and 90 are the values above the upper bound.
  const std::vector<std::int32_t> y = {37, 58, 89, 41, 63, 60, 14, 3,  39, 49, 43, 53, 24, 33, 13, 32, 93, 65,
                                       26, 77, 55, 2,  28, 2,  50, 18, 4,  92, 20, 57, 90, 64, 86, 54, 69};
  std::vector<double> yd(y.begin(), y.end()), a, b;
  for (std::size_t i = 0; i < y.size(); ++i) {
    a.push_back(std::sin(static_cast<double>(i)) * 3);
    b.push_back(std::cos(static_cast<double>(i) * 0.3));
  }
  // R's mean of integers and R's mean of doubles differ in the last bit here; the ASSERT_LT pins
  // that difference, and the test depends on it.
  const double centre_int = velmor::r::mean(std::span<const std::int32_t>(y), false);
  const double centre_double = velmor::r::mean(yd, false);
  ASSERT_EQ(centre_int, 45.8);
  ASSERT_LT(centre_int, centre_double);
  const double spread = velmor::r::sd(yd, false);
  // A first guess at k makes centre_int - spread * k about 2; the loop then moves k one ulp at a
  // time until the product lands exactly on 2.0.
  double k = (centre_int - 2.0) / spread;
  for (int step = 0; step < 200 && centre_int - spread * k != 2.0; ++step) {
    // Stepping toward 1e9 raises k, which lowers a bound that is still above 2; stepping toward 0
    // raises the bound. The loop is capped at 200 steps, and the ASSERT below catches the case
    // where 2.0 was never reached.
    k = std::nextafter(k, centre_int - spread * k > 2.0 ? 1e9 : 0.0);
  }
  ASSERT_EQ(centre_int - spread * k, 2.0);
  // With the double centre, the same k puts the bound above 2, so both 2s would count as outliers;
  // only the integer centre keeps them.
  ASSERT_GT(centre_double - spread * k, 2.0);
  char outcoef[64];
  // %.17g prints k with enough digits to read back as the same double, so the parsed outcoef
  // reproduces the exact bound.
  std::snprintf(outcoef, sizeof outcoef, "%.17g", k);
  const TableBuffer samples("samples", {Column::ints("y", y), Column::doubles("a", a), Column::doubles("b", b)});
  const GosRun run = run_gos_on(
      {&samples}, std::string(R"({"y": "y", "x": ["a", "b"], "nrepeat": 1, "dooutlier": true, "outcoef": )") + outcoef + "}");
  // Only 93, 92 and 90 are removed; the two samples sitting on the lower bound of 2 are kept.
  EXPECT_EQ(column(output(run.result, "summary"), "n_outliers").int_values[0], 3);

  // With dolog the centre is the mean of the logs: on the raw integer mean
  // every log would lie below the bound and fewer than 30 samples remain.
  const GosRun logged = run_gos_on({&samples}, R"({"y": "y", "x": ["a", "b"], "nrepeat": 1, "dooutlier": true,
                                                  "dolog": true, "outcoef": 2})");
  std::vector<double> logs;
  for (double v : yd) logs.push_back(std::log(v));
  const double c = velmor::r::mean(logs, false);
  const double w = velmor::r::sd(logs, false) * 2;
  std::int32_t expected = 0;
  // Recomputes the count from R's mean and sd of the logs with outcoef 2, using strict
  // comparisons, so values exactly on the bound are not counted.
  for (double v : logs) expected += (v > c + w || v < c - w) ? 1 : 0;
  EXPECT_EQ(column(output(logged.result, "summary"), "n_outliers").int_values[0], expected);
  EXPECT_GT(expected, 0);  // the two 2s and the 3
}

TEST(GosRun, MessagesAndMapUnitsReadAfterThePrediction) {
  // One incomplete row, so 39 samples are used.
  const TableBuffer samples = small_samples(40, {3});
  std::vector<double> gx, gy, ga, gb;
  for (int i = 0; i < 12; ++i) {
    gx.push_back(i % 4);
    gy.push_back(i / 4);
    // Cells 5 and 7 lack 'a', so 10 of the 12 cells are predicted.
    ga.push_back(i == 5 || i == 7 ? kNA : std::sin(i) * 2);
    gb.push_back(std::cos(i));
  }
  const TableBuffer grid("grid", {Column::doubles(".x", gx), Column::doubles(".y", gy), Column::doubles("a", ga),
                                  Column::doubles("b", gb)});
  const GosRun run = run_gos_on({&samples, &grid}, R"({"y": "y", "x": ["a", "b"], "grid": "grid", "nrepeat": 2,
                                                       "kappas": [0.05, 0.25, 1]})");
  // Expect three lines: the input summary (kind 0), the note about the two NA cells (kind 1), and
  // the λ line.
  ASSERT_EQ(run.logs.size(), 3u);
  EXPECT_EQ(run.logs[0].kind, 0);
  EXPECT_EQ(run.logs[0].en, "GOS: 39 samples used (1 incomplete, 0 outliers removed), 2 covariates, 3 κ values × 2 repeats.");
  EXPECT_EQ(run.logs[0].zh, "GOS:使用 39 个样本(剔除不完整 1 个、异常值 0 个),2 个协变量,3 个 κ × 2 次重复。");
  EXPECT_EQ(run.logs[1].kind, 1);
  EXPECT_EQ(run.logs[1].en, "2 grid cells with missing covariates were left out (their results are NA).");
  EXPECT_EQ(run.logs[1].zh, "2 个格元的协变量有缺失,未参与计算(结果为 NA)。");
  const double lambda = column(output(run.result, "summary"), "lambda").double_values[0];
  char text[32];
  // λ appears in the message as %.7g; the test formats it the same way from the summary table.
  std::snprintf(text, sizeof text, "%.7g", lambda);
  EXPECT_EQ(run.logs[2].en, std::string("GOS: λ = ") + text + "; 10 grid cells predicted.");
  EXPECT_EQ(run.logs[2].zh, std::string("GOS:λ = ") + text + ";已预测 10 个格元。");
  // λ = 0.25 writes as "0.25"; the hold-out text with 40 - floor(0.5 * 40).
  const GosRun holdout = run_gos_on({&samples}, R"({"y": "y", "x": ["a", "b"], "nrepeat": 1, "kappas": [0.25, 0.5],
                                                     "map_units": "furlongs"})");
  // Without a grid, map_units "furlongs" is not rejected, and the last line reports held-out
  // samples instead of grid cells.
  std::snprintf(text, sizeof text, "%.7g", column(output(holdout.result, "summary"), "lambda").double_values[0]);
  EXPECT_EQ(holdout.logs.back().en, std::string("GOS: λ = ") + text + "; 20 held-out samples predicted (no grid given).");
  EXPECT_EQ(holdout.logs.back().zh, std::string("GOS:λ = ") + text + ";已预测 20 个留出样本(未提供格网)。");

  // An invalid map_units fails only in grid mode, after the prediction.
  std::vector<std::string> progress;
  try {
    // The callback records each fraction through std::to_string (six decimals) and returns false,
    // so the run is never cancelled.
    velmor::Context ctx(2, Mode::normal, [&progress](double f, const char*) {
      progress.push_back(std::to_string(f));
      return false;
    });
    const velmor_table records[] = {samples.table(), grid.table()};
    velmor::methods::gos::run_gos(
        velmor::Params::parse(R"({"y": "y", "x": ["a", "b"], "grid": "grid", "nrepeat": 1, "map_units": "furlongs"})"),
        velmor::Inputs(records, 2), ctx);
    // Reached only if run_gos returned normally.
    ADD_FAILURE() << "no error";
  } catch (const velmor::Error& e) {
    EXPECT_EQ(e.status(), 1);
    EXPECT_NE(e.en().find("'map_units'"), std::string::npos) << e.en();
    ASSERT_FALSE(progress.empty());
    // The last progress report is 1, which shows that the map_units error comes after the
    // prediction has finished.
    EXPECT_EQ(progress.back(), "1.000000");
  }
}

TEST(GosRun, GridWithoutNumericCoordinatesKeepsTablesAndFields) {
  const TableBuffer samples = small_samples(40);
  const TableBuffer numeric = small_grid(10);
  std::vector<std::optional<std::string>> texts;
  for (int i = 0; i < 10; ++i) texts.emplace_back("p" + std::to_string(i));
  const std::vector<Column>& cols = numeric.columns();  // .x, .y, a, b
  // Two grids share the same cells and covariates: one has a text .x and the other has no .x at
  // all.
  const TableBuffer text_x("grid", {Column::strings(".x", texts), cols[1], cols[2], cols[3]});
  const TableBuffer no_x("grid", {cols[1], cols[2], cols[3]});
  const std::string params = R"({"y": "y", "x": ["a", "b"], "grid": "grid", "nrepeat": 1})";
  const GosRun with_maps = run_gos_on({&samples, &numeric}, params);
  for (const TableBuffer* grid : {&text_x, &no_x}) {
    const GosRun run = run_gos_on({&samples, grid}, params);
    // Without usable coordinates the run still returns the same number of output tables and the
    // same predictions; only the map document is missing.
    ASSERT_EQ(run.result.outputs.size(), with_maps.result.outputs.size());
    EXPECT_EQ(column(output(run.result, "prediction"), "gos_pred").double_values,
              column(output(with_maps.result, "prediction"), "gos_pred").double_values);
    ASSERT_EQ(run.result.documents.size(), 1u);
    EXPECT_EQ(run.result.documents[0].key, "kappa_rmse_chart");
    EXPECT_EQ(run.logs.back().en,
              "The grid has no usable point coordinates (numeric '.x' and '.y'): the prediction maps are left out.");
    EXPECT_EQ(run.logs.back().zh, "格网没有可用的点坐标(数值型的 '.x' 和 '.y'):预测地图未生成。");
  }
  // With numeric coordinates there are two documents: the κ chart and the map.
  EXPECT_EQ(with_maps.result.documents.size(), 2u);
}

TEST(GosRun, PointsWithoutPredictionAreCounted) {
  // Grid row 3 lies far outside the samples in 'a': its similarity to every
  // sample underflows to 0 (exponent about -3500), so it has no prediction.
  const TableBuffer samples = small_samples(40);
  const std::vector<Column> cols = small_grid(20).columns();  // .x, .y, a, b
  std::vector<double> a = cols[2].double_values;
  // Cell index 3 moves far from every sample in 'a', so all its similarities underflow and only
  // that cell's prediction is NaN.
  a[3] = 1000.0;
  const TableBuffer grid("grid", {cols[0], cols[1], Column::doubles("a", a), cols[3]});
  const GosRun run = run_gos_on({&samples, &grid}, R"({"y": "y", "x": ["a", "b"], "grid": "grid", "nrepeat": 1})");
  const auto pred = column(output(run.result, "prediction"), "gos_pred").double_values;
  for (std::size_t i = 0; i < pred.size(); ++i) EXPECT_EQ(std::isnan(pred[i]), i == 3) << i;
  // The notice is a kind 1 line and the last line of the run.
  EXPECT_EQ(run.logs.back().kind, 1);
  EXPECT_EQ(run.logs.back().en,
            "1 of the 20 predicted points have no prediction (NA): their similarities to every training sample "
            "underflow to 0 (covariate values far outside the samples').");
  EXPECT_EQ(run.logs.back().zh,
            "20 个预测点中有 1 个没有预测值(NA):它们与全部训练样本的相似度下溢为 0(协变量取值远离样本)。");
}

// Sample row 11 (1-based; row 1 lacks 'a') lies far outside the others in
// 'a'. With nsplit 0.9 the 39 used samples split 35/4, and set.seed(r);
// sample.int(39, 35) leaves its position 10 out of training in repeats 2
// and 4 of 4 (R). There its similarities to every training sample underflow
// to 0, so GOS and BCS miss a prediction and their accuracy means are NaN;
// κ is chosen from the other repeats.
TEST(GosRun, MissingAccuracyIsExplained) {
  // Row 1 (index 0) lacks 'a'; index 10 is row 11 counting from 1 and becomes the extreme sample.
  std::vector<Column> columns = small_samples(40, {0}).columns();
  std::vector<double> a = columns[1].double_values;
  a[10] = 1000.0;
  columns[1] = Column::doubles("a", a);
  const TableBuffer samples("samples", columns);
  const std::string params = R"({"y": "y", "x": ["a", "b"], "nrepeat": 4, "nsplit": 0.9})";
  // Reference run with one thread; every mode and thread count below must reproduce its log lines
  // word for word.
  const GosRun first = run_gos_on({&samples}, params, 1, Mode::normal);
  for (const Mode mode : {Mode::normal, Mode::serial}) {
    for (const int threads : {1, 8}) {
      SCOPED_TRACE(std::to_string(threads) + (mode == Mode::serial ? " serial" : " normal"));
      const GosRun run = run_gos_on({&samples}, params, threads, mode);
      const auto& accuracy = output(run.result, "accuracy");
      for (const char* name : {"mae", "rmse"}) {
        const std::vector<double>& v = column(accuracy, name).double_values;
        // The first two accuracy rows have NaN MAE and RMSE, while the third stays defined.
        EXPECT_TRUE(std::isnan(v[0]) && std::isnan(v[1]) && !std::isnan(v[2])) << name;
      }
      const auto& repeats = output(run.result, "kappa_rmse_repeats");
      const std::vector<double>& rmse = column(repeats, "rmse").double_values;
      const std::vector<std::int32_t>& repeat = column(repeats, "repeat").int_values;
      for (std::size_t i = 0; i < rmse.size(); ++i) {
        // Only repeats 2 and 4 have a NaN RMSE in the per-repeat κ table; κ is chosen from the
        // repeats that remain.
        EXPECT_EQ(std::isnan(rmse[i]), repeat[i] == 2 || repeat[i] == 4) << i;
      }
      std::vector<const velmor::LogLine*> warnings;
      for (const velmor::LogLine& l : run.logs) {
        if (l.kind == 1) warnings.push_back(&l);
      }
      // Exactly one kind 1 line; it names the first affected repeat and the samples row.
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0]->en,
                "GOS: the MAE and RMSE of GOS and BCS are missing (NaN): in 2 of the 4 repeats a test sample has no "
                "prediction, because its similarities to every training sample underflow to 0 (covariate values "
                "far outside the training samples'; the first is samples row 11 in repeat 2). The choice of κ "
                "leaves those repeats out; check or remove such samples.");
      EXPECT_EQ(warnings[0]->zh,
                "GOS:GOS 与 BCS 的 MAE 与 RMSE 缺失(NaN):4 次重复中有 2 次存在没有预测值的测试样本,因为它与全部"
                "训练样本的相似度下溢为 0(协变量取值远离训练样本;首个是第 2 次重复中样本表第 11 行)。选择 κ "
                "时已略去这些重复;请检查或删除这些样本。");
      // The same messages come out for 1 or 8 threads, in normal or serial mode.
      ASSERT_EQ(run.logs.size(), first.logs.size());
      for (std::size_t i = 0; i < run.logs.size(); ++i) EXPECT_EQ(run.logs[i].en, first.logs[i].en);
    }
  }
  // Every prediction present: no such warning.
  const TableBuffer regular = small_samples(40);
  const GosRun plain = run_gos_on({&regular}, params);
  // Every line is kind 0, so the warning appears only when a prediction is missing.
  for (const velmor::LogLine& l : plain.logs) EXPECT_EQ(l.kind, 0) << l.en;
}

TEST(GosRun, CancellationIsStatusFive) {
  const TableBuffer samples = small_samples(40);
  for (Mode mode : {Mode::normal, Mode::serial}) {
    // A context that cancels, built for each mode, so both the parallel and the serial path must
    // stop with status 5.
    velmor::Context ctx = velmor::testing::cancelling_context(mode);
    const velmor_table records[] = {samples.table()};
    EXPECT_VELMOR_ERROR(velmor::methods::gos::run_gos(velmor::Params::parse(R"({"y": "y", "x": ["a", "b"]})"),
                                                      velmor::Inputs(records, 1), ctx),
                        5, "Cancelled by the user.", "已被用户取消。");
  }
}

}  // namespace
