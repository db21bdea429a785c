// The model input of the select and cv steps (its failures in order, the
// sample counts, the variables set aside, the spatial blocks) and the
// catalogue reader of the cv step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <unistd.h>

#include "methods/sd/model_input.hpp"
#include "sd_support.hpp"
#include "support/errors.hpp"
#include "support/temp_files.hpp"

namespace sd_model_input_tests {

using velmor::Column;
using velmor::Context;
using velmor::Error;
using velmor::LogLine;
using velmor::Mode;
using velmor::Params;
using velmor::TableBuffer;
using velmor::methods::sd::ModelInput;
using velmor::methods::sd::testing::Request;
using velmor::methods::sd::testing::xy_table;
using velmor::methods::sd::sda_method;
using velmor::methods::sd::sdo_method;

constexpr double NA = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Files of one test program run, removed with the directory at exit.
const velmor::testing::TempDir& files() {
  // A function-local static is built on the first call and kept until the program exits, so every
  // test writes its catalogues into one directory.
  static const velmor::testing::TempDir f;
  return f;
}

// Both methods' columns, so one file serves sda and sdo.
const char* kCatalog =
    "feature,group,category,operator,scale,buffer,tau,sign,s,min_cells\n"
    "elev,elev,X,NA,NA,NA,NA,NA,NA,NA\n"
    "rain,rain,X,NA,NA,NA,NA,NA,NA,NA\n"
    "elev_b5t0.5,elev,SDA,quantile,NA,5,0.5,pos,2,10\n"
    "elev_b5t0.9,elev,SDA,quantile,NA,5,0.9,pos,2,10\n"
    "rain_b5t0.5,rain,SDA,quantile,NA,5,0.5,neg,2,10\n"
    "yield_b5t0.5,yield,SDA,quantile,NA,5,0.5,pos,2,10\n"
    "yield,yield,X,NA,NA,NA,NA,NA,NA,NA\n"
    "land,land,X,NA,NA,NA,NA,NA,NA,NA\n"
    "slope,slope,X,NA,NA,NA,NA,NA,NA,NA\n"
    "q_b1,q,SDA,quantile,NA,1,0.5,pos,2,10\n";

// Each call writes the same text under the same name, so every params() text embeds a path with
// identical content.
std::string catalog_path() { return files().write("catalog.csv", kCatalog); }

// n records at distinct places near (100, 30), usable as degrees and as
// planar coordinates; the response and three variables finite everywhere.
TableBuffer samples(std::size_t n, std::vector<Column> more = {}) {
  // Parallel vectors: the coordinates, the response, the two covariates and the three candidates,
  // in the order the columns are built below.
  std::vector<double> x, y, yield, elev, rain, e5, e9, r5;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i);
    // x steps by 0.05 and the sine wobble moves it by at most ±0.01, so no two records share a
    // place. For example, i=0 gives 100 and i=1 gives 100.05841.
    x.push_back(100 + 0.05 * t + 0.01 * std::sin(t));
    // y cycles through seven values from 30 to 30.18. x still keeps every record's place distinct.
    y.push_back(30 + 0.03 * static_cast<double>(i % 7));
    yield.push_back(10 + std::cos(t));
    elev.push_back(200 + 3 * t);
    rain.push_back(800 - t);
    e5.push_back(std::sin(t * 0.7));
    e9.push_back(std::sin(t * 0.3));
    r5.push_back(std::cos(t * 0.2));
  }
  // The column order matters: later code reads columns()[0] as x and columns()[2] as yield. "land"
  // is the one text column, which the failure cases use as a non-numeric field.
  std::vector<Column> cols{Column::doubles("x", x),              Column::doubles("y", y),
                           Column::doubles("yield", yield),      Column::doubles("elev", elev),
                           Column::doubles("rain", rain),        Column::doubles("elev_b5t0.5", e5),
                           Column::doubles("elev_b5t0.9", e9),   Column::doubles("rain_b5t0.5", r5),
                           Column::strings("land", std::vector<std::optional<std::string>>(n, "a"))};
  // An override with a known name replaces that column in place and keeps its position. An
  // override with a new name is appended. A replaced column is copied, not moved.
  for (Column& c : more) {
    bool replaced = false;
    for (Column& old : cols) {
      if (old.name == c.name) {
        old = c;
        replaced = true;
      }
    }
    if (!replaced) cols.push_back(std::move(c));
  }
  return TableBuffer("pts", std::move(cols));
}

// A valid select-step text; the settings it leaves out take the loader's defaults.
// with_catalog=false leaves the "catalog" key out entirely.
std::string params(const std::string& extra, bool with_catalog = true) {
  std::string p = R"({"step":"select","samples":"pts","covariates":["elev","rain"],)"
                  R"("candidates":["elev_b5t0.5","elev_b5t0.9","rain_b5t0.5"],"y":"yield","blockSize":20)";
  if (with_catalog) p += R"(,"catalog":")" + catalog_path() + R"(")";
  // extra is pasted in raw, so it must be one or more "key":value pairs without braces.
  if (!extra.empty()) p += "," + extra;
  return p + "}";
}

