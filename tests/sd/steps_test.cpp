// The sda and sdo entries: step dispatch, the field steps' checks, outputs
// and messages, and equal results across run modes and thread counts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>
#include <tuple>

#include "core/run_method.hpp"
#include "sd_support.hpp"
#include "worker/wire.hpp"

namespace {

using velmor::Column;
using velmor::TableBuffer;
using velmor::methods::sd::testing::xy_table;

// Holds run_method's outcome as a caller sees it: the status, both messages (empty when absent),
// and the result as wire bytes, which the mode and thread tests compare.
struct Outcome {
  int status = 0;
  std::string en, zh;
  std::vector<unsigned char> bytes;
};

// Passes the tables in the given order, with threads and mode as options, then turns the result
// into wire bytes in two passes. A counting writer measures the size, and a memory writer fills a
// buffer of exactly that size.
Outcome run(const char* method, const std::string& params, const std::vector<const TableBuffer*>& tables,
            int threads = 1, int mode = 0, velmor_progress_fn progress = nullptr, void* user = nullptr) {
  std::vector<velmor_table> records;
  for (const TableBuffer* t : tables) records.push_back(t->table());
  const velmor_options options{threads, mode};
  velmor_result* r =
      velmor::run_method(method, params.c_str(), records.data(), static_cast<int>(records.size()), &options,
                         progress, user);
  // Null messages become empty strings, so a success compares equal to "".
  Outcome o{r->status, r->message_en ? r->message_en : "", r->message_zh ? r->message_zh : "", {}};
  velmor::wire::Writer counter = velmor::wire::Writer::counting();
  velmor::wire::write_result(counter, *r);
  o.bytes.resize(counter.count());
  velmor::wire::Writer writer = velmor::wire::Writer::to_memory(o.bytes.data(), o.bytes.size());
  velmor::wire::write_result(writer, *r);
  // The result is freed only after both passes have read it.
  velmor_result_free(r);
  return o;
}

// Samples carry "elev" only; the grid has elev and rain, in degrees (sda)
// that also serve as planar coordinates (sdo).
struct Layers {
  TableBuffer samples, grid;
  // Four samples inside the grid's span carry elev but not rain, so rain is taken from the grid as
  // a baseline column.
  Layers()
      : samples(xy_table("pts", {100.12, 100.2, 100.37, 100.4}, {30.11, 30.25, 30.22, 30.4},
                         {Column::doubles("elev", {1, 2, 3, 4})})),
        grid(make_grid()) {}
  // Builds ten by ten cells, 0.05 apart, from (100, 30) to (100.45, 30.45). rain is NaN where i %
  // 7 == 3, 40 where i % 13 == 0, and cos(0.4 i) elsewhere, so 40 is its largest value. i = 52
  // meets both tests and is NaN, because that check comes first. elev_b1t0 copies rain under the
  // name an sda variable of elev at radius 1 and quantile 0 would get.
  static TableBuffer make_grid() {
    std::vector<double> x, y, elev, rain;
    for (int i = 0; i < 100; ++i) {
      x.push_back(100 + (i % 10) * 0.05);
      y.push_back(30 + (i / 10) * 0.05);
      elev.push_back(std::sin(i * 0.9) * 20 + i);
      rain.push_back(i % 7 == 3 ? NAN : (i % 13 == 0 ? 40.0 : std::cos(i * 0.4)));
    }
    return xy_table("cells", x, y,
                    {Column::doubles("elev", elev), Column::doubles("rain", rain), Column::doubles("elev_b1t0", rain)});
  }
  // Samples first, grid second: the order the tests pass to run_method and Inputs.
  std::vector<const TableBuffer*> both() const { return {&samples, &grid}; }
};

// Radii 5 and 12, which sda checks against km.
const char* kSdaBase = R"("samples":"pts","grid":"cells","covariates":["elev","rain"],"buffers":[5,12])";
// Radii 0.06 and 0.2, in the coordinates' own unit, for sdo.
const char* kSdoBase = R"("samples":"pts","grid":"cells","covariates":["elev","rain"],"buffers":[0.06,0.2])";

// Requests with their own covariates and radii.
std::string request(const std::string& covariates, const std::string& buffers, const std::string& extra) {
  return R"({"samples":"pts","grid":"cells","covariates":)" + covariates + R"(,"buffers":)" + buffers +
         (extra.empty() ? "" : "," + extra) + "}";
}

// Wraps a base's members in braces and appends extra after a comma when it is not empty.
std::string with(const char* base, const std::string& extra) {
  return "{" + std::string(base) + (extra.empty() ? "" : "," + extra) + "}";
}

// step accepts null or "field" as the field step. Other strings, a different case included, fail
// with status 1, and a number fails on its type. Keys unknown to the field step fail unless they
// start with an underscore. The select and cv steps check their own key lists, so the field step's
// grid or buffers trip them.
TEST(SdSteps, DispatchAndKeyLists) {
  const Layers l;
  struct Case {
    const char* method;
    std::string params;
    int status;
    const char* en;
  } cases[] = {
      {"sda", with(kSdaBase, ""), 0, ""},
      {"sda", with(kSdaBase, R"("step":null)"), 0, ""},
      {"sdo", with(kSdoBase, R"("step":"field")"), 0, ""},
      {"sda", with(kSdaBase, R"("step":"Field")"), 1,
       "Parameter 'step' must be one of: field, select, cv (got 'Field')."},
      {"sdo", with(kSdoBase, R"("step":"predict")"), 1,
       "Parameter 'step' must be one of: field, select, cv (got 'predict')."},
      {"sda", with(kSdaBase, R"("step":3)"), 1, "Parameter 'step' must be a string."},
      {"sdo", with(kSdoBase, R"("quantiles":[0.5])"), 1, "Unknown parameter 'quantiles'."},
      {"sda", with(kSdaBase, R"("B":10)"), 1, "Unknown parameter 'B'."},
      {"sda", with(kSdaBase, R"("s":1)"), 1, "Unknown parameter 's'."},
      {"sda", with(kSdaBase, R"("_layer":"x")"), 0, ""},
      // The select step tests its own key list.
      {"sda", with(kSdaBase, R"("step":"select")"), 1, "Unknown parameter 'grid'."},
      // The cv step tests the keys with its own list: the field step's are not in it.
      {"sdo", with(kSdoBase, R"("step":"cv")"), 1, "Unknown parameter 'buffers'."},
      {"sda", with(kSdaBase, R"("step":"cv")"), 1, "Unknown parameter 'buffers'."},
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.method, c.params, l.both());
    EXPECT_EQ(o.status, c.status) << c.params << " " << o.en;
    if (c.status != 0) {
      EXPECT_EQ(o.en, c.en) << c.params;
    }
  }
  // The Chinese text of an unknown-key error.
  EXPECT_EQ(run("sda", with(kSdaBase, R"("B":10)"), l.both()).zh, "未知参数“B”。");
}

