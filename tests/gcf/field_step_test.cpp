// The gcf method's entry and its field step: step choice and key lists, the
// shared readers with their errors, default buffers and levels, messages,
// outputs, and the example request end to end.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/run_method.hpp"
#include "core/table_file.hpp"
#include "field_support.hpp"
#include "gcf/model/readers.hpp"
#include "methods/gcf/field_step.hpp"
#include "methods/gcf/run_gcf.hpp"
#include "support/result_wire.hpp"
#include "support/temp_files.hpp"
#include "support/text_file.hpp"

namespace {

using velmor::Column;
using velmor::TableBuffer;
using velmor::gcf::testing::error_of;

// A 6 x 6 grid, 100 apart, with two covariates, an integer one, a text one.
TableBuffer small_grid(const std::string& name = "grid", double nan_x_at = -1) {
  // Builds 36 points in a 6 x 6 grid, with x from 1000 to 1500, y from 2000 to 2500, and a step of
  // 100. The int i is compared with the double nan_x_at, so the default -1 never matches, and 7
  // puts a NaN in row 7's x.
  std::vector<double> x, y, elev, rain;
  std::vector<std::int32_t> count;
  std::vector<std::optional<std::string>> land;
  for (int i = 0; i < 36; ++i) {
    x.push_back(i == nan_x_at ? NAN : 1000 + (i % 6) * 100.0);
    y.push_back(2000 + (i / 6) * 100.0);
    elev.push_back(std::sin(i * 0.7) * 50 + i);
    // rain is missing where i % 5 == 2, which gives 7 rows: 2, 7, …, 32.
    rain.push_back(i % 5 == 2 ? NAN : std::cos(i * 0.3) * 10);
    // count is an integer column with values 0 to 3, and land is a text column. Tests use these
    // two to reach the "not numeric" and integer-response paths.
    count.push_back(i % 4);
    land.emplace_back(i % 2 ? "a" : "b");
  }
  return TableBuffer(name, {Column::doubles(".x", x), Column::doubles(".y", y), Column::doubles("elev", elev),
                            Column::strings("land", land), Column::ints("count", count), Column::doubles("rain", rain)});
}

// Holds what the C entry hands back: the status, both message texts, and the serialised result
// bytes that the runs are compared on.
struct Outcome {
  int status = 0;
  std::string en, zh;
  std::vector<unsigned char> bytes;
};

// Goes through velmor::run_method with one table record per buffer. Null messages become empty
// strings, and the bytes are copied out before velmor_result_free, because r is not touched after
// it is freed.
Outcome run(const std::string& params, const std::vector<const TableBuffer*>& tables, int threads = 1, int mode = 0) {
  std::vector<velmor_table> records;
  for (const TableBuffer* t : tables) records.push_back(t->table());
  const velmor_options options{threads, mode};
  velmor_result* r = velmor::run_method("gcf", params.c_str(), records.data(), static_cast<int>(records.size()),
                                        &options, nullptr, nullptr);
  Outcome o{r->status, r->message_en ? r->message_en : "", r->message_zh ? r->message_zh : "", {}};
  o.bytes = velmor::testing::result_wire_bytes(*r);
  velmor_result_free(r);
  return o;
}

// The structured result and the log lines of one direct run.
struct Direct {
  velmor::Result result;
  std::vector<velmor::LogLine> logs;
};

// Calls run_gcf directly, skipping the C entry: one input, one thread, normal mode. Logs are taken
// after the run, so they hold every line it wrote. An error propagates, so callers must pass
// requests that succeed.
Direct run_direct(const std::string& params, const TableBuffer& grid) {
  const velmor::Inputs inputs(&grid.table(), 1);
  velmor::Context ctx(1, velmor::Mode::normal);
  Direct d{velmor::methods::gcf::run_gcf(velmor::Params::parse(params), inputs, ctx), {}};
  d.logs = ctx.take_logs();
  return d;
}

TEST(GcfStep, StepChoiceAndKeyLists) {
  const TableBuffer grid = small_grid();
  struct Case {
    const char* params;
    int status;
    const char* en;
  } cases[] = {
      // Predict is tested first ("trees" would be unknown to select); the
      // predict step runs and looks for its samples table.
      {R"({"samples": "s", "folds": 5, "trees": 9, "blockSize": 100, "covariates": ["elev"]})", 2,
       "Input 's' is missing."},
      // A null counts as absent: the select step runs, and its key test
      // (which visits null members too) names the predict key.
      {R"({"trees": null, "samples": "s", "blockSize": 100, "covariates": ["elev"]})", 1,
       "Unknown parameter 'trees'."},
      // The select step runs and looks for its samples table.
      {R"({"samples": "s", "y": "v", "blockSize": 100, "covariates": ["elev"]})", 2, "Input 's' is missing."},
      {R"({"step": "field", "samples": "s"})", 1, "Unknown parameter 'samples'."},
      {R"({"step": "select", "folds": 5})", 1, "Unknown parameter 'folds'."},
      {R"({"step": "predict", "folds": 5, "samples": "s", "blockSize": 100, "covariates": ["elev"], "ktop": 3})", 2,
       "Input 's' is missing."},
      {R"({"step": "field", "Buffers": [1], "Sweep": true})", 1, "Unknown parameter 'Buffers'."},
      {R"({"_whatever": 1, "_": 2, "buffers": [150], "qstep": 0.5})", 0, ""},
      {R"({"arith": "fast"})", 1, "Parameter 'arith' must be one of: native, swift, r-ldouble, r-arm64 (got 'fast')."},
      {R"({"step": "Select"})", 1, "Parameter 'step' must be one of: field, select, predict (got 'Select')."},
  };
  // The test compares the status and the English text. A mismatch prints the request and the
  // message it actually got.
  for (const Case& c : cases) {
    const Outcome o = run(c.params, {&grid});
    EXPECT_EQ(o.status, c.status) << c.params << " " << o.en;
    EXPECT_EQ(o.en, c.en) << c.params;
  }
  // The Chinese text of the same unknown-key message.
  EXPECT_EQ(run(R"({"step": "field", "samples": "s"})", {&grid}).zh, "未知参数“samples”。");
  // With no tables at all, status 2 comes back before any step-specific check.
  const Outcome none = run(R"({"grid": "grid"})", {});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.en, "No input data.");
  // Absent, "native" and "r-arm64" are one policy.
  const std::string base = R"("buffers": [150, 300], "varioBuffers": [300], "probs": [0.25, 0.5], "sweep": true)";
  const Outcome absent = run("{" + base + "}", {&grid});
  ASSERT_EQ(absent.status, 0) << absent.en;
  // The same request must give identical bytes with arith absent, "native" and "r-arm64". "swift"
  // must give different bytes.
  EXPECT_EQ(run(R"({"arith": "native", )" + base + "}", {&grid}).bytes, absent.bytes);
  EXPECT_EQ(run(R"({"arith": "r-arm64", )" + base + "}", {&grid}).bytes, absent.bytes);
  EXPECT_NE(run(R"({"arith": "swift", )" + base + "}", {&grid}).bytes, absent.bytes);
}

