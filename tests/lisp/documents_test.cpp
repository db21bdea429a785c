// The five lisp documents: which maps each shows, titles, captions with their
// legends, panel layout and sizes, outlines and frames, the interaction
// groups; on made-up results, then through whole runs with golden documents.
#include "methods/lisp/documents.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "charts/document.hpp"
#include "charts/layout.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "lisp/run_support.hpp"
#include "methods/lisp/classes.hpp"
#include "support/errors.hpp"
#include "support/json_path.hpp"

namespace velmor::testing::lisp_documents {
namespace {

using charts::bilingual_text;
using methods::lisp::build_lisp_charts;
using methods::lisp::ChartInputs;
using methods::lisp::PipelineResult;
using methods::lisp::VariablePair;

// ----------------------------------------------------------------- helpers

const Json& at(const Json& doc, const std::string& path) { return json_at(doc, path); }

// The key is present when find returns a non-null entry.
bool has(const Json& doc, const std::string& key) { return doc.find(key) != nullptr; }

std::vector<std::string> member_names(const Json& doc) {
  std::vector<std::string> k;
  for (const auto& m : doc.members()) k.push_back(m.first);
  return k;
}

std::vector<std::string> document_keys(const Result& r) {
  std::vector<std::string> k;
  for (const Document& d : r.documents) k.push_back(d.key);
  return k;
}

// Parses the first document with that key. A missing key throws, so the test fails with its name
// rather than reading empty JSON.
Json document(const Result& r, const std::string& key) {
  for (const Document& d : r.documents) {
    if (d.key == key) return Json::parse(d.json);
  }
  throw std::runtime_error("no document " + key);
}

// A result of n points for the named variables and pair labels: values
// spread over [0, 1), p values over [0, 0.1).
struct Made {
  PipelineResult result;
  std::vector<std::string> names;
  std::vector<double> lon, lat, curve_dist, curve_value;
  std::vector<double> breaks{0, 0.2, 0.4, 0.6, 0.8, 1};
  std::string boundary;
  std::vector<std::optional<std::string>> unit_rings;
};

// values(shift) is the fractional part of shift + 0.37 i. For n = 5 and shift 0 it gives 0, 0.37,
// 0.74, 0.11, 0.48. Each variable's q is shifted by 0.05 per index. Each pair joins variable 0
// with variable k + 1 and gets values shifted by 0.1 + 0.01 k.
Made made(std::vector<std::string> names, std::vector<std::string> pair_labels, double lat_span = 1.0,
          std::size_t n = 5) {
  Made m;
  m.names = std::move(names);
  auto values = [n](double shift) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = std::fmod(shift + 0.37 * static_cast<double>(i), 1.0);
    return v;
  };
  for (std::size_t i = 0; i < m.names.size(); ++i) {
    m.result.q.push_back(values(0.05 * static_cast<double>(i)));
    m.result.p.push_back(values(0.3));
    // Only the variables' p values are scaled into [0, 0.1).
    for (double& p : m.result.p.back()) p *= 0.1;
  }
  for (std::size_t k = 0; k < pair_labels.size(); ++k) {
    VariablePair pair;
    pair.a = 0;
    pair.b = static_cast<std::int32_t>(k + 1);
    pair.label = pair_labels[k];
    m.result.pairs.push_back(pair);
    m.result.pair_q.push_back(values(0.1 + 0.01 * static_cast<double>(k)));
    m.result.pair_p.push_back(values(0.5));
  }
  m.result.omega0 = values(0.2);
  m.result.omega0_p = values(0.9);
  m.result.kappa = 40;
  m.result.diagonal = std::nan("");
  m.result.vario_dist = {10, 20, 30};
  m.result.vario_gamma = {0.5, 0.8, 0.9};
  m.result.fit.sill = 1;
  m.result.fit.range = 30;
  m.curve_dist = {0, 15, 30};
  m.curve_value = {0.1, 0.7, 0.9};
  // Two degrees wide and lat_span high: aspect lat_span / 2 within 0.15..1.5.
  for (std::size_t i = 0; i < n; ++i) {
    // Longitudes run evenly from 110 to 112. (i * 3) % n permutes the rows, so for n = 5 the
    // latitudes are 30 + lat_span × {0, 0.75, 0.25, 1, 0.5}, covering a height of lat_span.
    m.lon.push_back(110 + 2.0 * static_cast<double>(i) / static_cast<double>(n - 1));
    m.lat.push_back(30 + lat_span * static_cast<double>((i * 3) % n) / static_cast<double>(n - 1));
  }
  return m;
}

Result build(const Made& m, const std::string& units = "degrees") {
  Result out;
  // One break list serves all three class sets. Units default to "degrees".
  build_lisp_charts(out, ChartInputs{m.result, m.names, m.curve_dist, m.curve_value, m.lon, m.lat, m.breaks,
                                     m.breaks, m.breaks, m.boundary, units, m.unit_rings});
  return out;
}

std::vector<std::string> names_of(std::size_t count, const std::string& stem = "v") {
  std::vector<std::string> v;
  for (std::size_t i = 1; i <= count; ++i) v.push_back(stem + std::to_string(i));
  return v;
}

std::string repeated(char c, std::size_t count) { return std::string(count, c); }

// The captions' fixed opening sentences. Any legend of codes follows them.
const char kNqEn[] =
    "Quintile classes shared by all variables, so one may fill few classes. p changes if a constant is added to y, "
    "q does not (see the guide).";
const char kNqZh[] = "五分位分级由所有变量共用,单个变量可能只占少数几级。y 加一个常数时 p 会变化,q 不变(见指南)。";
const char kNpEn[] =
    "Quintile classes shared by the variable pairs; the map of ω0 has its own classes. p changes if a constant is "
    "added to y, q does not (see the guide).";
const char kNpZh[] = "五分位分级由所有变量对共用;ω0 的地图使用自己的分级。y 加一个常数时 p 会变化,q 不变(见指南)。";
const char kN0En[] =
    "ω0 has its own quintile classes, from its own values. ω0's zones are grown from y itself; p changes if a "
    "constant is added to y, q does not (see the guide).";
const char kN0Zh[] = "ω0 使用由自身数值计算的五分位分级。ω0 的分区由 y 本身生成;y 加一个常数时 p 会变化,q 不变(见指南)。";

// ------------------------------------------------------ made-up results

TEST(LispDocuments, OrderAndPairMapsOnlyWithPairs) {
  EXPECT_EQ(document_keys(build(made({"elev", "slope"}, {"elev ∩ slope"}))),
            (std::vector<std::string>{"qmaps", "omega0maps", "pairmaps", "variogram_plot", "localpower"}));
  EXPECT_EQ(document_keys(build(made({"elev"}, {}))),
            (std::vector<std::string>{"qmaps", "omega0maps", "variogram_plot", "localpower"}));
  // Appended after the documents already there.
  const Made m = made({"elev"}, {});
  Result out;
  // A document already in the result stays first, and the four new ones follow it.
  out.documents.push_back({"earlier", "{}"});
  build_lisp_charts(out, ChartInputs{m.result, m.names, m.curve_dist, m.curve_value, m.lon, m.lat, m.breaks,
                                     m.breaks, m.breaks, m.boundary, "km", m.unit_rings});
  EXPECT_EQ(out.documents.front().key, "earlier");
  EXPECT_EQ(out.documents.size(), 5u);
}

TEST(LispDocuments, ColumnsAndTitleLimits) {
  // c(N): N below 2, 2 up to four, then 3; L(N) = min(157 / c, 92) - 16.
  const std::pair<std::size_t, std::int32_t> columns[] = {{1, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 3}, {6, 3}, {27, 3}};
  for (const auto& [n, c] : columns) EXPECT_EQ(methods::lisp::map_page_columns(n), c) << n;
  EXPECT_EQ(methods::lisp::title_limit_mm(1), 76.0);
  EXPECT_EQ(methods::lisp::title_limit_mm(3), 62.5);
  EXPECT_EQ(methods::lisp::title_limit_mm(6), 157.0 / 3.0 - 16.0);
}

TEST(LispDocuments, MapPanelLayoutByGroupCount) {
  // Aspect 0.5 (two degrees wide, one high). Heights (h x aspect + 11) with
  // h = 160 / c - 3 when N is a multiple of c, else 190 / c - 3.
  struct Case {
    std::size_t n;
    std::int32_t c;
    double h;
  };
  // N = 1 and c = 1 gives 160 - 3 = 157. N = 2 gives 160 / 2 - 3 = 77. N = 3 is no multiple of 2,
  // giving 190 / 2 - 3 = 92. N = 5 gives 190 / 3 - 3.
  const Case cases[] = {{1, 1, 157.0},
                        {2, 2, 77.0},
                        {3, 2, 92.0},
                        {4, 2, 77.0},
                        {5, 3, 190.0 / 3.0 - 3.0},
                        {6, 3, 160.0 / 3.0 - 3.0}};
  for (const Case& c : cases) {
    // n variables and as many pairs: both pages follow the same rule.
    const Made m = made(names_of(c.n), names_of(c.n, "p"));
    const Result out = build(m);
    for (const char* key : {"qmaps", "pairmaps"}) {
      const Json doc = document(out, key);
      EXPECT_EQ(at(doc, "panelColumns").number, c.c) << key << " " << c.n;
      // Each group has two panels, the value map and its p map.
      EXPECT_EQ(at(doc, "panels").elements().size(), 2 * c.n) << key << " " << c.n;
      for (const Json& panel : at(doc, "panels").elements()) {
        EXPECT_EQ(at(panel, "size/width").number, 125) << key << " " << c.n;
        EXPECT_EQ(at(panel, "size/height").number, c.h * 0.5 + 11.0) << key << " " << c.n;
        // Frame without north arrow; no boundary, no outline series.
        EXPECT_EQ(at(panel, "map").dump(), R"({"bare":true,"units":"degrees"})");
        EXPECT_EQ(at(panel, "series").dump().find("outline"), std::string::npos);
      }
      EXPECT_EQ(at(doc, "panelGroupRows").number, 2);
      // The north arrow and scale bar sit in the page key, not on each panel.
      EXPECT_EQ(at(doc, "panelKey").dump(), R"({"northArrow":true,"scaleBar":true})");
      EXPECT_FALSE(has(doc, "panelLegends"));
    }
  }
  // The one-variable case of the heights, written out: 157 x aspect + 11.
  const Json one = document(build(made({"elev"}, {}, 1.5)), "qmaps");
  // A latitude span of 1.5 over two degrees gives aspect 0.75, so the height is 157 × 0.75 + 11 =
  // 128.75.
  EXPECT_EQ(at(one, "panels/1/size/height").number, 157.0 * 0.75 + 11.0);
}

TEST(LispDocuments, TitlesAndCaptionOfTheLocalQMaps) {
  // One variable: L = 76 mm, an ASCII byte is 1.5522222222222222 mm, so
  // "Local q: " (9 bytes) fits a name of 39 bytes and "p value of local q: "
  // (20 bytes) one of 28. Chinese characters are 2.822222222222222 mm.
  struct Case {
    std::vector<std::string> names;
    bool q_long;
    bool p_long;
  };
  const Case cases[] = {
      {{repeated('n', 28)}, false, false},
      {{repeated('n', 29)}, false, true},
      {{repeated('n', 39)}, false, true},
      {{repeated('n', 40)}, true, true},
      // 18 Chinese characters: 13.97 + 50.8 = 64.77 mm fits, the p title (81.84 mm) does not.
      {{"高程高程高程高程高程高程高程高程高程"}, false, true},
      {{"a", repeated('n', 40)}, true, true},                  // the second name turns every title
      // Three variables, L = 62.5: "Local q: " + 31 bytes = 62.09 fits, 32 does not.
      {{"a", "b", repeated('n', 31)}, false, true},
      {{"a", "b", repeated('n', 32)}, true, true},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    const Json doc = document(build(made(c.names, {})), "qmaps");
    std::string legend_en;
    std::string legend_zh;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      const std::string& name = c.names[i];
      const Json& value_map = at(doc, "panels/" + std::to_string(2 * i));
      const Json& p_map = at(doc, "panels/" + std::to_string(2 * i + 1));
      EXPECT_EQ(at(value_map, "title").dump(), c.q_long ? bilingual_text("Local q", "局部 q").dump()
                                                          : bilingual_text("Local q: " + name, "局部 q:" + name).dump())
          << k;
      EXPECT_EQ(at(p_map, "title").dump(),
                c.p_long ? bilingual_text("p value of local q", "局部 q 的 p 值").dump()
                         : bilingual_text("p value of local q: " + name, "局部 q 的 p 值:" + name).dump())
          << k;
      EXPECT_EQ(at(value_map, "id").text, "lisp-qmap");
      EXPECT_EQ(at(p_map, "id").text, "lisp-qsigmap");
      // Legend codes run a, b, c by panel group. English entries are separated by "; " after a
      // leading blank, Chinese ones by ";".
      legend_en += (i == 0 ? " " : "; ") + std::string(1, static_cast<char>('a' + i)) + ": " + name;
      legend_zh += (i == 0 ? "" : ";") + std::string(1, static_cast<char>('a' + i)) + ":" + name;
    }
    // Only too-long q titles bring the legend.
    EXPECT_EQ(at(doc, "caption/en").text, c.q_long ? kNqEn + legend_en + "." : std::string(kNqEn)) << k;
    EXPECT_EQ(at(doc, "caption/zh").text, c.q_long ? kNqZh + legend_zh + "。" : std::string(kNqZh)) << k;
  }
  // The legend of one variable, as the issue writes it.
  const Json one = document(build(made({repeated('n', 40)}, {})), "qmaps");
  EXPECT_EQ(at(one, "caption/en").text, std::string(kNqEn) + " a: " + repeated('n', 40) + ".");
  EXPECT_EQ(at(one, "caption/zh").text, std::string(kNqZh) + "a:" + repeated('n', 40) + "。");
}

