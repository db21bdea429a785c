// opgd chart documents: key order, golden documents, layers with and without
// geometry, captions and numbers, palettes and the feature figure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

#include "charts/document.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "methods/opgd/charts.hpp"
#include "opgd_support.hpp"
#include "rcompat/rmath.hpp"
#include "support/errors.hpp"
#include "support/golden.hpp"
#include "support/oracle_csv.hpp"

namespace {

using namespace velmor;
using velmor::testing::run_opgd_on;

// n rows on an 8-column grid: y, a, b (doubles), t (text, 3 categories) and,
// by `geom`, polygons ("poly"), grid points ("grid"), scattered points
// ("scatter") or no ".geom" column ("none"). Rows 3 and 17 have no y.
TableBuffer chart_layer(int n, const std::string& geom) {
  // The three numeric columns are filled in step; y is derived from a, so these two must be pushed
  // before y.
  std::vector<double> y, a, b;
  std::vector<std::optional<std::string>> t, g;
  for (int i = 0; i < n; ++i) {
    // The rows fill an 8-wide grid by row: row i sits in cell (i % 8, i / 8), so 40 rows make a 5
    // by 8 block of unit cells.
    const int cx = i % 8, cy = i / 8;
    // a stays in [0, 17); for example, row 5 gives 18.5 mod 17 = 1.5.
    a.push_back(std::fmod(i * 3.7, 17.0));
    // b takes 13 values from 0.5 to 12.5, since (i * 7) % 13 runs over 0..12.
    b.push_back((i * 7) % 13 + 0.5);
    const char* cat[] = {"clay", "loam", "Sand"};
    // The category index (i * 5) % 3 runs 0, 2, 1 for rows 0, 1, 2, so each block of three rows
    // holds all three labels.
    t.push_back(cat[(i * 5) % 3]);
    // y rises with a and with the category index, plus a small term, so both factor kinds carry
    // signal; row 1 gives 0.4 * 3.7 + 2 + 0.1 * 4 = 3.88.
    y.push_back(i == 3 || i == 17 ? velmor_na_real() : 0.4 * a.back() + ((i * 5) % 3) + 0.1 * ((i * 11) % 7));
    std::ostringstream s;
    // Each polygon is the closed unit square of its cell, with five vertices and the first
    // repeated last.
    if (geom == "poly") {
      s << "POLYGON((" << cx << " " << cy << ", " << cx + 1 << " " << cy << ", " << cx + 1 << " " << cy + 1 << ", "
        << cx << " " << cy + 1 << ", " << cx << " " << cy << "))";
    } else if (geom == "grid") {
      // Grid points sit at the cell centres, such as (0.5, 0.5) for row 0.
      s << "POINT(" << cx + 0.5 << " " << cy + 0.5 << ")";
    } else {
      // The scatter positions fall inside [0, 5.1) by [0, 3.3) and do not follow the grid.
      s << "POINT(" << std::fmod(i * 0.37, 5.1) << " " << std::fmod(i * 0.91, 3.3) << ")";
    }
    g.push_back(s.str());
  }
  std::vector<Column> cols = {Column::doubles("y", y), Column::doubles("a", a), Column::doubles("b", b),
                              Column::strings("t", t)};
  // With "none", the point strings built above are thrown away and the table has only the four
  // value columns.
  if (geom != "none") cols.push_back(Column::strings(".geom", g));
  return TableBuffer("data", std::move(cols));
}

// Three factors: continuous a and b with their own method and interval count each, plus
// categorical t; the key-order, golden and caption tests share this.
const char* kThree = R"({"y": "y", "cont": ["a", "b"], "cat": "t", "discmethod": ["equal", "quantile"],
                         "itv": [3, 5], "map_units": "km"})";

// The keys come back in the order the documents were emitted, which the key-order tests check.
std::vector<std::string> keys(const Result& r) {
  std::vector<std::string> k;
  for (const Document& d : r.documents) k.push_back(d.key);
  return k;
}