// Eight threads ask for the sda record at once, and all must get the same address. The two records
// differ in name, km flag and map key: sda has no map writer and an empty key, while sdo uses
// outliermaps.
TEST(SdSteps, MethodRecordsAreSingleAndDiffer) {
  const velmor::methods::sd::Method* seen[8] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back([&seen, t] { seen[t] = &velmor::methods::sd::sda_method(); });
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, &velmor::methods::sd::sda_method());
  const auto& a = velmor::methods::sd::sda_method();
  const auto& o = velmor::methods::sd::sdo_method();
  EXPECT_EQ(a.name, "SDA");
  EXPECT_EQ(o.id, "sdo");
  EXPECT_EQ(a.labels.model_label, "X + SDA");
  EXPECT_TRUE(o.labels.annotate_change);
  EXPECT_TRUE(a.km);
  EXPECT_FALSE(o.km);
  EXPECT_FALSE(static_cast<bool>(a.map_writer));
  EXPECT_EQ(a.map_key, "");
  EXPECT_EQ(o.map_key, "outliermaps");
}

// Parameter errors give status 1, and a layer that fails the degree check gives status 2.
// Quantiles 0.5 and 0.50 parse to one number and so count as a repeat, and min_cells above
// 1000000000 is out of range.
TEST(SdSteps, FieldStepErrors) {
  const Layers l;
  // A sample at x 400, which sda rejects as not a longitude in degrees.
  const TableBuffer far = xy_table("pts", {10, 400}, {10, 10});
  struct Case {
    const char* method;
    std::string params;
    std::vector<const TableBuffer*> tables;
    int status;
    const char* en;
    const char* zh;
  } cases[] = {
      {"sda", with(kSdaBase, R"("quantiles":0.5)"), l.both(), 1, "Parameter 'quantiles' must be a list of numbers.",
       "参数 'quantiles' 必须是数字列表。"},
      {"sda", with(kSdaBase, R"("quantiles":[])"), l.both(), 1, "Give at least one quantile.", "请至少给出一个分位数。"},
      {"sda", with(kSdaBase, R"("quantiles":[0.5,1.2])"), l.both(), 1, "Quantiles must lie between 0 and 1.",
       "分位数必须在 0 到 1 之间。"},
      {"sda", with(kSdaBase, R"("quantiles":[0.5,0.50])"), l.both(), 1, "The quantile 0.5 is given twice.",
       "分位数 0.5 重复了。"},
      {"sda", with(kSdaBase, ""), {&far, &l.grid}, 2,
       "Layer pts has coordinates that are not longitude/latitude in degrees (400, 10).",
       "图层 pts 的坐标不是以度为单位的经纬度(400, 10)。"},
      {"sdo", with(kSdoBase, R"("s":"2")"), l.both(), 1, "Parameter 's' must be a number.", "参数 's' 必须是数字。"},
      {"sdo", with(kSdoBase, R"("s":-1)"), l.both(), 1, "The threshold s must be zero or a positive number.",
       "阈值 s 必须是零或正数。"},
      {"sdo", with(kSdoBase, R"("statistic":1)"), l.both(), 1, "Parameter 'statistic' must be a string.",
       "参数 'statistic' 必须是字符串。"},
      {"sdo", with(kSdoBase, R"("statistic":"Count")"), l.both(), 1,
       "Parameter 'statistic' must be one of: zsum, rawsum, count (got 'Count').",
       "参数 'statistic' 必须是以下之一:zsum, rawsum, count(实际为 'Count')。"},
      {"sdo", with(kSdoBase, R"("min_cells":2.5)"), l.both(), 1, "Parameter 'min_cells' must be an integer.",
       "参数 'min_cells' 必须是整数。"},
      {"sdo", with(kSdoBase, R"("min_cells":-1)"), l.both(), 1,
       "Parameter 'min_cells' must be between 0 and 1000000000 (got -1).",
       "参数 'min_cells' 必须在 0 与 1000000000 之间(实际为 -1)。"},
      {"sdo", with(kSdoBase, R"("min_cells":1e10)"), l.both(), 1,
       "Parameter 'min_cells' must be between 0 and 1000000000 (got 10000000000).", nullptr},
      {"sda", R"({"samples":"pts","grid":"cells","covariates":["elev_b1t0","elev"],"buffers":[1],"quantiles":[0]})",
       l.both(), 1, "The name elev_b1t0 would be given to two columns: a covariate and a variable. Rename the covariate.",
       nullptr},
  };
  // Each case compares the status and the English text. The Chinese text is checked only where the
  // case gives one.
  for (const Case& c : cases) {
    const Outcome o = run(c.method, c.params, c.tables);
    EXPECT_EQ(o.status, c.status) << c.params << " " << o.en;
    EXPECT_EQ(o.en, c.en) << c.params;
    if (c.zh) {
      EXPECT_EQ(o.zh, c.zh) << c.params;
    }
  }
  // Edge values that must pass: s of zero, negative zero or null, min_cells at its upper bound,
  // and statistic null or rawsum.
  for (const char* ok : {R"("s":0)", R"("s":-0.0)", R"("s":null)", R"("min_cells":1000000000)",
                         R"("statistic":null)", R"("statistic":"rawsum")"})
    EXPECT_EQ(run("sdo", with(kSdoBase, ok), l.both()).status, 0) << ok;
}

