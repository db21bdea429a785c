// Charts of a cross-validation: the R² change annotation, the sd R² chart,
// the gcf bars-and-map figure and the observed-versus-predicted scatter.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "charts_support.hpp"
#include "core/error.hpp"
#include "gcf/charts/common.hpp"
#include "gcf/charts/cv.hpp"

#include "support/errors.hpp"

namespace {

using namespace velmor;
using namespace velmor::gcf;
using namespace velmor::gcf::testing;

// The partition names are copied out while the summaries are still readable; only then are the
// summaries moved in, so partitions and summaries line up index for index.
CVResult cv_of(std::vector<PartitionSummary> summaries) {
  CVResult cv;
  for (const PartitionSummary& s : summaries) cv.partitions.push_back(s.partition);
  cv.summaries = std::move(summaries);
  return cv;
}

// The boolean selects the worded form (false) or the bare number shared by both languages (true),
// and the third argument becomes "x". The worded form is checked after a round trip through
// parsed_back.
TEST(R2ChangeAnnotation, TextAndHeight) {
  const char* undefined_en = "R² undefined: a fold's y is constant";
  const char* undefined_zh = "R² 无定义：某折测试 y 无变化";
  struct Case {
    const char* what;
    PartitionSummary s;
    std::string worded_en;
    std::string worded_zh;
    std::string number;
    const char* y;
  };
  // The summary arguments are the partition, the baseline mean and SD, the model mean and SD, and
  // optionally the percent change. A positive base uses the percent, to one decimal. A zero or
  // negative base uses the difference of means, to three decimals: 0.10 - (-0.05) = +0.150. "y" is
  // the higher bar top (mean + SD) and is never below 0: for 0.5 + 0.1 against 0.56 + 0.02, y is
  // 0.6. A NaN base mean makes y null, while a kNA model mean leaves y at the base top of 0.4.
  const std::vector<Case> cases = {
      {"percentage", summary("spatial", 0.5, 0.1, 0.56, 0.02, 12.0), "R² change +12.0%", "R² 变化 +12.0%", "+12.0%",
       "0.59999999999999998"},
      {"printf rounding", summary("spatial", 0.5, 0, 0.56, 0, 12.34), "R² change +12.3%", "R² 变化 +12.3%", "+12.3%",
       "0.56000000000000005"},
      {"negative base: difference", summary("random", -0.05, 0.01, 0.10, 0.01, -300.0), "R² change +0.150",
       "R² 变化 +0.150", "+0.150", "0.11"},
      {"zero base: difference", summary("random", 0, 0, 0.2, 0, kNaN), "R² change +0.200", "R² 变化 +0.200", "+0.200",
       "0.20000000000000001"},
      {"negative change", summary("random", 0.1, 0, 0.0544, 0, -45.6), "R² change -45.6%", "R² 变化 -45.6%", "-45.6%",
       "0.10000000000000001"},
      {"difference rounding", summary("random", -0.1, 0, -0.1456, 0), "R² change -0.046", "R² 变化 -0.046", "-0.046",
       "0"},
      {"undefined base", summary("spatial", kNaN, 0.1, 0.3, 0.1), undefined_en, undefined_zh, "", "null"},
      {"undefined model", summary("spatial", 0.3, 0.1, kNA, kNA), undefined_en, undefined_zh, "",
       "0.40000000000000002"},
      // One fold: the SD is missing and the height is the mean alone.
      {"model sd NA", summary("spatial", 0.3, 0.05, 0.5, kNA, 66.7), "R² change +66.7%", "R² 变化 +66.7%", "+66.7%",
       "0.5"},
      {"below zero", summary("spatial", -0.2, 0.1, -0.1, 0.1), "R² change +0.100", "R² 变化 +0.100", "+0.100", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json worded = parsed_back(r2_change_annotation(c.s, false, 0.5));
    // The worded annotation keeps this member order, and "strong" is always true in these cases.
    EXPECT_EQ(keys(worded), (std::vector<std::string>{"type", "x", "y", "pos", "strong", "text"}));
    EXPECT_EQ(at(worded, "type").text, "text");
    EXPECT_EQ(at(worded, "x").number, 0.5);
    EXPECT_EQ(at(worded, "y").dump(), c.y);
    EXPECT_EQ(at(worded, "pos").text, "above");
    EXPECT_EQ(at(worded, "strong").dump(), "true");
    EXPECT_EQ(at(worded, "text").dump(), bilingual_text(c.worded_en, c.worded_zh).dump());
    // The number form is read without a round trip; only its "x" and "text" are checked.
    const Json number = r2_change_annotation(c.s, true, 3);
    EXPECT_EQ(at(number, "x").number, 3);
    // An empty number marks the undefined cases, where even the number form falls back to the
    // bilingual undefined message.
    if (c.number.empty()) {
      EXPECT_EQ(at(number, "text").dump(), bilingual_text(undefined_en, undefined_zh).dump());
    } else {
      EXPECT_EQ(at(number, "text").dump(), bilingual_text(c.number, c.number).dump());
    }
  }
}

// Each partition yields two rows, the baseline and then the model named by model_label. A NaN
// model mean is written as null in "R2", and a kNA SD as null in "sd".
TEST(SdCvR2Chart, RowsMembersAndAnnotations) {
  const CVResult cv =
      cv_of({summary("spatial", 0.3, 0.05, 0.4, kNA, 33.3), summary("random", 0.5, 0.1, kNaN, 0.02)});
  const Json doc = Json::parse(build_cv_r2_chart(cv, sda_chart_labels()));
  EXPECT_EQ(keys(doc), (std::vector<std::string>{"schema", "kind", "id", "title", "size", "palette", "data", "caption",
                                                 "x", "y", "legend", "facet", "series", "annotations"}));
  EXPECT_EQ(at(doc, "id").text, "sda-cv");
  EXPECT_EQ(at(doc, "size").dump(), R"j({"width":140,"height":85})j");
  EXPECT_EQ(column_names(doc), (std::vector<std::string>{"partition", "model", "R2", "sd"}));
  EXPECT_EQ(at(column(doc, "partition"), "strings").dump(), R"j(["spatial","spatial","random","random"])j");
  EXPECT_EQ(at(column(doc, "model"), "strings").dump(), R"j(["Baseline (X)","X + SDA","Baseline (X)","X + SDA"])j");
  EXPECT_EQ(at(column(doc, "R2"), "numbers").dump(),
            "[0.29999999999999999,0.40000000000000002,0.5,null]");
  EXPECT_EQ(at(column(doc, "sd"), "numbers").dump(),
            "[0.050000000000000003,null,0.10000000000000001,0.02]");
  const auto& annotations = at(doc, "annotations").elements();
  // SDA labels annotate the change, so there is one annotation per partition, tagged with its
  // partition as "panel".
  ASSERT_EQ(annotations.size(), 2u);
  EXPECT_EQ(keys(annotations[0]), (std::vector<std::string>{"type", "x", "y", "pos", "strong", "panel", "text"}));
  EXPECT_EQ(at(annotations[0], "panel").text, "spatial");
  EXPECT_EQ(at(annotations[1], "panel").text, "random");
  // top 0.6 (random baseline), bottom 0: max 1.2 * 0.6.
  EXPECT_EQ(keys(at(doc, "y")), (std::vector<std::string>{"title", "zero", "max"}));
  // The tops are 0.35 and 0.4 (spatial) and 0.6 (random baseline); the NaN random model is
  // skipped, so 1.2 * 0.6 = 0.72.
  EXPECT_DOUBLE_EQ(at(at(doc, "y"), "max").number, 0.72);

  // Without the change: no annotations and no max.
  const Json plain = Json::parse(build_cv_r2_chart(cv, gcf_chart_labels()));
  EXPECT_EQ(plain.find("annotations"), nullptr);
  EXPECT_EQ(keys(at(plain, "y")), (std::vector<std::string>{"title", "zero"}));
  EXPECT_EQ(at(plain, "id").text, "gcf-cv");
}

TEST(SdCvR2Chart, ValueRange) {
  struct Case {
    const char* what;
    std::vector<PartitionSummary> summaries;
    double max;
  };
  // Taken together the cases give max = the larger of 1.2 * top and top + 0.12 * (top - bottom),
  // where bottom is at most 0, and 1 when every bar sits at 0 or there are none. For "both sides",
  // top 0.4 and bottom -0.6 give 0.52 against 0.48.
  const std::vector<Case> cases = {
      // top 0, bottom -0.3: 0.12 * 0.3.
      {"bars below zero", {summary("spatial", -0.2, 0.1, -0.1, 0.1)}, 0.12 * (0 - (-0.2 - 0.1))},
      {"all zero", {summary("spatial", 0, 0, 0, 0), summary("random", 0, 0, 0, 0)}, 1},
      {"none", {}, 1},
      // A NaN mean is skipped; 1.2 * 0.5 beats 0.5 + 0.12 * 0.5.
      {"nan mean", {summary("spatial", kNaN, 0.3, 0.5, kNA)}, 0.6},
      // The low bar widens the room above: 0.4 + 0.12 * (0.4 + 0.6) beats 0.48.
      {"both sides", {summary("spatial", -0.5, 0.1, 0.3, 0.1)}, 0.4 + 0.12 * (0.4 + 0.6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json doc = Json::parse(build_cv_r2_chart(cv_of(c.summaries), sdo_chart_labels()));
    // EXPECT_NEAR with 1e-15 absorbs rounding in products such as 0.12 * 0.3.
    EXPECT_NEAR(at(at(doc, "y"), "max").number, c.max, 1e-15);
  }
  // An empty result still writes "annotations" as "[]", because SDO labels annotate, and it writes
  // every column with an empty array as its last member.
  const Json empty = Json::parse(build_cv_r2_chart(CVResult{}, sdo_chart_labels()));
  EXPECT_EQ(at(empty, "annotations").dump(), "[]");
  for (const char* name : {"partition", "model", "R2", "sd"}) {
    const Json& c = column(empty, name);
    EXPECT_EQ(c.members().back().second.dump(), "[]") << name;
  }
}

TEST(SdCvR2Chart, Golden) {
  const CVResult cv =
      cv_of({summary("spatial", 0.31, 0.08, 0.42, 0.06, 35.48), summary("random", -0.05, 0.12, 0.1, kNA, -300)});
  // expect_golden compares the full document text with the stored file named "sda-cv".
  expect_golden("sda-cv", build_cv_r2_chart(cv, sda_chart_labels()));
}

// A 3 x 2 grid: x 0..2, y 0..1.
const std::vector<double> kGridX = {0, 1, 2, 0, 1, 2};
const std::vector<double> kGridY = {0, 0, 0, 1, 1, 1};
// The NaN at index 2 falls inside half_outline's mask, so it reaches the map as null.
const std::vector<double> kPredicted = {1.5, 2.5, kNaN, 3.25, 4, 5};

// The mask keeps the three y = 0 cells. inside_count agrees with the number of ones in it.
charts::MapOutline half_outline() {
  charts::MapOutline o;
  o.boundary_rings = "0 0,2 0,2 0.5,0 0.5,0 0";
  o.inside = {1, 1, 1, 0, 0, 0};
  o.inside_count = 3;
  return o;
}

// .at() throws on a bad index, so a missing panel fails the test instead of reading past the end.
const Json& panel(const Json& doc, std::size_t i) { return at(doc, "panels").elements().at(i); }

TEST(GcfCvPredictionChart, PanelsFollowThePartitions) {
  struct Case {
    std::vector<std::string> partitions;
    std::vector<std::string> ids;
    double columns;
    bool key;
  };
  // There is one bar panel per partition in input order, then the map panel last. panelColumns is
  // 1 when the map stands alone. With exactly spatial and random, a shared panelKey puts the north
  // arrow and scale bar on panel 2, the map. Otherwise the map carries them itself.
  const std::vector<Case> cases = {
      {{"spatial", "random"}, {"gcf-cv-spatial", "gcf-cv-random", "gcf-prediction-map"}, 2, true},
      {{"random"}, {"gcf-cv-random", "gcf-prediction-map"}, 2, false},
      {{}, {"gcf-prediction-map"}, 1, false},
      {{"spatial", "random", "blocks"}, {"gcf-cv-spatial", "gcf-cv-random", "gcf-cv-blocks", "gcf-prediction-map"}, 2,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ids.size());
    std::vector<PartitionSummary> summaries;
    for (const std::string& p : c.partitions) summaries.push_back(summary(p, 0.2, 0.1, 0.3, 0.1, 50));
    const Json doc = Json::parse(
        build_gcf_cv_prediction_chart(cv_of(summaries), kGridX, kGridY, kPredicted, "yield", nullptr, "km"));
    EXPECT_EQ(at(doc, "id").text, "gcf-cv-map");
    ASSERT_EQ(at(doc, "panels").elements().size(), c.ids.size());
    for (std::size_t i = 0; i < c.ids.size(); ++i) EXPECT_EQ(at(panel(doc, i), "id").text, c.ids[i]);
    EXPECT_EQ(at(doc, "panelColumns").number, c.columns);
    const Json& map = panel(doc, c.ids.size() - 1);
    if (c.key) {
      EXPECT_EQ(at(doc, "panelKey").dump(), R"j({"northArrow":true,"scaleBar":true,"panels":[2]})j");
      EXPECT_EQ(at(map, "map").dump(), R"j({"bare":true,"units":"km"})j");
    } else {
      EXPECT_EQ(doc.find("panelKey"), nullptr);
      EXPECT_EQ(at(map, "map").dump(), R"j({"bare":true,"units":"km","northArrow":true,"scaleBar":true})j");
    }
    if (c.partitions.size() == 3) {
      EXPECT_EQ(at(panel(doc, 2), "title").dump(), R"j({"en":"Random folds","zh":"随机折"})j");
      EXPECT_EQ(at(panel(doc, 0), "title").dump(), R"j({"en":"Spatial-block folds","zh":"空间块折"})j");
    }
  }
}

TEST(GcfCvPredictionChart, BarPanelsShareOneRange) {
  // The spatial model mean is NaN with SD 0.5. The random model has a percent change of 10.
  const CVResult cv = cv_of({summary("spatial", 0.3, 0.1, kNaN, 0.5), summary("random", 0.5, 0.1, 0.55, 0.05, 10)});
  const Json doc =
      Json::parse(build_gcf_cv_prediction_chart(cv, kGridX, kGridY, kPredicted, "yield", nullptr, ""));
  for (std::size_t i = 0; i < 2; ++i) {
    const Json& bars = panel(doc, i);
    EXPECT_EQ(keys(bars), (std::vector<std::string>{"schema", "kind", "id", "title", "size", "palette", "data", "x",
                                                    "y", "legend", "series", "annotations"}));
    EXPECT_EQ(column_names(bars), (std::vector<std::string>{"model", "R2", "sd"}));
    EXPECT_EQ(at(column(bars, "model"), "strings").dump(), R"j(["Baseline (X)","GCF"])j");
    // Highest top 0.6, nothing below 0; the NaN mean with its large SD takes no part.
    EXPECT_EQ(keys(at(bars, "y")), (std::vector<std::string>{"title", "min", "max"}));
    // Both tops are 0.6, so max = 1.2 * 0.6 = 0.72. The min of -0.0288 is 4% of 0.72 below zero.
    EXPECT_DOUBLE_EQ(at(at(bars, "y"), "max").number, 0.72);
    EXPECT_DOUBLE_EQ(at(at(bars, "y"), "min").number, -0.0288);
    // The bars come from one series on the "model" column, with "sd" as the error.
    EXPECT_EQ(at(bars, "series").dump(), R"j([{"mark":"bar","x":"model","y":"R2","error":"sd","color":1}])j");
    ASSERT_EQ(at(bars, "annotations").elements().size(), 1u);
    // Each bar panel carries its own change annotation at x = 0.5.
    EXPECT_EQ(at(at(bars, "annotations").elements()[0], "x").number, 0.5);
  }
  // A NaN model mean is written as null in the panel's R2 column.
  EXPECT_EQ(at(column(panel(doc, 0), "R2"), "numbers").dump(), "[0.29999999999999999,null]");
}

TEST(GcfCvPredictionChart, MapKeepsTheCellsInsideAndNamesTheResponse) {
  const charts::MapOutline outline = half_outline();
  // Only the three cells inside the mask are kept, in grid order. The NaN prediction stays as
  // null.
  const Json map = parsed_back(build_gcf_prediction_map(kGridX, kGridY, kPredicted, "yield", &outline, "", true));
  EXPECT_EQ(at(column(map, "x"), "numbers").dump(), "[0,1,2]");
  EXPECT_EQ(at(column(map, "value"), "numbers").dump(), "[1.5,2.5,null]");
  EXPECT_EQ(at(column(map, "value"), "label").dump(), R"j({"en":"Predicted yield","zh":"yield 预测值"})j");
  EXPECT_EQ(at(map, "title").dump(), R"j({"en":"GCF prediction","zh":"GCF 预测"})j");
  EXPECT_EQ(map.find("map"), nullptr);
  const auto& series = at(map, "series").elements();
  ASSERT_EQ(series.size(), 2u);
  EXPECT_EQ(at(series[0], "mark").text, "tile");
  // The boundary text adds a second series that draws the "outline" rings over the tiles.
  EXPECT_EQ(at(series[1], "rings").text, "outline");
  EXPECT_EQ(at(at(map, "fillScale"), "palette").dump(), R"j({"name":"YlOrRd"})j");
  // No fixed "min" is written on the fill scale.
  EXPECT_EQ(at(map, "fillScale").find("min"), nullptr);

  // An outline with neither boundary nor units only selects the cells.
  charts::MapOutline mask_only;
  // Mask {0,1,0,1,0,1} keeps cells 1, 3 and 5. No ring column exists, so only the tile series
  // remains.
  mask_only.inside = {0, 1, 0, 1, 0, 1};
  const Json masked =
      parsed_back(build_gcf_prediction_map(kGridX, kGridY, kPredicted, "yield", &mask_only, "", true));
  EXPECT_EQ(at(column(masked, "value"), "numbers").dump(), "[2.5,3.25,5]");
  EXPECT_EQ(at(masked, "series").elements().size(), 1u);
  const Json doc = Json::parse(
      build_gcf_cv_prediction_chart(CVResult{}, kGridX, kGridY, kPredicted, "yield", &mask_only, ""));
  // With no partitions the top-level document holds no data columns; the content sits in the
  // panels.
  EXPECT_EQ(at(at(doc, "data"), "columns").dump(), "[]");
}

TEST(GcfCvPredictionChart, GridOfUnequalListsIsAnInternalError) {
  const charts::MapOutline outline = half_outline();
  charts::MapOutline short_mask = outline;
  short_mask.inside.pop_back();
  const std::vector<double> five = {1, 2, 3, 4, 5};
  struct Case {
    const char* what;
    std::vector<double> x;
    std::vector<double> y;
    std::vector<double> values;
    const charts::MapOutline* outline;
    const char* en;
    const char* zh;
  };
  const char* lengths = "Internal error: chart 'gcf-prediction-map': the coordinates and the values differ in length.";
  const char* lengths_zh = "内部错误:图 'gcf-prediction-map':坐标与数值的长度不一致。";
  // Every length check raises the same internal error naming the map. The coordinates and values
  // must be equally long, and the mask must be at least as long as the grid.
  const std::vector<Case> cases = {
      {"short y", kGridX, five, kPredicted, nullptr, lengths, lengths_zh},
      {"short values", kGridX, kGridY, five, &outline, lengths, lengths_zh},
      {"short mask", kGridX, kGridY, kPredicted, &short_mask,
       "Internal error: chart 'gcf-prediction-map': the boundary's inside mask is shorter than the grid.",
       "内部错误:图 'gcf-prediction-map':边界的内部掩码比格网短。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_VELMOR_ERROR((void)build_gcf_cv_prediction_chart(CVResult{}, c.x, c.y, c.values, "yield", c.outline, ""),
                        VELMOR_E_INTERNAL, c.en, c.zh);
  }
}

TEST(GcfCvPredictionChart, Golden) {
  charts::MapOutline outline = half_outline();
  // This mask keeps four cells, including the NaN at index 2.
  outline.inside = {1, 1, 0, 1, 1, 0};
  const CVResult cv =
      cv_of({summary("spatial", 0.31, 0.08, 0.42, 0.06, 35.48), summary("random", 0.4, 0.1, 0.5, kNA, 25)});
  expect_golden("gcf-cv-map", build_gcf_cv_prediction_chart(cv, kGridX, kGridY, kPredicted, "yield", &outline, "km"));
}

// Out-of-fold predictions of four rows per partition.
CVResult oof_fixture(std::vector<std::string> partitions) {
  CVResult cv;
  cv.partitions = std::move(partitions);
  for (std::size_t p = 0; p < cv.partitions.size(); ++p) {
    const double shift = static_cast<double>(p);
    cv.oof_model.push_back({1.5 + shift, kNA, 3.25 + shift, kNaN});
  }
  return cv;
}
const std::vector<double> kObserved = {1, 2, 3, 4};

TEST(ObservedPredictedChart, ChosenPartitionTitleAndPoints) {
  struct Case {
    std::vector<std::string> partitions;
    bool panel_form;
    ChartLabels labels;
    const char* title;
    const char* predicted;
  };
  // "spatial" is chosen when present, so random,spatial gives 2.5 and 4.25 from shift 1. Otherwise
  // the first partition is used. The standalone title starts with model_label, while the panel
  // form drops it and has no caption.
  const std::vector<Case> cases = {
      {{"random", "spatial"}, false, gcf_chart_labels(),
       R"j({"en":"GCF: observed vs predicted (spatial blocks)","zh":"GCF:观测值与预测值(空间块)"})j", "[2.5,4.25]"},
      {{"random"}, false, gcf_chart_labels(),
       R"j({"en":"GCF: observed vs predicted (random folds)","zh":"GCF:观测值与预测值(随机折)"})j", "[1.5,3.25]"},
      {{"spatial", "random"}, false, sda_chart_labels(),
       R"j({"en":"X + SDA: observed vs predicted (spatial blocks)","zh":"X + SDA:观测值与预测值(空间块)"})j",
       "[1.5,3.25]"},
      {{"spatial", "random"}, true, gcf_chart_labels(),
       R"j({"en":"Observed vs predicted (spatial-block folds)","zh":"观测值与预测值(空间块折)"})j", "[1.5,3.25]"},
      {{"random", "blocks"}, true, sdo_chart_labels(),
       R"j({"en":"Observed vs predicted (random folds)","zh":"观测值与预测值(随机折)"})j", "[1.5,3.25]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const Json doc =
        parsed_back(build_observed_predicted_chart(oof_fixture(c.partitions), kObserved, c.labels, c.panel_form));
    std::vector<std::string> members = {"schema", "kind", "id", "title", "size", "palette", "data", "series", "fit"};
    if (!c.panel_form) members.push_back("caption");
    EXPECT_EQ(keys(doc), members);
    EXPECT_EQ(at(doc, "id").text, c.labels.prefix + "-observed-predicted");
    EXPECT_EQ(at(doc, "title").dump(), c.title);
    EXPECT_EQ(column_names(doc), (std::vector<std::string>{"pred", "obs"}));
    // Rows without a prediction are in neither column.
    EXPECT_EQ(at(column(doc, "pred"), "numbers").dump(), c.predicted);
    EXPECT_EQ(at(column(doc, "obs"), "numbers").dump(), "[1,3]");
  }
}

TEST(ObservedPredictedChart, NoPredictionsKeepSeriesAndFit) {
  CVResult cv = oof_fixture({"spatial"});
  // A prediction list longer than the observations is accepted. Every one of the four rows is
  // missing, so both columns come out empty.
  cv.oof_model[0] = {kNA, kNaN, kNA, kNA, 7};
  const Json doc = Json::parse(observed_predicted_chart_json(cv, kObserved, gcf_chart_labels()));
  EXPECT_EQ(at(column(doc, "pred"), "numbers").dump(), "[]");
  EXPECT_EQ(at(column(doc, "obs"), "numbers").dump(), "[]");
  EXPECT_EQ(at(doc, "series").dump(), R"j([{"mark":"point","x":"pred","y":"obs","color":1}])j");
  // The series and the identity fit are written even with no points.
  EXPECT_EQ(at(doc, "fit").dump(), R"j({"method":"identity","r2":true,"observed":"y"})j");
}

TEST(ObservedPredictedChart, MissingPredictionsAreAnInternalError) {
  CVResult no_list = oof_fixture({"random", "spatial"});
  // pop_back removes the list of "spatial", the chosen partition, so the error reports too few
  // predictions rather than picking "random".
  no_list.oof_model.pop_back();
  CVResult short_list = oof_fixture({"spatial"});
  short_list.oof_model[0].pop_back();
  struct Case {
    const char* what;
    CVResult cv;
    const char* en;
    const char* zh;
  };
  const char* fewer = "Internal error: chart 'sdo-observed-predicted': the out-of-fold predictions are fewer than the "
                      "observations.";
  const char* fewer_zh = "内部错误:图 'sdo-observed-predicted':折外预测少于观测值。";
  const std::vector<Case> cases = {
      {"no partition", CVResult{}, "Internal error: chart 'sdo-observed-predicted': there is no partition.",
       "内部错误:图 'sdo-observed-predicted':没有划分。"},
      {"no list for the chosen partition", no_list, fewer, fewer_zh},
      {"shorter than observed", short_list, fewer, fewer_zh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_VELMOR_ERROR((void)observed_predicted_chart_json(c.cv, kObserved, sdo_chart_labels()), VELMOR_E_INTERNAL,
                        c.en, c.zh);
  }
}

TEST(ObservedPredictedChart, Golden) {
  expect_golden("gcf-observed-predicted",
                observed_predicted_chart_json(oof_fixture({"spatial", "random"}), kObserved, gcf_chart_labels()));
}

}  // namespace
