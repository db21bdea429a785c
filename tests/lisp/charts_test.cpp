// lisp chart documents: the skeleton builders, map panels on points and
// polygons, the variogram chart and the box charts, with golden documents.
#include "methods/lisp/charts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "charts/document.hpp"
#include "core/error.hpp"
#include "methods/lisp/pipeline.hpp"
#include "support/errors.hpp"
#include "support/golden.hpp"
#include "support/json_path.hpp"
#include "support/numbers.hpp"

namespace velmor::methods::lisp {
namespace {

using charts::bilingual_text;
using velmor::testing::kNaN;

// Compares with the golden text and returns the document parsed back from it.
Json golden(const Json& doc, const std::string& file) {
  // Dumps once and parses that same text back, so later checks read exactly what was compared with
  // the golden file.
  const std::string text = doc.dump();
  velmor::testing::expect_golden(text, "lisp/golden/" + file + ".json");
  return Json::parse(text);
}

// Member names in document order, for checking key order.
std::vector<std::string> keys(const Json& doc) {
  std::vector<std::string> k;
  for (const auto& m : doc.members()) k.push_back(m.first);
  return k;
}

// Paths are slash-separated and mix member names with array indices, as in series/0/label/en.
const Json& at(const Json& doc, const std::string& path) { return testing::json_at(doc, path); }

// JSON null reads back as NaN, so missing values can be checked with std::isnan.
std::vector<double> numbers(const Json& array) {
  std::vector<double> v;
  for (const Json& e : array.elements()) v.push_back(e.kind == Json::Kind::null ? kNaN : e.number);
  return v;
}

// Joins numbers as Json prints them, writing null for missing ones, e.g. "30 31 null".
std::string texts_of_numbers(const Json& array) {
  std::string out;
  for (const Json& e : array.elements()) {
    if (!out.empty()) out += " ";
    out += e.kind == Json::Kind::null ? "null" : Json(e.number).dump();
  }
  return out;
}

// Null strings show as <null>, so they stay distinct from empty text.
std::vector<std::string> texts(const Json& array) {
  std::vector<std::string> v;
  for (const Json& e : array.elements()) v.push_back(e.kind == Json::Kind::null ? "<null>" : e.text);
  return v;
}

// ------------------------------------------------------------ the skeleton

TEST(ChartsBuilders, Annotations) {
  // Offset 0.5 from x 10: the end-aligned label goes left to 9.5 and carries align end, while the
  // other goes right to 10.5 with no align key. The one text is used for both languages.
  Json notes = Json::array();
  add_vline(notes, 3.5);
  add_text_annotation(notes, 0.5, 10, 2, "t", true);
  add_text_annotation(notes, 0.5, 10, 2, "t", false);
  EXPECT_EQ(notes.dump(), R"([{"type":"vline","value":3.5},)"
                          R"({"type":"text","x":9.5,"y":2,"text":{"en":"t","zh":"t"},"align":"end"},)"
                          R"({"type":"text","x":10.5,"y":2,"text":{"en":"t","zh":"t"}}])");
}

// ---------------------------------------------------------------- map panels

struct PanelInput {
  // Six points with a NaN value at index 4 and a NaN p at index 3. Breaks 0, 0.2 and 0.45 give two
  // value classes.
  std::vector<double> values{0.0, 0.2, 0.21, 0.45, kNaN, 0.3};
  std::vector<double> p{0.0099, 0.01, 0.05, kNaN, 0.2, 0.001};
  std::vector<double> lon{100, 101, 102, 103, 104, 105};
  std::vector<double> lat{30, 31, 32, 33, 34, 35};
  std::vector<double> breaks{0, 0.2, 0.45};
};

// Builds the value map and its p-value map from the same points.
MapPair panel(const PanelInput& in, const std::string& name, bool polygons) {
  return map_panel(name, bilingual_text("Local q of x1", "x1 的局部 q"), bilingual_text("p of x1", "x1 的 p"),
                   in.values, in.p, in.lon, in.lat, in.breaks, "q", polygons);
}

TEST(MapPanel, ClassesLabelsAndIdsOnPoints) {
  const PanelInput in;
  MapPair pair = panel(in, "qmap", false);
  // The boundary ring adds the outline series, the units add the map key, and 0.8 is the aspect
  // that scales the height. The pair is laid out in two columns of four panels.
  MapLayout layout{"0 0,1 0,1 1,0 0", "degrees", 0.8};
  finish_map_pair(layout, pair.value_map, pair.p_map, 2, 4);
  const Json v = golden(pair.value_map, "charts_point_qmap");
  const Json p = golden(pair.p_map, "charts_point_qsigmap");
  EXPECT_EQ(at(v, "id").text, "lisp-qmap");
  EXPECT_EQ(at(p, "id").text, "lisp-qsigmap");
  EXPECT_EQ(keys(v), (std::vector<std::string>{"schema", "kind", "id", "title", "size", "palette", "data", "x", "y",
                                               "legend", "series", "map"}));
  EXPECT_EQ(at(v, "palette/classes").number, 3);  // two classes, never fewer than three
  EXPECT_EQ(at(v, "series/0/label/en").text, "[0.000,0.200]");
  EXPECT_EQ(at(v, "series/1/label/zh").text, "(0.200,0.450]");
  // b0 and b1 in class 0, just above b1 in class 1, the last break in the
  // last class, NaN in class 0.
  EXPECT_EQ(texts_of_numbers(at(v, "data/columns/1/numbers")), "30 31 null null 34 null");
  // The class-1 latitude column holds points 2, 3 and 5, whose values are 0.21, 0.45 and 0.3.
  const auto lat2 = numbers(at(v, "data/columns/2/numbers"));
  EXPECT_EQ(lat2[2], 32);
  EXPECT_EQ(lat2[3], 33);
  EXPECT_EQ(lat2[5], 35);
  // p 0.0099 / 0.01 / 0.05 / NaN in classes 0 / 1 / 2 / 2.
  EXPECT_EQ(at(p, "data/columns/1/numbers/0").number, 30);
  EXPECT_EQ(at(p, "data/columns/2/numbers/1").number, 31);
  EXPECT_EQ(at(p, "data/columns/3/numbers/2").number, 32);
  EXPECT_EQ(at(p, "data/columns/3/numbers/3").number, 33);
  EXPECT_EQ(at(p, "palette/name").text, "Greens");
  EXPECT_EQ(at(p, "legend/title/zh").text, "p 值");
  EXPECT_EQ(at(p, "series/2/label/en").text, "≥0.05");
  // Four panels in two columns: 125 wide, (160 / 2 − 3) × aspect + 11 high.
  EXPECT_EQ(at(v, "size/width").number, 125);
  EXPECT_DOUBLE_EQ(at(v, "size/height").number, 77 * 0.8 + 11);
  EXPECT_EQ(at(v, "series/2/outline").boolean, true);
  EXPECT_EQ(at(p, "map/units").text, "degrees");
  EXPECT_EQ(v.find("equalAxes"), nullptr);  // point maps have none
}

TEST(MapPanel, PolygonMapsGroupUnitsByClass) {
  const PanelInput in;
  MapPair pair = panel(in, "omega0map", true);
  // No boundary, no units and aspect 0.5: the layout gives no outline series and no map key, and
  // the height is 92 × 0.5 + 11 = 57.
  finish_map_pair(MapLayout{"", "", 0.5}, pair.value_map, pair.p_map, 2, 3);
  const Json v = golden(pair.value_map, "charts_polygon_omega0map");
  const Json p = golden(pair.p_map, "charts_polygon_omega0sigmap");
  EXPECT_EQ(at(v, "id").text, "lisp-omega0map");
  EXPECT_EQ(at(p, "id").text, "lisp-omega0sigmap");
  EXPECT_EQ(keys(v), (std::vector<std::string>{"schema", "kind", "id", "title", "size", "palette", "data", "x", "y",
                                               "legend", "series", "equalAxes"}));
  EXPECT_EQ(texts(at(v, "palette/levels")), (std::vector<std::string>{"[0.000,0.200]", "(0.200,0.450]"}));
  // Polygon maps put each unit's class label in one string column with a single series, instead of
  // one latitude column per class. The NaN value falls in the first class and the NaN p in ≥0.05.
  EXPECT_EQ(texts(at(v, "data/columns/0/strings")),
            (std::vector<std::string>{"[0.000,0.200]", "[0.000,0.200]", "(0.200,0.450]", "(0.200,0.450]",
                                      "[0.000,0.200]", "(0.200,0.450]"}));
  EXPECT_EQ(texts(at(p, "data/columns/0/strings")),
            (std::vector<std::string>{"<0.01", "<0.05", "≥0.05", "≥0.05", "≥0.05", "<0.01"}));
  EXPECT_EQ(at(v, "series").elements().size(), 1u);  // no outline without a boundary
  EXPECT_EQ(v.find("map"), nullptr);                  // no frame without units
  EXPECT_DOUBLE_EQ(at(v, "size/height").number, 92 * 0.5 + 11);
}

TEST(MapPanel, EmptyClassKeepsItsColumnAndSeries) {
  PanelInput in;
  // Values reach only the first two of three classes, leaving (0.4, 0.6] empty.
  in.values = {0.0, 0.1, 0.25, 0.3};
  in.p = {0.5, 0.5, 0.5, 0.5};
  in.lon = {1, 2, 3, 4};
  in.lat = {5, 6, 7, 8};
  in.breaks = {0, 0.2, 0.4, 0.6};
  const MapPair pair = panel(in, "pairmap", false);
  // Checks run on the text parsed back, where the empty class's latitudes appear as nulls.
  const Json v = Json::parse(pair.value_map.dump());
  EXPECT_EQ(at(v, "id").text, "lisp-pairmap");
  EXPECT_EQ(at(pair.p_map, "id").text, "lisp-pairsigmap");
  // Class columns follow the first data column and are numbered from 1, so the third class is
  // column 3, lat3.
  EXPECT_EQ(at(v, "data/columns/3/name").text, "lat3");
  for (const Json& e : at(v, "data/columns/3/numbers").elements()) EXPECT_EQ(e.kind, Json::Kind::null);
  ASSERT_EQ(at(v, "series").elements().size(), 3u);
  // Each class keeps its series, with colour index equal to its class number.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(at(v, "series/" + std::to_string(k) + "/color").number, k);
  // Six breaks: five classes.
  in.breaks = {0, 0.1, 0.2, 0.3, 0.4, 0.5};
  EXPECT_EQ(at(panel(in, "qmap", false).value_map, "palette/classes").number, 5);
}

TEST(MapPanel, FewerThanTwoBreaksOrUnequalListsAreInternal) {
  PanelInput in;
  // A single break leaves no class, and both point and polygon panels report it as an internal
  // error.
  in.breaks = {0.5};
  for (const bool polygons : {false, true}) {
    EXPECT_EQ(velmor::testing::status_of([&] { panel(in, "qmap", polygons); }), VELMOR_E_INTERNAL) << polygons;
  }
  PanelInput shorter;
  // A p list one shorter than the values is rejected with an Error.
  shorter.p.pop_back();
  EXPECT_THROW(panel(shorter, "qmap", false), Error);
  const PanelInput ok;
  MapPair pair = panel(ok, "qmap", false);
  // Zero columns in the layout is rejected as well.
  EXPECT_THROW(finish_map_pair(MapLayout{}, pair.value_map, pair.p_map, 0, 1), Error);
}

TEST(LayerColumns, RingsFirstThenBoundary) {
  const std::vector<std::optional<std::string>> units{"0 0,1 0,1 1,0 0", std::nullopt};
  // With no boundary, a point map gets null, no layer at all.
  EXPECT_EQ(layer_columns("", false, units).kind, Json::Kind::null);
  const Json points = layer_columns("0 0,2 0,2 2,0 0", false, units);
  ASSERT_EQ(points.elements().size(), 1u);
  EXPECT_EQ(at(points, "0/name").text, "boundary");
  // Polygon maps put the unit rings first, a missing unit as null, then the boundary. Without a
  // boundary only the rings remain.
  const Json poly = layer_columns("0 0,2 0,2 2,0 0", true, units);
  ASSERT_EQ(poly.elements().size(), 2u);
  EXPECT_EQ(at(poly, "0/name").text, "rings");
  EXPECT_EQ(at(poly, "0/label/zh").text, "面");
  EXPECT_EQ(at(poly, "0/strings/1").kind, Json::Kind::null);
  EXPECT_EQ(at(poly, "1/name").text, "boundary");
  EXPECT_EQ(layer_columns("", true, units).elements().size(), 1u);
}

// ------------------------------------------------------------ variogram chart

PipelineResult variogram_result(double kappa, double a, bool by_hand, bool automap) {
  // Twelve bins spread evenly out to 80, with semivariance rising to exactly 2.0 at the last bin.
  // A finite diagonal selects the automap caption and NaN the grid-search one; the sill is 2.5.
  PipelineResult r;
  r.kappa_by_hand = by_hand;
  r.kappa = kappa;
  r.diagonal = automap ? 500.0 : std::nan("");
  for (int k = 1; k <= 12; ++k) {
    r.vario_dist.push_back(80.0 * k / 12.0);
    r.vario_gamma.push_back(2.0 * (1.0 - std::exp(-k / 4.0)) / (1.0 - std::exp(-3.0)));
  }
  r.fit.sill = 2.5;
  r.fit.range = a;
  return r;
}

// The 200-point model curve from 0 to 80 that the chart rows list before the empirical bins.
std::pair<std::vector<double>, std::vector<double>> curve() {
  std::vector<double> d, v;
  for (int i = 0; i < 200; ++i) {
    d.push_back(80.0 * i / 199.0);
    v.push_back(0.2 + 2.3 * (1.0 - std::exp(-d.back() / 10.0)));
  }
  return {d, v};
}

TEST(VariogramChart, RowsAxesAndFourCaptions) {
  const auto [d, v] = curve();
  struct Case {
    bool by_hand, automap;
    const char* file;
    const char* caption;
  };
  const Case cases[] = {
      {true, false, "charts_variogram_grid_hand", "Grid-search fit; a = 3 × range parameter; κ set by hand."},
      {true, true, "charts_variogram_automap_hand", "automap (gstat) fit; a = 3 × range parameter; κ set by hand."},
      {false, false, "charts_variogram_grid_multiplier",
       "Grid-search fit; a = 3 × range parameter; κ = multiplier × a."},
      {false, true, "charts_variogram_automap_multiplier",
       "automap (gstat) fit; a = 3 × range parameter; κ = multiplier × a."},
  };
  for (const Case& c : cases) {
    // κ 100 and a 30 in all four cases; only the fit method and how κ was set change the caption.
    const Json doc = golden(variogram_chart(variogram_result(100, 30, c.by_hand, c.automap), d, v), c.file);
    EXPECT_EQ(at(doc, "caption/en").text, c.caption);
    EXPECT_EQ(keys(doc), (std::vector<std::string>{"schema", "kind", "id", "title", "size", "palette", "data", "x",
                                                   "y", "series", "annotations", "legend", "caption"}));
    const auto dist = numbers(at(doc, "data/columns/0/numbers"));
    const auto model = numbers(at(doc, "data/columns/1/numbers"));
    const auto gamma = numbers(at(doc, "data/columns/2/numbers"));
    // 200 curve rows are followed by 12 bin rows. Curve rows leave the empirical column null, and
    // bin rows leave the model column null.
    ASSERT_EQ(dist.size(), 212u);
    ASSERT_EQ(model.size(), 212u);
    ASSERT_EQ(gamma.size(), 212u);
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(std::isnan(gamma[static_cast<std::size_t>(i)]));
    for (int i = 200; i < 212; ++i) EXPECT_TRUE(std::isnan(model[static_cast<std::size_t>(i)]));
    EXPECT_FALSE(std::isnan(gamma[200]));
    // Largest bin 80 and κ 100: xmax 105; largest semivariance 2.0 and sill 2.5: ymax 2.7.
    EXPECT_DOUBLE_EQ(at(doc, "x/max").number, 105);
    EXPECT_DOUBLE_EQ(at(doc, "y/max").number, 2.7);
  }
  EXPECT_EQ(at(variogram_chart(variogram_result(100, 30, true, true), d, v), "caption/zh").text,
            "automap(gstat)拟合;a = 3 × 变程参数;κ 为手动指定。");
}

TEST(VariogramChart, SillLabelPlacement) {
  const auto [d, v] = curve();
  struct Case {
    double kappa, a, x, dy;
  };
  // off = 105 × 0.012 = 1.26; ymax = 2.7.
  const Case cases[] = {
      {30, 20, 31.26, -0.045 * 2.7},  // right of κ, below the line
      {90, 30, 31.26, 0.015 * 2.7},   // right of a, above the line
      {100, 60, 1.26, 0.015 * 2.7},   // at the left edge
  };
  for (const Case& c : cases) {
    // The sill label is annotation 1, after the hline at the sill. It sits at its anchor plus off,
    // its y is 2.5 plus each case's offset, and it is never end-aligned.
    PipelineResult r = variogram_result(c.kappa, c.a, false, true);
    for (double& b : r.vario_dist) b *= 100.0 / 80.0;  // largest bin 100: xmax 105
    const Json doc = variogram_chart(r, d, v);
    const double xmax = at(doc, "x/max").number;
    const Json& label = at(doc, "annotations/1");
    ASSERT_EQ(xmax, 105.0);
    EXPECT_NEAR(at(label, "x").number, c.x, 1e-12) << c.kappa;
    EXPECT_NEAR(at(label, "y").number, 2.5 + c.dy, 1e-12) << c.kappa;
    EXPECT_EQ(at(label, "text/en").text, "sill = 2.5");
    EXPECT_EQ(at(label, "text/zh").text, "基台值 = 2.5");
    EXPECT_EQ(label.find("align"), nullptr);
    EXPECT_EQ(at(doc, "annotations/0/type").text, "hline");
  }
}

TEST(VariogramChart, RangeAndKappaLabels) {
  // 'κ = 12.34 km' is 13 bytes: with xmax = 105, w = 1.26 + 105 × 13 × 0.021 = 29.925.
  EXPECT_EQ(std::string("κ = 12.34 km").size(), 13u);
  EXPECT_DOUBLE_EQ(105 * 0.012 + 105 * 13 * 0.021, 29.925);
  const auto [d, v] = curve();
  struct Case {
    double kappa, a, largest_bin;
    double a_anchor;  // the line the a label stands by
    bool a_end;
    bool k_end;
  };
  // Annotations 2 and 4 are the a and κ lines and 3 and 5 their labels. A label goes right of its
  // line when a width w fits, else left with align end.
  const Case cases[] = {
      // xmax 105, off 1.26, w = 1.26 + 105 × 14 × 0.021 = 32.13 ('κ = 100.00 km', 14 bytes).
      {100, 30, 80, 30, false, true},   // κ − a = 70 ≥ w: right of a; xmax − κ = 5 < w: κ label left
      {100, 80, 80, 80, true, true},    // κ − a = 20 < w, a ≥ w: left of a
      // xmax 84, off 1.008, w = 1.008 + 84 × 13 × 0.021 = 23.94.
      {20, 10, 80, 20, false, false},   // κ − a, a < w; xmax − κ = 64 ≥ w: right of κ
      // xmax 15000, off 180, w = 180 + 15000 × 16 × 0.021 = 5220 ('κ = 10000.00 km').
      {10000, 5000, 15000 / 1.05, 10000, true, true},  // no room anywhere: left of κ
  };
  for (const Case& c : cases) {
    PipelineResult r = variogram_result(c.kappa, c.a, true, false);
    for (double& b : r.vario_dist) b *= c.largest_bin / 80.0;
    const Json doc = variogram_chart(r, d, v);
    // off is 0.012 × xmax, e.g. 1.26 for xmax 105; xmax is 1.05 × the larger of the last bin and κ
    // (80 gives 84, κ 100 gives 105).
    const double off = at(doc, "x/max").number * 0.012;
    const Json& a_label = at(doc, "annotations/3");
    const Json& k_label = at(doc, "annotations/5");
    const std::string what = std::to_string(c.kappa) + " " + std::to_string(c.a);
    EXPECT_EQ(at(doc, "annotations/2/value").number, c.a);
    EXPECT_EQ(at(doc, "annotations/4/value").number, c.kappa);
    EXPECT_EQ(a_label.find("align") != nullptr, c.a_end) << what;
    EXPECT_EQ(k_label.find("align") != nullptr, c.k_end) << what;
    // The tolerance grows with κ, so the 10000 km case gets proportional slack.
    EXPECT_NEAR(at(a_label, "x").number, c.a_anchor + (c.a_end ? -off : off), 1e-9 * c.kappa) << what;
    EXPECT_NEAR(at(k_label, "x").number, c.kappa + (c.k_end ? -off : off), 1e-9 * c.kappa) << what;
    // The a label sits at 0.55 of ymax and the κ label at 0.45, so the two never share a height.
    EXPECT_DOUBLE_EQ(at(a_label, "y").number, 0.55 * at(doc, "y/max").number);
    EXPECT_DOUBLE_EQ(at(k_label, "y").number, 0.45 * at(doc, "y/max").number);
    if (c.a_end) {
      EXPECT_EQ(at(a_label, "align").text, "end");
    }
  }
  // Both labels print two decimals and km: 12.34 stays 12.34, and 3 becomes 3.00.
  const Json doc = variogram_chart(variogram_result(12.34, 3, true, false), d, v);
  EXPECT_EQ(at(doc, "annotations/5/text/en").text, "κ = 12.34 km");
  EXPECT_EQ(at(doc, "annotations/3/text/zh").text, "a = 3.00 km");
}

// ---------------------------------------------------------------- box charts

TEST(BoxChart, LongTableAndOrder) {
  // Group B holds a NaN and group C is empty.
  const std::vector<double> a{0.1, 0.2, 0.3}, b{0.5, kNaN}, empty;
  // With a caption the document ends with caption; with a null Json it ends with series, as
  // checked below.
  const Json with = golden(box_chart("lisp-localq", bilingual_text("Local power of each variable", "各变量的局部解释力"),
                                     bilingual_text("Variable", "变量"), {"A", "B", "C"}, {a, b, empty},
                                     bilingual_text("Note.", "注。")),
                           "charts_box_caption");
  const Json without =
      golden(box_chart("lisp-interaction", bilingual_text("Local power of interactions", "交互作用的局部解释力"),
                       bilingual_text("Interaction", "交互"), {"A", "B"}, {a, b}, Json()),
             "charts_box");
  // One row per value, with the group name repeated: A three times, then B twice, its NaN kept as
  // a row.
  EXPECT_EQ(texts(at(without, "data/columns/0/strings")), (std::vector<std::string>{"A", "A", "A", "B", "B"}));
  const auto values = numbers(at(without, "data/columns/1/numbers"));
  ASSERT_EQ(values.size(), 5u);
  EXPECT_TRUE(std::isnan(values[4]));
  EXPECT_EQ(texts(at(without, "x/order")), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(keys(without).back(), "series");
  // Two groups give a 95 × 105 chart.
  EXPECT_EQ(at(without, "size/width").number, 95);
  EXPECT_EQ(at(without, "size/height").number, 105);
  // An empty group adds no row but stays in the order.
  EXPECT_EQ(at(with, "data/columns/0/strings").elements().size(), 5u);
  EXPECT_EQ(texts(at(with, "x/order")), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(keys(with).back(), "caption");
  // One name with no value groups is rejected.
  EXPECT_THROW(box_chart("x", Json(), Json(), {"A"}, {}, Json()), Error);
}

}  // namespace
}  // namespace velmor::methods::lisp
