// The sie figure and the local SIE maps: golden documents with their member
// order, the figure's parts with and without folds, and the map sizes.
#include "methods/sie/charts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "charts/grid.hpp"
#include "charts/layout.hpp"
#include "charts/outline.hpp"
#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/table_file.hpp"
#include "methods/sie/run_sie.hpp"
#include "sie_support.hpp"
#include "support/golden.hpp"

namespace {

using namespace velmor::methods::sie;
using velmor::Json;
using velmor::Result;

using sie_test::NA;


// Member names in document order, so comparing with a list checks both presence and order.
std::vector<std::string> keys(const Json& o) {
  std::vector<std::string> out;
  for (const auto& m : o.members()) out.push_back(m.first);
  return out;
}

// Text of each array element, with JSON null mapped to the string "null" so nulls stay visible
// when comparing.
std::vector<std::string> texts(const Json& a) {
  std::vector<std::string> out;
  for (const Json& e : a.elements()) out.push_back(e.kind == Json::Kind::null ? "null" : e.text);
  return out;
}

// Numbers of each array element, with null read back as NaN, so those entries must be checked with
// isnan.
std::vector<double> numbers(const Json& a) {
  std::vector<double> out;
  for (const Json& e : a.elements()) out.push_back(e.kind == Json::Kind::null ? NAN : e.number);
  return out;
}

// Finds a column by name in the panel's data.columns. It throws instead of returning, so a missing
// column fails the test loudly.
const Json& column_named(const Json& panel, const std::string& name) {
  for (const Json& c : panel.find("data")->find("columns")->elements()) {
    if (c.find("name")->text == name) return c;
  }
  throw std::runtime_error("no column " + name);
}

// Same walk as column_named but reports absence, for columns that only exist with folds.
bool has_column(const Json& panel, const std::string& name) {
  for (const Json& c : panel.find("data")->find("columns")->elements()) {
    if (c.find("name")->text == name) return true;
  }
  return false;
}

// Builds n models with known values. E cycles through 0.25, 0.375 and 0.5 by m % 3, R2 grows by
// 0.0625 per model, and the standard errors are NA without folds. E_r at scale index s is 0.125 (s
// + m), so m = 1, s = 1 gives 0.25.
SieChartData chart_input(std::size_t n, bool folds, std::vector<std::int32_t> scales = {4, 8}) {
  SieChartData d;
  d.scales = scales;
  d.has_folds = folds;
  for (std::size_t m = 0; m < n; ++m) {
    d.models.push_back("model" + std::to_string(m + 1));
    d.E.push_back(0.25 + 0.125 * static_cast<double>(m % 3));
    d.R2.push_back(0.5 + 0.0625 * static_cast<double>(m));
    d.E_se.push_back(folds ? 0.015625 * static_cast<double>(m + 1) : NA);
    d.R2_se.push_back(folds ? 0.03125 : NA);
    std::vector<double> E_r;
    for (std::size_t s = 0; s < scales.size(); ++s) E_r.push_back(0.125 * static_cast<double>(s + m));
    d.E_r.push_back(E_r);
  }
  return d;
}

// build_charts must yield one document under the key sier2, which is parsed back for member
// checks.
Json figure_of(const SieChartData& d) {
  Result out;
  build_charts(out, d);
  EXPECT_EQ(out.documents.size(), 1u);
  EXPECT_EQ(out.documents[0].key, "sier2");
  return Json::parse(out.documents[0].json);
}

// ---------------------------------------------------------------------------
// The figure

TEST(SieCharts, GoldenFigures) {
  // With folds, two models and one NA in E_r fix how a missing value is written; without folds, a
  // single model.
  for (bool folds : {true, false}) {
    SieChartData d = chart_input(folds ? 2 : 1, folds);
    // Sets the first scale's value of the second model to NA.
    if (folds) d.E_r[1][0] = NA;
    Result out;
    build_charts(out, d);
    velmor::testing::expect_golden(out.documents.at(0).json,
                                   folds ? "sie/golden/sier2_folds.json" : "sie/golden/sier2_one_model.json");
  }
}

TEST(SieCharts, MembersWithAndWithoutFolds) {
  for (bool folds : {true, false}) {
    SCOPED_TRACE(folds);
    const Json fig = figure_of(chart_input(2, folds));
    std::vector<std::string> want{"schema", "kind",   "id",          "title",        "size",
                                  "data",   "series", "panels",      "panelLayout",  "panelMaxWidth"};
    // caption is the last member and appears only with folds.
    if (folds) want.push_back("caption");
    EXPECT_EQ(keys(fig), want);
    EXPECT_EQ(fig.find("id")->text, "sie-figure");
    const auto& panels = fig.find("panels")->elements();
    ASSERT_EQ(panels.size(), 3u);
    EXPECT_EQ(keys(panels[0]), (std::vector<std::string>{"schema", "kind", "id", "title", "size", "palette", "square",
                                                         "data", "x", "y", "series"}));
    EXPECT_EQ(keys(panels[2]), (std::vector<std::string>{"schema", "kind", "id", "title", "size", "palette", "data",
                                                         "x", "y", "legend", "series"}));
    // With folds the bar panel gains E_se and its first series gains error. Panel c gains E_se and
    // R2_se, and its point series puts xError and error before x.
    EXPECT_EQ(has_column(panels[0], "E_se"), folds);
    EXPECT_EQ(panels[0].find("series")->elements()[0].find("error") != nullptr, folds);
    EXPECT_EQ(has_column(panels[2], "E_se"), folds);
    EXPECT_EQ(has_column(panels[2], "R2_se"), folds);
    const Json& point = panels[2].find("series")->elements()[0];
    const std::vector<std::string> with{"mark", "xError", "error", "x", "y", "group"}, without{"mark", "x", "y", "group"};
    EXPECT_EQ(keys(point), folds ? with : without);
    const std::string r2 = panels[2].find("y")->find("title")->find("en")->text;
    // The y title switches between the mean of fold R² and R² on all observations.
    EXPECT_EQ(r2, folds ? "Mean fold R² (1 − SSE/SST)" : "R² on all observations (1 − SSE/SST)");
    EXPECT_EQ(panels[2].find("y")->find("title")->find("zh")->text,
              folds ? "各折 R² 均值(1 − SSE/SST)" : "全部观测的 R²(1 − SSE/SST)");
  }
}

TEST(SieCharts, BarsInEDescendingOrder) {
  SieChartData d = chart_input(5, true);
  // Bars are sorted by E descending with NA last. Ties keep request order, so model1 (0.3) comes
  // before model4 (0.3). The same order is used for the model column and for the y axis order.
  d.E = {0.3, NA, 0.6, 0.3, 0.9};
  const Json fig = figure_of(d);
  const Json& bars = fig.find("panels")->elements()[0];
  const std::vector<std::string> order{"model5", "model3", "model1", "model4", "model2"};
  EXPECT_EQ(texts(*column_named(bars, "model").find("strings")), order);
  EXPECT_EQ(texts(*bars.find("y")->find("order")), order);
  const std::vector<double> E = numbers(*column_named(bars, "E").find("numbers"));
  EXPECT_EQ(E[0], 0.9);
  EXPECT_TRUE(std::isnan(E[4]));  // written as null
  // E_se moves with its model: the fifth bar is model2, so it carries d.E_se[1].
  EXPECT_EQ(numbers(*column_named(bars, "E_se").find("numbers"))[4], d.E_se[1]);
  // Panels b and c keep the request order.
  const Json& points = fig.find("panels")->elements()[2];
  EXPECT_EQ(texts(*column_named(points, "model").find("strings"))[1], "model2");
}

TEST(SieCharts, PaletteFollowsTheModelCount) {
  // Twelve models use the Paired palette and thirteen use Spectral, on every panel.
  for (const auto& [n, name] : {std::pair<std::size_t, const char*>{12, "Paired"}, {13, "Spectral"}}) {
    const Json fig = figure_of(chart_input(n, false));
    for (const Json& p : fig.find("panels")->elements()) EXPECT_EQ(p.find("palette")->find("name")->text, name);
  }
}

TEST(SieCharts, ScaleBreaksAreDistinctButRowsFollowTheScales) {
  // With scales {6, 4, 6} the x breaks are the distinct scales sorted, 4 and 6. The line panel
  // still has one row per scale per model, 2 × 3 = 6 rows in request order.
  const Json fig = figure_of(chart_input(2, false, {6, 4, 6}));
  const Json& lines = fig.find("panels")->elements()[1];
  EXPECT_EQ(numbers(*lines.find("x")->find("breaks")), (std::vector<double>{4, 6}));
  EXPECT_EQ(numbers(*column_named(lines, "n_grid").find("numbers")), (std::vector<double>{6, 4, 6, 6, 4, 6}));
  EXPECT_EQ(texts(*column_named(lines, "model").find("strings")),
            (std::vector<std::string>{"model1", "model1", "model1", "model2", "model2", "model2"}));
}

// ---------------------------------------------------------------------------
// The local maps

SieInput map_input(std::size_t models, bool grid) {
  // 24 points. On a grid they form a 6 × 4 lattice with spacing 10; otherwise fmod scatters them
  // within 50 × 30.
  SieInput in;
  for (int i = 0; i < 24; ++i) {
    in.coord_x.push_back(grid ? (i % 6) * 10.0 : std::fmod(i * 7.3, 50.0));
    in.coord_y.push_back(grid ? (i / 6) * 10.0 : std::fmod(i * 3.1, 30.0));
    in.y.push_back(i);
  }
  for (std::size_t m = 0; m < models; ++m) in.models.push_back("m" + std::to_string(m + 1));
  return in;
}

// Model m gets g = 4 + 2m. Model index 1 is all NA; the others are NA on every fifth row and
// 0.03125 × i elsewhere, since i < 32.
std::vector<LocalSie> locals_for(const SieInput& in) {
  std::vector<LocalSie> out;
  for (std::size_t m = 0; m < in.models.size(); ++m) {
    LocalSie l;
    l.g = static_cast<std::int32_t>(4 + 2 * m);
    for (std::size_t i = 0; i < in.y.size(); ++i) l.values.push_back(m == 1 || i % 5 == 0 ? NA : 0.03125 * (i % 32));
    out.push_back(l);
  }
  return out;
}

TEST(SieMaps, GoldenWithBoundaryAndUnits) {
  // A one-row table whose .geom column holds one polygon. load_boundary reads it through the
  // boundary parameter and returns the ring text that build_local_maps draws.
  const velmor::TableBuffer bnd("bnd", {velmor::Column::strings(".geom", {std::string("POLYGON((-5 -5, 55 -5, 55 35, -5 35, -5 -5))")})});
  const velmor::Inputs inputs(&bnd.table(), 1);
  velmor::Context ctx(1, velmor::Mode::normal);
  const std::string rings = velmor::charts::load_boundary(velmor::Params::parse(R"({"boundary": "bnd"})"), inputs, ctx);
  ASSERT_FALSE(rings.empty());
  const SieInput in = map_input(3, true);
  // The last argument is the rings. That puts a boundary column first in the data and gives every
  // map a second series that draws it.
  const std::string doc = build_local_maps(in, locals_for(in), "lon", "lat", "km", rings);
  velmor::testing::expect_golden(doc, "sie/golden/localmaps.json");
  const Json maps = Json::parse(doc);
  EXPECT_EQ(keys(maps), (std::vector<std::string>{"schema", "kind", "id", "title", "size", "data", "series", "panels",
                                                  "panelColumns", "panelMaxWidth", "caption", "panelKey"}));
  EXPECT_EQ(maps.find("data")->find("columns")->elements()[0].find("name")->text, "boundary");
  const Json& map = maps.find("panels")->elements()[1];
  // The title joins the model name and g; the Chinese title uses a full-width parenthesis with no
  // space.
  EXPECT_EQ(map.find("title")->find("en")->text, "m2 (g = 6)");
  EXPECT_EQ(map.find("title")->find("zh")->text, "m2(g = 6)");
  EXPECT_EQ(maps.find("panels")->elements()[2].find("title")->find("en")->text, "m3 (g = 8)");
  // The fill scale is fixed to 0..1 with a reversed Spectral palette, whatever the values are.
  EXPECT_EQ(map.find("fillScale")->dump(),
            R"({"palette":{"name":"Spectral","reverse":true},"title":{"en":"Local SIE","zh":"局部 SIE"},"min":0,"max":1})");
  // All NA: still a map, with nulls only.
  for (const Json& v : map.find("data")->find("columns")->elements()[2].find("numbers")->elements()) {
    EXPECT_EQ(v.kind, Json::Kind::null);
  }
  const auto& series = map.find("series")->elements();
  ASSERT_EQ(series.size(), 2u);
  EXPECT_EQ(series[0].find("mark")->text, "tile");
  EXPECT_EQ(series[1].find("rings")->text, "boundary");
  EXPECT_EQ(map.find("x")->find("title")->dump(), R"({"en":"lon","zh":"lon"})");
}

// The maps are written on the pool and spliced into the document: the same
// bytes at every thread count as on the calling thread, and the same bytes as
// the plain writer gives the parsed document (every separator in place),
// with many models and dirty values (NA, -0, subnormal, huge, NoData).
TEST(SieMaps, WrittenOnThePoolSameBytes) {
  // 2000 points, with every seventh y coordinate set to -9999.
  SieInput in;
  for (int i = 0; i < 2000; ++i) {
    in.coord_x.push_back(std::fmod(i * 7.3, 500.0));
    in.coord_y.push_back(i % 7 == 0 ? -9999.0 : std::fmod(i * 3.1, 300.0));
    in.y.push_back(i);
  }
  // Thirteen models; model index 4 has a quote and a backslash in its name to test escaping.
  for (std::size_t m = 0; m < 13; ++m) in.models.push_back(m == 4 ? "m\"5\\" : "m" + std::to_string(m + 1));
  // Values cycle through NA, -0, the smallest subnormal, a near-maximal double, a large negative,
  // a repeating fraction and 0; adding m gives each model a different phase.
  const std::vector<double> odd{NA, -0.0, 4.9e-324, 1.797e308, -3.4e38, 1.0 / 3.0, 0.0};
  std::vector<LocalSie> locals;
  for (std::size_t m = 0; m < in.models.size(); ++m) {
    LocalSie l;
    l.g = static_cast<std::int32_t>(2 + m);
    for (std::size_t i = 0; i < in.y.size(); ++i) l.values.push_back(odd[(i + m) % odd.size()]);
    locals.push_back(l);
  }
  // Without a context this is the serial reference. Parsing and dumping it must give the same
  // bytes, so the spliced text matches the plain writer.
  const std::string serial = build_local_maps(in, locals, "x", "y", "km", "");
  EXPECT_EQ(Json::parse(serial).dump(), serial);
  EXPECT_EQ(Json::parse(serial).find("panels")->elements().size(), in.models.size());
  // The escaped name round-trips unchanged, with g = 2 + 4 = 6.
  EXPECT_EQ(Json::parse(serial).find("panels")->elements()[4].find("title")->find("en")->text, "m\"5\\ (g = 6)");
  for (int threads : {1, 2, 8}) {
    velmor::Context ctx(threads, velmor::Mode::normal);
    // Each thread count must give exactly the serial bytes.
    EXPECT_EQ(build_local_maps(in, locals, "x", "y", "km", "", &ctx), serial) << threads;
  }
}

TEST(SieMaps, PanelSizes) {
  // Aspect of the scattered points: y range over x range.
  const SieInput probe = map_input(1, false);
  // a is the y-range-over-x-range aspect of the scattered layout, which every non-grid map_input
  // shares.
  const double a = velmor::charts::map_aspect(probe.coord_x, probe.coord_y);
  struct Row {
    std::size_t n;
    double w;
  };
  // Expected panel widths by model count; 100 models give 15.4 and 121 give 154/11.
  for (const Row r : {Row{1, 95.0}, Row{3, 154.0 / 3}, Row{5, 190.0 / 3}, Row{100, 15.4}, Row{121, 154.0 / 11}}) {
    SCOPED_TRACE(r.n);
    const SieInput in = map_input(r.n, false);
    for (const std::string units : {"", "metres"}) {
      const Json maps = Json::parse(build_local_maps(in, locals_for(in), "x", "y", units, ""));
      const Json& size = *maps.find("panels")->elements()[0].find("size");
      EXPECT_DOUBLE_EQ(size.find("width")->number, r.w);
      // The map term never goes below 0 (100 models: w - 31 < 0).
      const double h = units.empty() ? std::max(r.w - 31, 0.0) * a + 22 : std::max(r.w - 3, 0.0) * a + 11;
      EXPECT_DOUBLE_EQ(size.find("height")->number, h);
      EXPECT_GE(size.find("height")->number, units.empty() ? 22.0 : 11.0);
      // Only maps with units get a map member.
      EXPECT_EQ(maps.find("panels")->elements()[0].find("map") != nullptr, !units.empty());
    }
  }
  // 1, 3 and 5 models: the Part's numbers.
  EXPECT_NEAR(154.0 / 3, 51.333333333, 1e-9);
}

// is_regular_grid must agree with how map_input placed the points. Grids get tiles and scattered
// points get points; with no boundary the data columns are empty and each panel has one series.
TEST(SieMaps, TilesOnlyOnRegularGridsAndNoBoundaryColumns) {
  for (bool grid : {true, false}) {
    const SieInput in = map_input(2, grid);
    ASSERT_EQ(velmor::charts::is_regular_grid(in.coord_x, in.coord_y), grid);
    const Json maps = Json::parse(build_local_maps(in, locals_for(in), "x", "y", "", ""));
    EXPECT_EQ(maps.find("data")->find("columns")->dump(), "[]");
    for (const Json& map : maps.find("panels")->elements()) {
      const auto& series = map.find("series")->elements();
      ASSERT_EQ(series.size(), 1u);
      EXPECT_EQ(series[0].find("mark")->text, grid ? "tile" : "point");
    }
  }
}

TEST(SieMaps, OnlyLayersUpToTheRowLimitGetMaps) {
  // At kMaxMapRows rows run_sie writes both sier2 and localmaps; one row more drops the maps, but
  // the local output is still written last.
  for (std::size_t n : {kMaxMapRows, kMaxMapRows + 1}) {
    SCOPED_TRACE(n);
    const sie_test::Drawn d = sie_test::draw(3, static_cast<long long>(n));
    const velmor::TableBuffer layer("data", {velmor::Column::doubles("y", d.y), velmor::Column::doubles("x", d.x),
                                             velmor::Column::doubles("yc", d.yc), velmor::Column::doubles("p", d.yhat)});
    const velmor::Inputs inputs(&layer.table(), 1);
    velmor::Context ctx(2, velmor::Mode::normal);
    const Result r = velmor::methods::sie::run_sie(
        velmor::Params::parse(R"({"y": "y", "coord_x": "x", "coord_y": "yc", "pred": "p", "scales": [2]})"), inputs,
        ctx);
    std::vector<std::string> docs;
    for (const auto& doc : r.documents) docs.push_back(doc.key);
    const std::vector<std::string> both{"sier2", "localmaps"}, figure{"sier2"};
    EXPECT_EQ(docs, n == kMaxMapRows ? both : figure);
    EXPECT_EQ(r.outputs.back().id, "local");
  }
}

}  // namespace
