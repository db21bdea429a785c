/*
 * Builds a bucket grid over a fixed point set and answers neighbour queries on it. The constructor
 * sizes the grid from the bounding box of the finite points and stores each cell's point indices
 * contiguously, counting-sort style, so cell_start and point_ids together form a compressed cell
 * index. Every query walks cells outward from its own cell through visit_ring and for_points, and
 * stops once no unvisited cell can hold a closer point. The k-nearest and radius queries are built
 * for three arithmetic policies, which decide how keys and squared distances are computed.
 */
#include "methods/gcf/field/point_grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "gcf/model/arith.hpp"
#include "spatial/index.hpp"

namespace velmor::gcf {

namespace {

bool finite_point(const PointGrid& g, std::int64_t i) {
  const auto at = static_cast<std::size_t>(i);
  return std::isfinite(g.x[at]) && std::isfinite(g.y[at]);
}

// Visits the cells of ring r around (cx, cy) in ascending row, then column:
// the border of the square of side 2r + 1, clipped to the grid. Returns
// whether any cell was visited. Only border cells are touched, so a ring
// costs O(r) however large the grid.
template <class Visit>
bool visit_ring(const PointGrid& g, std::int64_t cx, std::int64_t cy, std::int64_t r, Visit&& visit) {
  // Ring 0 is the centre cell alone and is visited without clipping, so cx and cy are taken to be
  // grid coordinates.
  if (r == 0) {
    visit(cy * g.nx + cx);
    return true;
  }
  const std::int64_t r0 = cy - r, r1 = cy + r, c0 = cx - r, c1 = cx + r;
  const std::int64_t cl = std::max<std::int64_t>(0, c0), ch = std::min<std::int64_t>(g.nx - 1, c1);
  const bool left = c0 >= 0, right = c1 <= g.nx - 1;
  bool any = false;
  auto whole_row = [&](std::int64_t row) {
    for (std::int64_t col = cl; col <= ch; ++col) {
      visit(row * g.nx + col);
      any = true;
    }
  };
  // The top and bottom rows of the ring span the clipped column range in full. The side columns
  // cover only the rows strictly between them, so no corner cell is visited twice.
  if (r0 >= 0) whole_row(r0);
  if (left || right) {
    const std::int64_t lo = std::max<std::int64_t>(0, r0 + 1), hi = std::min<std::int64_t>(g.ny - 1, r1 - 1);
    for (std::int64_t row = lo; row <= hi; ++row) {
      if (left) visit(row * g.nx + c0);
      if (right) visit(row * g.nx + c1);
      any = true;
    }
  }
  if (r1 <= g.ny - 1) whole_row(r1);
  return any;
}

template <class Fn>
void for_points(const PointGrid& g, std::int64_t cell, Fn&& fn) {
  const auto c = static_cast<std::size_t>(cell);
  // A cell's points are point_ids[cell_start[c]] up to, but not including, point_ids[cell_start[c
  // + 1]].
  for (std::int32_t t = g.cell_start[c]; t < g.cell_start[c + 1]; ++t) fn(g.point_ids[static_cast<std::size_t>(t)]);
}

// Floor of a cell-space quotient as a column or row bound, clamped while
// still a double; NaN gives nothing usable (empty range).
std::int64_t lower_bound_of(double q) { return q > 0.0 ? static_cast<std::int64_t>(std::min(q, 9e18)) : 0; }

}  // namespace

PointGrid::PointGrid(const std::vector<double>& xs, const std::vector<double>& ys, double requested_cell)
    : x(xs), y(ys), n(static_cast<std::int64_t>(xs.size())) {
  // Point indices are stored as int32, so the point count must fit in one.
  if (xs.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw_error(VELMOR_E_INVALID_INPUT, "Too many points for the neighbour index.", "点数过多,无法建立邻域索引。");
  }
  // The maxima are locals and the minima are members kept for cell lookups. If no point is finite,
  // the minima keep their initial zeros.
  double max_x = 0.0, max_y = 0.0;
  bool first = true;
  for (std::int64_t i = 0; i < n; ++i) {
    if (!finite_point(*this, i)) continue;
    const double px = x[static_cast<std::size_t>(i)], py = y[static_cast<std::size_t>(i)];
    if (first) {
      min_x = max_x = px;
      min_y = max_y = py;
      first = false;
    } else {
      min_x = std::min(min_x, px);
      max_x = std::max(max_x, px);
      min_y = std::min(min_y, py);
      max_y = std::max(max_y, py);
    }
  }
  const spatial::GridLayout layout =
      spatial::grid_layout(min_x, max_x, min_y, max_y, requested_cell, static_cast<std::size_t>(n));
  cell = layout.cell;
  nx = layout.nx;
  ny = layout.ny;
  const auto cells = static_cast<std::size_t>(nx * ny);
  cell_start.assign(cells + 1, 0);
  // cell_at remembers each point's cell, with -1 for a non-finite point, so the filling pass need
  // not recompute cells.
  std::vector<std::int64_t> cell_at(static_cast<std::size_t>(n), -1);
  for (std::int64_t i = 0; i < n; ++i) {
    if (!finite_point(*this, i)) continue;
    const std::int64_t c = cell_of(x[static_cast<std::size_t>(i)], y[static_cast<std::size_t>(i)]);
    cell_at[static_cast<std::size_t>(i)] = c;
    // Each count goes one slot ahead. After the prefix sum, cell_start[c] is then the first slot
    // of cell c, e.g. counts 2, 0, 3 give cell_start {0, 2, 2, 5}.
    ++cell_start[static_cast<std::size_t>(c) + 1];
  }
  for (std::size_t c = 0; c < cells; ++c) cell_start[c + 1] += cell_start[c];
  point_ids.resize(static_cast<std::size_t>(cell_start[cells]));
  // next starts at each cell's first slot and advances as points are placed. Placing i in
  // ascending order keeps each cell's ids ascending.
  std::vector<std::int32_t> next(cell_start.begin(), cell_start.end() - 1);
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t c = cell_at[static_cast<std::size_t>(i)];
    if (c < 0) continue;
    point_ids[static_cast<std::size_t>(next[static_cast<std::size_t>(c)]++)] = static_cast<std::int32_t>(i);
  }
}

