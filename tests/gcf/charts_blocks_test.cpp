// The building blocks of the gcf chart documents: arrays, axes, row labels,
// legend items, series, the skeleton and the boundary columns.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "charts_support.hpp"
#include "core/error.hpp"
#include "gcf/charts/common.hpp"

#include "support/errors.hpp"

namespace {

using namespace velmor;
using namespace velmor::gcf;
using namespace velmor::gcf::testing;

// number_array writes 1 as is and NaN, infinity and kNA as null. string_array keeps an empty
// string as "". optional_string_array writes that same empty string as null, and an empty list
// gives "[]".
TEST(GcfChartBlocks, ArraysWriteMissingValuesAsNull) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> numbers = {1, kNaN, inf, kNA};
  const std::vector<std::string> texts = {"a", ""};
  struct Case {
    const char* what;
    Json got;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"numbers", number_array(numbers), "[1,null,null,null]"},
      {"strings", string_array(texts), R"(["a",""])"},
      {"optional strings", optional_string_array(texts), R"(["a",null])"},
      {"no strings", optional_string_array({}), "[]"},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE names the case, so a failure reports which array kind broke.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got.dump(), c.want);
  }
}

TEST(GcfChartBlocks, AxisBreaksAndMargins) {
  const double nan = kNaN;
  struct Case {
    std::vector<double> values;
    const char* breaks;
    double min;
    double max;
  };
  // The expected numbers follow from the spread of the values. For 500..5000 the span is 4500, so
  // min 50 and max 5450 each lie 450 (a tenth of the span) outside it, and 360 is 8% of it. For a
  // single value the margin is a tenth of its size but never under 1: 2000 gives 200, 3 gives 1
  // and -30 gives 3. With no values the axis spans -0.1..1.1.
  const std::vector<Case> cases = {
      {{}, "[]", -0.1, 1.1},
      // gap 360: 1020 lies 20 above 1000 and is skipped.
      {{500, 1000, 1020, 5000}, "[500,1000,5000]", 50, 5450},
      {{2000}, "[2000]", 1800, 2200},
      // One small value: the margin is at least 1.
      {{3}, "[3]", 2, 4},
      {{-30}, "[-30]", -33, -27},
      // Equal values: the gap is 0, so each is taken again.
      {{7, 7, 7}, "[7,7,7]", 6, 8},
      // A NaN in the middle is passed over (gap 0.8).
      {{0, nan, 5, 10}, "[0,5,10]", -1, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.breaks);
    const Json axis = make_axis(bilingual_text("T", "t"), c.values);
    // make_axis writes its members in a fixed order (title, breaks, min, max), and the dump
    // comparisons elsewhere depend on that order.
    EXPECT_EQ(keys(axis), (std::vector<std::string>{"title", "breaks", "min", "max"}));
    // bilingual_text writes "en" before "zh".
    EXPECT_EQ(at(axis, "title").dump(), R"({"en":"T","zh":"t"})");
    EXPECT_EQ(at(axis, "breaks").dump(), c.breaks);
    EXPECT_DOUBLE_EQ(at(axis, "min").number, c.min);
    EXPECT_DOUBLE_EQ(at(axis, "max").number, c.max);
  }
}

// The group prefix is cut only when the name starts with the group followed by an underscore. A
// name equal to the group, or an empty group, keeps the whole name, with its underscores turned to
// spaces.
TEST(GcfChartBlocks, RowLabelDropsTheGroupHeadAndSpacesUnderscores) {
  struct Case {
    const char* name;
    const char* group;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"elev_P_lisa_fine", "elev", "P lisa fine"},
      {"soil_ph_D_broad_med", "soil_ph", "D broad med"},
      // Not "elev_" at the start: the whole name.
      {"elevation_D_fine_med", "elev", "elevation D fine med"},
      {"soil_ph", "soil_ph", "soil ph"},
      {"elev_P_gc", "", "elev P gc"},
  };
  for (const Case& c : cases) {
    // The name is streamed on failure because these cases have no SCOPED_TRACE.
    EXPECT_EQ(variable_row_label(variable(c.name, c.group, 0.5)), c.want) << c.name;
  }
}

TEST(GcfChartBlocks, LegendItemsAndPointSeriesKeepTheirMemberOrder) {
  // A colour of -1 leaves the "color" member out. A colour of 0 is still written.
  EXPECT_EQ(legend_item(bilingual_text("a", "b"), "ring", -1).dump(), R"({"label":{"en":"a","zh":"b"},"shape":"ring"})");
  EXPECT_EQ(legend_item(bilingual_text("a", "b"), "circle", 0).dump(),
            R"({"label":{"en":"a","zh":"b"},"shape":"circle","color":0})");

  ChartDraft draft;
  // The draft starts from an empty object document. Only series_list is checked, and
  // add_point_series appends to it in call order.
  draft.document = Json::object();
  // With no text column and no shape, "text" and "shape" are omitted. "size" is "abs_r" in both
  // calls, and it comes after "y" and before "label".
  add_point_series(draft, "bx", "by", std::nullopt, bilingual_text("p", "q"), 6, std::nullopt);
  add_point_series(draft, "bx", "by", "variable", bilingual_text("p", "q"), 0, "ring");
  EXPECT_EQ(draft.series_list.dump(),
            R"([{"mark":"point","x":"bx","y":"by","size":"abs_r","label":{"en":"p","zh":"q"},"color":6},)"
            R"({"mark":"point","x":"bx","y":"by","size":"abs_r","label":{"en":"p","zh":"q"},"color":0,)"
            R"("text":"variable","shape":"ring"}])");
}

