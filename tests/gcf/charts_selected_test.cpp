// Selected-variable charts: the gcf chart of covariate by row label and the
// sda and sdo charts of buffer by quantile and by covariate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charts_support.hpp"
#include "core/error.hpp"
#include "gcf/charts/selected.hpp"

#include "support/errors.hpp"

namespace {

using namespace velmor;
using namespace velmor::gcf;
using namespace velmor::gcf::testing;

// The top-level members every selected-variable chart writes, in this order. keys() keeps document
// order, so a reordering fails the checks too.
const std::vector<std::string> kChartMembers = {"schema", "kind", "id",   "title", "size", "palette",
                                                "sizeScale", "legend", "x", "y",  "data", "series"};

// Three covariates, of which "rain" has nothing selected; rows P lisa fine
// (twice), D broad med, P gc; r positive, zero, negative and undefined.
SelectedVariables gcf_fixture() {
  SelectedVariables s;
  s.entries = {variable("elev_P_lisa_fine", "elev", 0.61), variable("soil_ph_P_lisa_fine", "soil_ph", 0.0),
               variable("elev_D_broad_med", "elev", -0.42), variable("soil_ph_P_gc", "soil_ph", kNA)};
  // "rain" is listed as a group but has no entry. This checks that an empty group still gets an x
  // position.
  s.groups = {"elev", "soil_ph", "rain"};
  return s;
}

// The chart is built as a Json value, and parsed_back first checks that it survives dump and
// parse. Entries are then split by the sign of r into two row columns drawn by two series.
TEST(GcfSelectedChart, MembersColumnsAndSeries) {
  const SelectedVariables s = gcf_fixture();
  const Json doc = parsed_back(build_gcf_selected_chart(s, false, true));
  EXPECT_EQ(keys(doc), kChartMembers);
  EXPECT_EQ(at(doc, "id").text, "gcf-selected");
  EXPECT_EQ(at(doc, "palette").dump(), R"({"name":"RdBu","classes":7})");
  EXPECT_EQ(at(doc, "sizeScale").dump(), R"({"title":{"en":"|r|","zh":"|r|"},"maxRadius":9})");
  EXPECT_EQ(column_names(doc),
            (std::vector<std::string>{"variable", "r", "abs_r", "covariate", "row_positive", "row_negative"}));
  // r = 0 is positive; an undefined r is negative with null r and |r|.
  EXPECT_EQ(at(column(doc, "r"), "numbers").dump(), "[0.60999999999999999,0,-0.41999999999999998,null]");
  // abs_r drops the sign of r and keeps null for the undefined r.
  EXPECT_EQ(at(column(doc, "abs_r"), "numbers").dump(), "[0.60999999999999999,0,0.41999999999999998,null]");
  // Each entry fills exactly one of the two row columns and is null in the other. The row label is
  // the name with its group prefix and underscore removed and the remaining underscores made
  // spaces: "elev_P_lisa_fine" becomes "P lisa fine".
  EXPECT_EQ(at(column(doc, "row_positive"), "strings").dump(), R"(["P lisa fine","P lisa fine",null,null])");
  EXPECT_EQ(at(column(doc, "row_negative"), "strings").dump(), R"([null,null,"D broad med","P gc"])");
  EXPECT_EQ(at(column(doc, "covariate"), "strings").dump(), R"(["elev","soil_ph","elev","soil_ph"])");
  const auto& series = at(doc, "series").elements();
  ASSERT_EQ(series.size(), 2u);
  EXPECT_EQ(at(series[0], "y").text, "row_positive");
  // The positive series takes colour 0 and the negative series colour 6.
  EXPECT_EQ(at(series[0], "color").number, 0);
  EXPECT_EQ(at(series[0], "text").text, "variable");
  EXPECT_EQ(at(series[1], "y").text, "row_negative");
  EXPECT_EQ(at(series[1], "color").number, 6);
  // Every group, also "rain" with nothing selected; rows in byte order.
  EXPECT_EQ(at(at(doc, "x"), "order").dump(), R"(["elev","soil_ph","rain"])");
  // "rain" is still on the x axis. The y order is sorted by bytes, not by the order of the
  // entries.
  EXPECT_EQ(at(at(doc, "y"), "order").dump(), R"(["D broad med","P gc","P lisa fine"])");

  // With the second argument true and the third false, no series carries a text member and the y
  // axis takes the longer title.
  const Json plain = parsed_back(build_gcf_selected_chart(s, true, false));
  for (const Json& one : at(plain, "series").elements()) EXPECT_EQ(one.find("text"), nullptr);
  EXPECT_EQ(at(at(plain, "y"), "title").dump(),
            R"({"en":"Category, operator/statistic, band","zh":"类别、算子或统计量、尺度带"})");
}

// The height follows the number of distinct row labels, not the number of entries. Zero rows and
// two rows both give 105 (68 compact), eight rows give 123 (102 compact), and the width is 125 or
// 90 (compact).
TEST(GcfSelectedChart, SizeFollowsTheDistinctRows) {
  struct Case {
    std::vector<std::string> names;
    double height;
    double compact_height;
  };
  const std::vector<Case> cases = {
      {{}, 105, 68},
      // Two covariates share P lisa fine: two rows.
      {{"a_P_lisa_fine", "b_P_lisa_fine", "a_D_broad_med"}, 105, 68},
      {{"a_P_lisa_fine", "a_P_lisa_broad", "a_P_gc", "a_P_geary_fine", "a_D_fine_iqr", "a_D_broad_med",
        "a_D_fine_skew", "a_P_lvar_fine"},
       123,
       102},
  };
  for (const Case& c : cases) {
    SelectedVariables s;
    // The group is the first letter of the name, so "a_P_lisa_fine" yields the row "P lisa fine".
    for (const std::string& name : c.names) s.entries.push_back(variable(name, name.substr(0, 1), 0.3));
    s.groups = {"a", "b"};
    const Json normal = parsed_back(build_gcf_selected_chart(s, false, true));
    // Json(c.height).dump() formats the expected number the way the document writer does, so the
    // whole size object can be compared as text.
    EXPECT_EQ(at(normal, "size").dump(), R"({"width":125,"height":)" + Json(c.height).dump() + "}");
    const Json compact = parsed_back(build_gcf_selected_chart(s, true, true));
    EXPECT_EQ(at(compact, "size").dump(), R"({"width":90,"height":)" + Json(c.compact_height).dump() + "}");
  }
}

// Rows sort by raw byte value, so the uppercase D, P and Z precede the lowercase "x low". The
// underscores of "a_x_low" become a space.
TEST(GcfSelectedChart, RowsSortByBytes) {
  SelectedVariables s;
  s.entries = {variable("a_P_lisa_fine", "a", 0.1), variable("a_x_low", "a", 0.1), variable("a_D_fine_iqr", "a", 0.1),
               variable("a_Zeta", "a", -0.1)};
  s.groups = {"a"};
  EXPECT_EQ(at(at(build_gcf_selected_chart(s, false, true), "y"), "order").dump(),
            R"(["D fine iqr","P lisa fine","Zeta","x low"])");
}

// sda: groups elev and rain; buffers 500, 1000, 1020, 5000 km of which two
// were selected.
SelectedVariables sda_fixture(double last_r) {
  SelectedVariables s;
  s.entries = {variable("elev_b1000_q0.1", "elev", 0.5, "", 1000, 0.1),
               variable("rain_b5000_q0.9", "rain", last_r, "", 5000, 0.9)};
  // The expected axis breaks in QuantileChart are 500, 1000 and 5000, leaving out 1020, which lies
  // close to 1000. The x range 50..5450 still surrounds all four buffers.
  s.buffers = {500, 1000, 1020, 5000};
  s.groups = {"elev", "rain"};
  return s;
}

// Each entry sits at (buffer, tau) and goes into tau_positive or tau_negative by the sign of r.
// The x axis is built from every buffer of the model.
TEST(SdSelectedCharts, QuantileChart) {
  const Json doc = Json::parse(build_selected_quantile_chart(sda_fixture(-0.2), sda_chart_labels()));
  EXPECT_EQ(keys(doc), kChartMembers);
  EXPECT_EQ(at(doc, "id").text, "sda-selected");
  EXPECT_EQ(at(doc, "size").dump(), R"({"width":125,"height":105})");
  EXPECT_EQ(column_names(doc), (std::vector<std::string>{"variable", "r", "abs_r", "covariate", "buffer",
                                                          "tau_positive", "tau_negative"}));
  // The r = 0.5 entry puts its tau 0.1 into tau_positive. The r = -0.2 entry puts its tau 0.9 into
  // tau_negative. Each column is null at the other entry.
  EXPECT_EQ(at(column(doc, "tau_positive"), "numbers").dump(), "[0.10000000000000001,null]");
  EXPECT_EQ(at(column(doc, "tau_negative"), "numbers").dump(), "[null,0.90000000000000002]");
  // The axis of every buffer of the model, not only the selected ones.
  EXPECT_EQ(at(doc, "x").dump(),
            R"j({"title":{"en":"Searching range b (km)","zh":"搜索范围 b(km)"},"breaks":[500,1000,5000],"min":50,"max":5450})j");
  // The tau breaks run from 0 to 1 in steps of 0.2 and are written at full precision, so the value
  // near 0.6 shows its rounding.
  EXPECT_EQ(at(at(doc, "y"), "breaks").dump(), "[0,0.20000000000000001,0.40000000000000002,0.60000000000000009,"
                                               "0.80000000000000004,1]");
  const auto& series = at(doc, "series").elements();
  ASSERT_EQ(series.size(), 2u);
  EXPECT_EQ(at(series[1], "y").text, "tau_negative");
  EXPECT_EQ(at(series[1], "text").text, "covariate");

  // All r >= 0: only the positive series; tau_negative still written.
  const Json positive = Json::parse(build_selected_quantile_chart(sda_fixture(0.0), sda_chart_labels()));
  ASSERT_EQ(at(positive, "series").elements().size(), 1u);
  EXPECT_EQ(at(at(positive, "series").elements()[0], "y").text, "tau_positive");
  EXPECT_EQ(at(column(positive, "tau_negative"), "numbers").dump(), "[null,null]");
}

// sdo: three groups; first group positive outlier r > 0, last group negative
// outlier with undefined r.
SelectedVariables sdo_fixture() {
  SelectedVariables s;
  // elev is a positive outlier ("p") with r 0.4 at buffer 2. rain is a negative outlier ("n") with
  // NA r at buffer 8. slope has no entry but still takes a y position.
  s.entries = {variable("elev_po_b2", "elev", 0.4, "p", 2), variable("rain_no_b8", "rain", kNA, "n", 8)};
  s.buffers = {2, 4, 8};
  s.groups = {"elev", "slope", "rain"};
  return s;
}

// Groups get y positions counting down from the top: elev 3, slope 2 and rain 1. Each entry goes
// into a row column named by its outlier kind and the sign of its r.
TEST(SdSelectedCharts, OutlierChartPositionsAndAxis) {
  const Json doc = Json::parse(build_selected_outlier_chart(sdo_fixture(), sdo_chart_labels()));
  EXPECT_EQ(keys(doc), kChartMembers);
  EXPECT_EQ(at(doc, "id").text, "sdo-selected");
  EXPECT_EQ(at(doc, "size").dump(), R"({"width":125,"height":105})");
  EXPECT_EQ(column_names(doc),
            (std::vector<std::string>{"variable", "r", "abs_r", "covariate", "buffer", "row_po_rpos", "row_no_rneg"}));
  // The positive-outlier entry sits 0.17 above elev's position 3. The negative-outlier entry sits
  // 0.17 below rain's position 1.
  EXPECT_EQ(at(column(doc, "row_po_rpos"), "numbers").dump(), "[3.1699999999999999,null]");
  EXPECT_EQ(at(column(doc, "row_no_rneg"), "numbers").dump(), "[null,0.82999999999999996]");
  // The y range pads half a step beyond the outer positions 1 and 3.
  EXPECT_EQ(at(doc, "y").dump(), R"({"title":{"en":"Covariate","zh":"协变量"},"breaks":[3,2,1],)"
                                 R"("labels":["elev","slope","rain"],"min":0.5,"max":3.5})");
  const auto& series = at(doc, "series").elements();
  ASSERT_EQ(series.size(), 2u);
  EXPECT_EQ(at(series[1], "color").number, 6);
  // Negative outliers are drawn as rings. The positive-outlier series carries no shape member.
  EXPECT_EQ(at(series[1], "shape").text, "ring");
  EXPECT_EQ(series[0].find("shape"), nullptr);
}

TEST(SdSelectedCharts, OutlierChartHeightGrowsWithTheGroups) {
  // Height stays 105 with 3 groups, is 107 with 8 groups and 116 with 9. The streamed group count
  // names the failing case.
  for (const auto& [groups, height] : std::vector<std::pair<int, double>>{{3, 105}, {8, 107}, {9, 116}}) {
    SelectedVariables s;
    for (int g = 0; g < groups; ++g) s.groups.push_back("g" + std::to_string(g));
    s.entries = {variable("g0_x", "g0", 0.1, "p", 1)};
    const Json doc = Json::parse(build_selected_outlier_chart(s, sdo_chart_labels()));
    EXPECT_EQ(at(at(doc, "size"), "height").number, height) << groups;
  }
}

// The column is row_<kind>_<sign>. The kind is po only when sign is exactly "p", otherwise no. The
// sign is rpos for r >= 0 and rneg for r < 0 or an undefined r. Each legend section lists only the
// kind and the sign present.
TEST(SdSelectedCharts, OutlierKindAndSignPickTheListAndTheLegend) {
  struct Case {
    const char* sign;
    double r;
    const char* list;
    const char* sign_items;
    const char* kind_items;
  };
  const char* r_pos = R"([{"label":{"en":"r > 0","zh":"r > 0"},"shape":"circle","color":0}])";
  const char* r_neg = R"([{"label":{"en":"r < 0","zh":"r < 0"},"shape":"circle","color":6}])";
  const char* po = R"([{"label":{"en":"Positive outlier","zh":"正异常"},"shape":"circle"}])";
  const char* no = R"([{"label":{"en":"Negative outlier","zh":"负异常"},"shape":"ring"}])";
  const std::vector<Case> cases = {
      {"p", 0.3, "row_po_rpos", r_pos, po},
      {"p", -0.3, "row_po_rneg", r_neg, po},
      {"n", 0.3, "row_no_rpos", r_pos, no},
      // Only exactly "p" is a positive outlier.
      {"P", 0.3, "row_no_rpos", r_pos, no},
      {"pos", 0.3, "row_no_rpos", r_pos, no},
      {"", 0.0, "row_no_rpos", r_pos, no},
      {"n", kNaN, "row_no_rneg", r_neg, no},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sign) + " " + std::to_string(c.r));
    SelectedVariables s;
    s.entries = {variable("a_x", "a", c.r, c.sign, 3)};
    s.groups = {"a"};
    const Json doc = Json::parse(build_selected_outlier_chart(s, sdo_chart_labels()));
    // No column or series for the empty lists.
    EXPECT_EQ(column_names(doc), (std::vector<std::string>{"variable", "r", "abs_r", "covariate", "buffer", c.list}));
    ASSERT_EQ(at(doc, "series").elements().size(), 1u);
    EXPECT_EQ(at(at(doc, "series").elements()[0], "y").text, c.list);
    // The first legend section holds the sign item with its colour, and the second holds the kind
    // item with its shape.
    const auto& sections = at(at(doc, "legend"), "sections").elements();
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(at(sections[0], "items").dump(), c.sign_items);
    EXPECT_EQ(at(sections[1], "items").dump(), c.kind_items);
  }
}

