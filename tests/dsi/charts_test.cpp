// The θ-range and DSI-and-accuracy charts.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/json.hpp"
#include "methods/dsi/charts.hpp"
#include "rcompat/rinterface.hpp"
#include "support/golden.hpp"
#include "support/numbers.hpp"

namespace velmor::methods::dsi {
namespace {

using velmor::testing::kNaN;

// Only the label and the three θ values are set, and every other field keeps its default.
ModelResult theta_row(const std::string& label, double t1, double t2, double t3) {
  ModelResult m;
  m.label = label;
  m.theta_min = t1;
  m.theta_probable = t2;
  m.theta_max = t3;
  return m;
}

// The first field is always 100, and only r2, rmse and mae vary from call to call.
ModelAccuracy acc(double r2, double rmse, double mae) { return ModelAccuracy{100, r2, rmse, mae}; }

// If no document has the key, a failure is recorded and an empty Json is returned, so the lookups
// that follow fail as well.
Json document(const Result& out, const std::string& key) {
  for (const Document& d : out.documents) {
    if (d.key == key) return Json::parse(d.json);
  }
  ADD_FAILURE() << "no document " << key;
  return Json();
}

// Follows the nested members key by key and throws runtime_error naming the first key that is
// missing, which gtest reports as a failure of the test.
const Json& at(const Json& j, std::initializer_list<const char*> path) {
  const Json* cur = &j;
  for (const char* key : path) {
    cur = cur->find(key);
    if (cur == nullptr) throw std::runtime_error(std::string("no member ") + key);
  }
  return *cur;
}

double num(const Json& j, std::initializer_list<const char*> path) { return at(j, path).number; }

// Looks for the entry in data.columns whose "name" member matches, so every column is expected to
// have one.
const Json& column(const Json& doc, const std::string& name) {
  for (const Json& c : at(doc, {"data", "columns"}).elements()) {
    if (c.find("name")->text == name) return c;
  }
  throw std::runtime_error("no column " + name);
}

TEST(DsiCharts, ThetaChartOfOneModel) {
  Result out;
  theta_chart(out, {theta_row("m", 0.2, 0.3, 0.5)});
  const Json doc = document(out, "theta");
  EXPECT_EQ(num(doc, {"size", "height"}), 105);
  EXPECT_EQ(num(doc, {"size", "width"}), 140);
  EXPECT_EQ(at(doc, {"palette", "name"}).text, "Dark2");
  EXPECT_EQ(num(doc, {"palette", "classes"}), 8);
  EXPECT_EQ(at(doc, {"legend", "position"}).text, "none");
  // pad = 0.035 · 0.3; k = 13.5 / 83; G = W = k (2 pad + 0.3) / (1 − 2k).
  const double k = 13.5 / 83.0, pad = 0.0105, G = k * (2 * pad + 0.3) / (1 - 2 * k);
  EXPECT_NEAR(G, 0.0773839, 1e-7);
  const double xmin = 0.2 - pad - G, xmax = 0.5 + pad + G;
  EXPECT_NEAR(k * (xmax - xmin), G, 1e-15);
  // The final axis adds a 4 % margin of the extent on each side: 0.2 − 0.0105 − G ≈ 0.1121161
  // becomes 0.1121161 − 0.04 · 0.4757678 ≈ 0.0930854.
  EXPECT_NEAR(num(doc, {"x", "min"}), 0.0930854, 1e-7);
  EXPECT_NEAR(num(doc, {"x", "max"}), 0.6069146, 1e-7);
  EXPECT_NEAR(num(doc, {"y", "min"}), 0.5072, 1e-12);
  EXPECT_NEAR(num(doc, {"y", "max"}), 1.6628, 1e-12);
  ASSERT_EQ(at(doc, {"y", "breaks"}).elements().size(), 1u);
  EXPECT_EQ(at(doc, {"y", "breaks"}).elements()[0].number, 1);
  const auto& notes = at(doc, {"annotations"}).elements();
  // Every θ here is positive, so no vertical line at zero is added, unlike the near-zero cases
  // below.
  ASSERT_EQ(notes.size(), 3u);  // no zero line
  struct Note {
    const char* text;
    const char* pos;
    double x, y;
  };
  // The θ₁ label sits at θ₁ − pad and the θ₃ label at θ₃ + pad, both at height 0.95, while the θ₂
  // label is centred above the apex.
  const Note want[] = {{"θ₁ (0.200)", "left", 0.1895, 0.95}, {"θ₃ (0.500)", "right", 0.5105, 0.95},
                       {"θ₂ (0.300)", "center", 0.3, 1.44}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(at(notes[i], {"text", "en"}).text, want[i].text);
    EXPECT_EQ(at(notes[i], {"pos"}).text, want[i].pos);
    EXPECT_NEAR(num(notes[i], {"x"}), want[i].x, 1e-12);
    EXPECT_NEAR(num(notes[i], {"y"}), want[i].y, 1e-12);
  }
  // Five points per model: the closed triangle, then a break.
  EXPECT_EQ(column(doc, "theta").find("numbers")->dump(), "[0.20000000000000001,0.5,0.29999999999999999,0.20000000000000001,null]");
  EXPECT_EQ(column(doc, "apex_row").find("numbers")->dump(), "[0.78000000000000003,1.3,null,null,null]");
}

// A NaN θ₁ drops the only model, so the θ chart has no rows but keeps its minimum height of 105.
// Its x extent falls back to a symmetric ±0.009625 around zero, and the zero line is its only
// annotation.
TEST(DsiCharts, NoModelKept) {
  Result out;
  build_dsi_charts(out, {theta_row("a", kNaN, 0.3, 0.5)}, {theta_row("a", kNaN, 0.3, 0.5)}, {acc(0.5, 1, 1)});
  ASSERT_EQ(out.documents.size(), 2u);
  const Json theta = document(out, "theta");
  EXPECT_EQ(num(theta, {"size", "height"}), 105);
  EXPECT_TRUE(column(theta, "model").find("strings")->elements().empty());
  // x extent ±0.009625 (0.035 · 0.05 · 5.5) before the 4 % margin.
  EXPECT_NEAR(num(theta, {"x", "min"}), -0.009625 - 0.04 * 0.01925, 1e-15);
  EXPECT_NEAR(num(theta, {"x", "max"}), 0.009625 + 0.04 * 0.01925, 1e-15);
  const auto& notes = at(theta, {"annotations"}).elements();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].dump(), "{\"type\":\"vline\",\"value\":0}");
  const Json cmp = document(out, "comparison");
  EXPECT_NEAR(num(cmp, {"y", "min"}), -0.006 - 0.04 * 0.016, 1e-15);
  EXPECT_NEAR(num(cmp, {"y", "max"}), 0.01 + 0.04 * 0.016, 1e-15);
  EXPECT_NEAR(num(cmp, {"facet", "panels", "RMSE", "x", "min"}), -0.01 - 0.04 * 0.02, 1e-15);
  // With no model kept the palette still colours by model, as the zero-model case below also
  // shows, so the legend stays on the right.
  EXPECT_EQ(at(cmp, {"legend", "position"}).text, "right");
}

