#include "methods/dsi/neighbours.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/thread_pool.hpp"
#include "rcompat/rinterface.hpp"
#include "rcompat/rmath.hpp"
#include "rcompat/summary.hpp"
#include "spatial/albers.hpp"

namespace velmor::methods::dsi {
namespace {

// EPSG:3577 on GRS80, without false origin.
constexpr spatial::AlbersParams kAlbers3577{132.0, -18.0, -36.0, 0.0, 6378137.0, 298.257222101};

// Rows per task of the reciprocity tests and the row sorts.
constexpr std::int64_t kRowGrain = 4096;

// Values this close to their mean count as constant.
constexpr double kConstantTolerance = 1.4901161193847656e-8;  // 2^-26

[[noreturn]] void throw_k_not_below_n(std::int32_t k, std::size_t n) {
  const std::string ks = std::to_string(k), ns = std::to_string(n);
  throw_error(VELMOR_E_INVALID_INPUT, "k (" + ks + ") must be smaller than the number of points (" + ns + ").",
              "k(" + ks + ")必须小于点数(" + ns + ")。");
}

[[noreturn]] void throw_table_too_large(std::size_t n, std::int32_t k) {
  const std::string ns = std::to_string(n), ks = std::to_string(k), ls = std::to_string(kMaxNeighbourEntries);
  throw_error(VELMOR_E_INVALID_PARAMS,
              "The neighbour table of " + ns + " points × " + ks + " neighbours is too large (limit " + ls +
                  " entries); lower 'k' or 'local_n'.",
              ns + " 个点 × " + ks + " 个邻居的邻居表过大(上限 " + ls + " 个元素);请减小 'k' 或 'local_n'。");
}

[[noreturn]] void throw_length_mismatch() {
  throw_error(VELMOR_E_INVALID_INPUT, "The variable and the neighbour table differ in length.",
              "变量与邻居表的长度不同。");
}

[[noreturn]] void throw_bad_neighbour() {
  throw_error(VELMOR_E_INVALID_INPUT, "The neighbour table is malformed.", "邻居表格式错误。");
}

// The ids of the table are read as indices below.
void check_table(const spatial::KnnResult& table) {
  // Besides the shape check, every id must lie in 0..n−1, because lag_rows and moran_weights use
  // ids as unchecked indices into z and the offsets.
  spatial::check_knn_table(table);
  for (const std::int32_t j : table.ids) {
    if (j < 0 || j >= table.n) throw_bad_neighbour();
  }
}

// Returns z⁴: exactly for 0 and 1, by three multiplications when |z| ≤ 11, and by std::pow beyond
// that; e.g. z = −2 gives −2·(−2·(−2·−2)) = 16.
double fourth_power(double z) {
  if (z == 1.0) return 1.0;
  if (z == 0.0) return 0.0;
  if (std::fabs(z) <= 11.0) return z * (z * (z * z));
  return std::pow(z, 4.0);
}

// Row i's lag: the neighbours' values summed in row order, then divided by k.
void lag_rows(std::span<const double> z, const spatial::KnnResult& table, std::int64_t begin, std::int64_t end,
              std::vector<double>& lag) {
  const auto k = static_cast<std::size_t>(table.k);
  const auto kd = static_cast<double>(table.k);
  for (std::int64_t i = begin; i < end; ++i) {
    // Ids are stored flat, with row i at i·k; e.g. for k = 8, row 3 holds entries 24 to 31.
    const std::size_t row = static_cast<std::size_t>(i) * k;
    double s = 0.0;
    for (std::size_t m = 0; m < k; ++m) s += z[static_cast<std::size_t>(table.ids[row + m])];
    lag[static_cast<std::size_t>(i)] = s / kd;
  }
}

// The steps both Moran functions share; lag_all fills the lag of z.
template <class Lag, class Weights>
std::pair<double, double> moran_of(std::span<const double> x, const spatial::KnnResult& table, Lag&& lag_all,
                                   Weights&& weights) {
  check_table(table);
  if (static_cast<std::int64_t>(x.size()) != table.n) throw_length_mismatch();
  // The constancy test uses r::mean with its flag true, while the centring below uses it with
  // false. A NaN difference fails the < test, so a NaN clears constant.
  const double m = r::mean(x, true);
  bool constant = true;
  for (const double v : x) {
    if (!(std::fabs(v - m) < kConstantTolerance)) {
      constant = false;
      break;
    }
  }
  if (x.empty() || constant) return {R_NaReal, R_NaReal};
  const double centre = r::mean(x, false);
  std::vector<double> z(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) z[i] = x[i] - centre;
  std::vector<double> lag(x.size());
  lag_all(std::span<const double>(z), lag);
  // weights() runs only here, after the early return, so moran_serial skips computing weights for
  // constant input.
  return moran_statistic(z, lag, weights());
}

}  // namespace

spatial::KnnResult knn_neighbors(Context& ctx, std::span<const double> lon, std::span<const double> lat,
                                 std::int32_t k, Distance distance, bool exact, bool with_dists) {
  const std::size_t n = lon.size();
  // A negative k skips this test and is left to the search's own checks. Otherwise k ≥ n is
  // rejected; e.g. k = 8 with 8 points throws.
  if (k >= 0 && static_cast<std::size_t>(k) >= n) throw_k_not_below_n(k, n);
  // Unequal lengths get the search's own message before anything reads them.
  if (lat.size() != n) spatial::check_knn_args(lon, lat, k, false);
  // The division avoids forming n·k. With the limit of 2^28, k = 8 allows at most 33,554,432
  // points.
  if (k > 0 && static_cast<std::int64_t>(n) > kMaxNeighbourEntries / k) throw_table_too_large(n, k);

  // Projects in chunks of 65536 points, each chunk writing only its own slice of east and north.
  // Distances are then squared metres under the squared-Euclidean metric.
  if (distance == Distance::kAlbers3577) {
    std::vector<double> east(n), north(n);
    parallel_for(ctx, static_cast<std::int64_t>(n), 65536, [&](std::int64_t begin, std::int64_t end) {
      const auto b = static_cast<std::size_t>(begin);
      spatial::albers_dsi(lon.data() + b, static_cast<std::size_t>(end - begin), lat.data() + b, kAlbers3577,
                          east.data() + b, north.data() + b);
    });
    if (exact) return spatial::knn_exact(east, north, k, spatial::Metric::kSquaredEuclidean, &ctx);
    return spatial::knn(ctx, east, north, k, spatial::Metric::kSquaredEuclidean, false, with_dists);
  }
  // Every distance kind other than the spdep one and Albers uses the guarded great-circle metric.
  const spatial::Metric metric = distance == Distance::kGreatCircleSpdep ? spatial::Metric::kGreatCircle
                                                                           : spatial::Metric::kGreatCircleGuarded;
  if (exact) return spatial::knn_exact(lon, lat, k, metric, &ctx);
  return spatial::knn(ctx, lon, lat, k, metric, false, with_dists);
}

spatial::KnnResult first_neighbours(Context& ctx, const spatial::KnnResult& table, std::int32_t k) {
  spatial::check_knn_table(table);
  // k above the table's width, or below zero, is treated as a malformed table; k = 0 yields a
  // table with no ids.
  if (k < 0 || k > table.k) throw_bad_neighbour();
  spatial::KnnResult out;
  out.n = table.n;
  out.k = k;
  const auto wide = static_cast<std::size_t>(table.k), narrow = static_cast<std::size_t>(k);
  out.ids.resize(static_cast<std::size_t>(table.n) * narrow);
  parallel_for(ctx, table.n, kRowGrain * 4, [&](std::int64_t begin, std::int64_t end) {
    for (auto i = static_cast<std::size_t>(begin); i < static_cast<std::size_t>(end); ++i) {
      // Copies the first narrow ids of each row; e.g. wide 10 and narrow 8 copies ids i·10 …
      // i·10+7 into i·8 … i·8+7.
      std::copy_n(table.ids.begin() + static_cast<std::ptrdiff_t>(i * wide), narrow,
                  out.ids.begin() + static_cast<std::ptrdiff_t>(i * narrow));
    }
  });
  return out;
}

spatial::Neighbours sorted_neighbours(const spatial::KnnResult& table, Context* ctx) {
  spatial::check_knn_table(table);
  const auto n = static_cast<std::size_t>(table.n);
  const auto k = static_cast<std::size_t>(table.k);
  spatial::Neighbours nb;
  nb.offsets.resize(n + 1);
  // Every row has exactly k entries, so the offsets are uniform and offsets[n] = n·k.
  for (std::size_t i = 0; i <= n; ++i) nb.offsets[i] = i * k;
  nb.ids = table.ids;
  // Each row is sorted in place within its own k-slot range, so parallel chunks never touch the
  // same entries.
  const auto sort_rows = [&](std::int64_t begin, std::int64_t end) {
    for (auto i = static_cast<std::size_t>(begin); i < static_cast<std::size_t>(end); ++i) {
      std::sort(nb.ids.begin() + static_cast<std::ptrdiff_t>(i * k), nb.ids.begin() + static_cast<std::ptrdiff_t>(i * k + k));
    }
  };
  if (ctx != nullptr) {
    parallel_for(*ctx, table.n, kRowGrain, sort_rows);
  } else {
    sort_rows(0, table.n);
  }
  return nb;
}

MoranWeights moran_weights(const spatial::KnnResult& table, Context* ctx) {
  check_table(table);
  MoranWeights out;
  // An empty table leaves both s1 and s2 at zero.
  if (table.n == 0) return out;
  const auto n = static_cast<std::size_t>(table.n);
  const auto k = static_cast<std::size_t>(table.k);
  const double w = 1.0 / static_cast<double>(table.k);
  // Sorted rows make the reciprocity test a bisection. The tests run on the
  // pool, each chunk marking its own rows; the additions below keep the rows'
  // own order, so the sums do not change.
  const spatial::Neighbours sorted = sorted_neighbours(table, ctx);
  std::vector<std::uint8_t> mutual(n * k);
  const auto mark = [&](std::int64_t begin, std::int64_t end) {
    for (auto i = static_cast<std::size_t>(begin); i < static_cast<std::size_t>(end); ++i) {
      for (std::size_t m = 0; m < k; ++m) {
        const auto j = static_cast<std::size_t>(table.ids[i * k + m]);
        const auto first = sorted.ids.begin() + static_cast<std::ptrdiff_t>(sorted.offsets[j]);
        const auto last = sorted.ids.begin() + static_cast<std::ptrdiff_t>(sorted.offsets[j + 1]);
        // The entry i→j is mutual when i also appears in j's row; binary_search relies on the rows
        // of sorted being in ascending order.
        mutual[i * k + m] = std::binary_search(first, last, static_cast<std::int32_t>(i)) ? 1 : 0;
      }
    }
  };
  if (ctx != nullptr) {
    parallel_for(*ctx, table.n, kRowGrain, mark);
  } else {
    mark(0, table.n);
  }
  std::vector<double> column(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    // Cancellation is checked every 4096 rows, and only when ctx is given.
    if (ctx != nullptr && i % 4096 == 0) ctx->check_cancel();
    for (std::size_t m = 0; m < k; ++m) {
      // Accumulates the column sum w_·j of each point.
      column[static_cast<std::size_t>(table.ids[i * k + m])] += w;
      if (mutual[i * k + m] != 0) {
        // A mutual pair has (w+w)² under both ordered pairs, and each side adds half of it; a
        // one-way pair contributes w² in total. For example, with k = 4 a mutual entry adds 0.125
        // and a one-way entry adds 0.0625.
        out.s1 += ((w + w) * (w + w)) * 0.5;
      } else {
        out.s1 += w * w;
      }
    }
  }
  // Every row sum w_i· is k·(1/k) = 1. For example, a point listed by 3 others with k = 4 has a
  // column sum of 0.75 and adds 1.75² = 3.0625.
  for (std::size_t i = 0; i < n; ++i) out.s2 += (1.0 + column[i]) * (1.0 + column[i]);
  return out;
}

std::pair<double, double> moran_serial(std::span<const double> x, const spatial::KnnResult& table, Context* ctx) {
  return moran_of(
      x, table,
      [&](std::span<const double> z, std::vector<double>& lag) {
        lag_rows(z, table, 0, table.n, lag);
      },
      [&] { return moran_weights(table, ctx); });
}

std::pair<double, double> moran_fast(Context& ctx, std::span<const double> x, const spatial::KnnResult& table,
                                     const MoranWeights& weights) {
  return moran_of(
      x, table,
      [&](std::span<const double> z, std::vector<double>& lag) {
        // Chunks write disjoint lag entries and each row is summed in the same order as in the
        // serial path, so the lag matches moran_serial.
        parallel_for(ctx, table.n, 16384,
                     [&](std::int64_t begin, std::int64_t end) { lag_rows(z, table, begin, end, lag); });
      },
      [&] { return weights; });
}

std::pair<double, double> moran_statistic(std::span<const double> z, std::span<const double> lag,
                                          const MoranWeights& weights) {
  if (lag.size() != z.size()) throw_length_mismatch();
  const double n = static_cast<double>(z.size());
  const double s1 = weights.s1, s2 = weights.s2;
  double m2 = 0.0, zl = 0.0, m4 = 0.0;
  for (std::size_t i = 0; i < z.size(); ++i) m2 += z[i] * z[i];
  for (std::size_t i = 0; i < z.size(); ++i) zl += z[i] * lag[i];
  for (std::size_t i = 0; i < z.size(); ++i) m4 += fourth_power(z[i]);
  const double I = ((zl / m2) * n) / n;
  // For example, n = 101 gives E = −0.01.
  const double E = -1.0 / (n - 1.0);
  // K is the sample kurtosis m4/n divided by (m2/n)².
  const double K = (m4 / n) / ((m2 / n) * (m2 / n));
  const double nn = n * n;
  const double A = n * (3.0 * nn + (((nn + (-3.0) * n) + 3.0) * s1 - s2 * n));
  const double B = K * (6.0 * nn + ((nn - n) * s1 - (n + n) * s2));
  const double V = (A - B) / (nn * ((n - 3.0) * ((n - 1.0) * (n - 2.0)))) - E * E;
  const double zscore = (I - E) / std::sqrt(V);
  // The p value is the upper tail of the standard normal (lower_tail false, not logged); e.g. a z
  // score of 1.645 gives about 0.05.
  return {I, rmath::pnorm(zscore, 0.0, 1.0, false, false)};
}

}  // namespace velmor::methods::dsi
