// The gc method end to end: every refused request, the messages, the outputs
// and documents in order, golden documents, and independence of the thread
// count and the run mode.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "gc_support.hpp"
#include "support/golden.hpp"
#include "support/result_bits.hpp"
#include "support/numbers.hpp"
#include "support/schedules.hpp"

namespace {

using namespace velmor;
using namespace velmor::testing;

using velmor::testing::kInf;
using Edit = std::function<void(std::vector<Column>&)>;

// The edit writes through .at, so a row index past the fixture's rows throws std::out_of_range
// instead of writing out of bounds.
Edit set_value(const char* col, std::size_t row, double value) {
  return [=](std::vector<Column>& c) { column_named(c, col).double_values.at(row) = value; };
}

TEST(GcRun, RefusedRequests) {
  struct Case {
    const char* name;
    std::string params;
    Edit edit;
    int status;
    const char* en;
    const char* zh;
  };
  // Across these cases status 1 goes with problems in the parameters and 2 with problems in the
  // inputs' data or layers; each case runs on a fresh 200-row layer after its edit.
  const std::vector<Case> cases = {
      {"unknown key", R"({"vars": "w", "span": 1})", {}, 1, "Unknown parameter 'span'.", "未知参数 'span'。"},
      {"no vars", R"({"k": 6})", {}, 1, "Missing required parameter 'vars'.", "缺少必需的参数 'vars'。"},
      {"empty vars", R"({"vars": []})", {}, 1, "Select at least one variable.", "请至少选择一个变量。"},
      {"repeated", R"({"vars": ["a", "b", "a"]})", {}, 1, "Variable 'a' is selected twice.", "变量“a”被选择了两次。"},
      {"no such layer", R"({"vars": "w", "layer": "other"})", {}, 2, "Input 'other' is missing.",
       "缺少输入 'other'。"},
      {"coordinate .y", R"({"vars": ["w", ".y"]})", {}, 1, "The variables must be different from the coordinates (.x, .y).",
       "变量不能是坐标列(.x、.y)。"},
      // ".x" without ".y": lon and lat are the coordinates.
      {"coordinate lon", R"({"vars": "lon"})",
       [](std::vector<Column>& c) {
         // The copy makes lon a numeric column equal to .x, so the refusal can only come from lon
         // being a coordinate, not from a type or lookup error.
         column_named(c, ".y").name = "lat";
         c.push_back(Column::doubles("lon", column_named(c, ".x").double_values));
       },
       1, "The variables must be different from the coordinates (lon, lat).", "变量不能是坐标列(lon、lat)。"},
      {"missing field", R"({"vars": ["w", "zz"]})", {}, 2, "Field 'zz' not found in 'pts'.",
       "在 'pts' 中找不到字段 'zz'。"},
      {"text field", R"({"vars": "s"})",
       [](std::vector<Column>& c) { c.push_back(Column::strings("s", std::vector<std::optional<std::string>>(200, "a"))); },
       2, "Field 's' is not numeric.", "字段“s”不是数值型。"},
      {"no coordinates", R"({"vars": "w"})", [](std::vector<Column>& c) { c.erase(c.begin(), c.begin() + 2); }, 2,
       "No point coordinates: the layer needs a point geometry (or columns lon and lat in WGS-84 degrees).",
       "缺少点坐标:图层需要点几何(或 WGS-84 经纬度列 lon 和 lat)。"},
      {"one complete row", R"({"vars": "w"})",
       [](std::vector<Column>& c) {
         // Every row of w but the first becomes NA, leaving exactly one complete row.
         auto& w = column_named(c, "w").double_values;
         for (std::size_t r = 1; r < w.size(); ++r) w[r] = velmor_na_real();
       },
       2, "At least 2 complete rows are needed; found 1.", "至少需要 2 行完整记录,当前只有 1 行。"},
      {"k = 0", R"({"vars": "w", "k": 0})", {}, 1,
       "k must be at least 1 and smaller than the number of complete rows (200).",
       "k 必须至少为 1,且小于完整记录的行数(200)。"},
      {"k = n", R"({"vars": "w", "k": 200})", {}, 1,
       "k must be at least 1 and smaller than the number of complete rows (200).",
       "k 必须至少为 1,且小于完整记录的行数(200)。"},
      {"k = n, v drops 5", R"({"vars": ["v", "w"], "k": 195})", {}, 1,
       "k must be at least 1 and smaller than the number of complete rows (195).",
       "k 必须至少为 1,且小于完整记录的行数(195)。"},
      {"k not whole", R"({"vars": "w", "k": 2.5})", {}, 1, "Parameter 'k' must be an integer.",
       "参数 'k' 必须是整数。"},
      {"calculator k = 1", R"({"vars": "w", "k": 1, "variant": "calculator"})", {}, 1,
       "This computation needs k >= 2.", "这种计算方式要求 k >= 2。"},
      {"longitude 361", R"({"vars": "w"})", set_value(".x", 4, 361.0), 2,
       "Coordinates must be WGS-84 longitude/latitude in degrees (row 5).", "坐标必须是 WGS-84 经纬度(度)(第 5 行)。"},
      {"latitude 90.5", R"({"vars": "w"})", set_value(".y", 9, 90.5), 2,
       "Coordinates must be WGS-84 longitude/latitude in degrees (row 10).",
       "坐标必须是 WGS-84 经纬度(度)(第 10 行)。"},
      {"infinite coordinate", R"({"vars": "w"})", set_value(".y", 0, -kInf), 2,
       "Coordinates must be WGS-84 longitude/latitude in degrees (row 1).", "坐标必须是 WGS-84 经纬度(度)(第 1 行)。"},
      {"infinite value", R"({"vars": ["v", "w"]})", set_value("w", 7, kInf), 2,
       "Variable 'w' has an infinite value (row 8).", "变量“w”含无穷值(第 8 行)。"},
      {"constant", R"({"vars": ["w", "c"]})",
       [](std::vector<Column>& c) { c.push_back(Column::doubles("c", std::vector<double>(200, 2.5))); }, 2,
       "Variable 'c' is constant; its geocomplexity is undefined.", "变量“c”为常数,地理复杂性无定义。"},
      {"sd overflows", R"({"vars": "big"})",
       [](std::vector<Column>& c) {
         // Alternating -1e308 and +1e308: the mean is zero, but squaring any value exceeds the
         // double range, so the standard deviation overflows to infinity.
         std::vector<double> big(200);
         for (std::size_t r = 0; r < big.size(); ++r) big[r] = r % 2 ? 1e308 : -1e308;
         c.push_back(Column::doubles("big", big));
       },
       2,
       "Variable 'big' has values too large to standardise (its standard deviation overflows); rescale it, e.g. "
       "divide by a power of ten.",
       "变量“big”的数值过大,无法标准化(标准差溢出);请先缩放,例如除以 10 的幂。"},
  };
  // Both language texts are compared as well as the status.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GcRun run = run_gc_on(gc_layer(200, c.edit), c.params);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.en, c.en);
    EXPECT_EQ(run.zh, c.zh);
  }
}