// One static TempDir serves the whole process, so files written by earlier calls persist. Each
// catalogue therefore uses its own file name.
std::string write_temp(const std::string& name, const std::string& text) {
  static const velmor::testing::TempDir dir;
  return dir.write(name, text);
}

TEST(GcfStep, ReaderErrorsInReadingOrder) {
  const TableBuffer grid = small_grid();
  // A valid catalogue with an extra operator column: z and a are raw covariates (X), and a_P_x is
  // a P variable of group a.
  const std::string catalog = write_temp("cat.csv", "feature,group,category,operator\nz,z,X,\na,a,X,\na_P_x,a,P,lisa\n");
  const std::string catalog_twice =
      write_temp("cat2.csv", "feature,group,category\nz,z,X\na,a,X\na_P_x,a,P\nshort,row\na,a,P\n");
  // The header's "Feature" is capitalised, so the required column names are not found.
  const std::string catalog_header = write_temp("cat3.csv", "Feature,group,category\na,a,X\n");
  const std::string catalog_empty = write_temp("cat4.csv", "");
  struct Case {
    std::string params;
    int status;
    std::string en;
    std::string zh;  // "?" where the choice message's text is tested elsewhere
  } cases[] = {
      {R"({"step": "select", "ktop": 0, "frac": 2, "blockSize": 1, "covariates": ["elev"]})", 1, "Parameter 'ktop' must be between 1 and 1000000 (got 0).", "参数 'ktop' 必须在 1 与 1000000 之间(实际为 0)。"},
      {R"({"step": "select", "frac": 0, "blockSize": 1, "covariates": ["elev"]})", 1, "Parameter 'frac' must be between 1.0000000000000001e-09 and 1 (got 0).", "参数 'frac' 必须在 1.0000000000000001e-09 与 1 之间(实际为 0)。"},
      {R"({"step": "select", "seed": 0, "blockSize": 1, "covariates": ["elev"]})", 1, "Parameter 'seed' must be between 1 and 2147483647 (got 0).", "参数 'seed' 必须在 1 与 2147483647 之间(实际为 0)。"},
      {R"({"step": "select", "blockSize": 0, "covariates": ["elev"]})", 1, "The spatial block size must be a positive number.", "空间块大小必须是正数。"},
      {R"({"step": "select", "covariates": ["elev"]})", 1, "Missing required parameter 'blockSize'.", "缺少必需的参数 'blockSize'。"},
      {R"({"step": "predict", "seedSpatial": -2147483648, "blockSize": 1, "covariates": ["elev"]})", 1, "Parameter 'seedSpatial' must be between -2147483647 and 2147483647 (got -2147483648).", "参数 'seedSpatial' 必须在 -2147483647 与 2147483647 之间(实际为 -2147483648)。"},
      {R"({"step": "predict", "seedSpatial": -2147483647, "blockSize": 1, "covariates": ["elev"]})", 1, "Missing required parameter 'samples'.", "缺少必需的参数 'samples'。"},
      {R"({"step": "predict", "folds": 101, "blockSize": 1, "covariates": ["elev"]})", 1, "Parameter 'folds' must be between 2 and 100 (got 101).", "参数 'folds' 必须在 2 与 100 之间(实际为 101)。"},
      {R"({"step": "predict", "partitions": ["Spatial"], "blockSize": 1, "covariates": ["elev"]})", 1, "Cross-validation partitions are 'spatial' and 'random'.", "交叉验证的划分只能是 spatial 和 random。"},
      {R"({"step": "predict", "partitions": ["spatial", "spatial"], "blockSize": 1, "covariates": ["elev"]})", 1, "Cross-validation partition 'spatial' is listed twice.", "交叉验证划分“spatial”重复列出。"},
      {R"({"step": "predict", "partitions": [], "blockSize": 1, "covariates": ["elev"], "arith": "x"})", 1, "Parameter 'arith' must be one of: native, swift, r-ldouble, r-arm64 (got 'x').", "?"},
      {R"({"step": "select", "candidates": ["elev_P_"], "covariates": ["elev"], "blockSize": 1})", 2, "Cannot tell which covariate the GCF variable elev_P_ belongs to; give the variable catalogue.", "无法判断 GCF 变量 elev_P_ 属于哪个协变量;请提供变量目录。"},
      {R"({"step": "select", "candidates": ["elev_Q_x"], "covariates": ["elev"], "blockSize": 1})", 2, "Cannot tell which covariate the GCF variable elev_Q_x belongs to; give the variable catalogue.", "无法判断 GCF 变量 elev_Q_x 属于哪个协变量;请提供变量目录。"},
      {R"({"step": "select", "candidates": [], "covariates": [], "blockSize": 1})", 1, "Choose the raw covariates (X) of the field.", "请选择 GCF 场的原始协变量(X)。"},
      {R"({"step": "select", "covariates": ["elev"], "y": "elev", "blockSize": 1})", 1, "The response elev is also among the predictors: a model given y to predict y says nothing. Untick it, or "
       "choose another response.",
       "因变量 elev 同时在预测变量中:用 y 预测 y 没有意义。请取消勾选它,或选择其他因变量。"},
      {R"({"step": "select", "covariates": ["count"], "candidates": ["count_D_x"], "y": "count", "blockSize": 1})", 1, "The response count is also among the predictors: a model given y to predict y says nothing. Untick it, or "
       "choose another response.",
       "因变量 count 同时在预测变量中:用 y 预测 y 没有意义。请取消勾选它,或选择其他因变量。"},
      {R"({"step": "select", "covariates": ["land"], "blockSize": 1})", 2, "Field 'land' is not numeric.", "字段“land”不是数值型。"},
      {R"({"step": "select", "catalog": ")" + catalog_header + R"(", "covariates": ["a"], "blockSize": 1})", 2, "The variable catalogue needs the columns feature, group and category.", "变量目录需要 feature、group、category 三列。"},
      {R"({"step": "select", "catalog": ")" + catalog_empty + R"(", "covariates": ["a"], "blockSize": 1})", 2, "The variable catalogue is empty.", "变量目录为空。"},
      {R"({"step": "select", "catalog": ")" + catalog_twice + R"(", "covariates": ["a"], "blockSize": 1})", 2, "The catalogue does not list a as a raw covariate (X).", "变量目录中 a 不是原始协变量(X)。"},
      {R"({"step": "select", "catalog": ")" + catalog + R"(", "covariates": ["a"], "candidates": ["b_P_x"], "blockSize": 1})",
       2, "The GCF variable b_P_x is not in the variable catalogue.", "GCF 变量 b_P_x 不在变量目录中。"},
      {R"({"step": "select", "catalog": "/nonexistent/cat.csv", "covariates": ["a"], "blockSize": 1})", 2, "Cannot open file '/nonexistent/cat.csv'.", "无法打开文件 '/nonexistent/cat.csv'。"},
      {R"({"covariates": []})", 0, "", ""},
      {R"({"covariates": "x"})", 1, "The covariates must be different from the coordinates (.x, .y, x, y).", "协变量不能是坐标(.x、.y、x、y)。"},
      {R"({"covariates": ["elev", "rain", "elev"]})", 1, "Covariate 'elev' is listed twice.", "协变量“elev”重复列出。"},
      {R"({"covariates": ["land"]})", 2, "Field 'land' is not numeric.", "字段“land”不是数值型。"},
      {R"({"covariates": ["nope"]})", 2, "Field 'nope' not found in 'grid'.", "在 'grid' 中找不到字段 'nope'。"},
      {R"({"qstep": 0.00005})", 1, "Parameter 'qstep' must be between 0.0001 and 1 (got 5.0000000000000002e-05).", "参数 'qstep' 必须在 0.0001 与 1 之间(实际为 5.0000000000000002e-05)。"},
      {R"({"probs": [0.5], "qstep": 0.00005, "buffers": [150]})", 0, "", ""},
      {R"({"bins": 201})", 1, "Parameter 'bins' must be between 2 and 200 (got 201).", "参数 'bins' 必须在 2 与 200 之间(实际为 201)。"},
      {R"({"buffers": 150})", 1, "Parameter 'buffers' must be a list of numbers.", "参数 'buffers' 必须是数字列表。"},
      {R"({"buffers": []})", 1, "Buffer radii must be positive numbers.", "缓冲半径必须是正数。"},
      {R"({"grid": "other"})", 2, "Input 'other' is missing.", "缺少输入 'other'。"},
  };
  // "?" skips only the Chinese check. Status and English text are still compared.
  for (const Case& c : cases) {
    const Outcome o = run(c.params, {&grid});
    EXPECT_EQ(o.status, c.status) << c.params << " " << o.en;
    EXPECT_EQ(o.en, c.en) << c.params;
    if (c.zh != "?") {
      EXPECT_EQ(o.zh, c.zh) << c.params;
    }
  }
  // The model variables themselves.
  const velmor::Params none = velmor::Params::parse("{}");
  // Flattens each variable into "name|group|category" so a whole list compares in one EXPECT_EQ.
  auto lists = [](const velmor::gcf::VariableLists& v) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < v.names.size(); ++i) out.push_back(v.names[i] + "|" + v.groups[i] + "|" + v.categories[i]);
    return out;
  };
  using L = std::vector<std::string>;
  // With no catalogue, elev_P_P_lisa goes to group elev_P, not elev, even though both raw names
  // are prefixes of it. Raw covariates come first, then candidates in the order given.
  EXPECT_EQ(lists(velmor::gcf::resolve_model_variables(none, {"elev", "elev_P"}, {"elev_P_P_lisa"}, "GCF")),
            (L{"elev|elev|X", "elev_P|elev_P|X", "elev_P_P_lisa|elev_P|P"}));
  EXPECT_EQ(lists(velmor::gcf::resolve_model_variables(none, {"a", "b"}, {"b_D_med", "a_P_gc"}, "GCF")),
            (L{"a|a|X", "b|b|X", "b_D_med|b|D", "a_P_gc|a|P"}));
  // Here a repeated raw covariate is passed through twice, not refused.
  EXPECT_EQ(lists(velmor::gcf::resolve_model_variables(none, {"a", "a"}, {}, "GCF")), (L{"a|a|X", "a|a|X"}));
  const velmor::Params with_cat = velmor::Params::parse(R"({"catalog": ")" + catalog + R"("})");
  EXPECT_EQ(lists(velmor::gcf::resolve_model_variables(with_cat, {"a"}, {"a_P_x"}, "GCF")), (L{"a|a|X", "a_P_x|a|P"}));
  // The response a is not among the raw covariates, yet the catalogue marks a_P_x as built from a,
  // and that alone is refused.
  const velmor::Error gen = error_of([&] {
    velmor::gcf::resolve_model_variables(velmor::Params::parse(R"({"catalog": ")" + catalog + R"(", "y": "a"})"), {"z"},
                                         {"a_P_x"}, "GCF");
  });
  EXPECT_EQ(gen.en(), "The variable a_P_x was generated from the response a: a model given y to predict y says "
                      "nothing. Untick it, or run the first step without a.");
  // The label given as the last argument fills the method name into the messages.
  EXPECT_EQ(error_of([&] { velmor::gcf::resolve_model_variables(none, {}, {}, "SDA"); }).zh(),
            "请选择 SDA 场的原始协变量(X)。");
  // Missing values at the listed rows, and in the whole column.
  const std::vector<std::vector<double>> cols = {{1, INFINITY, 3, NAN}};
  EXPECT_EQ(error_of([&] { velmor::gcf::check_missing_values({"v"}, cols, {0, 1}, false, "sampled cells", "采样格元"); }).zh(),
            "字段“v”在 2 个采样格元中有 1 个缺失值。随机森林不能使用缺失的预测变量:请补全这些值或删除这些样本后重新运行。");
  // Rows 0 and 2 are both finite. This case expects status -1 rather than a missing-value error.
  EXPECT_EQ(error_of([&] { velmor::gcf::check_missing_values({"v"}, cols, {0, 2}, false, "sampled cells", "采样格元"); }).status(), -1);
  // With true, the whole column is checked (2 missing among 4) and the listed rows are ignored.
  EXPECT_EQ(error_of([&] { velmor::gcf::check_missing_values({"v"}, cols, {0, 2}, true, "sampled cells", "采样格元"); }).en(),
            "Field 'v' has 2 missing value(s) among the 4 grid cells, where the prediction surfaces are computed: fill "
            "them, or remove those cells from the grid, and run again.");
}