TEST(LispDocuments, LegendCodesRunOnAfterZ) {
  std::vector<std::string> names = names_of(28);
  // L(28) = 157 / 3 - 16 ≈ 36.3 mm.
  names[0] = repeated('x', 30);  // L(28) is about 36 mm: every q title is too long
  const Json doc = document(build(made(names, {})), "qmaps");
  EXPECT_EQ(at(doc, "panels").elements().size(), 56u);
  const std::string en = at(doc, "caption/en").text;
  const std::string zh = at(doc, "caption/zh").text;
  // After z the codes go on as the numbers 27 and 28.
  EXPECT_NE(en.find("; y: v25; z: v26; 27: v27; 28: v28."), std::string::npos) << en;
  EXPECT_NE(zh.find(";z:v26;27:v27;28:v28。"), std::string::npos) << zh;
  EXPECT_NE(en.find(std::string(kNqEn) + " a: " + names[0] + "; b: v2;"), std::string::npos) << en;
}

TEST(LispDocuments, PairMapTitlesAndCaption) {
  // Two pairs: L = 62.5. "ω1: " is 6.35 mm, " ∩ " 4.80 mm.
  struct Case {
    std::vector<std::string> labels;
    bool too_long;
  };
  const Case cases[] = {
      {{"elev ∩ slope", "elev ∩ rain"}, false},
      {{"elev ∩ slope", "elev ∩ " + repeated('r', 33)}, true},
  };
  for (const Case& c : cases) {
    const Json doc = document(build(made({"elev", "slope", "rain"}, c.labels)), "pairmaps");
    EXPECT_EQ(at(doc, "id").text, "lisp-pairmaps");
    EXPECT_EQ(at(doc, "title").dump(), bilingual_text("Maps of the variable pairs", "变量对的地图").dump());
    std::string legend_en;
    std::string legend_zh;
    for (std::size_t k = 0; k < c.labels.size(); ++k) {
      const std::string w = "ω" + std::to_string(k + 1);
      const Json& value_map = at(doc, "panels/" + std::to_string(2 * k));
      const Json& p_map = at(doc, "panels/" + std::to_string(2 * k + 1));
      EXPECT_EQ(at(value_map, "id").text, "lisp-pairmap");
      EXPECT_EQ(at(p_map, "id").text, "lisp-pairsigmap");
      EXPECT_EQ(at(value_map, "title").dump(),
                (c.too_long ? bilingual_text(w, w) : bilingual_text(w + ": " + c.labels[k], w + ":" + c.labels[k]))
                    .dump());
      // p titles never carry the label.
      EXPECT_EQ(at(p_map, "title").dump(), bilingual_text("p value of " + w, w + " 的 p 值").dump());
      legend_en += (k == 0 ? " " : "; ") + w + ": " + c.labels[k];
      legend_zh += (k == 0 ? "" : ";") + w + ":" + c.labels[k];
    }
    EXPECT_EQ(at(doc, "caption/en").text, c.too_long ? kNpEn + legend_en + "." : std::string(kNpEn));
    EXPECT_EQ(at(doc, "caption/zh").text, c.too_long ? kNpZh + legend_zh + "。" : std::string(kNpZh));
  }
}

