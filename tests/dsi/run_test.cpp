// The dsi run function: parameters and their failures, complete rows,
// residuals, the result tables and field, messages, progress and threads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "charts/layout.hpp"
#include "core/json.hpp"
#include "dsi_support.hpp"
#include "rcompat/rinterface.hpp"
#include "run_support.hpp"
#include "support/numbers.hpp"
#include "support/schedules.hpp"

namespace velmor::testing {
namespace {

using velmor::testing::kInf;

// A small layer of n tie-free points: lon, lat, y, e1, e2 (residual-like),
// p1, p2 (predictors) and a text column s.
struct LayerShape {
  // Forty rows by default.
  std::size_t n = 40;
  // Runs after all columns are generated, so it can change lon, lat, y, e1 and p1. The columns e2,
  // p2 and s keep their generated values.
  std::function<void(std::vector<double>& lon, std::vector<double>& lat, std::vector<double>& y,
                     std::vector<double>& e1, std::vector<double>& p1)>
      edit;
};

// The columns come out in a fixed order: lon 0, lat 1, y 2, e1 3, e2 4, p1 5, p2 6, s 7, flag 8.
// Later tests read layer columns by these positions.
TableBuffer small_layer(const LayerShape& setup) {
  std::vector<double> lon, lat, y, e1, e2, p1, p2;
  std::vector<std::optional<std::string>> s;
  for (std::size_t i = 0; i < setup.n; ++i) {
    const double t = static_cast<double>(i);
    lon.push_back(120.0 + std::fmod(t * 37.0, 101.0) * 0.13 + t * 0.0007);
    lat.push_back(-30.0 + std::fmod(t * 53.0, 97.0) * 0.11 + t * 0.0003);
    y.push_back(std::sin(lon.back() / 3.0) + std::cos(lat.back() / 2.0) + std::fmod(t * 7.0, 5.0) * 0.05);
    e1.push_back(0.3 * std::sin(lon.back() / 3.0) + std::fmod(t * 11.0, 7.0) * 0.04);
    e2.push_back(std::fmod(t * 13.0, 17.0) * 0.03 - 0.25);
    p1.push_back(lon.back() * 2.0 + std::fmod(t * 3.0, 4.0));
    p2.push_back(lat.back() - std::fmod(t * 5.0, 3.0));
    // The text column holds "t0", "t1" and so on; it serves the non-numeric refusals.
    s.emplace_back("t" + std::to_string(i));
  }
  // The edit runs before the columns are built, so its changes reach the table.
  if (setup.edit) setup.edit(lon, lat, y, e1, p1);
  std::vector<Column> cols;
  cols.push_back(Column::doubles("lon", lon));
  cols.push_back(Column::doubles("lat", lat));
  cols.push_back(Column::doubles("y", y));
  cols.push_back(Column::doubles("e1", e1));
  cols.push_back(Column::doubles("e2", e2));
  cols.push_back(Column::doubles("p1", p1));
  cols.push_back(Column::doubles("p2", p2));
  cols.push_back(Column::strings("s", s));
  // A logical column that is true in every row, which the not-numeric refusal must name.
  cols.push_back(Column::logicals("flag", std::vector<std::int32_t>(setup.n, 1)));
  return TableBuffer("data", std::move(cols));
}

// The three required column names that every parameter text shares.
const std::string kBase = R"("lon": "lon", "lat": "lat", "y": "y")";

// For example, params_with(R"("k": 2)") gives {"lon": "lon", "lat": "lat", "y": "y", "k": 2}; an
// empty extra leaves just the three names.
std::string params_with(const std::string& extra) {
  return "{" + kBase + (extra.empty() ? "" : ", " + extra) + "}";
}

// Runs the shipped example parameters on the shipped layer. It then checks the order, ids and
// kinds of the outputs, the document keys, the column names and types, and the indicator values
// against R.
TEST(DsiRun, ExampleTablesEqualR) {
  const TableBuffer layer = dsi_example();
  const DsiRun run = run_dsi_on(layer, read_text_file("examples/dsi/dsi.json"));
  const Result& r = run.result;
  const std::vector<std::pair<std::string, int>> outputs{{"dsi", 0},     {"delta_eta", 0}, {"accuracy", 0},
                                                         {"diagnostics", 0}, {"summary", 0}, {"velmor", 1},
                                                         {"local", 1}};
  ASSERT_EQ(r.outputs.size(), outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    EXPECT_EQ(r.outputs[i].id, outputs[i].first);
    EXPECT_EQ(r.outputs[i].kind, outputs[i].second);
  }
  ASSERT_EQ(r.documents.size(), 4u);
  EXPECT_EQ(r.documents[0].key, "theta");
  EXPECT_EQ(r.documents[1].key, "comparison");
  EXPECT_EQ(r.documents[2].key, "localmaps");
  EXPECT_EQ(r.documents[3].key, "localbivariate");
  std::vector<std::string> local_names;
  // A column's type decides which vector holds its values: 0 goes with double_values, 1 with
  // int_values, 3 with int_values plus labels, and 4 with string_values.
  for (const Column& c : output(r, "local").columns) local_names.push_back(c.name + ":" + std::to_string(c.type));
  EXPECT_EQ(local_names,
            (std::vector<std::string>{"dsi_window_n:1", "dsi_local_lm:0", "eta_a_local_lm:0", "eta_h_local_lm:0",
                                      "dsi_local_rf:0", "eta_a_local_rf:0", "eta_h_local_rf:0", "dsi_local_gbm:0",
                                      "eta_a_local_gbm:0", "eta_h_local_gbm:0"}));

  const auto want = read_csv("dsi/example_dsi.csv");
  const Output& dsi = output(r, "dsi");
  const std::vector<std::string> names{"model",      "delta0_moran",        "deltar_moran",      "moran_p_data",
                                       "moran_p_resid", "delta0_q",         "deltar_q",          "eta_autocorrelation",
                                       "eta_heterogeneity", "theta_min",    "theta_probable",    "theta_max"};
  ASSERT_EQ(dsi.columns.size(), names.size());
  for (std::size_t c = 0; c < names.size(); ++c) {
    EXPECT_EQ(dsi.columns[c].name, names[c]);
    // Only the first column, the model label, is text; every indicator column is numeric.
    EXPECT_EQ(dsi.columns[c].type, c == 0 ? 4 : 0);
  }
  ASSERT_EQ(want.size(), 3u);
  for (std::size_t row = 0; row < 3; ++row) {
    EXPECT_EQ(dsi.columns[0].string_values[row].value(), want[row][0]);
    for (std::size_t c = 1; c < names.size(); ++c) {
      // Each indicator must match R to a relative 1e-10, row by row.
      EXPECT_TRUE(near_rel(dsi.columns[c].double_values[row], to_double(want[row][c]), 1e-10))
          << names[c] << " row " << row;
    }
  }
  const Output& acc = output(r, "accuracy");
  std::vector<std::string> acc_names;
  for (const Column& c : acc.columns) acc_names.push_back(c.name + ":" + std::to_string(c.type));
  EXPECT_EQ(acc_names, (std::vector<std::string>{"model:4", "n:1", "R2:0", "RMSE:0", "MAE:0", "theta_min:0",
                                                  "theta_probable:0", "theta_max:0"}));
  // R's complete rows, dropped rows and leaves: "394,6,13".
  const auto counts = read_csv("dsi/example_summary.txt", false).at(0);
  const Output& summary = output(r, "summary");
  // The summary's counts come from R's file and are not hard-coded here.
  EXPECT_EQ(column(summary, "n").int_values, (std::vector<std::int32_t>{std::stoi(counts.at(0))}));
  EXPECT_EQ(column(summary, "dropped").int_values, (std::vector<std::int32_t>{std::stoi(counts.at(1))}));
  EXPECT_EQ(column(summary, "k").int_values, (std::vector<std::int32_t>{8}));
  EXPECT_EQ(column(summary, "distance").string_values[0].value(), "greatcircle_spdep");
  EXPECT_EQ(column(summary, "velmor_method").string_values[0].value(), "tree");
  EXPECT_EQ(column(summary, "n_velmor").int_values, (std::vector<std::int32_t>{std::stoi(counts.at(2))}));
  const Column& stratum = column(output(r, "velmor"), "dsi_stratum");
  EXPECT_EQ(stratum.type, 3);
  // 394 complete rows plus 6 dropped rows make the 400 rows of the layer. The stratum column
  // covers every row of the layer, including dropped ones.
  EXPECT_EQ(stratum.int_values.size(), 400u);
  EXPECT_EQ(stratum.int_values[4], na_integer);  // y missing in row 5
  // The 13 labels are the third count in R's file.
  EXPECT_EQ(stratum.labels.size(), 13u);
}

// The example run at one thread in normal mode is the reference. Every other schedule must give
// the same bytes.
TEST(DsiRun, ThreadCountsAndRunModesGiveTheSameBytes) {
  const TableBuffer layer = dsi_example();
  const std::string params = read_text_file("examples/dsi/dsi.json");
  const DsiRun want = run_dsi_on(layer, params, 1, Mode::normal);
  expect_same_at_every_schedule(want.result, [&](int threads, Mode mode) { return run_dsi_on(layer, params, threads, mode); });
  // The same with k-means of the coordinates and the Albers distance.
  const std::string coords = R"({"lon": "lon", "lat": "lat", "y": "y", "models": ["error_lm", "error_rf"],
                                 "distance": "albers3577", "k": 5})";
  const DsiRun want2 = run_dsi_on(layer, coords, 1, Mode::normal);
  expect_same_at_every_schedule(
      want2.result, [&](int threads, Mode mode) { return run_dsi_on(layer, coords, threads, mode); },
      {{2, Mode::normal}, {8, Mode::normal}, {2, Mode::serial}, {8, Mode::serial}});
}