// A result taken straight from run_sda or run_sdo, with the log lines it wrote.
struct Direct {
  velmor::Result result;
  std::vector<velmor::LogLine> logs;
};

// Calls the step directly with 2 threads, serial for mode 1 and normal otherwise. Unlike run, it
// catches no errors, so only requests that succeed belong here.
Direct run_direct(bool sda, const std::string& params, const Layers& l, int mode = 0) {
  const velmor_table records[] = {l.samples.table(), l.grid.table()};
  const velmor::Inputs inputs(records, 2);
  velmor::Context ctx(2, mode == 1 ? velmor::Mode::serial : velmor::Mode::normal);
  const velmor::Params p = velmor::Params::parse(params);
  Direct d{sda ? velmor::methods::sd::run_sda(p, inputs, ctx) : velmor::methods::sd::run_sdo(p, inputs, ctx), {}};
  d.logs = ctx.take_logs();
  return d;
}

std::vector<std::string> names_of(const velmor::Output& o) {
  std::vector<std::string> n;
  for (const Column& c : o.columns) n.push_back(c.name);
  return n;
}

TEST(SdSteps, SdaFieldOutputsAndMessages) {
  const Layers l;
  // With radii 0.5 and 12 and the default quantiles, each covariate and radius gives 11 columns
  // (quantiles 0, 0.1 up to 1), so 2 × 2 × 11 = 44 variables follow the rain baseline.
  const Direct d = run_direct(true, request(R"(["elev","rain"])", "[0.5,12]", ""), l);
  ASSERT_EQ(d.result.outputs.size(), 2u);
  const velmor::Output& vars = d.result.outputs[0];
  EXPECT_EQ(vars.id, "variables");
  EXPECT_EQ(vars.input, "pts");
  // rain (lacking) first, then 2 x 2 x 11 generated columns.
  ASSERT_EQ(vars.columns.size(), 1u + 44u);
  EXPECT_EQ(vars.columns[0].name, "rain");
  // Within a radius, the names run through the quantiles: index 1 is t0, 4 is t0.3 and 11 is t1,
  // then index 12 starts radius 12.
  EXPECT_EQ(vars.columns[1].name, "elev_b0.5t0");
  EXPECT_EQ(vars.columns[4].name, "elev_b0.5t0.3");
  EXPECT_EQ(vars.columns[11].name, "elev_b0.5t1");
  EXPECT_EQ(vars.columns[12].name, "elev_b12t0");
  const velmor::Output& cat = d.result.outputs[1];
  EXPECT_EQ(cat.id, "catalog");
  EXPECT_EQ(cat.columns.size(), 9u);
  // The catalogue has a row for elev and for rain, then one for each of the 44 variables.
  EXPECT_EQ(cat.columns[0].size(), 2u + 44u);
  // elev comes from the samples, and rain from the nearest cell.
  EXPECT_EQ(*cat.columns[3].string_values[0], "sample");
  EXPECT_EQ(*cat.columns[3].string_values[1], "nearest");
  EXPECT_EQ(*cat.columns[8].string_values[2], "样本 0.5 km 内格元上 elev 的 0 分位数。");
  EXPECT_EQ(*cat.columns[7].string_values[5], "Quantile 0.3 of elev in the grid cells within 0.5 km of the sample.");
  // Row 5 is quantile 0.3. Its stored value is the double 3 × 0.1, which is 0.30000000000000004,
  // not the literal 0.3.
  EXPECT_EQ(cat.columns[6].double_values[5], 0.30000000000000004);
  // The four logs are the baseline warning about rain, the summary, the missing-value warning and
  // the same-value warning.
  ASSERT_EQ(d.logs.size(), 4u);
  EXPECT_EQ(d.logs[0].kind, 1);  // the baseline's warning about rain
  EXPECT_EQ(d.logs[1].en, "4 samples, 100 grid cells, 2 covariates → 44 SDA variables.");
  EXPECT_EQ(d.logs[1].zh, "4 个样本,100 个格元,2 个协变量 → 44 个 SDA 变量。");
  EXPECT_EQ(d.logs[2].kind, 1);
  // Counts the variables with at least one NaN, the number the missing-value warning must start
  // with.
  int with_na = 0;
  for (std::size_t j = 1; j < vars.columns.size(); ++j) {
    bool na = false;
    for (double v : vars.columns[j].double_values) na |= std::isnan(v);
    with_na += na;
  }
  EXPECT_GT(with_na, 0);  // the 0.5 km radius misses most samples
  EXPECT_EQ(d.logs[2].en.rfind(std::to_string(with_na) + " of 44 SDA variables have missing values: some samples", 0),
            0u)
      << d.logs[2].en;
  // Every sample has a cell of rain 40, the grid's largest value, within 12 km.
  EXPECT_EQ(d.logs[3].en.rfind("1 of 44 SDA variables have the same value at every sample (rain_b12t1).", 0), 0u)
      << d.logs[3].en;

  const Direct order = run_direct(true, request(R"(["elev"])", "[50]", R"("quantiles":[1,0])"), l);
  // The quantiles keep the order given, 1 before 0, in the column names.
  EXPECT_EQ(names_of(order.result.outputs[0]), (std::vector<std::string>{"elev_b50t1", "elev_b50t0"}));
  // Samples carry elev, no NA: the summary, and 50 km reach every cell.
  ASSERT_EQ(order.logs.size(), 2u);
  EXPECT_EQ(order.logs[1].en.rfind("2 of 2 SDA variables have the same value at every sample (elev_b50t1, elev_b50t0).", 0),
            0u)
      << order.logs[1].en;
}