TEST(LispDocuments, OmegaZeroMapsHaveTheirOwnSizeAndDecoration) {
  // Height max(62 x aspect + 11, 34): aspect 0.15 (raised from 0.1) gives 34,
  // aspect 0.75 gives 57.5.
  const std::pair<double, double> cases[] = {{0.2, 34.0}, {1.5, 62.0 * 0.75 + 11.0}};
  for (const auto& [lat_span, height] : cases) {
    Made m = made({"elev", "slope"}, {"elev ∩ slope"}, lat_span);
    m.boundary = "109 29,113 29,113 32";
    const Json doc = document(build(m, "km"), "omega0maps");
    // The member list is compared in order, so this page has no panelKey, panelGroupRows or
    // panelLegends.
    EXPECT_EQ(member_names(doc), (std::vector<std::string>{"schema", "kind", "id", "title", "size", "data", "series",
                                                           "panels", "panelColumns", "panelMaxWidth", "caption"}));
    EXPECT_EQ(at(doc, "id").text, "lisp-omega0maps");
    EXPECT_EQ(at(doc, "title").dump(), bilingual_text("Maps of ω0 (all variables)", "ω0(全部变量)的地图").dump());
    EXPECT_EQ(at(doc, "panelColumns").number, 2);
    EXPECT_EQ(at(doc, "caption").dump(), bilingual_text(kN0En, kN0Zh).dump());
    ASSERT_EQ(at(doc, "panels").elements().size(), 2u);
    EXPECT_EQ(at(doc, "panels/0/id").text, "lisp-omega0map");
    EXPECT_EQ(at(doc, "panels/1/id").text, "lisp-omega0sigmap");
    EXPECT_EQ(at(doc, "panels/0/title").dump(),
              bilingual_text("ω0: interaction of all variables", "ω0:全部变量的交互").dump());
    EXPECT_EQ(at(doc, "panels/1/title").dump(), bilingual_text("p value of ω0", "ω0 的 p 值").dump());
    EXPECT_EQ(at(doc, "panels/0/map").dump(), R"({"bare":true,"units":"km"})");
    // Only the p map carries the north arrow and scale bar.
    EXPECT_EQ(at(doc, "panels/1/map").dump(), R"({"bare":true,"units":"km","northArrow":true,"scaleBar":true})");
    for (const Json& panel : at(doc, "panels").elements()) {
      // The ω0 panels are 95 wide, unlike the 125 of the grouped pages.
      EXPECT_EQ(at(panel, "size").dump(), R"({"width":95,"height":)" + Json(height).dump() + "}");
      const auto& series = at(panel, "series").elements();
      EXPECT_EQ(series.back().dump(), R"({"mark":"polygon","rings":"boundary","outline":true})");
    }
    EXPECT_EQ(at(doc, "data/columns/0/name").text, "boundary");
  }
}

