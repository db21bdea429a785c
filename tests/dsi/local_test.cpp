// The local phase: windows, local values, the local DSI maps and the
// bivariate maps.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "charts/layout.hpp"
#include "core/json.hpp"
#include "dsi_support.hpp"
#include "methods/dsi/local.hpp"
#include "methods/dsi/maps.hpp"
#include "methods/dsi/neighbours.hpp"
#include "methods/dsi/stratify.hpp"
#include "rcompat/rinterface.hpp"
#include "support/golden.hpp"
#include "support/numbers.hpp"

namespace velmor::methods::dsi {
namespace {

using velmor::testing::near_rel;
using velmor::testing::same_bits;
using velmor::testing::status_of;

using velmor::testing::kNaN;

// Holds the 60 fixture points with response y, one residual column r, their strata and a k = 5
// neighbour table.
struct LocalFixture {
  std::vector<double> lon, lat, y, r;
  Velmor velmor;
  spatial::KnnResult table;
};

// Columns 0–3 are the coordinates, y and r, and column 4 is the group id passed to stratum_codes.
// The table is built on the caller's context with kGreatCircleSpdep distances.
LocalFixture local_fixture(Context& ctx) {
  const auto rows = velmor::testing::read_csv("dsi/local_points.csv");
  LocalFixture f;
  f.lon = velmor::testing::column(rows, 0);
  f.lat = velmor::testing::column(rows, 1);
  f.y = velmor::testing::column(rows, 2);
  f.r = velmor::testing::column(rows, 3);
  std::vector<std::int32_t> groups;
  for (const auto& row : rows) groups.push_back(std::stoi(row.at(4)));
  stratum_codes(groups, f.velmor);
  f.table = knn_neighbors(ctx, f.lon, f.lat, 5, Distance::kGreatCircleSpdep, true);
  return f;
}

// Each local_values.csv row gives kappa, point index, window size, eta_a, eta_h and dsi. The same
// rows are checked for both the indexed and the exact window search, so the exact flag must not
// change any value.
TEST(DsiLocal, ValuesEqualTheFormulasInR) {
  Context ctx(2, Mode::normal);
  const LocalFixture f = local_fixture(ctx);
  const auto rows = velmor::testing::read_csv("dsi/local_values.csv");
  for (double kappa : {0.0, 300.0}) {
    for (bool exact : {false, true}) {
      SCOPED_TRACE(std::to_string(kappa) + (exact ? " exact" : " indexed"));
      const WindowSource windows(ctx, f.lon, f.lat, 12, kappa, Distance::kGreatCircleSpdep, exact);
      const LocalValues got = local_values(ctx, f.y, {f.r}, f.table, f.velmor, windows);
      std::size_t checked = 0, finite = 0;
      for (const auto& row : rows) {
        if (std::stod(row.at(0)) != kappa) continue;
        const auto i = static_cast<std::size_t>(std::stoi(row.at(1)));
        EXPECT_EQ(got.window_n[i], std::stoi(row.at(2))) << i;
        EXPECT_TRUE(near_rel(got.models[0].eta_a[i], velmor::testing::to_double(row.at(3)), 1e-12)) << i;
        EXPECT_TRUE(near_rel(got.models[0].eta_h[i], velmor::testing::to_double(row.at(4)), 1e-12)) << i;
        EXPECT_TRUE(near_rel(got.models[0].dsi[i], velmor::testing::to_double(row.at(5)), 1e-12)) << i;
        finite += std::isfinite(got.models[0].eta_a[i]) ? 1 : 0;
        ++checked;
      }
      // There must be 60 rows per kappa, one for each point.
      EXPECT_EQ(checked, 60u);
      EXPECT_GT(finite, 30u);  // the test decides both ways
      EXPECT_LT(finite, 60u);
    }
  }
}

// The reference uses windows stored by local_windows on one thread and one local_dsi call per
// residual. The chunked WindowSource path must reproduce the window sizes and bits for both
// residuals at once, at 1, 2 and 8 threads.
TEST(DsiLocal, ChunkWindowsEqualStoredWindowsAtAnyThreadCount) {
  Context one(1, Mode::normal);
  const LocalFixture f = local_fixture(one);
  std::vector<double> r2(f.r);
  // r2 = −0.5·r gives a second model whose values differ from the first.
  for (double& v : r2) v = -v * 0.5;
  for (double kappa : {0.0, 300.0}) {
    const auto stored = local_windows(one, f.lon, f.lat, 12, kappa, Distance::kGreatCircle, false);
    const LocalResult want0 = local_dsi(one, f.y, f.r, f.table, f.velmor, stored);
    const LocalResult want1 = local_dsi(one, f.y, r2, f.table, f.velmor, stored);
    for (int threads : {1, 2, 8}) {
      Context ctx(threads, Mode::normal);
      const WindowSource source(ctx, f.lon, f.lat, 12, kappa, Distance::kGreatCircle, false);
      const LocalValues got = local_values(ctx, f.y, {f.r, r2}, f.table, f.velmor, source);
      for (std::size_t i = 0; i < f.y.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(got.window_n[i]), stored[i].size());
        // Pairs of pointers let one loop check both models against their references.
        for (const auto& [result, want] : {std::pair{&got.models[0], &want0}, std::pair{&got.models[1], &want1}}) {
          EXPECT_TRUE(same_bits(result->eta_a[i], want->eta_a[i]));
          EXPECT_TRUE(same_bits(result->eta_h[i], want->eta_h[i]));
          EXPECT_TRUE(same_bits(result->dsi[i], want->dsi[i]));
        }
      }
    }
  }
}

TEST(DsiLocal, WindowCases) {
  Context ctx(2, Mode::normal);
  const LocalFixture f = local_fixture(ctx);
  const std::vector<double> lon30(f.lon.begin(), f.lon.begin() + 30), lat30(f.lat.begin(), f.lat.begin() + 30);
  std::vector<std::int32_t> all60(60);
  for (std::int32_t i = 0; i < 60; ++i) all60[static_cast<std::size_t>(i)] = i;
  const auto nn11 = knn_neighbors(ctx, f.lon, f.lat, 11, Distance::kGreatCircleSpdep, false);
  struct Case {
    const char* what;
    const std::vector<double>* lon;
    const std::vector<double>* lat;
    std::int32_t local_n;
    double kappa;
    std::function<std::vector<std::int32_t>(std::int32_t)> want;
  };
  // With 30 points and local_n 50, each window holds all 30 points with its own point first. A
  // radius of 1e-6 gives the point itself followed by its 11 nearest neighbours, read from the k =
  // 11 table, whose ids are stored as 11 consecutive entries per point. A radius of 1e5 gives
  // every window all 60 ids in index order.
  const Case cases[] = {
      {"n 30 with local_n 50", &lon30, &lat30, 50, 0.0, nullptr},
      {"radius below every distance", &f.lon, &f.lat, 12, 1e-6,
       [&](std::int32_t i) {
         std::vector<std::int32_t> w{i};
         w.insert(w.end(), nn11.ids.begin() + i * 11, nn11.ids.begin() + i * 11 + 11);
         return w;
       }},
      {"radius over everything", &f.lon, &f.lat, 12, 1e5, [&](std::int32_t) { return all60; }},
  };
  for (const Case& c : cases) {
    for (bool exact : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (exact ? " exact" : ""));
      const auto windows = local_windows(ctx, *c.lon, *c.lat, c.local_n, c.kappa, Distance::kGreatCircleSpdep, exact);
      // ASSERT keeps the loop from indexing windows that were never produced.
      ASSERT_EQ(windows.size(), c.lon->size());
      for (std::size_t i = 0; i < windows.size(); ++i) {
        if (c.want) {
          EXPECT_EQ(windows[i], c.want(static_cast<std::int32_t>(i))) << i;
        } else {
          EXPECT_EQ(windows[i].size(), 30u);
          EXPECT_EQ(windows[i][0], static_cast<std::int32_t>(i));
        }
      }
    }
  }
}

