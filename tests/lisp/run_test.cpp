// The lisp method end to end: request checks, both run modes, fields and
// tables, progress and cancellation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lisp/run_support.hpp"
#include "support/schedules.hpp"
#include "methods/lisp/records.hpp"
#include "methods/lisp/tables.hpp"

namespace velmor::testing {
namespace {

// Common fields plus the calculator fit; params() wraps them and the extra text in braces, so
// params(R"("x": "a")") gives {"lon": "lon", "lat": "lat", "y": "y", "variogram_fit":
// "calculator", "x": "a"}.
constexpr char kCalc[] = R"("lon": "lon", "lat": "lat", "y": "y", "variogram_fit": "calculator")";

std::string params(const std::string& extra) { return std::string("{") + kCalc + ", " + extra + "}"; }


bool is_na_real(double v) { return velmor_is_na_real(v); }

// A layer with extra columns of every kind for the request checks.
TableBuffer request_layer(std::size_t n = 40) {
  // Adds an integer column ia (i % 7), a logical flag (i % 2) and a string label ("t0", "t1", …)
  // to the regional columns, so requests can select fields of each kind.
  LayerSpec s = regional_layer(n);
  TableBuffer t = s.build();
  std::vector<Column> cols = t.columns();
  std::vector<std::int32_t> ints(n), flags(n);
  std::vector<std::optional<std::string>> texts(n);
  for (std::size_t i = 0; i < n; ++i) {
    ints[i] = static_cast<std::int32_t>(i % 7);
    flags[i] = static_cast<std::int32_t>(i % 2);
    texts[i] = "t" + std::to_string(i);
  }
  cols.push_back(Column::ints("ia", ints));
  cols.push_back(Column::logicals("flag", flags));
  cols.push_back(Column::strings("label", texts));
  return TableBuffer("data", std::move(cols));
}

TEST(LispRequest, ParameterAndFieldErrorsGiveTheirStatusAndTexts) {
  const TableBuffer layer = request_layer();
  struct Case {
    std::string params;
    std::int32_t status;
    std::string en;
    std::string zh;  // empty: not checked
  };
  const std::string base = R"("lon": "lon", "lat": "lat", "y": "y")";
  // Each case fails before the computation; x may be one name or a list. A duplicate is reported
  // before a selected lon ("a", "a", "lon"), a multiplier out of range fails even with kappa_km
  // given, and field errors give status 2 where parameter errors give 1.
  const Case cases[] = {
      {"{" + base + R"(, "x": ["a"], "foo": 1})", 1, "Unknown parameter 'foo'.", "未知参数 'foo'。"},
      {R"({"lon": "lon", "lat": "lat", "y": "lon"})", 1,
       "Longitude, latitude and the response must be three different fields.", "经度、纬度与因变量必须是三个不同的字段。"},
      {"{" + base + R"(, "x": []})", 1, "Select at least one explanatory variable.", "请至少选择一个解释变量。"},
      {"{" + base + R"(, "x": ["a", "lat"]})", 1, "The explanatory variables must not include lon, lat or y ('lat').",
       "解释变量不能包含经度、纬度或 y(“lat”)。"},
      {"{" + base + R"(, "x": ["a", "b", "a"]})", 1, "Explanatory variable 'a' is selected twice.",
       "解释变量“a”被重复选择。"},
      {"{" + base + R"(, "x": ["a", "a", "lon"]})", 1, "Explanatory variable 'a' is selected twice.", ""},
      {"{" + base + R"(, "x": "a", "kappa_km": 0})", 1, "The local extent set by hand must be a distance above 0 km.",
       "手动指定的局部范围必须是大于 0 km 的距离。"},
      {"{" + base + R"(, "x": "a", "kappa_km": -5})", 1, "The local extent set by hand must be a distance above 0 km.", ""},
      {"{" + base + R"(, "x": "a", "kappa_km": "3"})", 1, "Parameter 'kappa_km' must be a number.", ""},
      {"{" + base + R"(, "x": "a", "vario_bins": 12.5})", 1, "Parameter 'vario_bins' must be an integer.", ""},
      {"{" + base + R"(, "x": "a", "vario_bins": 5})", 1, "Parameter 'vario_bins' must be between 6 and 25 (got 5).",
       "参数 'vario_bins' 必须在 6 与 25 之间(实际为 5)。"},
      {"{" + base + R"(, "x": "a", "vario_bins": 30, "variogram_fit": "automap"})", 1,
       "Parameter 'vario_bins' must be between 6 and 25 (got 30).", ""},
      {"{" + base + R"(, "x": "a", "multiplier": 5, "kappa_km": 3})", 1,
       "Parameter 'multiplier' must be between 1 and 4 (got 5).", ""},
      {"{" + base + R"(, "x": "a", "vario_cutoff": 6})", 1, "Parameter 'vario_cutoff' must be between 3 and 5 (got 6).", ""},
      {"{" + base + R"(, "x": "a", "discnum": 2})", 1, "Parameter 'discnum' must be between 3 and 8 (got 2).", ""},
      {"{" + base + R"(, "x": "a", "n_pairs": 7})", 1, "Parameter 'n_pairs' must be between 1 and 6 (got 7).", ""},
      {"{" + base + R"(, "x": "a", "n_velmor": 1})", 1, "Parameter 'n_velmor' must be between 2 and 10 (got 1).", ""},
      {"{" + base + R"(, "x": "a", "variogram_fit": "kriging"})", 1,
       "Parameter 'variogram_fit' must be one of: automap, calculator (got 'kriging').", ""},
      {"{" + base + R"(})", 1, "Missing required parameter 'x'.", ""},
      {R"({"lon": "lon", "y": "y", "x": "a"})", 1, "Missing required parameter 'lat'.", ""},
      {"{" + base + R"(, "x": ["zz"]})", 2, "Field 'zz' not found in 'data'.", ""},
      {"{" + base + R"(, "x": ["label"]})", 2, "", ""},
      {"{" + base + R"(, "x": ["flag"]})", 2, "", ""},
  };
  for (const Case& c : cases) {
    const LispRun run = run_lisp_on(layer, c.params);
    EXPECT_EQ(run.status, c.status) << c.params;
    // An empty expected text skips that comparison, as for label and flag, whose messages are not
    // pinned down here.
    if (!c.en.empty()) {
      EXPECT_EQ(run.en, c.en) << c.params;
    }
    if (!c.zh.empty()) {
      EXPECT_EQ(run.zh, c.zh) << c.params;
    }
    EXPECT_TRUE(run.result.outputs.empty());
    // None of them reaches the computation.
    EXPECT_TRUE(std::none_of(run.progress.begin(), run.progress.end(),
                             [](const auto& p) { return p.second == "distance matrix"; }))
        << c.params;
  }
}

TEST(LispRequest, LayerChoice) {
  const TableBuffer one = request_layer();
  LayerSpec other_spec = regional_layer(40, 9);
  other_spec.name = "points";
  const TableBuffer other = other_spec.build();
  // One table: read whatever "layer" says; the fields follow its own name.
  LispRun run = run_lisp_on(other, params(R"("x": "a", "layer": "elsewhere")"));
  ASSERT_EQ(run.status, 0) << run.en;
  EXPECT_EQ(find_output(run.result, "local")->input, "points");
  // Two tables and no "layer": a table named "layer" is needed.
  run = run_lisp_on(std::vector<const velmor_table*>{&one.table(), &other.table()}, params(R"("x": "a")"));
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.en, "Input 'layer' is missing.");
  run = run_lisp_on(std::vector<const velmor_table*>{&one.table(), &other.table()},
                    params(R"("x": "a", "layer": "points")"));
  EXPECT_EQ(run.status, 0) << run.en;
  EXPECT_EQ(find_output(run.result, "local")->input, "points");
}

// 35 rows; rows listed in `missing_y` get an NA response.
LayerSpec rows_layer(const std::vector<std::size_t>& missing_y) {
  // Seed 12 with 35 rows; each NA response drops its row, so k entries leave 35 − k complete rows.
  LayerSpec s = regional_layer(35, 12);
  for (std::size_t r : missing_y) s.y[r] = velmor_na_real();
  return s;
}

TEST(LispRequest, CompleteRowsAndValueChecks) {
  {
    // Six missing responses leave 29 rows, one short of the 30 needed, so the run fails with
    // status 2.
    const LispRun run = run_lisp_on(rows_layer({0, 3, 4, 10, 20, 34}).build(), params(R"("x": "a")"));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.en, "Only 29 complete rows — at least 30 are needed for a meaningful LISP.");
    EXPECT_EQ(run.zh, "只有 29 行完整数据——LISP 至少需要 30 行。");
  }
  {
    // Five leave exactly 30: the run succeeds and the first log counts the dropped rows.
    const LispRun run = run_lisp_on(rows_layer({0, 3, 4, 10, 34}).build(), params(R"("x": "a")"));
    ASSERT_EQ(run.status, 0) << run.en;
    ASSERT_FALSE(run.logs.empty());
    EXPECT_EQ(run.logs[0].en, "5 rows with missing values dropped.");
    EXPECT_EQ(run.logs[0].zh, "已去掉 5 行含缺失值的数据。");
  }
  {  // longitude 400 on a dropped row passes; on a complete row it fails
    LayerSpec s = rows_layer({3});
    // Row 3 is dropped for its missing y, so its longitude 400 is never checked; row 5 is
    // complete, so 400 there fails the degree test.
    s.lon[3] = 400;
    EXPECT_EQ(run_lisp_on(s.build(), params(R"("x": "a")")).status, 0);
    s.lon[5] = 400;
    const LispRun run = run_lisp_on(s.build(), params(R"("x": "a")"));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.en,
              "Location values outside valid degree ranges — are these projected coordinates? LISP expects WGS84 "
              "degrees.");
    EXPECT_EQ(run.zh, "坐标超出经纬度的有效范围——是否为投影坐标?LISP 需要 WGS84 经纬度。");
  }
  {  // the degree test comes before the finiteness test
    LayerSpec s = rows_layer({});
    // An infinite response is not missing: the row stays and fails the finiteness test.
    s.y[2] = HUGE_VAL;
    LispRun run = run_lisp_on(s.build(), params(R"("x": "a")"));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.en, "y and the explanatory variables must not contain infinite values.");
    EXPECT_EQ(run.zh, "y 与解释变量不能含有无穷值。");
    // With both faults present, the degree error on row 30 is the one reported.
    s.lat[30] = -91;
    run = run_lisp_on(s.build(), params(R"("x": "a")"));
    EXPECT_NE(run.en.find("outside valid degree ranges"), std::string::npos);
  }
  {  // finite, but its squared differences overflow: named, not "NA/NaN/Inf"
    LayerSpec s = rows_layer({});
    // Values run from −0.5e308 to −1.4e308 (factor 0.5 to 1.4 over i % 10), all finite below the
    // double maximum of about 1.8e308, but differences up to 0.9e308 overflow when squared.
    for (std::size_t i = 0; i < s.y.size(); ++i) s.y[i] = -1e308 * (0.5 + static_cast<double>(i % 10) / 10);
    const LispRun run = run_lisp_on(s.build(), params(R"("x": "a")"));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.en,
              "Variable 'y' has values too large to fit its variogram (its standard deviation overflows); rescale it, "
              "e.g. divide by a power of ten.");
    EXPECT_EQ(run.zh, "变量“y”的数值过大,无法拟合变异函数(标准差溢出);请先缩放,例如除以 10 的幂。");
  }
  {  // an integer NA drops its row like a double NA
    LayerSpec s = rows_layer({});
    TableBuffer t = s.build();
    std::vector<Column> cols = t.columns();
    std::vector<std::int32_t> ia(35, 3);
    ia[7] = na_integer;
    ia[8] = na_integer;
    // Rewrites every row to i % 5 while keeping the two NA entries at rows 7 and 8.
    for (std::size_t i = 0; i < 35; ++i) ia[i] = ia[i] == na_integer ? na_integer : static_cast<std::int32_t>(i % 5);
    cols.push_back(Column::ints("ia", ia));
    const LispRun run = run_lisp_on(TableBuffer("data", cols), params(R"("x": ["ia", "a"])"));
    ASSERT_EQ(run.status, 0) << run.en;
    EXPECT_EQ(run.logs[0].en, "2 rows with missing values dropped.");
    // Local columns keep one entry per input row: dropped row 7 holds the integer NA in n_window,
    // dropped row 8 the real NA in q_ia, and complete row 9 a value.
    const Column& nw = col(run.result, "local", "n_window");
    EXPECT_EQ(nw.int_values[7], na_integer);
    EXPECT_TRUE(is_na_real(col(run.result, "local", "q_ia").double_values[8]));
    EXPECT_FALSE(is_na_real(col(run.result, "local", "q_ia").double_values[9]));
  }
}

