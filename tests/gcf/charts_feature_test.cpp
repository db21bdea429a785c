// The gcf feature figure and its R² panel: which panels, sizes, captions,
// the crowded and too-many forms of panel a, and the R² panel's range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charts_support.hpp"
#include "gcf/charts/common.hpp"
#include "gcf/charts/cv.hpp"
#include "gcf/charts/feature.hpp"

// Named for this file, so that its helpers never meet another file's in a unity batch.
namespace gcf_charts_feature_test {
namespace {

using namespace velmor;
using namespace velmor::gcf;
using namespace velmor::gcf::testing;

// Expected English caption for any figure that has the cross-validation panels. The crowding cases
// below add their extra sentence straight after it, with one leading space.
const char* kR2Sentence =
    "R² = 1 − SSE/SST. Bars: mean over the folds, with the change of GCF over the baseline; the scatter's R² is pooled "
    "over all out-of-fold values.";
// Chinese counterpart of the caption. Unlike the English, the Chinese sentence added after it
// follows with no space, as the check at the end of the crowding test shows.
const char* kR2SentenceZh = "R² = 1 − SSE/SST。柱:各折平均,并标出 GCF 相对基线的变化;散点图的 R² 按全部折外预测合并计算。";

// Two partitions in the order spatial, random. There are two out-of-fold vectors of four values,
// and each holds one kNA.
CVResult cv_fixture() {
  CVResult cv;
  cv.summaries = {summary("spatial", 0.3, 0.1, 0.45, 0.08, 50), summary("random", 0.5, 0.05, 0.6, 0.04, 20)};
  cv.partitions = {"spatial", "random"};
  cv.oof_model = {{1.1, kNA, 2.9, 4.2}, {0.8, 2.2, 3.1, kNA}};
  return cv;
}

// Each vector holds four values, so observed, both coordinates and predicted have the same length.
// The coordinates place the cells on a 2 x 2 layout at (0,0), (1,0), (0,1), (1,1).
const std::vector<double> kObserved = {1, 2, 3, 4};
const std::vector<double> kGridX = {0, 1, 0, 1};
const std::vector<double> kGridY = {0, 0, 1, 1};
const std::vector<double> kPredicted = {1.2, 2.4, 2.8, 3.9};

// Entries named <group>_<row> for the given rows and groups.
SelectedVariables selection(std::size_t rows, std::size_t groups, const std::string& pad = "") {
  SelectedVariables s;
  // Groups are g0, g1, … and rows are dealt out round-robin, so selection(3, 2) gives g0_P_r0,
  // g1_P_r1 and g0_P_r2. groups must be at least 1 whenever rows is, because r % groups divides by
  // it.
  for (std::size_t g = 0; g < groups; ++g) s.groups.push_back("g" + std::to_string(g));
  for (std::size_t r = 0; r < rows; ++r) {
    const std::string group = s.groups[r % groups];
    // The pad goes after the row number, so a pad of 40 lengthens a 7-byte name such as g0_P_r0 to
    // 47 bytes.
    s.entries.push_back(variable(group + "_P_r" + std::to_string(r) + pad, group, 0.3));
  }
  return s;
}

// Builds the figure with no outline and units "km". The text must equal the parsed document's
// dump, so the builder must already write exactly what Json::dump writes, key order included.
Json figure(const CVResult& cv, const SelectedVariables& s) {
  const std::string text =
      build_gcf_feature_figure(cv, s, kObserved, kGridX, kGridY, kPredicted, "yield", nullptr, "km");
  const Json doc = Json::parse(text);
  EXPECT_EQ(doc.dump(), text);
  return doc;
}

// Ids come back in document order, and the tests compare whole vectors, so both which panels
// appear and their order are checked.
std::vector<std::string> panel_ids(const Json& doc) {
  std::vector<std::string> ids;
  for (const Json& p : at(doc, "panels").elements()) ids.push_back(at(p, "id").text);
  return ids;
}

TEST(GcfFeatureFigure, PanelsWithAndWithoutCrossValidation) {
  const Json full = figure(cv_fixture(), selection(3, 2));
  EXPECT_EQ(at(full, "id").text, "gcf-feature");
  EXPECT_EQ(at(full, "title").dump(),
            R"j({"en":"GCF: selected variables, validation and prediction","zh":"GCF:入选变量、验证与预测"})j");
  EXPECT_EQ(panel_ids(full),
            (std::vector<std::string>{"gcf-selected", "gcf-cv", "gcf-prediction-map", "gcf-observed-predicted"}));
  EXPECT_EQ(at(full, "panelColumns").number, 2);
  EXPECT_EQ(at(full, "caption").dump(), bilingual_text(kR2Sentence, kR2SentenceZh).dump());
  // Three rows in two groups stay below crowding, so the figure has no panelFrame.
  EXPECT_EQ(full.find("panelFrame"), nullptr);
  const auto& panels = at(full, "panels").elements();
  // Panel a compact with point texts; the map and the scatter 90 x 68.
  EXPECT_EQ(at(at(panels[0], "size"), "width").number, 90);
  // The first series keeps its point texts here; the long-names case below shows them dropped.
  EXPECT_NE(at(panels[0], "series").elements()[0].find("text"), nullptr);
  EXPECT_EQ(at(panels[2], "size").dump(), R"j({"width":90,"height":68})j");
  EXPECT_EQ(at(at(panels[2], "map"), "northArrow").dump(), "true");
  EXPECT_EQ(at(panels[3], "size").dump(), R"j({"width":90,"height":68})j");
  EXPECT_EQ(at(at(panels[3], "title"), "en").text, "Observed vs predicted (spatial-block folds)");
  EXPECT_EQ(panels[3].find("caption"), nullptr);

  // Without cross-validation the cv and scatter panels and the caption go. With no selected
  // variables as well, only the map is left and the figure falls to one column.
  const Json no_cv = figure(CVResult{}, selection(3, 2));
  EXPECT_EQ(panel_ids(no_cv), (std::vector<std::string>{"gcf-selected", "gcf-prediction-map"}));
  EXPECT_EQ(at(no_cv, "panelColumns").number, 2);
  EXPECT_EQ(no_cv.find("caption"), nullptr);
  const Json map_only = figure(CVResult{}, SelectedVariables{});
  EXPECT_EQ(panel_ids(map_only), (std::vector<std::string>{"gcf-prediction-map"}));
  EXPECT_EQ(at(map_only, "panelColumns").number, 1);
}

TEST(GcfFeatureFigure, PanelAAndCaptionByCrowding) {
  // Each case fixes whether panel a survives and whether its points keep texts. It also gives the
  // expected maxRadius as its exact JSON text and the full English caption.
  struct Case {
    const char* what;
    SelectedVariables selected;
    bool has_cv;
    bool panel_a;
    bool texts;
    const char* max_radius;  // "" = the scatter's own 9 and no frame
    std::string caption_en;
  };
  // Three rows spread over sixteen groups: the group count alone drops panel a, while four groups
  // with two rows keep it.
  SelectedVariables sixteen = selection(3, 16);
  const std::string pad(40, 'n');
  const std::vector<Case> cases = {
      {"short", selection(4, 3), true, true, true, "", kR2Sentence},
      {"five rows two groups", selection(5, 2), true, true, true, "9", kR2Sentence},
      {"twelve rows", selection(12, 2), true, true, true, "7.25", kR2Sentence},
      {"four groups", selection(2, 4), true, true, true, "9", kR2Sentence},
      // 3 names of 47 bytes: 141 >= 111.
      {"long names", selection(3, 2, pad), true, true, false, "9",
       std::string(kR2Sentence) + " In a, a variable's name is its covariate and its row; the table lists them."},
      {"long names without cv", selection(3, 2, pad), false, true, false, "9",
       "In a, a variable's name is its covariate and its row; the table lists them."},
      {"sixteen groups", sixteen, true, false, false, "",
       std::string(kR2Sentence) +
           " 3 selected variables are too many to draw here: the table and the chart of the selection step list them."},
      {"sixteen rows without cv", selection(16, 1), false, false, false, "",
       "16 selected variables are too many to draw here: the table and the chart of the selection step list them."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json doc = figure(c.has_cv ? cv_fixture() : CVResult{}, c.selected);
    const std::vector<std::string> ids = panel_ids(doc);
    EXPECT_EQ(!ids.empty() && ids[0] == "gcf-selected", c.panel_a);
    EXPECT_EQ(at(at(doc, "caption"), "en").text, c.caption_en);
    // Without panel a there is nothing crowded to frame, so panelFrame must be absent too.
    if (!c.panel_a) {
      EXPECT_EQ(doc.find("panelFrame"), nullptr);
      continue;
    }
    const Json& a = at(doc, "panels").elements()[0];
    EXPECT_EQ(at(a, "series").elements()[0].find("text") != nullptr, c.texts);
    if (std::string(c.max_radius).empty()) {
      EXPECT_EQ(doc.find("panelFrame"), nullptr);
      EXPECT_EQ(at(at(a, "sizeScale"), "maxRadius").number, 9);
    } else {
      // Every framed case uses a frame of 70. maxRadius is compared as written text: twelve rows
      // give 7.25, while the other framed cases keep 9.
      EXPECT_EQ(at(doc, "panelFrame").number, 70);
      EXPECT_EQ(at(at(a, "sizeScale"), "maxRadius").dump(), c.max_radius);
      // sizeScale must be the seventh key of panel a, so its position in the output is part of
      // what is checked.
      EXPECT_EQ(keys(a)[6], "sizeScale");
    }
  }
  // The Chinese caption of the sixteen-group case is checked once, outside the table.
  const Json zh = figure(cv_fixture(), sixteen);
  EXPECT_EQ(at(at(zh, "caption"), "zh").text,
            std::string(kR2SentenceZh) + "3 个入选变量太多,此处不绘出:见结果表和变量选择步骤的图。");
}

TEST(GcfCvR2Panel, RowsOrderAnnotationsAndRange) {
  const Json panel = parsed_back(build_cv_r2_panel(cv_fixture()));
  // Key order is fixed. The data hold a baseline bar and a GCF bar per partition, in the order of
  // the summaries.
  EXPECT_EQ(keys(panel), (std::vector<std::string>{"schema", "kind", "id", "title", "size", "palette", "data", "x", "y",
                                                   "legend", "series", "annotations"}));
  EXPECT_EQ(at(panel, "id").text, "gcf-cv");
  EXPECT_EQ(at(panel, "size").dump(), R"j({"width":90,"height":68})j");
  EXPECT_EQ(at(column(panel, "model"), "strings").dump(), R"j(["Baseline (X)","GCF","Baseline (X)","GCF"])j");
  EXPECT_EQ(at(column(panel, "partition"), "strings").dump(), R"j(["spatial","spatial","random","random"])j");
  EXPECT_EQ(at(at(panel, "x"), "order").dump(), R"j(["spatial","random"])j");
  const auto& annotations = at(panel, "annotations").elements();
  // One annotation per partition, at category positions 0 and 1. The first shows the relative
  // change (0.45 − 0.3) / 0.3 = +50.0% in both languages.
  ASSERT_EQ(annotations.size(), 2u);
  EXPECT_EQ(at(annotations[0], "x").number, 0);
  EXPECT_EQ(at(annotations[1], "x").number, 1);
  EXPECT_EQ(at(annotations[0], "text").dump(), R"j({"en":"+50.0%","zh":"+50.0%"})j");
  EXPECT_EQ(at(panel, "series").dump(), R"j([{"mark":"bar","x":"partition","y":"R2","group":"model","error":"sd"}])j");

  struct Case {
    const char* what;
    std::vector<PartitionSummary> summaries;
    double max;
    double min;
  };
  // In the all-zero and NaN-baseline cases, min is −0.04 times max: −0.04 for max 1, and −0.024
  // for max 0.6, which is the top 0.5 times 1.2. The 1e-15 tolerance allows only rounding.
  const std::vector<Case> cases = {
      {"all zero", {summary("spatial", 0, 0, 0, 0), summary("random", 0, 0, 0, 0)}, 1, -0.04},
      {"below zero", {summary("spatial", -0.2, 0.1, -0.1, 0.1), summary("random", -0.2, 0.1, -0.1, 0.1)}, 0.036,
       -0.31344},
      // The NaN baseline and its SD take no part: top 0.5.
      {"nan baseline", {summary("spatial", kNaN, 0.9, 0.4, 0.1)}, 0.6, -0.024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CVResult cv;
    cv.summaries = c.summaries;
    const Json p = build_cv_r2_panel(cv);
    EXPECT_NEAR(at(at(p, "y"), "max").number, c.max, 1e-15);
    EXPECT_NEAR(at(at(p, "y"), "min").number, c.min, 1e-15);
  }
  CVResult nan_base;
  nan_base.summaries = {summary("spatial", kNaN, 0.9, 0.4, 0.1)};
  // The NaN baseline is written as null in the R2 column. The GCF value 0.4 is written with 17
  // significant digits.
  EXPECT_EQ(at(column(build_cv_r2_panel(nan_base), "R2"), "numbers").dump(), "[null,0.40000000000000002]");
  // A partition named twice is one category.
  CVResult twice;
  // Two summaries with the same partition name share a single x category.
  twice.summaries = {summary("random", 0.1, 0, 0.2, 0), summary("random", 0.1, 0, 0.2, 0)};
  EXPECT_EQ(at(at(build_cv_r2_panel(twice), "x"), "order").dump(), R"j(["random"])j");
}

TEST(GcfFeatureFigure, Golden) {
  charts::MapOutline outline;
  // The third cell lies outside the outline, and the second entry gets a negative r so that the
  // golden output covers both.
  outline.boundary_rings = "0 0,1 0,1 1,0 0";
  outline.inside = {1, 1, 0, 1};
  SelectedVariables s = selection(3, 2);
  s.entries[1].r = -0.4;
  expect_golden("gcf-feature", build_gcf_feature_figure(cv_fixture(), s, kObserved, kGridX, kGridY, kPredicted,
                                                        "yield", &outline, "km"));
}

}  // namespace
}  // namespace gcf_charts_feature_test