struct Failure {
  const char* what;
  std::string params;
  int status;
  std::string en, zh;
  // Empty by default: 40 generated rows with no edit.
  LayerShape layer = {};
};

// Each case must stop with the given status and the exact English and Chinese messages. Where a
// parameter text breaks several rules, the expected message shows which check comes first.
TEST(DsiRun, Failures) {
  const std::string models = R"("models": ["e1", "e2"])";
  const std::vector<Failure> cases = {
      {"unknown key first", params_with(models + R"(, "foo": 1, "local_n": 5)"), 1, "Unknown parameter 'foo'.",
       "未知参数 'foo'。"},
      {"layer missing", params_with(models + R"(, "layer": "nope")"), 2, "Input 'nope' is missing.",
       "缺少输入 'nope'。"},
      {"lon absent", R"({"lat": "lat", "y": "y", "models": "e1"})", 1, "Missing required parameter 'lon'.",
       "缺少必需的参数 'lon'。"},
      {"lat not a string", R"({"lon": "lon", "lat": 3, "y": "y", "models": "e1"})", 1,
       "Parameter 'lat' must be a string.", "参数 'lat' 必须是字符串。"},
      {"models absent", params_with(""), 1, "Missing required parameter 'models'.", "缺少必需的参数 'models'。"},
      {"models a number", params_with(R"("models": 4)"), 1, "Parameter 'models' must be a list of strings.",
       "参数 'models' 必须是字符串列表。"},
      {"model_input choice", params_with(models + R"(, "model_input": "resid")"), 1,
       "Parameter 'model_input' must be one of: errors, predictions (got 'resid').",
       "参数 'model_input' 必须是以下之一:errors, predictions(实际为 'resid')。"},
      {"predictors a number", params_with(models + R"(, "predictors": 1)"), 1,
       "Parameter 'predictors' must be a list of strings.", "参数 'predictors' 必须是字符串列表。"},
      {"k not whole", params_with(models + R"(, "k": 2.5)"), 1, "Parameter 'k' must be an integer.",
       "参数 'k' 必须是整数。"},
      {"distance choice", params_with(models + R"(, "distance": "euclid")"), 1,
       "Parameter 'distance' must be one of: greatcircle, albers3577, greatcircle_spdep (got 'euclid').",
       "参数 'distance' 必须是以下之一:greatcircle, albers3577, greatcircle_spdep(实际为 'euclid')。"},
      {"local_n before n_velmor", params_with(models + R"(, "local_n": 5, "n_velmor": 0)"), 1,
       "Parameter 'local_n' must be between 10 and 100000 (got 5).", "参数 'local_n' 必须在 10 与 100000 之间(实际为 5)。"},
      {"local_kappa_km kind", params_with(models + R"(, "local_kappa_km": "far")"), 1,
       "Parameter 'local_kappa_km' must be a number.", "参数 'local_kappa_km' 必须是数字。"},
      {"local_kappa_km zero", params_with(models + R"(, "local_kappa_km": 0, "n_velmor": 0)"), 1,
       "The distance of the local windows must be above 0 km.", "局部窗口的距离必须大于 0 km。"},
      {"local_kappa_km negative", params_with(models + R"(, "local_kappa_km": -1)"), 1,
       "The distance of the local windows must be above 0 km.", "局部窗口的距离必须大于 0 km。"},
      {"n_velmor", params_with(models + R"(, "n_velmor": 0)"), 1,
       "Parameter 'n_velmor' must be between 1 and 1000000 (got 0).", "参数 'n_velmor' 必须在 1 与 1000000 之间(实际为 0)。"},
      {"seed", params_with(models + R"(, "seed": -2147483648)"), 1,
       "Parameter 'seed' must be between -2147483647 and 2147483647 (got -2147483648).",
       "参数 'seed' 必须在 -2147483647 与 2147483647 之间(实际为 -2147483648)。"},
      {"models empty", params_with(R"("models": [])"), 1, "Select at least one model residual column.",
       "请至少选择一个模型残差字段。"},
      {"lon equals y", R"({"lon": "y", "lat": "lat", "y": "y", "models": "e1"})", 1,
       "Longitude, latitude and the dependent variable must be three different columns.",
       "经度、纬度和因变量必须是三个不同的字段。"},
      {"model equals lat", params_with(R"("models": ["e1", "lat"])"), 1,
       "The error columns must be different from location and dependent variable.",
       "误差字段必须与位置字段和因变量不同。"},
      {"column missing", params_with(R"("models": ["e1", "zz", "s"])"), 2, "Field 'zz' not found in 'data'.",
       "在 'data' 中找不到字段 'zz'。"},
      {"not numeric", params_with(R"("models": ["s", "e1"], "predictors": ["flag", "p1"])"), 2,
       "Selected column(s) not numeric: s, flag", "所选字段不是数值型:s, flag"},
      {"29 complete rows", params_with(models), 2,
       "Only 29 complete rows — at least 30 are needed for a meaningful DSI.",
       "只有 29 行完整数据——计算有意义的 DSI 至少需要 30 行。",
       LayerShape{31, [](auto&, auto&, auto& y, auto& e1, auto&) {
                   // R's NA in the response.
                   y[3] = R_NaReal;
                   // An ordinary NaN in a model column also makes its row incomplete.
                   e1[9] = std::nan("");
                 }}},
      {"longitude 361", params_with(models), 2,
       "Location values outside valid degree ranges — are these projected coordinates? This tool expects WGS84 "
       "degrees.",
       "位置值超出经纬度的有效范围——是否为投影坐标?本工具需要 WGS84 经纬度(度)。",
       LayerShape{40, [](auto& lon, auto&, auto&, auto&, auto&) { lon[7] = 361.0; }}},
      {"latitude infinite", params_with(models), 2,
       "Location values outside valid degree ranges — are these projected coordinates? This tool expects WGS84 "
       "degrees.",
       "位置值超出经纬度的有效范围——是否为投影坐标?本工具需要 WGS84 经纬度(度)。",
       LayerShape{40, [](auto&, auto& lat, auto&, auto&, auto&) { lat[7] = -kInf; }}},
      {"infinite y", params_with(models), 2, "Field 'y' contains infinite values.", "字段 'y' 含有无穷值。",
       LayerShape{40, [](auto&, auto&, auto& y, auto&, auto&) { y[2] = kInf; }}},
      {"infinite predictor", params_with(models + R"(, "predictors": ["p1"])"), 2,
       "Field 'p1' contains infinite values.", "字段 'p1' 含有无穷值。",
       LayerShape{40, [](auto&, auto&, auto&, auto&, auto& p1) { p1[2] = -kInf; }}},
      // Finite values whose squares leave the range of a double, and a
      // response without variation: no indicator could be trusted.
      {"y near the largest double", params_with(models), 2,
       "Variable 'y' has values too large to form its sums of squares (its standard deviation overflows); rescale "
       "it, e.g. divide by a power of ten.",
       "变量“y”的数值过大,无法计算平方和(标准差溢出);请先缩放,例如除以 10 的幂。",
       LayerShape{40, [](auto&, auto&, auto& y, auto&, auto&) {
                   // Every y lies between -0.5e308 and -1.4e308. Each value is finite, but its
                   // square overflows a double.
                   for (std::size_t i = 0; i < y.size(); ++i) y[i] = -1e308 * (0.5 + static_cast<double>(i % 10) / 10);
                 }}},
      {"constant y", params_with(models + R"(, "predictors": ["p1"])"), 2,
       "Variable 'y' is constant; there is no spatial structure to explain, so the DSI is undefined; choose a "
       "response that varies.",
       "变量“y”为常数,没有可解释的空间结构,DSI 无定义;请选择有变化的因变量。",
       LayerShape{40, [](auto&, auto&, auto& y, auto&, auto&) { y.assign(y.size(), 5.0); }}},
      {"residuals near the largest double", params_with(models), 2,
       "Variable 'e1' has values too large to form the sums of squares of its residuals (its standard deviation "
       "overflows); rescale it, e.g. divide by a power of ten.",
       "变量“e1”的数值过大,无法计算残差的平方和(标准差溢出);请先缩放,例如除以 10 的幂。",
       LayerShape{40, [](auto&, auto&, auto&, auto& e1, auto&) {
                   // Every second error value is 1.5e308, whose square is infinite.
                   for (std::size_t i = 0; i < e1.size(); i += 2) e1[i] = 1.5e308;
                 }}},
      {"one prediction far out", params_with(models + R"(, "model_input": "predictions")"), 2,
       "Variable 'e1' has values too large to form the sums of squares of its residuals (its standard deviation "
       "overflows); rescale it, e.g. divide by a power of ten.",
       "变量“e1”的数值过大,无法计算残差的平方和(标准差溢出);请先缩放,例如除以 10 的幂。",
       LayerShape{40, [](auto&, auto&, auto&, auto& e1, auto&) { e1[4] = -1.7e308; }}},
  };
  for (const Failure& f : cases) {
    SCOPED_TRACE(f.what);
    const TableBuffer layer = small_layer(f.layer);
    std::string en, zh;
    // The run is wrapped so that a thrown error becomes its status and messages, which are then
    // compared.
    EXPECT_EQ(status_of([&] { run_dsi_on(layer, f.params); }, &en, &zh), f.status);
    EXPECT_EQ(en, f.en);
    EXPECT_EQ(zh, f.zh);
  }
}