TEST(LispOutputs, FieldsAndTablesHaveTheirShape) {
  LayerSpec s = regional_layer(120, 3);
  // Missing b on rows 5, 50 and 51 leaves 117 of 120 rows, the n_used and n_dropped checked below.
  for (std::size_t r : {5u, 50u, 51u}) s.xs[1].second[r] = velmor_na_real();
  const LispRun run = run_lisp_on(s.build(), params(R"("x": ["a", "b", "c"])"));
  ASSERT_EQ(run.status, 0) << run.en;
  std::vector<std::string> ids;
  for (const Output& o : run.result.outputs) ids.push_back(o.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"local", "variogram", "curve", "fit", "pairs", "comparison", "classes"}));
  std::vector<std::string> names;
  for (const Column& c : find_output(run.result, "local")->columns) {
    names.push_back(c.name);
    // Every local column still has 120 entries, one per input row.
    ASSERT_EQ(c.size(), 120u);
  }
  // The q column of each variable, then their sig columns, then omega0 and its sig, then omega1
  // and omega2 with their sig columns.
  EXPECT_EQ(names, (std::vector<std::string>{"n_window", "q_a", "q_b", "q_c", "sig_a", "sig_b", "sig_c", "omega0",
                                             "sig_omega0", "omega1", "omega2", "sig_omega1", "sig_omega2"}));
  // Dropped rows hold NA; kept rows values.
  for (const Column& c : find_output(run.result, "local")->columns) {
    for (std::size_t r = 0; r < 120; ++r) {
      const bool dropped = r == 5 || r == 50 || r == 51;
      // Columns of type 1 are read as integers (n_window), the rest as doubles.
      if (c.type == 1) {
        EXPECT_EQ(c.int_values[r] == na_integer, dropped) << c.name << " " << r;
      } else {
        EXPECT_EQ(is_na_real(c.double_values[r]), dropped) << c.name << " " << r;
      }
    }
  }
  // "fit": calculator numbers, NA diagonal; the curve from 0 (first gamma c0)
  // to the largest bin distance in 200 rows.
  const double c0 = col(run.result, "fit", "c0").double_values[0];
  // The calculator fit sets max_dist_projected and leaves diagonal NA; the automatic fit below
  // does the opposite.
  EXPECT_EQ(col(run.result, "fit", "variogram_fit").string_values[0], "calculator");
  EXPECT_TRUE(is_na_real(col(run.result, "fit", "diagonal").double_values[0]));
  EXPECT_FALSE(is_na_real(col(run.result, "fit", "max_dist_projected").double_values[0]));
  EXPECT_EQ(col(run.result, "fit", "n_used").int_values[0], 117);
  EXPECT_EQ(col(run.result, "fit", "n_dropped").int_values[0], 3);
  const Column& cd = col(run.result, "curve", "dist");
  const Column& cg = col(run.result, "curve", "gamma");
  ASSERT_EQ(cd.size(), 200u);
  EXPECT_EQ(cd.double_values[0], 0.0);
  EXPECT_EQ(cg.double_values[0], c0);
  const auto& vd = col(run.result, "variogram", "dist").double_values;
  EXPECT_EQ(cd.double_values[199], *std::max_element(vd.begin(), vd.end()));
  // In calculator runs range equals 3 × a_par to the bit; the automatic fit below is checked only
  // to within a few ulps.
  EXPECT_EQ(col(run.result, "fit", "range").double_values[0], 3.0 * col(run.result, "fit", "a_par").double_values[0]);
  // Pairs: every pair holds the variable of largest mean local q.
  const Column& v1 = col(run.result, "pairs", "var1");
  // The first two pairs share var1, and each label joins var1 and var2 with " ∩ ".
  EXPECT_EQ(v1.string_values[0], v1.string_values[1]);
  EXPECT_EQ(col(run.result, "pairs", "label").string_values[0],
            *v1.string_values[0] + " ∩ " + *col(run.result, "pairs", "var2").string_values[0]);
  const Column& groups = col(run.result, "comparison", "group");
  EXPECT_EQ(groups.size(), 6u);
  EXPECT_EQ(groups.string_values.back(), "all");
}

