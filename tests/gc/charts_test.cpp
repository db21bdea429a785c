// The curve chart of a variable and the panels document of the GC maps:
// members, columns, series, captions, sizes, palettes, frames and keys.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/table_file.hpp"
#include "gc_support.hpp"
#include "support/errors.hpp"
#include "methods/gc/charts.hpp"

namespace {

using namespace velmor;
using namespace velmor::testing;

// member throws instead of returning null, so a missing key fails the test with the key's name
// rather than dereferencing null.
const Json& member(const Json& j, const char* key) {
  const Json* m = j.find(key);
  if (m == nullptr) throw std::runtime_error(std::string("no member ") + key);
  return *m;
}

// keys returns member names in document order, so tests can check the order the builder writes,
// not just which members exist.
std::vector<std::string> keys(const Json& j) {
  std::vector<std::string> out;
  for (const auto& m : j.members()) out.push_back(m.first);
  return out;
}

// data_column scans the document's data.columns array by name and throws if none matches.
const Json& data_column(const Json& doc, const char* name) {
  for (const Json& c : member(member(doc, "data"), "columns").elements()) {
    if (member(c, "name").text == name) return c;
  }
  throw std::runtime_error(std::string("no column ") + name);
}

// marks lists each series' mark in order, for example {"band", "point", "line"}.
std::vector<std::string> marks(const Json& doc) {
  std::vector<std::string> out;
  for (const Json& s : member(doc, "series").elements()) out.push_back(member(s, "mark").text);
  return out;
}

// bins_of makes count bins numbered 1..count, each holding 5 values at x = j, with mean 0.5 and
// half width 0.1, so lower is 0.4 and upper is 0.6.
methods::gc::BinMeans bins_of(std::size_t count) {
  methods::gc::BinMeans b;
  for (std::size_t j = 0; j < count; ++j) {
    b.bin.push_back(static_cast<std::int32_t>(j + 1));
    b.n.push_back(5);
    b.x.push_back(static_cast<double>(j));
    b.gc.push_back(0.5);
    b.half_width.push_back(0.1);
    b.lower.push_back(0.4);
    b.upper.push_back(0.6);
  }
  return b;
}

// loess_curve makes a flat curve at 0.5 on x = 0, 0.1, 0.2, …, with a 0.45–0.55 band. It is marked
// ok and banded so the chart draws all three series.
methods::gc::BinCurve loess_curve(std::size_t points) {
  methods::gc::BinCurve c;
  for (std::size_t i = 0; i < points; ++i) {
    c.x.push_back(static_cast<double>(i) / 10.0);
    c.gc.push_back(0.5);
    c.lower.push_back(0.45);
    c.upper.push_back(0.55);
  }
  c.method = "loess";
  c.ok = true;
  c.band = true;
  return c;
}

TEST(GcCurveChart, MembersColumnsAndSeries) {
  // 20 bins against a 200-point curve: every data column is padded to the longer length, 200.
  const Json doc = Json::parse(methods::gc::build_curve_chart("rain", bins_of(20), loess_curve(200), 1, true, true));
  EXPECT_EQ(keys(doc), (std::vector<std::string>{"schema", "kind", "id", "title", "caption", "size", "palette", "data",
                                                 "x", "y", "legend", "series"}));
  EXPECT_EQ(member(doc, "kind").text, "line");
  EXPECT_EQ(member(doc, "id").text, "gc-curve");
  EXPECT_EQ(member(member(doc, "title"), "zh").text, "rain");
  EXPECT_EQ(member(member(member(doc, "y"), "title"), "zh").text, "地理复杂性(GC)");
  const char* names[] = {"x", "gc", "ci", "curve_x", "curve_gc", "curve_lower", "curve_upper"};
  for (const char* name : names) {
    const auto& numbers = member(data_column(doc, name), "numbers").elements();
    ASSERT_EQ(numbers.size(), 200u) << name;
    // The bin columns x, gc and ci are the only names of at most two letters; every curve column
    // starts with "curve_".
    const bool from_bins = std::string(name).size() <= 2;
    // 20 bins then 180 nulls; the curve columns are full.
    EXPECT_EQ(numbers[19].kind, Json::Kind::number) << name;
    EXPECT_EQ(numbers[20].kind, from_bins ? Json::Kind::null : Json::Kind::number) << name;
    EXPECT_EQ(numbers[199].kind, from_bins ? Json::Kind::null : Json::Kind::number) << name;
  }
  EXPECT_EQ(member(member(data_column(doc, "curve_gc"), "label"), "en").text, "Loess fit");
  EXPECT_EQ(marks(doc), (std::vector<std::string>{"band", "point", "line"}));
  const Json& band = member(doc, "series").elements()[0];
  EXPECT_EQ(keys(band), (std::vector<std::string>{"mark", "x", "y", "yUpper", "label", "palette", "color"}));
  EXPECT_EQ(member(band, "color").number, 1.0);
  const Json& line = member(doc, "series").elements()[2];
  // Only the band series is checked for a palette; the line series must have none.
  EXPECT_EQ(line.find("palette"), nullptr);
}

TEST(GcCurveChart, WithoutBinsAStraightLineAndOneValueBins) {
  {
    // No bins: seven empty columns, the points alone.
    methods::gc::BinCurve none;
    none.method = "none";
    // With empty bins and method "none", all seven columns are still written but empty, and only
    // the point series remains.
    const Json doc = Json::parse(methods::gc::build_curve_chart("a", methods::gc::BinMeans{}, none, 1, false, false));
    for (const Json& c : member(member(doc, "data"), "columns").elements()) {
      EXPECT_TRUE(member(c, "numbers").elements().empty());
    }
    EXPECT_EQ(member(member(doc, "data"), "columns").elements().size(), 7u);
    EXPECT_EQ(marks(doc), (std::vector<std::string>{"point"}));
  }
  {
    // A line without band: "Linear fit", no band series, null bounds.
    methods::gc::BinCurve line = loess_curve(200);
    line.method = "lm";
    line.band = false;
    // Setting band to false and every bound to NA must turn both bound columns into JSON nulls,
    // and must drop the band series.
    for (std::size_t i = 0; i < 200; ++i) line.lower[i] = line.upper[i] = velmor_na_real();
    methods::gc::BinMeans b = bins_of(2);
    // The second bin holds one value with an NA half width, so its ci entry is null while the
    // first keeps 0.1.
    b.n[1] = 1;
    b.half_width[1] = velmor_na_real();
    const Json doc = Json::parse(methods::gc::build_curve_chart("a", b, line, 1, true, false));
    EXPECT_EQ(member(member(data_column(doc, "curve_gc"), "label"), "en").text, "Linear fit");
    EXPECT_EQ(member(member(data_column(doc, "curve_gc"), "label"), "zh").text, "线性拟合");
    EXPECT_EQ(marks(doc), (std::vector<std::string>{"point", "line"}));
    for (const char* bound : {"curve_lower", "curve_upper"}) {
      for (const Json& v : member(data_column(doc, bound), "numbers").elements()) EXPECT_EQ(v.kind, Json::Kind::null);
    }
    const auto& ci = member(data_column(doc, "ci"), "numbers").elements();
    EXPECT_EQ(ci[0].number, 0.1);
    EXPECT_EQ(ci[1].kind, Json::Kind::null);  // a bin with one GC value
  }
}

TEST(GcCurveChart, CaptionsAndWidths) {
  struct Case {
    int V;
    bool some, all;
    const char* en;
    double width;
  };
  // Width depends on V alone: 90 for V of 1 or 4, and 190/3 (about 63.33) for V of 3; height
  // always equals width. The caption's middle clause follows some and all: a curve for all, "where
  // there is one" for some, or "too few bins" for none.
  const Case cases[] = {
      {1, true, true, "Binned means, 95% CI; curve fitted to means; pointwise, assumes independence", 90.0},
      {3, true, false,
       "Binned means, 95% CI; curve, where there is one, fitted to means; pointwise, assumes independence",
       190.0 / 3.0},
      {4, false, false, "Binned means, 95% CI; too few bins for a curve; pointwise, assumes independence", 90.0},
  };
  // The Chinese captions, indexed in the same order as cases.
  const char* zh[] = {"分箱均值,95% 置信区间;曲线拟合自均值;逐点,假定相互独立",
                      "分箱均值,95% 置信区间;曲线(如有)拟合自均值;逐点,假定相互独立",
                      "分箱均值,95% 置信区间;分箱太少,没有曲线;逐点,假定相互独立"};
  for (std::size_t i = 0; i < 3; ++i) {
    const Case& c = cases[i];
    const Json doc = Json::parse(methods::gc::build_curve_chart("a", bins_of(3), loess_curve(5), c.V, c.some, c.all));
    EXPECT_EQ(member(member(doc, "caption"), "en").text, c.en);
    EXPECT_EQ(member(member(doc, "caption"), "zh").text, zh[i]);
    EXPECT_EQ(member(member(doc, "size"), "width").number, c.width);
    EXPECT_EQ(member(member(doc, "size"), "height").number, c.width);
  }
}

// The maps read a layer, the parameters and the other inputs.
struct MapCase {
  std::vector<std::string> names;
  std::vector<double> lon, lat;
  std::vector<std::vector<double>> gc;
  // rows starts as 0..n-1, one per point; tests may reassign it.
  std::vector<std::size_t> rows;
  std::vector<TableBuffer> tables;  // the layer first
  std::vector<LogLine> logs;