TEST(SdSteps, SdoFieldOutputsAndZeroWarning) {
  const Layers l;
  const Direct d = run_direct(false, with(kSdoBase, R"("statistic":"rawsum","s":1,"min_cells":3)"), l);
  const velmor::Output& vars = d.result.outputs[0];
  // After the rain baseline, each covariate gives its p variables for each radius and then its n
  // variables.
  EXPECT_EQ(names_of(vars), (std::vector<std::string>{"rain", "elev_p_b0.06", "elev_p_b0.2", "elev_n_b0.06",
                                                      "elev_n_b0.2", "rain_p_b0.06", "rain_p_b0.2", "rain_n_b0.06",
                                                      "rain_n_b0.2"}));
  const velmor::Output& cat = d.result.outputs[1];
  EXPECT_EQ(cat.columns.size(), 11u);
  // Catalogue row 2, the first variable, records the statistic and the values 1 and 3 given for s
  // and min_cells.
  EXPECT_EQ(*cat.columns[3].string_values[2], "rawsum");
  EXPECT_EQ(cat.columns[7].double_values[2], 1.0);
  EXPECT_EQ(cat.columns[8].double_values[2], 3.0);

  // min_cells beyond every neighbourhood: all variables zero.
  const Direct two = run_direct(false, request(R"(["elev"])", "[0.06]", R"("min_cells":1000)"), l);
  // There are only two logs, because elev comes from the samples: no baseline warning precedes the
  // summary and the zero warning.
  ASSERT_EQ(two.logs.size(), 2u);
  EXPECT_EQ(two.logs[1].en,
            "2 of 2 SDO variables are zero at every sample (elev_p_b0.06, elev_n_b0.06). Check that the buffer radii "
            "are in the coordinates' unit and that samples and grid overlap; otherwise the radius holds fewer than "
            "min_cells cells, or the threshold s is too strict.");
  const Direct ten =
      run_direct(false, request(R"(["elev","rain"])", "[0.01,0.02,0.03,0.04,0.05]", R"("min_cells":1000)"), l);
  // Three logs here, because rain again needs the baseline warning.
  ASSERT_EQ(ten.logs.size(), 3u);
  EXPECT_EQ(ten.logs[2].en.rfind("20 of 20 SDO variables are zero at every sample (elev_p_b0.01, elev_p_b0.02, "
                                 "elev_p_b0.03, elev_p_b0.04, elev_p_b0.05, elev_n_b0.01, elev_n_b0.02, "
                                 "elev_n_b0.03, …). Check",
                                 0),
            0u)
      << ten.logs[2].en;
  // The Chinese list puts no space between the last name and "…".
  EXPECT_NE(ten.logs[2].zh.find("elev_n_b0.03,…)。"), std::string::npos) << ten.logs[2].zh;
}

// A grid of 40 cells around the samples of Layers: elev varies, rain as given.
TableBuffer grid_with_rain(const std::function<double(int)>& rain_at) {
  std::vector<double> x, y, elev, rain;
  for (int i = 0; i < 40; ++i) {
    x.push_back(100 + (i % 8) * 0.05);
    y.push_back(30 + (i / 8) * 0.05);
    elev.push_back(i);
    rain.push_back(rain_at(i));
  }
  return xy_table("cells", x, y, {Column::doubles("elev", elev), Column::doubles("rain", rain)});
}

