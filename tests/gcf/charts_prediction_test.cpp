// The prediction maps of sda and sdo: axes, the shared colour range, sizes
// and frames by map units, the boundary mask and the titles.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "charts/layout.hpp"
#include "charts_support.hpp"
#include "core/error.hpp"
#include "gcf/charts/prediction.hpp"

#include "support/errors.hpp"

// Named for this file, so that its helpers never meet another file's in a unity batch.
namespace gcf_charts_prediction_test {
namespace {

using namespace velmor;
using namespace velmor::gcf;
using namespace velmor::gcf::testing;

// Positive infinity, put into the value lists so that the colour-range tests can check that
// non-finite values are skipped.
const double kInf = std::numeric_limits<double>::infinity();

// A 4 x 2 grid of longitudes 100..103 and latitudes 30, 30.5.
const std::vector<double> kX = {100, 101, 102, 103, 100, 101, 102, 103};
// The y span of 0.5 over the x span of 3 gives the grid aspect 0.5 / 3, which the panel-height
// checks below rely on.
const std::vector<double> kY = {30, 30, 30, 30, 30.5, 30.5, 30.5, 30.5};
// The finite model values span 2..8.5. Index 2 holds NaN, which the value column writes as null.
const std::vector<double> kModel = {2, 3, kNaN, 4, 5, 6, 7, 8.5};
// The finite baseline values span 1.5..5. Index 4 is Inf and index 6 is the NA real, and neither
// may enter the colour range.
const std::vector<double> kBase = {1.5, 3, 3, 3, kInf, 4, kNA, 5};

// Builds the two-panel document over the fixed grid with the target name "yield" and parses the
// returned text. Each test can then vary only the value lists, the labels, the degrees flag, the
// outline and the units.
Json maps(const std::vector<double>& model, const std::vector<double>& base, const ChartLabels& labels, bool degrees,
          const charts::MapOutline* outline, const std::string& units) {
  return Json::parse(build_prediction_maps(kX, kY, model, base, "yield", labels, degrees, outline, units));
}

// The id checks in DocumentAndPanels fix the order: panel 0 is the model map and panel 1 is the
// baseline map.
const Json& panel(const Json& doc, std::size_t i) { return at(doc, "panels").elements().at(i); }

// With sda labels, the document id, its title and both panel ids carry the sda prefix. Each panel
// has its own tile series and value label but the same palette.
TEST(PredictionMaps, DocumentAndPanels) {
  const Json doc = maps(kModel, kBase, sda_chart_labels(), true, nullptr, "");
  EXPECT_EQ(at(doc, "id").text, "sda-prediction");
  EXPECT_EQ(at(doc, "title").dump(),
            R"j({"en":"Prediction of yield: SDA and baseline","zh":"yield 的预测:SDA 与基线"})j");
  EXPECT_EQ(at(doc, "panelColumns").number, 2);
  // Without an outline the shared data block holds no columns. OutlineKeepsTheCellsInside shows it
  // gaining the outline and units columns.
  EXPECT_EQ(at(at(doc, "data"), "columns").dump(), "[]");
  ASSERT_EQ(at(doc, "panels").elements().size(), 2u);
  const Json& model = panel(doc, 0);
  const Json& base = panel(doc, 1);
  EXPECT_EQ(at(model, "id").text, "sda-prediction-model");
  EXPECT_EQ(at(model, "title").dump(), R"j({"en":"SDA prediction (X + SDA)","zh":"SDA 预测(X + SDA)"})j");
  EXPECT_EQ(at(base, "id").text, "sda-prediction-base");
  EXPECT_EQ(at(base, "title").dump(), R"j({"en":"Baseline prediction (X)","zh":"基线预测(X)"})j");
  // Both panels must agree on the value label, the first series mark and the palette.
  for (const Json* p : {&model, &base}) {
    EXPECT_EQ(at(column(*p, "value"), "label").dump(), R"j({"en":"Predicted yield","zh":"yield 预测值"})j");
    EXPECT_EQ(at(at(*p, "series").elements()[0], "mark").text, "tile");
    EXPECT_EQ(at(at(*p, "fillScale"), "palette").dump(), R"j({"name":"YlOrRd"})j");
  }
}

// The degrees flag alone switches the axis titles of both panels between longitude/latitude and
// plain X/Y coordinate labels.
TEST(PredictionMaps, AxesFollowTheDegreesFlag) {
  struct Case {
    bool degrees;
    const char* x;
    const char* y;
  };
  const std::vector<Case> cases = {
      {true, R"j({"en":"Longitude","zh":"经度"})j", R"j({"en":"Latitude","zh":"纬度"})j"},
      {false, R"j({"en":"X coordinate","zh":"X 坐标"})j", R"j({"en":"Y coordinate","zh":"Y 坐标"})j"},
  };
  for (const Case& c : cases) {
    const Json doc = maps(kModel, kBase, sdo_chart_labels(), c.degrees, nullptr, "");
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(at(at(panel(doc, i), "x"), "title").dump(), c.x);
      EXPECT_EQ(at(at(panel(doc, i), "y"), "title").dump(), c.y);
    }
  }
}

// Both panels carry one shared fill range: the smallest and largest finite value over both lists
// together. When nothing is finite, or the minimum equals the maximum, neither bound is written.
TEST(PredictionMaps, OneColourRangeFromTheFiniteValuesOfBoth) {
  struct Case {
    const char* what;
    std::vector<double> model;
    std::vector<double> base;
    const char* range;  // "min,max" of both fill scales, "" for neither
  };
  const std::vector<double> nothing(8, kNaN);
  const std::vector<double> fives(8, 5.0);
  // Infinities of both signs, NaN and NA, with the baseline all NaN: no finite value at all, so
  // the range must be absent.
  const std::vector<double> infinite = {kInf, -kInf, kNaN, kNA, kInf, kNaN, kNaN, kNaN};
  const std::vector<Case> cases = {
      // The baseline alone spans 1.5..5, the model 2..8.5; NaN and Inf left out.
      {"both", kModel, kBase, "1.5,8.5"},
      {"one finite list", nothing, kBase, "1.5,5"},
      {"all equal", fives, fives, ""},
      {"none finite", infinite, nothing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json doc = maps(c.model, c.base, sdo_chart_labels(), false, nullptr, "");
    for (std::size_t i = 0; i < 2; ++i) {
      const Json& scale = at(panel(doc, i), "fillScale");
      const Json* min = scale.find("min");
      const Json* max = scale.find("max");
      // An empty expected range means both members must be missing, not written as null or as
      // equal bounds.
      if (std::string(c.range).empty()) {
        EXPECT_EQ(min, nullptr);
        EXPECT_EQ(max, nullptr);
      } else {
        ASSERT_NE(min, nullptr);
        ASSERT_NE(max, nullptr);
        // Each bound is dumped and joined with a comma, so the case "both" compares the text
        // "1.5,8.5".
        EXPECT_EQ(min->dump() + "," + max->dump(), c.range);
      }
    }
  }
}

// Non-empty units change the size of both panels to width 106 and a height computed from the grid
// aspect. They also add a map member to both panels, but only the baseline panel gets the north
// arrow and the scale bar.
TEST(PredictionMaps, UnitsSizeAndFrameOnlyTheBaseline) {
  const Json framed = maps(kModel, kBase, sda_chart_labels(), true, nullptr, "km");
  // Aspect 0.5 / 3 = 0.1667 of the grid.
  const double height = charts::panel_height_short(81, 0.5 / 3.0);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(at(at(panel(framed, i), "size"), "width").number, 106);
    // The height is computed in floating point, hence EXPECT_DOUBLE_EQ rather than exact equality.
    EXPECT_DOUBLE_EQ(at(at(panel(framed, i), "size"), "height").number, height);
  }
  EXPECT_EQ(at(panel(framed, 0), "map").dump(), R"j({"bare":true,"units":"km"})j");
  EXPECT_EQ(at(panel(framed, 1), "map").dump(), R"j({"bare":true,"units":"km","northArrow":true,"scaleBar":true})j");

  const Json bare = maps(kModel, kBase, sda_chart_labels(), true, nullptr, "");
  for (std::size_t i = 0; i < 2; ++i) {
    // Without units both panels take the fixed 90 by 80 size whatever the grid aspect, and no map
    // member is written.
    EXPECT_EQ(at(panel(bare, i), "size").dump(), R"j({"width":90,"height":80})j");
    EXPECT_EQ(panel(bare, i).find("map"), nullptr);
  }
}

// With an outline, only the cells whose mask entry is 1 enter the panel columns. The boundary and
// unit rings go into the shared data as the outline and units columns, which two ring series draw.
TEST(PredictionMaps, OutlineKeepsTheCellsInside) {
  charts::MapOutline outline;
  outline.boundary_rings = "99 29,104 29,104 30.2,99 30.2,99 29";
  // The row at y = 30 is inside and the row at y = 30.5 outside, so cells 0..3 are kept: x becomes
  // 100..103 and the NaN at index 2 stays as null.
  outline.inside = {1, 1, 1, 1, 0, 0, 0, 0};
  // One unit ring per grid cell. Only the rings of the inside cells, "a" to "d", are kept.
  outline.unit_rings = {"a", "b", "c", "d", "e", "f", "g", "h"};
  const Json doc = maps(kModel, kBase, sda_chart_labels(), true, &outline, "km");
  EXPECT_EQ(column_names(doc), (std::vector<std::string>{"outline", "units"}));
  EXPECT_EQ(at(column(doc, "units"), "strings").dump(), R"j(["a","b","c","d"])j");
  const Json& model = panel(doc, 0);
  EXPECT_EQ(at(column(model, "x"), "numbers").dump(), "[100,101,102,103]");
  EXPECT_EQ(at(column(model, "value"), "numbers").dump(), "[2,3,null,4]");
  EXPECT_EQ(at(column(panel(doc, 1), "value"), "numbers").dump(), "[1.5,3,3,3]");
  const auto& series = at(model, "series").elements();
  ASSERT_EQ(series.size(), 2u);
  // The units series comes first and the outline series second.
  EXPECT_EQ(at(series[0], "rings").text, "units");
  EXPECT_EQ(at(series[1], "rings").text, "outline");
  // The range still comes from every cell's prediction.
  EXPECT_EQ(at(at(model, "fillScale"), "max").number, 8.5);
  // One row of cells: the aspect is raised to its floor 0.15.
  EXPECT_DOUBLE_EQ(at(at(model, "size"), "height").number, charts::panel_height_short(81, 0.15));
}

// Coordinates and a value list of unequal lengths, or a mask shorter than the grid, raise
// VELMOR_E_INTERNAL. The message names the chart in both languages.
TEST(PredictionMaps, GridOfUnequalListsIsAnInternalError) {
  charts::MapOutline short_mask;
  // Three mask entries for eight grid cells.
  short_mask.inside = {1, 1, 1};
  // One value fewer than the eight grid cells.
  const std::vector<double> seven(7, 1.0);
  const char* lengths = "Internal error: chart 'sdo-prediction': the coordinates and the values differ in length.";
  const char* lengths_zh = "内部错误:图 'sdo-prediction':坐标与数值的长度不一致。";
  struct Case {
    const char* what;
    std::vector<double> model;
    std::vector<double> base;
    const charts::MapOutline* outline;
    const char* en;
    const char* zh;
  };
  const std::vector<Case> cases = {
      {"short model", seven, kBase, nullptr, lengths, lengths_zh},
      {"short baseline", kModel, seven, nullptr, lengths, lengths_zh},
      {"short mask", kModel, kBase, &short_mask,
       "Internal error: chart 'sdo-prediction': the boundary's inside mask is shorter than the grid.",
       "内部错误:图 'sdo-prediction':边界的内部掩码比格网短。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_VELMOR_ERROR(
        (void)build_prediction_maps(kX, kY, c.model, c.base, "yield", sdo_chart_labels(), false, c.outline, ""),
        VELMOR_E_INTERNAL, c.en, c.zh);
  }
  // The panel checks its own values too.
  const ChartLabels labels = sdo_chart_labels();
  // The panel builder is called directly, with seven values against the eight coordinates of kX,
  // and must throw Error by itself.
  const PredictionMapInputs inputs{labels, kX, nullptr, kY, "", "yield", 1, 0, false};
  EXPECT_THROW((void)build_prediction_map_panel(inputs, "prediction-model", Json("t"), seven, false), Error);
}

// The mask leaves out cells 2 and 6, one in each row. With units "km" the result is compared with
// the stored sdo-prediction document.
TEST(PredictionMaps, Golden) {
  charts::MapOutline outline;
  outline.boundary_rings = "99 29,104 29,104 31,99 31,99 29";
  outline.inside = {1, 1, 0, 1, 1, 1, 0, 1};
  expect_golden("sdo-prediction", build_prediction_maps(kX, kY, kModel, kBase, "yield", sdo_chart_labels(), false,
                                                        &outline, "km"));
}

}  // namespace
}  // namespace gcf_charts_prediction_test