// The returned reference points into r, so r must outlive it; a missing key throws, so the test
// fails instead of reading past the list.
const std::string& document(const Result& r, const std::string& key) {
  for (const Document& d : r.documents) {
    if (d.key == key) return d.json;
  }
  throw std::runtime_error("no document " + key);
}

TEST(OpgdCharts, KeysInOrderForTwoAndThreeFactorsAndEveryDocumentParses) {
  const TableBuffer layer = chart_layer(40, "poly");
  // Two factors, a continuous and t categorical, with itv given per factor.
  const auto two = run_opgd_on(layer, R"({"y": "y", "cont": "a", "cat": "t", "itv": [3, 4]})");
  // Only the continuous factor gets qplot and breakplot; each factor gets a riskmean/risk pair,
  // and the two-factor run has no interaction or ecological plot.
  EXPECT_EQ(keys(two.result),
            (std::vector<std::string>{"qplot_1", "breakplot_1", "factorplot", "riskmeanplot_1", "riskplot_1",
                                      "riskmeanplot_2", "riskplot_2", "riskmeanmaps", "feature"}));
  const auto three = run_opgd_on(layer, kThree);
  EXPECT_EQ(keys(three.result),
            (std::vector<std::string>{"qplot_1", "breakplot_1", "qplot_2", "breakplot_2", "factorplot",
                                      "riskmeanplot_1", "riskplot_1", "riskmeanplot_2", "riskplot_2",
                                      "riskmeanplot_3", "riskplot_3", "riskmeanmaps", "interactionplot",
                                      "ecologicalplot", "feature"}));
  // Every document must be the exact dump of its own parse, so documents are kept in the
  // serialisation Json::dump produces.
  for (const auto* run : {&two, &three}) {
    for (const Document& d : run->result.documents) {
      SCOPED_TRACE(d.key);
      const Json parsed = Json::parse(d.json);
      EXPECT_EQ(parsed.dump(), d.json);
      // Every document carries the same schema tag, whatever its kind.
      EXPECT_EQ(parsed.find("schema")->text, "tolvane.chart/1");
    }
  }
}

// Golden documents: one per builder, from the three-factor polygon run (the
// GD ecological form) and its gdverse twin. VELMOR_UPDATE_GOLDEN=1 rewrites them.
TEST(OpgdCharts, GoldenDocuments) {
  const TableBuffer layer = chart_layer(40, "poly");
  const auto gd = run_opgd_on(layer, kThree);
  std::string params = kThree;
  // size() - 1 is the position of the closing brace, so the member is added inside the object;
  // only the ecological form differs between the two runs.
  params.insert(params.size() - 1, R"(, "eco_method": "gdverse")");
  const auto gdverse = run_opgd_on(layer, params);
  // Each entry names the run, the document key in that run and the golden file stem; one key may
  // map to two files.
  struct Golden {
    const Result* result;
    const char* key;
    const char* file;
  };
  // The ecological plot is checked in both forms; every other builder is checked once, from the GD
  // run.
  const std::vector<Golden> goldens = {
      {&gd.result, "qplot_1", "qplot_1"},
      {&gd.result, "breakplot_1", "breakplot_1"},
      {&gd.result, "factorplot", "factorplot"},
      {&gd.result, "riskmeanplot_3", "riskmeanplot_3"},
      {&gd.result, "riskplot_3", "riskplot_3"},
      {&gd.result, "riskmeanmaps", "riskmeanmaps"},
      {&gd.result, "interactionplot", "interactionplot"},
      {&gd.result, "ecologicalplot", "ecologicalplot_gd"},
      {&gdverse.result, "ecologicalplot", "ecologicalplot_gdverse"},
      {&gd.result, "feature", "feature"},
  };
  for (const Golden& g : goldens) {
    // Golden files live under opgd/golden/ with the stem plus ".json".
    velmor::testing::expect_golden(document(*g.result, g.key), std::string("opgd/golden/") + g.file + ".json");
  }
}