TEST(LispOutputs, AutomaticFitReportsItsWarningsAsInformation) {
  // A response that only trends with latitude: the fit does not converge
  // and says so.
  LayerSpec s = regional_layer(60, 1);
  std::mt19937_64 g(31);
  for (std::size_t i = 0; i < s.size(); ++i) s.y[i] = s.lat[i] * 10 + uniform(g, 0, 0.01);
  // No variogram_fit key: the run uses the automatic fit, as the fit table's "automap" entry
  // confirms.
  const LispRun run = run_lisp_on(s.build(), R"({"lon": "lon", "lat": "lat", "y": "y", "x": ["a"]})");
  ASSERT_EQ(run.status, 0) << run.en;
  ASSERT_FALSE(run.logs.empty());
  // These logs are kind 0, whereas the too-large kappa message further below is kind 1.
  EXPECT_EQ(run.logs[0].kind, 0);
  EXPECT_EQ(run.logs[0].en, "automap / gstat: No convergence after 200 iterations: try different initial values?");
  // "automap / gstat:" is 16 bytes, so substr(16, 1) is the first byte after the colon: the
  // Chinese text follows it with no space.
  EXPECT_EQ(run.logs[0].zh.rfind("automap / gstat:", 0), 0u);
  EXPECT_NE(run.logs[0].zh.substr(16, 1), " ");
  EXPECT_EQ(col(run.result, "fit", "variogram_fit").string_values[0], "automap");
  EXPECT_TRUE(is_na_real(col(run.result, "fit", "max_dist_projected").double_values[0]));
  EXPECT_FALSE(is_na_real(col(run.result, "fit", "diagonal").double_values[0]));
  const Column& cg = col(run.result, "curve", "gamma");
  EXPECT_EQ(cg.double_values[0], col(run.result, "fit", "c0").double_values[0]);
  // 3 x range / 1000 and range / 1000, each rounded on its own.
  EXPECT_DOUBLE_EQ(col(run.result, "fit", "range").double_values[0],
                   3.0 * col(run.result, "fit", "a_par").double_values[0]);
}

