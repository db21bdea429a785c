#include "charts/wkt.hpp"

#include "core/error.hpp"
#include "core/number_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace velmor::charts {

namespace {

bool starts_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Coordinates beyond this are taken as garbage, not as a place on a map.
constexpr double kMaxCoordinate = 1e15;

// Polygons of one parse, when P = depth at which a "(" opens a polygon:
// 0 for POLYGON, 1 for MULTIPOLYGON.
bool scan_polygons(const char* open, int polygon_depth, std::vector<Polygon>& polygons) {
  const std::int64_t ring_depth = polygon_depth + 1;
  // 64 bits: a text of more than 2^31 parentheses must not overflow the count.
  std::int64_t depth = 0;
  const char* c = open;
  while (*c != '\0') {
    if (*c == '(') {
      if (depth == polygon_depth) polygons.emplace_back();
      if (depth != ring_depth) {
        ++depth;
        ++c;
        continue;
      }
      const char* cursor = c + 1;
      Ring ring;
      if (!read_coordinates(cursor, ring) || polygons.empty()) return false;
      polygons.back().push_back(std::move(ring));
      depth = ring_depth + 1;
      c = cursor;  // the ring's ")", handled below like any other
      continue;
    }
    if (*c == ')') --depth;
    ++c;
  }
  return true;
}

// The corners of the grid cell around each point, counter-clockwise from the
// lower left, not closed.
std::string square_text(double x, double y, double sx, double sy, unsigned digits) {
  const std::string x0 = format_coordinate(digits, x - sx * 0.5);
  const std::string x1 = format_coordinate(digits, sx * 0.5 + x);
  const std::string y0 = format_coordinate(digits, y - sy * 0.5);
  const std::string y1 = format_coordinate(digits, sy * 0.5 + y);
  std::string t;
  t.reserve(4 * (x0.size() + y1.size()) + 8);
  t.append(x0).append(" ").append(y0).append(",");
  t.append(x1).append(" ").append(y0).append(",");
  t.append(x1).append(" ").append(y1).append(",");
  t.append(x0).append(" ").append(y1);
  return t;
}

}  // namespace

Geometry parse_wkt(const char* text) {
  Geometry g;
  if (text == nullptr) return g;
  const char* p = text;
  while (*p == ' ') ++p;

  int polygon_depth = 0;
  if (starts_with(p, "MULTIPOLYGON")) {
    polygon_depth = 1;
  } else if (starts_with(p, "POLYGON")) {
    polygon_depth = 0;
  } else if (starts_with(p, "POINT")) {
    const char* open = std::strchr(p, '(');
    if (open == nullptr) return g;
    const char* cursor = open + 1;
    Ring pairs;
    if (!read_coordinates(cursor, pairs)) return g;
    g.point_x = pairs.front().x;
    g.point_y = pairs.front().y;
    g.has_point = true;
    return g;
  } else {
    return g;
  }

  const char* open = std::strchr(p, '(');  // none for an EMPTY geometry
  if (open == nullptr) return g;
  if (!scan_polygons(open, polygon_depth, g.polygons)) g.polygons.clear();
  return g;
}

bool read_coordinates(const char*& cursor, Ring& ring) {
  const char* p = cursor;
  for (;;) {
    char* end = nullptr;
    const double x = std::strtod(p, &end);
    if (end == p) break;
    p = end;
    const double y = std::strtod(p, &end);
    if (end == p) break;
    p = end;
    // Written as "not within" so that NaN fails as well as infinities.
    if (!(std::fabs(x) <= kMaxCoordinate) || !(std::fabs(y) <= kMaxCoordinate)) break;
    ring.push_back({x, y});
    // Anything up to the next "," or ")" is skipped: blanks, and a third or
    // fourth ordinate (Z, M).
    while (*p != '\0' && *p != ')' && *p != ',') ++p;
    if (*p == ')') {
      cursor = p;
      return true;
    }
    if (*p == '\0') break;
    ++p;  // past ","
  }
  cursor = p;
  return false;
}

std::string format_coordinate(unsigned digits, double value) {
  // Beyond 63 characters the buffer cuts the text anyway; the cap only keeps
  // the precision a valid int.
  const int precision = static_cast<int>(std::min(digits, 64u));
  std::string t = format_limited(64, "%.*f", precision, value);
  if (t.find('.') != std::string::npos) {
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
  }
  if (t == "-0") t = "0";
  return t;
}

void ring_text(const Ring& ring, unsigned digits, std::string& out) {
  std::size_t n = ring.size();
  if (n >= 2 && ring[n - 1].x == ring[0].x && ring[n - 1].y == ring[0].y) --n;
  std::string previous;
  std::string t;
  for (std::size_t i = 0; i < n; ++i) {
    t = format_coordinate(digits, ring[i].x);
    t += ' ';
    t += format_coordinate(digits, ring[i].y);
    if (i > 0 && t == previous) continue;
    if (i > 0) out += ',';
    out += t;
    std::swap(previous, t);
  }
}