TEST(OpgdCharts, MapsFollowTheLayersGeometry) {
  const std::string params = R"({"y": "y", "cont": "a", "cat": "t", "itv": [3, 4]})";
  {
    const auto run = run_opgd_on(chart_layer(40, "poly"), params);
    const Json maps = Json::parse(document(run.result, "riskmeanmaps"));
    // For polygons, the first data column holds the rings.
    const Json& columns = maps.find("data")->find("columns")->elements()[0];
    EXPECT_EQ(columns.find("name")->text, "rings");
    const Json& map = maps.find("panels")->elements()[0];
    EXPECT_EQ(map.find("series")->elements()[0].find("mark")->text, "polygon");
    // Rows 3 and 17 were not used: no stratum.
    const auto& strata = map.find("data")->find("columns")->elements()[1].find("strings")->elements();
    ASSERT_EQ(strata.size(), 40u);
    EXPECT_EQ(strata[3].text, "(no stratum)");
    EXPECT_EQ(strata[17].text, "(no stratum)");
    EXPECT_NE(strata[4].text, "(no stratum)");
    // Two factors: two columns, the last map has the frame with the north arrow.
    EXPECT_EQ(maps.find("panelColumns")->number, 2);
    EXPECT_EQ(maps.find("panelKey"), nullptr);
  }
  {
    // Points on a regular grid are drawn as squares.
    const auto run = run_opgd_on(chart_layer(40, "grid"), params);
    const Json maps = Json::parse(document(run.result, "riskmeanmaps"));
    // Grid points come out as "rings" as well, not as x and y columns, so they are drawn as areas.
    EXPECT_EQ(maps.find("data")->find("columns")->elements()[0].find("name")->text, "rings");
  }
  {
    const auto run = run_opgd_on(chart_layer(40, "scatter"), params);
    const Json maps = Json::parse(document(run.result, "riskmeanmaps"));
    const auto& columns = maps.find("data")->find("columns")->elements();
    // Scattered points give exactly two coordinate columns, x then y, and point marks.
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].find("name")->text, "x");
    EXPECT_EQ(columns[1].find("name")->text, "y");
    const Json& map = maps.find("panels")->elements()[0];
    EXPECT_EQ(map.find("series")->elements()[0].find("mark")->text, "point");
  }
  {
    const auto run = run_opgd_on(chart_layer(40, "none"), params);
    // Without geometry the maps document is left out entirely, not emitted empty.
    for (const Document& d : run.result.documents) EXPECT_NE(d.key, "riskmeanmaps");
    // The note is the last log line of the run, in English and Chinese.
    EXPECT_EQ(run.logs.back().en, "The layer has no geometry: the maps of the risk means are left out.");
    EXPECT_EQ(run.logs.back().zh, "图层没有几何:风险均值地图未生成。");
    const Json feature = Json::parse(document(run.result, "feature"));
    // The feature figure has no panelKey in this case either.
    EXPECT_EQ(feature.find("panelKey"), nullptr);
  }
  {
    // A ".geom" column that is not text carries no geometry.
    TableBuffer layer = chart_layer(40, "none");
    // A copy of the columns, so the doubles ".geom" column is added to a new table.
    std::vector<Column> cols = layer.columns();
    cols.push_back(Column::doubles(".geom", std::vector<double>(40, 1.0)));
    const auto run = run_opgd_on(TableBuffer("data", cols), params);
    // The note must match the no-geometry case word for word.
    EXPECT_EQ(run.logs.back().en, "The layer has no geometry: the maps of the risk means are left out.");
  }
}

TEST(OpgdCharts, InvalidMapUnitsFailAfterTheEngineHasRun) {
  const TableBuffer layer = chart_layer(40, "poly");
  std::vector<std::string> progress;
  // The callback records each progress text, with a null text stored as "", so the last stage
  // reached can be checked.
  Context ctx(2, Mode::normal, [&](double, const char* text) {
    progress.emplace_back(text ? text : "");
    return false;
  });
  // A single input table.
  const Inputs inputs(&layer.table(), 1);
  // Error code 1 with both messages; the failure is thrown out of run_opgd itself.
  EXPECT_VELMOR_ERROR(
      (void)methods::opgd::run_opgd(Params::parse(R"({"y": "y", "cont": "a", "map_units": "miles"})"), inputs, ctx), 1,
      "Parameter 'map_units' must be one of: auto, degrees, metres, km (got 'miles').",
      "参数 'map_units' 必须是以下之一:auto, degrees, metres, km(实际为 'miles')。");
  // Progress reaching "Writing results" shows the map_units value was checked only after the
  // engine had run.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), "Writing results");
}