TEST(LispOutputs, OneVariableHasNoPairs) {
  const LispRun run = run_lisp_on(regional_layer(60).build(), params(R"("x": "c", "n_pairs": 6)"));
  ASSERT_EQ(run.status, 0) << run.en;
  // With one variable there is no pairs output, no omega1 or omega2 columns, and the comparison
  // sets c against omega0 only.
  EXPECT_EQ(find_output(run.result, "pairs"), nullptr);
  EXPECT_EQ(find_output(run.result, "local")->columns.back().name, "sig_omega0");
  EXPECT_EQ(col(run.result, "comparison", "variable").string_values,
            (std::vector<std::optional<std::string>>{"c", "omega0"}));
  // n_pairs beyond the variables: nx - 1 pairs, all sharing the first variable.
  const LispRun two = run_lisp_on(regional_layer(60).build(), params(R"("x": ["a", "b", "c"], "n_pairs": 6)"));
  ASSERT_EQ(two.status, 0) << two.en;
  EXPECT_EQ(col(two.result, "pairs", "pair").int_values, (std::vector<std::int32_t>{1, 2}));
}

TEST(LispOutputs, RadiusByHandAndBeyondTheLargestDistance) {
  const TableBuffer layer = regional_layer(80).build();
  LispRun run = run_lisp_on(layer, params(R"("x": "a", "kappa_km": 25)"));
  ASSERT_EQ(run.status, 0) << run.en;
  // A kappa_km set by hand is used as given; the variogram is still fitted and a kind-0 log says
  // its range is unused.
  EXPECT_EQ(col(run.result, "fit", "kappa").double_values[0], 25.0);
  EXPECT_EQ(col(run.result, "fit", "variogram_fit").string_values[0], "calculator");
  ASSERT_EQ(run.logs.size(), 1u);
  EXPECT_EQ(run.logs[0].kind, 0);
  EXPECT_EQ(run.logs[0].en, "The local extent kappa = 25.0 km is set by hand; the variogram's range is shown but not used.");
  EXPECT_EQ(run.logs[0].zh, "局部范围 κ = 25.0 km 为手动指定;变异函数的变程仅作显示,未被使用。");

  // 100000 km exceeds every distance in the 2 × 1.5 degree box, so all 80 points fall in each
  // window and a second, kind-1 log follows.
  run = run_lisp_on(layer, params(R"("x": "a", "kappa_km": 100000)"));
  ASSERT_EQ(run.status, 0) << run.en;
  ASSERT_EQ(run.logs.size(), 2u);
  EXPECT_EQ(run.logs[1].kind, 1);
  char d[64];
  // The expected text embeds max_dist with one decimal, as the run formats it.
  std::snprintf(d, sizeof d, "%.1f km", col(run.result, "fit", "max_dist").double_values[0]);
  EXPECT_EQ(run.logs[1].en, std::string("The local extent kappa = 100000.0 km is at least the largest distance between "
                                        "points (") +
                                d +
                                "): every window holds all points, so the local values do not vary much and the run "
                                "is slow. The variogram may have no clear range; consider a smaller multiplier or "
                                "another cutoff.");
  EXPECT_EQ(run.logs[1].zh, std::string("局部范围 κ = 100000.0 km 不小于点间最大距离(") + d +
                                "):每个窗口都包含全部点,局部值变化很小,计算也很慢。变异函数可能没有明确的变程;可减小倍数或换一个截断距离。");
  for (std::int32_t w : col(run.result, "local", "n_window").int_values) EXPECT_EQ(w, 80);
}

