// Pages of maps of the selected variables: kinds, palettes, fill ranges,
// pages, tags, captions, frames and the tile limit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "charts/layout.hpp"
#include "charts_support.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "gcf/charts/common.hpp"
#include "gcf/charts/maps.hpp"
#include "support/errors.hpp"
#include "support/oracle_csv.hpp"

namespace {

using namespace velmor;
using namespace velmor::gcf;
using namespace velmor::gcf::testing;

TEST(SelectedMapKinds, EveryRowOfTheKindTable) {
  struct Case {
    const char* name;
    const char* palette;
    MapScale scale;
    const char* en;
    const char* zh;
  };
  // Every variable gets group elev, so "elev" is the group head in these names. The last four rows
  // fall back to YlGnBu, a quantile range and the label "Value".
  const std::vector<Case> cases = {
      {"elev_D_fine_med", "YlGn", MapScale::kQuantileRange, "Local median", "局部中位数"},
      {"elev_D_broad_iqr", "Purples", MapScale::kQuantileRange, "Local IQR", "局部四分位距"},
      {"elev_D_fine_lotail", "YlGn", MapScale::kQuantileRange, "Local q10", "局部 q10"},
      {"elev_D_fine_hitail", "YlGn", MapScale::kQuantileRange, "Local q90", "局部 q90"},
      {"elev_D_broad_skew", "RdBu", MapScale::kDiverging, "Local skew", "局部偏度"},
      {"elev_P_lisa_fine", "RdBu", MapScale::kDiverging, "LISA", "LISA"},
      {"elev_P_geary_broad", "YlOrBr", MapScale::kQuantileRange, "Local Geary's c", "局部 Geary c"},
      {"elev_P_lvar_fine", "BuPu", MapScale::kQuantileRange, "Log local variance", "局部方差对数"},
      {"elev_P_qentropy_fine", "YlGnBu", MapScale::kUnitRange, "Quantile entropy", "秩分位熵"},
      {"elev_P_gc", "OrRd", MapScale::kUnitRange, "Geocomplexity", "地理复杂性"},
      {"elev_P_scalevar", "PuBuGn", MapScale::kQuantileRange, "Log scale variance", "尺度方差对数"},
      {"elev_P_vario_exp_fine", "PuOr", MapScale::kDiverging, "Variogram exponent", "变异函数指数"},
      {"elev_P_poutlier_z_fine", "Reds", MapScale::kOutlierRange, "Pos. z outliers", "正向 z 异常强度"},
      {"elev_P_noutlier_z_fine", "Blues", MapScale::kOutlierRange, "Neg. z outliers", "负向 z 异常强度"},
      {"elev_P_poutlier_mad_broad", "Reds", MapScale::kOutlierRange, "Pos. MAD outliers", "正向 MAD 异常强度"},
      {"elev_P_noutlier_mad_broad", "Blues", MapScale::kOutlierRange, "Neg. MAD outliers", "负向 MAD 异常强度"},
      // A statistic outside the five, a name in no pattern, an operator
      // without the group head, a lower-case "p_".
      {"elev_D_fine_mean", "YlGnBu", MapScale::kQuantileRange, "Value", "数值"},
      {"elev_slope", "YlGnBu", MapScale::kQuantileRange, "Value", "数值"},
      {"elevation_P_gc", "YlGnBu", MapScale::kQuantileRange, "Value", "数值"},
      {"elev_p_lisa_fine", "YlGnBu", MapScale::kQuantileRange, "Value", "数值"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MapKind kind = map_kind(variable(c.name, "elev", 0.1));
    EXPECT_STREQ(kind.palette, c.palette);
    EXPECT_EQ(kind.scale, c.scale);
    EXPECT_EQ(kind.label.dump(), bilingual_text(c.en, c.zh).dump());
  }
  // Only an exact P_ prefix followed by the whole operator name matches. An empty name, the
  // truncated "g" and a D_ prefix all fail.
  EXPECT_TRUE(starts_with_operator("P_gc", "gc"));
  EXPECT_FALSE(starts_with_operator("", "gc"));
  EXPECT_FALSE(starts_with_operator("P_g", "gc"));
  EXPECT_FALSE(starts_with_operator("D_gc", "gc"));
}

// A grid of `nx` x 2 cells and one column per name, values i + k / 10.
struct Grid {
  std::vector<std::string> names;
  std::vector<std::vector<double>> columns;
  std::vector<double> x;
  std::vector<double> y;
};

Grid grid_of(const std::vector<std::string>& names, std::size_t nx = 4) {
  Grid g;
  g.names = names;
  for (std::size_t i = 0; i < 2 * nx; ++i) {
    g.x.push_back(static_cast<double>(i % nx));
    g.y.push_back(static_cast<double>(i / nx));
  }
  for (std::size_t k = 0; k < names.size(); ++k) {
    std::vector<double> c;
    for (std::size_t i = 0; i < g.x.size(); ++i) c.push_back(static_cast<double>(i) + static_cast<double>(k) / 10);
    g.columns.push_back(c);
  }
  return g;
}

SelectedVariables selection_of(const std::vector<std::string>& names) {
  SelectedVariables s;
  // Every entry gets group elev and value 0.2 and keeps the given order. The order matters because
  // varied palettes depend on it.
  for (const std::string& n : names) s.entries.push_back(variable(n, "elev", 0.2));
  s.groups = {"elev"};
  return s;
}

struct Pages {
  std::vector<Json> pages;
  std::vector<LogLine> logs;
};

Pages pages_of(const SelectedVariables& s, const Grid& g, const charts::MapOutline* outline, const std::string& units,
               bool by_kind) {
  // A fresh Context per call, so the logs taken at the end hold only this build's messages. Each
  // page must also come back unchanged through parse and dump.
  Context ctx(1, Mode::normal);
  Pages out;
  for (const std::string& text : build_selected_maps(s, g.names, g.columns, g.x, g.y, outline, units, by_kind, ctx)) {
    out.pages.push_back(Json::parse(text));
    EXPECT_EQ(out.pages.back().dump(), text);
  }
  out.logs = ctx.take_logs();
  return out;
}

std::vector<std::string> numbered(std::size_t n) {
  std::vector<std::string> names;
  // Each name is distinct, so each gets its own grid column.
  for (std::size_t i = 0; i < n; ++i) names.push_back("elev_P_lisa_" + std::to_string(i));
  return names;
}

// The vector's at() throws on a bad index instead of reading past the panels.
const Json& map_at(const Json& page, std::size_t i) { return at(page, "panels").elements().at(i); }

// Flattens the palette names of all maps over all pages, in page order.
std::vector<std::string> palettes(const Pages& p) {
  std::vector<std::string> names;
  for (const Json& page : p.pages) {
    for (const Json& map : at(page, "panels").elements()) names.push_back(at(at(at(map, "fillScale"), "palette"), "name").text);
  }
  return names;
}

TEST(SelectedMapPages, PagesTagsAndFrames) {
  const std::vector<std::string> seven = numbered(7);
  // Seven maps at six per page give two pages. Page 2's panelTagStart of 6 makes its single map
  // continue the tags after page 1's six, and page 1 has no panelTagStart.
  const Pages p = pages_of(selection_of(seven), grid_of(seven), nullptr, "km", true);
  ASSERT_EQ(p.pages.size(), 2u);
  EXPECT_EQ(at(p.pages[0], "title").dump(),
            R"j({"en":"Maps of the selected GCF variables (page 1 of 2)","zh":"入选 GCF 变量的地图(第 1 页,共 2 页)"})j");
  EXPECT_EQ(at(at(p.pages[1], "title"), "en").text, "Maps of the selected GCF variables (page 2 of 2)");
  EXPECT_EQ(keys(p.pages[0]), (std::vector<std::string>{"schema", "kind", "id", "title", "size", "data", "series",
                                                        "panels", "panelColumns", "panelMaxWidth", "caption"}));
  EXPECT_EQ(at(p.pages[0], "id").text, "gcf-selectedmaps");
  EXPECT_EQ(at(p.pages[0], "panelMaxWidth").number, 277);
  EXPECT_EQ(at(p.pages[0], "panelColumns").number, 3);
  EXPECT_EQ(p.pages[0].find("panelTagStart"), nullptr);
  EXPECT_EQ(at(p.pages[1], "panelTagStart").number, 6);
  // Six maps: the last one carries the frame; page 2's single map too.
  for (std::size_t i = 0; i < 6; ++i) {
    const Json& frame = at(map_at(p.pages[0], i), "map");
    EXPECT_EQ(frame.find("northArrow") != nullptr, i == 5) << i;
  }
  // With units "km", the last map's frame holds the units, the north arrow and the scale bar next
  // to the bare flag.
  EXPECT_EQ(at(map_at(p.pages[1], 0), "map").dump(), R"j({"bare":true,"units":"km","northArrow":true,"scaleBar":true})j");
  // The one-page title.
  const std::vector<std::string> three = numbered(3);
  // Three maps fit on one page, so the title has no page count.
  const Pages one = pages_of(selection_of(three), grid_of(three), nullptr, "", true);
  ASSERT_EQ(one.pages.size(), 1u);
  EXPECT_EQ(at(one.pages[0], "title").dump(),
            R"j({"en":"Maps of the selected GCF variables","zh":"入选 GCF 变量的地图"})j");
}

TEST(SelectedMapPages, TwoRowPagesMoveTheFrameIntoTheKey) {
  // Four or five maps in three columns fill two rows on one page. Then no map carries the north
  // arrow, and the page's panelKey takes it with the scale bar, but only when units are given.
  for (std::size_t m : {4u, 5u}) {
    SCOPED_TRACE(m);
    const std::vector<std::string> names = numbered(m);
    const Pages with = pages_of(selection_of(names), grid_of(names), nullptr, "km", true);
    ASSERT_EQ(with.pages.size(), 1u);
    for (const Json& map : at(with.pages[0], "panels").elements()) EXPECT_EQ(at(map, "map").find("northArrow"), nullptr);
    EXPECT_EQ(at(with.pages[0], "panelKey").dump(), R"j({"northArrow":true,"scaleBar":true,"panels":[]})j");
    const Pages without = pages_of(selection_of(names), grid_of(names), nullptr, "", true);
    EXPECT_EQ(without.pages[0].find("panelKey"), nullptr);
  }
}

TEST(SelectedMapPages, SizesFollowTheUnitsAndTheAspect) {
  const std::vector<std::string> names = {"elev_P_gc"};
  // 4 x 2 cells: aspect 1/3.
  const Pages with = pages_of(selection_of(names), grid_of(names), nullptr, "m", true);
  // With units the map is 92 wide and its height comes from the short-panel formula at 77. Without
  // units it uses the ordinary formula at 61. The aspect is y span over x span, 1 over 3 here.
  EXPECT_DOUBLE_EQ(at(at(map_at(with.pages[0], 0), "size"), "height").number, charts::panel_height_short(77, 1.0 / 3));
  EXPECT_EQ(at(at(map_at(with.pages[0], 0), "size"), "width").number, 92);
  const Pages without = pages_of(selection_of(names), grid_of(names), nullptr, "", true);
  EXPECT_DOUBLE_EQ(at(at(map_at(without.pages[0], 0), "size"), "height").number, charts::panel_height(61, 1.0 / 3));
  // A tall grid (aspect 1.5 after the cap): the height stops at 82.
  Grid tall = grid_of(names, 2);
  for (double& y : tall.y) y *= 10;
  const Pages capped = pages_of(selection_of(names), tall, nullptr, "", true);
  EXPECT_EQ(at(at(map_at(capped.pages[0], 0), "size"), "height").number, 82);
}

TEST(SelectedMapPages, LongNamesAreTitledByTheirRowAndListedInTheCaption) {
  const std::string long_name = "elev_P_lisa_" + std::string(34, 'x');  // 46 bytes
  const std::string shorter = "elev_P_lisa_" + std::string(33, 'x');    // 45 bytes: 69.85 mm
  const std::vector<std::string> names = {shorter, long_name};
  // Varied mode. A name of 46 bytes is titled without its group head and with underscores as
  // spaces, while the 45-byte name keeps its own title. The caption lists every map by tag with
  // its full name.
  const Pages p = pages_of(selection_of(names), grid_of(names), nullptr, "", false);
  EXPECT_EQ(at(at(map_at(p.pages[0], 0), "title"), "en").text, shorter);
  EXPECT_EQ(at(at(map_at(p.pages[0], 1), "title"), "en").text, "P lisa " + std::string(34, 'x'));
  EXPECT_EQ(at(p.pages[0], "caption").dump(),
            bilingual_text("Each selected GCF variable at the grid cells, as the prediction reads it. Each map has its "
                           "own colours and its own scale. Maps: a: " + shorter + "; b: " + long_name + ".",
                           "每个入选的 GCF 变量在格元上的值,也就是预测所用的值。每幅图有各自的配色和颜色标尺。各图:a:" +
                               shorter + ";b:" + long_name + "。")
                .dump());
  // Short names: the caption without the list, in "kind" wording.
  const Pages plain = pages_of(selection_of({"elev_P_gc"}), grid_of({"elev_P_gc"}), nullptr, "", true);
  // When every name is short the caption drops the list, and in kind mode it says the colours
  // follow the kind of variable.
  EXPECT_EQ(at(plain.pages[0], "caption").dump(),
            bilingual_text("Each selected GCF variable at the grid cells, as the prediction reads it. The colours "
                           "depend on the kind of variable, and each map has its own scale.",
                           "每个入选的 GCF 变量在格元上的值,也就是预测所用的值。颜色取决于变量的类型,每幅图有各自的颜色标尺。")
                .dump());
}

TEST(SelectedMapPages, TagsRunOnAcrossPages) {
  // Thirty long names on five pages: the last page lists tags "z" to "30".
  std::vector<std::string> names;
  // Each name is 52 bytes long: 10 + 40 + 2. At six maps per page, page 5 holds maps 25 to 30,
  // tagged y and z and then by number from 27.
  for (int i = 0; i < 30; ++i) names.push_back("elev_P_gc_" + std::string(40, 'a') + std::to_string(10 + i));
  const Pages p = pages_of(selection_of(names), grid_of(names), nullptr, "", true);
  ASSERT_EQ(p.pages.size(), 5u);
  const std::string caption = at(at(p.pages[4], "caption"), "en").text;
  EXPECT_NE(caption.find(" Maps: y: " + names[24] + "; z: " + names[25] + "; 27: " + names[26]), std::string::npos);
  EXPECT_NE(caption.find("; 30: " + names[29] + "."), std::string::npos);
  EXPECT_EQ(at(p.pages[4], "panelTagStart").number, 24);
}

TEST(SelectedMapPages, FillRanges) {
  const std::vector<std::string> names = {"elev_D_fine_skew", "elev_P_poutlier_z_fine", "elev_D_fine_med",
                                          "elev_P_gc", "elev_P_geary_fine", "elev_P_noutlier_mad_broad"};
  Grid g = grid_of(names);
  g.columns[1].assign(8, 0.0);                                  // outlier strengths all 0
  g.columns[2].assign(8, 2.5);                                  // equal medians
  g.columns[4] = {1, 2, 3, 4, 5, 6, 7, 100};                    // 1% and 99% quantiles
  g.columns[5] = {0, 0.5, 1, kNaN, 2, velmor_na_real(), 3, 4};  // outliers with gaps
  const Pages p = pages_of(selection_of(names), g, nullptr, "", true);
  struct Case {
    std::size_t map;
    const char* scale;
  };
  // Diverging scales get midpoint 0 and unit ranges get min 0 and max 1. The all-zero outlier
  // column gets only min 0, and the constant median column gets neither bound.
  const std::vector<Case> cases = {
      {0, R"j({"palette":{"name":"RdBu"},"title":{"en":"Local skew","zh":"局部偏度"},"midpoint":0})j"},
      {1, R"j({"palette":{"name":"Reds"},"title":{"en":"Pos. z outliers","zh":"正向 z 异常强度"},"min":0})j"},
      {2, R"j({"palette":{"name":"YlGn"},"title":{"en":"Local median","zh":"局部中位数"}})j"},
      {3, R"j({"palette":{"name":"OrRd"},"title":{"en":"Geocomplexity","zh":"地理复杂性"},"min":0,"max":1})j"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(at(map_at(p.pages[0], c.map), "fillScale").dump(), c.scale) << c.map;
  }
  struct Range {
    std::size_t map;
    double min;
    double max;
  };
  // For p = 0.01 and 0.99 the position is h = (n − 1) p. Eight values give 0.07 and 6.93, and six
  // finite values give 4.95 at the top. The outlier map keeps min 0 and takes only its top from
  // the quantile.
  const std::vector<Range> ranges = {
      // h = 0.07 and 6.93 over 1..7, 100: 1 + 0.07 * 1 and 7 + 0.93 * 93.
      {4, 1.07, 93.49},
      // Finite values 0, 0.5, 1, 2, 3, 4: h = 4.95, 3 + 0.95 * 1.
      {5, 0, 3.95},
  };
  for (const Range& r : ranges) {
    const Json& scale = at(map_at(p.pages[0], r.map), "fillScale");
    EXPECT_EQ(keys(scale), (std::vector<std::string>{"palette", "title", "min", "max"}));
    EXPECT_NEAR(at(scale, "min").number, r.min, 1e-13) << r.map;
    EXPECT_NEAR(at(scale, "max").number, r.max, 1e-13) << r.map;
  }
  // Every value is drawn, missing ones as null.
  EXPECT_EQ(at(column(map_at(p.pages[0], 5), "value"), "numbers").dump(), "[0,0.5,1,null,2,null,3,4]");
}

TEST(SelectedMapPages, FillRangeMatchesRsQuantiles) {
  const auto rows = velmor::testing::read_csv("gcf/map_fill_values.txt", false);
  const auto expected = velmor::testing::read_csv("gcf/map_fill_range.txt", false);
  ASSERT_EQ(rows.size(), 42u);
  ASSERT_EQ(expected.size(), 2u);
  std::vector<double> values;
  // Forty-two values, with the text NaN read as kNaN, placed as one row of cells with y = 0. The
  // two expected lines are the min and the max, compared to within 1e-12.
  for (const auto& row : rows) values.push_back(row[0] == "NaN" ? kNaN : velmor::testing::to_double(row[0]));
  Grid g;
  g.names = {"elev_P_lvar_fine"};
  g.columns = {values};
  for (std::size_t i = 0; i < values.size(); ++i) {
    g.x.push_back(static_cast<double>(i));
    g.y.push_back(0);
  }
  const Pages p = pages_of(selection_of(g.names), g, nullptr, "", true);
  const Json& scale = at(map_at(p.pages[0], 0), "fillScale");
  EXPECT_NEAR(at(scale, "min").number, velmor::testing::to_double(expected[0][0]), 1e-12);
  EXPECT_NEAR(at(scale, "max").number, velmor::testing::to_double(expected[1][0]), 1e-12);
}

TEST(SelectedMapPages, Palettes) {
  // Names of the group elev: seed and shuffle give these three.
  const std::vector<std::string> names = {"elev_P_lisa_fine", "elev_D_broad_iqr", "elev_P_gc"};
  // Varied mode draws palettes for the group from a seeded shuffle. A second run with the same
  // selection must match, and changing the order must change the result.
  const Pages varied = pages_of(selection_of(names), grid_of(names), nullptr, "", false);
  EXPECT_EQ(palettes(varied), (std::vector<std::string>{"PiYG", "YlOrRd", "BuGn"}));
  // The same selection gives the same palettes; another order others.
  EXPECT_EQ(palettes(pages_of(selection_of(names), grid_of(names), nullptr, "", false)), palettes(varied));
  const std::vector<std::string> swapped = {"elev_D_broad_iqr", "elev_P_lisa_fine", "elev_P_gc"};
  EXPECT_NE(palettes(pages_of(selection_of(swapped), grid_of(swapped), nullptr, "", false)),
            (std::vector<std::string>{"YlOrRd", "PiYG", "BuGn"}));

  const std::vector<std::string> two_lisa = {"elev_P_lisa_fine", "elev_P_lisa_broad"};
  // In kind mode both LISA maps take RdBu, so repeating a kind repeats its palette.
  EXPECT_EQ(palettes(pages_of(selection_of(two_lisa), grid_of(two_lisa), nullptr, "", true)),
            (std::vector<std::string>{"RdBu", "RdBu"}));
  // The counters run on: seventeen and more sequential maps cycle the list.
  const std::vector<std::string> many = numbered(20);
  std::vector<std::string> gc_names;
  for (std::size_t i = 0; i < 20; ++i) gc_names.push_back("elev_P_gc_" + std::to_string(i));
  const std::vector<std::string> cycled = palettes(pages_of(selection_of(gc_names), grid_of(gc_names), nullptr, "", false));
  ASSERT_EQ(cycled.size(), 20u);
  // gc maps repeat their palette every 17 maps and the lisa maps every 6, so the period depends on
  // the kind's list.
  for (std::size_t i = 17; i < 20; ++i) EXPECT_EQ(cycled[i], cycled[i - 17]);
  const std::vector<std::string> lisa = palettes(pages_of(selection_of(many), grid_of(many), nullptr, "", false));
  for (std::size_t i = 6; i < 20; ++i) EXPECT_EQ(lisa[i], lisa[i - 6]);
}

TEST(SelectedMapPages, OutlineAndRawCovariates) {
  // The raw covariate of category X goes first but gets no map. The two maps follow the order of
  // the selection, not the grid's column order, and are matched to columns by name.
  SelectedVariables s = selection_of({"elev_P_gc", "elev_D_fine_med"});
  SelectedVariable raw = variable("elev", "elev", 0.9);
  raw.category = "X";
  s.entries.insert(s.entries.begin(), raw);
  const Grid g = grid_of({"elev_D_fine_med", "elev_P_gc"});
  charts::MapOutline outline;
  outline.boundary_rings = "0 0,3 0,3 0.5,0 0";
  // The mask keeps cells 0, 2 and 7. So the gc map, which is grid column 1 with values i + 0.1,
  // shows 0.1, 2.1 and 7.1, and the units column takes rings a, c and h.
  outline.inside = {1, 0, 1, 0, 0, 0, 0, 1};
  outline.unit_rings = {"a", "b", "c", "d", "e", "f", "g", "h"};
  const Pages p = pages_of(s, g, &outline, "", true);
  ASSERT_EQ(p.pages.size(), 1u);
  ASSERT_EQ(at(p.pages[0], "panels").elements().size(), 2u);
  EXPECT_EQ(at(at(map_at(p.pages[0], 0), "title"), "en").text, "elev_P_gc");
  EXPECT_EQ(at(column(map_at(p.pages[0], 0), "value"), "numbers").dump(), "[0.10000000000000001,2.1000000000000001,7.0999999999999996]");
  EXPECT_EQ(column_names(p.pages[0]), (std::vector<std::string>{"outline", "units"}));
  EXPECT_EQ(at(column(p.pages[0], "units"), "strings").dump(), R"j(["a","c","h"])j");
  const auto& series = at(map_at(p.pages[0], 1), "series").elements();
  ASSERT_EQ(series.size(), 2u);
  // The second map draws the unit rings as its first series.
  EXPECT_EQ(at(series[0], "rings").text, "units");

  // Only raw covariates: nothing and no message.
  SelectedVariables only_raw;
  only_raw.entries = {raw};
  const Pages none = pages_of(only_raw, g, nullptr, "", true);
  EXPECT_TRUE(none.pages.empty());
  EXPECT_TRUE(none.logs.empty());
}

TEST(SelectedMapPages, TileLimit) {
  // 200000 cells: four maps make 800000 tiles, six 1.2 million.
  const std::vector<std::string> six = numbered(6);
  Grid g;
  g.names = six;
  for (std::size_t i = 0; i < 200000; ++i) {
    g.x.push_back(static_cast<double>(i % 500));
    g.y.push_back(static_cast<double>(i / 500));
  }
  g.columns.assign(6, std::vector<double>(200000, 1.0));
  // Six maps share one page, so that page's 1.2 million tiles drop every map. The result is a
  // single log of kind 0 and no error.
  const Pages over = pages_of(selection_of(six), g, nullptr, "", true);
  EXPECT_TRUE(over.pages.empty());
  ASSERT_EQ(over.logs.size(), 1u);
  EXPECT_EQ(over.logs[0].kind, 0);
  EXPECT_EQ(over.logs[0].en, "The maps of the selected variables are left out (more than 1000000 tiles on a page).");
  EXPECT_EQ(over.logs[0].zh, "入选变量的地图未生成(一页超过 1000000 个格元图块)。");
  // Built, not parsed back: the page is large.
  const std::vector<std::string> four(six.begin(), six.begin() + 4);
  Context ctx(1, Mode::normal);
  const std::vector<std::string> under =
      build_selected_maps(selection_of(four), g.names, g.columns, g.x, g.y, nullptr, "", true, ctx);
  // Four maps make 800000 tiles, under the limit: one page and no message.
  EXPECT_EQ(under.size(), 1u);
  EXPECT_TRUE(ctx.take_logs().empty());
}

TEST(SelectedMapPages, BrokenGridIsAnInternalError) {
  const std::vector<std::string> names = {"elev_P_gc", "elev_P_lisa_fine"};
  const Grid good = grid_of(names);
  // missing renames the second column, so elev_P_lisa_fine has no column. short_column and short_y
  // each lose a cell, extra_name adds a name with no column, and short_mask has two inside flags
  // for eight cells.
  Grid missing = good;
  missing.names[1] = "elev_P_lisa_broad";
  Grid short_column = good;
  short_column.columns[0].pop_back();
  Grid short_y = good;
  short_y.y.pop_back();
  Grid extra_name = good;
  extra_name.names.push_back("elev_P_geary_fine");
  charts::MapOutline short_mask;
  short_mask.inside = {1, 1};
  struct Case {
    const char* what;
    const Grid* grid;
    const charts::MapOutline* outline;
    const char* en;
    const char* zh;
  };
  const std::vector<Case> cases = {
      {"missing", &missing, nullptr,
       "Internal error: chart 'gcf-selectedmaps': the variable 'elev_P_lisa_fine' has no grid column.",
       "内部错误:图 'gcf-selectedmaps':变量 'elev_P_lisa_fine' 没有格网列。"},
      {"short column", &short_column, nullptr,
       "Internal error: chart 'gcf-selectedmaps': the coordinates and the values differ in length.",
       "内部错误:图 'gcf-selectedmaps':坐标与数值的长度不一致。"},
      {"short y", &short_y, nullptr,
       "Internal error: chart 'gcf-selectedmaps': the coordinates and the values differ in length.",
       "内部错误:图 'gcf-selectedmaps':坐标与数值的长度不一致。"},
      {"names without columns", &extra_name, nullptr,
       "Internal error: chart 'gcf-selectedmaps': the grid has not one column per name.",
       "内部错误:图 'gcf-selectedmaps':格网的列与名称不一一对应。"},
      {"short mask", &good, &short_mask,
       "Internal error: chart 'gcf-selectedmaps': the boundary's inside mask is shorter than the grid.",
       "内部错误:图 'gcf-selectedmaps':边界的内部掩码比格网短。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Context ctx(1, Mode::normal);
    // Each bad input raises VELMOR_E_INTERNAL, naming the chart in both languages, instead of
    // giving pages or a log.
    EXPECT_VELMOR_ERROR((void)build_selected_maps(selection_of(names), c.grid->names, c.grid->columns, c.grid->x,
                                                  c.grid->y, c.outline, "", true, ctx),
                        VELMOR_E_INTERNAL, c.en, c.zh);
  }
}

TEST(SelectedMapPages, Golden) {
  const std::vector<std::string> names = {"elev_P_lisa_fine", "elev_D_broad_iqr", "elev_P_gc"};
  charts::MapOutline outline;
  outline.boundary_rings = "0 0,4 0,4 2,0 2,0 0";
  // Varied palettes with units "km" and an outline whose mask leaves out cell 6.
  outline.inside = {1, 1, 1, 1, 1, 1, 0, 1};
  Context ctx(1, Mode::normal);
  const Grid g = grid_of(names);
  const std::vector<std::string> pages =
      build_selected_maps(selection_of(names), g.names, g.columns, g.x, g.y, &outline, "km", false, ctx);
  ASSERT_EQ(pages.size(), 1u);
  expect_golden("gcf-selectedmaps-varied", pages[0]);
}

}  // namespace