  // n points on a jittered 0..1 square (aspect 1), V variables named v1..vV.
  MapCase(std::size_t n, std::size_t V, std::vector<Column> extra = {}) {
    for (std::size_t j = 0; j < n; ++j) {
      // Points 0 and 1 pin the corners (0,0) and (1,1). The sine and cosine jitter stays within
      // 0.2–0.8, so the extent is exactly the unit square.
      lon.push_back(j == 0 ? 0.0 : j == 1 ? 1.0 : 0.5 + 0.3 * std::sin(static_cast<double>(j)));
      lat.push_back(j == 0 ? 0.0 : j == 1 ? 1.0 : 0.5 + 0.3 * std::cos(1.7 * static_cast<double>(j)));
      rows.push_back(j);
    }
    for (std::size_t i = 0; i < V; ++i) {
      names.push_back("v" + std::to_string(i + 1));
      // Every variable has GC 0.5 at every point.
      gc.push_back(std::vector<double>(n, 0.5));
    }
    // The layer table holds lon and lat as .x and .y, followed by any extra columns such as .geom.
    std::vector<Column> cols = {Column::doubles(".x", lon), Column::doubles(".y", lat)};
    for (Column& c : extra) cols.push_back(std::move(c));
    tables.emplace_back("pts", std::move(cols));
  }