TEST(GcfStep, CoordinatesOfATable) {
  // Geometry .x that is entirely NaN falls back to the fields x and y.
  const TableBuffer nan_geom("t", {Column::doubles(".x", {NAN, NAN}), Column::doubles(".y", {1, 2}),
                                   Column::doubles("x", {1, 2}), Column::doubles("y", {3, 4})});
  EXPECT_EQ(velmor::gcf::table_coordinates(velmor::TableView(&nan_geom.table())), (std::pair<std::string, std::string>{"x", "y"}));
  // A single finite .x value is enough to keep the geometry.
  const TableBuffer one("t", {Column::doubles(".x", {NAN, 5}), Column::doubles(".y", {1, 2})});
  EXPECT_EQ(velmor::gcf::table_coordinates(velmor::TableView(&one.table())), (std::pair<std::string, std::string>{".x", ".y"}));
  // Here .x is all NaN and there is no x field, so no coordinate pair exists, even though y is
  // present.
  const TableBuffer none("t", {Column::doubles(".x", {NAN}), Column::doubles(".y", {1}), Column::doubles("y", {1})});
  const velmor::Error e = error_of([&] { velmor::gcf::table_coordinates(velmor::TableView(&none.table())); });
  EXPECT_EQ(e.en(), "Table 't' has no coordinates (the geometry's .x/.y, or fields x and y).");
  EXPECT_EQ(e.zh(), "表“t”没有坐标(几何的 .x/.y,或字段 x 和 y)。");
}