TEST(OpgdCharts, CaptionsAndTheGdThreshold) {
  // 32 rows minus rows 3 and 17 leave 30 complete rows, hence F(29, 29) below.
  const auto run = run_opgd_on(chart_layer(32, "none"), kThree);  // 30 complete rows
  const Json q = Json::parse(document(run.result, "qplot_1"));
  const auto& best = velmor::testing::output(run.result, "best");
  char want[64];
  // The caption must end with the "best" output's column 3, first row, printed to four decimals.
  std::snprintf(want, sizeof want, "%.4f", best.columns[3].double_values[0]);
  const std::string& caption = q.find("caption")->find("en")->text;
  // rfind takes the last "Q = " in the caption, and the +4 skips over it.
  EXPECT_EQ(caption.substr(caption.rfind("Q = ") + 4), want);

  // The oracle file has one row: the quantile as a number, then its printed form as used in the
  // caption.
  const auto rows = velmor::testing::read_csv("opgd/gd_threshold.txt", false);
  ASSERT_EQ(rows.size(), 1u);
  // libRmath's qf is the same code R calls: equal to the last bit.
  EXPECT_EQ(rmath::qf(0.9, 29, 29, true, false), velmor::testing::to_double(rows[0][0]));
  const Json eco = Json::parse(document(run.result, "ecologicalplot"));
  // The threshold in the caption is the oracle's printed text, not a re-formatted number.
  EXPECT_EQ(eco.find("caption")->find("en")->text,
            "F ratio above threshold: Y if F > " + rows[0][1] +
                ", the 0.9 quantile of F(n−1, n−1). GD's threshold rule.");

  // Four decimals with rounding: 0.123456 gives "0.1235"; NaN of either sign and the R NA value
  // all give "nan".
  EXPECT_EQ(methods::opgd::format_q(0.123456), "0.1235");
  EXPECT_EQ(methods::opgd::format_q(std::nan("")), "nan");
  EXPECT_EQ(methods::opgd::format_q(-std::nan("")), "nan");
  EXPECT_EQ(methods::opgd::format_q(velmor_na_real()), "nan");
}

TEST(OpgdCharts, PalettesPerFactor) {
  // Builds a categorical factor with codes 1..K plus one NA code, so K counts only real strata.
  auto cat = [](std::int32_t K) {
    methods::opgd::FactorInput f;
    f.name = "c";
    gd::Velmor s;
    for (std::int32_t k = 1; k <= K; ++k) s.codes.push_back(k);
    s.codes.push_back(na_integer);
    s.K = K;
    return std::make_pair(f, s);
  };
  std::vector<methods::opgd::FactorInput> factors;
  std::vector<gd::Velmor> strata;
  // Eighteen continuous factors come first, with empty stratifications, to see how their palettes
  // run past the end of the list.
  for (int i = 0; i < 18; ++i) {
    methods::opgd::FactorInput f;
    f.continuous = true;
    factors.push_back(f);
    strata.emplace_back();
  }
  // Then six categorical factors; the fifth has 13 strata.
  for (std::int32_t K : {9, 9, 9, 9, 13, 3}) {
    auto [f, s] = cat(K);
    factors.push_back(f);
    strata.push_back(s);
  }
  const auto p = methods::opgd::factor_palettes(factors, strata);
  EXPECT_EQ(p[0].name, "YlGn");
  EXPECT_EQ(p[16].name, "Blues");
  // The eighteenth continuous factor, index 17, comes back to YlGn with skip 2.
  EXPECT_EQ(p[17].name, "YlGn");
  EXPECT_EQ(p[17].skip, 2);
  // Categorical factors get their palettes in this order, with no skip; only the 13-stratum factor
  // at index 22 has cycle set.
  const std::vector<std::string> want = {"Set1", "Paired", "Set3", "Set1", "Paired", "Dark2"};
  for (std::size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(p[18 + k].name, want[k]);
    EXPECT_EQ(p[18 + k].skip, 0);
    EXPECT_EQ(p[18 + k].cycle, k == 4);
  }
  // The JSON shows cycle only when set and skip only when nonzero, so p[22] has no skip member and
  // p[0] has no cycle member.
  EXPECT_EQ(methods::opgd::palette_object(p[22], {"a"}).dump(), R"({"name":"Paired","levels":["a"],"cycle":true})");
  EXPECT_EQ(methods::opgd::palette_object(p[0], {}).dump(), R"({"name":"YlGn","levels":[],"skip":2})");

  methods::opgd::FeaturePanels panels;
  // English notes each get a leading space and Chinese notes are joined with no separator, so the
  // first English note also starts with a space.
  methods::opgd::append_note(panels, "A", "甲");
  methods::opgd::append_note(panels, "B", "乙");
  EXPECT_EQ(panels.notes_en, " A B");
  EXPECT_EQ(panels.notes_zh, "甲乙");
}