// Clusters of coincident points around the equator. A block is p points at
// one place with one point 1 km west and one 1 km east (2 km apart): with
// kappa 1.5 km the p points have windows of p + 2 and the two side points
// windows of p + 1. Lone points far from all others get the 10 nearest.
LayerSpec block_layer(const std::vector<int>& blocks, int lone) {
  LayerSpec s;
  std::vector<double> a, b;
  // Blocks are 1 degree of longitude apart, far beyond kappa 1.5 km, so no window spans two
  // blocks; lone points continue the same sequence.
  double lon = 10;
  int k = 0;
  auto add = [&](double x) {
    s.lon.push_back(x);
    s.lat.push_back(0.0);
    // y rises with longitude plus a small term from k % 3, while a (k % 4) and b (7k % 5) take few
    // values, giving ties.
    s.y.push_back(x * 3 + (k % 3) * 0.01);
    a.push_back(k % 4);
    b.push_back((k * 7) % 5);
    ++k;
  };
  for (int p : blocks) {
    for (int i = 0; i < p; ++i) add(lon);
    // 0.009 degrees at the equator is about 1.0 km (0.009 × 111.32), so the side points lie within
    // 1.5 km of the centre but 2 km from each other.
    add(lon - 0.009);
    add(lon + 0.009);
    lon += 1.0;
  }
  for (int i = 0; i < lone; ++i) {
    add(lon);
    lon += 1.0;
  }
  s.xs = {{"a", a}, {"b", b}};
  return s;
}