TEST(LispDocuments, DataColumnsOutlinesAndPolygons) {
  // Points without boundary: no shared columns, no outline series.
  Made m = made({"elev", "slope"}, {"elev ∩ slope"});
  for (const char* key : {"qmaps", "omega0maps", "pairmaps"}) {
    const Json doc = document(build(m), key);
    // With neither rings nor a boundary the data holds no columns, and the first series draws
    // points.
    EXPECT_EQ(at(doc, "data").dump(), R"({"columns":[]})") << key;
    EXPECT_EQ(at(doc, "panels/0/series/0/mark").text, "point") << key;
  }
  // Unit polygons and a boundary: "rings" first, then "boundary"; every map
  // draws the polygons and the outline.
  m.boundary = "109 29,113 29,113 32";
  // One ring text per point, with point 2 left null, so its null must survive into the data
  // column.
  for (std::size_t i = 0; i < m.lon.size(); ++i) m.unit_rings.emplace_back("0 0,1 0,1 " + std::to_string(i));
  m.unit_rings[2] = std::nullopt;
  for (const char* key : {"qmaps", "omega0maps", "pairmaps"}) {
    const Json doc = document(build(m), key);
    EXPECT_EQ(at(doc, "data/columns/0/name").text, "rings") << key;
    EXPECT_EQ(at(doc, "data/columns/0/strings/1").text, "0 0,1 0,1 1") << key;
    EXPECT_EQ(at(doc, "data/columns/0/strings/2").kind, Json::Kind::null) << key;
    EXPECT_EQ(at(doc, "data/columns/1/name").text, "boundary") << key;
    for (const Json& panel : at(doc, "panels").elements()) {
      EXPECT_EQ(at(panel, "series/0/mark").text, "polygon") << key;
      EXPECT_EQ(at(panel, "series/0/rings").text, "rings") << key;
      EXPECT_EQ(at(panel, "series").elements().back().dump(), R"({"mark":"polygon","rings":"boundary","outline":true})");
    }
  }
  // Polygons without boundary: the ring column alone.
  m.boundary.clear();
  // Clearing the boundary drops its column, leaving the rings alone.
  EXPECT_EQ(at(document(build(m), "qmaps"), "data/columns").elements().size(), 1u);
}