// A run result of F categorical factors with given (q, p), two strata each.
struct FakeRun {
  // The factors are all categorical by default and named A, B, C and so on in order.
  std::vector<methods::opgd::FactorInput> factors;
  methods::opgd::CoreResult core;
  // A constant response over 40 rows.
  std::vector<double> y = std::vector<double>(40, 1.0);
  // No row indices are given.
  std::vector<std::size_t> rows;
  explicit FakeRun(const std::vector<std::pair<double, double>>& qp) {
    const std::size_t F = qp.size();
    for (std::size_t i = 0; i < F; ++i) {
      methods::opgd::FactorInput f;
      // Names start at 'A'.
      f.name = std::string(1, static_cast<char>('A' + i));
      factors.push_back(f);
      gd::Velmor s;
      // All 40 rows fall in stratum 1, so stratum L2 stays empty.
      s.codes.assign(40, 1);
      s.K = 2;
      s.labels = {"L1", "L2"};
      core.stratifications.push_back(s);
      core.factor.push_back({qp[i].first, qp[i].second});
      // The stats pair has one entry per stratum: the first counts 40 rows, and the empty second
      // holds NA values.
      core.stratum_stats.push_back({{40, 1.0, 0.0}, {0, velmor_na_real(), velmor_na_real()}});
      core.risk.emplace_back();
      // The gdverse q is set equal to the GD q.
      core.q_gdverse.push_back(qp[i].first);
    }
    // One entry for each unordered pair i < k, giving F(F − 1) / 2 pairs in row order.
    for (std::size_t i = 0; i + 1 < F; ++i) {
      for (std::size_t k = i + 1; k < F; ++k) {
        core.pairs.emplace_back(i, k);
        // Every pair has interaction q 0.7, so there is always a tie for the largest value.
        core.interaction.push_back({qp[i].first, qp[k].first, 0.7, gd::Interaction::kEnhanceBi});
        core.gd_eco.push_back(-1);
        core.gdverse.push_back({0, 0, 255});
      }
    }
  }
  Result charts(bool fct_sig, std::vector<LogLine>& logs) {
    methods::opgd::ChartInputs in;
    in.factors = &factors;
    in.result = &core;
    in.response = &y;
    in.fct_sig = fct_sig;
    // rows stays empty, as set by the default constructor.
    in.rows = &rows;
    Context ctx(1, Mode::normal);
    Result out;
    methods::opgd::build_charts(out, in, ctx);
    // Warnings only: the maps' note about the missing geometry comes every time.
    logs.clear();
    for (LogLine& l : ctx.take_logs()) {
      // Only log lines of kind 1 are kept.
      if (l.kind == 1) logs.push_back(std::move(l));
    }
    return out;
  }
};

std::vector<std::string> factor_order(const Result& r) {
  const Json doc = Json::parse(document(r, "factorplot"));
  std::vector<std::string> names;
  // The factor order is the factor chart's x-axis order.
  for (const Json& n : doc.find("x")->find("order")->elements()) names.push_back(n.text);
  return names;
}

