/*
 * Checks the WKT reader and the text it feeds. `parse_wkt` turns a C string into a `Geometry`,
 * which holds either one point or polygons, each a list of rings of x/y points.
 * `format_coordinate`, `ring_text` and `polygons_text` print that geometry with a chosen number of
 * decimals, and `coordinate_digits` picks that number from an extent. `parse_layer_polygons` takes
 * one WKT text per row and returns ring text per row, a vertex count, the extent and a status,
 * with limits on units and vertices. Point layers on a regular grid are turned into squares sized
 * by `grid_spacing`.
 */
#include "charts/wkt.hpp"

#include "core/error.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace velmor::charts {
namespace {

// Every polygon of a geometry as ring text with 6 decimals (enough for the
// coordinates below to print exactly), or "POINT x y", or "EMPTY".
std::string describe(const Geometry& g) {
  // A point wins over polygons. Six decimals is a fixed choice here, separate from the
  // `coordinate_digits` rule.
  if (g.has_point) return "POINT " + format_coordinate(6, g.point_x) + " " + format_coordinate(6, g.point_y);
  if (g.polygons.empty()) return "EMPTY";
  std::string out;
  // As the table shows, the output puts "," between points, ";" between rings and "|" between
  // polygons.
  polygons_text(g.polygons, 6, out);
  return out;
}

// Leading spaces are skipped but a tab is not, and the keyword is case sensitive. Z and M values
// are dropped, and extra POINT pairs are ignored. A bad number, a missing parenthesis, nan, inf or
// a magnitude of 2e15 makes the whole text EMPTY, while 1e15 is kept. Open rings and one-point
// rings pass as given.
TEST(ParseWkt, TableOfTexts) {
  struct Case {
    const char* wkt;
    const char* expected;
  };
  const Case cases[] = {
      {"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))", "0 0,10 0,10 10,0 10"},
      {"   POLYGON((0 0,1 0,1 1,0 0))", "0 0,1 0,1 1"},
      {"\tPOLYGON ((0 0, 1 0, 1 1, 0 0))", "EMPTY"},
      {"polygon ((0 0, 1 0, 1 1, 0 0))", "EMPTY"},
      {"MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), ((5 5, 6 5, 6 6, 5 5), (5.2 5.2, 5.4 5.2, 5.4 5.4, 5.2 5.2)))",
       "0 0,1 0,1 1|5 5,6 5,6 6;5.2 5.2,5.4 5.2,5.4 5.4"},
      {"POLYGON Z ((0 0 5, 1 0 5, 1 1 5, 0 0 5))", "0 0,1 0,1 1"},
      {"POLYGON ZM ((0 0 5 7, 1 0 5 7, 1 1 5 7, 0 0 5 7))", "0 0,1 0,1 1"},
      {"POLYGON ((0 0, 4 0, 4 4, 0 4, 0 0), (1 1, 2 1, 2 2, 1 1))", "0 0,4 0,4 4,0 4;1 1,2 1,2 2"},
      {"POLYGON EMPTY", "EMPTY"},
      {"MULTIPOLYGON EMPTY", "EMPTY"},
      {"LINESTRING (0 0, 1 1)", "EMPTY"},
      {"POLYGON ((0 0, a 0, 1 1, 0 0))", "EMPTY"},
      {"POLYGON ((0 0, 1 0, 1 1, 0 0", "EMPTY"},
      {"POLYGON ((0 0, 2e15 0, 1 1, 0 0))", "EMPTY"},
      {"POLYGON ((0 0, 1 nan, 1 1, 0 0))", "EMPTY"},
      {"POLYGON ((0 0, 1 inf, 1 1, 0 0))", "EMPTY"},
      {"POLYGON ((0 0, 1e15 0, 1 1, 0 0))", "0 0,1000000000000000 0,1 1"},
      {"POLYGON ((0,0))", "EMPTY"},
      {"", "EMPTY"},
      {"POINT (3 4)", "POINT 3 4"},
      {"POINT (3 4, 5 6)", "POINT 3 4"},
      {"POINT Z (3 4 9)", "POINT 3 4"},
      {"POINT EMPTY", "EMPTY"},
      {"POINT (3)", "EMPTY"},
      {"POLYGON ((0 0, 1 0, 1 2))", "0 0,1 0,1 2"},
      {"POLYGON ((7 8))", "7 8"},
  };
  // The failing text is streamed into the message so that a broken case can be found in the table.
  for (const Case& c : cases) EXPECT_EQ(describe(parse_wkt(c.wkt)), c.expected) << c.wkt;
  EXPECT_EQ(describe(parse_wkt(nullptr)), "EMPTY");
}

// The nesting is polygons, then rings, then points, and the closing point stays stored even though
// the text output drops it.
TEST(ParseWkt, MultipolygonStructureAndEmptyMember) {
  const Geometry g = parse_wkt(
      "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), ((5 5, 6 5, 6 6, 5 5), (5.2 5.2, 5.4 5.2, 5.4 5.4, 5.2 5.2)))");
  ASSERT_EQ(g.polygons.size(), 2u);
  EXPECT_EQ(g.polygons[0].size(), 1u);
  ASSERT_EQ(g.polygons[1].size(), 2u);
  EXPECT_EQ(g.polygons[1][1].size(), 4u);  // the closing point is kept in the geometry
  EXPECT_EQ(g.polygons[1][1][1].x, 5.4);
  EXPECT_FALSE(g.has_point);

  // An empty member is a polygon without rings.
  const Geometry e = parse_wkt("MULTIPOLYGON ((), ((0 0, 1 0, 1 1, 0 0)))");
  ASSERT_EQ(e.polygons.size(), 2u);
  EXPECT_TRUE(e.polygons[0].empty());
  EXPECT_EQ(e.polygons[1].size(), 1u);
}

// `read_coordinates` moves the cursor past the pairs it reads and stops on the ')' without taking
// it.
TEST(ReadCoordinates, StopsOnClosingParenthesis) {
  const char* text = "1 2, 3 4) rest";
  const char* cursor = text;
  Ring ring;
  ASSERT_TRUE(read_coordinates(cursor, ring));
  EXPECT_EQ(*cursor, ')');
  ASSERT_EQ(ring.size(), 2u);
  EXPECT_EQ(ring[1].x, 3.0);
  EXPECT_EQ(ring[1].y, 4.0);

  const char* open = "1 2, 3 4";
  cursor = open;
  Ring r2;
  // The text ends before any ')', so the read fails.
  EXPECT_FALSE(read_coordinates(cursor, r2));
}

// Values are rounded to the given decimals and trailing zeros and the point are trimmed. For
// example, 12.3456 at 3 gives 12.346, and -0.0001 at 3 rounds to -0 but prints "0". 2.5 at 0 gives
// "2", and a count of 1000 still prints plain "1".
TEST(FormatCoordinate, Table) {
  struct Case {
    unsigned digits;
    double value;
    const char* expected;
  };
  const Case cases[] = {
      {3, 1.5, "1.5"},        {3, 2.0, "2"},       {3, -0.0001, "0"},      {3, 12.3456, "12.346"},
      {0, -0.3, "0"},         {0, 2.5, "2"},       {0, 1234.0, "1234"},    {3, -0.0, "0"},
      {6, -1.25, "-1.25"},    {12, 0.1, "0.1"},    {2, 100.0, "100"},      {5, 3.000004, "3"},
      {1000, 1.0, "1"},
  };
  // The value is streamed so that a failing row can be told apart.
  for (const Case& c : cases) EXPECT_EQ(format_coordinate(c.digits, c.value), c.expected) << c.value;
  // A huge number is cut to the 63 characters of the buffer, not overrun.
  EXPECT_EQ(format_coordinate(12, 1e300).size(), 63u);
}

// `ring_text` appends to `out` without clearing it, and it drops a last point equal to the first.
TEST(RingText, ClosingPointAndThinning) {
  std::string out;
  ring_text({{0, 0}, {1, 0}, {1, 1}, {0, 0}}, 3, out);
  EXPECT_EQ(out, "0 0,1 0,1 1");

  out = "prefix:";
  ring_text({{0, 0}, {1, 0}, {1, 1}}, 3, out);  // open ring: all points, no separator added first
  EXPECT_EQ(out, "prefix:0 0,1 0,1 1");

  out.clear();
  ring_text({{2, 3}}, 3, out);
  EXPECT_EQ(out, "2 3");

  // 1.0001 and 1.0004 print alike with 3 decimals: the run collapses to one.
  out.clear();
  // The points print as "0 0", "1 0", "1 0", "1 1" and "0 0". The repeated "1 0" is skipped, and
  // the final "0 0" is dropped as the closing point.
  ring_text({{0, 0}, {1.0001, 0}, {1.0004, 0}, {1, 1}, {0, 0}}, 3, out);
  EXPECT_EQ(out, "0 0,1 0,1 1");
}

// The result matches ceil(-log10(extent * 1e-5)) held to 0..12. For extent 3, that is -log10(3e-5)
// = 4.52, which rounds up to 5. Extent 0 is its own case with 6.
TEST(CoordinateDigits, FollowsTheExtent) {
  EXPECT_EQ(coordinate_digits(0.0), 6u);
  EXPECT_EQ(coordinate_digits(100000.0), 0u);
  EXPECT_EQ(coordinate_digits(3.0), 5u);
  EXPECT_EQ(coordinate_digits(1e12), 0u);   // clamped below
  EXPECT_EQ(coordinate_digits(1e-12), 12u);  // clamped above
  EXPECT_EQ(coordinate_digits(1.0), 5u);
}

// `grid_spacing` sorts the values and removes duplicates in place. It returns the common step and
// writes the line count as span / step + 1: {0,2,6} gives 6 / 2 + 1 = 4. When there is no step, it
// returns 0.
TEST(GridSpacing, StepCountAndIrregular) {
  std::vector<double> v = {3, 1, 2, 1, 5, 4};
  double count = -1;
  EXPECT_EQ(grid_spacing(v, count), 1.0);
  EXPECT_EQ(count, 5.0);
  EXPECT_EQ(v, (std::vector<double>{1, 2, 3, 4, 5}));  // sorted and thinned in place

  std::vector<double> gaps = {0, 2, 6};  // step 2, 4 lines, one of them empty
  EXPECT_EQ(grid_spacing(gaps, count), 2.0);
  EXPECT_EQ(count, 4.0);

  std::vector<double> irregular = {0, 1, 2.5};
  count = -1;
  EXPECT_EQ(grid_spacing(irregular, count), 0.0);
  EXPECT_EQ(count, -1.0);  // not written

  std::vector<double> one = {7, 7};
  EXPECT_EQ(grid_spacing(one, count), 0.0);
  // The NaN is ignored, so 0, 1, 2 remain, with step 1 and 3 lines.
  std::vector<double> with_nan = {0, std::nan(""), 1, 2};
  EXPECT_EQ(grid_spacing(with_nan, count), 1.0);
  EXPECT_EQ(count, 3.0);
}

// A column of n polygons; square i covers [i, i+1] x [0, 1], 5 vertices each.
std::vector<std::string> square_row_texts(std::size_t n) {
  std::vector<std::string> texts;
  texts.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string a = std::to_string(i);
    const std::string b = std::to_string(i + 1);
    // Each ring repeats its first vertex to close, so a square counts 5 vertices but prints 4.
    texts.push_back("POLYGON ((" + a + " 0," + b + " 0," + b + " 1," + a + " 1," + a + " 0))");
  }
  return texts;
}