// The entry's group "soil" is absent from groups, so it has no y position among the listed groups.
// It is reported as VELMOR_E_INTERNAL, naming the variable.
TEST(SdSelectedCharts, OutlierOfAnUnlistedGroupIsAnInternalError) {
  SelectedVariables s = sdo_fixture();
  s.entries.push_back(variable("soil_no_b4", "soil", 0.1, "n", 4));
  EXPECT_VELMOR_ERROR((void)build_selected_outlier_chart(s, sdo_chart_labels()), VELMOR_E_INTERNAL,
                      "Internal error: chart 'sdo-selected': the variable 'soil_no_b4' belongs to no listed group.",
                      "内部错误:图 'sdo-selected':变量 'soil_no_b4' 不属于任何所列的组。");
}

TEST(SelectedChartsGolden, Documents) {
  // gcf-selected is checked through gcf_selected_chart_json, while the compact golden below dumps
  // the Json value directly.
  expect_golden("gcf-selected", gcf_selected_chart_json(gcf_fixture()));
  expect_golden("gcf-selected-compact", build_gcf_selected_chart(gcf_fixture(), true, true).dump());
  expect_golden("sda-selected", build_selected_quantile_chart(sda_fixture(-0.2), sda_chart_labels()));
  expect_golden("sdo-selected", build_selected_outlier_chart(sdo_fixture(), sdo_chart_labels()));
}

}  // namespace
