/*
 * Tests the helpers that turn table fields into complete numeric rows. numeric_columns converts
 * named fields to doubles, and complete_rows keeps only rows with no missing value in any column.
 * prepare_numeric combines the two with a minimum-row hook. RowMap gathers values onto the kept
 * rows and scatters results back, with missing values at the dropped rows. The file also covers
 * choosing a coordinate field pair, picking the layer table named in the parameters, and refusing
 * point sets that sit at a single place.
 */
#include "core/input_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "support/errors.hpp"
#include "support/numbers.hpp"

namespace {

using velmor::na_integer;

// kNA is the R NA real. kNaN is an ordinary NaN; complete_rows treats both as missing.
const double kNA = velmor_na_real();
using velmor::testing::Failure;
using velmor::testing::failure_of;
using velmor::testing::kInf;
using velmor::testing::kNaN;

// A table "layer" of 5 rows: d (double), i (integer), s (text), g (categorical).
struct Layer {
  // Each column is missing at a different row (d at 1, i at 2, s at 3, g at 4), so no row past 0
  // is complete in all four.
  std::vector<double> d = {1.5, kNA, 3.0, kInf, 5.0};
  std::vector<std::int32_t> i = {10, 20, na_integer, 40, 50};
  std::vector<const char*> s = {"a", "b", "c", nullptr, "e"};
  std::vector<std::int32_t> g = {1, 2, 1, 2, na_integer};
  std::vector<const char*> labels = {"p", "q"};
  // The velmor_column records point into this object's own vectors. The table is therefore valid
  // only while this Layer lives at its address.
  std::vector<velmor_column> columns;
  velmor_table table{};

  Layer() {
    columns.resize(4);
    // Record fields are name, type code, length, doubles, ints, strings, labels and label count.
    // Type 0 is double, 1 integer, 3 categorical and 4 text.
    columns[0] = {"d", 0, 5, d.data(), nullptr, nullptr, nullptr, 0};
    columns[1] = {"i", 1, 5, nullptr, i.data(), nullptr, nullptr, 0};
    columns[2] = {"s", 4, 5, nullptr, nullptr, s.data(), nullptr, 0};
    columns[3] = {"g", 3, 5, nullptr, g.data(), nullptr, labels.data(), 2};
    // Table record fields are name, column array, column count and row count.
    table = {"layer", columns.data(), 4, 5};
  }
};

// This is the hook numeric_columns calls for a field that is not numeric. It must throw, as
// [[noreturn]] requires.
[[noreturn]] void throw_not_numeric(const velmor::TableView& table, const velmor::ColumnView& column) {
  velmor::throw_error(velmor::VELMOR_E_INVALID_INPUT,
                      std::string(column.name()) + " of " + std::string(table.name()) + " is not numeric", "非数值");
}

// This is the minimum-rows hook for prepare_numeric. It receives the number of complete rows that
// were kept.
[[noreturn]] void throw_too_few(std::size_t kept) {
  velmor::throw_error(velmor::VELMOR_E_INVALID_INPUT, "only " + std::to_string(kept), "只有 " + std::to_string(kept));
}

TEST(NumericColumns, IntegersBecomeDoublesWithRNa) {
  Layer l;
  const velmor::TableView view(&l.table);
  // Columns come back in the order the names were asked for, so i is columns[0]. Integer NA
  // becomes the NA real, while infinity in d passes through as a value.
  const auto columns = velmor::numeric_columns(view, std::vector<std::string>{"i", "d"});
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0][0], 10.0);
  EXPECT_TRUE(velmor_is_na_real(columns[0][2]));
  EXPECT_TRUE(velmor_is_na_real(columns[1][1]));
  EXPECT_EQ(columns[1][3], kInf);
}