TEST(DsiLocal, ConstantResponseLeavesNothingToExplain) {
  // Every window of a constant y: Σ z² = 0, so I_y is NA and η_a NA; the
  // total sum of squares is 0, so q_y is NA and η_h NA.
  Context ctx(2, Mode::normal);
  const LocalFixture f = local_fixture(ctx);
  // 60 equal values of 3.0 give every window a zero spread, and the dsi must be NA as well.
  const std::vector<double> flat(60, 3.0);
  const WindowSource windows(ctx, f.lon, f.lat, 12, 0.0, Distance::kGreatCircleSpdep, false);
  const LocalValues got = local_values(ctx, flat, {f.r}, f.table, f.velmor, windows);
  for (std::size_t i = 0; i < 60; ++i) {
    EXPECT_TRUE(R_IsNA(got.models[0].eta_a[i]));
    EXPECT_TRUE(R_IsNA(got.models[0].eta_h[i]));
    EXPECT_TRUE(R_IsNA(got.models[0].dsi[i]));
  }
}

TEST(DsiLocal, CancellationInsideTheLocalLoop) {
  Context plain(2, Mode::normal);
  const LocalFixture f = local_fixture(plain);
  // The windows come from a context that does not cancel, so status 5 can only come from inside
  // local_values.
  const WindowSource windows(plain, f.lon, f.lat, 12, 0.0, Distance::kGreatCircleSpdep, false);
  for (Mode mode : {Mode::normal, Mode::serial}) {
    auto ctx = velmor::testing::cancelling_context(mode);
    EXPECT_EQ(status_of([&] { local_values(*ctx, f.y, {f.r}, f.table, f.velmor, windows); }), 5);
  }
}

