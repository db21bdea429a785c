// The gos chart documents: the κ axis, captions and columns of the κ–RMSE
// chart, and the prediction page with its maps, sizes and outlines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "gos_support.hpp"
#include "methods/gos/charts.hpp"
#include "rcompat/sequence.hpp"
#include "run_support.hpp"
#include "support/golden.hpp"
#include "support/numbers.hpp"

namespace {

using velmor::Column;
using velmor::Json;
using velmor::TableBuffer;
using namespace velmor::methods::gos;

using velmor::testing::kNaN;
using velmor::testing::kInf;

// Builds settings that name the tables "samples" and "grid" and the response "yield", with the
// given κ list. Every other field keeps its default.
Settings settings_with(std::vector<double> kappas) {
  Settings s;
  s.samples = "samples";
  s.grid = "grid";
  s.y = "yield";
  s.kappas = std::move(kappas);
  return s;
}

// Fills cv_rmse with 1.0, 1.1, 1.2, … (0.1 more per κ). The κ equal to lambda becomes
// lambda_index. The match is exact, so lambda must be one of the listed values, or lambda_index
// keeps its default.
GosResult result_at(const Settings& s, double lambda) {
  GosResult r;
  for (std::size_t i = 0; i < s.kappas.size(); ++i) {
    r.cv_rmse.push_back(1.0 + 0.1 * static_cast<double>(i));
    if (s.kappas[i] == lambda) r.lambda_index = static_cast<std::int64_t>(i);
  }
  r.lambda = lambda;
  return r;
}

// Throws with the key's name, so a missing member fails the test with a message instead of
// dereferencing null.
const Json& member(const Json& j, const char* key) {
  const Json* m = j.find(key);
  if (!m) throw std::runtime_error(std::string("no member ") + key);
  return *m;
}

// JSON nulls read back as NaN, so a column that dumped NaN or infinity as null still gives one
// number per element.
std::vector<double> numbers(const Json& array) {
  std::vector<double> v;
  for (const Json& e : array.elements()) v.push_back(e.kind == Json::Kind::null ? kNaN : e.number);
  return v;
}

// Each row gives a κ list and λ, then the expected scale, English axis title and breaks. A max/min
// ratio of 100 or exactly 20 gives log10; a ratio of 3 gives linear. The two default-list rows
// differ only in λ, and their breaks differ; each expected break list contains λ and both end κs.
TEST(GosKappaChart, AxisScaleAndBreaks) {
  const std::vector<double> defaults = {0.01, 0.03, 0.05, 0.08, 0.2, 1};
  const struct {
    std::vector<double> kappas;
    double lambda;
    const char* scale;
    const char* title;
    std::vector<double> breaks;
  } rows[] = {
      {defaults, 0.05, "log10", "κ (log scale)", {0.01, 0.05, 0.2, 1}},
      {defaults, 0.2, "log10", "κ (log scale)", {0.01, 0.03, 0.08, 0.2, 1}},
      {{0.1, 0.2, 0.3}, 0.2, "linear", "κ", {0.1, 0.2, 0.3}},
      {{0.05, 0.1, 0.5, 1}, 0.1, "log10", "κ (log scale)", {0.05, 0.1, 0.5, 1}},  // max / min exactly 20
      {{0.5}, 0.5, "linear", "κ", {0.5}},  // one κ: positions 0/0, λ alone
  };
  // λ is streamed on failure so the failing row can be told apart.
  for (const auto& r : rows) {
    const Settings s = settings_with(r.kappas);
    const Json doc = kappa_rmse_chart(s, result_at(s, r.lambda));
    const Json& x = member(doc, "x");
    EXPECT_EQ(member(x, "scale").text, r.scale) << r.lambda;
    EXPECT_EQ(member(member(x, "title"), "en").text, r.title);
    EXPECT_EQ(numbers(member(x, "breaks")), r.breaks) << r.lambda;
  }
}

// Repeats 3 and training share 0.5 appear as "3 random splits, 50% training". dolog adds the
// log-scale clause in both languages. NaN at κ index 0 and infinity at index 4 must both dump as
// null.
TEST(GosKappaChart, CaptionsAndColumns) {
  Settings s = settings_with({0.01, 0.03, 0.05, 0.08, 0.2, 1});
  s.nrepeat = 3;
  s.nsplit = 0.5;
  GosResult r = result_at(s, 0.05);
  r.cv_rmse[0] = kNaN;
  r.cv_rmse[4] = kInf;
  for (bool dolog : {false, true}) {
    s.dolog = dolog;
    const Json doc = kappa_rmse_chart(s, r);
    const Json& caption = member(doc, "caption");
    EXPECT_EQ(member(caption, "en").text, dolog ? "Mean of 3 random splits, 50% training; λ = 0.05; RMSE on the log scale."
                                                 : "Mean of 3 random splits, 50% training; λ = 0.05.");
    EXPECT_EQ(member(caption, "zh").text,
              dolog ? "3 次随机划分的平均,训练集 50%;λ = 0.05;RMSE 为对数尺度。" : "3 次随机划分的平均,训练集 50%;λ = 0.05。");
    const auto& columns = member(member(doc, "data"), "columns").elements();
    ASSERT_EQ(columns.size(), 3u);
    const std::string dumped = columns[1].dump();
    // The expected text has 17 significant digits. 1.0 + 0.1 is the double nearest 1.1, which
    // prints as 1.1000000000000001, while 1.2, 1.3 and 1.5 round back to their short forms.
    EXPECT_NE(dumped.find("\"numbers\":[null,1.1000000000000001,1.2,1.3,null,1.5]"), std::string::npos) << dumped;
    // The optimal column is NaN everywhere except at λ's index 2, where it repeats that κ's RMSE.
    const std::vector<double> optimal = numbers(member(columns[2], "numbers"));
    EXPECT_EQ(std::count_if(optimal.begin(), optimal.end(), [](double v) { return !std::isnan(v); }), 1);
    EXPECT_EQ(optimal[2], r.cv_rmse[2]);
    const Json& note = member(doc, "annotations").elements().at(0);
    EXPECT_EQ(member(member(note, "text"), "en").text, "λ = 0.05");
    EXPECT_EQ(member(member(note, "text"), "zh").text, "λ = 0.05");
  }
}

// A 5 x 4 grid of cells (.x 0..4, .y 0..3) with predictions on the 18 cells
// that are not rows 6 and 13, whose covariates are missing. Row 2 has an
// infinite .x, row 9 a NaN .y. Uncertainty at level k of cell r is r / 40 + k / 100.
struct PageFixture {
  // λ = 0.2 is index 1 of this κ list.
  Settings settings = settings_with({0.05, 0.2, 1});
  GosResult result = result_at(settings, 0.2);
  std::vector<double> gx, gy;
  std::vector<std::optional<std::string>> geom;