TEST(GcfStep, DefaultUnitBuffersAndLevels) {
  const std::pair<double, double> units[] = {{0.37, 0.5}, {1234.5, 1000}, {7.3, 10}, {3.2, 2.5}, {150, 200},
                                             {NAN, 1},    {0, 1}};
  for (const auto& [s, u] : units) EXPECT_EQ(velmor::methods::gcf::default_unit(s), u) << s;
  // R: sprintf("%.17g", seq(0, 1, by = 0.3)) gives 0, 0.29999999999999999,
  // 0.59999999999999998, 0.89999999999999991.
  EXPECT_EQ(velmor::methods::gcf::seq_by("qstep", 0, 1, 0.3), (std::vector<double>{0, 0.3, 0.6, 0.8999999999999999}));
  EXPECT_EQ(velmor::methods::gcf::seq_by("qstep", 0, 1, 1), (std::vector<double>{0, 1}));
  // A step of 0.05 gives 21 levels, and the last must be exactly 1.0, not a value just below it.
  const auto levels = velmor::methods::gcf::seq_by("qstep", 0, 1, 0.05);
  ASSERT_EQ(levels.size(), 21u);
  EXPECT_EQ(levels[20], 1.0);
  // Buffers as given; the bands and dNorm from the sorted ladder.
  const Direct d = run_direct(R"({"buffers": [300, 100, 100, 200], "covariates": ["elev"], "sweep": true})", small_grid());
  const auto& sweep = d.result.outputs[2];
  EXPECT_EQ(sweep.columns[0].name, "elev_lisa_b100_n300");
  const auto& cat = d.result.outputs[1];
  // Catalogue row 1 describes the fine band at 100, and row 6 the broad band at 300.
  EXPECT_EQ(*cat.columns[5].string_values[1],
            "Median of elev among locations within 100 (neighbourhood distribution, fine band)");
  EXPECT_EQ(*cat.columns[5].string_values[6],
            "Median of elev among locations within 300 (neighbourhood distribution, broad band)");
  // Default buffers: spacing 100 gives u = 100 and radii 200 ... 1000.
  const Direct def = run_direct(R"({"covariates": ["elev"], "sweep": true, "varioExp": false})", small_grid());
  EXPECT_EQ(def.result.outputs[2].columns[0].name, "elev_lisa_b200_n1000");
  // The default ladder ends at 1000, and the last sweep column is the q = 1 quantile there.
  EXPECT_EQ(def.result.outputs[2].columns.back().name, "elev_b1000_q1.00");
}

