// The sda and sdo entries: step dispatch, the field steps' checks, outputs
// and messages, and equal results across run modes and thread counts.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <tuple>

#include "core/run_method.hpp"
#include "sd_support.hpp"
#include "worker/wire.hpp"

namespace {

using velmor::Column;
using velmor::TableBuffer;
using velmor::methods::sd::testing::xy_table;

struct Outcome {
  int status = 0;
  std::string en, zh;
  std::vector<unsigned char> bytes;
};

Outcome run(const char* method, const std::string& params, const std::vector<const TableBuffer*>& tables,
            int threads = 1, int mode = 0, velmor_progress_fn progress = nullptr, void* user = nullptr) {
  std::vector<velmor_table> records;
  for (const TableBuffer* t : tables) records.push_back(t->table());
  const velmor_options options{threads, mode};
  velmor_result* r =
      velmor::run_method(method, params.c_str(), records.data(), static_cast<int>(records.size()), &options,
                         progress, user);
  Outcome o{r->status, r->message_en ? r->message_en : "", r->message_zh ? r->message_zh : "", {}};
  velmor::wire::Writer counter = velmor::wire::Writer::counting();
  velmor::wire::write_result(counter, *r);
  o.bytes.resize(counter.count());
  velmor::wire::Writer writer = velmor::wire::Writer::to_memory(o.bytes.data(), o.bytes.size());
  velmor::wire::write_result(writer, *r);
  velmor_result_free(r);
  return o;
}

// Samples carry "elev" only; the grid has elev and rain, in degrees (sda)
// that also serve as planar coordinates (sdo).
struct Layers {
  TableBuffer samples, grid;
  Layers()
      : samples(xy_table("pts", {100.12, 100.2, 100.37, 100.4}, {30.11, 30.25, 30.22, 30.4},
                         {Column::doubles("elev", {1, 2, 3, 4})})),
        grid(make_grid()) {}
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
  std::vector<const TableBuffer*> both() const { return {&samples, &grid}; }
};

const char* kSdaBase = R"("samples":"pts","grid":"cells","covariates":["elev","rain"],"buffers":[5,12])";
const char* kSdoBase = R"("samples":"pts","grid":"cells","covariates":["elev","rain"],"buffers":[0.06,0.2])";

// Requests with their own covariates and radii.
std::string request(const std::string& covariates, const std::string& buffers, const std::string& extra) {
  return R"({"samples":"pts","grid":"cells","covariates":)" + covariates + R"(,"buffers":)" + buffers +
         (extra.empty() ? "" : "," + extra) + "}";
}

std::string with(const char* base, const std::string& extra) {
  return "{" + std::string(base) + (extra.empty() ? "" : "," + extra) + "}";
}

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
  EXPECT_EQ(run("sda", with(kSdaBase, R"("B":10)"), l.both()).zh, "未知参数“B”。");
}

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

TEST(SdSteps, FieldStepErrors) {
  const Layers l;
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
  for (const Case& c : cases) {
    const Outcome o = run(c.method, c.params, c.tables);
    EXPECT_EQ(o.status, c.status) << c.params << " " << o.en;
    EXPECT_EQ(o.en, c.en) << c.params;
    if (c.zh) {
      EXPECT_EQ(o.zh, c.zh) << c.params;
    }
  }
  for (const char* ok : {R"("s":0)", R"("s":-0.0)", R"("s":null)", R"("min_cells":1000000000)",
                         R"("statistic":null)", R"("statistic":"rawsum")"})
    EXPECT_EQ(run("sdo", with(kSdoBase, ok), l.both()).status, 0) << ok;
}

struct Direct {
  velmor::Result result;
  std::vector<velmor::LogLine> logs;
};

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
  const Direct d = run_direct(true, request(R"(["elev","rain"])", "[0.5,12]", ""), l);
  ASSERT_EQ(d.result.outputs.size(), 2u);
  const velmor::Output& vars = d.result.outputs[0];
  EXPECT_EQ(vars.id, "variables");
  EXPECT_EQ(vars.input, "pts");
  // rain (lacking) first, then 2 x 2 x 11 generated columns.
  ASSERT_EQ(vars.columns.size(), 1u + 44u);
  EXPECT_EQ(vars.columns[0].name, "rain");
  EXPECT_EQ(vars.columns[1].name, "elev_b0.5t0");
  EXPECT_EQ(vars.columns[4].name, "elev_b0.5t0.3");
  EXPECT_EQ(vars.columns[11].name, "elev_b0.5t1");
  EXPECT_EQ(vars.columns[12].name, "elev_b12t0");
  const velmor::Output& cat = d.result.outputs[1];
  EXPECT_EQ(cat.id, "catalog");
  EXPECT_EQ(cat.columns.size(), 9u);
  EXPECT_EQ(cat.columns[0].size(), 2u + 44u);
  EXPECT_EQ(*cat.columns[3].string_values[0], "sample");
  EXPECT_EQ(*cat.columns[3].string_values[1], "nearest");
  EXPECT_EQ(*cat.columns[8].string_values[2], "样本 0.5 km 内格元上 elev 的 0 分位数。");
  EXPECT_EQ(*cat.columns[7].string_values[5], "Quantile 0.3 of elev in the grid cells within 0.5 km of the sample.");
  EXPECT_EQ(cat.columns[6].double_values[5], 0.30000000000000004);
  ASSERT_EQ(d.logs.size(), 3u);
  EXPECT_EQ(d.logs[0].kind, 1);  // the baseline's warning about rain
  EXPECT_EQ(d.logs[1].en, "4 samples, 100 grid cells, 2 covariates → 44 SDA variables.");
  EXPECT_EQ(d.logs[1].zh, "4 个样本,100 个格元,2 个协变量 → 44 个 SDA 变量。");
  EXPECT_EQ(d.logs[2].kind, 1);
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

  const Direct order = run_direct(true, request(R"(["elev"])", "[50]", R"("quantiles":[1,0])"), l);
  EXPECT_EQ(names_of(order.result.outputs[0]), (std::vector<std::string>{"elev_b50t1", "elev_b50t0"}));
  EXPECT_EQ(order.logs.size(), 1u);  // samples carry elev, no NA: the summary only
}