  PageFixture() {
    for (int r = 0; r < 20; ++r) {
      gx.push_back(r % 5);
      gy.push_back(r / 5);
      std::ostringstream s;
      s << "POLYGON((" << r % 5 << " " << r / 5 << ", " << r % 5 + 1 << " " << r / 5 << ", " << r % 5 + 1 << " "
        << r / 5 + 1 << ", " << r % 5 << " " << r / 5 << "))";
      geom.push_back(s.str());
      // Rows 6 and 13 keep their grid geometry but get no prediction. That leaves 18 entries in
      // result.rows, each holding its grid row number.
      if (r == 6 || r == 13) continue;
      result.rows.push_back(static_cast<std::size_t>(r));
      // Row 0 predicts 0.5 and row 4 predicts 0; the dolog check relies on exp(0) = 1.
      result.predictions.push_back(r == 4 ? 0.0 : 0.5 + 0.25 * r);
      // Six uncertainty levels per predicted row. For example, level 1 of row 0 is 0 / 40 + 1 /
      // 100 = 0.01.
      for (std::size_t k = 0; k < 6; ++k) result.uncertainties[k].push_back(r / 40.0 + static_cast<double>(k) / 100);
    }
    // Rows 2 and 9 are still predicted, so 18 are predicted and 16 have finite coordinates.
    gx[2] = kInf;
    gy[9] = kNaN;
  }
  // Without coordinates the grid lacks .x and .y, and no page is made. With polygons it also
  // carries .geom. Column "a" is a constant filler.
  TableBuffer grid(bool polygons = false, bool coordinates = true) const {
    std::vector<Column> cols;
    if (coordinates) {
      cols.push_back(Column::doubles(".x", gx));
      cols.push_back(Column::doubles(".y", gy));
    }
    cols.push_back(Column::doubles("a", std::vector<double>(20, 1.0)));
    if (polygons) cols.push_back(Column::strings(".geom", geom));
    return TableBuffer("grid", std::move(cols));
  }
};

// Passes the grid and an optional boundary table as inputs, builds the κ chart from the same
// settings and result, and calls gos_maps in a one-thread normal context. An empty string means no
// page.
std::string page(const PageFixture& f, const TableBuffer& grid, const std::string& params = "{}",
                 const std::string& units = "", bool geographic = false, const TableBuffer* boundary = nullptr) {
  std::vector<velmor_table> records = {grid.table()};
  if (boundary) records.push_back(boundary->table());
  const velmor::Inputs inputs(records.data(), static_cast<std::int32_t>(records.size()));
  velmor::Context ctx(1, velmor::Mode::normal);
  return gos_maps(f.settings, f.result, inputs.table("grid"), kappa_rmse_chart(f.settings, f.result), geographic, units,
                  velmor::Params::parse(params), inputs, ctx);
}

const Json& panel(const Json& page, std::size_t i) { return member(page, "panels").elements().at(i); }

// Searches a panel's data columns by name and throws if none matches.
std::vector<double> column_numbers(const Json& doc, const char* name) {
  for (const Json& c : member(member(doc, "data"), "columns").elements()) {
    if (member(c, "name").text == name) return numbers(member(c, "numbers"));
  }
  throw std::runtime_error(std::string("no column ") + name);
}

// Compares both documents with their stored golden files.
TEST(GosMaps, GoldenDocuments) {
  const PageFixture f;
  velmor::testing::expect_golden(kappa_rmse_chart(f.settings, f.result).dump(), "gos/golden/kappa_rmse_chart.json");
  velmor::testing::expect_golden(page(f, f.grid(), "{}", "km"), "gos/golden/predictionplot.json");
}

TEST(GosMaps, PointsAndValuesDrawn) {
  PageFixture f;
  EXPECT_EQ(page(f, f.grid(false, false)), "");
  // Non-finite coordinates are left out of both maps: 18 predicted, 16 drawn.
  Json doc = Json::parse(page(f, f.grid()));
  // Both map panels draw the same 16 points.
  EXPECT_EQ(column_numbers(panel(doc, 0), "x").size(), 16u);
  EXPECT_EQ(column_numbers(panel(doc, 1), "x").size(), 16u);
  // The first drawn point is row 0, whose prediction is 0.5.
  EXPECT_EQ(column_numbers(panel(doc, 0), "value")[0], 0.5);
  f.settings.dolog = true;
  doc = Json::parse(page(f, f.grid()));
  const std::vector<double> shown = column_numbers(panel(doc, 0), "value");
  EXPECT_EQ(shown[0], std::exp(0.5));
  // Drawn order is rows 0, 1, 3, 4 because row 2 is skipped, so index 3 is row 4.
  EXPECT_EQ(shown[3], 1.0);  // row 4 predicts 0
  // zeta 0.95 maps the second level under its title.
  f.settings.zeta = 0.95;
  f.settings.zeta_index = 1;
  doc = Json::parse(page(f, f.grid()));
  const Json& title = member(panel(doc, 1), "title");
  EXPECT_EQ(member(title, "en").text, "Uncertainty (ζ = 0.95)");
  EXPECT_EQ(member(title, "zh").text, "不确定性(ζ = 0.95)");
  // Level 1 of row 0 is 0.01, so zeta_index selects which uncertainty level is drawn.
  EXPECT_EQ(column_numbers(panel(doc, 1), "value")[0], 0.01);
  // No finite point at all: no page.
  for (double& x : f.gx) x = kNaN;
  EXPECT_EQ(page(f, f.grid()), "");
}

TEST(GosMaps, PanelSizesAndFrames) {
  PageFixture f;
  for (int r = 0; r < 20; ++r) {
    // Row 9 keeps its NaN .y. The others map y 0..3 onto 0..4, matching x's 0..4 among drawn
    // points.
    if (r != 9) f.gy[static_cast<std::size_t>(r)] = (r / 5) * 4.0 / 3.0;  // y spans 4 like x: aspect 1
  }
  const struct {
    std::string units;
    double map_height;
  } rows[] = {{"", 80}, {"km", 62 * 1.0 + 11}};
  for (const auto& r : rows) {
    const Json doc = Json::parse(page(f, f.grid(), "{}", r.units));
    for (std::size_t i = 0; i < 3; ++i) {
      // All three panels are 95 wide; the third (κ chart) stays 80 high in both rows.
      EXPECT_EQ(member(member(panel(doc, i), "size"), "width").number, 95) << i;
      EXPECT_EQ(member(member(panel(doc, i), "size"), "height").number, i < 2 ? r.map_height : 80) << i;
    }
    // The two maps share the top row and the chart sits centred below them.
    EXPECT_EQ(member(doc, "panelLayout").dump(), R"(["a a b b",". c c ."])");
    if (!r.units.empty()) {
      // Only the uncertainty map gets the north arrow and scale bar.
      EXPECT_EQ(member(panel(doc, 0), "map").dump(), R"({"bare":true,"units":"km"})");
      EXPECT_EQ(member(panel(doc, 1), "map").dump(), R"({"bare":true,"units":"km","northArrow":true,"scaleBar":true})");
    }
  }
  // A geographic grid in degrees titles the x axis "Longitude".
  const Json geo = Json::parse(page(f, f.grid(), "{}", "degrees", true));
  EXPECT_EQ(member(member(member(panel(geo, 0), "x"), "title"), "en").text, "Longitude");
}

TEST(GosMaps, UncertaintyMaximum) {
  PageFixture f;
  // Writes u into level 0 for each predicted row, rebuilds the page and returns the uncertainty
  // fill scale's max, if any.
  const auto max_of = [&](const std::vector<double>& u) -> std::optional<double> {
    for (std::size_t k = 0; k < f.result.rows.size(); ++k) f.result.uncertainties[0][k] = u[k];
    const Json doc = Json::parse(page(f, f.grid()));
    const Json* m = member(panel(doc, 1), "fillScale").find("max");
    return m ? std::optional<double>(m->number) : std::nullopt;
  };
  // The drawn points' values (rows 2 and 9 not drawn): R's quantile(u, 0.99,
  // type = 7) of 16 values, h = 15.85: 0.85 * u(16) + 0.15 * u(15).
  std::vector<double> u;
  for (std::size_t k = 0; k < f.result.rows.size(); ++k) u.push_back(std::fmod(static_cast<double>(k) * 0.37, 1.0));
  std::vector<double> drawn;
  for (std::size_t k = 0; k < f.result.rows.size(); ++k) {
    // Rows 2 and 9 sit at prediction indices 2 and 8, because row 6 is not predicted; this matches
    // setdiff(0:17, c(2, 8)) in the R line below.
    if (f.result.rows[k] != 2 && f.result.rows[k] != 9) drawn.push_back(u[k]);
  }
  const double p[] = {0.99};
  EXPECT_EQ(max_of(u), velmor::r::quantile7(drawn, p, false)[0]);
  // R: k <- setdiff(0:17, c(2, 8)); quantile((k * 0.37) %% 1, 0.99, type = 7)
  EXPECT_NEAR(*max_of(u), 0.90949999999999986, 1e-15);
  // All values 0.3 give a quantile equal to the minimum, so no max is set.
  EXPECT_EQ(max_of(std::vector<double>(18, 0.3)), std::nullopt);
  std::vector<double> one(18, 0.0);
  one[17] = 1.0;  // 16 drawn: type 7 at 0.99 lies between the two largest
  // Index 17 is row 19, which is drawn. The quantile is 0.85 * 1 + 0.15 * 0 = 0.85, above the
  // minimum 0.
  EXPECT_TRUE(max_of(one).has_value());
  std::vector<double> infinite(18, kInf);
  // All-infinite uncertainties give no max.
  EXPECT_EQ(max_of(infinite), std::nullopt);
}

// 199 zeros and one 1: type 7 at 0.99 of 200 values reads the 198th and
// 199th smallest, both 0, which is the minimum: no maximum.
TEST(GosMaps, NoUncertaintyMaximumAtTheMinimum) {
  PageFixture f;
  std::vector<double> gx, gy;
  // Replaces the fixture's rows with 200 predicted cells on a 20 x 10 grid, all with finite
  // coordinates.
  f.result.rows.clear();
  f.result.predictions.assign(200, 1.0);
  for (auto& u : f.result.uncertainties) u.assign(200, 0.0);
  f.result.uncertainties[0][123] = 1.0;
  for (int r = 0; r < 200; ++r) {
    gx.push_back(r % 20);
    gy.push_back(r / 20);
    f.result.rows.push_back(static_cast<std::size_t>(r));
  }
  // This grid has only .x and .y, without column "a" or geometry.
  const TableBuffer grid("grid", {Column::doubles(".x", gx), Column::doubles(".y", gy)});
  const Json doc = Json::parse(page(f, grid));
  EXPECT_EQ(member(panel(doc, 1), "fillScale").find("max"), nullptr);
}

TEST(GosMaps, BoundaryAndPolygonLayer) {
  const PageFixture f;
  // The boundary spans x −0.5..2.5 and y −0.5..1.5.
  const TableBuffer area("area", {Column::strings(".geom", {std::optional<std::string>(
                                                                  "POLYGON((-0.5 -0.5, 2.5 -0.5, 2.5 1.5, -0.5 1.5, -0.5 -0.5))")})});
  // The "boundary" parameter names the second input table, "area".
  const Json doc = Json::parse(page(f, f.grid(), R"({"boundary": "area"})", "", false, &area));
  // Inside: x 0..2, y 0..1 among the drawn cells (row 2 is not drawn, row 6 not predicted): 0, 1, 5, 7.
  EXPECT_EQ(column_numbers(panel(doc, 0), "x"), (std::vector<double>{0, 1, 0, 2}));
  const auto& cols = member(member(doc, "data"), "columns").elements();
  // Page-level data then holds just the boundary rings.
  ASSERT_EQ(cols.size(), 1u);
  EXPECT_EQ(member(cols[0], "name").text, "boundary");
  // The boundary is drawn last on the prediction map, as an outline.
  EXPECT_EQ(member(panel(doc, 0), "series").elements().back().dump(),
            R"({"mark":"polygon","rings":"boundary","outline":true})");

  const Json poly = Json::parse(page(f, f.grid(true)));
  const auto& pcols = member(member(poly, "data"), "columns").elements();
  ASSERT_EQ(pcols.size(), 1u);
  EXPECT_EQ(member(pcols[0], "name").text, "units");
  // With .geom, the page data holds one unit string per drawn cell (16), and both maps start with
  // a polygon series.
  EXPECT_EQ(member(pcols[0], "strings").elements().size(), 16u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(member(member(panel(poly, i), "series").elements().at(0), "mark").text, "polygon");
  }
}

}  // namespace