  // build wraps each TableBuffer as a velmor_table and views tables[0] as the layer. MapInputs
  // holds pointers into this MapCase and into locals, so they must outlive the call. The context's
  // logs are kept for tests, and an empty optional means no maps were built.
  std::optional<std::string> build(const std::string& params) {
    std::vector<velmor_table> records;
    for (const TableBuffer& t : tables) records.push_back(t.table());
    const Inputs inputs(records.data(), static_cast<std::int32_t>(records.size()));
    const TableView layer(&tables[0].table());
    methods::gc::MapInputs in;
    in.names = &names;
    in.lon = lon;
    in.lat = lat;
    in.gc = &gc;
    in.rows = &rows;
    in.layer = &layer;
    Context ctx(1, Mode::normal);
    std::optional<std::string> out = methods::gc::build_gc_maps(in, Params::parse(params), inputs, ctx);
    logs = ctx.take_logs();
    return out;
  }

  // maps turns an empty build into an exception so tests can parse the result directly.
  Json maps(const std::string& params) {
    const std::optional<std::string> text = build(params);
    if (!text) throw std::runtime_error("no maps");
    return Json::parse(*text);
  }
};

std::string fill_palette(const Json& panel) {
  return member(member(member(panel, "fillScale"), "palette"), "name").text;
}

TEST(GcMaps, PalettesFollowTheNamesAndWrapAfter17) {
  MapCase one(10, 1);
  // Renaming the single variable to "a" checks that its palette follows the name, giving "PuRd".
  one.names = {"a"};
  const Json doc = one.maps("{}");
  EXPECT_EQ(fill_palette(member(doc, "panels").elements()[0]), "PuRd");

  MapCase many(10, 18);
  const Json doc18 = many.maps("{}");
  const auto& panels = member(doc18, "panels").elements();
  ASSERT_EQ(panels.size(), 18u);
  // With 18 variables, the 18th panel reuses the first palette, so the palettes cycle after 17.
  EXPECT_EQ(fill_palette(panels[17]), fill_palette(panels[0]));
  std::vector<std::string> first17;
  for (std::size_t i = 0; i < 17; ++i) first17.push_back(fill_palette(panels[i]));
  std::sort(first17.begin(), first17.end());
  // After sorting, unique returns end only when no name repeats.
  EXPECT_EQ(std::unique(first17.begin(), first17.end()), first17.end());  // each palette once
}

TEST(GcMaps, MapFramesAndPanelKeyByVariableCount) {
  struct Case {
    std::size_t V;
    const char* params;
    int north_on;   // 0-based map with the north arrow, -1 for none
    bool key;
    double width;
  };
  // A north arrow appears only on the last map, and only with km or degrees units and at most four
  // maps. Widths are 95 for one or four maps, 190/3 for three or five, and 47.5 for ten. Only five
  // maps in metres add a panel key, and its panels list is empty.
  const Case cases[] = {
      {1, R"({"map_units": "km"})", 0, false, 95.0},
      {3, R"({"map_units": "km"})", 2, false, 190.0 / 3.0},
      {3, "{}", -1, false, 190.0 / 3.0},
      {4, R"({"map_units": "degrees"})", 3, false, 95.0},
      {5, R"({"map_units": "metres"})", -1, true, 190.0 / 3.0},
      {5, R"({"map_units": "auto"})", -1, false, 190.0 / 3.0},
      {10, "{}", -1, false, 47.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.V) + " " + c.params);
    MapCase m(10, c.V);
    const Json doc = m.maps(c.params);
    const auto& panels = member(doc, "panels").elements();
    ASSERT_EQ(panels.size(), c.V);
    for (std::size_t i = 0; i < c.V; ++i) {
      const Json* frame = panels[i].find("map");
      // A panel without a "map" member has no frame and so no north arrow.
      const bool north = frame != nullptr && frame->find("northArrow") != nullptr;
      EXPECT_EQ(north, static_cast<int>(i) == c.north_on) << i;
      EXPECT_EQ(member(member(panels[i], "size"), "width").number, c.width) << i;
    }
    const Json* key = doc.find("panelKey");
    EXPECT_EQ(key != nullptr, c.key);
    if (key != nullptr) {
      EXPECT_EQ(keys(*key), (std::vector<std::string>{"northArrow", "scaleBar", "panels"}));
      EXPECT_TRUE(member(*key, "panels").elements().empty());
    }
  }
}