TEST(GcRun, RequestsAtTheLimitsPass) {
  struct Case {
    const char* name;
    std::string params;
    Edit edit;
  };
  const std::vector<Case> cases = {
      {"k = n - 1", R"({"vars": "w", "k": 199})", {}},
      {"vars as one string, calculator k = 2", R"({"vars": "w", "k": 2, "variant": "calculator"})", {}},
      {"longitude 200, latitude -90",
       R"({"vars": "w"})",
       [](std::vector<Column>& c) {
         // Longitude 200 passes while 361 is refused above, and latitude -90 is the bound itself.
         column_named(c, ".x").double_values[3] = 200.0;
         column_named(c, ".y").double_values[4] = -90.0;
       }},
      // Infinite, but in a row dropped for its missing coordinate.
      {"infinite value in a dropped row",
       R"({"vars": "w"})",
       [](std::vector<Column>& c) {
         // With .x missing, row 6 is dropped, so its infinite w never raises the infinite-value
         // error.
         column_named(c, ".x").double_values[5] = velmor_na_real();
         column_named(c, "w").double_values[5] = kInf;
       }},
      {"lon and lat columns",
       R"({"vars": "w", "layer": "pts"})",
       [](std::vector<Column>& c) {
         // Renaming both columns makes lon and lat the coordinates; the layer is also named
         // explicitly as pts.
         column_named(c, ".x").name = "lon";
         column_named(c, ".y").name = "lat";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GcRun run = run_gc_on(gc_layer(200, c.edit), c.params);
    EXPECT_EQ(run.status, 0) << run.en;
  }
}

TEST(GcRun, DropWarningCountsEachRowOnceAndStaysAfterAFailure) {
  // w also missing in one of v's five missing rows, and in one more.
  const Edit edit = [](std::vector<Column>& c) {
    // v is NA in five rows; w adds row 6, one of those, and row 10, which is not, so six rows drop
    // and the warning must not count row 6 twice (5 + 2 = 7).
    column_named(c, "w").double_values[6] = velmor_na_real();
    column_named(c, "w").double_values[10] = velmor_na_real();
  };
  const GcRun ok = run_gc_on(gc_layer(200, edit), R"({"vars": ["v", "w"]})");
  ASSERT_EQ(ok.status, 0) << ok.en;
  // The drop warning has kind 1, as the few-rows and undefined-GC warnings below also do.
  const LogLine* drop = ok.find_log("6 row(s) with missing values dropped.");
  ASSERT_NE(drop, nullptr);
  EXPECT_EQ(drop->kind, 1);
  EXPECT_EQ(drop->zh, "已剔除 6 行含缺失值的记录。");

  // k = 0 is refused after the rows are dropped, and the drop warning stays in the log next to the
  // status-1 failure.
  const GcRun failed = run_gc_on(gc_layer(200, edit), R"({"vars": ["v", "w"], "k": 0})");
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.has_log(1, "6 row(s) with missing values dropped."));
  // Too few rows left: the warning stays beside the failure.
  const GcRun one_left = run_gc_on(gc_layer(3, [](std::vector<Column>& c) {
                                     column_named(c, "w").double_values[1] = velmor_na_real();
                                     column_named(c, ".y").double_values[2] = velmor_na_real();
                                   }),
                                   R"({"vars": "w"})");
  EXPECT_EQ(one_left.status, 2);
  EXPECT_TRUE(one_left.has_log(1, "2 row(s) with missing values dropped."));
}

TEST(GcRun, FewRowsWarning) {
  // 29 rows draw the warning; 30 rows, the number it names, draw no message starting with "Only ".
  const GcRun r29 = run_gc_on(gc_layer(29), R"({"vars": "w"})");
  ASSERT_EQ(r29.status, 0) << r29.en;
  const LogLine* few = r29.find_log("Only 29 complete rows; a meaningful geocomplexity needs at least 30.");
  ASSERT_NE(few, nullptr);
  EXPECT_EQ(few->kind, 1);
  EXPECT_EQ(few->zh, "完整记录只有 29 行;至少需要 30 行,结果才有意义。");
  const GcRun r30 = run_gc_on(gc_layer(30), R"({"vars": "w"})");
  for (const LogLine& l : r30.logs) EXPECT_EQ(l.en.find("Only "), std::string::npos) << l.en;
}

TEST(GcRun, SummaryInBothLanguages) {
  // Missing values in three different rows, each in a different column, count as 3 dropped out of
  // 123.
  const Edit three_missing = [](std::vector<Column>& c) {
    column_named(c, ".x").double_values[0] = velmor_na_real();
    column_named(c, "w").double_values[50] = velmor_na_real();
    column_named(c, ".y").double_values[122] = velmor_na_real();
  };
  const GcRun pkg = run_gc_on(gc_layer(123, three_missing), R"({"vars": "w"})");
  ASSERT_EQ(pkg.status, 0) << pkg.en;
  const LogLine& last = pkg.logs.back();
  EXPECT_EQ(last.kind, 0);
  // The summary is the last log line, with kind 0 and the default k of 6.
  EXPECT_EQ(last.en, "GC: 120 points (3 dropped), k = 6, geocomplexity package variant.");
  EXPECT_EQ(last.zh, "GC:120 个点(剔除 3 个),k = 6,geocomplexity 包算法。");
  const GcRun calc = run_gc_on(gc_layer(123, three_missing), R"({"vars": "w", "variant": "calculator", "k": 5})");
  EXPECT_EQ(calc.logs.back().en, "GC: 120 points (3 dropped), k = 5, older computation variant.");
  EXPECT_EQ(calc.logs.back().zh, "GC:120 个点(剔除 3 个),k = 5,旧算法算法。");
  // Progress lines carry std::to_string of the fraction, hence six decimals: neighbour search at
  // 0.05, the first variable at 0.1 and done at 1.
  EXPECT_EQ(pkg.progress.front(), "0.050000 k-nearest neighbours");
  EXPECT_EQ(pkg.progress[1], "0.100000 GC of w");
  EXPECT_EQ(pkg.progress.back(), "1.000000 done");
}

TEST(GcRun, UndefinedGcStillGivesItsColumnRowsAndDocuments) {
  // Two locations, k = 1: both raw values are 1/2, so the package scaling is
  // 0/0 everywhere; no curve can be fitted on all points.
  const GcRun run = run_gc_on(gc_layer(2), R"({"vars": "w", "k": 1})");
  ASSERT_EQ(run.status, 0) << run.en;
  const LogLine* undefined = run.find_log("GC of 'w' is undefined: every location has the same local complexity.");
  ASSERT_NE(undefined, nullptr);
  EXPECT_EQ(undefined->kind, 1);
  EXPECT_EQ(undefined->zh, "变量“w”的 GC 无定义:所有位置的局部复杂度相同。");
  EXPECT_TRUE(run.has_log(1, "Only 2 complete rows; a meaningful geocomplexity needs at least 30."));
  const LogLine* none = run.find_log("Table 'curve', 'w': the fit on all points cannot be evaluated on these values.");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->zh, "表“curve”,变量“w”:全部点上的拟合无法计算。");
  const Output& curve = run.output("curve");
  // The curve table still has its 200 rows for the variable, every gc value NA and every method
  // "none".
  ASSERT_EQ(curve.columns[2].double_values.size(), 200u);
  for (double g : curve.columns[2].double_values) EXPECT_TRUE(velmor_is_na_real(g));
  for (const auto& m : curve.columns[3].string_values) EXPECT_EQ(*m, "none");
  // One curves document for the one variable plus the maps document.
  EXPECT_EQ(run.result.documents.size(), 2u);
  // The calculator leaves an all-equal raw vector unscaled: no warning there.
  const Edit square = [](std::vector<Column>& c) {
    // Four points on a square 0.001 degrees across; with k = 3 each point neighbours all the
    // others, and w alternates in sign round the square, so the raw values come out equal by
    // symmetry.
    column_named(c, ".x").double_values = {0.0, 0.001, 0.0, 0.001};
    column_named(c, ".y").double_values = {0.0, 0.0, 0.001, 0.001};
    column_named(c, "w").double_values = {1.0, -1.0, -1.0, 1.0};
    // v is constant but not selected, so it raises no constant-variable error.
    column_named(c, "v").double_values = {1.0, 1.0, 1.0, 1.0};
  };
  const GcRun calc = run_gc_on(gc_layer(4, square), R"({"vars": "w", "k": 3, "variant": "calculator"})");
  ASSERT_EQ(calc.status, 0) << calc.en;
  const std::vector<double>& g = calc.output("gc").columns[0].double_values;
  EXPECT_EQ(g[0], g[1]);
  EXPECT_EQ(g[0], g[3]);
  // Unlike the package run above, the calculator run logs no "is undefined" warning.
  for (const LogLine& l : calc.logs) EXPECT_EQ(l.en.find("is undefined"), std::string::npos);
}