// Holds either the parsed input or the failure's status and both message texts, together with
// every log line written before the failure.
struct Loaded {
  std::optional<ModelInput> input;
  int status = 0;
  std::string en, zh;
  std::vector<LogLine> logs;
};

// sda chooses sda_method or sdo_method. The same text can therefore be run through both methods,
// and their labels, defaults and messages differ.
Loaded load(bool sda, const std::string& text, std::vector<TableBuffer> tables) {
  const Request req(std::move(tables));
  Context ctx(1, Mode::normal);
  Loaded out;
  const Error e = velmor::methods::sd::testing::error_of([&] {
    out.input = velmor::methods::sd::load_model_input(Params::parse(text), *req.inputs, ctx, sda ? sda_method() : sdo_method());
  });
  // A negative status is mapped to 0, so a status of 0 means the load succeeded and any other
  // value is the thrown failure's status.
  out.status = e.status() < 0 ? 0 : e.status();
  out.en = e.en();
  out.zh = e.zh();
  // The logs are taken even after a failure, which is how the tests check that the counts message
  // comes before the failures that follow it.
  out.logs = ctx.take_logs();
  return out;
}

// A params text with `key` removed (keys are unique in these texts).
std::string without(const std::string& text, const std::string& key) {
  // The tag includes the quotes and the colon, so it matches only the key. For example, the key y
  // does not match the value "yield" in "y":"yield".
  const std::string tag = "\"" + key + "\":";
  const std::size_t at = text.find(tag);
  std::size_t end = at + tag.size();
  int depth = 0;
  bool in_text = false;
  // The scan starts after the colon and stops at the first comma or closing brace that is outside
  // quotes and at bracket depth 0. The commas inside ["elev","rain"] are at depth 1 and are
  // skipped.
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (c == '"') in_text = !in_text;
    if (in_text) continue;
    if (c == '[') ++depth;
    if (c == ']') --depth;
    if (depth == 0 && (c == ',' || c == '}')) break;
  }
  // Cuts out the pair and its trailing comma. If the pair was the last one, the closing brace is
  // kept.
  std::string out = text.substr(0, at) + text.substr(end + (text[end] == ',' ? 1 : 0));
  // When the last pair is removed, the comma before it is left just before the brace, as in
  // ...,"y":"yield"} becoming ...,}. The character at size()-2 is that comma.
  if (out[out.size() - 2] == ',') out.erase(out.size() - 2, 1);
  return out;
}

// After removing the key, the new pair is inserted at index 1, right after the opening brace. The
// value is raw JSON, so strings must bring their own quotes.
std::string replaced(const std::string& text, const std::string& key, const std::string& value) {
  return without(text, key).insert(1, "\"" + key + "\":" + value + ",");
}