TEST(DsiLocal, MapPagesStopAboveOneHundredThousandPoints) {
  // The limit is inclusive: 100000 points still get map pages.
  EXPECT_TRUE(local_maps_wanted(100000));
  EXPECT_FALSE(local_maps_wanted(100001));
}

// Local results whose η_a values are split over two models, η_h all 0.5.
std::vector<LocalResult> results_with_eta_a(const std::vector<double>& values) {
  // The values alternate between the two models by index parity. eta_h is 0.5 + 0.01·i, so it
  // varies slightly.
  std::vector<LocalResult> out(2);
  for (std::size_t i = 0; i < values.size(); ++i) {
    LocalResult& r = out[i % 2];
    r.eta_a.push_back(values[i]);
    r.eta_h.push_back(0.5 + 0.01 * static_cast<double>(i));
    r.dsi.push_back(0.0);
  }
  // Skipped values.
  for (LocalResult& r : out) {
    // Each model also gets an NA and an infinite eta_a, which tercile_limits must skip.
    r.eta_a.push_back(R_NaReal);
    r.eta_a.push_back(std::numeric_limits<double>::infinity());
    r.eta_h.push_back(kNaN);
    r.eta_h.push_back(kNaN);
    r.dsi.insert(r.dsi.end(), 2, 0.0);
  }
  return out;
}

TEST(DsiBivariate, TercilesEqualRQuantile) {
  std::ifstream in(velmor::testing::oracle_path("dsi/terciles.txt"));
  int cases = 0;
  for (std::string line; std::getline(in, line);) {
    const auto semi = line.find(';');
    std::vector<double> values, want;
    // Each line holds whitespace-separated values, a ';', then R's two quantiles.
    std::stringstream a(line.substr(0, semi)), b(line.substr(semi + 1));
    for (double v; a >> v;) values.push_back(v);
    for (double v; b >> v;) want.push_back(v);
    // The limits come from the values pooled over both models, and they must match R within a
    // relative 1e-15.
    const auto got = tercile_limits(results_with_eta_a(values), Share::kAutocorrelation);
    ASSERT_TRUE(got.has_value()) << line;
    EXPECT_TRUE(near_rel(got->first, want[0], 1e-15)) << line;
    EXPECT_TRUE(near_rel(got->second, want[1], 1e-15)) << line;
    ++cases;
  }
  EXPECT_EQ(cases, 4);
  // Two finite values are too few, so no limits are returned.
  EXPECT_FALSE(tercile_limits(results_with_eta_a({0.1, 0.2}), Share::kAutocorrelation).has_value());
}