TEST(OpgdCharts, FactorChartOrderAndSignificanceFilter) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<LogLine> logs;
  {
    // Sorting by q descending gives C (0.5), then A and D (0.2) in input order, then B with NaN
    // last.
    FakeRun run({{0.2, 0.5}, {nan, nan}, {0.5, 0.5}, {0.2, 0.5}});
    const Result r = run.charts(true, logs);
    EXPECT_EQ(factor_order(r), (std::vector<std::string>{"C", "A", "D", "B"}));
    // No p below 0.05: every factor, one warning, no caption.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].en, "No factor has p < 0.05; the factor chart shows all of them.");
    EXPECT_EQ(Json::parse(document(r, "factorplot")).find("caption"), nullptr);
    // Two factors share the largest q 0.7 in the interaction chart: the first is labelled.
    const Json inter = Json::parse(document(r, "interactionplot"));
    const Json& note = inter.find("annotations")->elements()[0];
    // The tied maximum keeps the first pair, at cell (0, 0).
    EXPECT_EQ(note.find("x")->number, 0);
    EXPECT_EQ(note.find("y")->number, 0);
    EXPECT_EQ(note.find("text")->find("en")->text, "0.7000");
    // The best factor (C) is categorical: no Q or breaks panel; no map panel.
    const Json feature = Json::parse(document(r, "feature"));
    EXPECT_EQ(feature.find("panels")->elements()[0].find("title")->find("en")->text, "Factor detector");
    // An rfind from position 0 that returns 0 means the caption starts with this sentence.
    EXPECT_EQ(feature.find("caption")->find("en")->text.rfind("Factor with the largest q: C (q = 0.5000).", 0), 0u);
  }
  {
    // Only A has p < 0.05; B has p 0.2, and C's NaN p does not count as significant.
    FakeRun run({{0.2, 0.01}, {0.3, 0.2}, {0.1, nan}});
    const Result r = run.charts(true, logs);
    EXPECT_EQ(factor_order(r), (std::vector<std::string>{"A"}));
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(Json::parse(document(r, "factorplot")).find("caption")->find("en")->text, "Factors with p < 0.05.");
    const std::string caption = Json::parse(document(r, "feature")).find("caption")->find("en")->text;
    // When the filter is active, the feature caption repeats it in a sentence of its own.
    EXPECT_NE(caption.find(" Factor detector: factors with p < 0.05."), std::string::npos);
    // fct_sig false: everything, no warning, no caption.
    const Result all = run.charts(false, logs);
    // Unfiltered, the order is by q: B 0.3, A 0.2, C 0.1.
    EXPECT_EQ(factor_order(all), (std::vector<std::string>{"B", "A", "C"}));
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(Json::parse(document(all, "factorplot")).find("caption"), nullptr);
  }
  {
    // With no defined q, the feature figure keeps a single panel.
    FakeRun run({{nan, nan}, {nan, nan}});
    const Result r = run.charts(false, logs);
    const Json feature = Json::parse(document(r, "feature"));
    EXPECT_EQ(feature.find("caption")->find("en")->text, "No factor has a defined q.");
    EXPECT_EQ(feature.find("panels")->elements().size(), 1u);
    EXPECT_EQ(feature.find("panelFrame")->number, 27);
  }
}