// Returns the first log line whose English text starts with prefix, or nullptr; rfind at position
// 0 tests only the start of the text.
const LogLine* find_log(const std::vector<LogLine>& logs, const std::string& prefix) {
  for (const LogLine& l : logs) {
    if (l.en.rfind(prefix, 0) == 0) return &l;
  }
  return nullptr;
}

// Each case runs the 40-row layer, or its own shape, and hands the finished run to a check of its
// own.
TEST(DsiRun, EdgeCases) {
  struct Case {
    const char* what;
    std::string params;
    LayerShape layer;
    std::function<void(const DsiRun&)> check;
  };
  const std::string two = R"("models": ["e1", "e2"])";
  // Builds a check for a clamped k: the note must show the value in both languages, and the
  // summary's k must be that value.
  auto k_info = [](const char* kk) {
    return [kk](const DsiRun& run) {
      const LogLine* l = find_log(run.logs, "k set to");
      ASSERT_NE(l, nullptr);
      // The note text itself states the range that k is clamped into.
      EXPECT_EQ(l->en, std::string("k set to ") + kk + " (between 2 and the number of points − 1).");
      EXPECT_EQ(l->zh, std::string("k 已设为 ") + kk + "(介于 2 与点数 − 1 之间)。");
      EXPECT_EQ(column(output(run.result, "summary"), "k").int_values[0], std::stoi(kk));
    };
  };
  const std::vector<Case> cases = {
      {"30 complete rows pass", params_with(two), LayerShape{31, [](auto&, auto&, auto& y, auto&, auto&) {
                                                              y[0] = R_NaReal;
                                                            }},
       [](const DsiRun& run) {
         EXPECT_EQ(column(output(run.result, "summary"), "n").int_values[0], 30);
         EXPECT_EQ(column(output(run.result, "summary"), "dropped").int_values[0], 1);
       }},
      {"k 1", params_with(two + R"(, "k": 1)"), {}, k_info("2")},
      {"k 0", params_with(two + R"(, "k": 0)"), {}, k_info("2")},
      {"k -5", params_with(two + R"(, "k": -5)"), {}, k_info("2")},
      {"k at n", params_with(two + R"(, "k": 40)"), {}, k_info("39")},
      {"k far above n", params_with(two + R"(, "k": 1000000000000)"), {}, k_info("39")},
      {"k 2 and default 8 say nothing", params_with(two + R"(, "k": 2)"), {},
       [](const DsiRun& run) { EXPECT_EQ(find_log(run.logs, "k set to"), nullptr); }},
      {"NA predictor drops its row", params_with(two + R"(, "predictors": ["p1", "p2"])"),
       LayerShape{40, [](auto&, auto&, auto&, auto&, auto& p1) { p1[5] = R_NaReal; }},
       [](const DsiRun& run) {
         // Only row 5, whose predictor is NA, loses its stratum; row 4 next to it keeps one.
         const Column& s = column(output(run.result, "velmor"), "dsi_stratum");
         EXPECT_EQ(s.int_values[5], na_integer);
         EXPECT_NE(s.int_values[4], na_integer);
         EXPECT_EQ(column(output(run.result, "summary"), "dropped").int_values[0], 1);
         const LogLine* l = find_log(run.logs, "Dropped");
         ASSERT_NE(l, nullptr);
         EXPECT_EQ(l->en, "Dropped 1 rows with missing values in the selected fields.");
         EXPECT_EQ(l->zh, "已删除所选字段中含缺失值的 1 行。");
       }},
      {"longitude 200 and latitude -90 pass", params_with(two),
       LayerShape{40, [](auto& lon, auto& lat, auto&, auto&, auto&) {
                   // Longitude 200 and latitude exactly -90 are accepted, and none of the 40 rows
                   // is dropped.
                   lon[3] = 200.0;
                   lat[4] = -90.0;
                 }},
       [](const DsiRun& run) { EXPECT_EQ(column(output(run.result, "summary"), "n").int_values[0], 40); }},
      {"models as one string", params_with(R"("models": "e1")"), {},
       [](const DsiRun& run) {
         // A single string is taken as a one-model list.
         EXPECT_EQ(output(run.result, "dsi").columns[0].string_values,
                   (std::vector<std::optional<std::string>>{"e1"}));
       }},
      {"duplicate models", params_with(R"("models": ["e1", "e1"])"), {},
       [](const DsiRun& run) {
         // The same column named twice gives two models, the second labelled e1.1. The labels are
         // sorted first, so their order in the output is not asserted.
         auto labels = output(run.result, "accuracy").columns[0].string_values;
         std::sort(labels.begin(), labels.end());
         EXPECT_EQ(labels, (std::vector<std::optional<std::string>>{"e1", "e1.1"}));
       }},
      {"predictors all repeats", params_with(two + R"(, "predictors": ["lon", "y", "e2", "lat"])"), {},
       [](const DsiRun& run) {
         // Each predictor is already the location, the response or a model column; with all of
         // them set aside, the strata are built by k-means of the coordinates.
         EXPECT_EQ(column(output(run.result, "summary"), "velmor_method").string_values[0].value(), "kmeans-coords");
       }},
      {"repeated predictor kept once", params_with(two + R"(, "predictors": ["p1", "p1", "p2"])"), {},
       [](const DsiRun& run) {
         // A repeated p1 still leaves real predictors, so the coordinate k-means is not used.
         EXPECT_NE(column(output(run.result, "summary"), "velmor_method").string_values[0].value(), "kmeans-coords");
       }},
      {"layer null reads the first input", params_with(two + R"(, "layer": null, "local_kappa_km": null)"), {},
       [](const DsiRun& run) { EXPECT_EQ(output(run.result, "velmor").input, "data"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TableBuffer layer = small_layer(c.layer);
    c.check(run_dsi_on(layer, c.params));
  }

  // With "predictions", a model column equal to y leaves residuals of 0.
  TableBuffer base = small_layer({});
  std::vector<Column> cols = base.columns();
  // Column 2 is y, so this model column predicts the response exactly.
  Column copy = cols[2];
  copy.name = "pred_same";
  cols.push_back(copy);
  const TableBuffer layer("data", cols);
  // With predictions as model input, each residual is y minus the model column, which is 0 in
  // every row for pred_same.
  const DsiRun run = run_dsi_on(layer, params_with(R"("models": ["pred_same", "e1"], "model_input": "predictions")"));
  const Output& acc = output(run.result, "accuracy");
  const Output& dsi = output(run.result, "dsi");
  for (std::size_t i = 0; i < 2; ++i) {
    if (acc.columns[0].string_values[i].value() == "same") {
      EXPECT_EQ(column(acc, "RMSE").double_values[i], 0.0);
      EXPECT_EQ(column(acc, "MAE").double_values[i], 0.0);
    }
    if (dsi.columns[0].string_values[i].value() == "same") {
      EXPECT_TRUE(R_IsNA(column(dsi, "deltar_moran").double_values[i]));
      EXPECT_TRUE(R_IsNA(column(dsi, "deltar_q").double_values[i]));
    }
  }
}

// The NA count of the local DSI columns over the complete rows.
std::size_t missing_local(const Result& r) {
  const Output& local = output(r, "local");
  const std::vector<std::int32_t>& sizes = local.columns[0].int_values;
  std::size_t missing = 0;
  for (const Column& c : local.columns) {
    // Only the dsi_local_ columns are counted, not the eta_a and eta_h ones.
    if (c.name.rfind("dsi_local_", 0) != 0) continue;
    for (std::size_t i = 0; i < sizes.size(); ++i) missing += sizes[i] != na_integer && std::isnan(c.double_values[i]);
  }
  return missing;
}

TEST(DsiRun, MessagesAndProgressInOrder) {
  // 41 rows with one NA response leave 40 points.
  const TableBuffer layer = small_layer(
      LayerShape{41, [](auto&, auto&, auto& y, auto&, auto&) { y[0] = R_NaReal; }});
  // k 1 gives the k note.
  const DsiRun run = run_dsi_on(layer, params_with(R"("models": ["e1", "e2"], "k": 1, "predictors": "p1")"));
  ASSERT_GE(run.logs.size(), 3u);
  EXPECT_EQ(run.logs[0].en, "Dropped 1 rows with missing values in the selected fields.");
  EXPECT_EQ(run.logs[1].en, "k set to 2 (between 2 and the number of points − 1).");
  EXPECT_EQ(missing_local(run.result), 0u);  // the note is given with 0 too
  const LogLine& local = run.logs.back();
  EXPECT_EQ(local.en,
            "Local DSI: windows of 50 points or more; " + std::to_string(missing_local(run.result)) +
                " of 80 local values are missing (nothing to explain in the window).");
  EXPECT_EQ(local.zh, "局部 DSI:窗口不少于 50 个点;80 个局部值中有 " + std::to_string(missing_local(run.result)) +
                          " 个缺失(窗口内没有可解释的格局)。");
  // The second-to-last log is the summary line, and its kind is 0. The velmor method and count are
  // read from the summary table instead of being fixed here.
  const LogLine& last = run.logs[run.logs.size() - 2];
  EXPECT_EQ(last.kind, 0);
  const Output& summary = output(run.result, "summary");
  const std::string method = column(summary, "velmor_method").string_values[0].value();
  const std::string count = std::to_string(column(summary, "n_velmor").int_values[0]);
  EXPECT_EQ(last.en, "Computed: 40 points (1 dropped), k = 2, greatcircle_spdep distances, velmor = " + method + " (" +
                         count + " velmor).");
  EXPECT_EQ(last.zh, "已计算:40 个点(删除 1 个),k = 2,greatcircle_spdep 距离,分层 = " + method + "(" + count + " 层)。");
  // Between them: the diagnostic warnings, in the rows' order.
  const Output& diag = output(run.result, "diagnostics");
  std::vector<std::string> flagged;
  for (std::size_t i = 0; i < diag.columns[0].string_values.size(); ++i) {
    if (diag.columns[0].string_values[i].value() != "none") flagged.push_back(diag.columns[2].string_values[i].value());
  }
  std::vector<std::string> warned;
  // Every log between the k note and the summary line must be a warning of kind 1. In order, they
  // must equal the diagnostics' text column for each row not marked "none".
  for (std::size_t i = 2; i + 2 < run.logs.size(); ++i) {
    EXPECT_EQ(run.logs[i].kind, 1);
    warned.push_back(run.logs[i].en);
  }
  EXPECT_EQ(warned, flagged);
  // Each progress record is the fraction printed to six places, then the stage name; the final
  // record has no name.
  EXPECT_EQ(run.progress,
            (std::vector<std::string>{"0.050000 neighbours", "0.350000 velmor", "0.600000 indicators",
                                      "0.950000 results", "0.960000 local DSI", "1.000000 "}));
}

// k 1e9 is first clamped to 19999, one below the 20000 points. The table of 20000 × 19999 =
// 399,980,000 entries then exceeds the 268,435,456 limit, so the run stops with status 1.
TEST(DsiRun, HugeKHitsTheNeighbourTableLimit) {
  LayerShape setup;
  setup.n = 20000;
  const TableBuffer layer = small_layer(setup);
  std::string en, zh;
  EXPECT_EQ(status_of([&] { run_dsi_on(layer, params_with(R"("models": "e1", "k": 1000000000)")); }, &en, &zh), 1);
  EXPECT_EQ(en,
            "The neighbour table of 20000 points × 19999 neighbours is too large (limit 268435456 entries); lower 'k' "
            "or 'local_n'.");
  EXPECT_EQ(zh, "20000 个点 × 19999 个邻居的邻居表过大(上限 268435456 个元素);请减小 'k' 或 'local_n'。");
}

// Ties with the k-th nearest past the end of spdep's list of 998 slots: 1000 of
// 1100 points at one place (the values still vary). The exhaustive search of run
// mode 1 sorts such a point's candidates instead of stopping, so both searches
// take the tied neighbours in index order and every run mode and thread count
// gives the same bytes.
TEST(DsiRun, CoincidentPointsGiveTheSameBytesInBothRunModes) {
  LayerShape setup;
  setup.n = 1100;
  setup.edit = [](auto& lon, auto& lat, auto&, auto&, auto&) {
    for (std::size_t i = 0; i < 1000; ++i) {
      lon[i] = 152.556372;
      lat[i] = -11.688603;
    }
  };
  const TableBuffer layer = small_layer(setup);
  const std::string params = params_with(R"("models": "e1", "predictors": "p1", "k": 8)");
  const DsiRun want = run_dsi_on(layer, params, 1, Mode::normal);
  // Each schedule is compared against one thread in normal mode. The comparison runs inside
  // status_of, so an error shows up as its status and message rather than ending the test.
  for (const auto& [threads, mode] : {std::pair{8, Mode::normal}, std::pair{1, Mode::serial}, std::pair{8, Mode::serial}}) {
    SCOPED_TRACE(std::to_string(threads) + (mode == Mode::serial ? " serial" : " normal"));
    std::string en;
    EXPECT_EQ(status_of([&] { EXPECT_TRUE(same_bits(run_dsi_on(layer, params, threads, mode).result, want.result)); },
                        &en),
              -1)
        << en;
  }
}

// 506 tie-free points with the neighbour counts at and beyond their bounds:
// k = points − 1, k clamped from the largest integer, and windows of every
// point. spdep's list has room for fewer than 999 entries, k included, so the
// exhaustive search answers these by sorting each point's candidates; the
// request is answered alike at any thread count and in both run modes.
TEST(DsiRun, NeighbourCountsAtTheirBoundsAnswerAlikeInBothRunModes) {
  LayerShape setup;
  setup.n = 506;
  const TableBuffer layer = small_layer(setup);
  // 505 is n − 1. The largest 32-bit k is clamped to 505. A local_n of 100000 makes every point's
  // window hold all 506 points.
  const char* const cases[] = {
      R"("models": "e1", "k": 505, "distance": "greatcircle_spdep")",
      R"("models": "e1", "k": 2147483647, "distance": "albers3577")",
      R"("models": "e1", "local_n": 100000, "distance": "greatcircle")",
  };
  for (const char* extra : cases) {
    SCOPED_TRACE(extra);
    const std::string params = params_with(extra);
    // The reference is filled inside the wrapper, so a failure stops this case with its message.
    DsiRun want;
    std::string en;
    ASSERT_EQ(status_of([&] { want = run_dsi_on(layer, params, 1, Mode::normal); }, &en), -1) << en;
    for (const auto& [threads, mode] : {std::pair{8, Mode::normal}, std::pair{1, Mode::serial}}) {
      SCOPED_TRACE(std::to_string(threads) + (mode == Mode::serial ? " serial" : " normal"));
      DsiRun got;
      EXPECT_EQ(status_of([&] { got = run_dsi_on(layer, params, threads, mode); }, &en), -1) << en;
      EXPECT_TRUE(same_bits(got.result, want.result));
    }
  }
}

// The host asks to cancel when the "indicators" progress text arrives. Both run modes must then
// stop with status 5.
TEST(DsiRun, CancelAtIndicators) {
  const TableBuffer layer = small_layer({});
  for (Mode mode : {Mode::normal, Mode::serial}) {
    EXPECT_EQ(status_of([&] { run_dsi_on(layer, params_with(R"("models": "e1")"), 2, mode, "indicators"); }), 5);
  }
}

}  // namespace
}  // namespace velmor::testing

namespace velmor::testing {
namespace {

// Returns the JSON text of the first document with that key. When no document matches it throws,
// which fails the calling test.
const std::string& document_text(const Result& r, const std::string& key) {
  for (const Document& d : r.documents) {
    if (d.key == key) return d.json;
  }
  throw std::runtime_error("no document " + key);
}

TEST(DsiRunLocal, FieldsAndClosingNote) {
  // The NA response in row 3 and the NA predictor in row 10 drop those two rows, leaving 38.
  const TableBuffer layer = small_layer(LayerShape{40, [](auto&, auto&, auto& y, auto&, auto& p1) {
                                                    y[3] = R_NaReal;
                                                    p1[10] = R_NaReal;
                                                  }});
  const DsiRun run = run_dsi_on(layer, params_with(R"("models": ["e1", "e2"], "predictors": "p1", "local_n": 12)"));
  const Output& local = output(run.result, "local");
  EXPECT_EQ(local.input, "data");
  // Seven columns: the window size, then three local columns for each of the two models.
  ASSERT_EQ(local.columns.size(), 7u);
  for (const Column& c : local.columns) {
    for (std::size_t row : {3u, 10u}) {
      // Dropped rows must be NA in every local column: the integer NA in the integer column, R's
      // NA in the double ones.
      if (c.type == 1) {
        EXPECT_EQ(c.int_values[row], na_integer) << c.name;
      } else {
        EXPECT_TRUE(R_IsNA(c.double_values[row])) << c.name;
      }
    }
  }
  // A window holds local_n points here.
  EXPECT_EQ(local.columns[0].int_values[0], 12);
  const std::size_t missing = missing_local(run.result);
  // 76 local values are 38 points times 2 models.
  EXPECT_EQ(run.logs.back().en, "Local DSI: windows of 12 points or more; " + std::to_string(missing) +
                                    " of 76 local values are missing (nothing to explain in the window).");

  // Nothing to explain anywhere: a constant response no longer gives a
  // result of missing values under status 0; it stops the run by name.
  const TableBuffer flat = small_layer(LayerShape{40, [](auto&, auto&, auto& y, auto&, auto&) {
                                                   for (double& v : y) v = 1.5;
                                                 }});
  std::string en;
  // A constant response stops the run with status 2 before any local work is done.
  EXPECT_EQ(status_of([&] { run_dsi_on(flat, params_with(R"("models": "e1", "local_n": 12)")); }, &en), 2);
  EXPECT_EQ(en, "Variable 'y' is constant; there is no spatial structure to explain, so the DSI is undefined; choose a "
                "response that varies.");
}

// A 600 km window over the example layer, with at least 20 points per window. Some windows hold
// exactly 20 points and some hold more, so both kinds of window are covered by the byte comparison
// across schedules.
TEST(DsiRunLocal, ThreadCountsAndRunModesGiveTheSameBytesWithDistanceWindows) {
  const TableBuffer layer = dsi_example();
  const std::string params = R"({"lon": "lon", "lat": "lat", "y": "y", "models": ["error_lm", "residual_gbm"],
                                 "local_n": 20, "local_kappa_km": 600})";
  const DsiRun want = run_dsi_on(layer, params, 1, Mode::normal);
  const std::vector<std::int32_t>& sizes = output(want.result, "local").columns[0].int_values;
  EXPECT_NE(std::count(sizes.begin(), sizes.end(), 20), 0);  // fallen back to the 19 nearest
  EXPECT_NE(std::count_if(sizes.begin(), sizes.end(), [](std::int32_t s) { return s > 20; }), 0);
  expect_same_at_every_schedule(want.result, [&](int threads, Mode mode) { return run_dsi_on(layer, params, threads, mode); });
}

// Windows of 1000 points ask the window search for 999 neighbours, more than
// spdep's list holds: the exhaustive search of run mode 1 answers them as the
// indexed one does.
TEST(DsiRunLocal, WindowsBeyondTheTieListGiveTheSameBytesInBothRunModes) {
  LayerShape setup;
  setup.n = 1000;
  const TableBuffer layer = small_layer(setup);
  // 1000 points and local_n 1000, so each window takes every point.
  const std::string params = params_with(R"("models": "e1", "local_n": 1000)");
  const DsiRun want = run_dsi_on(layer, params, 2, Mode::normal);
  // The first row's window holds all 1000 points.
  EXPECT_EQ(output(want.result, "local").columns[0].int_values[0], 1000);
  std::string en;
  // Serial mode at two threads must give the same bits as normal mode at two threads.
  EXPECT_EQ(status_of([&] { EXPECT_TRUE(same_bits(run_dsi_on(layer, params, 2, Mode::serial).result, want.result)); },
                      &en),
            -1)
      << en;
}

TEST(DsiRunLocal, LocalMapPage) {
  const TableBuffer layer = small_layer({});
  const std::vector<double> lon = layer.columns()[0].double_values, lat = layer.columns()[1].double_values;
  // The expected panel heights are computed from the aspect of all 40 points.
  const double aspect = charts::map_aspect(lon, lat);
  struct Case {
    std::string models;
    double width;
    int columns;
  };
  // Each case gives the expected panel width and column count. One model gives 1 column at width
  // 97, and four give 2 columns at 74. Three and five give 3 columns, at 154/3 − 3 ≈ 48.33 and
  // 190/3 − 3 ≈ 60.33. Repeated model names are allowed and add panels.
  const Case cases[] = {{R"(["e1"])", 97.0, 1},
                        {R"(["e1", "e2", "e1"])", 154.0 / 3.0 - 3.0, 3},
                        {R"(["e1", "e2", "e1", "e2"])", 74.0, 2},
                        {R"(["e1", "e2", "e1", "e2", "e1"])", 190.0 / 3.0 - 3.0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.models);
    const DsiRun run = run_dsi_on(layer, params_with(R"("models": )" + c.models));
    const Json page = Json::parse(document_text(run.result, "localmaps"));
    EXPECT_EQ(page.find("id")->text, "dsi-localmaps");
    EXPECT_EQ(page.find("panelColumns")->number, c.columns);
    EXPECT_NE(page.find("panelKey"), nullptr);
    for (const Json& map : page.find("panels")->elements()) {
      // Every panel's width is stored as 100. The case width enters only through the panel height.
      EXPECT_EQ(map.find("size")->find("width")->number, 100);
      EXPECT_EQ(map.find("size")->find("height")->number, charts::panel_height_short(c.width, aspect));
      EXPECT_TRUE(map.find("fillScale")->find("palette")->find("reverse")->boolean);
      EXPECT_EQ(map.find("fillScale")->find("palette")->find("name")->text, "Spectral");
    }
    // Without a window distance, the caption names the default of 50 nearest points.
    EXPECT_EQ(page.find("caption")->find("en")->text,
              "Local DSI of each model: the larger of the two explained shares, computed in each location's window of "
              "its 50 nearest points. Grey: nothing to explain in that window. Neighbouring windows overlap; the "
              "values do not sum to the global DSI.");
  }
  // With local_kappa_km set, the caption names the chosen distance and the minimum of local_n
  // points instead.
  const DsiRun far = run_dsi_on(layer, params_with(R"("models": "e1", "local_kappa_km": 80, "local_n": 10)"));
  const Json page = Json::parse(document_text(far.result, "localmaps"));
  EXPECT_EQ(page.find("caption")->find("en")->text,
            "Local DSI of each model: the larger of the two explained shares, computed in each location's window of "
            "the points within the chosen distance (at least 10). Grey: nothing to explain in that window. "
            "Neighbouring windows overlap; the values do not sum to the global DSI.");
  EXPECT_EQ(page.find("caption")->find("zh")->text,
            "各模型的局部 DSI:两个解释度中较大的一个,在每个位置的窗口(所选距离内的点,至少 10 个)内计算。灰色:该窗口内没有可解释的格局。"
            "相邻窗口相互重叠;局部值之和不等于全局 DSI。");
}

}  // namespace
}  // namespace velmor::testing

