/*
 * Checks how coordinates are laid into a g x g grid of numbered cells. grid_cells_fast and
 * velmor::models::grid_cells must match the expected cells of grid_cells.csv and each other on
 * random points, including ties and points on interior breaks. The file also checks the error
 * texts that rethrow_grid_error substitutes for R's messages, the checks on a single coordinate
 * field, and axis_bins. Every expected error carries a status, an English text and a Chinese text.
 */
#include "methods/sie/grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "rcompat/sequence.hpp"
#include "sie_support.hpp"
#include "support/numbers.hpp"

namespace {

using namespace velmor::methods::sie;
using velmor::models::GridCells;
using namespace sie_test;

using velmor::testing::kInf;

// Compares all four fields of GridCells, so two implementations agree only if the bins, the cell
// numbers and the cell count are all the same.
void expect_same_cells(const GridCells& a, const GridCells& b) {
  EXPECT_EQ(a.cell, b.cell);
  EXPECT_EQ(a.n_cells, b.n_cells);
  EXPECT_EQ(a.x_bin, b.x_bin);
  EXPECT_EQ(a.y_bin, b.y_bin);
}

TEST(GridCells, NumbersOccupiedCellsByRowThenColumn) {
  // (1, 0) has codes (2, 1) and (0, 1) has (1, 2): the lower row comes first.
  const std::vector<double> x{1, 0}, y{0, 1};
  // grid_cells with fast false and true must give the same cells on the same points.
  for (bool fast : {false, true}) {
    const GridCells g = grid_cells(x, y, 2, fast);
    EXPECT_EQ(g.x_bin, (std::vector<std::int32_t>{2, 1}));
    EXPECT_EQ(g.y_bin, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(g.cell, (std::vector<std::int32_t>{1, 2}));
    // Only occupied cells are numbered: two of the four cells of the 2 x 2 grid.
    EXPECT_EQ(g.n_cells, 2);
  }
}

TEST(GridCells, BothImplementationsEqualR) {
  // Each case holds its inputs and expected outputs as text fields, which nums and codes parse; g
  // is stored as a number and cast to an integer.
  for (const auto& [id, c] : read_cases("grid_cells.csv")) {
    SCOPED_TRACE(id);
    const std::vector<double> x = nums(field(c, "x")), y = nums(field(c, "y"));
    const auto g = static_cast<std::int32_t>(nums(field(c, "g"))[0]);
    GridCells want;
    want.cell = codes(field(c, "cell"));
    want.n_cells = static_cast<std::int32_t>(nums(field(c, "n_cells"))[0]);
    want.x_bin = codes(field(c, "x_bin"));
    want.y_bin = codes(field(c, "y_bin"));
    expect_same_cells(grid_cells_fast(x, y, g), want);
    expect_same_cells(velmor::models::grid_cells(x, y, g), want);
  }
}

TEST(GridCells, FastEqualsSortingOnRandomPointsWithTiesAndBreakPoints) {
  // A fixed seed makes every run draw the same points.
  std::mt19937_64 rng(14);
  for (std::int32_t g : {2, 3, 5, 17, 100, 333, 1000}) {
    for (int trial = 0; trial < 4; ++trial) {
      SCOPED_TRACE(std::to_string(g) + " " + std::to_string(trial));
      // n is between 1 and 700 points.
      const std::size_t n = 1 + rng() % 700;
      std::uniform_real_distribution<double> u(-50, 250);
      std::vector<double> x(n), y(n);
      for (std::size_t i = 0; i < n; ++i) {
        x[i] = u(rng);
        // A coarse y gives many ties and empty rows.
        y[i] = std::floor(u(rng) / 25);
      }
      // The breaks are g + 1 evenly spaced values from min to max, so br[0] and br[g] are the
      // extremes and 1 + rng() % (g - 1) picks an interior index from 1 to g - 1; for g 2 that is
      // always index 1.
      if (n > 4) {
        // Points on interior breaks of x (the extremes stay where they are).
        const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
        const std::vector<double> br = velmor::r::seq_default_length_out(*lo, *hi, g + 1.0);
        for (std::size_t i = 0; i < n; ++i) {
          // Only points that are not the min or max are moved, so the extent and therefore the
          // breaks are unchanged.
          if (x[i] != *lo && x[i] != *hi && rng() % 3 == 0) x[i] = br[1 + rng() % (g - 1)];
        }
      }
      // A single point or a constant y has no extent and belongs to the error cases below, so
      // there is no grid to compare.
      if (n == 1 || *std::min_element(y.begin(), y.end()) == *std::max_element(y.begin(), y.end())) continue;
      expect_same_cells(grid_cells_fast(x, y, g), velmor::models::grid_cells(x, y, g));
    }
  }
}

TEST(GridCells, ErrorsOfRAreReworded) {
  const std::string no_extent_en =
      "The coordinates have no extent (or too little) in x or y, so no 4 x 4 grid can be laid over them (R: "
      "'breaks' are not unique).";
  const std::string no_extent_zh = "坐标在 x 或 y 方向没有(或几乎没有)范围,无法铺设 4 × 4 的格网(R:'breaks' are not unique)。";
  // With g 4 there are 5 breaks, and x spans only one step of a double above 1, so the breaks
  // cannot all be distinct.
  const double one_up = std::nextafter(1.0, 2.0);
  struct Row {
    const char* what;
    std::vector<double> x, y;
    std::int32_t status;
    std::string en, zh;
  };
  const std::vector<Row> rows = {
      {"one point", {1}, {1}, 2, no_extent_en, no_extent_zh},
      {"extent below distinct breaks", {1, one_up, 1}, {0, 1, 2}, 2, no_extent_en, no_extent_zh},
      {"infinite x", {0, kInf, 2}, {0, 1, 2}, 2, "A coordinate is infinite (R: seq(): 'to' must be a finite number.)",
       "坐标中有无穷大值(R:seq(): 'to' must be a finite number.)"},
      {"NaN y", {0, 1, 2}, {0, NAN, 2}, 2, "A coordinate is infinite (R: 'from' must be a finite number)",
       "坐标中有无穷大值(R:'from' must be a finite number)"},
      {"no points", {}, {}, 2, "A coordinate is infinite (R: 'from' must be a finite number)",
       "坐标中有无穷大值(R:'from' must be a finite number)"},
      {"unequal lengths pass", {0, 1}, {0}, 2, "The coordinates have different lengths.", "坐标长度不一致。"},
  };
  for (const Row& r : rows) {
    for (bool fast : {false, true}) {
      SCOPED_TRACE(std::string(r.what) + (fast ? " fast" : " sorting"));
      // caught runs the lambda and returns the status and both texts of what it throws, or nothing
      // if it throws nothing; every row must throw with either implementation.
      const auto e = caught([&] { grid_cells(r.x, r.y, 4, fast); });
      ASSERT_TRUE(e);
      EXPECT_EQ(e->status, r.status);
      EXPECT_EQ(e->en, r.en);
      EXPECT_EQ(e->zh, r.zh);
    }
  }
  // Cancellation and other errors pass unchanged, whatever their text.
  const auto rethrown = [](const velmor::Error& thrown) {
    return caught([&] {
      try {
        throw thrown;
      } catch (...) {
        rethrow_grid_error(4);
      }
    });
  };
  // A cancellation keeps its own status and text.
  const auto cancelled = caught([] {
    try {
      throw velmor::Cancelled();
    } catch (...) {
      rethrow_grid_error(4);
    }
  });
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->status, velmor::VELMOR_E_CANCELLED);
  EXPECT_EQ(cancelled->en, "Cancelled by the user.");
  const auto other = rethrown(velmor::Error(6, "Something else.", "别的。"));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 6);
  EXPECT_EQ(other->en, "Something else.");
  EXPECT_EQ(other->zh, "别的。");
  // The texts decide, not the status.
  const auto unique = rethrown(velmor::Error(7, "cut(): 'breaks' are not unique.", "x"));
  ASSERT_TRUE(unique);
  // Status 7 goes in and status 2 comes out: the 'breaks' are not unique text alone picks the
  // rewording.
  EXPECT_EQ(unique->status, 2);
  EXPECT_EQ(unique->en, no_extent_en);
}