// Empty layers, and an sdo covariate whose standard deviation overflows, give status 2 in both
// modes. sda, which works from quantiles, accepts the overflowing, flat and one-cell grids.
TEST(SdSteps, FieldStepRefusesEmptyLayersAndCovariatesWhoseSpreadOverflows) {
  const Layers l;
  const TableBuffer no_samples = xy_table("pts", {}, {}, {Column::doubles("elev", {})});
  const TableBuffer no_cells = xy_table("cells", {}, {}, {Column::doubles("elev", {}), Column::doubles("rain", {})});
  // Values of ±1.7e308 alternate, so their spread cannot be held in a double.
  const TableBuffer huge_grid = grid_with_rain([](int i) { return i % 2 ? 1.7e308 : -1.7e308; });
  const TableBuffer flat_grid = grid_with_rain([](int i) { return i % 5 == 0 ? NAN : 5.0; });
  const TableBuffer one_cell = xy_table("cells", {100.1}, {30.1}, {Column::doubles("elev", {3}), Column::doubles("rain", {4})});
  // The text names the empty layer, and the same wording serves samples and cells.
  const std::string empty_pts_en = "Layer pts has no rows: the variables need at least one sample and one grid cell.";
  const std::string empty_pts_zh = "图层 pts 没有行:生成变量至少需要一个样本和一个格元。";
  const std::string empty_cells_en =
      "Layer cells has no rows: the variables need at least one sample and one grid cell.";
  struct Case {
    const char* method;
    std::string params;
    std::vector<const TableBuffer*> tables;
    std::string en, zh;
  } cases[] = {
      {"sda", with(kSdaBase, ""), {&no_samples, &l.grid}, empty_pts_en, empty_pts_zh},
      {"sdo", with(kSdoBase, ""), {&no_samples, &l.grid}, empty_pts_en, empty_pts_zh},
      {"sda", with(kSdaBase, ""), {&l.samples, &no_cells}, empty_cells_en, ""},
      {"sdo", with(kSdoBase, ""), {&l.samples, &no_cells}, empty_cells_en, ""},
      {"sdo", with(kSdoBase, ""), {&l.samples, &huge_grid},
       "Variable 'rain' has values too large to standardise (its standard deviation overflows); rescale it, e.g. "
       "divide by a power of ten.",
       "变量“rain”的数值过大,无法标准化(标准差溢出);请先缩放,例如除以 10 的幂。"},
  };
  for (const Case& c : cases) {
    for (const int mode : {0, 1}) {
      const Outcome o = run(c.method, c.params, c.tables, 2, mode);
      EXPECT_EQ(o.status, 2) << c.method << " " << c.en << " " << o.en;
      EXPECT_EQ(o.en, c.en) << c.method;
      if (!c.zh.empty()) {
        EXPECT_EQ(o.zh, c.zh) << c.method;
      }
    }
  }
  // A grid far from every sample: not one SDA value, refused after the summary.
  const TableBuffer far_cell =
      xy_table("cells", {120, 120.01}, {10, 10}, {Column::doubles("elev", {3, 4}), Column::doubles("rain", {4, 5})});
  for (const int mode : {0, 1}) {
    // sda reaches its summary, then refuses, because no variable has a value at any sample.
    const Outcome o = run("sda", with(kSdaBase, ""), {&l.samples, &far_cell}, 2, mode);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.en,
              "None of the 44 SDA variables has a value at any sample: no sample has a grid cell with a value within "
              "the buffer radii. Check that samples and grid overlap and that the radii are in km.");
    EXPECT_EQ(o.zh,
              "44 个 SDA 变量在所有样本上都没有值:没有样本的缓冲半径内有有值的格元。请检查样本与格网是否重叠、缓冲半径"
              "是否以 km 为单位。");
  }
  // Quantiles need no spread: sda takes these grids as they are.
  EXPECT_EQ(run("sda", with(kSdaBase, ""), {&l.samples, &one_cell}).status, 0);
  EXPECT_EQ(run("sda", with(kSdaBase, ""), {&l.samples, &flat_grid}).status, 0);
  EXPECT_EQ(run("sda", with(kSdaBase, ""), {&l.samples, &huge_grid}).status, 0);
}

// Returns the first output with that id, or nullptr.
const velmor::Output* output(const velmor::Result& r, const std::string& id) {
  for (const velmor::Output& o : r.outputs)
    if (o.id == id) return &o;
  return nullptr;
}

// Returns the first column with that name, or nullptr.
const Column* column(const velmor::Output& o, const std::string& name) {
  for (const Column& c : o.columns)
    if (c.name == name) return &c;
  return nullptr;
}

// A covariate without outliers has zero strengths: they are written, named in
// the zero warning, and leave the other covariates' variables as they are.
TEST(SdSteps, SdoCovariatesWithoutSpreadGiveZerosWithTheZeroWarning) {
  const Layers l;
  // rain all zero gives no rain outliers. The elev-only run on this grid is the reference for
  // elev's values.
  const TableBuffer rain_free = grid_with_rain([](int) { return 0.0; });
  struct Case {
    const char* what;
    TableBuffer grid;
  };
  // Each grid leaves rain without spread among its finite values: constant, constant with gaps, a
  // single value, no value, or constant beside one infinite cell.
  const Case cases[] = {
      {"constant", grid_with_rain([](int) { return 5.0; })},
      {"constant where it has a value", grid_with_rain([](int i) { return i % 5 == 0 ? NAN : 5.0; })},
      {"a value in one cell only", grid_with_rain([](int i) { return i == 17 ? 4.0 : NAN; })},
      {"no value at all", grid_with_rain([](int) { return NAN; })},
      {"constant but one infinite cell", grid_with_rain([](int i) { return i == 3 ? INFINITY : -2.5; })},
  };
  // One radius and two covariates give 2 × 1 × 2 = 4 SDO variables.
  const std::string params = request(R"(["elev","rain"])", "[0.2]", R"("s":1,"min_cells":2)");
  const std::string elev_only = request(R"(["elev"])", "[0.2]", R"("s":1,"min_cells":2)");
  const Outcome alone = run("sdo", elev_only, {&l.samples, &rain_free});
  ASSERT_EQ(alone.status, 0) << alone.en;
  for (const Case& c : cases) {
    // The single-thread normal run gives the reference bytes. 8 threads, and serial with 1 or 8
    // threads, must match it.
    const Outcome o = run("sdo", params, {&l.samples, &c.grid}, 1, 0);
    ASSERT_EQ(o.status, 0) << c.what << ": " << o.en;
    for (const auto& [threads, mode] : {std::pair{8, 0}, std::pair{1, 1}, std::pair{8, 1}})
      EXPECT_EQ(run("sdo", params, {&l.samples, &c.grid}, threads, mode).bytes, o.bytes) << c.what;

    // A direct run on the same input, to read the columns and the logs.
    const velmor_table records[] = {l.samples.table(), c.grid.table()};
    const velmor::Inputs inputs(records, 2);
    velmor::Context ctx(1, velmor::Mode::normal);
    const velmor::Result r = velmor::methods::sd::run_sdo(velmor::Params::parse(params), inputs, ctx);
    const velmor::Output& vars = *output(r, "variables");
    for (const char* name : {"rain_p_b0.2", "rain_n_b0.2"}) {
      const Column* col = column(vars, name);
      ASSERT_NE(col, nullptr) << name;
      // Each rain strength must be +0, bit for bit.
      for (const double v : col->double_values) EXPECT_TRUE(velmor::testing::same_bits(v, 0.0)) << c.what << " " << name;
    }
    // elev's variables are those of a request without rain.
    const velmor_table alone_records[] = {l.samples.table(), rain_free.table()};
    const velmor::Inputs alone_inputs(alone_records, 2);
    velmor::Context alone_ctx(1, velmor::Mode::normal);
    const velmor::Result a = velmor::methods::sd::run_sdo(velmor::Params::parse(elev_only), alone_inputs, alone_ctx);
    // rain's lack of spread must leave elev's columns as they are.
    for (const char* name : {"elev_p_b0.2", "elev_n_b0.2"})
      EXPECT_TRUE(velmor::testing::same_bits(column(vars, name)->double_values,
                                             column(*output(a, "variables"), name)->double_values))
          << c.what << " " << name;
    const std::vector<velmor::LogLine> logs = ctx.take_logs();
    // The baseline's warning about rain, the summary, the zero warning (and
    // the infinite cell's warning when the baseline took it).
    ASSERT_GE(logs.size(), 3u) << c.what;
    EXPECT_EQ(logs[1].en, "4 samples, 40 grid cells, 2 covariates → 4 SDO variables.");
    // The zero warning has kind 1 and names only rain's variables.
    EXPECT_EQ(logs[2].kind, 1);
    EXPECT_EQ(logs[2].en,
              "2 of 4 SDO variables are zero at every sample (rain_p_b0.2, rain_n_b0.2). Check that the buffer radii "
              "are in the coordinates' unit and that samples and grid overlap; otherwise the radius holds fewer than "
              "min_cells cells, or the threshold s is too strict.")
        << c.what;
    EXPECT_EQ(logs[2].zh,
              "共 4 个 SDO 变量中,有 2 个在所有样本上都为 0(rain_p_b0.2, rain_n_b0.2)。请检查缓冲半径与坐标单位是否一致、样本与"
              "格网是否重叠;否则是半径内的格元少于 min_cells,或阈值 s 太严。")
        << c.what;
  }
}

