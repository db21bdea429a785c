// k nearest neighbours of every point: a parallel search on the spatial index
// and a serial reference search that follows spdep's knearneigh, plus the
// conversions of the table into neighbour lists.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "spatial/metric.hpp"

namespace velmor {
class Context;
}

namespace velmor::spatial {

// Row-major n x k table: row i holds the neighbours of point i (0-based ids),
// nearest first, ties by lower index.
struct KnnResult {
  std::int64_t n = 0;
  std::int32_t k = 0;
  std::vector<std::int32_t> ids;
  std::vector<double> dists;
};

// Neighbour lists in compressed rows: row i is ids[offsets[i] .. offsets[i+1]).
struct Neighbours {
  std::vector<std::uint64_t> offsets{0};
  std::vector<std::int32_t> ids;
};

// Throws Error (status 2) for spans of different lengths, k < 1, k too large
// for n, or a non-finite coordinate.
void check_knn_args(std::span<const double> x, std::span<const double> y, int k, bool include_self);

// The fast search: one index query per point, in parallel chunks of 1024 points.
// with_dists false leaves dists empty (a caller that reads only the ids
// saves the n·k table and its zero fill).
KnnResult knn(Context& ctx, std::span<const double> x, std::span<const double> y, int k, Metric metric,
              bool include_self, bool with_dists = true);

// The serial all-pairs search. Default mode: spdep's insertion list (point
// itself excluded, k <= 998, tie-list limit). full_sort: a stable sort of all
// distances, the point itself included. ctx may be null.
KnnResult knn_reference(std::span<const double> x, std::span<const double> y, int k, Metric metric, bool full_sort,
                        Context* ctx = nullptr);

// The serial all-pairs search without self that always answers: spdep's list
// for every point it has room for, a sort of the point's candidates for the
// others (k above 998, or ties with the k-th nearest past the list's end). Its
// table is the fast search's for finite distances below 0.99·DBL_MAX.
KnnResult knn_exact(std::span<const double> x, std::span<const double> y, int k, Metric metric,
                    Context* ctx = nullptr);

// Throws Error (status 2) unless the table holds n·k ids (n, k not
// negative), so that reading its rows stays in bounds.
void check_knn_table(const KnnResult& table);

// Each row's ids sorted ascending.
Neighbours knn2nb(const KnnResult& table);

// The same lists, their rows sorted on the Context's pool.
Neighbours knn2nb(Context& ctx, const KnnResult& table);


// A point's neighbours plus the points that have it as a neighbour, ascending, no repeats.
Neighbours knn2nb_sym(const KnnResult& table);

}  // namespace velmor::spatial