Json parse_page(const std::string& text) { return Json::parse(text); }

// Walks nested object keys and throws when a key is missing, so a wrong path fails with the key's
// name instead of dereferencing null.
const Json& member(const Json& j, std::initializer_list<const char*> path) {
  const Json* cur = &j;
  for (const char* key : path) {
    cur = cur->find(key);
    if (cur == nullptr) throw std::runtime_error(std::string("no member ") + key);
  }
  return *cur;
}

TEST(DsiBivariate, ClassesKeyAndThresholds) {
  // Two finite values of a share: no document; three: a document.
  const std::vector<double> lon{140, 141, 142}, lat{-30, -31, -32};
  std::vector<LocalResult> two(1);
  two[0] = LocalResult{{0.1, 0.2, kNaN}, {0.1, 0.2, 0.3}, {0, 0, 0}};
  // Only two finite eta_a values exist, so bivariate_maps returns an empty string.
  EXPECT_EQ(bivariate_maps({"m"}, two, lon, lat, {}, "degrees", ""), "");
  std::vector<LocalResult> three(1);
  // η_a limits: terciles of 0.1, 0.2, 0.4 are 0.1666…, 0.2666…; η_h of 0.1, 0.2, 0.3 are 0.1666…, 0.2333….
  three[0] = LocalResult{{0.1, 0.2, 0.4}, {0.3, 0.1, 0.2}, {0, 0, 0}};
  const Json page = parse_page(bivariate_maps({"m"}, three, lon, lat, {}, "degrees", ""));
  const auto& panels = member(page, {"panels"}).elements();
  ASSERT_EQ(panels.size(), 2u);
  const Json& classes = member(panels[0], {"data", "columns"}).elements()[0];
  // Point 0 has eta_a 0.1 ≤ 0.1667, giving a1, and eta_h 0.3 > 0.2333, giving h3. Point 1 gives a2
  // and h1. Point 2 gives a3 and h2.
  EXPECT_EQ(classes.find("strings")->dump(), R"(["a1h3","a2h1","a3h2"])");
  const Json& key = panels[1];
  // The key's second column holds nine unit squares on a 3 × 3 grid, one per class.
  EXPECT_EQ(member(key, {"data", "columns"}).elements()[1].find("strings")->dump(),
            R"(["0 0,1 0,1 1,0 1","0 1,1 1,1 2,0 2","0 2,1 2,1 3,0 3","1 0,2 0,2 1,1 1","1 1,2 1,2 2,1 2","1 2,2 2,2 3,1 3","2 0,3 0,3 1,2 1","2 1,3 1,3 2,2 2","2 2,3 2,3 3,2 3"])");
  // The limits are printed with three decimals, and only the x axis has vertical labels.
  EXPECT_EQ(member(key, {"x", "labels"}).dump(), R"(["0.167","0.267"])");
  EXPECT_TRUE(member(key, {"x", "verticalLabels"}).boolean);
  EXPECT_EQ(member(key, {"y"}).find("verticalLabels"), nullptr);

  // A value on a limit takes the lower class; a missing share is "none".
  std::vector<LocalResult> limits(1);
  // The eighth point is NaN in both shares, and dsi is left empty.
  limits[0] = LocalResult{{0.0, 0.0, 0.0, 3.0, 3.0, 3.0, 6.0, kNaN}, {0, 1, 2, 0, 1, 2, 2, kNaN}, {}};
  const std::vector<double> lon8(8, 140.0), lat8{-30, -31, -32, -33, -34, -35, -36, -37};
  const auto la = tercile_limits(limits, Share::kAutocorrelation);
  ASSERT_TRUE(la.has_value());
  // 7 values 0 0 0 3 3 3 6: h = 3 and 5, so the limits are 0 and 3 exactly;
  // η_h 0 0 1 1 2 2 2 gives 1 and 2.
  EXPECT_EQ(la->first, 0.0);
  EXPECT_EQ(la->second, 3.0);
  const Json lp = parse_page(bivariate_maps({"m"}, limits, lon8, lat8, {}, "km", ""));
  // Point 0 sits on the limit 0 with eta_h 0 and gives a1h1. Point 2 has eta_h 2 on the limit 2
  // and gives h2. Point 6 has eta_a 6 above 3 and gives a3. The NaN point gives "none".
  EXPECT_EQ(member(member(lp, {"panels"}).elements()[0], {"data", "columns"}).elements()[0].find("strings")->dump(),
            R"(["a1h1","a1h1","a1h2","a2h1","a2h1","a2h2","a3h2","none"])");
}