TEST(GridCells, CoordinateFieldCheck) {
  const double nan = NAN;
  struct Row {
    const char* what;
    std::vector<double> v;
    std::string en;  // empty: passes
    std::string zh;
  };
  const std::string equal_en =
      "All values of the coordinate field 'lon' are equal: the points have no extent, so no grid can be laid over "
      "them (R: 'breaks' are not unique).";
  const std::string equal_zh = "坐标字段“lon”的值全部相同:点没有空间范围,无法铺设格网(R:'breaks' are not unique)。";
  const std::vector<Row> rows = {
      {"rows 3 and 5 infinite", {1, 2, kInf, 4, -kInf}, "The coordinate field 'lon' has an infinite value (row 3).",
       "坐标字段“lon”有无穷大值(第 3 行)。"},
      {"infinite after a NaN", {nan, 2, -kInf}, "The coordinate field 'lon' has an infinite value (row 3).",
       "坐标字段“lon”有无穷大值(第 3 行)。"},
      {"one value", {5}, equal_en, equal_zh},
      {"equal values and NaN", {5, nan, 5}, equal_en, equal_zh},
      {"all NaN", {nan, nan}, "", ""},
      {"empty", {}, "", ""},
      {"two values", {nan, 1, 2}, "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The field name passed here is the 'lon' quoted in the expected texts.
    const auto e = caught([&] { check_coordinate_field("lon", r.v); });
    if (r.en.empty()) {
      EXPECT_FALSE(e);
      continue;
    }
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, 2);
    EXPECT_EQ(e->en, r.en);
    EXPECT_EQ(e->zh, r.zh);
  }
}

TEST(GridCells, AxisBinsEmptyOnNaN) {
  // A NaN anywhere gives no codes at all. With g 4 over 0..8 the breaks are 0, 2, 4, 6, 8, so 2
  // and 6, which lie on interior breaks, take the lower bins 1 and 3, 2.5 falls in bin 2 and 8 in
  // bin 4.
  EXPECT_TRUE(axis_bins(3, std::vector<double>{1, NAN, 3}).empty());
  // Lowest value code 1, largest g, a value on an interior break the lower one.
  EXPECT_EQ(axis_bins(4, std::vector<double>{0, 8, 2, 2.5, 6}), (std::vector<std::int32_t>{1, 4, 1, 2, 3}));
}

}  // namespace
