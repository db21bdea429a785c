// The k nearest neighbours of the points under the three distance kinds of
// the dsi method, and Moran's I of one variable over them with the
// randomisation variance and its upper-tail p value.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "methods/dsi/records.hpp"
#include "spatial/knn.hpp"

namespace velmor {
class Context;
}

namespace velmor::methods::dsi {

// Largest neighbour table (n·k entries) a run may ask for: about 3 GiB of
// ids and distances.
inline constexpr std::int64_t kMaxNeighbourEntries = std::int64_t{1} << 28;

// The k nearest other points of every point. exact: the exhaustive search
// (spdep's knearneigh, widened where its tie list runs out of room, so that
// both searches answer the same table); otherwise the k-d tree on the thread pool, whose
// distances are left out (dists empty) when with_dists is false.
spatial::KnnResult knn_neighbors(Context& ctx, std::span<const double> lon, std::span<const double> lat,
                                 std::int32_t k, Distance distance, bool exact, bool with_dists = true);

// The first k neighbours of every row of a table of k or more (ids only), on
// the pool. The fast search orders a row by distance, ties by lower index, so
// this is the fast search's table for k.
spatial::KnnResult first_neighbours(Context& ctx, const spatial::KnnResult& table, std::int32_t k);

// The table's rows sorted by id (spatial::knn2nb), sorted on the pool when
// ctx is given.
spatial::Neighbours sorted_neighbours(const spatial::KnnResult& table, Context* ctx);

// S1 and S2 of the row-standardised weights of the table; ctx may be null.
MoranWeights moran_weights(const spatial::KnnResult& table, Context* ctx);

// (I, p) with the weights computed here and a serial spatial lag.
std::pair<double, double> moran_serial(std::span<const double> x, const spatial::KnnResult& table, Context* ctx);
// (I, p) with given weights and the spatial lag as a parallel loop.
std::pair<double, double> moran_fast(Context& ctx, std::span<const double> x, const spatial::KnnResult& table,
                                     const MoranWeights& weights);
// (I, p) from centred values z and their spatial lag.
std::pair<double, double> moran_statistic(std::span<const double> z, std::span<const double> lag,
                                          const MoranWeights& weights);

}  // namespace velmor::methods::dsi
