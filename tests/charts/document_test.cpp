/*
 * Pins the exact JSON text that the chart helpers build: bilingual labels, number and string
 * columns, the opening members every chart shares, map charts, and panel charts with their keys.
 * Most tests compare whole dump() strings, so member order, null placement and number formatting
 * are all fixed, and any change in a builder shows up as a byte difference. Other tests check that
 * Json::set overwrites an existing member where it stands and appends a new one at the end. They
 * also check that the frame, outline and key helpers can run on a finished document, and that
 * changing a copied document leaves the original as it was.
 */
#include "charts/document.hpp"
#include "charts/grid.hpp"
#include "charts/layout.hpp"
#include "charts/map_chart.hpp"
#include "charts/panels.hpp"

#include "core/error.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace velmor::charts {
namespace {

TEST(DocumentBasics, BilingualTextAndNumberArray) {
  // Empty texts still give both members, with en before zh.
  EXPECT_EQ(bilingual_text("", "").dump(), R"({"en":"","zh":""})");
  EXPECT_EQ(bilingual_text("Map", "地图").dump(), R"({"en":"Map","zh":"地图"})");

  const double inf = std::numeric_limits<double>::infinity();
  // NaN, both infinities and the NA value have no JSON number form, so each becomes null; -0.0
  // keeps its sign.
  const std::vector<double> v = {1, std::nan(""), inf, -inf, -0.0, velmor_na_real(), 0.1, 5e-324};
  const Json a = number_array(v);
  // Numbers print with 17 significant digits, so 0.1 shows its binary rounding and 5e-324 prints
  // as 4.9406564584124654e-324, which reads back as the same double.
  EXPECT_EQ(a.dump(), "[1,null,null,null,-0,null,0.10000000000000001,4.9406564584124654e-324]");
  // Null is the value itself, not only how the writer prints it.
  EXPECT_EQ(a.elements()[1].kind, Json::Kind::null);
  // Negative zero stays a number and keeps its sign bit instead of turning into 0.
  EXPECT_EQ(a.elements()[4].kind, Json::Kind::number);
  EXPECT_TRUE(std::signbit(a.elements()[4].number));
}

// The opening every chart writer starts from, written out whole: member
// order, the palette after the size, a fractional size printed exactly.
TEST(DocumentBuilder, ChartDocumentAndData) {
  // The arguments map to kind, id, title, palette name, width and height; the width is the
  // three-column panel width from the layout tests.
  Json doc = chart_document("line", "x-id", bilingual_text("T", "标题"), "Dark2", 63.333333333333336, 70);
  EXPECT_EQ(doc.dump(), R"({"schema":"tolvane.chart/1","kind":"line","id":"x-id","title":{"en":"T","zh":"标题"},)"
                        R"("size":{"width":63.333333333333336,"height":70},"palette":{"name":"Dark2"}})");
  // A writer that learns the size later overwrites it where it stands.
  doc.set("data", data_of({}));
  doc.set("size", size_of(90, 80));
  EXPECT_EQ(doc.dump(), R"({"schema":"tolvane.chart/1","kind":"line","id":"x-id","title":{"en":"T","zh":"标题"},)"
                        R"("size":{"width":90,"height":80},"palette":{"name":"Dark2"},"data":{"columns":[]}})");

  const double nan = std::nan("");
  // Inside a column, NaN becomes null, an empty vector gives [] and an empty string stays "";
  // number columns write numbers and text columns write strings.
  const Json data = data_of({number_column("n", bilingual_text("a", "a"), std::vector<double>{1, nan, 2.5}),
                             number_column("e", bilingual_text("b", "b"), std::vector<double>{}),
                             text_column("t", bilingual_text("c", "c"), std::vector<std::string>{"x", ""})});
  EXPECT_EQ(data.dump(), R"({"columns":[{"name":"n","label":{"en":"a","zh":"a"},"numbers":[1,null,2.5]},)"
                         R"({"name":"e","label":{"en":"b","zh":"b"},"numbers":[]},)"
                         R"({"name":"t","label":{"en":"c","zh":"c"},"strings":["x",""]}]})");
}

TEST(DocumentBasics, DataColumns) {
  // nullopt writes null while "" stays an empty string, so a missing text and an empty one stay
  // apart.
  const std::vector<std::optional<std::string>> s = {"a", std::nullopt, ""};
  EXPECT_EQ(string_column("units", bilingual_text("Polygons", "面"), s).dump(),
            R"({"name":"units","label":{"en":"Polygons","zh":"面"},"strings":["a",null,""]})");
  const std::vector<double> n = {2.5, std::nan("")};
  EXPECT_EQ(number_column("v", bilingual_text("V", "值"), n).dump(),
            R"({"name":"v","label":{"en":"V","zh":"值"},"numbers":[2.5,null]})");
}

// Shared fixture of the three map documents below.
struct MapData {
  std::vector<double> x = {0, 1};
  std::vector<double> y = {2, 3};
  std::vector<double> value = {0.5, std::nan("")};