// The pointers borrow each string's buffer, so `texts` must stay alive and unchanged while they
// are used.
std::vector<const char*> pointers(const std::vector<std::string>& texts) {
  std::vector<const char*> p;
  p.reserve(texts.size());
  for (const std::string& t : texts) p.push_back(t.c_str());
  return p;
}

// Exactly `kMaxUnits` rows are accepted, and one more row of any kind trips the limit.
TEST(ParseLayerPolygons, UnitLimitAtAndOneAbove) {
  std::vector<std::string> texts = square_row_texts(kMaxUnits);
  bool overflow = true;
  LayerPolygons at = parse_layer_polygons(pointers(texts), &overflow);
  EXPECT_FALSE(overflow);
  EXPECT_EQ(at.status, 1);
  EXPECT_EQ(at.vertex_count, 5u * kMaxUnits);
  ASSERT_EQ(at.unit_rings.size(), kMaxUnits);
  EXPECT_EQ(at.unit_rings[2], "2 0,3 0,3 1,2 1");  // extent 100000: 0 digits

  texts.push_back("POINT (1 1)");  // a point row counts as a unit too
  // On overflow, the whole result is reset: no rings, no vertices and zero extent.
  LayerPolygons above = parse_layer_polygons(pointers(texts), &overflow);
  EXPECT_TRUE(overflow);
  EXPECT_EQ(above.status, 0);
  EXPECT_TRUE(above.unit_rings.empty());
  EXPECT_EQ(above.vertex_count, 0u);
  EXPECT_EQ(above.extent_x, 0.0);
}