TEST(NumericColumns, FailuresComeInTheOrderTheNamesAreRead) {
  struct Case {
    std::vector<std::string> names;
    bool hook;
    const char* en;
  };
  // With a hook, each name is looked up and judged in turn. A text field fails through the hook
  // before a later missing name is reached, and a missing name read first fails with the lookup
  // error. Without a hook, a categorical field fails with the column view's type error.
  const std::vector<Case> cases = {
      {{"d", "s", "zz"}, true, "s of layer is not numeric"},          // the hook stops at the first
      {{"d", "zz", "s"}, true, "Field 'zz' not found in 'layer'."},  // a missing name first
      {{"g"}, false, "Field 'g' must be numeric (it is categorical)."},
  };
  for (const Case& c : cases) {
    Layer l;
    const velmor::TableView view(&l.table);
    // A null hook makes numeric_columns use its default failure for non-numeric fields.
    const Failure f = failure_of([&] { velmor::numeric_columns(view, c.names, c.hook ? throw_not_numeric : nullptr); });
    EXPECT_EQ(f.status, velmor::VELMOR_E_INVALID_INPUT);
    EXPECT_EQ(f.en, c.en);
  }
}

TEST(NotNumericNames, ListsAllAfterEveryNameIsFound) {
  Layer l;
  const velmor::TableView view(&l.table);
  // All non-numeric names are returned, in request order; the integer and double fields are left
  // out.
  EXPECT_EQ(velmor::not_numeric_names(view, std::vector<std::string>{"s", "d", "g", "i"}),
            (std::vector<std::string>{"s", "g"}));
  // The missing zz fails even though the non-numeric s comes first, because every name must be
  // found before any is judged.
  EXPECT_EQ(failure_of([&] { velmor::not_numeric_names(view, std::vector<std::string>{"s", "zz"}); }).en,
            "Field 'zz' not found in 'layer'.");
}

TEST(CompleteRows, NaNAndNaDropARowAndInfinityStays) {
  // Column 0 has NaN at row 1 and column 1 has NA at row 4. Infinity at row 3 counts as a value,
  // so rows 0, 2 and 3 stay and 2 are dropped.
  const std::vector<std::vector<double>> columns = {{1, kNaN, 3, kInf, 5}, {1, 2, 3, 4, kNA}};
  const velmor::RowMap map = velmor::complete_rows(5, columns);
  EXPECT_EQ(map.kept, (std::vector<std::size_t>{0, 2, 3}));
  EXPECT_EQ(map.dropped(), 2);
  // A row past a column's end counts as missing.
  EXPECT_EQ(velmor::complete_rows(3, std::vector<std::vector<double>>{{1, 2}}).kept, (std::vector<std::size_t>{0, 1}));
}

TEST(CompleteRows, EveryTypeHasItsOwnMissingValue) {
  Layer l;
  const velmor::TableView view(&l.table);
  const std::vector<velmor::ColumnView> columns = {view.column("d"), view.column("i"), view.column("s"),
                                                   view.column("g")};
  // d NA at 1, i NA at 2, s null at 3, g NA at 4: only row 0 is complete.
  EXPECT_EQ(velmor::complete_rows(5, columns).kept, (std::vector<std::size_t>{0}));
  // Only the text column is passed. Its null at row 3 is the one missing value, so rows 0, 1, 2
  // and 4 remain.
  EXPECT_EQ(velmor::complete_rows(5, std::span(columns).subspan(2, 1)).kept, (std::vector<std::size_t>{0, 1, 2, 4}));
}

TEST(PrepareNumeric, GathersTheCompleteRowsOrFailsWithTheMethodsMessage) {
  Layer l;
  const velmor::TableView view(&l.table);
  // d is NA at row 1 and i is NA at row 2, leaving rows 0, 3 and 4. Those three rows meet the
  // minimum of 3, and each column is gathered to just those rows.
  const velmor::PreparedColumns p = velmor::prepare_numeric(view, std::vector<std::string>{"d", "i"}, 3, throw_too_few);
  EXPECT_EQ(p.rows.kept, (std::vector<std::size_t>{0, 3, 4}));
  EXPECT_EQ(p.columns[0], (std::vector<double>{1.5, kInf, 5.0}));
  EXPECT_EQ(p.columns[1], (std::vector<double>{10, 40, 50}));
  // Asking for at least 4 rows when only 3 are complete calls throw_too_few with 3. Its texts
  // reach the caller unchanged.
  const Failure f =
      failure_of([&] { velmor::prepare_numeric(view, std::vector<std::string>{"d", "i"}, 4, throw_too_few); });
  EXPECT_EQ(f.en, "only 3");
  EXPECT_EQ(f.zh, "只有 3");
}