// Each case changes the valid text so that one check fires. Its expected status and message show
// which check runs first when several could fail. For example, B=0 together with blockSize=0 is
// reported as the range error of B.
TEST(SdModelInput, FailuresInTheirOrder) {
  const std::string ok = params("");
  // The unmatched quote leaves the field open to the end of the file. The case gives empty texts,
  // so only its status is compared.
  const std::string bad_csv = files().write("quote.csv", "feature,group,category\n\"elev,elev,X\n");
  const std::string empty = files().write("empty.csv", "");
  const std::string no_category = files().write("nocat.csv", "feature,group\nelev,elev\n");
  // Lists rain under category P, so the covariate rain fails the raw-covariate check.
  const std::string rain_p = files().write("rainp.csv", "feature,group,category\nelev,elev,X\nrain,rain,P\n");
  struct Case {
    std::string params;
    int status;
    std::string en, zh;
  } cases[] = {
      // Required parameters, each missing in turn.
      {without(ok, "samples"), 1, "Missing required parameter 'samples'.", "缺少必需的参数 'samples'。"},
      {without(ok, "covariates"), 1, "Missing required parameter 'covariates'.", "缺少必需的参数 'covariates'。"},
      {without(ok, "candidates"), 1, "Missing required parameter 'candidates'.", "缺少必需的参数 'candidates'。"},
      {without(ok, "y"), 1, "Missing required parameter 'y'.", "缺少必需的参数 'y'。"},
      {without(ok, "blockSize"), 1, "Missing required parameter 'blockSize'.", "缺少必需的参数 'blockSize'。"},
      {replaced(ok, "y", "null"), 1, "Missing required parameter 'y'.", "缺少必需的参数 'y'。"},
      // Wrong kinds.
      {replaced(ok, "samples", "3"), 1, "Parameter 'samples' must be a string.", "参数 'samples' 必须是字符串。"},
      {replaced(ok, "candidates", "[1]"), 1, "Parameter 'candidates' must be a list of strings.",
       "参数 'candidates' 必须是字符串列表。"},
      {replaced(ok, "blockSize", R"("20")"), 1, "Parameter 'blockSize' must be a number.",
       "参数 'blockSize' 必须是数字。"},
      {replaced(ok, "B", "2.5"), 1, "Parameter 'B' must be an integer.", "参数 'B' 必须是整数。"},
      // The table, then the catalogue parameter (status 2 before status 1).
      {replaced(without(ok, "catalog"), "samples", R"("nope")"), 2, "Input 'nope' is missing.", "缺少输入 'nope'。"},
      {without(ok, "catalog"), 1,
       "Give the variable catalogue of the Scales step (which covariate each SDA variable belongs to).",
       "请提供“尺度”一步的变量目录(每个 SDA 变量属于哪个协变量)。"},
      {replaced(ok, "catalog", "null"), 1,
       "Give the variable catalogue of the Scales step (which covariate each SDA variable belongs to).", ""},
      {replaced(ok, "candidates", "[]"), 1, "Choose the SDA variables.", "请选择 SDA 变量。"},
      // Settings: range tests before the block size.
      {replaced(replaced(ok, "B", "0"), "blockSize", "0"), 1, "Parameter 'B' must be between 1 and 10000 (got 0).",
       "参数 'B' 必须在 1 与 10000 之间(实际为 0)。"},
      {replaced(ok, "frac", "0"), 1, "Parameter 'frac' must be between 1.0000000000000001e-09 and 1 (got 0).", ""},
      {replaced(ok, "seed", "0"), 1, "Parameter 'seed' must be between 1 and 2147483647 (got 0).", ""},
      {replaced(ok, "blockSize", "0"), 1, "The spatial block size must be a positive number.", "空间块大小必须是正数。"},
      {replaced(ok, "blockSize", "-5"), 1, "The spatial block size must be a positive number.", ""},
      {replaced(ok, "blockSize", "1e999"), 1, "The spatial block size must be a positive number.", ""},
      // The catalogue file.
      {replaced(ok, "catalog", "\"" + files().path("absent.csv") + "\""), 2,
       "Cannot open file '" + files().path("absent.csv") + "'.", "无法打开文件 '" + files().path("absent.csv") + "'。"},
      {replaced(ok, "catalog", "\"" + bad_csv + "\""), 2, "", ""},
      {replaced(ok, "catalog", "\"" + empty + "\""), 2, "The variable catalogue is empty.", "变量目录为空。"},
      {replaced(ok, "catalog", "\"" + no_category + "\""), 2,
       "The variable catalogue needs the columns feature, group and category.",
       "变量目录需要 feature、group、category 三列。"},
      {replaced(ok, "catalog", "\"" + rain_p + "\""), 2, "The catalogue does not list rain as a raw covariate (X).",
       "变量目录中 rain 不是原始协变量(X)。"},
      {replaced(ok, "covariates", R"(["elev","wind"])"), 2,
       "The catalogue does not list wind as a raw covariate (X).", ""},
      {replaced(ok, "candidates", R"(["elev_b5t0.5","elev_b9t0.5"])"), 2,
       "The SDA variable elev_b9t0.5 is not in the variable catalogue.", "SDA 变量 elev_b9t0.5 不在变量目录中。"},
      {replaced(ok, "covariates", "[]"), 1, "Choose the raw covariates (X) of the field.",
       "请选择 SDA 场的原始协变量(X)。"},
      // The response against the model variables.
      {replaced(replaced(ok, "y", R"("elev")"), "candidates", R"(["yield_b5t0.5"])"), 1,
       "The response elev is also among the predictors: a model given y to predict y says nothing. Untick it, or "
       "choose another response.",
       "因变量 elev 同时在预测变量中:用 y 预测 y 没有意义。请取消勾选它,或选择其他因变量。"},
      {replaced(ok, "candidates", R"(["elev_b5t0.5","yield_b5t0.5"])"), 1,
       "The variable yield_b5t0.5 was generated from the response yield: a model given y to predict y says nothing. "
       "Untick it, or run the first step without yield.",
       "变量 yield_b5t0.5 由因变量 yield 生成:用 y 预测 y 没有意义。请取消勾选它,或在第一步中去掉 yield 后重新运行。"},
      // Fields of the samples table.
      {replaced(ok, "y", R"("harvest")"), 2, "Field 'harvest' not found in 'pts'.", "在 'pts' 中找不到字段 'harvest'。"},
      {replaced(ok, "y", R"("land")"), 2, "Field 'land' is not numeric.", "字段“land”不是数值型。"},
      {replaced(ok, "covariates", R"(["elev","slope"])"), 2, "Field 'slope' not found in 'pts'.", ""},
      {replaced(ok, "covariates", R"(["elev","land"])"), 2, "Field 'land' is not numeric.", ""},
  };
  // Every case runs the sda method on 12 default samples. An empty expected text skips that
  // comparison.
  for (const Case& c : cases) {
    const Loaded l = load(true, c.params, {samples(12)});
    EXPECT_EQ(l.status, c.status) << c.params << "\n" << l.en;
    if (!c.en.empty()) {
      EXPECT_EQ(l.en, c.en) << c.params;
    }
    if (!c.zh.empty()) {
      EXPECT_EQ(l.zh, c.zh) << c.params;
    }
    // No failure may leave a partial ModelInput behind.
    EXPECT_FALSE(l.input.has_value());
  }
  // The unchanged text loads, so each failure above comes from that case's own change.
  EXPECT_EQ(load(true, params(""), {samples(12)}).status, 0);
}