TEST(LispDocuments, LocalPowerGroupsAndCaption) {
  const Json three = document(build(made({"elev", "slope", "rain"}, {"elev ∩ slope", "elev ∩ rain"})), "localpower");
  EXPECT_EQ(at(three, "id").text, "lisp-localpower");
  EXPECT_EQ(at(three, "title").dump(), bilingual_text("Local power", "局部解释力").dump());
  EXPECT_EQ(at(three, "data").dump(), R"({"columns":[]})");
  EXPECT_EQ(at(three, "panelColumns").number, 2);
  EXPECT_FALSE(has(three, "panelKey"));
  EXPECT_FALSE(has(three, "panelGroupRows"));
  EXPECT_EQ(at(three, "panels/0/id").text, "lisp-localq");
  EXPECT_EQ(at(three, "panels/0/x/order").dump(), R"(["elev","slope","rain"])");
  EXPECT_EQ(at(three, "panels/1/id").text, "lisp-interaction");
  // ω2's values come from a shift 0.01 larger than ω1's. The expected order puts ω2 first and ω0
  // last.
  EXPECT_EQ(at(three, "panels/1/x/order").dump(), R"(["ω2","ω1","ω0"])");
  EXPECT_EQ(at(three, "panels/1/title").dump(),
            bilingual_text("Local power of interactions", "交互作用的局部解释力").dump());
  EXPECT_EQ(at(three, "caption/en").text, "ω0: all variables (regression-tree zones); ω1: elev ∩ slope; ω2: elev ∩ rain.");
  EXPECT_EQ(at(three, "caption/zh").text, "ω0:全部变量(回归树分区);ω1:elev ∩ slope;ω2:elev ∩ rain。");
  // The interaction values follow their group: ω2 first.
  const Made m = made({"elev", "slope", "rain"}, {"elev ∩ slope", "elev ∩ rain"});
  // The first data row holds ω2's first value, so the data rows follow the same group order as the
  // axis.
  EXPECT_EQ(at(three, "panels/1/data/columns/1/numbers/0").number, m.result.pair_q[1][0]);
  EXPECT_EQ(at(three, "panels/1/data/columns/0/strings/0").text, "ω2");

  const Json one = document(build(made({"elev"}, {})), "localpower");
  EXPECT_EQ(at(one, "panels/1/x/order").dump(), R"(["ω0"])");
  EXPECT_EQ(at(one, "caption").dump(),
            bilingual_text("ω0: all variables (regression-tree zones).", "ω0:全部变量(回归树分区)。").dump());
}

TEST(LispDocuments, InconsistentResultsAreInternalErrors) {
  struct Case {
    const char* what;
    void (*spoil)(Made&);
  };
  const Case cases[] = {
      {"a name without values", [](Made& m) { m.names.push_back("extra"); }},
      {"a pair without values", [](Made& m) { m.result.pair_p.pop_back(); }},
      {"a short list", [](Made& m) { m.result.q[1].pop_back(); }},
      {"a short omega0", [](Made& m) { m.result.omega0_p.pop_back(); }},
      {"unit rings of other points", [](Made& m) { m.unit_rings.assign(2, std::nullopt); }},
  };
  // Each case spoils one size relation in a fresh result, and build must stop with
  // VELMOR_E_INTERNAL.
  for (const Case& c : cases) {
    Made m = made({"elev", "slope"}, {"elev ∩ slope"});
    c.spoil(m);
    EXPECT_EQ(velmor::testing::status_of([&] { build(m); }), VELMOR_E_INTERNAL) << c.what;
  }
}

}  // namespace
}  // namespace velmor::testing::lisp_documents