// Point i is at x = i mod 1000, y = i / 1000, so point 1234 prints "234 1". The ring is left open,
// so it counts exactly n vertices.
TEST(ParseLayerPolygons, VertexLimitAtAndOneAbove) {
  // One ring of exactly kMaxVertices points (a fan along a line and back).
  auto ring_of = [](std::size_t n) {
    std::string t = "POLYGON ((";
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) t += ',';
      t += std::to_string(i % 1000) + " " + std::to_string(i / 1000);
    }
    return t + "))";
  };
  const std::string at_text = ring_of(kMaxVertices);
  const char* at_rows[] = {at_text.c_str()};
  bool overflow = true;
  LayerPolygons at = parse_layer_polygons(at_rows, &overflow);
  EXPECT_FALSE(overflow);
  EXPECT_EQ(at.status, 1);
  EXPECT_EQ(at.vertex_count, kMaxVertices);

  const std::string above_text = ring_of(kMaxVertices + 1);
  const char* above_rows[] = {above_text.c_str()};
  LayerPolygons above = parse_layer_polygons(above_rows, &overflow);
  EXPECT_TRUE(overflow);
  EXPECT_EQ(above.status, 0);
  // Without a flag the result is the same.
  EXPECT_EQ(parse_layer_polygons(above_rows).status, 0);
}

