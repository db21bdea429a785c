// The lisp documents and the table "classes" through whole runs: golden
// documents of two requests, the same bytes in every run mode and thread
// count, the map units, the boundary and the layer's polygons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "lisp/run_support.hpp"
#include "support/schedules.hpp"
#include "methods/lisp/classes.hpp"
#include "support/golden.hpp"
#include "support/json_path.hpp"

namespace velmor::testing::lisp_run_documents {
namespace {

// Compares each document with its golden text (VELMOR_UPDATE_GOLDEN=1
// rewrites them) and checks that it parses back to the same text.
void expect_golden_documents(const Result& r, const std::string& stem) {
  for (const Document& d : r.documents) {
    // The golden file name joins the stem and the document key, so stem "run_points" and key
    // "qmaps" are compared against lisp/golden/run_points_qmaps.json.
    expect_golden(d.json, "lisp/golden/" + stem + "_" + d.key + ".json");
  }
}

// Parses the first document whose key matches; a missing key throws a runtime_error naming it,
// which fails the calling test instead of giving it an empty Json to inspect.
Json document_of(const Result& r, const std::string& key) {
  for (const Document& d : r.documents) {
    if (d.key == key) return Json::parse(d.json);
  }
  throw std::runtime_error("no document " + key);
}

// Keys in the order the result holds the documents, so the comparisons below check that order as
// well as the set.
std::vector<std::string> keys_of(const Result& r) {
  std::vector<std::string> k;
  for (const Document& d : r.documents) k.push_back(d.key);
  return k;
}

// Appends the texts as a string column ".geom" after the source's own columns and keeps the
// source's table name, so the layer is still found as "data"; geom is meant to hold one text per
// row, as squares() gives.
TableBuffer with_geometry(const LayerSpec& source, std::vector<std::optional<std::string>> geom) {
  std::vector<Column> cols = source.build().columns();
  cols.push_back(Column::strings(".geom", std::move(geom)));
  return TableBuffer(source.name, std::move(cols));
}

// A square of 0.04 degrees around each point.
std::vector<std::optional<std::string>> squares(const LayerSpec& source) {
  std::vector<std::optional<std::string>> geom;
  for (std::size_t i = 0; i < source.size(); ++i) {
    // A missing longitude still gets a polygon, placed at 111, so every row has geometry even
    // where the row is dropped as incomplete; the latitude is used as it stands.
    const double x = std::isnan(source.lon[i]) ? 111.0 : source.lon[i];
    const double y = source.lat[i];
    char text[200];
    // Five corners, the first repeated to close the ring, each printed with four decimals: a point
    // at 110.5, 30.2 gives a ring starting "110.4800 30.1800".
    std::snprintf(text, sizeof text, "POLYGON ((%.4f %.4f, %.4f %.4f, %.4f %.4f, %.4f %.4f, %.4f %.4f))", x - 0.02,
                  y - 0.02, x + 0.02, y - 0.02, x + 0.02, y + 0.02, x - 0.02, y + 0.02, x - 0.02, y - 0.02);
    geom.emplace_back(text);
  }
  return geom;
}

TableBuffer boundary_table(const char* name = "area") {
  std::vector<Column> cols;
  cols.push_back(Column::strings("name", {std::optional<std::string>("study area")}));
  cols.push_back(Column::strings(
      ".geom", {std::optional<std::string>("POLYGON ((109.9 29.9, 112.1 29.9, 112.1 31.6, 109.9 31.6, 109.9 29.9))")}));
  return TableBuffer(name, std::move(cols));
}

// Three variables on 33 polygons of which three rows have a missing value.
LayerSpec polygon_spec() {
  // Rows 4, 10 and 20 each lose one value (b, y, lon), so 33 rows leave 30 complete ones, exactly
  // the least number a run accepts.
  LayerSpec s = regional_layer(33, 12);
  s.xs[1].second[4] = velmor_na_real();
  s.y[10] = velmor_na_real();
  s.lon[20] = velmor_na_real();
  return s;
}

// With two input tables, "layer" picks the data table and "boundary" the table named area; metres
// replaces the default degrees.
constexpr char kPolygonParams[] =
    R"({"layer": "data", "lon": "lon", "lat": "lat", "y": "y", "x": ["a", "b", "c"], "variogram_fit": "calculator",)"
    R"( "multiplier": 1, "boundary": "area", "map_units": "metres"})";
// No "layer" key: these requests go with a single table.
constexpr char kPointParams[] =
    R"({"lon": "lon", "lat": "lat", "y": "y", "x": ["a", "b"], "variogram_fit": "calculator", "multiplier": 1})";

TEST(LispRunDocuments, GoldenDocumentsOfTwoVariablesOnPoints) {
  const LispRun run = run_lisp_on(regional_layer(32, 8).build(), kPointParams);
  ASSERT_EQ(run.status, 0) << run.en;
  EXPECT_EQ(keys_of(run.result),
            (std::vector<std::string>{"qmaps", "omega0maps", "pairmaps", "variogram_plot", "localpower"}));
  expect_golden_documents(run.result, "run_points");
  const Json q = document_of(run.result, "qmaps");
  // A layer without a .geom column gives maps with no data columns, and with no map_units the
  // units are degrees.
  EXPECT_EQ(json_at(q, "data").dump(), R"({"columns":[]})");
  EXPECT_EQ(json_at(q, "panels/0/map/units").text, "degrees");
  EXPECT_EQ(json_at(q, "panels/0/series/0/mark").text, "point");
  // The second panel of localpower orders ω1 before ω0.
  EXPECT_EQ(json_at(document_of(run.result, "localpower"), "panels/1/x/order").dump(), R"(["ω1","ω0"])");
}

TEST(LispRunDocuments, GoldenDocumentsOfThreeVariablesOnPolygonsWithABoundary) {
  const LayerSpec source = polygon_spec();
  const TableBuffer layer = with_geometry(source, squares(source));
  const TableBuffer area = boundary_table();
  const LispRun run = run_lisp_on({&layer.table(), &area.table()}, kPolygonParams);
  ASSERT_EQ(run.status, 0) << run.en;
  EXPECT_EQ(keys_of(run.result),
            (std::vector<std::string>{"qmaps", "omega0maps", "pairmaps", "variogram_plot", "localpower"}));
  expect_golden_documents(run.result, "run_polygons");
  // The only log is the dropped-row count: a boundary that has a polygon adds no message.
  ASSERT_EQ(run.logs.size(), 1u);
  EXPECT_EQ(run.logs[0].en, "3 rows with missing values dropped.");
  // Every map page: the rings of the 30 kept rows in point order, then the
  // boundary; polygon maps with the outline, in metres.
  std::vector<std::size_t> every_row(source.size());
  // Indices of all 33 rows, dropped ones included, so rings_of_rows is indexed by original row.
  for (std::size_t r = 0; r < every_row.size(); ++r) every_row[r] = r;
  Context ctx(1, Mode::normal);
  const auto rings_of_rows = methods::lisp::kept_unit_rings(TableView(&layer.table()), every_row, ctx);
  std::vector<std::string> kept_rings;
  for (std::size_t r = 0; r < source.size(); ++r) {
    // Skipping the three dropped rows leaves 30 rings in row order, the order in which the maps
    // list the kept points.
    if (r != 4 && r != 10 && r != 20) kept_rings.push_back(rings_of_rows.at(r).value());
  }
  for (const char* key : {"qmaps", "omega0maps", "pairmaps"}) {
    const Json doc = document_of(run.result, key);
    EXPECT_EQ(json_at(doc, "data/columns/0/name").text, "rings") << key;
    std::vector<std::string> rings;
    // Gathers the ring texts of the first data column for comparison with the kept rows' rings.
    for (const Json& t : json_at(doc, "data/columns/0/strings").elements()) rings.push_back(t.text);
    EXPECT_EQ(rings, kept_rings) << key;
    EXPECT_EQ(json_at(doc, "data/columns/1/name").text, "boundary") << key;
    EXPECT_EQ(json_at(doc, "panels/0/map/units").text, "metres") << key;
    EXPECT_EQ(json_at(doc, "panels/0/series/0/mark").text, "polygon") << key;
    // The boundary is the last series of the first panel: an outlined polygon series reading the
    // "boundary" column.
    EXPECT_EQ(json_at(doc, "panels/0/series").elements().back().dump(),
              R"({"mark":"polygon","rings":"boundary","outline":true})");
  }
  // Point 4 is row 5: its square's first corner.
  EXPECT_NEAR(std::strtod(kept_rings[4].c_str(), nullptr), source.lon[5] - 0.02, 1e-4);
}

TEST(LispRunDocuments, SameBytesInEveryRunModeAndThreadCount) {
  const LayerSpec source = polygon_spec();
  const TableBuffer layer = with_geometry(source, squares(source));
  const TableBuffer area = boundary_table();
  // The serial run at one thread is the reference; every run uses frozen_clock, so threads and
  // mode are the only things that change.
  const LispRun serial = run_lisp_on({&layer.table(), &area.table()}, kPolygonParams, 1, Mode::serial, {}, frozen_clock);
  ASSERT_EQ(serial.status, 0) << serial.en;
  ASSERT_EQ(serial.result.documents.size(), 5u);
  // Each listed schedule must give the same documents in the same order, byte for byte, plus the
  // same result bits and the same logs (kind, English and Chinese texts).
  for_each_schedule([&](int threads, Mode mode) {
    const LispRun normal = run_lisp_on({&layer.table(), &area.table()}, kPolygonParams, threads, mode, {}, frozen_clock);
    ASSERT_EQ(normal.status, 0) << normal.en;
    ASSERT_EQ(keys_of(normal.result), keys_of(serial.result));
    for (std::size_t d = 0; d < serial.result.documents.size(); ++d) {
      EXPECT_EQ(normal.result.documents[d].json, serial.result.documents[d].json) << serial.result.documents[d].key;
    }
    EXPECT_TRUE(same_bits(normal.result, serial.result));
    EXPECT_TRUE(same_logs(normal.logs, serial.logs));
  }, {{1, Mode::normal}, {2, Mode::normal}, {8, Mode::normal}});
}

TEST(LispRunDocuments, ClassesTableHoldsTheQAndOmegaBreaks) {
  const LispRun run = run_lisp_on(regional_layer(32, 8).build(), kPointParams);
  ASSERT_EQ(run.status, 0) << run.en;
  // The classes table is the last output of a run.
  EXPECT_EQ(run.result.outputs.back().id, "classes");
  const auto& figure = col(run.result, "classes", "figure").string_values;
  const auto& number = col(run.result, "classes", "class").int_values;
  const auto& lower = col(run.result, "classes", "lower").double_values;
  const auto& upper = col(run.result, "classes", "upper").double_values;

  // The breaks from the per-point values as the fields output holds them.
  const auto kept_values = [&](const std::vector<std::string>& names) {
    std::vector<double> v;
    for (const std::string& name : names) {
      for (double x : col(run.result, "local", name).double_values) v.push_back(x);
    }
    return v;
  };
  // The q breaks pool q_a and q_b (64 values) and the omega breaks pool omega0 and omega1; six
  // breaks bound five classes each.
  const std::vector<double> q = methods::lisp::quintile_breaks(kept_values({"q_a", "q_b"}));
  const std::vector<double> omega = methods::lisp::quintile_breaks(kept_values({"omega0", "omega1"}));
  // omega0 alone only serves the check below that pooling changes the breaks.
  const std::vector<double> omega0 = methods::lisp::quintile_breaks(kept_values({"omega0"}));
  ASSERT_EQ(q.size(), 6u);
  ASSERT_EQ(omega.size(), 6u);
  ASSERT_NE(omega, omega0);  // else the test could not tell them apart

  std::vector<std::optional<std::string>> want_figure;
  std::vector<std::int32_t> want_number;
  std::vector<double> want_lower, want_upper;
  // Expected rows: the five q classes, then the five omega classes, numbered from 1, where class i
  // runs from breaks[i - 1] to breaks[i]; class 1 of q spans q[0] to q[1].
  for (const auto& [name, breaks] : {std::pair{"q", &q}, std::pair{"omega", &omega}}) {
    for (std::size_t i = 1; i < breaks->size(); ++i) {
      want_figure.emplace_back(name);
      want_number.push_back(static_cast<std::int32_t>(i));
      want_lower.push_back((*breaks)[i - 1]);
      want_upper.push_back((*breaks)[i]);
    }
  }
  EXPECT_EQ(figure, want_figure);
  EXPECT_EQ(number, want_number);
  EXPECT_TRUE(same_bits(lower, want_lower));
  EXPECT_TRUE(same_bits(upper, want_upper));
  // Within one figure the classes touch: each upper bound equals the next class's lower bound,
  // compared exactly.
  for (std::size_t r = 0; r + 1 < figure.size(); ++r) {
    if (figure[r] == figure[r + 1]) {
      EXPECT_EQ(upper[r], lower[r + 1]) << r;
    }
  }
}

// The map units of every map frame of the maps of a request.
std::vector<std::string> units_of(const LispRun& run) {
  std::vector<std::string> u;
  // Looks up each map document by key, so a missing one throws; the list holds panel units in
  // document order, then panel order.
  for (const char* key : {"qmaps", "omega0maps", "pairmaps"}) {
    const Json doc = document_of(run.result, key);
    for (const Json& panel : json_at(doc, "panels").elements()) {
      u.push_back(json_at(panel, "map/units").text);
    }
  }
  return u;
}

TEST(LispRunDocuments, MapUnitsText) {
  const TableBuffer layer = regional_layer(32, 8).build();
  const std::string base =
      R"({"lon": "lon", "lat": "lat", "y": "y", "x": ["a", "b"], "variogram_fit": "calculator", "multiplier": 1)";
  // A missing map_units, null and "auto" all give degrees for this longitude and latitude layer;
  // the other valid values appear as given.
  const std::pair<const char*, const char*> cases[] = {
      {"", "degrees"},
      {R"(, "map_units": null)", "degrees"},
      {R"(, "map_units": "auto")", "degrees"},
      {R"(, "map_units": "degrees")", "degrees"},
      {R"(, "map_units": "metres")", "metres"},
      {R"(, "map_units": "km")", "km"},
  };
  for (const auto& [extra, units] : cases) {
    const LispRun run = run_lisp_on(layer, base + extra + "}");
    ASSERT_EQ(run.status, 0) << run.en;
    const std::vector<std::string> got = units_of(run);
    // Every panel of every map must carry the one expected unit.
    EXPECT_EQ(got, std::vector<std::string>(got.size(), units)) << extra;
  }
}

TEST(LispRunDocuments, MapChoicesFailAfterTheComputation) {
  const TableBuffer layer = regional_layer(32, 8).build();
  const std::string base =
      R"({"lon": "lon", "lat": "lat", "y": "y", "x": ["a", "b"], "variogram_fit": "calculator", "multiplier": 1)";
  struct Case {
    std::string extra;
    std::int32_t status;
    std::string en;
    std::string zh;
  };
  // Invalid map units give status 1, and a boundary naming an absent table gives status 2; the
  // Chinese text is checked only where one is given.
  const Case cases[] = {
      {R"(, "map_units": "miles")", 1, "Parameter 'map_units' must be one of: auto, degrees, metres, km (got 'miles').",
       ""},
      {R"(, "map_units": 3)", 1, "Parameter 'map_units' must be a string.", ""},
      {R"(, "boundary": "nope")", 2, "Input 'nope' is missing.", "缺少输入 'nope'。"},
  };
  for (const Case& c : cases) {
    const LispRun run = run_lisp_on(layer, base + c.extra + "}");
    EXPECT_EQ(run.status, c.status) << c.extra;
    EXPECT_EQ(run.en, c.en) << c.extra;
    if (!c.zh.empty()) {
      EXPECT_EQ(run.zh, c.zh) << c.extra;
    }
    // A failure at this point still leaves no outputs and no documents.
    EXPECT_TRUE(run.result.outputs.empty());
    EXPECT_TRUE(run.result.documents.empty());
    // The computation ran to its end; the run never reported its completion.
    EXPECT_TRUE(std::any_of(run.progress.begin(), run.progress.end(),
                            [](const auto& p) { return p.second == "global benchmark"; }))
        << c.extra;
    // The last record is not the (1.0, "") record that a finished run ends with.
    EXPECT_NE(run.progress.back(), (std::pair<double, std::string>{1.0, ""})) << c.extra;
  }
}

TEST(LispRunDocuments, BoundaryLayersThatDrawNoOutline) {
  const TableBuffer layer = regional_layer(32, 8).build();
  std::vector<Column> no_geom;
  no_geom.push_back(Column::strings("name", {std::optional<std::string>("x")}));
  std::vector<Column> points;
  points.push_back(Column::strings(".geom", {std::optional<std::string>("POINT (111 30.5)")}));
  const TableBuffer without_geometry("area", no_geom);
  const TableBuffer only_points("area", points);
  // Neither table can give an outline: one has no .geom column, the other holds only a point; each
  // run still succeeds, with its own single log message.
  const std::pair<const TableBuffer*, const char*> cases[] = {
      {&without_geometry, "The boundary layer has no geometry here: the maps draw no outline."},
      {&only_points, "The boundary layer has no polygon: the maps draw no outline."},
  };
  const std::string p = R"({"layer": "data", "lon": "lon", "lat": "lat", "y": "y", "x": ["a", "b"],)"
                        R"( "variogram_fit": "calculator", "multiplier": 1, "boundary": "area"})";
  for (const auto& [area, message] : cases) {
    const LispRun run = run_lisp_on({&layer.table(), &area->table()}, p);
    ASSERT_EQ(run.status, 0) << run.en;
    ASSERT_EQ(run.logs.size(), 1u);
    EXPECT_EQ(run.logs[0].en, message);
    // The data layer has no geometry either, so the maps get no data columns at all, not even the
    // boundary.
    EXPECT_EQ(json_at(document_of(run.result, "qmaps"), "data").dump(), R"({"columns":[]})");
  }
}

TEST(LispRunDocuments, LayerGeometryThatIsNotDrawn) {
  // Points only: no rings and no message. 100001 polygons of which 32 rows
  // are complete: the maps draw points and say why.
  LayerSpec source = regional_layer(32, 8);
  std::vector<std::optional<std::string>> geom;
  // One point geometry per row, every one at latitude 30.
  for (std::size_t i = 0; i < source.size(); ++i) geom.emplace_back("POINT (" + std::to_string(source.lon[i]) + " 30)");
  const LispRun points = run_lisp_on(with_geometry(source, geom), kPointParams);
  ASSERT_EQ(points.status, 0) << points.en;
  EXPECT_TRUE(points.logs.empty());
  EXPECT_EQ(json_at(document_of(points.result, "qmaps"), "data").dump(), R"({"columns":[]})");

  const std::size_t rows = 100001;
  // Padding rows get a missing longitude and otherwise valid values, so only they are dropped:
  // 100001 − 32 = 99969.
  source.lon.resize(rows, velmor_na_real());
  source.lat.resize(rows, 30.0);
  source.y.resize(rows, 1.0);
  for (auto& [name, values] : source.xs) values.resize(rows, 1.0);
  // squares() places a missing longitude at 111, so every padded row still gets a five-vertex
  // square.
  geom = squares(source);
  const LispRun many = run_lisp_on(with_geometry(source, geom), kPointParams);
  ASSERT_EQ(many.status, 0) << many.en;
  // The layer's 100001 polygons with 500005 vertices exceed both limits although only 32 rows are
  // kept, so a second log explains the point maps.
  ASSERT_EQ(many.logs.size(), 2u);
  EXPECT_EQ(many.logs[0].en, "99969 rows with missing values dropped.");
  EXPECT_EQ(many.logs[1].en, "The maps draw points, not the polygons (more than 100000 units or 500000 vertices).");
  EXPECT_EQ(many.logs[1].zh, "地图以点绘制而非面(超过 100000 个单元或 500000 个顶点)。");
  EXPECT_EQ(json_at(document_of(many.result, "qmaps"), "data").dump(), R"({"columns":[]})");
  EXPECT_EQ(json_at(document_of(many.result, "qmaps"), "panels/0/series/0/mark").text, "point");
}

}  // namespace
}  // namespace velmor::testing::lisp_run_documents