// A radius that reaches across the whole grid gives every sample the same
// cells and so the same values: the variables are named in a warning.
TEST(SdSteps, VariablesWithOneValueAtEverySampleAreNamedInAWarning) {
  const Layers l;
  // A single sample, which never counts as the same value at every sample.
  const TableBuffer one_sample = xy_table("pts", {100.2}, {30.2}, {Column::doubles("elev", {2})});
  // The fourth sample, at x 150, lies beyond every radius and so has no values.
  const TableBuffer off_grid =
      xy_table("pts", {100.12, 100.2, 100.37, 150}, {30.11, 30.25, 30.22, 30}, {Column::doubles("elev", {1, 2, 3, 4})});
  // sdo's text asks about the coordinates' unit, and sda's about km.
  const std::string sdo_tail =
      "). Check that the buffer radii are in the coordinates' unit: a radius that reaches across the whole grid gives "
      "every sample the same cells.";
  const std::string sdo_tail_zh = ")。请检查缓冲半径与坐标单位是否一致:半径覆盖整个格网时,每个样本的格元都相同。";
  struct Case {
    const char* what;
    const char* method;
    std::string params;
    const TableBuffer* samples;
    std::string en, zh;  // empty: no such warning
  } cases[] = {
      // The grid spans 0.45 units: radii of 50 and 150 reach every cell from
      // every sample. Over the whole grid R gives elev the strengths 2.108
      // and -2.009 and rain 23.34 and 0: rain's negative ones are zero and
      // stay in the zero warning.
      {"sdo, radii in another unit", "sdo", request(R"(["elev","rain"])", "[50,150]", ""), &l.samples,
       "6 of 8 SDO variables have the same value at every sample (elev_p_b50, elev_p_b150, elev_n_b50, elev_n_b150, "
       "rain_p_b50, rain_p_b150" + sdo_tail,
       "共 8 个 SDO 变量中,有 6 个在所有样本上取值相同(elev_p_b50, elev_p_b150, elev_n_b50, elev_n_b150, rain_p_b50, "
       "rain_p_b150" + sdo_tail_zh},
      {"sdo, radii in the grid's unit", "sdo", request(R"(["elev","rain"])", "[0.06,0.2]", R"("min_cells":2)"),
       &l.samples, "", ""},
      {"sdo, one sample", "sdo", request(R"(["elev","rain"])", "[50,150]", ""), &one_sample, "", ""},
      // 5000 and 15000 km (metres meant) reach every cell: 2 x 2 x 3 variables.
      {"sda, radii in metres", "sda", request(R"(["elev","rain"])", "[5000,15000]", R"("quantiles":[0,0.5,1])"),
       &l.samples,
       "12 of 12 SDA variables have the same value at every sample (elev_b5000t0, elev_b5000t0.5, elev_b5000t1, "
       "elev_b15000t0, elev_b15000t0.5, elev_b15000t1, rain_b5000t0, rain_b5000t0.5, …). Check that the buffer radii "
       "are in km: a radius that reaches across the whole grid gives every sample the same cells.",
       "共 12 个 SDA 变量中,有 12 个在所有样本上取值相同(elev_b5000t0, elev_b5000t0.5, elev_b5000t1, elev_b15000t0, "
       "elev_b15000t0.5, elev_b15000t1, rain_b5000t0, rain_b5000t0.5,…)。请检查缓冲半径是否以 km 为单位:半径覆盖整个格网时,"
       "每个样本的格元都相同。"},
      {"sda, radii in km", "sda", request(R"(["elev"])", "[5,12]", R"("quantiles":[0,0.5,1])"), &l.samples, "", ""},
      // A sample beyond every radius has no value: equal values elsewhere are
      // not the same at every sample (the missing-value warning tells).
      {"sda, a sample without values", "sda", request(R"(["elev"])", "[500]", R"("quantiles":[0.5])"), &off_grid, "",
       ""},
  };
  for (const Case& c : cases) {
    // Each case runs in three settings: 1 and 8 threads in normal mode, and 1 thread serial.
    for (const auto& [threads, mode] : {std::pair{1, 0}, std::pair{8, 0}, std::pair{1, 1}}) {
      const velmor_table records[] = {c.samples->table(), l.grid.table()};
      const velmor::Inputs inputs(records, 2);
      velmor::Context ctx(threads, mode == 1 ? velmor::Mode::serial : velmor::Mode::normal);
      const velmor::Params p = velmor::Params::parse(c.params);
      (void)(std::string(c.method) == "sda" ? velmor::methods::sd::run_sda(p, inputs, ctx)
                                            : velmor::methods::sd::run_sdo(p, inputs, ctx));
      const std::vector<velmor::LogLine> logs = ctx.take_logs();
      const velmor::LogLine* same = nullptr;
      for (const velmor::LogLine& line : logs)
        if (line.en.find("the same value at every sample") != std::string::npos) same = &line;
      if (c.en.empty()) {
        // gtest evaluates the streamed same->en only when the check fails, which is when same is
        // not null.
        EXPECT_EQ(same, nullptr) << c.what << ": " << same->en;
        continue;
      }
      ASSERT_NE(same, nullptr) << c.what;
      EXPECT_EQ(same->kind, 1);
      EXPECT_EQ(same->en, c.en) << c.what;
      EXPECT_EQ(same->zh, c.zh) << c.what;
      // After the summary and any zero or missing-value warning.
      EXPECT_EQ(same, &logs.back()) << c.what;
    }
  }
}