namespace velmor::testing {
namespace {

// Dirty points, more than one slice of every loop that now runs on the pool
// (moran weights by 4096 rows, map texts by 8192 points): missing responses,
// NoData sentinels taken as values, a block of zeros, a predictor with three
// values.
TableBuffer dirty_layer() {
  // 8300 points, more than 8192, so each loop on the pool runs over more than one slice.
  LayerShape setup;
  setup.n = 8300;
  setup.edit = [](std::vector<double>&, std::vector<double>&, std::vector<double>& y, std::vector<double>& e1,
                  std::vector<double>& p1) {
    for (std::size_t i = 0; i < y.size(); ++i) {
      // The response is NaN at indices 5, 102, 199 and so on, 86 rows in all.
      if (i % 97 == 5) y[i] = kNaN;
      // e1 is -9999 at indices 3, 92, 181 and so on.
      if (i % 89 == 3) e1[i] = -9999.0;
      // 1500 rows of e1, indices 2000 to 3499, are zero.
      if (i >= 2000 && i < 3500) e1[i] = 0.0;
      // p1 takes only the values 0, 1 and 2.
      p1[i] = static_cast<double>(i % 3);
    }
  };
  return small_layer(setup);
}

// The progress reports with the heartbeats (a report repeated while a stage
// runs, as often as the clock allows) folded into one.
std::vector<std::string> stages(std::vector<std::string> progress) {
  // std::unique folds only adjacent repeats, so a stage that came back after a different one would
  // still appear twice.
  progress.erase(std::unique(progress.begin(), progress.end()), progress.end());
  return progress;
}

// Four neighbours, windows of 12, and maps in km.
const std::string kDirtyParams =
    params_with(R"("models": ["e1", "e2"], "predictors": ["p1", "p2"], "k": 4, "local_n": 12, "map_units": "km")");

// One thread in normal mode is the reference. The result bytes, the folded progress stages, and
// each log's kind and English text must match; the Chinese texts are not compared.
TEST(DsiRunScale, DirtyDataGiveTheSameBytesMessagesAndProgressAtAnyThreadCountAndRunMode) {
  const TableBuffer layer = dirty_layer();
  const DsiRun want = run_dsi_on(layer, kDirtyParams, 1, Mode::normal);
  ASSERT_EQ(want.result.documents.size(), 4u);
  for (const auto& [threads, mode] : {std::pair{8, Mode::normal}, std::pair{3, Mode::normal}, std::pair{8, Mode::serial}}) {
    SCOPED_TRACE(std::to_string(threads) + (mode == Mode::serial ? " serial" : " normal"));
    const DsiRun got = run_dsi_on(layer, kDirtyParams, threads, mode);
    EXPECT_TRUE(same_bits(got.result, want.result));
    EXPECT_EQ(stages(got.progress), stages(want.progress));
    ASSERT_EQ(got.logs.size(), want.logs.size());
    for (std::size_t i = 0; i < got.logs.size(); ++i) {
      EXPECT_EQ(got.logs[i].kind, want.logs[i].kind);
      EXPECT_EQ(got.logs[i].en, want.logs[i].en);
    }
  }
}

// The map pages are written as text on the pool; they must be the bytes of
// the document tree they stand for.
TEST(DsiRunScale, MapPagesWrittenAsTextEqualTheDocumentTree) {
  const TableBuffer layer = dirty_layer();
  const DsiRun run = run_dsi_on(layer, kDirtyParams, 8, Mode::normal);
  const Output& local = output(run.result, "local");
  const std::vector<double>& lon_all = layer.columns()[0].double_values;
  const std::vector<double>& lat_all = layer.columns()[1].double_values;
  const std::vector<double>& y_all = layer.columns()[2].double_values;
  std::vector<double> lon, lat;
  std::vector<std::size_t> kept;
  // Only y has NaNs in the dirty layer, so a row is kept exactly when y is a number. The -9999
  // values in e1 count as ordinary values.
  for (std::size_t i = 0; i < y_all.size(); ++i) {
    if (std::isnan(y_all[i])) continue;
    kept.push_back(i);
    lon.push_back(lon_all[i]);
    lat.push_back(lat_all[i]);
  }
  auto gather = [&](const std::string& name) {
    std::vector<double> v;
    // The local output has one row per layer row, so each kept row is read at its original index.
    for (const std::size_t i : kept) v.push_back(column(local, name).double_values[i]);
    return v;
  };
  const std::vector<std::string> labels{"e1", "e2"};
  std::vector<methods::dsi::LocalResult> results;
  for (const std::string& l : labels) {
    // The three vectors are given in the order eta_a, eta_h, dsi.
    results.push_back({gather("eta_a_local_" + l), gather("eta_h_local_" + l), gather("dsi_local_" + l)});
  }
  // Some local values are missing, so "none" classes and null numbers are written.
  EXPECT_NE(std::count_if(results[0].dsi.begin(), results[0].dsi.end(), [](double v) { return std::isnan(v); }), 0);

  // The bivariate page is rebuilt on one thread from the gathered values. It must equal, byte for
  // byte, the text the run wrote on the pool.
  const std::string tree = methods::dsi::bivariate_maps(labels, results, lon, lat, {}, "km", "");
  ASSERT_FALSE(tree.empty());
  EXPECT_EQ(document_text(run.result, "localbivariate"), tree);

  const std::string& text = document_text(run.result, "localmaps");
  const Json page = Json::parse(text);
  // Dumping the parsed page must give back the written text exactly.
  EXPECT_EQ(page.dump(), text);
  const auto& panels = page.find("panels")->elements();
  ASSERT_EQ(panels.size(), labels.size());
  for (std::size_t m = 0; m < labels.size(); ++m) {
    const auto& columns = panels[m].find("data")->find("columns")->elements();
    ASSERT_EQ(columns.size(), 3u);
    const std::vector<const std::vector<double>*> want{&lon, &lat, &results[m].dsi};
    for (std::size_t c = 0; c < 3; ++c) {
      const auto& numbers = columns[c].find("numbers")->elements();
      ASSERT_EQ(numbers.size(), want[c]->size());
      for (std::size_t i = 0; i < numbers.size(); ++i) {
        const double v = (*want[c])[i];
        // Finite values must keep their exact bits; non-finite ones must be written as JSON null.
        if (std::isfinite(v)) {
          ASSERT_TRUE(same_bits(numbers[i].number, v)) << m << " " << c << " " << i;
        } else {
          ASSERT_EQ(numbers[i].kind, Json::Kind::null) << m << " " << c << " " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmor::testing

namespace velmor::testing {
namespace {

// The local phase is the longest stage of a large layer: its records move
// every 4096 points from "local DSI" at 0.96 towards 0.99, never back, and
// the run's last record is 1 once all is done. They are sent between slices
// on the calling thread, so they are the same at any thread count.
TEST(DsiRunScale, LocalPhaseProgressMovesAndEndsAtOne) {
  LayerShape setup;
  setup.n = 9000;
  const TableBuffer layer = small_layer(setup);
  const std::string params = params_with(R"("models": ["e1"], "k": 4, "local_n": 12)");
  // The one-thread run gives the progress records that both checks below use.
  const DsiRun one = run_dsi_on(layer, params, 1, Mode::normal);
  const std::vector<std::string> want = {"0.960000 local DSI", "0.973653 local DSI", "0.987307 local DSI",
                                         "1.000000 "};
  // 0.96 + 0.03 · 4096 / 9000 and 0.96 + 0.03 · 8192 / 9000, printed to six places.
  const std::vector<std::string> got = stages(one.progress);
  // Only the last four folded stages are pinned; the earlier stages are left free.
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(got.end() - static_cast<std::ptrdiff_t>(want.size()), got.end()), want);
  double last = -1.0;
  // Every record, heartbeats included, is at or above the one before it.
  for (const std::string& record : one.progress) {
    const double f = std::stod(record);
    EXPECT_GE(f, last) << record;
    last = f;
  }
  // Eight threads must give the same folded stages as one thread.
  EXPECT_EQ(stages(run_dsi_on(layer, params, 8, Mode::normal).progress), got);
}

}  // namespace
}  // namespace velmor::testing