TEST(SdModelInput, FailuresAfterTheSampleWalk) {
  const std::string ok = params("");
  // Only the response column, with neither fields x and y nor a geometry, so the coordinate lookup
  // fails with status 2.
  const TableBuffer no_xy("pts", {Column::doubles("yield", std::vector<double>(12, 1.0))});
  const Loaded a = load(true, ok, {no_xy});
  EXPECT_EQ(a.status, 2);
  EXPECT_EQ(a.en, "Table 'pts' has no coordinates (the geometry's .x/.y, or fields x and y).");
  EXPECT_EQ(a.zh, "表“pts”没有坐标(几何的 .x/.y,或字段 x 和 y)。");

  std::vector<double> rain(12, 800.0);
  rain[3] = NA;
  rain[5] = kInf;
  // Uses the sdo method. Both the NaN and the infinity at usable samples count, which gives "2
  // missing value(s)".
  const Loaded b = load(false, ok, {samples(12, {Column::doubles("rain", rain)})});
  EXPECT_EQ(b.status, 2);
  EXPECT_EQ(b.en,
            "Field 'rain' has 2 missing value(s) in the 12 samples. The random forests cannot use missing predictors: "
            "fill them, or remove those samples, and run again.");
  EXPECT_EQ(b.zh, "字段“rain”在 12 个样本中有 2 个缺失值。随机森林不能使用缺失的预测变量:请补全这些值或删除这些样本后重新运行。");
  ASSERT_EQ(b.logs.size(), 1u);  // the counts, given before

  // A missing covariate value only at a record without y is no failure.
  std::vector<double> yield(12, 1.0);
  yield[3] = NA;
  yield[5] = 2;
  rain[5] = 800;
  EXPECT_EQ(load(false, ok, {samples(12, {Column::doubles("rain", rain), Column::doubles("yield", yield)})}).status,
            0);
}

TEST(SdModelInput, SampleCounts) {
  struct Case {
    // Only the first four records take the case's values; records 4 onward keep the finite
    // defaults of samples(n).
    std::vector<double> yield, x;  // first 4 records; the rest stay usable
    std::size_t n;
    std::int64_t usable, without_y, without_location;
  } cases[] = {
      {{1, 1, 1, 1}, {100, 100.1, 100.2, 100.3}, 10, 10, 0, 0},
      {{NA, 1, 1, 1}, {100, 100.1, 100.2, 100.3}, 10, 9, 1, 0},
      // No response and no location: only "without y".
      {{NA, 1, 1, 1}, {NA, 100.1, 100.2, 100.3}, 11, 10, 1, 0},
      // A response and an infinite x: "without a location".
      {{1, kInf, 1, 1}, {kInf, 100.1, -kInf, NA}, 14, 10, 1, 3},
      {{velmor_na_real(), -kInf, 1, 1}, {100, 100.1, 100.2, 100.3}, 12, 10, 2, 0},
  };
  for (const Case& c : cases) {
    const TableBuffer base = samples(c.n);
    // Starts from the default columns so that only the first four entries change.
    std::vector<double> x = base.columns()[0].double_values, yield = base.columns()[2].double_values;
    for (std::size_t i = 0; i < 4; ++i) {
      x[i] = c.x[i];
      yield[i] = c.yield[i];
    }
    // The overrides replace x and yield in place, leaving the column order unchanged.
    const Loaded l = load(false, params(""), {samples(c.n, {Column::doubles("x", x), Column::doubles("yield", yield)})});
    const std::string n = std::to_string(c.usable), all = std::to_string(c.n), a = std::to_string(c.without_y),
                      b = std::to_string(c.without_location);
    ASSERT_FALSE(l.logs.empty()) << l.en;
    EXPECT_EQ(l.logs[0].kind, 0);
    EXPECT_EQ(l.logs[0].en, n + " samples from " + all + " records (" + a + " without y, " + b + " without a location).");
    EXPECT_EQ(l.logs[0].zh, "共 " + all + " 条记录,使用 " + n + " 个样本(" + a + " 条缺 y," + b + " 条缺位置)。");
    // Only the second case has 9 usable samples of 10, which is below the minimum of 10, so it
    // fails after writing the counts.
    if (c.usable < 10) {
      EXPECT_EQ(l.status, 2);
      continue;
    }
    ASSERT_TRUE(l.input) << l.en;
    EXPECT_EQ(l.input->n_without_y, c.without_y);
    EXPECT_EQ(l.input->n_without_location, c.without_location);
    EXPECT_EQ(static_cast<std::int64_t>(l.input->rows.size()), c.usable);
    EXPECT_EQ(l.input->y.size(), l.input->rows.size());
    EXPECT_EQ(l.input->blocks.size(), l.input->rows.size());
    for (std::size_t k = 0; k < l.input->rows.size(); ++k)
      EXPECT_EQ(l.input->y[k], yield[static_cast<std::size_t>(l.input->rows[k])]);
    for (const auto& col : l.input->columns) EXPECT_EQ(col.size(), c.n);
  }

  // Nine usable samples fail after the counts message.
  std::vector<double> yield(10, 1.0);
  yield[9] = NA;
  // Ten records, one without y: 9 usable samples, which fails the minimum of 10.
  const Loaded nine = load(true, params(""), {samples(10, {Column::doubles("yield", yield)})});
  EXPECT_EQ(nine.status, 2);
  EXPECT_EQ(nine.en, "Fewer than 10 samples have a value of y and a location.");
  EXPECT_EQ(nine.zh, "同时有 y 值和位置的样本少于 10 个。");
  ASSERT_EQ(nine.logs.size(), 1u);
  EXPECT_EQ(nine.logs[0].en, "9 samples from 10 records (1 without y, 0 without a location).");
}