// The palette depends on the number of models kept. Up to 7 use Dark2 with 8 classes, grouped by
// model, with neutral colour 7. From 8 to 11 use Paired with 12 classes and neutral colour 0. From
// 12 on use Dark2 without grouping, and text labels take the place of the legend.
TEST(DsiCharts, PaletteFollowsTheModelsKept) {
  struct Case {
    std::size_t models;
    const char* name;
    int classes;
    bool by_model;
    int neutral;
  };
  const Case cases[] = {{0, "Dark2", 8, true, 7},   {7, "Dark2", 8, true, 7},   {8, "Paired", 12, true, 0},
                        {11, "Paired", 12, true, 0}, {12, "Dark2", 8, false, 7}, {30, "Dark2", 8, false, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.models);
    std::vector<ModelResult> rows;
    std::vector<ModelAccuracy> accs;
    for (std::size_t i = 0; i < c.models; ++i) {
      rows.push_back(theta_row("m" + std::to_string(i), 0.1, 0.2 + 0.01 * static_cast<double>(i), 0.6));
      accs.push_back(acc(0.5, 1.0 + static_cast<double>(i), 0.5));
    }
    // The NaN θ₂ drops this row, so it never adds to the model count. Its accuracy entry still
    // keeps the two vectors the same length.
    rows.push_back(theta_row("dropped", 0.1, kNaN, 0.6));  // never counted
    accs.push_back(acc(0.5, 1.0, 0.5));
    Result out;
    build_dsi_charts(out, rows, rows, accs);
    for (const char* key : {"theta", "comparison"}) {
      const Json doc = document(out, key);
      EXPECT_EQ(at(doc, {"palette", "name"}).text, c.name);
      EXPECT_EQ(num(doc, {"palette", "classes"}), c.classes);
      const auto& series = at(doc, {"series"}).elements();
      EXPECT_EQ(series[0].find("color")->number, c.neutral);
      EXPECT_EQ(series[1].find("group") != nullptr, c.by_model);
    }
    const Json theta = document(out, "theta");
    // The height is 22 per model plus 25, with a floor of 105: 3 models would give 91, which is
    // raised to 105, and 30 models give 685.
    EXPECT_EQ(num(theta, {"size", "height"}), std::max(22.0 * static_cast<double>(c.models) + 25.0, 105.0));
    EXPECT_EQ(column(theta, "theta").find("numbers")->elements().size(), 5 * c.models);
    const Json cmp = document(out, "comparison");
    EXPECT_EQ(column(cmp, "value").find("numbers")->elements().size(), 9 * c.models);
    EXPECT_EQ(at(cmp, {"legend", "position"}).text, c.by_model ? "right" : "none");
    const auto& notes = at(cmp, {"annotations"}).elements();
    // Without a legend each model gets three text notes, one per panel, the first of them placed
    // in the R2 panel.
    EXPECT_EQ(notes.size(), c.by_model ? 0u : 3 * c.models);
    if (!c.by_model) {
      EXPECT_EQ(notes[0].dump(),
                "{\"type\":\"text\",\"x\":0.5,\"y\":0.20000000000000001,\"pos\":\"right\",\"text\":{\"en\":\"m0\",\"zh\":"
                "\"m0\"},\"panel\":\"R2\",\"offset\":0.34999999999999998}");
    }
  }
}