// same_at_every_sample needs at least two values, all equal by ==, with none missing. So 0.0 and
// -0.0 match, and so do two +inf. NA or NaN anywhere makes it false, and so does a difference of
// one ulp at 3.
TEST(SdSteps, OneValueAtEverySampleNeedsTwoSamplesAndNoMissingValue) {
  const double na = velmor_na_real();
  const struct {
    std::vector<double> values;
    bool same;
  } cases[] = {
      {{}, false},           {{3}, false},           {{3, 3}, true},        {{3, 3, 3.0000000000000004}, false},
      {{0.0, -0.0}, true},   {{na, na}, false},      {{3, na, 3}, false},   {{NAN, NAN}, false},
      {{INFINITY, INFINITY}, true}, {{-INFINITY, INFINITY}, false}, {{1, 2}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velmor::methods::sd::same_at_every_sample(c.values), c.same) << ::testing::PrintToString(c.values);
  }
}

TEST(SdSteps, InfiniteGridValuesAreCountedInAWarning) {
  // One sample on the first of three cells; "a" is infinite there. The
  // baseline takes the nearest cell (+inf); of the quantiles of {1, 2, +inf}
  // at 0, 0.5, 0.75 and 1 the last two are +inf (+inf·0.5 + 2·0.5 at 0.75):
  // 2 values of the variables and 1 of the baseline in sda. sdo leaves the
  // infinite cell out of the neighbourhood, so only its baseline is infinite.
  const TableBuffer pts = xy_table("pts", {100}, {30});
  // The cells are 0.001 apart, the first exactly on the sample, so all three lie well within the 5
  // km and 0.01 radii.
  const TableBuffer cells = xy_table("cells", {100, 100.001, 100.002}, {30, 30, 30},
                                     {Column::doubles("a", {INFINITY, 1, 2}), Column::doubles("b", {1, 2, 3})});
  const std::string sda = R"({"samples":"pts","grid":"cells","covariates":["a","b"],"buffers":[5],)"
                          R"("quantiles":[0,0.5,0.75,1]})";
  const std::string sdo = R"({"samples":"pts","grid":"cells","covariates":["a","b"],"buffers":[0.01],"min_cells":1})";
  const std::string tail =
      " are infinite or NaN, because the grid holds infinite values of a; the result holds them as they are (Inf, "
      "-Inf or NaN). Replace the infinite grid values by numbers or by NA.";
  const std::string tail_zh = "为无穷或 NaN;结果中按原样保留(Inf、-Inf 或 NaN)。请把格网中的无穷值改为数值或 NA。";
  struct Case {
    const char* method;
    std::string params;
    std::string en, zh;
    std::vector<std::string> infinite;  // the columns that hold +inf at the sample
  } cases[] = {
      {"sda", sda, "2 values of the SDA variables and 1 value of the baseline columns taken from the grid" + tail,
       "由于格网中 a 含无穷值,SDA 变量中有 2 个值、取自格网的基线列中有 1 个值" + tail_zh,
       {"a", "a_b5t0.75", "a_b5t1"}},
      {"sdo", sdo, "1 value of the baseline columns taken from the grid" + tail,
       "由于格网中 a 含无穷值,取自格网的基线列中有 1 个值" + tail_zh, {"a"}},
  };
  for (const Case& c : cases) {
    const velmor_table records[] = {pts.table(), cells.table()};
    const velmor::Inputs inputs(records, 2);
    velmor::Context ctx(1, velmor::Mode::serial);
    const velmor::Params p = velmor::Params::parse(c.params);
    const velmor::Result r = std::string(c.method) == "sda" ? velmor::methods::sd::run_sda(p, inputs, ctx)
                                                            : velmor::methods::sd::run_sdo(p, inputs, ctx);
    const std::vector<velmor::LogLine> logs = ctx.take_logs();
    ASSERT_FALSE(logs.empty());
    // The infinite-value warning is the last log line and has kind 1.
    EXPECT_EQ(logs.back().kind, 1) << c.method;
    EXPECT_EQ(logs.back().en, c.en) << c.method;
    EXPECT_EQ(logs.back().zh, c.zh) << c.method;
    // What the text says the result holds.
    const velmor::Output& vars = *output(r, "variables");
    // With one sample, each column holds one value, so the count of infinite values equals the
    // number of listed columns.
    std::size_t infinite = 0;
    for (const Column& col : vars.columns)
      for (const double v : col.double_values) infinite += std::isinf(v) ? 1 : 0;
    EXPECT_EQ(infinite, c.infinite.size()) << c.method;
    for (const std::string& name : c.infinite) {
      ASSERT_NE(column(vars, name), nullptr) << name;
      EXPECT_EQ(column(vars, name)->double_values[0], INFINITY) << c.method << " " << name;
    }
    // Without an infinite value no such warning.
    const TableBuffer tame = xy_table("cells", {100, 100.001, 100.002}, {30, 30, 30},
                                      {Column::doubles("a", {0, 1, 2}), Column::doubles("b", {1, 2, 3})});
    const velmor_table tame_records[] = {pts.table(), tame.table()};
    const velmor::Inputs tame_inputs(tame_records, 2);
    velmor::Context quiet(1, velmor::Mode::serial);
    (void)(std::string(c.method) == "sda" ? velmor::methods::sd::run_sda(p, tame_inputs, quiet)
                                          : velmor::methods::sd::run_sdo(p, tame_inputs, quiet));
    for (const velmor::LogLine& line : quiet.take_logs()) EXPECT_EQ(line.en.find("infinite"), std::string::npos);
  }
}