TEST(GcfStep, CovariateWhoseSpreadOverflowsIsRefused) {
  // b's finite values reach ±1.7e308: standardising them overflows (R:
  // sd(c(1.7e308, -1.7e308)) is Inf). Infinite and missing values are
  // replaced by the median and do not count: c passes.
  std::vector<double> x, y, a, b, c;
  for (int i = 0; i < 20; ++i) {
    x.push_back(i % 5);
    y.push_back(i / 5);
    a.push_back(i * 0.5);
    b.push_back(i % 2 ? 1.7e308 : -1.7e308);
    c.push_back(i == 3 ? INFINITY : (i == 4 ? NAN : i * 0.25));
  }
  const TableBuffer grid("g", {Column::doubles("x", x), Column::doubles("y", y), Column::doubles("a", a),
                               Column::doubles("b", b), Column::doubles("c", c)});
  // Run modes 0 and 1 with two threads must both refuse b with the same status and texts.
  for (const int mode : {0, 1}) {
    const Outcome o = run(R"({"buffers": [1, 2], "probs": [0.5], "covariates": ["a", "b", "c"]})", {&grid}, 2, mode);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.en,
              "Variable 'b' has values too large to standardise (its standard deviation overflows); rescale it, e.g. "
              "divide by a power of ten.");
    EXPECT_EQ(o.zh, "变量“b”的数值过大,无法标准化(标准差溢出);请先缩放,例如除以 10 的幂。");
    // Without b the same request succeeds, although c still holds an infinite and a missing value.
    EXPECT_EQ(run(R"({"buffers": [1, 2], "probs": [0.5], "covariates": ["a", "c"]})", {&grid}, 2, mode).status, 0);
  }
}