TEST(RowMap, ScatterPutsMissingAtTheDroppedRows) {
  // This map covers 5 original rows and keeps rows 1 and 3. scatter puts the i-th value at kept[i]
  // and fills every other row with a missing value.
  const velmor::RowMap map{5, {1, 3}};
  const std::vector<double> back = map.scatter(std::vector<double>{7.0, 8.0});
  ASSERT_EQ(back.size(), 5u);
  EXPECT_TRUE(velmor_is_na_real(back[0]));
  EXPECT_EQ(back[1], 7.0);
  EXPECT_TRUE(velmor_is_na_real(back[2]));
  EXPECT_EQ(back[3], 8.0);
  EXPECT_TRUE(velmor_is_na_real(back[4]));
  // For integers the caller passes the fill value explicitly.
  EXPECT_EQ(map.scatter(std::vector<std::int32_t>{1, 2}, na_integer),
            (std::vector<std::int32_t>{na_integer, 1, na_integer, 2, na_integer}));
  // gather takes the entries at the kept rows: 10 from row 1 and 30 from row 3.
  EXPECT_EQ(map.gather(std::vector<int>{0, 10, 20, 30, 40}), (std::vector<int>{10, 30}));
}

TEST(RowMap, PositionsFindEachKeptRowAmongTheKept) {
  const velmor::RowMap map{6, {0, 2, 5}};
  constexpr std::size_t kNone = 99;
  // For each original row, positions gives its index among the kept rows, or the marker if the row
  // was dropped. Row 5 is the third kept row, so it maps to 2.
  EXPECT_EQ(map.positions(kNone), (std::vector<std::size_t>{0, kNone, 1, kNone, kNone, 2}));
  // With nothing kept, every row gets the marker.
  EXPECT_EQ((velmor::RowMap{2, {}}).positions(kNone), (std::vector<std::size_t>{kNone, kNone}));
}

// Columns of three rows under the names a method may look for its points in.
struct CoordinateLayer {
  // nan holds no usable value (NaN, NA, NaN). some has a value only at row 1, which is enough for
  // a test that needs one value.
  std::vector<double> nan = {kNaN, kNA, kNaN};
  std::vector<double> some = {kNaN, 2.0, kNaN};
  std::vector<std::int32_t> ints = {1, 2, 3};
  std::vector<const char*> texts = {"a", "b", "c"};
  std::vector<velmor_column> columns;
  velmor_table table{};

  // Each (name, kind): 'n' all NaN, 'v' one value, 'i' integer, 's' text.
  explicit CoordinateLayer(const std::vector<std::pair<const char*, char>>& fields) {
    for (const auto& [name, kind] : fields) {
      switch (kind) {
        // All columns of one kind share the same three-row vectors. Type 0 is double, 1 integer
        // and 4 text.
        case 'n': columns.push_back({name, 0, 3, nan.data(), nullptr, nullptr, nullptr, 0}); break;
        case 'v': columns.push_back({name, 0, 3, some.data(), nullptr, nullptr, nullptr, 0}); break;
        case 'i': columns.push_back({name, 1, 3, nullptr, ints.data(), nullptr, nullptr, 0}); break;
        default: columns.push_back({name, 4, 3, nullptr, nullptr, texts.data(), nullptr, 0}); break;
      }
    }
    // The row count is fixed at 3 to match the shared vectors.
    table = {"points", columns.data(), static_cast<std::int32_t>(columns.size()), 3};
  }
};

// This is the hook require_coordinates calls when no candidate pair passes.
[[noreturn]] void throw_no_points(const velmor::TableView& table) {
  velmor::throw_error(velmor::VELMOR_E_INVALID_INPUT, "no points in " + std::string(table.name()),
                      std::string(table.name()) + " 没有点");
}

