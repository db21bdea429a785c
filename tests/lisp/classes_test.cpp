// The class breaks of the lisp maps against R, the table "classes", and the
// unit polygons of the kept rows of a layer.
#include "methods/lisp/classes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/inputs.hpp"
#include "core/table_file.hpp"
#include "support/errors.hpp"
#include "support/oracle_csv.hpp"
#include "support/result_bits.hpp"

namespace velmor::methods::lisp {
namespace {

using testing::read_csv;
using testing::to_double;

using velmor::testing::same_bits;

// case name -> values, in file order.
std::map<std::string, std::vector<double>> read_cases(const std::string& file) {
  // Groups the oracle rows by their first column, parsing the second as a double. A name that
  // recurs collects all its values in file order, while std::map orders the cases by name rather
  // than by first appearance.
  std::map<std::string, std::vector<double>> cases;
  for (const auto& row : read_csv("lisp/" + file)) cases[row.at(0)].push_back(to_double(row.at(1)));
  return cases;
}

// Each case's values go through quintile_breaks and must give R's breaks for that case: the same
// count and each break equal bit for bit.
TEST(QuintileBreaks, EqualRsBreaksForEveryCase) {
  // make_classes.R: spread and tied values, three values, quantiles that
  // collapse to two values (then six even steps), steps that collapse to
  // two values one ulp apart, all zeros and a constant.
  const auto values = read_cases("classes_values.csv");
  const auto expected = read_cases("classes_breaks.csv");
  // Both oracle files must hold nine cases, so a case dropped from either file fails here rather
  // than being skipped.
  ASSERT_EQ(values.size(), 9u);
  ASSERT_EQ(expected.size(), values.size());
  for (const auto& [name, x] : values) {
    const std::vector<double> got = quintile_breaks(x);
    const std::vector<double>& want = expected.at(name);
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t i = 0; i < want.size(); ++i) {
      // The comparison goes through same_bits rather than a tolerance, so breaks that differ from
      // R's only in the last place still fail.
      EXPECT_TRUE(same_bits(got[i], want[i])) << name << " break " << i << ": " << got[i] << " vs " << want[i];
    }
  }
}

TEST(QuintileBreaks, FallbacksAndFailures) {
  // Two distinct quintiles are not enough: 0 and 0.5 give the six steps of
  // seq(0, 0.5, length.out = 6) (0.5 * k / 5 in R's arithmetic: 0 + k * 0.1).
  std::vector<double> mostly_zero(20, 0.0);
  // Nineteen zeros and one 0.5. In double arithmetic k = 3 gives 0 + 3 * 0.1 =
  // 0.30000000000000004, not 0.3, so EXPECT_EQ pins the exact step arithmetic.
  mostly_zero.back() = 0.5;
  EXPECT_EQ(quintile_breaks(mostly_zero), (std::vector<double>{0, 0.1, 0.2, 0.30000000000000004, 0.4, 0.5}));
  // -0 and 0 are one value.
  EXPECT_EQ(quintile_breaks(std::vector<double>{-0.0, 0.0, -0.0}), (std::vector<double>{0, 1e-9}));
  // A single distinct value gives one class widened by 1e-9 above it, the same rule as the
  // all-zero case just before.
  EXPECT_EQ(quintile_breaks(std::vector<double>{2.5}), (std::vector<double>{2.5, 2.5 + 1e-9}));
  // Empty input gives no breaks rather than an error.
  EXPECT_TRUE(quintile_breaks(std::vector<double>{}).empty());
  // A NaN is refused as R's quantile refuses it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The error is matched on its status and on both the English and the Chinese message.
  EXPECT_VELMOR_ERROR(quintile_breaks(std::vector<double>{0.1, nan, 0.3}), VELMOR_E_INVALID_INPUT,
                      "quantile(): missing values and NaN's not allowed if 'na.rm' is FALSE.",
                      "quantile()：na.rm 为 FALSE 时不允许缺失值或 NaN。");
}

// append_class_rows adds one row per pair of neighbouring breaks and numbers the classes from 1
// within each call. add_class_table then moves the collected columns into one output table.
TEST(ClassTable, RowsOfEachFigureChainInOrder) {
  ClassColumns c;
  // Four breaks give three classes: [0, 0.1], [0.1, 0.25] and [0.25, 0.5].
  append_class_rows(c, "q", std::vector<double>{0.0, 0.1, 0.25, 0.5});
  append_class_rows(c, "omega", std::vector<double>{0.2});  // one break: no class
  // The class number restarts at 1 for this call. The one-break call before it added no row, so
  // "omega" has a single row.
  append_class_rows(c, "omega", std::vector<double>{0.3, 0.3 + 1e-9});
  Result out;
  add_class_table(out, std::move(c));
  ASSERT_EQ(out.outputs.size(), 1u);
  const Output& t = out.outputs[0];
  EXPECT_EQ(t.id, "classes");
  // The kind and the column type codes are checked as raw numbers.
  EXPECT_EQ(t.kind, 0);
  ASSERT_EQ(t.columns.size(), 4u);
  EXPECT_EQ(t.columns[0].name, "figure");
  EXPECT_EQ(t.columns[0].type, 4);
  EXPECT_EQ(t.columns[1].name, "class");
  EXPECT_EQ(t.columns[1].type, 1);
  EXPECT_EQ(t.columns[2].name, "lower");
  EXPECT_EQ(t.columns[3].name, "upper");
  // The figure label repeats on each of its class rows, so the four rows read q, q, q, omega.
  EXPECT_EQ(t.columns[0].string_values, (std::vector<std::optional<std::string>>{"q", "q", "q", "omega"}));
  EXPECT_EQ(t.columns[1].int_values, (std::vector<std::int32_t>{1, 2, 3, 1}));
  EXPECT_EQ(t.columns[2].double_values, (std::vector<double>{0.0, 0.1, 0.25, 0.3}));
  EXPECT_EQ(t.columns[3].double_values, (std::vector<double>{0.1, 0.25, 0.5, 0.3 + 1e-9}));
}

// ------------------------------------------------------------ unit polygons

TableBuffer geometry_layer(std::vector<std::optional<std::string>> geom) {
  // Each row gets 1.0 in "v", so only the ".geom" text differs between cases. Null entries in geom
  // stay null.
  std::vector<double> v(geom.size(), 1.0);
  std::vector<Column> cols;
  cols.push_back(Column::doubles("v", v));
  cols.push_back(Column::strings(".geom", std::move(geom)));
  return TableBuffer("layer", std::move(cols));
}

// The rings and the log lines of one call, so tests can assert that only the over-limit cases log.
struct RingsRun {
  std::vector<std::optional<std::string>> rings;
  std::vector<LogLine> logs;
};

RingsRun unit_rings_of(const TableBuffer& layer, const std::vector<std::size_t>& kept) {
  // Logs are taken from a fresh single-thread context right after the call, so they hold only what
  // kept_unit_rings emitted.
  Context ctx(1, Mode::normal);
  RingsRun run;
  // The view points into layer's table, so layer must outlive this call.
  run.rings = kept_unit_rings(TableView(&layer.table()), kept, ctx);
  run.logs = ctx.take_logs();
  return run;
}

// The square's closing vertex repeats its first. kSquareRings is what kept_unit_rings gives for
// it: "x y" pairs joined by commas with the closing vertex dropped.
const std::string kSquare = "POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))";
const std::string kSquareRings = "0 0,1 0,1 1,0 1";

TEST(UnitRings, PolygonsOfTheKeptRowsInOrder) {
  // Row 1 is a triangle, row 2 has no geometry and row 3 has two parts.
  const TableBuffer layer = geometry_layer({kSquare, "POLYGON ((2 0, 3 0, 3 1, 2 0))", std::nullopt,
                                            "MULTIPOLYGON (((4 0, 5 0, 5 1, 4 0)), ((6 0, 7 0, 7 1, 6 0)))"});
  const RingsRun all = unit_rings_of(layer, {0, 1, 2, 3});
  ASSERT_EQ(all.rings.size(), 4u);
  EXPECT_EQ(all.rings[0], kSquareRings);
  // The closing "2 0" is dropped, leaving three vertices.
  EXPECT_EQ(all.rings[1], "2 0,3 0,3 1");
  EXPECT_EQ(all.rings[2], std::nullopt);
  // The parts of a multipolygon are joined by '|'.
  EXPECT_EQ(all.rings[3], "4 0,5 0,5 1|6 0,7 0,7 1");
  EXPECT_TRUE(all.logs.empty());
  // Rows 0 and 2 dropped: the rings of rows 1 and 3, in that order.
  const RingsRun kept = unit_rings_of(layer, {1, 3});
  // The output follows the kept indices, one entry per kept row.
  EXPECT_EQ(kept.rings, (std::vector<std::optional<std::string>>{all.rings[1], all.rings[3]}));
}

// A layer counts as polygons when one of its texts starts with exactly "POLYGON" or
// "MULTIPOLYGON". A leading blank or lower case does not count, and the polygon need not come
// first. Otherwise the result is empty rather than a list of nulls.
TEST(UnitRings, WhatCountsAsAPolygonLayer) {
  struct Case {
    const char* what;
    std::vector<std::optional<std::string>> geom;
    bool rings;
  };
  const Case cases[] = {
      {"points only", {"POINT (1 2)", "POINT (3 4)", std::nullopt}, false},
      {"a blank before POLYGON", {" " + kSquare, "POINT (3 4)"}, false},
      {"lower case", {"polygon ((0 0, 1 0, 1 1, 0 0))"}, false},
      {"MULTIPOLYGON first", {"MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)))", "POINT (3 4)"}, true},
      {"a polygon after nulls and points", {std::nullopt, "POINT (3 4)", kSquare}, true},
      {"nulls only", {std::nullopt, std::nullopt}, false},
  };
  for (const Case& c : cases) {
    // Only row 0 is kept, yet the whole layer's geometry decides: the last polygon case has a null
    // in row 0 and still gives rings.
    const RingsRun run = unit_rings_of(geometry_layer(c.geom), {0});
    EXPECT_EQ(!run.rings.empty(), c.rings) << c.what;
    EXPECT_TRUE(run.logs.empty()) << c.what;
  }
  // No ".geom" column, or one that is not text.
  std::vector<Column> cols;
  cols.push_back(Column::doubles("v", {1, 2}));
  // A layer without ".geom" gives no rings.
  EXPECT_TRUE(unit_rings_of(TableBuffer("layer", cols), {0, 1}).rings.empty());
  cols.push_back(Column::doubles(".geom", {1, 2}));
  // A numeric ".geom" gives no rings either.
  EXPECT_TRUE(unit_rings_of(TableBuffer("layer", cols), {0, 1}).rings.empty());
}

// Past either limit the rings come back empty and exactly one log line explains that the maps draw
// points.
TEST(UnitRings, BeyondTheDrawingLimitsTheMapsDrawPoints) {
  const std::string en = "The maps draw points, not the polygons (more than 100000 units or 500000 vertices).";
  const std::string zh = "地图以点绘制而非面(超过 100000 个单元或 500000 个顶点)。";
  std::string long_ring = "POLYGON ((";
  // 500000 copies of "0 0," plus the closing "0 0" make 500001 vertices, one over the limit.
  for (int i = 0; i < 500000; ++i) long_ring += "0 0,";
  long_ring += "0 0))";
  struct Case {
    const char* what;
    std::vector<std::optional<std::string>> geom;
    bool rings;
  };
  const Case cases[] = {
      {"100000 units", std::vector<std::optional<std::string>>(100000, kSquare), true},
      {"100001 units", std::vector<std::optional<std::string>>(100001, kSquare), false},
      {"500001 vertices", {long_ring}, false},
  };
  for (const Case& c : cases) {
    // Only row 0 is kept, yet 100001 rows trip the unit limit, so the count comes from the layer's
    // rows rather than from the kept ones.
    const RingsRun run = unit_rings_of(geometry_layer(c.geom), {0});
    EXPECT_EQ(!run.rings.empty(), c.rings) << c.what;
    if (c.rings) {
      EXPECT_TRUE(run.logs.empty()) << c.what;
      continue;
    }
    // One log line of kind 0 carrying both languages.
    ASSERT_EQ(run.logs.size(), 1u) << c.what;
    EXPECT_EQ(run.logs[0].kind, 0);
    EXPECT_EQ(run.logs[0].en, en);
    EXPECT_EQ(run.logs[0].zh, zh);
  }
}

}  // namespace
}  // namespace velmor::methods::lisp