TEST(GcfStep, MessagesAndOutputs) {
  // a is constant at 3, b constant at -1, and c has NaN at rows 4 and 9, so only c survives as a
  // covariate.
  std::vector<double> x, y, a, b, c;
  for (int i = 0; i < 20; ++i) {
    x.push_back(i % 5);
    y.push_back(i / 5);
    a.push_back(3);
    b.push_back(-1);
    c.push_back(i == 4 || i == 9 ? NAN : i * 0.5);
  }
  const TableBuffer grid("g", {Column::doubles("x", x), Column::doubles("y", y), Column::doubles("a", a),
                               Column::doubles("b", b), Column::doubles("c", c)});
  const Direct d = run_direct(R"({"buffers": [1, 2], "probs": [0.5], "sweep": true})", grid);
  // Four lines in order: two dropped constants, the median replacement for c, then the summary.
  ASSERT_EQ(d.logs.size(), 4u);
  EXPECT_EQ(d.logs[0].en, "Dropped constant covariate a.");
  EXPECT_EQ(d.logs[1].zh, "已删除常数协变量 b。");
  EXPECT_EQ(d.logs[2].en, "c: 2 missing value(s) replaced by the median.");
  EXPECT_EQ(d.logs[2].zh, "c:2 个缺失值已用中位数替换。");
  EXPECT_EQ(d.logs[3].kind, 0);
  // X 1 + P 20 + D 10 makes the 31 candidates.
  EXPECT_EQ(d.logs[3].en, "20 locations, 1 covariates \u2192 31 candidates (X 1, P 20, D 10).");
  EXPECT_EQ(d.logs[3].zh, "20 个位置,1 个协变量 \u2192 31 个候选变量(X 1,P 20,D 10)。");
  ASSERT_EQ(d.result.outputs.size(), 3u);
  const velmor::Output& cand = d.result.outputs[0];
  EXPECT_EQ(cand.id, "candidates");
  EXPECT_EQ(cand.kind, 1);
  EXPECT_EQ(cand.input, "g");
  // The candidates table holds 30 columns, one fewer than the 31 catalogue rows.
  EXPECT_EQ(cand.columns.size(), 30u);  // no raw covariate
  EXPECT_EQ(cand.columns[0].name, "c_D_fine_med");
  const velmor::Output& cat = d.result.outputs[1];
  EXPECT_EQ(cat.columns[3].name, "operator");
  EXPECT_EQ(cat.columns[0].string_values.size(), 31u);
  EXPECT_FALSE(cat.columns[3].string_values[0].has_value());  // raw row: NA operator and scale
  EXPECT_FALSE(cat.columns[4].string_values[0].has_value());
  EXPECT_FALSE(cat.columns[3].string_values[1].has_value());  // "D" rows have no operator
  EXPECT_EQ(*cat.columns[4].string_values[1], "fine");
  EXPECT_EQ(d.result.outputs[2].id, "sweep");
  // A NaN grid coordinate without buffers reaches the engine's check.
  const TableBuffer holed = small_grid("grid", 7);
  const Outcome nan = run(R"({"covariates": ["elev"]})", {&holed});
  EXPECT_EQ(nan.status, 2);
  EXPECT_EQ(nan.en, "Coordinates must be finite numbers.");
  // Degrees: one warning, and the run goes on.
  std::vector<double> lon, lat, v;
  for (int i = 0; i < 25; ++i) {
    lon.push_back(10 + (i % 5) * 0.01);
    lat.push_back(45 + (i / 5) * 0.01);
    v.push_back(i * i % 7);
  }
  const TableBuffer deg("d", {Column::doubles(".x", lon), Column::doubles(".y", lat), Column::doubles("v", v)});
  const Direct dd = run_direct(R"({"probs": [0.5], "varioExp": false})", deg);
  ASSERT_FALSE(dd.logs.empty());
  EXPECT_EQ(dd.logs[0].kind, 1);
  // rfind(…, 0) == 0 checks that the message starts with the given text.
  EXPECT_EQ(dd.logs[0].en.rfind("The coordinates look like longitude/latitude (degrees).", 0), 0u);
  // Exactly one kind-1 line appears in the whole run.
  EXPECT_EQ(std::count_if(dd.logs.begin(), dd.logs.end(), [](const velmor::LogLine& l) { return l.kind == 1; }), 1);
}

using velmor::testing::read_text;

TEST(GcfStep, ExampleRequestGivesTheSameBytesAtAnyThreadCountAndRunMode) {
  const std::string dir = std::string(VELMOR_SOURCE_DIR) + "/examples/gcf/";
  velmor::TableReadOptions options;
  // landuse is read as a categorical column of the example grid.
  options.categoricals = {"landuse"};
  const TableBuffer grid = velmor::read_csv_table(dir + "field.csv", "grid", options);
  const std::string params = read_text(dir + "field.json");
  // The reference run uses one thread in mode 1. Its output must be larger than 100000 bytes, so
  // the comparisons below cover a full result.
  const Outcome reference = run(params, {&grid}, 1, 1);
  ASSERT_EQ(reference.status, 0) << reference.en;
  ASSERT_GT(reference.bytes.size(), 100000u);
  // Threads 1, 2 and 8 in mode 0 must each reproduce the reference bytes exactly.
  for (int threads : {1, 2, 8}) EXPECT_EQ(run(params, {&grid}, threads, 0).bytes, reference.bytes) << threads;
}

}  // namespace