// The infinite RMSE drops model a from the comparison only. The θ chart keeps both models at 5
// points each, while the comparison keeps 9 values, all for b.
TEST(DsiCharts, ModelsLeftOutOfOneChartOnly) {
  // A non-finite RMSE keeps the model in the θ chart only.
  Result out;
  const std::vector<ModelResult> rows{theta_row("a", 0.1, 0.2, 0.3), theta_row("b", 0.2, 0.3, 0.4)};
  build_dsi_charts(out, rows, rows, {acc(0.5, std::numeric_limits<double>::infinity(), 1), acc(0.4, 2, 1)});
  EXPECT_EQ(column(document(out, "theta"), "model").find("strings")->elements().size(), 10u);
  const Json cmp = document(out, "comparison");
  for (const Json& s : column(cmp, "model").find("strings")->elements()) EXPECT_EQ(s.text, "b");
  EXPECT_EQ(column(cmp, "model").find("strings")->elements().size(), 9u);
}

// Each case checks the "align" member of a note if it has one and otherwise its "pos", for the θ₁,
// θ₃ and θ₂ notes in that order.
TEST(DsiCharts, LabelsNearZeroAreAnchored) {
  struct Case {
    double t1, t2, t3;
    std::vector<std::string> want;  // align or pos of the θ₁, θ₃, θ₂ notes
  };
  const Case cases[] = {
      {0.005, 0.006, 0.008, {"start", "right", "center"}},  // the θ₁ label would cross 0
      {-0.008, -0.006, -0.005, {"left", "end", "center"}},  // the θ₃ label would cross 0
      {-0.2, -0.001, 0.2, {"left", "right", "end"}},        // θ₂ within W/2 of 0
      {-0.2, 0.0, 0.2, {"left", "right", "start"}},  // θ₂ exactly 0 takes "start"
      {-0.5, -0.4, 0.6, {"left", "right", "center"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t2);
    Result out;
    theta_chart(out, {theta_row("m", c.t1, c.t2, c.t3)});
    const Json doc = document(out, "theta");
    // Every case reaches below zero, so a zero line is appended as the fourth note.
    ASSERT_LT(num(doc, {"x", "min"}), 0.0);
    const auto& notes = at(doc, {"annotations"}).elements();
    ASSERT_EQ(notes.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
      const Json* align = notes[i].find("align");
      const Json* pos = notes[i].find("pos");
      EXPECT_EQ(align ? align->text : pos->text, c.want[i]) << i;
    }
    EXPECT_EQ(notes[3].find("type")->text, "vline");
  }
}

// Each document is compared with its golden file, and the documents must come out in the order
// theta, then comparison.
TEST(DsiCharts, GoldenDocumentsForThreeModels) {
  const std::vector<ModelResult> rows{theta_row("rf", 0.3, 0.6, 0.72), theta_row("lm", 0.1, 0.35, 0.4),
                                      theta_row("gbm", -0.1, 0.2, 0.28)};
  const std::vector<ModelResult> by_label{rows[0], rows[1], rows[2]};
  Result out;
  build_dsi_charts(out, rows, by_label, {acc(0.8, 0.3, 0.2), acc(0.6, 0.5, 0.4), acc(0.5, 0.55, 0.45)});
  ASSERT_EQ(out.documents.size(), 2u);
  EXPECT_EQ(out.documents[0].key, "theta");
  EXPECT_EQ(out.documents[1].key, "comparison");
  for (const Document& d : out.documents) {
    velmor::testing::expect_golden(d.json, "dsi/golden/" + d.key + ".json");
  }
}

}  // namespace
}  // namespace velmor::methods::dsi