TEST(OpgdCharts, RiskMeanWidthsAndRiskHeights) {
  std::vector<LogLine> logs;
  // The risk-mean width repeats for three and five factors but differs for four, while the risk
  // height shrinks at five.
  for (const auto& [F, width, height] : std::vector<std::tuple<int, double, double>>{
           {3, 63.333333333333336, 80}, {4, 90, 80}, {5, 63.333333333333336, 72}}) {
    FakeRun run(std::vector<std::pair<double, double>>(static_cast<std::size_t>(F), {0.1, 0.5}));
    const Result r = run.charts(false, logs);
    const Json rm = Json::parse(document(r, "riskmeanplot_1"));
    // On failure, F is printed with the message.
    EXPECT_EQ(rm.find("size")->find("width")->number, width) << F;
    // The empty stratum L2 keeps its place on the axis but is no palette level.
    EXPECT_EQ(rm.find("palette")->dump(), R"({"name":"Set1","levels":["L1"]})");
    // The axis still lists both strata.
    EXPECT_EQ(rm.find("x")->find("order")->dump(), R"(["L1","L2"])");
    const Json risk = Json::parse(document(r, "riskplot_1"));
    EXPECT_EQ(risk.find("size")->find("height")->number, height) << F;
    // The risk chart covers the single pair of strata, with L1 on x and L2 on y.
    EXPECT_EQ(risk.find("x")->find("order")->dump(), R"(["L1"])");
    EXPECT_EQ(risk.find("y")->find("order")->dump(), R"(["L2"])");
  }
}

TEST(OpgdCharts, FeatureFigureFrameTitlesAndCaption) {
  // The frame grows with the third argument: 5, 20 and 50 give 27, 60 and 120.
  for (const auto& [m, frame] : std::vector<std::pair<std::size_t, double>>{{5, 27}, {20, 60}, {50, 120}}) {
    methods::opgd::FeaturePanels panels;
    // Only the factor panel is set.
    panels.factor = charts::object_of({{"title", Json("x")}});
    Result out;
    methods::opgd::build_feature_figure(out, "elev", m, panels, "", "", false, 0.123456);
    const Json doc = Json::parse(out.documents.at(0).json);
    EXPECT_EQ(out.documents[0].key, "feature");
    EXPECT_EQ(doc.find("panelFrame")->number, frame);
    EXPECT_EQ(doc.find("caption")->find("en")->text,
              "Factor with the largest q: elev (q = 0.1235). Error bars: 95% confidence interval.");
    EXPECT_EQ(doc.find("caption")->find("zh")->text, "q 最大的因子:elev(q = 0.1235)。误差棒:95% 置信区间。");
  }
  // A long name leaves the names out of the titles and says so in the caption.
  const std::string name(60, 'w');
  methods::opgd::FeaturePanels panels;
  panels.riskmean = charts::object_of({{"title", Json("x")}});
  Result out;
  // 60 characters with the flag set to true.
  methods::opgd::build_feature_figure(out, name, 3, panels, "", "", true, 0.5);
  const Json doc = Json::parse(out.documents.at(0).json);
  // The title drops the factor name.
  EXPECT_EQ(doc.find("panels")->elements()[0].find("title")->find("en")->text, "Risk mean");
  EXPECT_NE(doc.find("caption")->find("en")->text.find(" The panels of Q, breaks, risk mean, map and risk detector"),
            std::string::npos);
}

TEST(OpgdCharts, HistogramLeftOutAboveOneHundredThousandRows) {
  // One row above the 100000-row limit.
  const int n = 100001;
  std::vector<double> y(n), a(n);
  for (int i = 0; i < n; ++i) {
    // a takes 1000 distinct values, and y depends on a plus a 7-step cycle.
    a[static_cast<std::size_t>(i)] = i % 1000;
    y[static_cast<std::size_t>(i)] = (i % 1000) * 0.01 + (i % 7) * 0.1;
  }
  const TableBuffer layer("data", {Column::doubles("y", y), Column::doubles("a", a)});
  const auto run = run_opgd_on(layer, R"({"y": "y", "cont": "a", "discmethod": "equal", "itv": [3, 3]})");
  // breakplot_1 is missing while qplot_1 stays; without geometry there is no riskmeanmaps either.
  EXPECT_EQ(keys(run.result), (std::vector<std::string>{"qplot_1", "factorplot", "riskmeanplot_1", "riskplot_1",
                                                        "feature"}));
  ASSERT_GE(run.logs.size(), 2u);
  // The histogram note is the second log line.
  EXPECT_EQ(run.logs[1].en, "Histogram of a left out (more than 100000 rows).");
  EXPECT_EQ(run.logs[1].zh, "a 的直方图未生成(超过 100000 行)。");
}

}  // namespace