TEST(SdModelInput, ResponseTheForestsCannotModel) {
  const std::string too_large_en =
      "Variable 'yield' has values too large to model (the sums of squares of its forests overflow); rescale it, "
      "e.g. divide by a power of ten.";
  const std::string too_large_zh = "变量“yield”的数值过大,无法建模(随机森林的平方和溢出);请先缩放,例如除以 10 的幂。";
  const std::string constant_en =
      "Variable 'yield' is constant; its random forests and their R² are undefined. Choose a response that varies.";
  const std::string constant_zh = "变量“yield”为常数,其随机森林及 R² 无定义。请选择有变化的响应变量。";
  // 12 records, the response of the first 4 replaced; the rest are 3.
  struct Case {
    std::vector<double> first;
    const std::string* en;
    const std::string* zh;
  } cases[] = {
      {{3, 3, 3, 3}, &constant_en, &constant_zh},
      // Missing responses leave the sample out: the rest is still constant.
      {{NA, 3, kInf, 3}, &constant_en, &constant_zh},
      {{1.7e308, -1.7e308, 3, 3}, &too_large_en, &too_large_zh},
      // 4·(12·1e153)² overflows although every value and the standard
      // deviation are finite: the forests' node sums would square it.
      {{1e153, -1e153, 3, 3}, &too_large_en, &too_large_zh},
      {{1e150, -1e150, 3, 3}, nullptr, nullptr},
      {{3, 3, 3, 3.5}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<double> yield(12, 3.0);
    for (std::size_t i = 0; i < c.first.size(); ++i) yield[i] = c.first[i];
    // Both methods give the same messages for the response checks.
    for (const bool sda : {true, false}) {
      const Loaded l = load(sda, params(""), {samples(12, {Column::doubles("yield", yield)})});
      if (c.en == nullptr) {
        EXPECT_EQ(l.status, 0) << c.first[0] << " " << l.en;
        continue;
      }
      EXPECT_EQ(l.status, 2) << c.first[0];
      EXPECT_EQ(l.en, *c.en) << c.first[0];
      EXPECT_EQ(l.zh, *c.zh) << c.first[0];
      ASSERT_EQ(l.logs.size(), 1u);  // the counts come first
    }
  }
}

TEST(SdModelInput, VariablesInCatalogueOrder) {
  // Candidates in another order, a covariate also given as a candidate.
  const Loaded l = load(false,
                        replaced(params(""), "candidates", R"(["rain_b5t0.5","elev_b5t0.5","elev","q_b1"])"),
                        {samples(12, {Column::doubles("q_b1", std::vector<double>(12, 1.0))})});
  ASSERT_TRUE(l.input) << l.en;
  EXPECT_EQ(l.input->names, (std::vector<std::string>{"elev", "rain", "elev_b5t0.5", "rain_b5t0.5", "q_b1"}));
  EXPECT_EQ(l.input->groups, (std::vector<std::string>{"elev", "rain", "elev", "rain", "q"}));
  EXPECT_EQ(l.input->categories, (std::vector<std::string>{"X", "X", "SDA", "SDA", "SDA"}));
  EXPECT_EQ(l.input->select_params.label, "SDO");
  // These defaults come from the sdo method, since no settings were given.
  EXPECT_EQ(l.input->select_params.B, 80);
  // Every setting is given and is read back unchanged.
  const Loaded s = load(true, params(R"("B":7,"frac":0.5,"pi":0.9,"ktop":3,"selectTrees":11,"seed":5)"), {samples(12)});
  ASSERT_TRUE(s.input) << s.en;
  const auto& p = s.input->select_params;
  EXPECT_EQ(p.label, "SDA");
  EXPECT_EQ(p.B, 7);
  EXPECT_EQ(p.frac, 0.5);
  EXPECT_EQ(p.pi, 0.9);
  EXPECT_EQ(p.ktop, 3);
  EXPECT_EQ(p.select_trees, 11);
  EXPECT_EQ(p.seed, 5);
}

// Catalogue and table with `total` candidates v1 … v<total>, the first
// `missing` of them not finite at one usable sample each.
Loaded set_aside_run(int total, int missing, bool sda = false) {
  // Only feature, group and category columns are written. That is enough here, and every variable
  // is put in the group elev.
  std::string cat = "feature,group,category\nelev,elev,X\n";
  std::string names;
  std::vector<Column> cols;
  for (int v = 1; v <= total; ++v) {
    const std::string name = "v" + std::to_string(v);
    cat += name + ",elev,SDA\n";
    names += (v > 1 ? "," : "") + ("\"" + name + "\"");
    // Each variable is a constant 0.5·v. Its NA falls at record v%12: v1 at record 1, v10 at
    // record 10. Every record has a finite yield, so each NA is at a usable sample.
    std::vector<double> values(12, 0.5 * v);
    if (v <= missing) values[static_cast<std::size_t>(v % 12)] = NA;
    cols.push_back(Column::doubles(name, values));
  }
  // The name carries total and missing, so the catalogue of one run does not overwrite another's.
  const std::string path = files().write("aside" + std::to_string(total) + "_" + std::to_string(missing) + ".csv", cat);
  // covariates is a single string here rather than a list, and no "step" key is given. The loader
  // accepts both.
  const std::string p = R"({"samples":"pts","covariates":"elev","candidates":[)" + names +
                        R"(],"y":"yield","blockSize":1,"catalog":")" + path + "\"}";
  return load(sda, p, {samples(12, std::move(cols))});
}