TEST(Coordinates, TheFirstCandidateThatPassesItsTestIsTaken) {
  using velmor::CoordinateCandidate;
  using velmor::CoordinateTest;
  // A candidate is an x name, a y name and an optional test. Without a test, both fields only have
  // to be present, whatever their type. kXHasValue also needs a non-missing value in x, and
  // kNumeric needs both fields to be numeric.
  const CoordinateCandidate geometry_then_xy[] = {{".x", ".y", CoordinateTest::kXHasValue}, {"x", "y"}};
  const CoordinateCandidate geometry_then_lonlat[] = {{".x", ".y"}, {"lon", "lat"}};
  const CoordinateCandidate numeric_geometry[] = {{".x", ".y", CoordinateTest::kNumeric}};
  struct Case {
    std::span<const CoordinateCandidate> candidates;
    std::vector<std::pair<const char*, char>> fields;
    const char* x;  // nullptr: none found
  };
  // Candidate order decides, not field order. In the sixth case lon and lat come first in the
  // table, yet the all-NaN .x/.y pair is taken because its candidate is listed first and has no
  // test.
  const std::vector<Case> cases = {
      {geometry_then_xy, {{".x", 'v'}, {".y", 'n'}, {"x", 'v'}, {"y", 'v'}}, ".x"},  // x alone needs a value
      {geometry_then_xy, {{".x", 'n'}, {".y", 'v'}, {"x", 'v'}, {"y", 'v'}}, "x"},   // all-missing geometry
      {geometry_then_xy, {{".x", 'i'}, {".y", 'i'}}, ".x"},
      {geometry_then_xy, {{".x", 'n'}, {".y", 'v'}}, nullptr},
      {geometry_then_xy, {{"x", 's'}, {"y", 's'}}, "x"},  // present is enough for x and y
      {geometry_then_lonlat, {{"lon", 'v'}, {"lat", 'v'}, {".x", 'n'}, {".y", 'n'}}, ".x"},
      {geometry_then_lonlat, {{".x", 'v'}, {"lon", 'v'}, {"lat", 'v'}}, "lon"},  // half a pair is no pair
      {geometry_then_lonlat, {{"x", 'v'}, {"y", 'v'}}, nullptr},
      {numeric_geometry, {{".x", 'i'}, {".y", 'v'}}, ".x"},
      {numeric_geometry, {{".x", 'v'}, {".y", 's'}}, nullptr},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    const Case& c = cases[k];
    CoordinateLayer l(c.fields);
    const velmor::TableView view(&l.table);
    // find_coordinates returns the (x, y) names of the first passing candidate, or nothing.
    // require_coordinates returns the same pair or calls the hook.
    const auto found = velmor::find_coordinates(view, c.candidates);
    if (c.x == nullptr) {
      EXPECT_FALSE(found.has_value());
      const Failure f = failure_of([&] { velmor::require_coordinates(view, c.candidates, throw_no_points); });
      EXPECT_EQ(f.status, velmor::VELMOR_E_INVALID_INPUT);
      EXPECT_EQ(f.en, "no points in points");
      EXPECT_EQ(f.zh, "points 没有点");
      continue;
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->first, c.x);
    // The y of the pair comes with its x.
    const std::string y = found->first == ".x" ? ".y" : found->first == "x" ? "y" : "lat";
    EXPECT_EQ(found->second, y);
    EXPECT_EQ(velmor::require_coordinates(view, c.candidates, throw_no_points), *found);
  }
}

TEST(LayerTable, TheNamedLayerOrThePrimaryInput) {
  CoordinateLayer first({{"a", 'v'}}), second({{"b", 'v'}});
  second.table.name = "second";
  // The first table record is the primary input.
  const velmor_table tables[] = {first.table, second.table};
  const velmor::Inputs inputs(tables, 2);
  // Without a layer member the primary input is used. Otherwise the table is looked up by name,
  // and an unknown name fails with the missing-input error.
  EXPECT_EQ(velmor::layer_table(velmor::Params::parse("{}"), inputs).name(), "points");
  EXPECT_EQ(velmor::layer_table(velmor::Params::parse(R"({"layer": "second"})"), inputs).name(), "second");
  const Failure f = failure_of([&] { velmor::layer_table(velmor::Params::parse(R"({"layer": "third"})"), inputs); });
  EXPECT_EQ(f.en, "Input 'third' is missing.");
}

