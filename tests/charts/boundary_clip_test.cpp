#include "charts/boundary_clip.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace velmor::charts {
namespace {

const char* const kSquare = "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))";

TEST(ClipToBoundary, SquareEdgesAreHalfOpen) {
  const char* rows[] = {kSquare};
  const std::vector<double> x = {5, 15, 10, 0};
  const std::vector<double> y = {5, 5, 5, 5};
  const MapOutline o = clip_to_boundary(rows, x, y);
  EXPECT_EQ(o.boundary_rings, "0 0,10 0,10 10,0 10");
  // On the vertical edges the crossing test is strict: x = 0 is in, x = 10 out.
  EXPECT_EQ(o.inside, (std::vector<std::uint8_t>{1, 0, 0, 1}));
  EXPECT_EQ(o.inside_count, 2u);
  EXPECT_TRUE(o.unit_rings.empty());
}

TEST(ClipToBoundary, HoleExcludesItsArea) {
  const char* rows[] = {"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (4 4, 6 4, 6 6, 4 6, 4 4))"};
  const std::vector<double> x = {5, 2, 5, 8};
  const std::vector<double> y = {5, 2, 3, 8};
  const MapOutline o = clip_to_boundary(rows, x, y);
  EXPECT_EQ(o.boundary_rings, "0 0,10 0,10 10,0 10;4 4,6 4,6 6,4 6");
  EXPECT_EQ(o.inside, (std::vector<std::uint8_t>{0, 1, 1, 1}));
  EXPECT_EQ(o.inside_count, 3u);
}

TEST(ClipToBoundary, TwoRowsJoinedAndEitherHolds) {
  const char* rows[] = {kSquare, nullptr, "POINT (1 1)", "POLYGON ((20 0, 30 0, 30 10, 20 0))"};
  const std::vector<double> x = {5, 28, 15, 25};
  const std::vector<double> y = {5, 2, 5, 9};
  const MapOutline o = clip_to_boundary(rows, x, y);
  EXPECT_EQ(o.boundary_rings, "0 0,10 0,10 10,0 10|20 0,30 0,30 10");
  EXPECT_EQ(o.inside, (std::vector<std::uint8_t>{1, 1, 0, 0}));
  EXPECT_EQ(o.inside_count, 2u);
}

TEST(ClipToBoundary, NoPolygonGivesEmptyResult) {
  const std::vector<double> x = {1};
  const std::vector<double> y = {1};
  const char* points[] = {"POINT (1 1)", "MULTIPOLYGON ((), ())", nullptr};
  const MapOutline o = clip_to_boundary(points, x, y);
  EXPECT_TRUE(o.boundary_rings.empty());
  EXPECT_TRUE(o.inside.empty());
  EXPECT_EQ(o.inside_count, 0u);
  EXPECT_TRUE(clip_to_boundary({}, x, y).inside.empty());
}

TEST(ClipToBoundary, NanAndMissingYAreOutside) {
  const char* rows[] = {kSquare};
  const std::vector<double> x = {std::nan(""), 5, 5};
  const std::vector<double> y = {5, std::nan("")};  // the third point has no y
  const MapOutline o = clip_to_boundary(rows, x, y);
  EXPECT_EQ(o.inside, (std::vector<std::uint8_t>{0, 0, 0}));
  // No points at all: only the ring text.
  const MapOutline r = clip_to_boundary(rows, {}, {});
  EXPECT_EQ(r.boundary_rings, "0 0,10 0,10 10,0 10");
  EXPECT_TRUE(r.inside.empty());
}

// The even-odd test of one point over every edge of a closed ring (closing
// point repeated), without bands.
bool plain_inside(const Ring& ring, double x, double y) {
  bool in = false;
  for (std::size_t e = 0; e + 1 < ring.size(); ++e) {
    const Point& a = ring[e];
    const Point& b = ring[e + 1];
    if ((y < a.y) != (y < b.y) && x < a.x + ((y - a.y) * (b.x - a.x)) / (b.y - a.y)) in = !in;
  }
  return in;
}

// The ring as a POLYGON text that reads back to the same doubles.
std::string polygon_wkt(const Ring& ring) {
  std::string wkt = "POLYGON ((";
  for (std::size_t i = 0; i < ring.size(); ++i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%.17g %.17g", i > 0 ? "," : "", ring[i].x, ring[i].y);
    wkt += buf;
  }
  return wkt + "))";
}

// Points of a grid over [-11, 11] x [-11, 11], off the grid lines.
void test_grid(std::vector<double>& x, std::vector<double>& y) {
  for (int i = -55; i <= 55; ++i)
    for (int j = -55; j <= 55; ++j) {
      x.push_back(i * 0.2 + 0.013);
      y.push_back(j * 0.2 + 0.007);
    }
}

// A detailed boundary (a 400-gon approximating a circle) against a dense grid:
// the banded test must agree with a plain even-odd test over all edges.
TEST(ClipToBoundary, BandsAgreeWithPlainTest) {
  const double pi = 3.141592653589793;
  Ring star;
  for (int i = 0; i <= 400; ++i) {
    const int k = i % 400;
    const double r = (k % 2 == 0) ? 10.0 : 7.0;  // a star, so bands matter
    star.push_back({r * std::cos(2 * pi * k / 400), r * std::sin(2 * pi * k / 400)});
  }
  const std::string wkt = polygon_wkt(star);
  const Geometry g = parse_wkt(wkt.c_str());
  ASSERT_EQ(g.polygons.size(), 1u);
  const Ring& edges = g.polygons[0][0];

  std::vector<double> x;
  std::vector<double> y;
  test_grid(x, y);
  const char* rows[] = {wkt.c_str()};
  const MapOutline o = clip_to_boundary(rows, x, y);
  ASSERT_EQ(o.inside.size(), x.size());
  std::uint64_t count = 0;
  for (std::size_t p = 0; p < x.size(); ++p) {
    const bool in = plain_inside(edges, x[p], y[p]);
    ASSERT_EQ(o.inside[p], in ? 1 : 0) << x[p] << " " << y[p];
    count += in;
  }
  EXPECT_EQ(o.inside_count, count);
  EXPECT_GT(count, 1000u);
  // Short edges: the full floor(sqrt(401)) bands.
  EXPECT_EQ(build_edge_index(g.polygons[0]).bands.size(), 20u);
}

// A zigzag whose every edge runs from the bottom to the top would be stored
// once per band: 50 bands x 2500 edges. Fewer bands bound the copies to 16
// per vertex, and the inside test answers as before.
TEST(BuildEdgeIndex, TallEdgesUseFewerBands) {
  Ring ring;
  for (int i = 0; i < 2500; ++i) ring.push_back({-10.0 + i * 0.008, (i % 2 == 0) ? -10.0 : 10.0});
  ring.push_back(ring.front());
  const PolygonEdgeIndex idx = build_edge_index(Polygon{ring});
  std::size_t copies = 0;
  for (const auto& band : idx.bands) copies += band.size();
  EXPECT_LE(copies, 16u * ring.size());
  EXPECT_EQ(idx.bands.size(), 12u);  // 50 -> 25 -> 12
  EXPECT_EQ(idx.band_height, 20.0 / 12.0);

  const std::string wkt = polygon_wkt(ring);
  const char* rows[] = {wkt.c_str()};
  std::vector<double> x;
  std::vector<double> y;
  test_grid(x, y);
  const MapOutline o = clip_to_boundary(rows, x, y);
  std::uint64_t count = 0;
  for (std::size_t p = 0; p < x.size(); ++p) {
    const bool in = plain_inside(ring, x[p], y[p]);
    ASSERT_EQ(o.inside[p], in ? 1 : 0) << x[p] << " " << y[p];
    count += in;
  }
  EXPECT_GT(count, 100u);
}

TEST(BuildEdgeIndex, BandsAndHeight) {
  const Geometry g = parse_wkt("POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))");
  const PolygonEdgeIndex idx = build_edge_index(g.polygons[0]);
  // 5 vertices: floor(sqrt(5)) = 2 bands of height 5.
  ASSERT_EQ(idx.bands.size(), 2u);
  EXPECT_EQ(idx.band_height, 5.0);
  EXPECT_EQ(idx.xmin, 0.0);
  EXPECT_EQ(idx.ymax, 10.0);
  // Bottom edge in band 0; the two verticals in both; top edge in band 1;
  // the closing edge (0,0)-(0,0) in band 0.
  EXPECT_EQ(idx.bands[0].size(), 4u);
  EXPECT_EQ(idx.bands[1].size(), 3u);

  const PolygonEdgeIndex empty = build_edge_index(Polygon{});
  ASSERT_EQ(empty.bands.size(), 1u);
  EXPECT_EQ(empty.band_height, 1.0);
  EXPECT_TRUE(std::isinf(empty.xmin));

  const PolygonEdgeIndex flat = build_edge_index(parse_wkt("POLYGON ((0 3, 5 3, 9 3, 0 3))").polygons[0]);
  EXPECT_EQ(flat.band_height, 1.0);
}

}  // namespace
}  // namespace velmor::charts