TEST(SdModelInput, VariablesSetAside) {
  struct Case {
    int total, missing;
    std::string list;
  } cases[] = {
      {10, 8, "v1, v2, v3, v4, v5, v6, v7, v8"},
      {10, 9, "v1, v2, v3, v4, v5, v6, v7, v8, …"},
      {2, 1, "v1"},
  };
  for (const Case& c : cases) {
    const Loaded l = set_aside_run(c.total, c.missing);
    ASSERT_TRUE(l.input) << l.en;
    // The counts message comes first. The left-out variables are reported second, as log kind 1.
    ASSERT_EQ(l.logs.size(), 2u);
    EXPECT_EQ(l.logs[1].kind, 1);
    const std::string d = std::to_string(c.missing), t = std::to_string(c.total);
    EXPECT_EQ(l.logs[1].en, d + " of " + t +
                                " SDO variables were left out because they have missing values at the samples (empty "
                                "neighbourhoods): " + c.list + ".");
    EXPECT_EQ(l.logs[1].zh, "共 " + t + " 个 SDO 变量中,有 " + d + " 个在样本上有缺失值(邻域为空),已去掉:" + c.list + "。");
    // The kept names are elev plus the complete candidates. names[1] being v(missing+1) shows that
    // catalogue order survives the removal.
    ASSERT_EQ(l.input->names.size(), static_cast<std::size_t>(1 + c.total - c.missing));
    EXPECT_EQ(l.input->names[1], "v" + std::to_string(c.missing + 1));
    EXPECT_EQ(l.input->names.size(), l.input->columns.size());
  }
  // sda: the counts, the variables left out, then the blocks.
  const Loaded a = set_aside_run(3, 1, true);
  ASSERT_EQ(a.logs.size(), 3u) << a.en;
  EXPECT_EQ(a.logs[1].kind, 1);
  EXPECT_EQ(a.logs[1].en.rfind("1 of 3 SDA variables were left out", 0), 0u) << a.logs[1].en;
  EXPECT_EQ(a.logs[2].kind, 0);
  EXPECT_EQ(a.logs[2].en.rfind("Spatial blocks of 1 km on +proj=aea ", 0), 0u) << a.logs[2].en;

  // With every candidate left out the load fails, and the counts are the only log line.
  const Loaded all = set_aside_run(3, 3);
  EXPECT_EQ(all.status, 2);
  EXPECT_EQ(all.en, "All 3 SDO variables have missing values at the samples (empty neighbourhoods): use larger buffer "
                    "radii.");
  EXPECT_EQ(all.zh, "全部 3 个 SDO 变量在样本上都有缺失值(邻域为空):请增大缓冲半径。");
  EXPECT_EQ(all.logs.size(), 1u);
}

