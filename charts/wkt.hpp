// Polygons and points from well-known text, and the compact ring text that the
// host draws polygons from: "x y" pairs joined by ",", the rings of a polygon
// by ";" (outer ring first), the polygons of a unit or boundary by "|".
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmor::charts {

struct Point {
  double x = 0.0;
  double y = 0.0;
};
using Ring = std::vector<Point>;
// The first ring is the outer one, further rings are holes. Orientation,
// closure and nesting are taken as they come.
using Polygon = std::vector<Ring>;

// Bounding box of the points added so far: +inf / -inf before the first.
struct Bounds {
  double xmin = std::numeric_limits<double>::infinity();
  double xmax = -std::numeric_limits<double>::infinity();
  double ymin = std::numeric_limits<double>::infinity();
  double ymax = -std::numeric_limits<double>::infinity();
  bool any = false;

  void add(double x, double y) {
    if (x < xmin) xmin = x;
    if (x > xmax) xmax = x;
    if (y < ymin) ymin = y;
    if (y > ymax) ymax = y;
    any = true;
  }
  void add(const Polygon& polygon) {
    for (const Ring& ring : polygon)
      for (const Point& p : ring) add(p.x, p.y);
  }
  // Width and height, 0 while no point was added.
  double width() const { return any ? xmax - xmin : 0.0; }
  double height() const { return any ? ymax - ymin : 0.0; }
};

// One parsed text: polygons or a point, never both; empty when unreadable.
struct Geometry {
  std::vector<Polygon> polygons;
  double point_x = 0.0;
  double point_y = 0.0;
  bool has_point = false;
};

// Drawing limits of one layer: above them a map leaves the layer's polygons out.
inline constexpr std::size_t kMaxUnits = 100000;
inline constexpr std::size_t kMaxVertices = 500000;

// A ring-text column of a whole layer.
struct LayerPolygons {
  // 0 nothing to draw (no geometry, or the limits were exceeded); 1 ring texts
  // in unit_rings; 2 points not drawn as squares, in point_x / point_y.
  std::int32_t status = 0;
  std::vector<std::optional<std::string>> unit_rings;
  std::vector<double> point_x;
  std::vector<double> point_y;
  std::uint64_t vertex_count = 0;
  double extent_x = 0.0;
  double extent_y = 0.0;
};

// Reads a POINT, POLYGON or MULTIPOLYGON text; never fails (unreadable input,
// a null pointer included, gives an empty geometry).
Geometry parse_wkt(const char* text);

// Reads the "x y, x y, ..." list of one ring at the cursor, appending to ring.
// True when the list ends at ")", which the cursor is then left on.
bool read_coordinates(const char*& cursor, Ring& ring);

// A coordinate printed with the given number of decimals, trailing zeros (and
// a trailing point) dropped, never "-0".
std::string format_coordinate(unsigned digits, double value);

// Appends the ring text of one ring to out: the closing point left out, runs
// of points that print alike written once.
void ring_text(const Ring& ring, unsigned digits, std::string& out);

// Appends the text of a unit or boundary: polygons joined by "|", the rings of
// each by ";", each ring by ring_text.
void polygons_text(const std::vector<Polygon>& polygons, unsigned digits, std::string& out);

// Decimals that resolve about a hundred-thousandth of a layer's extent (the
// larger of its width and height): 6 for an extent of 0, else 0..12.
unsigned coordinate_digits(double extent);

// Grid step of the values (sorted and thinned to distinct values in place, NaN
// dropped), or 0 when they are not on a regular grid; count receives the
// number of grid lines when the step is not 0.
double grid_spacing(std::vector<double>& values, double& count);

// Ring texts of a ".geom" column, one per row (a null entry has no geometry),
// within the drawing limits. A point layer on a near-regular grid becomes
// squares. *overflow (when given) is set to whether the limits were exceeded.
LayerPolygons parse_layer_polygons(std::span<const char* const> texts, bool* overflow = nullptr);

}  // namespace velmor::charts