TEST(GcRun, BinMessages) {
  struct Case {
    const char* name;
    std::vector<double> t;
    const char* info_en;
    const char* info_zh;
    const char* warn_en;
    const char* warn_zh;
  };
  // Ten zeros followed by eleven tens; the expected messages say these collapse into a single bin.
  std::vector<double> one_bin(21, 10.0);
  for (std::size_t r = 0; r < 10; ++r) one_bin[r] = 0.0;
  const std::vector<Case> cases = {
      // Quantiles merge into intervals 1, 3 and 6; loess through three means
      // fits them exactly and leaves no band.
      {"three bins", {0, 5, 5, 5, 5, 5, 5, 5, 5, 10}, "'t': 3 quantile bins (tied values).",
       "变量“t”:3 个分位数分箱(存在相同取值)。", "No confidence band for 't': 3 bins leave no residual degrees of freedom.",
       "变量“t”没有置信带:3 个分箱没有剩余自由度。"},
      {"one bin", one_bin, "'t': 1 quantile bins (tied values).", "变量“t”:1 个分位数分箱(存在相同取值)。",
       "No curve for 't': too few bins of different values to fit (1).",
       "变量“t”没有曲线:取值不同的分箱太少(1 个),无法拟合。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> t = c.t;
    // The layer is cut to t's length and t is added, so the other fixture columns only supply the
    // coordinates.
    const GcRun run = run_gc_on(gc_layer(t.size(), [&t](std::vector<Column>& cols) {
                                  cols.push_back(Column::doubles("t", t));
                                }),
                                R"({"vars": "t", "k": 3})");
    ASSERT_EQ(run.status, 0) << run.en;
    const LogLine* info = run.find_log(c.info_en);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->kind, 0);
    EXPECT_EQ(info->zh, c.info_zh);
    const LogLine* warn = run.find_log(c.warn_en);
    ASSERT_NE(warn, nullptr);
    EXPECT_EQ(warn->kind, 1);
    EXPECT_EQ(warn->zh, c.warn_zh);
    // R's loess warnings on the bin means are relayed as information.
    int relayed = 0;
    for (const LogLine& l : run.logs) {
      // rfind with position 0 matches only a prefix at the very start of the text.
      if (l.en.rfind("Chart of 't', R loess warning: ", 0) == 0) {
        ++relayed;
        EXPECT_EQ(l.kind, 0);
        EXPECT_EQ(l.zh.rfind("变量“t”的图,R loess 警告:", 0), 0u) << l.zh;
      }
    }
    // Relayed loess warnings are expected for the ten-value case and none for the one-bin case,
    // where no curve is fitted at all.
    EXPECT_EQ(relayed > 0, t.size() == 10) << relayed;
  }
}