// 40 points of tests/oracle/sd/sd_blocks.R with R's block ids.
TEST(SdModelInput, SpatialBlocksEqualR) {
  using velmor::testing::read_csv;
  using velmor::testing::to_double;
  // Each row holds longitude, latitude, the expected sda block id and the expected sdo block id,
  // as text.
  const auto rows = read_csv("sd/sd_blocks.csv");
  ASSERT_EQ(rows.size(), 40u);
  std::vector<double> lon, lat, yield, elev, e5, e9, r5;
  std::vector<std::string> sda, sdo;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    lon.push_back(to_double(rows[i][0]));
    lat.push_back(to_double(rows[i][1]));
    sda.push_back(rows[i][2]);
    sdo.push_back(rows[i][3]);
    const double t = static_cast<double>(i);
    yield.push_back(t);
    elev.push_back(t * 2);
    e5.push_back(std::sin(t));
  }
  // A record without y between them does not shift the ids.
  lon.insert(lon.begin() + 5, 170.0);
  lat.insert(lat.begin() + 5, -60.0);
  yield.insert(yield.begin() + 5, NA);
  elev.insert(elev.begin() + 5, 0.0);
  e5.insert(e5.begin() + 5, 0.0);
  const TableBuffer table = xy_table("pts", lon, lat,
                                     {Column::doubles("yield", yield), Column::doubles("elev", elev),
                                      Column::doubles("rain", elev), Column::doubles("elev_b5t0.5", e5)});
  const std::string base = R"({"samples":"pts","covariates":["elev","rain"],"candidates":["elev_b5t0.5"],)"
                           R"("y":"yield","catalog":")" + catalog_path() + "\"";

  const Loaded a = load(true, base + R"(,"blockSize":25})", {table});
  ASSERT_TRUE(a.input) << a.en;
  EXPECT_EQ(a.input->blocks, sda);
  // The first line of this file is the projection text expected in the block message.
  std::ifstream proj_file(velmor::testing::oracle_path("sd/sd_blocks_proj.txt"));
  std::string proj;
  std::getline(proj_file, proj);
  ASSERT_EQ(a.logs.size(), 2u);
  EXPECT_EQ(a.logs[1].en, "Spatial blocks of 25 km on " + proj + ".");
  EXPECT_EQ(a.logs[1].zh, "空间块边长 25 km,投影为 " + proj + "。");
  // The block message prints 0.125 without rounding it.
  const Loaded small = load(true, base + R"(,"blockSize":0.125})", {table});
  ASSERT_TRUE(small.input) << small.en;
  EXPECT_EQ(small.logs[1].en, "Spatial blocks of 0.125 km on " + proj + ".");

  // The sdo method on the same table yields the file's sdo ids and writes no block message.
  const Loaded o = load(false, base + R"(,"blockSize":0.5})", {table});
  ASSERT_TRUE(o.input) << o.en;
  EXPECT_EQ(o.input->blocks, sdo);
  EXPECT_EQ(o.logs.size(), 1u);  // no block message on raw coordinates
}

// --- catalogue reader ---

struct Read {
  std::vector<velmor::methods::sd::VariableSpec> recipes;
  int status = 0;
  std::string en, zh;
};

Read read(bool sda, const std::string& catalog_text, const std::vector<std::string>& names) {
  // The counter gives each call its own file name, so files written by earlier calls stay
  // untouched for the rest of the run.
  static int count = 0;
  const std::string path = files().write("read" + std::to_string(++count) + ".csv", catalog_text);
  Read out;
  const Error e = velmor::methods::sd::testing::error_of([&] {
    out.recipes = velmor::methods::sd::read_catalog(Params::parse(R"({"catalog":")" + path + "\"}"), names,
                                         sda ? sda_method() : sdo_method());
  });
  // Same mapping as in load: 0 means read_catalog returned without a failure.
  out.status = e.status() < 0 ? 0 : e.status();
  out.en = e.en();
  out.zh = e.zh();
  return out;
}

TEST(SdCatalogReader, NumbersAndTexts) {
  // Extra columns anywhere; "group" twice: the right-hand one counts.
  const std::string text =
      "min_cells,feature,group,s,extra,sign,operator,buffer,group,tau\n"
      "short\n"
      "10.9,a,left,NA,x,pos,zsum,NA,right_a,0.5\n"
      "-3.7,b,left,2.5 km,x,neg,count,2.5 km,right_b,  0.25e1z\n"
      "1e30,c,left,0x10,x,,rawsum,0x10,right_c,inf\n"
      "nan,d,left,-1e999,x,pos,zsum,nan,right_d,\n"
      "-1e30,e,left,1,x,pos,zsum,+.5,right_e,NA\n"
      "7,a,later,1,x,neg,count,99,later,0.9\n";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::int64_t big = std::numeric_limits<std::int64_t>::max(), small = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string name, group, sign, op;
    double buffer, tau, s;
    std::int64_t min_cells;
  } cases[] = {
      {"a", "right_a", "pos", "zsum", 0, 0.5, 0, 10},  // "NA" reads 0; the upper of two rows
      {"b", "right_b", "neg", "count", 2.5, 2.5, 2.5, -3},
      {"c", "right_c", "", "rawsum", 16, kInf, 16, big},
      {"d", "right_d", "pos", "zsum", nan, 0, -kInf, 0},
      {"e", "right_e", "pos", "zsum", 0.5, 0, 1, small},
      {"a", "right_a", "pos", "zsum", 0, 0.5, 0, 10},  // asked twice: the same record
  };
  std::vector<std::string> names;
  for (const Case& c : cases) names.push_back(c.name);
  const Read o = read(false, text, names);
  ASSERT_EQ(o.status, 0) << o.en;
  const Read a = read(true, text, names);
  ASSERT_EQ(a.status, 0) << a.en;
  ASSERT_EQ(o.recipes.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const auto& so = o.recipes[i];
    const auto& sa = a.recipes[i];
    EXPECT_EQ(so.name, c.name);
    EXPECT_EQ(so.group, c.group) << c.name;
    EXPECT_EQ(so.sign, c.sign) << c.name;
    EXPECT_EQ(so.operation, c.op) << c.name;
    // NaN never compares equal to itself, so the NaN case is checked with isnan.
    EXPECT_TRUE(std::isnan(c.buffer) ? std::isnan(so.buffer) : so.buffer == c.buffer) << c.name << " " << so.buffer;
    EXPECT_TRUE(so.s == c.s) << c.name << " " << so.s;
    EXPECT_EQ(so.min_cells, c.min_cells) << c.name;
    // Both runs read the same text, and each method fills only its own fields.
    EXPECT_EQ(so.tau, 0) << c.name;  // sdo leaves tau alone
    // sda reads tau and leaves the sdo fields empty.
    EXPECT_EQ(sa.group, c.group);
    EXPECT_TRUE(sa.tau == c.tau) << c.name << " " << sa.tau;
    EXPECT_EQ(sa.sign, "");
    EXPECT_EQ(sa.operation, "");
    EXPECT_EQ(sa.s, 0);
    EXPECT_EQ(sa.min_cells, 0);
  }
}