// Each point becomes a square one step wide centred on it. That gives 100 squares of 4 corners, or
// 400 vertices, while the extent still spans the points, 0..9.
TEST(ParseLayerPolygons, RegularPointGridBecomesSquares) {
  std::vector<std::string> texts;
  for (int j = 0; j < 10; ++j)
    for (int i = 0; i < 10; ++i) texts.push_back("POINT (" + std::to_string(i) + " " + std::to_string(j) + ")");
  bool overflow = true;
  const LayerPolygons p = parse_layer_polygons(pointers(texts), &overflow);
  EXPECT_FALSE(overflow);
  ASSERT_EQ(p.status, 1);
  EXPECT_EQ(p.vertex_count, 400u);
  EXPECT_EQ(p.extent_x, 9.0);
  EXPECT_EQ(p.extent_y, 9.0);
  ASSERT_EQ(p.unit_rings.size(), 100u);
  // Extent 9 gives ceil(-log10(9e-5)) = 5 decimals, trimmed.
  EXPECT_EQ(p.unit_rings[0], "-0.5 -0.5,0.5 -0.5,0.5 0.5,-0.5 0.5");
  // Rows go y outer, x inner, so index 23 is the point (3, 2), whose square covers 2.5..3.5 by
  // 1.5..2.5.
  EXPECT_EQ(p.unit_rings[23], "2.5 1.5,3.5 1.5,3.5 2.5,2.5 2.5");
  EXPECT_EQ(p.unit_rings[99], "8.5 8.5,9.5 8.5,9.5 9.5,8.5 9.5");
  EXPECT_TRUE(p.point_x.empty());
}

// After the null is inserted, the rows are the points (0 0), null, (2 0), (0 2), (2 2), (4 4),
// then the polygon. Five points outnumber one polygon, so points are squared with step 2. The null
// row and the polygon row get no text.
TEST(ParseLayerPolygons, SquaresKeepEmptyRowsAndPolygonRowsWithoutText) {
  std::vector<std::string> texts = {"POINT (0 0)", "POINT (2 0)", "POINT (0 2)", "POINT (2 2)", "POINT (4 4)"};
  texts.push_back("POLYGON ((0 0, 1 0, 1 1, 0 0))");
  std::vector<const char*> rows = pointers(texts);
  rows.insert(rows.begin() + 1, nullptr);
  const LayerPolygons p = parse_layer_polygons(rows);
  ASSERT_EQ(p.status, 1);
  ASSERT_EQ(p.unit_rings.size(), 7u);
  EXPECT_EQ(p.unit_rings[0], "-1 -1,1 -1,1 1,-1 1");  // step 2 on both axes
  EXPECT_EQ(p.unit_rings[5], "3 3,5 3,5 5,3 5");
  EXPECT_FALSE(p.unit_rings[1].has_value());
  EXPECT_FALSE(p.unit_rings[6].has_value());
}