std::int64_t PointGrid::column_of(double px) const { return spatial::grid_cell_coord(px, min_x, cell, nx); }
std::int64_t PointGrid::row_of(double py) const { return spatial::grid_cell_coord(py, min_y, cell, ny); }
std::int64_t PointGrid::cell_of(double px, double py) const { return row_of(py) * nx + column_of(px); }

template <class P>
std::vector<std::int32_t> knn_query(const PointGrid& g, std::int64_t i, std::int32_t k) {
  std::vector<std::int32_t> out;
  // An empty list comes back for k < 1, fewer than two points, an out-of-range index or a
  // non-finite point.
  if (k < 1 || g.n < 2 || i < 0 || i >= g.n || !finite_point(g, i)) return out;
  const double xi = g.x[static_cast<std::size_t>(i)], yi = g.y[static_cast<std::size_t>(i)];
  const std::int64_t cx = g.column_of(xi), cy = g.row_of(yi);
  struct Candidate {
    double key;
    std::int32_t id;
  };
  std::vector<Candidate> cand;
  std::vector<double> squares, pick;
  const auto kk = static_cast<std::size_t>(k);
  for (std::int64_t r = 0;; ++r) {
    const bool visited = visit_ring(g, cx, cy, r, [&](std::int64_t c) {
      for_points(g, c, [&](std::int32_t j) {
        if (j == i) return;
        const double dx = g.x[static_cast<std::size_t>(j)] - xi, dy = g.y[static_cast<std::size_t>(j)] - yi;
        cand.push_back({P::knn_key(dx, dy), j});
        squares.push_back(dx * dx + dy * dy);
      });
    });
    // Any point in a cell outside rings 0..r is at least r cells away along x or y, so at least r
    // * cell from the query. Once that exceeds the k-th smallest distance found, no unseen point
    // can enter the k nearest, and 1.000000001 leaves room for rounding. Example: with cell 1 and
    // a k-th distance of 2.5, ring 3 stops the walk. nth_element runs on a copy because squares
    // keeps growing.
    if (cand.size() >= kk) {
      pick = squares;
      std::nth_element(pick.begin(), pick.begin() + (k - 1), pick.end());
      if (static_cast<double>(r) * g.cell > std::sqrt(pick[kk - 1]) * 1.000000001) break;
    }
    // With fewer than k candidates overall, the walk ends once a ring visits no cell and lies
    // beyond nx + ny.
    if (!visited && r > g.nx + g.ny) break;
  }
  // Ranking uses the policy's key, with ties going to the lower index. The k winners are then
  // resorted by index.
  std::sort(cand.begin(), cand.end(), [](const Candidate& a, const Candidate& b) {
    return a.key < b.key || (a.key == b.key && a.id < b.id);
  });
  const std::size_t take = std::min(kk, cand.size());
  out.reserve(take);
  for (std::size_t t = 0; t < take; ++t) out.push_back(cand[t].id);
  std::sort(out.begin(), out.end());
  return out;
}