TEST(SdCatalogReader, Failures) {
  // Carries every column either method needs, so only the names or an added row can fail it.
  const std::string full = "feature,group,buffer,tau,operator,sign,s,min_cells\nv,g,1,0.5,zsum,pos,2,10\n";
  struct Case {
    bool sda;
    std::string text;
    std::vector<std::string> names;
    int status;
    std::string en, zh;
  } cases[] = {
      {true, "", {"v"}, 2, "The variable catalogue has no column feature: run the Scales step again.",
       "变量目录没有 feature 列:请重新运行“尺度”一步。"},
      {true, "\xEF\xBB\xBF\n\n", {}, 2, "The variable catalogue has no column feature: run the Scales step again.", ""},
      {false, "feature,buffer\nv,1\n", {"v"}, 2, "The variable catalogue has no column group: run the Scales step again.",
       ""},
      {true, "feature,group\nv,g\n", {"v"}, 2, "The variable catalogue has no column buffer: run the Scales step again.",
       ""},
      {true, "feature,group,buffer,sign,s,min_cells,operator\nv,g,1,pos,2,10,zsum\n", {"v"}, 2,
       "The variable catalogue has no column tau: run the Scales step again.", ""},
      {false, "feature,group,buffer,tau,operator,min_cells\nv,g,1,0.5,zsum,10\n", {"v"}, 2,
       "The variable catalogue has no column sign: run the Scales step again.",
       "变量目录没有 sign 列:请重新运行“尺度”一步。"},
      {false, "feature,group,buffer,operator,sign,s\nv,g,1,zsum,pos,2\n", {"v"}, 2,
       "The variable catalogue has no column min_cells: run the Scales step again.", ""},
      {false, "Feature,group,buffer,operator,sign,s,min_cells\n", {}, 2,
       "The variable catalogue has no column feature: run the Scales step again.", ""},
      {false, full, {"v", "w"}, 2, "The SDO variable w is not in the variable catalogue.",
       "SDO 变量 w 不在变量目录中。"},
      {true, full, {"v "}, 2, "The SDA variable v  is not in the variable catalogue.", ""},
      {false, "feature,group,buffer,operator,sign,s,min_cells\nv,g,1,zsum,pos\n", {"v"}, 2,
       "The variable catalogue row of v is incomplete: run the Scales step again.",
       "变量目录中 v 的行不完整:请重新运行“尺度”一步。"},
      {true, full + "\"w,g\n", {"v"}, 2, "", ""},
  };
  for (const Case& c : cases) {
    const Read r = read(c.sda, c.text, c.names);
    EXPECT_EQ(r.status, c.status) << c.text << "\n" << r.en;
    if (!c.en.empty()) {
      EXPECT_EQ(r.en, c.en) << c.text;
    }
    if (!c.zh.empty()) {
      EXPECT_EQ(r.zh, c.zh) << c.text;
    }
  }
  // No names: an empty list once the columns pass; sda needs no sdo column.
  const Read none = read(true, "feature,group,buffer,tau\n", {});
  EXPECT_EQ(none.status, 0) << none.en;
  EXPECT_TRUE(none.recipes.empty());
  EXPECT_EQ(read(false, "feature,group,buffer,operator,sign,s,min_cells\n", {}).status, 0);

  // "catalog" itself.
  const velmor::methods::sd::Method& m = sdo_method();
  // An absent key and a null value both count as missing and give status 1.
  for (const char* p : {R"({})", R"({"catalog":null})"}) {
    EXPECT_VELMOR_ERROR(velmor::methods::sd::read_catalog(Params::parse(p), {"v"}, m), 1,
                        "Missing required parameter 'catalog'.", "缺少必需的参数 'catalog'。");
  }
  const std::string none_csv = files().path("none.csv");
  // Even with no names asked for, a file that cannot be opened fails with status 2.
  EXPECT_VELMOR_ERROR(velmor::methods::sd::read_catalog(Params::parse(R"({"catalog":")" + none_csv + "\"}"), {}, m), 2,
                      "Cannot open file '" + none_csv + "'.", "无法打开文件 '" + none_csv + "'。");
}

}  // namespace sd_model_input_tests