TEST(GcRun, OutputsAndDocumentsInOrder) {
  const GcRun run = run_gc_on(gc_layer(), R"({"vars": ["w", "v"]})");
  ASSERT_EQ(run.status, 0) << run.en;
  std::vector<std::string> ids, keys;
  for (const Output& o : run.result.outputs) ids.push_back(o.id);
  for (const Document& d : run.result.documents) keys.push_back(d.key);
  // Outputs and documents come in a fixed order, with one curves document per variable, numbered
  // from 1 in the order of vars.
  EXPECT_EQ(ids, (std::vector<std::string>{"gc", "curve", "bins", "bin_curve"}));
  EXPECT_EQ(keys, (std::vector<std::string>{"curves_1", "curves_2", "gcmaps"}));
  for (const Document& d : run.result.documents) EXPECT_NO_THROW(Json::parse(d.json)) << d.key;
  // curves_1 belongs to w because w is listed first in vars.
  EXPECT_EQ(Json::parse(run.document("curves_1")).find("title")->find("en")->text, "w");

  const Output& fields = run.output("gc");
  // The gc output is tied to the input layer pts and holds one GC_ column per variable, in the
  // order of vars.
  EXPECT_EQ(fields.kind, 1);
  EXPECT_EQ(fields.input, "pts");
  ASSERT_EQ(fields.columns.size(), 2u);
  EXPECT_EQ(fields.columns[0].name, "GC_w");
  EXPECT_EQ(fields.columns[1].name, "GC_v");
  const GcPoints p = gc_points();
  for (const Column& c : fields.columns) {
    ASSERT_EQ(c.double_values.size(), 200u);
    for (std::size_t r = 0; r < 200; ++r) {
      // Rows dropped for v's NA are NA in both fields.
      EXPECT_EQ(velmor_is_na_real(c.double_values[r]), std::isnan(p.v[r])) << c.name << " " << r;
    }
  }
  struct Shape {
    const char* id;
    std::vector<std::pair<const char*, int>> columns;
  };
  // Each column is listed with its name and type code; every column of an output must have as many
  // rows as its first.
  const Shape shapes[] = {
      {"curve", {{"variable", 4}, {"x", 0}, {"gc", 0}, {"method", 4}}},
      {"bins", {{"variable", 4}, {"bin", 1}, {"n", 1}, {"x", 0}, {"gc", 0}, {"lower", 0}, {"upper", 0}}},
      {"bin_curve", {{"variable", 4}, {"x", 0}, {"gc", 0}, {"lower", 0}, {"upper", 0}, {"method", 4}}},
  };
  for (const Shape& s : shapes) {
    const Output& o = run.output(s.id);
    ASSERT_EQ(o.columns.size(), s.columns.size()) << s.id;
    for (std::size_t c = 0; c < s.columns.size(); ++c) {
      EXPECT_EQ(o.columns[c].name, s.columns[c].first) << s.id;
      EXPECT_EQ(o.columns[c].type, s.columns[c].second) << s.id;
      EXPECT_EQ(o.columns[c].size(), o.columns[0].size()) << s.id;
    }
  }
  const auto& variable = run.output("curve").columns[0].string_values;
  // 200 curve rows per variable, w's block first and then v's.
  ASSERT_EQ(variable.size(), 400u);
  EXPECT_EQ(*variable[0], "w");
  EXPECT_EQ(*variable[199], "w");
  EXPECT_EQ(*variable[200], "v");
  // 20 bins per variable; bin_curve has 200 rows per variable, like curve.
  EXPECT_EQ(run.output("bins").columns[0].size(), 40u);
  EXPECT_EQ(run.output("bin_curve").columns[0].size(), 400u);
  // The first variable's curve is fitted by loess.
  EXPECT_EQ(*run.output("curve").columns[3].string_values[0], "loess");
}