TEST(SdSteps, SdoFieldOutputsAndZeroWarning) {
  const Layers l;
  const Direct d = run_direct(false, with(kSdoBase, R"("statistic":"rawsum","s":1,"min_cells":3)"), l);
  const velmor::Output& vars = d.result.outputs[0];
  EXPECT_EQ(names_of(vars), (std::vector<std::string>{"rain", "elev_p_b0.06", "elev_p_b0.2", "elev_n_b0.06",
                                                      "elev_n_b0.2", "rain_p_b0.06", "rain_p_b0.2", "rain_n_b0.06",
                                                      "rain_n_b0.2"}));
  const velmor::Output& cat = d.result.outputs[1];
  EXPECT_EQ(cat.columns.size(), 11u);
  EXPECT_EQ(*cat.columns[3].string_values[2], "rawsum");
  EXPECT_EQ(cat.columns[7].double_values[2], 1.0);
  EXPECT_EQ(cat.columns[8].double_values[2], 3.0);

  // min_cells beyond every neighbourhood: all variables zero.
  const Direct two = run_direct(false, request(R"(["elev"])", "[0.06]", R"("min_cells":1000)"), l);
  ASSERT_EQ(two.logs.size(), 2u);
  EXPECT_EQ(two.logs[1].en,
            "2 of 2 SDO variables are zero at every sample (elev_p_b0.06, elev_n_b0.06). Check that the buffer radii "
            "are in the coordinates' unit and that samples and grid overlap; otherwise the radius holds fewer than "
            "min_cells cells, or the threshold s is too strict.");
  const Direct ten =
      run_direct(false, request(R"(["elev","rain"])", "[0.01,0.02,0.03,0.04,0.05]", R"("min_cells":1000)"), l);
  ASSERT_EQ(ten.logs.size(), 3u);
  EXPECT_EQ(ten.logs[2].en.rfind("20 of 20 SDO variables are zero at every sample (elev_p_b0.01, elev_p_b0.02, "
                                 "elev_p_b0.03, elev_p_b0.04, elev_p_b0.05, elev_n_b0.01, elev_n_b0.02, "
                                 "elev_n_b0.03, …). Check",
                                 0),
            0u)
      << ten.logs[2].en;
  EXPECT_NE(ten.logs[2].zh.find("elev_n_b0.03,…)。"), std::string::npos) << ten.logs[2].zh;
}