// A refusal names the layer, the coordinate fields and the points at the one
// place; everything else passes.
TEST(DistinctLocations, PointsAtOnePlaceAreRefusedAndTwoPlacesPass) {
  struct Case {
    const char* label;
    std::vector<double> x, y;
    std::int64_t points;  // the count in the refusal; -1 when it passes
  };
  // In the second case, rows 1 and 2 each have a NaN or NA coordinate and are passed over, leaving
  // rows 0 and 3 both at (3, 4), so the count is 2. Coordinates compare as doubles: -0 equals 0,
  // while 3.0000000000000004 is a different double from 3.
  const std::vector<Case> cases = {
      {"two points at one place", {3.0, 3.0}, {4.0, 4.0}, 2},
      {"rows with a NaN coordinate are passed over", {3.0, 9.0, kNA, 3.0}, {4.0, kNaN, 1.0, 4.0}, 2},
      {"-0 and 0 are one place", {-0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}, 3},
      {"infinite coordinates alike", {kInf, kInf}, {kInf, kInf}, 2},
      {"x differs at the last row", {3.0, 3.0, 3.0000000000000004}, {4.0, 4.0, 4.0}, -1},
      {"y differs at the last row", {3.0, 3.0, 3.0}, {4.0, 4.0, 5.0}, -1},
      {"two places", {1.0, 2.0, 1.0, 2.0}, {1.0, 2.0, 1.0, 2.0}, -1},
      {"one point alone", {3.0}, {4.0}, -1},
      {"one located point among NaN rows", {3.0, kNaN}, {4.0, 4.0}, -1},
      {"no rows", {}, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The arguments are the layer name, the x and y field names, and the coordinate columns.
    const Failure f = failure_of([&] { velmor::require_distinct_locations("plots", "lon", "lat", c.x, c.y); });
    if (c.points < 0) {
      // A passing case must throw nothing, and the English text is printed if it did.
      EXPECT_FALSE(f.failed()) << f.en;
      continue;
    }
    const std::string n = std::to_string(c.points);
    EXPECT_EQ(f.status, velmor::VELMOR_E_INVALID_INPUT);
    // The count in the message is the number of rows used, so rows skipped for a NaN coordinate
    // are not counted.
    EXPECT_EQ(f.en, "All " + n +
                        " points of layer 'plots' are at one place: the coordinate fields 'lon' and 'lat' hold the "
                        "same values in every row used, so every distance between the points is 0 and the result "
                        "would not rest on their locations. Check the coordinates (an export or a join may have lost "
                        "them); at least two different locations are needed.");
    EXPECT_EQ(f.zh, "图层“plots”的全部 " + n +
                        " 个点位于同一位置:坐标字段“lon”和“lat”在所用的每一行中取值相同,点间距离全为 0,结果将与位置"
                        "无关。请检查坐标(导出或连接时可能丢失了坐标);至少需要两个不同的位置。");
  }
}

TEST(DistinctLocations, ALayerWithoutANameIsNotNamed) {
  const std::vector<double> x = {5.0, 5.0}, y = {6.0, 6.0};
  // With an empty layer name, the phrase naming the layer is left out of both texts.
  const Failure f = failure_of([&] { velmor::require_distinct_locations("", ".x", ".y", x, y); });
  EXPECT_EQ(f.status, velmor::VELMOR_E_INVALID_INPUT);
  EXPECT_EQ(f.en.substr(0, 55), "All 2 points are at one place: the coordinate fields '.");
  EXPECT_EQ(f.zh.substr(0, f.zh.find(':')), "全部 2 个点位于同一位置");
}

}  // namespace