TEST(LispOutputs, WindowMedianOfAnEvenCount) {
  // Two blocks of 11: 22 windows of 13 and 4 of 12; 18 lone points with 10.
  // 44 sizes: the 22nd and 23rd are 12 and 13.
  const LispRun run = run_lisp_on(block_layer({11, 11}, 18).build(), params(R"("x": ["a", "b"], "kappa_km": 1.5)"));
  ASSERT_EQ(run.status, 0) << run.en;
  EXPECT_EQ(col(run.result, "fit", "window_median").double_values[0], 12.5);
  // Lone points set the minimum of 10 and block centres the maximum of 13.
  EXPECT_EQ(col(run.result, "fit", "window_min").int_values[0], 10);
  EXPECT_EQ(col(run.result, "fit", "window_max").int_values[0], 13);
  // Odd count: one more lone point makes the middle size 12.
  const LispRun odd = run_lisp_on(block_layer({11, 11}, 19).build(), params(R"("x": ["a", "b"], "kappa_km": 1.5)"));
  ASSERT_EQ(odd.status, 0) << odd.en;
  EXPECT_EQ(col(odd.result, "fit", "window_median").double_values[0], 12.0);
}

// Two clusters 5 degrees of latitude apart; in each, points at longitude
// offsets (in units of w, a sixth of the cutoff with vario_cutoff 3 and 6 bins)
// three at each place. Offsets {0, .5, 1.7, 3.6} give pairs in bins 1, 2 and
// 4 only; adding 2.55 fills bin 3 too.
LayerSpec bins_layer(const std::vector<double>& offsets) {
  LayerSpec s;
  std::vector<double> a, b;
  // The largest offset, which together with 5 degrees of latitude sets the largest distance D
  // between points.
  const double extent = 3.6;
  // D = sqrt(L^2 + (extent w)^2) with w = D / 18: D = L / sqrt(1 - (extent / 18)^2).
  const double L = 5.0 * 110.574;
  const double D = L / std::sqrt(1 - (extent / 18) * (extent / 18));
  const double w_deg = D / 18 / 111.32;
  int k = 0;
  for (double lat : {0.0, 5.0}) {
    // Three points at each offset add distance-0 pairs; within a cluster, offsets o1 and o2 lie
    // |o1 − o2| w apart, e.g. 3.6 − 1.7 = 1.9 in bin 2 and 2.55 − 0.5 = 2.05 in bin 3.
    for (double o : offsets) {
      for (int r = 0; r < 3; ++r) {
        s.lon.push_back(20 + o * w_deg);
        s.lat.push_back(lat);
        s.y.push_back(o + lat * 0.1 + r * 0.01);
        a.push_back(k % 3);
        b.push_back((k * 5) % 7);
        ++k;
      }
    }
  }
  // Four offsets give 24 points, padded to the 30 a run needs; the copies of point 0 only repeat
  // its distances and add no bin. Five offsets give 30 already.
  while (s.lon.size() < 30) {  // pad with copies of the first point
    s.lon.push_back(s.lon[0]);
    s.lat.push_back(s.lat[0]);
    s.y.push_back(s.y[0]);
    a.push_back(1);
    b.push_back(2);
  }
  s.xs = {{"a", a}, {"b", b}};
  return s;
}

TEST(LispOutputs, CalculatorNeedsFourBinsWithPairs) {
  const std::string p = params(R"("x": ["a", "b"], "vario_bins": 6, "vario_cutoff": 3)");
  const LispRun three = run_lisp_on(bins_layer({0, 0.5, 1.7, 3.6}).build(), p);
  // Only bins 1, 2 and 4 hold pairs: three bins are too few, so status 2.
  EXPECT_EQ(three.status, 2);
  EXPECT_EQ(three.en, "Too few variogram bins with data — increase the cutoff or the number of bins.");
  EXPECT_EQ(three.zh, "有数据的变异函数分箱太少——请增大截断距离或分箱数。");
  const LispRun four = run_lisp_on(bins_layer({0, 0.5, 1.7, 2.55, 3.6}).build(), p);
  ASSERT_EQ(four.status, 0) << four.en;
  // With 2.55 added, four bins hold pairs, one variogram row each.
  EXPECT_EQ(col(four.result, "variogram", "np").size(), 4u);
}