// The counts of the warning: the baseline columns lead the fields output and
// are counted apart; without an infinite grid value the cause is an overflow.
TEST(SdSteps, NonFiniteWarningCountsVariablesAndBaselineApart) {
  velmor::Result out;
  velmor::Output& vars = out.add_fields("variables", "pts");
  // The leading column b counts as the baseline whenever baseline_columns is at least 1.
  vars.columns.push_back(Column::doubles("b", {1, -INFINITY, 2}));  // baseline
  vars.columns.push_back(Column::doubles("b_p_b1", {INFINITY, std::nan(""), velmor_na_real()}));
  vars.columns.push_back(Column::doubles("b_n_b1", {-INFINITY, 0, 1}));
  velmor::methods::sd::FieldInput in;
  in.covariates = {"a", "b"};
  // No grid value is infinite (1e308 is finite), so the warning names overflow as the cause.
  in.grid_values = {{1, 2}, {3, 1e308}};
  struct Case {
    std::size_t baseline_columns;
    const char* en;
    const char* zh;
  } cases[] = {
      {1,
       "3 values of the SDO variables and 1 value of the baseline columns taken from the grid overflow to infinite "
       "or NaN values; the result holds them as they are (Inf, -Inf or NaN). Rescale the covariates, e.g. divide by "
       "a power of ten.",
       "SDO 变量中有 3 个值、取自格网的基线列中有 1 个值溢出为无穷或 NaN;结果中按原样保留(Inf、-Inf 或 NaN)。请先缩放协变量,"
       "例如除以 10 的幂。"},
      {0,
       "4 values of the SDO variables overflow to infinite or NaN values; the result holds them as they are (Inf, "
       "-Inf or NaN). Rescale the covariates, e.g. divide by a power of ten.",
       nullptr},
      {2,
       "1 value of the SDO variables and 3 values of the baseline columns taken from the grid overflow to infinite "
       "or NaN values; the result holds them as they are (Inf, -Inf or NaN). Rescale the covariates, e.g. divide by "
       "a power of ten.",
       nullptr},
  };
  for (const Case& c : cases) {
    velmor::Context ctx(1, velmor::Mode::serial);
    // Worked counts, with NA never counted: with 1 baseline column, b holds one -inf and the
    // variables hold +inf, NaN and -inf, giving 3. With 0, all four count as variables. With 2, b
    // and b_p_b1 give 3 for the baseline and b_n_b1 gives 1.
    velmor::methods::sd::warn_non_finite(vars, c.baseline_columns, in, "SDO", ctx);
    const std::vector<velmor::LogLine> logs = ctx.take_logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].kind, 1);
    EXPECT_EQ(logs[0].en, c.en);
    if (c.zh != nullptr) {
      EXPECT_EQ(logs[0].zh, c.zh);
    }
  }
  // R's NA alone is missing, not infinite: no warning.
  velmor::Result quiet;
  velmor::Output& na_only = quiet.add_fields("variables", "pts");
  na_only.columns.push_back(Column::doubles("b_p_b1", {velmor_na_real(), 1}));
  velmor::Context ctx(1, velmor::Mode::serial);
  velmor::methods::sd::warn_non_finite(na_only, 0, in, "SDO", ctx);
  EXPECT_TRUE(ctx.take_logs().empty());
}

TEST(SdSteps, SameBytesAcrossRunModesAndThreads) {
  const Layers l;
  // Serial mode with one thread is the reference. Normal mode with 1, 2 and 8 threads must give
  // the same bytes, for both methods.
  for (const auto& [method, params] : {std::pair{"sda", with(kSdaBase, "")}, std::pair{"sdo", with(kSdoBase, R"("min_cells":2)")}}) {
    const Outcome serial = run(method, params, l.both(), 1, 1);
    ASSERT_EQ(serial.status, 0) << serial.en;
    for (const int threads : {1, 2, 8}) EXPECT_EQ(run(method, params, l.both(), threads, 0).bytes, serial.bytes) << method;
  }
}

TEST(SdSteps, CancellationGivesStatusFive) {
  const Layers l;
  // The callback asks to stop on every call, so both methods must end with status 5 in both modes.
  const velmor_progress_fn cancel = [](void*, double, const char*) -> int { return 1; };
  for (const int mode : {0, 1}) {
    EXPECT_EQ(run("sda", with(kSdaBase, ""), l.both(), 2, mode, cancel).status, 5);
    EXPECT_EQ(run("sdo", with(kSdoBase, ""), l.both(), 2, mode, cancel).status, 5);
  }
}

}  // namespace