TEST(SdSteps, FieldStepRefusesEmptyLayersAndCovariatesWithoutUsableSpread) {
  const Layers l;
  const TableBuffer no_samples = xy_table("pts", {}, {}, {Column::doubles("elev", {})});
  const TableBuffer no_cells = xy_table("cells", {}, {}, {Column::doubles("elev", {}), Column::doubles("rain", {})});
  // rain constant where it has a value, or with a spread that overflows.
  std::vector<double> x, y, elev, flat, huge;
  for (int i = 0; i < 40; ++i) {
    x.push_back(100 + (i % 8) * 0.05);
    y.push_back(30 + (i / 8) * 0.05);
    elev.push_back(i);
    flat.push_back(i % 5 == 0 ? NAN : 5.0);
    huge.push_back(i % 2 ? 1.7e308 : -1.7e308);
  }
  const TableBuffer flat_grid = xy_table("cells", x, y, {Column::doubles("elev", elev), Column::doubles("rain", flat)});
  const TableBuffer huge_grid = xy_table("cells", x, y, {Column::doubles("elev", elev), Column::doubles("rain", huge)});
  const TableBuffer one_cell = xy_table("cells", {100.1}, {30.1}, {Column::doubles("elev", {3}), Column::doubles("rain", {4})});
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
      {"sdo", with(kSdoBase, ""), {&l.samples, &flat_grid},
       "Variable 'rain' is constant; its outlier strengths are undefined. Leave it out of the covariates.",
       "变量“rain”为常数,其异常强度无定义。请从协变量中去掉它。"},
      {"sdo", with(kSdoBase, ""), {&l.samples, &huge_grid},
       "Variable 'rain' has values too large to standardise (its standard deviation overflows); rescale it, e.g. "
       "divide by a power of ten.",
       "变量“rain”的数值过大,无法标准化(标准差溢出);请先缩放,例如除以 10 的幂。"},
      {"sdo", with(kSdoBase, ""), {&l.samples, &one_cell},
       "Variable 'elev' has a value in only one grid cell; its outlier strengths are undefined. Give a grid with "
       "more cells that have a value.",
       "变量“elev”只有一个格元有值,其异常强度无定义。请提供有更多有值格元的格网。"},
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

TEST(SdSteps, InfiniteGridValuesAreCountedInAWarning) {
  // One sample on the first of three cells; "a" is infinite there. The
  // baseline takes the nearest cell (+inf); of the quantiles of {1, 2, +inf}
  // at 0, 0.5, 0.75 and 1 the last two are +inf (+inf·0.5 + 2·0.5 at 0.75):
  // 3 values in sda. sdo leaves the infinite cell out of the neighbourhood,
  // so only its baseline is infinite.
  const TableBuffer pts = xy_table("pts", {100}, {30});
  const TableBuffer cells = xy_table("cells", {100, 100.001, 100.002}, {30, 30, 30},
                                     {Column::doubles("a", {INFINITY, 1, 2}), Column::doubles("b", {1, 2, 3})});
  const std::string sda = R"({"samples":"pts","grid":"cells","covariates":["a","b"],"buffers":[5],)"
                          R"("quantiles":[0,0.5,0.75,1]})";
  const std::string sdo = R"({"samples":"pts","grid":"cells","covariates":["a","b"],"buffers":[0.01],"min_cells":1})";
  const std::string tail =
      " values of the variables are infinite or undefined, because the grid holds infinite values of a; they are "
      "written as missing. Replace the infinite grid values by numbers or by NA.";
  for (const auto& [method, params, count] :
       {std::tuple{"sda", sda, "3"}, std::tuple{"sdo", sdo, "1"}}) {
    const velmor_table records[] = {pts.table(), cells.table()};
    const velmor::Inputs inputs(records, 2);
    velmor::Context ctx(1, velmor::Mode::serial);
    const velmor::Params p = velmor::Params::parse(params);
    const velmor::Result r = std::string(method) == "sda" ? velmor::methods::sd::run_sda(p, inputs, ctx)
                                                          : velmor::methods::sd::run_sdo(p, inputs, ctx);
    const std::vector<velmor::LogLine> logs = ctx.take_logs();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back().kind, 1) << method;
    EXPECT_EQ(logs.back().en, count + tail) << method;
    EXPECT_EQ(logs.back().zh, std::string("由于格网中 a 含无穷值,变量中有 ") + count +
                                  " 个值为无穷或无定义,已写为缺失值。请把格网中的无穷值改为数值或 NA。")
        << method;
    // Without an infinite value no such warning.
    const TableBuffer tame = xy_table("cells", {100, 100.001, 100.002}, {30, 30, 30},
                                      {Column::doubles("a", {0, 1, 2}), Column::doubles("b", {1, 2, 3})});
    const velmor_table tame_records[] = {pts.table(), tame.table()};
    const velmor::Inputs tame_inputs(tame_records, 2);
    velmor::Context quiet(1, velmor::Mode::serial);
    (void)(std::string(method) == "sda" ? velmor::methods::sd::run_sda(p, tame_inputs, quiet)
                                        : velmor::methods::sd::run_sdo(p, tame_inputs, quiet));
    for (const velmor::LogLine& line : quiet.take_logs()) EXPECT_EQ(line.en.find("infinite"), std::string::npos);
  }
}

TEST(SdSteps, SameBytesAcrossRunModesAndThreads) {
  const Layers l;
  for (const auto& [method, params] : {std::pair{"sda", with(kSdaBase, "")}, std::pair{"sdo", with(kSdoBase, R"("min_cells":2)")}}) {
    const Outcome serial = run(method, params, l.both(), 1, 1);
    ASSERT_EQ(serial.status, 0) << serial.en;
    for (const int threads : {1, 2, 8}) EXPECT_EQ(run(method, params, l.both(), threads, 0).bytes, serial.bytes) << method;
  }
}

TEST(SdSteps, CancellationGivesStatusFive) {
  const Layers l;
  const velmor_progress_fn cancel = [](void*, double, const char*) -> int { return 1; };
  for (const int mode : {0, 1}) {
    EXPECT_EQ(run("sda", with(kSdaBase, ""), l.both(), 2, mode, cancel).status, 5);
    EXPECT_EQ(run("sdo", with(kSdoBase, ""), l.both(), 2, mode, cancel).status, 5);
  }
}

}  // namespace