template <class P>
void radius_query(const PointGrid& g, std::int64_t i, std::vector<std::int32_t>& ids, std::vector<double>& dists,
                  std::vector<IdDistance>& pairs, double r) {
  ids.clear();
  dists.clear();
  pairs.clear();
  // Writing the test as !(r >= 0.0) also rejects a NaN radius.
  if (i < 0 || i >= g.n || !finite_point(g, i) || !(r >= 0.0)) return;
  const double xi = g.x[static_cast<std::size_t>(i)], yi = g.y[static_cast<std::size_t>(i)];
  // The cell range is computed in doubles so a huge r or coordinate cannot overflow an integer. A
  // box wholly off any side of the grid returns nothing.
  const double qc0 = std::floor(((xi - r) - g.min_x) / g.cell), qc1 = std::floor(((r + xi) - g.min_x) / g.cell);
  const double qr0 = std::floor(((yi - r) - g.min_y) / g.cell), qr1 = std::floor(((r + yi) - g.min_y) / g.cell);
  if (!(qc1 >= 0.0) || !(qr1 >= 0.0) || !(qc0 <= static_cast<double>(g.nx - 1)) ||
      !(qr0 <= static_cast<double>(g.ny - 1)))
    return;
  // lower_bound_of maps negatives to 0 and caps at 9e18 before the cast, and the upper ends are
  // clipped to the last column and row. Example: with cell 1, min_x 0, xi 0.5 and r 2, qc0 =
  // floor(-1.5) gives 0 and qc1 = floor(2.5) gives 2.
  const std::int64_t c0 = lower_bound_of(qc0), r0 = lower_bound_of(qr0);
  const std::int64_t c1 = std::min(g.nx - 1, lower_bound_of(qc1)), r1 = std::min(g.ny - 1, lower_bound_of(qr1));
  for (std::int64_t row = r0; row <= r1; ++row) {
    for (std::int64_t col = c0; col <= c1; ++col) {
      for_points(g, row * g.nx + col, [&](std::int32_t j) {
        const double dx = g.x[static_cast<std::size_t>(j)] - xi, dy = g.y[static_cast<std::size_t>(j)] - yi;
        const double d = std::sqrt(P::squared_distance(dx, dy));
        // The scanned cells cover a square around the circle, so only d <= r is kept. Point i
        // itself is kept at d = 0.
        if (d <= r) pairs.push_back({j, d});
      });
    }
  }
  // Cells are scanned row by row, so ids arrive out of order; ids are unique, so sorting by id
  // fixes the output order.
  std::sort(pairs.begin(), pairs.end(), [](const IdDistance& a, const IdDistance& b) { return a.id < b.id; });
  ids.reserve(pairs.size());
  dists.reserve(pairs.size());
  for (const IdDistance& p : pairs) {
    ids.push_back(p.id);
    dists.push_back(p.distance);
  }
}