TEST(GcMaps, HeightsWithAndWithoutMapUnits) {
  // The points span 0..1 both ways: aspect 1, one map 95 wide.
  MapCase m(10, 1);
  // Both heights come from the same 95-wide, aspect-1 map; only the reserved margins differ with
  // and without units.
  const Json with = member(m.maps(R"({"map_units": "km"})"), "panels").elements()[0];
  EXPECT_EQ(member(member(with, "size"), "width").number, 95.0);
  EXPECT_EQ(member(member(with, "size"), "height").number, 91.0);  // (95 - 15) + 11
  EXPECT_EQ(member(member(with, "map"), "units").text, "km");
  const Json without = member(m.maps("{}"), "panels").elements()[0];
  EXPECT_EQ(member(member(without, "size"), "height").number, 86.0);  // (95 - 31) + 22
  EXPECT_EQ(without.find("map"), nullptr);
  // The other members of a map, in the builder's order, with "size" kept in place.
  EXPECT_EQ(keys(without), (std::vector<std::string>{"schema", "kind", "id", "title", "size", "data", "x", "y",
                                                     "series", "fillScale", "equalAxes"}));
  // The fill scale spans 0 to 1 even though every GC here is 0.5.
  EXPECT_EQ(member(member(without, "fillScale"), "min").number, 0.0);
  EXPECT_EQ(member(member(without, "fillScale"), "max").number, 1.0);
  EXPECT_EQ(member(member(member(without, "x"), "title"), "en").text, "Longitude");
}