TEST(GcfChartBlocks, DraftIsFinishedWithDataAndSeriesLast) {
  ChartDraft draft;
  // The arguments map to the id, the kind, the title, the palette name, and the width and height
  // in "size". The schema is fixed and is written first.
  draft.document = make_chart_document("an-id", "scatter", bilingual_text("T", "t"), "RdBu", 125, 10.5);
  // "legend" is set after the skeleton, so it lands before "data" and "series". finish_chart
  // appends those two last.
  draft.document.set("legend", Json("x"));
  draft.column_list.push(data_column("c", bilingual_text("C", "c"), "numbers", number_array(std::vector<double>{2})));
  // finish_chart nests column_list under data.columns and writes an empty series list as "[]".
  const std::string text = finish_chart(draft);
  EXPECT_EQ(text,
            R"({"schema":"tolvane.chart/1","kind":"scatter","id":"an-id","title":{"en":"T","zh":"t"},)"
            R"("size":{"width":125,"height":10.5},"palette":{"name":"RdBu"},"legend":"x",)"
            R"("data":{"columns":[{"name":"c","label":{"en":"C","zh":"c"},"numbers":[2]}]},"series":[]})");
  // The draft keeps the finished document.
  EXPECT_EQ(draft.document.dump(), text);
}

TEST(GcfChartBlocks, OutlineColumnsKeepTheUnitsInsideTheBoundary) {
  // A null outline gives a null Json rather than an empty array.
  EXPECT_EQ(outline_columns(nullptr).kind, Json::Kind::null);

  charts::MapOutline empty;
  // A mask alone, with no boundary text and no unit rings, also gives null.
  empty.inside = {1, 0};
  EXPECT_EQ(outline_columns(&empty).kind, Json::Kind::null);

  charts::MapOutline outline;
  // The boundary becomes a one-string "outline" column. Units are kept where the mask is 1. A kept
  // unit with no ring (index 2) stays as null, and the unit at index 1 is dropped.
  outline.boundary_rings = "0 0,1 0,1 1,0 0";
  outline.inside = {1, 0, 1, 1};
  outline.unit_rings = {"0 0,1 1,0 1", "9 9,8 8,9 8", std::nullopt, "2 2,3 3,2 3"};
  EXPECT_EQ(outline_columns(&outline).dump(),
            R"([{"name":"outline","label":{"en":"Boundary","zh":"边界"},"strings":["0 0,1 0,1 1,0 0"]},)"
            R"({"name":"units","label":{"en":"Polygons","zh":"面"},"strings":["0 0,1 1,0 1",null,"2 2,3 3,2 3"]}])");

  // Units without a boundary text; a mask shorter than the units leaves the
  // rest out.
  charts::MapOutline units_only;
  // With mask {0,1} only "b" survives. "c" has no mask entry, so it is left out.
  units_only.inside = {0, 1};
  units_only.unit_rings = {"a", "b", "c"};
  EXPECT_EQ(outline_columns(&units_only).dump(),
            R"([{"name":"units","label":{"en":"Polygons","zh":"面"},"strings":["b"]}])");
}

TEST(GcfChartBlocks, LabelRecordsAndPaletteLists) {
  struct Case {
    ChartLabels labels;
    const char* label;
    const char* prefix;
    const char* model;
    bool annotate;
  };
  // Only the gcf record leaves annotate_change off. The other two prefix their model label with "X
  // + ".
  const std::vector<Case> cases = {
      {gcf_chart_labels(), "GCF", "gcf", "GCF", false},
      {sda_chart_labels(), "SDA", "sda", "X + SDA", true},
      {sdo_chart_labels(), "SDO", "sdo", "X + SDO", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.labels.label, c.label);
    EXPECT_EQ(c.labels.prefix, c.prefix);
    EXPECT_EQ(c.labels.model_label, c.model);
    EXPECT_EQ(c.labels.annotate_change, c.annotate);
  }
  // Index 3 is checked as well as the ends, which pins part of the inner order of the sequential
  // list.
  EXPECT_EQ(kSequentialPalettes.front(), "YlGn");
  EXPECT_EQ(kSequentialPalettes[3], "YlOrBr");
  EXPECT_EQ(kSequentialPalettes.back(), "Blues");
  EXPECT_EQ(kDivergingPalettes.front(), "RdBu");
  EXPECT_EQ(kDivergingPalettes.back(), "RdYlBu");
}

TEST(GcfChartBlocks, ChartFaultIsAnInternalErrorNamingTheChart) {
  // The fault formats the chart id in quotes and the reason text, and ends each language with its
  // own full stop.
  EXPECT_VELMOR_ERROR(throw_chart_fault("sdo-selected", "something", "某事"), VELMOR_E_INTERNAL,
                      "Internal error: chart 'sdo-selected': something.", "内部错误:图 'sdo-selected':某事。");
}

}  // namespace