  // Axis labels, tiles, scale ends and map options keep their defaults, so each map test switches
  // on only what it checks.
  MapChartSpec map_options() const {
    MapChartSpec s;
    s.id = "m";
    s.title = bilingual_text("Map", "地图");
    s.x = x;
    s.y = y;
    s.value = value;
    s.value_label = bilingual_text("Value", "值");
    s.palette = "YlOrRd";
    return s;
  }
};

TEST(MapChart, PointDocumentBytes) {
  const MapData d;
  // With no axis labels, the x and y columns and the axis titles take the built-in coordinate
  // labels. The palette goes into fillScale rather than the top level, the size is 90 by 80, and
  // with no map units there is no map member.
  EXPECT_EQ(make_map_chart(d.map_options()).dump(),
            R"({"schema":"tolvane.chart/1","kind":"scatter","id":"m","title":{"en":"Map","zh":"地图"},)"
            R"("size":{"width":90,"height":80},"data":{"columns":[)"
            R"({"name":"x","label":{"en":"X coordinate","zh":"X 坐标"},"numbers":[0,1]},)"
            R"({"name":"y","label":{"en":"Y coordinate","zh":"Y 坐标"},"numbers":[2,3]},)"
            R"({"name":"value","label":{"en":"Value","zh":"值"},"numbers":[0.5,null]}]},)"
            R"("x":{"title":{"en":"X coordinate","zh":"X 坐标"}},"y":{"title":{"en":"Y coordinate","zh":"Y 坐标"}},)"
            R"("series":[{"mark":"point","x":"x","y":"y","fill":"value"}],)"
            R"("fillScale":{"palette":{"name":"YlOrRd"},"title":{"en":"Value","zh":"值"}},"equalAxes":true})");
}

TEST(MapChart, TileDocumentBytesWithOutlineScaleEndsAndFrame) {
  const MapData d;
  MapChartSpec s = d.map_options();
  s.tiles = true;
  s.min = 0.0;
  s.max = std::nan("");  // written unchanged, so the writer prints null
  s.outline_column = "boundary";
  s.map_units = "m";
  s.north_arrow = true;
  // Tiles turn the value series into tile marks, and the outline column adds a second polygon
  // series with outline true and no fill. Both scale ends enter fillScale, and the north arrow
  // brings both northArrow and scaleBar into map.
  EXPECT_EQ(make_map_chart(s).dump(),
            R"({"schema":"tolvane.chart/1","kind":"scatter","id":"m","title":{"en":"Map","zh":"地图"},)"
            R"("size":{"width":90,"height":80},"data":{"columns":[)"
            R"({"name":"x","label":{"en":"X coordinate","zh":"X 坐标"},"numbers":[0,1]},)"
            R"({"name":"y","label":{"en":"Y coordinate","zh":"Y 坐标"},"numbers":[2,3]},)"
            R"({"name":"value","label":{"en":"Value","zh":"值"},"numbers":[0.5,null]}]},)"
            R"("x":{"title":{"en":"X coordinate","zh":"X 坐标"}},"y":{"title":{"en":"Y coordinate","zh":"Y 坐标"}},)"
            R"("series":[{"mark":"tile","x":"x","y":"y","fill":"value"},)"
            R"({"mark":"polygon","rings":"boundary","outline":true}],)"
            R"("fillScale":{"palette":{"name":"YlOrRd"},"title":{"en":"Value","zh":"值"},"min":0,"max":null},)"
            R"("equalAxes":true,"map":{"bare":true,"units":"m","northArrow":true,"scaleBar":true}})");
}

TEST(MapChart, PolygonDocumentBytesWinsOverTiles) {
  const MapData d;
  MapChartSpec s = d.map_options();
  s.tiles = true;
  s.polygon_column = "units";
  s.x_label = bilingual_text("Easting", "东距");
  s.y_label = bilingual_text("Northing", "北距");
  s.max = 1.0;
  s.map_units = "km";
  // polygon_column makes the single series a filled polygon over that column although tiles is
  // set. The given labels replace the coordinate labels in both the columns and the axis titles.
  // Only max is set, so min is absent, and without the north arrow map holds only bare and units.
  EXPECT_EQ(make_map_chart(s).dump(),
            R"({"schema":"tolvane.chart/1","kind":"scatter","id":"m","title":{"en":"Map","zh":"地图"},)"
            R"("size":{"width":90,"height":80},"data":{"columns":[)"
            R"({"name":"x","label":{"en":"Easting","zh":"东距"},"numbers":[0,1]},)"
            R"({"name":"y","label":{"en":"Northing","zh":"北距"},"numbers":[2,3]},)"
            R"({"name":"value","label":{"en":"Value","zh":"值"},"numbers":[0.5,null]}]},)"
            R"("x":{"title":{"en":"Easting","zh":"东距"}},"y":{"title":{"en":"Northing","zh":"北距"}},)"
            R"("series":[{"mark":"polygon","rings":"units","fill":"value"}],)"
            R"("fillScale":{"palette":{"name":"YlOrRd"},"title":{"en":"Value","zh":"值"},"max":1},)"
            R"("equalAxes":true,"map":{"bare":true,"units":"km"}})");
}

TEST(MapChart, TilesFlagFromRegularGridTest) {
  // A complete 3 x 3 grid passes the grid test and is drawn as tiles; the
  // same count of scattered points is drawn as points.
  const std::vector<double> gx = {0, 1, 2, 0, 1, 2, 0, 1, 2};
  const std::vector<double> gy = {0, 0, 0, 1, 1, 1, 2, 2, 2};
  // Same ys and count as the grid, but the xs do not fall on evenly spaced lines, so the grid test
  // fails.
  const std::vector<double> sx = {0, 1.3, 2, 0.7, 1, 2.9, 0, 1, 2.2};
  const std::vector<double> value(9, 1.0);
  auto mark_of = [&](const std::vector<double>& x) {
    MapChartSpec s;
    s.x = x;
    s.y = gy;
    s.value = value;
    // The flag comes straight from the grid test, so the mark read back shows which way that test
    // went.
    s.tiles = is_regular_grid(x, gy);
    const Json doc = make_map_chart(s);
    // The value series is the first entry of series.
    return doc.find("series")->elements()[0].find("mark")->text;
  };
  EXPECT_EQ(mark_of(gx), "tile");
  EXPECT_EQ(mark_of(sx), "point");
}

TEST(MapChart, SetKeepsMemberPlace) {
  const MapData d;
  Json doc = make_map_chart(d.map_options());
  Json size = Json::object();
  // panel_width(3, 70.0) is 63.333333333333336; at aspect 0.5 the height is half of that plus 22,
  // 53.666666666666671.
  size.set("width", Json(panel_width(3, 70.0)));
  size.set("height", Json(panel_height(panel_width(3, 70.0), 0.5)));
  // size already exists, so set overwrites it in fifth place instead of moving it to the end.
  doc.set("size", size);
  const std::vector<std::string> expected = {"schema", "kind", "id", "title", "size", "data", "x",
                                             "y", "series", "fillScale", "equalAxes"};
  std::vector<std::string> keys;
  for (const auto& m : doc.members()) keys.push_back(m.first);
  EXPECT_EQ(keys, expected);
  EXPECT_NE(doc.dump().find(R"("size":{"width":63.333333333333336,"height":53.666666666666671})"),
            std::string::npos);

  // A second frame replaces the first where it stands.
  add_map_frame(doc, "degrees", 0);
  add_map_frame(doc, "", 1);  // empty units: nothing
  add_map_frame(doc, "m", 0);
  // The first call appended map at the end, and the third replaced it there, so the member count
  // rises by one only.
  EXPECT_EQ(doc.members().back().first, "map");
  EXPECT_EQ(doc.find("map")->dump(), R"({"bare":true,"units":"m"})");
  EXPECT_EQ(doc.members().size(), expected.size() + 1);

  // The outline is appended inside the existing series array, which stays ninth among the members.
  add_outline_series(doc, "outline");
  EXPECT_EQ(doc.members()[8].first, "series");
  EXPECT_EQ(doc.find("series")->dump(),
            R"([{"mark":"point","x":"x","y":"y","fill":"value"},{"mark":"polygon","rings":"outline","outline":true}])");
}

TEST(MapChart, CopiesAreIndependent) {
  const MapData d;
  const Json original = make_map_chart(d.map_options());
  const std::string before = original.dump();
  // Only copy is changed below; the unchanged dump of original shows the two share nothing.
  Json copy = original;
  add_outline_series(copy, "b");
  add_map_frame(copy, "m", 1);
  EXPECT_EQ(original.dump(), before);
  EXPECT_NE(copy.dump(), before);
}

TEST(PanelsChart, DocumentBytes) {
  std::vector<Json> panels;
  panels.push_back(bilingual_text("a", "甲"));  // any document will do as a panel
  panels.push_back(Json(2));
  // The arguments are the panels, column count 3, legend flag 0, and a null caption and column
  // list. A null column list gives data with an empty list, panelMaxWidth is 190, and neither
  // panelLegends nor caption is written.
  EXPECT_EQ(make_panels_chart("p", bilingual_text("Fig", "图"), panels, 3, 0, Json(), Json()).dump(),
            R"({"schema":"tolvane.chart/1","kind":"panels","id":"p","title":{"en":"Fig","zh":"图"},)"
            R"("size":{"width":90,"height":80},"data":{"columns":[]},"series":[],)"
            R"("panels":[{"en":"a","zh":"甲"},2],"panelColumns":3,"panelMaxWidth":190})");
  EXPECT_EQ(panels[0].kind, Json::Kind::null);  // moved out, left null

  Json columns = Json::array();
  columns.push(Json("c"));
  // A plain string works as a title. Legend flag 1 adds panelLegends "row", the caption comes
  // last, and the given array becomes the data columns.
  EXPECT_EQ(make_panels_chart("q", Json("t"), {}, 0, 1, bilingual_text("Note", "注"), columns).dump(),
            R"({"schema":"tolvane.chart/1","kind":"panels","id":"q","title":"t",)"
            R"("size":{"width":90,"height":80},"data":{"columns":["c"]},"series":[],)"
            R"("panels":[],"panelColumns":0,"panelMaxWidth":190,"panelLegends":"row",)"
            R"("caption":{"en":"Note","zh":"注"}})");
}

TEST(PanelsChart, KeyVariantsAndReplacement) {
  auto key_of = [](std::optional<std::span<const std::int32_t>> list, Json title) {
    Json doc = make_panels_chart("p", Json(), {}, 1, 0, Json(), Json());
    add_panel_key(doc, list, std::move(title));
    return doc.find("panelKey")->dump();
  };
  // No list leaves out panels, while an empty list writes panels as [], so the two stay distinct;
  // a null title is left out.
  EXPECT_EQ(key_of(std::nullopt, Json()), R"({"northArrow":true,"scaleBar":true})");
  EXPECT_EQ(key_of(std::span<const std::int32_t>(), Json()), R"({"northArrow":true,"scaleBar":true,"panels":[]})");
  const std::vector<std::int32_t> list = {0, 2};
  EXPECT_EQ(key_of(list, bilingual_text("Key", "图例")),
            R"({"northArrow":true,"scaleBar":true,"panels":[0,2],"title":{"en":"Key","zh":"图例"}})");

  Json doc = make_panels_chart("p", Json(), {}, 1, 0, Json(), Json());
  add_panel_key(doc, list, Json());
  doc.set("caption", Json("later"));
  // The second key replaces the first in its place before caption, and its lack of a list drops
  // the old one.
  add_panel_key(doc, std::nullopt, Json("second"));
  add_outline_series(doc, "boundary");
  EXPECT_EQ(doc.dump(),
            R"({"schema":"tolvane.chart/1","kind":"panels","id":"p","title":null,)"
            R"("size":{"width":90,"height":80},"data":{"columns":[]},)"
            R"("series":[{"mark":"polygon","rings":"boundary","outline":true}],)"
            R"("panels":[],"panelColumns":1,"panelMaxWidth":190,)"
            R"("panelKey":{"northArrow":true,"scaleBar":true,"title":"second"},"caption":"later"})");
}

TEST(PanelsChart, KeyFromRecordMatchesKeyFromArguments) {
  struct Case {
    // This record form of the key must give the same bytes as the argument form above.
    PanelKeySpec key;
    const char* expected;
  };
  const Case cases[] = {
      {{}, R"({"northArrow":true,"scaleBar":true})"},
      {{std::vector<std::int32_t>{}, Json()}, R"({"northArrow":true,"scaleBar":true,"panels":[]})"},
      {{std::vector<std::int32_t>{2}, bilingual_text("Key", "图例")},
       R"({"northArrow":true,"scaleBar":true,"panels":[2],"title":{"en":"Key","zh":"图例"}})"},
  };
  for (const Case& c : cases) {
    Json doc = make_panels_chart("p", Json(), {}, 1, 0, Json(), Json());
    add_panel_key(doc, c.key);
    EXPECT_EQ(doc.find("panelKey")->dump(), c.expected);
    // On a document without a key, panelKey is appended as the last member.
    EXPECT_EQ(doc.members().back().first, "panelKey");
  }
}

TEST(PanelsChart, OutlineSeriesOnDocumentWithoutSeriesArray) {
  Json doc = Json::object();
  doc.set("series", Json("not an array"));
  add_outline_series(doc, "b");  // replaced by a list of one, never a crash
  EXPECT_EQ(doc.dump(), R"({"series":[{"mark":"polygon","rings":"b","outline":true}]})");
}

// Labels run on across pages: a letter for the first 26 maps, then the
// 1-based position.
TEST(PanelsDocument, MapTags) {
  const std::pair<std::size_t, const char*> cases[] = {{0, "a"}, {1, "b"}, {25, "z"}, {26, "27"}, {99, "100"}};
  // Index 25 is the last letter; index 26 gives "27", the 1-based position, not a two-letter tag.
  for (const auto& [i, tag] : cases) EXPECT_EQ(map_tag(i), tag) << i;
}

}  // namespace
}  // namespace velmor::charts