TEST(LispOutputs, CurveStartsAtTheNuggetEvenWithAZeroRange) {
  methods::lisp::ExponentialFit fit;
  fit.c0 = 0.25;
  fit.c = 2;
  fit.a_par = 0;
  std::vector<double> d, g;
  methods::lisp::exponential_curve(fit, 200, d, g, 10.0);
  ASSERT_EQ(d.size(), 200u);
  EXPECT_EQ(d[0], 0.0);
  EXPECT_EQ(d[199], 10.0);
  EXPECT_EQ(d[1], 10.0 / 199);
  // The first point is the nugget 0.25 even though a_par 0 makes −h / a_par at h = 0 the undefined
  // 0 / 0.
  EXPECT_EQ(g[0], 0.25);
  EXPECT_EQ(g[1], 2.25);  // e^(-h/0) = 0
  fit.a_par = 4;
  methods::lisp::exponential_curve(fit, 200, d, g, 10.0);
  EXPECT_EQ(g[0], 0.25);
  // With a_par 4, the last distance 10 gives 0.25 + 2 (1 − e^−2.5), about 2.086.
  EXPECT_EQ(g[199], 0.25 + 2 * (1 - std::exp(-10.0 / 4)));
}

// The run in mode 1 and in mode 0 at 1, 2 and 8 threads: outputs and
// messages bit for bit; progress as each mode reports it.
TEST(LispRunModes, ThreadCountsAndModesGiveTheSameOutputs) {
  const TableBuffer layer = regional_layer(260, 21).build();
  const std::string automap = R"({"lon": "lon", "lat": "lat", "y": "y", "x": ["a", "b", "c"]})";
  // Three requests: calculator with three variables, calculator with a hand-set kappa of 30 km and
  // two variables, and the automatic fit.
  for (const std::string& p :
       {params(R"("x": ["a", "b", "c"])"), params(R"("x": ["a", "c"], "kappa_km": 30)"), automap}) {
    // A serial run at one thread is the reference; frozen_clock is shared so that only threads and
    // mode vary.
    const LispRun serial = run_lisp_on({&layer.table()}, p, 1, Mode::serial, {}, frozen_clock);
    ASSERT_EQ(serial.status, 0) << serial.en;
    SCOPED_TRACE(p);
    for_each_schedule([&](int threads, Mode mode) {
      const LispRun normal = run_lisp_on({&layer.table()}, p, threads, mode, {}, frozen_clock);
      ASSERT_EQ(normal.status, 0) << normal.en;
      EXPECT_TRUE(same_bits(serial.result, normal.result));
      EXPECT_TRUE(same_logs(serial.logs, normal.logs));
    }, {{1, Mode::normal}, {2, Mode::normal}, {8, Mode::normal}});
  }
}

// A record within a stage from `from` to `from + width`, as the stage's
// progress computes it.
double within(double from, double width, double share) { return from + ((from + width) - from) * share; }

std::vector<std::pair<double, std::string>> expected_progress(Mode mode, std::size_t n, bool automap) {
  std::vector<std::pair<double, std::string>> e;
  const double dn = static_cast<double>(n);
  e.emplace_back(0.02, "distance matrix");
  const std::string single = "local q of individual variables";
  if (automap) {
    e.emplace_back(0.03, "semivariogram (automap)");
  } else {
    e.emplace_back(0.06, "semivariogram");
    // The variogram's first pass moves within its stage (one block here).
    if (mode == Mode::normal) e.emplace_back(0.06 + 0.03 * std::min(1.0, 2048.0 / dn), "semivariogram");
  }
  // Within a stage the records move forward from its first one and never
  // repeat it (point or chunk 0 adds nothing).
  e.emplace_back(0.10, single);
  if (mode == Mode::serial) {
    // Serial mode records every 25 points: for n = 90, at 25, 50 and 75.
    for (std::size_t i = 25; i < n; i += 25) e.emplace_back(within(0.10, 0.25, static_cast<double>(i) / dn), single);
  } else {
    // Normal mode records per chunk of 8 points, from chunk start 8: eleven records for n = 90 (8
    // to 88).
    for (std::size_t c = 8; c < n; c += 8) e.emplace_back(within(0.10, 0.25, static_cast<double>(c) / dn), single);
  }
  e.emplace_back(0.35, "local q of variable pairs");
  if (mode == Mode::serial) {
    const std::string trees = "local interaction of all variables (regression trees)";
    // Serial mode runs the trees as a stage of their own, from 0.55 over a width of 0.4.
    e.emplace_back(0.55, trees);
    for (std::size_t i = 25; i < n; i += 25) e.emplace_back(within(0.55, 0.4, static_cast<double>(i) / dn), trees);
  } else {
    const std::string both = "local q of variable pairs and of all variables (regression trees)";
    // Normal mode merges pairs and trees into one stage over 0.35 to 0.95; its records start at
    // chunk 0, so the first repeats 0.35 under the new text (twelve records for n = 90).
    for (std::size_t c = 0; c < n; c += 8) e.emplace_back(within(0.35, 0.6, static_cast<double>(c) / dn), both);
  }
  e.emplace_back(0.96, "global benchmark");
  e.emplace_back(1.0, "");
  return e;
}