void polygons_text(const std::vector<Polygon>& polygons, unsigned digits, std::string& out) {
  for (std::size_t p = 0; p < polygons.size(); ++p) {
    if (p > 0) out += '|';
    const Polygon& polygon = polygons[p];
    for (std::size_t r = 0; r < polygon.size(); ++r) {
      if (r > 0) out += ';';
      ring_text(polygon[r], digits, out);
    }
  }
}

unsigned coordinate_digits(double extent) {
  if (!(extent > 0.0)) return 6;
  const double d = std::ceil(-std::log10(extent * 1e-05));
  if (!(d > 0.0)) return 0;
  if (d > 12.0) return 12;
  return static_cast<unsigned>(d);
}

double grid_spacing(std::vector<double>& values, double& count) {
  // A NaN is on no grid line; it is dropped so that sorting stays well defined.
  std::erase_if(values, [](double v) { return std::isnan(v); });
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  if (values.size() < 2) return 0.0;

  double step = values[1] - values[0];
  for (std::size_t i = 2; i < values.size(); ++i) step = std::min(step, values[i] - values[i - 1]);

  const double first = values.front();
  for (double v : values) {
    const double b = (v - first) / step;
    const double r = std::round(b);
    if (step * std::fabs(b - r) > step * 1e-06) return 0.0;
  }
  const double lines = std::round((values.back() - first) / step) + 1.0;
  if (!(lines < 1e15)) return 0.0;
  count = lines;
  return step;
}

LayerPolygons parse_layer_polygons(std::span<const char* const> texts, bool* overflow) {
  if (overflow != nullptr) *overflow = false;
  LayerPolygons out;

  // One pass: parse, count and measure. Once a limit is passed the layer will
  // not be drawn whatever follows, so the pass stops there.
  std::vector<Geometry> geometries(texts.size());
  std::size_t point_rows = 0;
  std::size_t polygon_rows = 0;
  std::uint64_t vertices = 0;
  Bounds bounds;
  bool exceeded = false;
  for (std::size_t i = 0; i < texts.size() && !exceeded; ++i) {
    if (texts[i] == nullptr) continue;
    Geometry& g = geometries[i];
    g = parse_wkt(texts[i]);
    if (g.has_point) {
      ++point_rows;
      bounds.add(g.point_x, g.point_y);
    } else if (!g.polygons.empty()) {
      ++polygon_rows;
      for (const Polygon& polygon : g.polygons) {
        for (const Ring& ring : polygon) vertices += ring.size();
        bounds.add(polygon);
      }
    }
    exceeded = vertices > kMaxVertices || polygon_rows + point_rows > kMaxUnits;
  }
  if (point_rows == 0 && polygon_rows == 0) return out;
  if (exceeded) {
    if (overflow != nullptr) *overflow = true;
    return out;
  }

  out.extent_x = bounds.width();
  out.extent_y = bounds.height();
  const unsigned digits = coordinate_digits(std::max(out.extent_x, out.extent_y));
  out.unit_rings.assign(texts.size(), std::nullopt);

  if (polygon_rows < point_rows) {
    std::vector<double> xs;
    std::vector<double> ys;
    xs.reserve(point_rows);
    ys.reserve(point_rows);
    for (const Geometry& g : geometries) {
      if (!g.has_point) continue;
      xs.push_back(g.point_x);
      ys.push_back(g.point_y);
    }
    double nx = 0.0;
    double ny = 0.0;
    const double sx = grid_spacing(xs, nx);
    const double sy = grid_spacing(ys, ny);
    // Squares only where the points fill at least a tenth of their grid.
    if (point_rows > 3 && sx > 0.0 && sy > 0.0 &&
        (nx * 0.1) * ny <= static_cast<double>(point_rows)) {
      out.status = 1;
      out.vertex_count = 4 * static_cast<std::uint64_t>(point_rows);
      for (std::size_t i = 0; i < geometries.size(); ++i) {
        const Geometry& g = geometries[i];
        if (g.has_point) out.unit_rings[i] = square_text(g.point_x, g.point_y, sx, sy, digits);
      }
      return out;
    }
    out.status = 2;
    out.unit_rings.clear();
    out.vertex_count = point_rows;
    out.point_x.assign(texts.size(), velmor_na_real());
    out.point_y.assign(texts.size(), velmor_na_real());
    for (std::size_t i = 0; i < geometries.size(); ++i) {
      if (!geometries[i].has_point) continue;
      out.point_x[i] = geometries[i].point_x;
      out.point_y[i] = geometries[i].point_y;
    }
    return out;
  }

  out.status = 1;
  out.vertex_count = vertices;
  for (std::size_t i = 0; i < geometries.size(); ++i) {
    if (geometries[i].polygons.empty()) continue;
    std::string text;
    polygons_text(geometries[i].polygons, digits, text);
    out.unit_rings[i] = std::move(text);
  }
  return out;
}

}  // namespace velmor::charts