// The generator is a fixed-seed linear congruence, so the coordinates are the same on every run.
// `%.17g` prints each double so that it reads back exactly.
TEST(ParseLayerPolygons, IrregularPointsStayPoints) {
  // 100 points with pseudo-random coordinates: no common step.
  std::vector<std::string> texts;
  unsigned s = 12345;
  auto next = [&s] {
    s = s * 1103515245u + 12345u;
    return static_cast<double>((s >> 8) % 1000003) / 997.0;
  };
  for (int i = 0; i < 100; ++i) {
    const double x = next();
    const double y = next();
    char buf[80];
    std::snprintf(buf, sizeof buf, "POINT (%.17g %.17g)", x, y);
    texts.emplace_back(buf);
  }
  std::vector<const char*> rows = pointers(texts);
  rows.push_back(nullptr);
  // With no grid, status 2 keeps one x/y per row, and the null row gets NA.
  const LayerPolygons p = parse_layer_polygons(rows);
  ASSERT_EQ(p.status, 2);
  EXPECT_TRUE(p.unit_rings.empty());
  EXPECT_EQ(p.vertex_count, 100u);
  ASSERT_EQ(p.point_x.size(), 101u);
  EXPECT_TRUE(velmor_is_na_real(p.point_x[100]));
  EXPECT_TRUE(velmor_is_na_real(p.point_y[100]));
  EXPECT_EQ(p.point_x[0], parse_wkt(texts[0].c_str()).point_x);
}

// Each list stays as points (status 2). The line has a single y value, three points are kept as
// points, and the diagonal covers 4 of 100 x 100 = 10000 cells.
TEST(ParseLayerPolygons, ThreePointsAndSparseGridsStayPoints) {
  // Points on one horizontal line have no y step.
  const char* line[] = {"POINT (0 0)", "POINT (1 0)", "POINT (2 0)", "POINT (3 0)", "POINT (4 0)"};
  EXPECT_EQ(parse_layer_polygons(line).status, 2);

  const char* three[] = {"POINT (0 0)", "POINT (1 0)", "POINT (0 1)"};
  EXPECT_EQ(parse_layer_polygons(three).status, 2);

  // 4 points on the diagonal of a 100 x 100 grid fill less than a tenth of it.
  const char* sparse[] = {"POINT (0 0)", "POINT (1 1)", "POINT (2 2)", "POINT (99 99)"};
  EXPECT_EQ(parse_layer_polygons(sparse).status, 2);
}

// When no row yields anything to draw, the status is 0 and `overflow` is written back as false.
TEST(ParseLayerPolygons, NothingToDrawAndTies) {
  const char* nothing[] = {nullptr, "LINESTRING (0 0, 1 1)", "POLYGON EMPTY"};
  bool overflow = true;
  const LayerPolygons none = parse_layer_polygons(nothing, &overflow);
  EXPECT_EQ(none.status, 0);
  EXPECT_FALSE(overflow);
  EXPECT_EQ(parse_layer_polygons({}).status, 0);

  // As many point rows as polygon rows: polygons; the point row gets no text.
  const char* tie[] = {"POINT (5 5)", "POLYGON ((0 0, 2 0, 2 2, 0 0))"};
  const LayerPolygons p = parse_layer_polygons(tie);
  ASSERT_EQ(p.status, 1);
  EXPECT_FALSE(p.unit_rings[0].has_value());
  EXPECT_EQ(p.unit_rings[1], "0 0,2 0,2 2");
  EXPECT_EQ(p.vertex_count, 4u);
  EXPECT_EQ(p.extent_x, 5.0);  // the point is part of the extent
}

// The two equal points make the second a closing point, so one point prints, at 6 decimals for
// extent 0.
TEST(ParseLayerPolygons, DigitsFollowTheExtent) {
  // All coordinates equal: extent 0, 6 decimals.
  const char* flat[] = {"POLYGON ((0.1234567 0.1234567, 0.1234567 0.1234567))"};
  EXPECT_EQ(parse_layer_polygons(flat).unit_rings[0], "0.123457 0.123457");
  // Extent 3: 5 decimals.
  const char* three[] = {"POLYGON ((0 0, 3 0, 3 1.234567, 0 0))"};
  // Extent 3 gives 5 decimals, so 1.234567 prints as 1.23457.
  EXPECT_EQ(parse_layer_polygons(three).unit_rings[0], "0 0,3 0,3 1.23457");
}

}  // namespace
}  // namespace velmor::charts