TEST(LispRunModes, ProgressRecordsOfEachMode) {
  const TableBuffer layer = regional_layer(90, 2).build();
  for (Mode mode : {Mode::serial, Mode::normal}) {
    // One thread and frozen_clock make the sequence of records exact for each mode.
    const LispRun run = run_lisp_on({&layer.table()}, params(R"("x": ["a", "b"])"), 1, mode, {}, frozen_clock);
    ASSERT_EQ(run.status, 0) << run.en;
    EXPECT_EQ(run.progress, expected_progress(mode, 90, false)) << static_cast<int>(mode);
    const LispRun automap = run_lisp_on({&layer.table()}, R"({"lon": "lon", "lat": "lat", "y": "y", "x": ["a", "b"]})",
                                        1, mode, {}, frozen_clock);
    ASSERT_EQ(automap.status, 0) << automap.en;
    EXPECT_EQ(automap.progress, expected_progress(mode, 90, true)) << static_cast<int>(mode);
  }
  // With 8 threads the chunks report in any order, but the texts come in
  // stage order.
  const LispRun run = run_lisp_on({&layer.table()}, params(R"("x": ["a", "b"])"), 8, Mode::normal, {}, frozen_clock);
  std::vector<std::string> texts;
  // Collapses runs of the same text so chunk order no longer matters; only stage order is
  // compared.
  for (const auto& [f, t] : run.progress) {
    if (texts.empty() || texts.back() != t) texts.push_back(t);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"distance matrix", "semivariogram", "local q of individual variables",
                                             "local q of variable pairs",
                                             "local q of variable pairs and of all variables (regression trees)",
                                             "global benchmark", ""}));
}

TEST(LispRunModes, CancellationInEveryStageGivesStatusFiveAndNoOutputs) {
  const TableBuffer layer = regional_layer(70, 4).build();
  const std::string p = params(R"("x": ["a", "b"])");
  struct Case {
    Mode mode;
    std::string text;
  };
  // Each stage text of each mode, including those only one mode reports, such as the separate
  // trees stage of serial runs.
  const Case cases[] = {
      {Mode::serial, "distance matrix"},
      {Mode::serial, "semivariogram"},
      {Mode::serial, "semivariogram (automap)"},
      {Mode::serial, "local q of individual variables"},
      {Mode::serial, "local q of variable pairs"},
      {Mode::serial, "local interaction of all variables (regression trees)"},
      {Mode::serial, "global benchmark"},
      {Mode::normal, "distance matrix"},
      {Mode::normal, "semivariogram"},
      {Mode::normal, "semivariogram (automap)"},
      {Mode::normal, "local q of individual variables"},
      {Mode::normal, "local q of variable pairs"},
      {Mode::normal, "local q of variable pairs and of all variables (regression trees)"},
      {Mode::normal, "global benchmark"},
  };
  const std::string automap = R"({"lon": "lon", "lat": "lat", "y": "y", "x": ["a", "b"]})";
  for (const Case& c : cases) {
    for (int threads : {1, 4}) {
      // The automatic fit's stage appears only in automap requests, so that case uses one; the
      // callback cancels on the first record of the named stage, and t is tested for null before
      // the comparison.
      const LispRun run = run_lisp_on({&layer.table()}, c.text == "semivariogram (automap)" ? automap : p, threads, c.mode,
                                      [&](double, const char* t) { return t && c.text == t; }, frozen_clock);
      // Cancelling gives VELMOR_E_CANCELLED, at one thread and at four, with no outputs left.
      EXPECT_EQ(run.status, VELMOR_E_CANCELLED) << c.text;
      EXPECT_TRUE(run.result.outputs.empty());
    }
  }
  // Inside the loops: every check asks the host; cancel at the k-th call,
  // spread over all the calls of a whole run.
  for (Mode mode : {Mode::serial, Mode::normal}) {
    int total = 0;
    // A first run with a callback that never cancels (++total < 0 is false) counts every call the
    // run makes.
    run_lisp_on({&layer.table()}, p, 1, mode, [&](double, const char*) { return ++total < 0; }, racing_clock);
    // The callback returns true once calls reach at: early, at fractions of the run, and on the
    // second-to-last call.
    for (int at : {3, total / 5, total / 3, total / 2, total * 4 / 5, total - 1}) {
      int calls = 0;
      const LispRun run = run_lisp_on({&layer.table()}, p, 1, mode, [&](double, const char*) { return ++calls >= at; },
                                      racing_clock);
      EXPECT_EQ(run.status, VELMOR_E_CANCELLED) << at << " of " << total;
      EXPECT_TRUE(run.result.outputs.empty());
    }
  }
}

}  // namespace
}  // namespace velmor::testing