TEST(DsiBivariate, KeyAxisLabels) {
  const Json axis = key_axis(Json("t"), {0.1234567, 0.5}, false);
  // The breaks sit at 1 and 2 inside the range 0 to 3, and the labels use three decimals.
  EXPECT_EQ(axis.dump(), R"({"title":"t","breaks":[1,2],"labels":["0.123","0.500"],"min":0,"max":3})");
  // −0.0004 keeps its sign as "-0.000".
  EXPECT_EQ(member(key_axis(Json("t"), {-0.0004, 0.0}, true), {"labels"}).dump(), R"(["-0.000","0.000"])");
}

std::vector<LocalResult> spread_results(std::size_t models, std::size_t points) {
  std::vector<LocalResult> out(models);
  for (std::size_t m = 0; m < models; ++m) {
    for (std::size_t i = 0; i < points; ++i) {
      // t = (i·(m + 2) mod 7) / 7 gives each model different values. For m = 0, four points give
      // 0, 2/7, 4/7 and 6/7, with eta_h = 1 − t.
      const double t = static_cast<double>(i * (m + 2) % 7) / 7.0;
      out[m].eta_a.push_back(t);
      out[m].eta_h.push_back(1.0 - t);
      out[m].dsi.push_back(t);
    }
  }
  return out;
}

TEST(DsiBivariate, PanelLayout) {
  const std::vector<double> lon{140, 141, 142, 143}, lat{-30, -31, -33, -32};
  struct Case {
    std::size_t models;
    std::string layout;  // empty: no member
  };
  // Each map takes a 2 × 2 block with its own letter, and the key takes one cell after the last
  // map. With three or more maps, rows of three maps are followed by further rows. With 26 maps,
  // no panelLayout member is written.
  const Case cases[] = {
      {1, R"(["a a b .","a a . ."])"},
      {2, R"(["a a b b c .","a a b b . ."])"},
      {3, R"(["a a b b c c","a a b b c c","d . . . . .",". . . . . ."])"},
      {4, R"(["a a b b c c","a a b b c c","d d e . . .","d d . . . ."])"},
      {26, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.models);
    std::vector<std::string> labels;
    for (std::size_t m = 0; m < c.models; ++m) labels.push_back("m" + std::to_string(m));
    const Json page = parse_page(bivariate_maps(labels, spread_results(c.models, 4), lon, lat, {}, "degrees", ""));
    const Json* layout = page.find("panelLayout");
    if (c.layout.empty()) {
      EXPECT_EQ(layout, nullptr);
    } else {
      ASSERT_NE(layout, nullptr);
      EXPECT_EQ(layout->dump(), c.layout);
      // When present, panelLayout must be the page's last member.
      EXPECT_EQ(page.members().back().first, "panelLayout");
    }
    // Only the last map carries the north arrow and scale bar.
    const auto& panels = member(page, {"panels"}).elements();
    // There is one panel per map plus the key. Only the last map, at index models − 1, carries the
    // north arrow.
    ASSERT_EQ(panels.size(), c.models + 1);
    EXPECT_NE(member(panels[c.models - 1], {"map"}).find("northArrow"), nullptr);
    if (c.models > 1) {
      EXPECT_EQ(member(panels[0], {"map"}).find("northArrow"), nullptr);
    }
  }
  std::vector<std::string> labels25;
  for (std::size_t m = 0; m < 25; ++m) labels25.push_back("m" + std::to_string(m));
  const Json page25 = parse_page(bivariate_maps(labels25, spread_results(25, 4), lon, lat, {}, "degrees", ""));
  ASSERT_NE(page25.find("panelLayout"), nullptr);
  const auto& lines = page25.find("panelLayout")->elements();
  // With 25 maps, map 25 is y and the key is z.
  EXPECT_EQ(lines[lines.size() - 2].text, "y y z . . .");  // the key is panel z
  EXPECT_EQ(lines.back().text, "y y . . . .");
}