std::pair<std::int64_t, double> nearest_point(const PointGrid& g, double px, double py) {
  double best = std::numeric_limits<double>::infinity();
  std::int64_t best_index = -1;
  // No distance from a non-finite coordinate can win; skip the ring walk.
  if (g.point_ids.empty() || !std::isfinite(px) || !std::isfinite(py)) return {best_index, best};
  const std::int64_t cx = g.column_of(px), cy = g.row_of(py);
  for (std::int64_t r = 0;; ++r) {
    visit_ring(g, cx, cy, r, [&](std::int64_t c) {
      for_points(g, c, [&](std::int32_t j) {
        const double dx = g.x[static_cast<std::size_t>(j)] - px, dy = g.y[static_cast<std::size_t>(j)] - py;
        // fma fixes how the sum is rounded. Equal distances go to the lower index.
        const double d = std::sqrt(std::fma(dy, dy, dx * dx));
        if (d < best || (d == best && j < best_index)) {
          best = d;
          best_index = j;
        }
      });
    });
    const double reach = static_cast<double>(r) * g.cell;
    if (best_index >= 0) {
      // The plain reach test is only trusted when px >= min_x and py >= min_y. Otherwise the walk
      // waits for one more cell of reach.
      if (reach >= best && px >= g.min_x && py >= g.min_y) break;
      if (reach >= g.cell + best) break;
    }
    // This is a hard stop once rings lie past every cell.
    if (r > g.nx + g.ny + 2) break;
  }
  return {best_index, best};
}

double typical_spacing(const PointGrid& g) {
  if (g.n < 2) return std::nan("");
  const std::int64_t s = g.n / 5000;
  // Below 10000 points every point is sampled; otherwise every (n / 5000)-th point is sampled. For
  // example, 23000 points give step 4 and 5750 samples.
  const std::int64_t step = s >= 2 ? s : 1;
  std::vector<double> found;
  for (std::int64_t i = 0; i < g.n; i += step) {
    // The neighbour comes from the SwiftArith policy whatever the caller's policy, and its
    // distance is recomputed with fma.
    const std::vector<std::int32_t> near = knn_query<SwiftArith>(g, i, 1);
    if (near.empty()) continue;
    const auto j = static_cast<std::size_t>(near[0]), at = static_cast<std::size_t>(i);
    const double dx = g.x[j] - g.x[at], dy = g.y[j] - g.y[at];
    found.push_back(std::sqrt(std::fma(dy, dy, dx * dx)));
  }
  if (found.empty()) return std::nan("");
  std::sort(found.begin(), found.end());
  // For an even count this takes the upper middle value, e.g. found[2] of four.
  return found[found.size() / 2];
}

// Explicit instantiations, one per arithmetic policy, keep the template definitions in this file.
#define VELMOR_GCF_GRID_QUERIES(P)                                                                     \
  template std::vector<std::int32_t> knn_query<P>(const PointGrid&, std::int64_t, std::int32_t);        \
  template void radius_query<P>(const PointGrid&, std::int64_t, std::vector<std::int32_t>&,            \
                                std::vector<double>&, std::vector<IdDistance>&, double);
VELMOR_GCF_GRID_QUERIES(SwiftArith)
VELMOR_GCF_GRID_QUERIES(RLinuxArith)
VELMOR_GCF_GRID_QUERIES(RArm64Arith)
#undef VELMOR_GCF_GRID_QUERIES

}  // namespace velmor::gcf
