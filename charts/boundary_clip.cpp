#include "charts/boundary_clip.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmor::charts {

namespace {

// The band of a height v, at most the last band; v is never below ymin here.
std::size_t band_of(double v, const PolygonEdgeIndex& index) {
  const std::size_t last = index.bands.size() - 1;
  const double q = (v - index.ymin) / index.band_height;
  if (!(q < static_cast<double>(last))) return last;
  return static_cast<std::size_t>(q);
}

// Calls f(a, b) for every edge of every ring: vertex i to vertex i + 1, and
// the last vertex back to the first.
template <class F>
void for_each_edge(const Polygon& polygon, F&& f) {
  for (const Ring& ring : polygon) {
    for (std::size_t i = 0; i < ring.size(); ++i) f(ring[i], ring[i + 1 < ring.size() ? i + 1 : 0]);
  }
}

// Number of bands the edge a-b is stored in.
std::size_t band_span(const Point& a, const Point& b, const PolygonEdgeIndex& index) {
  return band_of(std::max(a.y, b.y), index) - band_of(std::min(a.y, b.y), index) + 1;
}

bool contains(const PolygonEdgeIndex& index, double x, double y) {
  // Written so that a NaN coordinate never passes.
  if (!(index.xmin <= x && x <= index.xmax && index.ymin <= y && y <= index.ymax)) return false;
  const std::vector<Edge>& band = index.bands[band_of(y, index)];
  if (band.empty()) return false;
  // Even-odd rule on a ray towards +x; the crossing test comes first, so the
  // division never meets a horizontal edge.
  bool inside = false;
  for (const Edge& e : band) {
    if ((y < e.y1) != (y < e.y2) && x < e.x1 + ((y - e.y1) * (e.x2 - e.x1)) / (e.y2 - e.y1))
      inside = !inside;
  }
  return inside;
}

}  // namespace

PolygonEdgeIndex build_edge_index(const Polygon& polygon) {
  Bounds box;
  std::size_t vertices = 0;
  for (const Ring& ring : polygon) vertices += ring.size();
  box.add(polygon);

  PolygonEdgeIndex index;
  index.xmin = box.xmin;
  index.xmax = box.xmax;
  index.ymin = box.ymin;
  index.ymax = box.ymax;
  std::size_t band_count = static_cast<std::size_t>(std::sqrt(static_cast<double>(vertices)));
  if (band_count < 2) band_count = 1;

  // An edge is stored in every band its y range touches, so a boundary whose
  // edges all run from bottom to top would store V * sqrt(V) edges (tens of
  // gigabytes for a million vertices). Halving the band count until the
  // copies stay within kEdgeCopiesPerVertex * V bounds that; the inside test
  // answers the same for any band count, since every band holds all edges
  // that can cross a ray at its heights.
  constexpr std::size_t kEdgeCopiesPerVertex = 16;
  for (;;) {
    index.band_height = box.ymax > box.ymin ? (box.ymax - box.ymin) / static_cast<double>(band_count) : 1.0;
    index.bands.assign(band_count, {});
    if (band_count == 1) break;
    std::size_t copies = 0;
    for_each_edge(polygon, [&](const Point& a, const Point& b) { copies += band_span(a, b, index); });
    if (copies <= kEdgeCopiesPerVertex * vertices) break;
    band_count /= 2;
  }

  for_each_edge(polygon, [&](const Point& a, const Point& b) {
    const std::size_t lo = band_of(std::min(a.y, b.y), index);
    const std::size_t hi = band_of(std::max(a.y, b.y), index);
    for (std::size_t band = lo; band <= hi; ++band) index.bands[band].push_back({a.x, a.y, b.x, b.y});
  });
  return index;
}

MapOutline clip_to_boundary(std::span<const char* const> texts, std::span<const double> x,
                            std::span<const double> y) {
  MapOutline out;
  std::vector<Polygon> polygons;
  for (const char* text : texts) {
    if (text == nullptr) continue;
    Geometry g = parse_wkt(text);
    for (Polygon& polygon : g.polygons)
      if (!polygon.empty()) polygons.push_back(std::move(polygon));
  }
  if (polygons.empty()) return out;

  Bounds box;
  for (const Polygon& polygon : polygons) box.add(polygon);
  const unsigned digits = coordinate_digits(std::max(box.width(), box.height()));
  polygons_text(polygons, digits, out.boundary_rings);

  std::vector<PolygonEdgeIndex> indexes;
  indexes.reserve(polygons.size());
  for (const Polygon& polygon : polygons) indexes.push_back(build_edge_index(polygon));

  out.inside.assign(x.size(), 0);
  const std::size_t tested = std::min(x.size(), y.size());
  for (std::size_t j = 0; j < tested; ++j) {
    for (const PolygonEdgeIndex& index : indexes) {
      if (contains(index, x[j], y[j])) {
        out.inside[j] = 1;
        ++out.inside_count;
        break;
      }
    }
  }
  return out;
}

}  // namespace velmor::charts