// A curve chart and a maps document with a boundary outline, from the fixture.
// VELMOR_UPDATE_GOLDEN=1 rewrites them.
TEST(GcRun, GoldenDocuments) {
  // Sixty fixture rows plus a layer named area holding one polygon, which is passed as the
  // boundary.
  const TableBuffer layer = gc_layer(60);
  const TableBuffer area("area", {Column::strings(".geom", {std::optional<std::string>(
                                                               "POLYGON ((100 20, 112 20, 112 31, 100 31, 100 20))")})});
  // Both layers go in as inputs, with map_units set to km for the maps document.
  const GcRun run = run_gc_on({&layer, &area}, R"({"vars": ["w", "v"], "boundary": "area", "map_units": "km"})");
  ASSERT_EQ(run.status, 0) << run.en;
  for (const char* key : {"curves_2", "gcmaps"}) {
    // Each document is compared with its stored file under gc/golden.
    velmor::testing::expect_golden(run.document(key), std::string("gc/golden/") + key + ".json");
  }
}

TEST(GcRunParallel, ThreadCountsAndRunModesGiveEqualBytes) {
  const TableBuffer layer = gc_layer();
  for (const char* variant : {"package", "calculator"}) {
    const std::string params = std::string(R"({"vars": ["v", "w"], "variant": ")") + variant + "\"}";
    // One serial thread gives the reference result for each variant.
    const GcRun base = run_gc_on(layer, params, 1, Mode::serial);
    ASSERT_EQ(base.status, 0) << base.en;
    SCOPED_TRACE(variant);
    // Every thread count and mode that for_each_schedule yields must give the same result bits and
    // the same English log lines, in the same number and order.
    for_each_schedule([&](int threads, Mode mode) {
      const GcRun other = run_gc_on(layer, params, threads, mode);
      EXPECT_TRUE(same_bits(base.result, other.result));
      ASSERT_EQ(other.logs.size(), base.logs.size());
      for (std::size_t i = 0; i < base.logs.size(); ++i) EXPECT_EQ(other.logs[i].en, base.logs[i].en);
    });
  }
}

TEST(GcRun, CancelAtTheSecondVariable) {
  const TableBuffer layer = gc_layer();
  const GcRun run = run_gc_on({&layer}, R"({"vars": ["v", "w"]})", 2, Mode::normal,
                              [](const std::string& text) { return text == "GC of w"; });
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.en, "Cancelled by the user.");
  // No report follows the cancelled one, so the last progress line is the one for w.
  EXPECT_EQ(run.progress.back(), "0.525000 GC of w");
}

TEST(GcRun, BadMapUnitsFailAfterTheComputation) {
  // The map units are refused only after w's GC is done, as the last progress line shows.
  const GcRun run = run_gc_on(gc_layer(), R"({"vars": "w", "map_units": "miles"})");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.en, "Parameter 'map_units' must be one of: auto, degrees, metres, km (got 'miles').");
  EXPECT_EQ(run.progress.back(), "0.100000 GC of w");  // the variable was done
  // A boundary layer that is missing is an input problem, status 2, like the missing layer in
  // RefusedRequests.
  const GcRun missing = run_gc_on(gc_layer(), R"({"vars": "w", "boundary": "nowhere"})");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.en, "Input 'nowhere' is missing.");
}

}  // namespace