TEST(GcMaps, PolygonLayerDrawsUnitsWithoutTiles) {
  std::vector<std::optional<std::string>> geom;
  for (int j = 0; j < 9; ++j) {
    const int x = j % 3, y = j / 3;
    // Each ring is a closed triangle over one cell of a 3 by 3 grid: bottom-left, bottom-right,
    // top-right and back.
    geom.push_back("POLYGON ((" + std::to_string(x) + " " + std::to_string(y) + ", " + std::to_string(x + 1) + " " +
                   std::to_string(y) + ", " + std::to_string(x + 1) + " " + std::to_string(y + 1) + ", " +
                   std::to_string(x) + " " + std::to_string(y) + "))");
  }
  MapCase m(9, 1, {Column::strings(".geom", geom)});
  m.rows = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  const Json doc = m.maps("{}");
  const Json& panel = member(doc, "panels").elements()[0];
  // With a .geom column in the layer, the panel draws polygons and no tiles. The document's shared
  // data holds one "units" column with one string per unit.
  EXPECT_EQ(marks(panel), (std::vector<std::string>{"polygon"}));
  const auto& columns = member(member(doc, "data"), "columns").elements();
  ASSERT_EQ(columns.size(), 1u);
  EXPECT_EQ(member(columns[0], "name").text, "units");
  EXPECT_EQ(member(columns[0], "strings").elements().size(), 9u);
}

TEST(GcMaps, RegularGridInsideABoundaryDrawsTilesInside) {
  MapCase m(25, 1);
  m.lon.clear();
  m.lat.clear();
  for (int j = 0; j < 25; ++j) {
    // A 5 by 5 grid at integers 0..4; the boundary square from -0.5 to 2.5 encloses only the cells
    // at 0..2.
    m.lon.push_back(j % 5);
    m.lat.push_back(j / 5);
  }
  m.gc[0].assign(25, 0.25);
  m.rows.resize(25);
  m.tables.emplace_back("area", std::vector<Column>{Column::strings(
                                    ".geom", {std::optional<std::string>("POLYGON ((-0.5 -0.5, 2.5 -0.5, 2.5 2.5, "
                                                                         "-0.5 2.5, -0.5 -0.5))")})});
  const Json doc = m.maps(R"({"boundary": "area"})");
  const Json& panel = member(doc, "panels").elements()[0];
  // Tiles for the cells come first, then the boundary outline drawn over them.
  EXPECT_EQ(marks(panel), (std::vector<std::string>{"tile", "polygon"}));
  EXPECT_EQ(member(data_column(panel, "x"), "numbers").elements().size(), 9u);  // the 3 x 3 cells inside
  const auto& columns = member(member(doc, "data"), "columns").elements();
  ASSERT_EQ(columns.size(), 1u);
  EXPECT_EQ(member(columns[0], "name").text, "boundary");
}

TEST(GcMaps, PointLimit) {
  // Above the limit nothing is read: a bad "map_units" goes unnoticed.
  MapCase over(100001, 1);
  EXPECT_FALSE(over.build(R"({"map_units": "furlongs", "boundary": "none"})"));
  ASSERT_EQ(over.logs.size(), 1u);
  EXPECT_EQ(over.logs[0].en,
            "The maps of the GC fields are left out (more than 100000 points); the fields are in the output layer.");
  EXPECT_EQ(over.logs[0].zh, "GC 字段地图未生成(超过 100000 个点);各字段在输出图层中。");
  // At the limit the maps are drawn, and so the bad value is read and fails.
  MapCase at(100000, 1);
  // status_of runs the build and returns the error status it raised; an unknown unit gives status
  // 1.
  EXPECT_EQ(status_of([&] { (void)at.build(R"({"map_units": "furlongs"})"); }), 1);
  EXPECT_TRUE(at.build("{}").has_value());
}

TEST(GcMaps, DocumentMembersAndCaption) {
  MapCase m(10, 2);
  const Json doc = m.maps("{}");
  EXPECT_EQ(member(doc, "id").text, "gc-maps");
  EXPECT_EQ(member(member(doc, "title"), "en").text, "Maps of the GC fields");
  EXPECT_EQ(member(member(doc, "caption"), "en").text,
            "Each variable is scaled to 0–1 on its own: compare locations within a variable, not values across "
            "variables.");
  // Two variables lay out in two panel columns.
  EXPECT_EQ(member(doc, "panelColumns").number, 2.0);
  EXPECT_EQ(member(member(doc, "panels").elements()[1], "id").text, "gc-map");
  // A point layer with no geometry and no boundary leaves the document's shared data empty.
  EXPECT_TRUE(member(member(doc, "data"), "columns").elements().empty());
}

}  // namespace