TEST(DsiBivariate, PolygonsBoundaryAndGolden) {
  const std::vector<double> lon{140, 141, 142, 143}, lat{-30, -31, -33, -32};
  // The second unit has no ring.
  const std::vector<std::optional<std::string>> units{"((0 0,1 0,1 1,0 0))", std::nullopt, "((1 1,2 1,2 2,1 1))",
                                                      "((2 2,3 2,3 3,2 2))"};
  const std::string boundary = "((0 0,4 0,4 4,0 0))";
  struct Case {
    const char* what;
    bool polygons;
    bool with_boundary;
  };
  for (const Case& c : {Case{"points", false, false}, Case{"points and boundary", false, true},
                        Case{"polygons", true, false}, Case{"polygons and boundary", true, true}}) {
    SCOPED_TRACE(c.what);
    // An empty span makes the page draw points instead of polygons.
    const std::span<const std::optional<std::string>> rings =
        c.polygons ? std::span<const std::optional<std::string>>(units) : std::span<const std::optional<std::string>>();
    const Json page =
        parse_page(bivariate_maps({"a", "b"}, spread_results(2, 4), lon, lat, rings, "degrees", c.with_boundary ? boundary : ""));
    std::vector<std::string> page_columns;
    for (const Json& col : member(page, {"data", "columns"}).elements()) page_columns.push_back(col.find("name")->text);
    std::vector<std::string> want_page;
    // At page level, a boundary column comes before a units column when present.
    if (c.with_boundary) want_page.push_back("boundary");
    if (c.polygons) want_page.push_back("units");
    EXPECT_EQ(page_columns, want_page);
    const Json& map = member(page, {"panels"}).elements()[0];
    std::vector<std::string> map_columns;
    for (const Json& col : member(map, {"data", "columns"}).elements()) map_columns.push_back(col.find("name")->text);
    // Polygon maps carry only the class column; point maps add lon and lat.
    const std::vector<std::string> want_map =
        c.polygons ? std::vector<std::string>{"class"} : std::vector<std::string>{"class", "lon", "lat"};
    EXPECT_EQ(map_columns, want_map);
    const auto& series = member(map, {"series"}).elements();
    EXPECT_EQ(series[0].find("mark")->text, c.polygons ? "polygon" : "point");
    // A boundary adds a second series to each map.
    EXPECT_EQ(series.size(), c.with_boundary ? 2u : 1u);
    if (c.polygons && c.with_boundary) {
      // The full page is compared with the golden file only when both polygons and a boundary are
      // drawn.
      velmor::testing::expect_golden(page.dump(), "dsi/golden/localbivariate.json");
    }
  }
}

}  // namespace
}  // namespace velmor::methods::dsi
