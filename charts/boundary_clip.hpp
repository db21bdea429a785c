// Which map points lie inside a study-area boundary given as well-known text.
#pragma once

#include "charts/wkt.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmor::charts {

// The boundary and unit outlines of a map with the inside mask of its rows,
// shared by the map writers of several methods.
struct MapOutline {
  // Ring text of every boundary polygon, joined by "|"; empty when only unit
  // polygons are known.
  std::string boundary_rings;
  // One byte per map row: 1 when its point lies inside the boundary.
  std::vector<std::uint8_t> inside;
  std::uint64_t inside_count = 0;
  // One entry per map row: the unit ring text of the row, absent where it has
  // none; empty when the rows' layer has no usable polygons.
  std::vector<std::optional<std::string>> unit_rings;
};

struct Edge {
  double x1;
  double y1;
  double x2;
  double y2;
};

// Edges of one polygon sorted into about sqrt(V) horizontal bands, so that a
// point tests only the edges of its own band (fewer bands when the edges span
// so many that their copies would pass 16 per vertex).
struct PolygonEdgeIndex {
  double xmin;
  double xmax;
  double ymin;
  double ymax;
  double band_height;
  std::vector<std::vector<Edge>> bands;
};

PolygonEdgeIndex build_edge_index(const Polygon& polygon);

// Parses the boundary texts (null entries skipped) and tests each point
// (x[j], y[j]) against the boundary polygons; holes exclude their area. A
// point without a y (y shorter than x) counts as outside. unit_rings stays
// empty.
MapOutline clip_to_boundary(std::span<const char* const> texts, std::span<const double> x,
                            std::span<const double> y);

}  // namespace velmor::charts
