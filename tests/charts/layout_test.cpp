/*
 * Checks the numeric helpers behind chart sizing and grid detection against tables of inputs and
 * exact expected doubles. The cases cover the map aspect ratio, panel column counts, panel widths
 * and heights, estimated text widths, placing axis values on evenly spaced lines, and the
 * regular-grid test for point sets. Results are compared with EXPECT_EQ, so any change in rounding
 * or in the order of operations fails.
 */
#include "charts/grid.hpp"
#include "charts/layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace velmor::charts {
namespace {

TEST(MapAspect, Table) {
  struct Case {
    std::vector<double> x;
    std::vector<double> y;
    double expected;
  };
  const double nan = std::nan("");
  // A 4 by 3 extent gives 3/4 = 0.75. A zero y range clamps up to 0.15, a ratio of 100 clamps down
  // to 1.5, and 0.5 stands whenever no ratio can be formed.
  const Case cases[] = {
      {{}, {1, 2}, 0.5},
      {{1, 2}, {}, 0.5},
      {{3, 3, 3}, {0, 1, 2}, 0.5},     // all x equal
      {{0, 10}, {5, 5}, 0.15},         // y range 0
      {{0, 1}, {0, 100}, 1.5},         // clamped above
      {{0, 4}, {0, 3}, 0.75},
      {{2, 0, 4, 1}, {1, 3, 0, 2}, 0.75},  // extremes anywhere in the sequence
      {{nan, 1, 2}, {0, 1, 2}, 0.5},   // a NaN first x: no x range
      {{0, 1, 2}, {nan, 1, 2}, 0.5},   // a NaN first y: no ratio
      {{0, nan, 2}, {0, 1, nan}, 0.5},  // later NaNs are passed over: ratio 1/2
  };
  for (const Case& c : cases) EXPECT_EQ(map_aspect(c.x, c.y), c.expected);
}

TEST(PanelLayout, ColumnsWidthsHeights) {
  // The counts follow the ceiling of the square root: 5 to 9 panels take 3 columns and 10 to 16
  // take 4. Zero and negatives come back unchanged, and 46340 squared is exactly 2147395600, so
  // that count near the int limit gets no extra column.
  const std::pair<int, int> columns[] = {{0, 0}, {1, 1}, {3, 3}, {4, 2}, {5, 3}, {9, 3},
                                         {10, 4}, {16, 4}, {17, 5}, {-2, -2}, {2147395600, 46340}};
  for (auto [n, c] : columns) EXPECT_EQ(panel_columns(n), c) << n;

  // The results are 190 split over the columns unless the given width is smaller. 190/3 = 63.33 is
  // below 70, 190/2 = 95 gives way to 90, and zero columns give the full 190 under 200.
  EXPECT_EQ(panel_width(3, 70.0), 63.333333333333336);
  EXPECT_EQ(panel_width(2, 90.0), 90.0);
  EXPECT_EQ(panel_width(0, 200.0), 190.0);
  EXPECT_EQ(panel_width(3, 50.0), 50.0);

  // The height adds 22 to width times aspect, 45 + 22 = 67; the short form adds 11, 45 + 11 = 56.
  EXPECT_EQ(panel_height(90.0, 0.5), 67.0);
  EXPECT_EQ(panel_height_short(90.0, 0.5), 56.0);
  // Product rounded before the sum: 0.1 * 3 = 0.30000000000000004, + 22.
  EXPECT_EQ(panel_height(0.1, 3.0), 0.30000000000000004 + 22.0);
}

TEST(TextWidth, BytesByKind) {
  EXPECT_EQ(text_width_mm(""), 0.0);
  // Each ASCII byte adds the same width, so "ab" is twice 1.5522222222222222.
  EXPECT_EQ(text_width_mm("ab"), 3.1044444444444443);
  EXPECT_EQ(text_width_mm("\xE5\x9C\xB0"), 2.822222222222222);  // 地
  EXPECT_EQ(text_width_mm("\xC3\xA9"), 1.6933333333333331);      // é
  // Sum in byte order: a, 地, é.
  double w = 0.0;
  w += 1.5522222222222222;
  w += 2.822222222222222;
  w += 1.6933333333333331;
  EXPECT_EQ(text_width_mm("a\xE5\x9C\xB0\xC3\xA9"), w);
  // The em dash is three bytes like 地 but takes the narrower width of é.
  EXPECT_EQ(text_width_mm("\xE2\x80\x94"), 1.6933333333333331);  // em dash, lead 0xE2
}

TEST(GridAxis, Table) {
  struct Case {
    std::vector<double> values;
    bool ok;
    std::vector<std::int64_t> positions;
    double lines;
  };
  const Case cases[] = {
      {{0, 10, 20, 30}, true, {0, 1, 2, 3}, 4},
      {{30, 0, 20, 10, 10}, true, {3, 0, 2, 1, 1}, 4},
      {{0, 10, 20, 35}, false, {}, 0},
      {{5, 5, 5}, false, {}, 0},
      {{}, false, {}, 0},
      {{0, 10, 20, 20.000001}, true, {0, 1, 2, 2}, 3},
      {{0, 1, 2.005}, true, {0, 1, 2}, 3},
      {{0, 1, 2.02}, false, {}, 0},
      {{0, 2, 6}, true, {0, 1, 3}, 4},
      {{0, 1, std::nan("")}, false, {}, 0},
      {{0, 1, std::numeric_limits<double>::infinity()}, false, {}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::int64_t> positions;
    // Starts at -1 so that a call leaving lines unset cannot match the table.
    double lines = -1;
    const bool ok = grid_axis(c.values, positions, lines);
    EXPECT_EQ(ok, c.ok) << ::testing::PrintToString(c.values);
    // Positions and lines are compared only when both the expected and the actual result succeed;
    // a mismatch in ok is already reported above.
    if (!c.ok || !ok) continue;
    EXPECT_EQ(positions, c.positions);
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(IsRegularGrid, FillAndCollisions) {
  EXPECT_TRUE(is_regular_grid(std::vector<double>{0, 1, 0, 1}, std::vector<double>{0, 0, 1, 1}));

  // x and y each span 10 lines; 24 occupied cells of 100 fail, 25 pass.
  auto spanning = [](int cells) {
    std::vector<double> x = {0, 9};
    std::vector<double> y = {0, 9};
    for (int i = 0; static_cast<int>(x.size()) < cells; ++i) {
      x.push_back(i % 10);
      y.push_back(1 + i / 10);  // rows 1..8 never hold the two corners
    }
    return std::pair{x, y};
  };
  auto [x24, y24] = spanning(24);
  EXPECT_FALSE(is_regular_grid(x24, y24));
  auto [x25, y25] = spanning(25);
  EXPECT_TRUE(is_regular_grid(x25, y25));

  // The repeated point (1, 1) puts two points into one cell.
  EXPECT_FALSE(is_regular_grid(std::vector<double>{0, 1, 0, 1, 1}, std::vector<double>{0, 0, 1, 1, 1}));
  // Unequal lengths, no points at all and a single point each fail.
  EXPECT_FALSE(is_regular_grid(std::vector<double>{0, 1}, std::vector<double>{0}));
  EXPECT_FALSE(is_regular_grid(std::vector<double>{}, std::vector<double>{}));
  EXPECT_FALSE(is_regular_grid(std::vector<double>{3}, std::vector<double>{4}));
}

}  // namespace
}  // namespace velmor::charts
