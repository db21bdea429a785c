#include "spatial/knn.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/huge_pages.hpp"
#include "core/thread_pool.hpp"
#include "spatial/index.hpp"

namespace velmor::spatial {
namespace {

[[noreturn]] void throw_too_few_neighbours(std::int64_t i) {
  const std::string p = std::to_string(i + 1);
  throw_error(VELMOR_E_INVALID_INPUT,
              "Point " + p + " has fewer valid neighbours than requested (distances are not finite).",
              "第 " + p + " 个点的有效邻居少于所需数量(距离不是有限值)。");
}

KnnResult empty_table(std::size_t n, int k, bool with_dists = true) {
  KnnResult r;
  r.n = static_cast<std::int64_t>(n);
  r.k = k;
  const std::size_t cells = n * static_cast<std::size_t>(k);
  // A large table is filled here on one thread: huge pages make its first
  // touch cheap (core/huge_pages.hpp).
  reserve_huge(r.ids, cells);
  r.ids.assign(cells, -1);
  if (with_dists) {
    reserve_huge(r.dists, cells);
    r.dists.assign(cells, 0.0);
  }
  return r;
}

// spdep's insertion list: room for 1000 slots, at most 998 entries in use.
constexpr int kMaxTieSlots = 998;
constexpr int kListRoom = 1000;
// From this k on, the list's empty slots alone fill it (the first k − 1
// entries all tie with the empty k-th slot), before any real tie.
constexpr int kListFullFrom = (kMaxTieSlots + 2) / 2;

}  // namespace

void check_knn_args(std::span<const double> x, std::span<const double> y, int k, bool include_self) {
  if (x.size() != y.size()) {
    throw_error(VELMOR_E_INVALID_INPUT, "Coordinate columns differ in length.", "坐标列的长度不一致。");
  }
  if (k < 1) {
    throw_error(VELMOR_E_INVALID_INPUT, "The number of neighbours k must be at least 1.", "邻居数 k 至少为 1。");
  }
  const auto n = static_cast<unsigned long long>(x.size());
  const auto kk = static_cast<unsigned long long>(k);
  if (include_self ? kk > n : kk >= n) {
    const std::string ks = std::to_string(k), ns = std::to_string(n);
    throw_error(VELMOR_E_INVALID_INPUT, "k (" + ks + ") must be smaller than the number of points (" + ns + ").",
                "k(" + ks + ")必须小于点的个数(" + ns + ")。");
  }
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) {
      const std::string row = std::to_string(i + 1);
      throw_error(VELMOR_E_INVALID_INPUT, "Coordinates contain missing or infinite values (row " + row + ").",
                  "坐标含有缺失值或无穷值(第 " + row + " 行)。");
    }
  }
}

KnnResult knn(Context& ctx, std::span<const double> x, std::span<const double> y, int k, Metric metric,
              bool include_self, bool with_dists) {
  check_knn_args(x, y, k, include_self);
  const SpatialIndex index(x, y, metric, &ctx);
  KnnResult out = empty_table(x.size(), k, with_dists);
  const auto kk = static_cast<std::size_t>(k);
  parallel_for(ctx, static_cast<std::int64_t>(x.size()), 1024, [&](std::int64_t begin, std::int64_t end) {
    std::vector<int> ids;
    std::vector<double> dists;
    for (std::int64_t i = begin; i < end; ++i) {
      index.knn(i, k, include_self, ids, dists);
      if (ids.size() < kk) throw_too_few_neighbours(i);
      const std::size_t row = static_cast<std::size_t>(i) * kk;
      std::copy_n(ids.begin(), kk, out.ids.begin() + static_cast<std::ptrdiff_t>(row));
      if (with_dists) std::copy_n(dists.begin(), kk, out.dists.begin() + static_cast<std::ptrdiff_t>(row));
    }
  });
  return out;
}

namespace {

// Row i of a table from a stable sort of every other point by distance: the
// rows spdep's list gives when it has room, nearest first, ties by lower
// index. Distances spdep's list leaves out (NaN, `empty` and above) are left
// out here too.
void sorted_row(std::span<const double> x, std::span<const double> y, Metric metric, std::size_t i, double empty,
                std::vector<std::pair<double, int>>& pairs, KnnResult& out) {
  const auto kk = static_cast<std::size_t>(out.k);
  pairs.clear();
  for (std::size_t j = 0; j < x.size(); ++j) {
    if (j == i) continue;
    const double d = metric_distance(metric, x[i], y[i], x[j], y[j]);
    if (d < empty) pairs.emplace_back(d, static_cast<int>(j));
  }
  if (pairs.size() < kk) throw_too_few_neighbours(static_cast<std::int64_t>(i));
  // (distance, index) orders every pair apart, so the first k are one set in one order.
  std::partial_sort(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(kk), pairs.end());
  for (std::size_t p = 0; p < kk; ++p) {
    out.ids[i * kk + p] = pairs[p].second;
    out.dists[i * kk + p] = pairs[p].first;
  }
}

// The serial searches without self: spdep's insertion list, and for a point
// whose list runs out of room (more than 998 entries, k included) either the
// tie error (spdep's answer) or, with `widen`, that point's sorted row. With
// `widen` and k of 500 or more every list runs out of room, so every row is
// sorted at once.
KnnResult exhaustive_search(std::span<const double> x, std::span<const double> y, int k, Metric metric, bool widen,
                            Context* ctx) {
  check_knn_args(x, y, k, false);
  // The k limit is tested before the n·k table exists, so a large request
  // gets its own message rather than an allocation failure.
  if (!widen && k > kMaxTieSlots) {
    throw_error(VELMOR_E_INVALID_INPUT, "Too many neighbours requested (k must be below 999).",
                "请求的邻居数过多(k 必须小于 999)。");
  }
  const std::size_t n = x.size();
  const auto kk = static_cast<std::size_t>(k);
  KnnResult out = empty_table(n, k);

  const double empty = 0.99 * DBL_MAX;  // marks an unused slot
  const double tol = is_lonlat(metric) ? 1.00000001 : 1.0001;
  double dist[kListRoom];
  int id[kListRoom];
  std::vector<std::pair<double, int>> pairs;
  for (std::size_t i = 0; i < n; ++i) {
    if (ctx != nullptr) ctx->check_cancel();
    if (widen && k >= kListFullFrom) {
      sorted_row(x, y, metric, i, empty, pairs, out);
      continue;
    }
    int m = k;
    for (int p = 0; p < k; ++p) {
      dist[p] = empty;
      id[p] = -1;
    }
    dist[k] = empty;
    bool full = false;
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i) continue;
      const double d = metric_distance(metric, x[i], y[i], x[j], y[j]);
      if (d <= tol * dist[k - 1]) {
        // The slots 0 … m are in ascending order: the first one above d.
        const int p = static_cast<int>(std::upper_bound(dist, dist + m + 1, d) - dist);
        if (p <= m) {
          for (int t = m; t > p; --t) {
            dist[t] = dist[t - 1];
            id[t] = id[t - 1];
          }
          dist[p] = d;
          id[p] = static_cast<int>(j);
          // An entry tied with the k-th nearest stays in the list.
          if (dist[m] <= dist[k - 1]) {
            if (m >= kMaxTieSlots) {
              if (!widen) {
                throw_error(VELMOR_E_INVALID_INPUT, "Too many ties in the k-nearest-neighbour search.",
                            "k 近邻搜索中并列的距离过多。");
              }
              full = true;
              break;
            }
            ++m;
          }
        }
      }
      dist[m] = empty;
    }
    if (full) {
      sorted_row(x, y, metric, i, empty, pairs, out);
      continue;
    }
    for (std::size_t p = 0; p < kk; ++p) {
      if (id[p] == -1) throw_too_few_neighbours(static_cast<std::int64_t>(i));
      out.ids[i * kk + p] = id[p];
      out.dists[i * kk + p] = dist[p];
    }
  }
  return out;
}

}  // namespace

KnnResult knn_reference(std::span<const double> x, std::span<const double> y, int k, Metric metric, bool full_sort,
                        Context* ctx) {
  if (!full_sort) return exhaustive_search(x, y, k, metric, false, ctx);
  check_knn_args(x, y, k, true);
  const std::size_t n = x.size();
  const auto kk = static_cast<std::size_t>(k);
  KnnResult out = empty_table(n, k);
  std::vector<std::pair<double, int>> pairs(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (ctx != nullptr) ctx->check_cancel();
    for (std::size_t j = 0; j < n; ++j) {
      pairs[j] = {metric_distance(metric, x[i], y[i], x[j], y[j]), static_cast<int>(j)};
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
      if (std::isnan(a.first)) return false;
      return std::isnan(b.first) || a.first < b.first;
    });
    for (std::size_t p = 0; p < kk; ++p) {
      if (std::isnan(pairs[p].first)) throw_too_few_neighbours(static_cast<std::int64_t>(i));
      out.ids[i * kk + p] = pairs[p].second;
      out.dists[i * kk + p] = pairs[p].first;
    }
  }
  return out;
}

KnnResult knn_exact(std::span<const double> x, std::span<const double> y, int k, Metric metric, Context* ctx) {
  return exhaustive_search(x, y, k, metric, true, ctx);
}

void check_knn_table(const KnnResult& table) {
  bool sound = table.n >= 0 && table.k >= 0;
  if (sound && table.k > 0) {
    sound = static_cast<std::uint64_t>(table.n) <= table.ids.max_size() / static_cast<std::uint64_t>(table.k);
  }
  sound = sound && table.ids.size() == static_cast<std::size_t>(table.n) * static_cast<std::size_t>(table.k);
  if (!sound) throw_error(VELMOR_E_INVALID_INPUT, "The neighbour table is malformed.", "邻居表格式错误。");
}

namespace {

// The lists of knn2nb with room for every row; rows are filled by
// sorted_rows.
Neighbours sized_lists(const KnnResult& table) {
  check_knn_table(table);
  Neighbours nb;
  const auto n = static_cast<std::size_t>(table.n);
  nb.offsets.resize(n + 1);
  nb.offsets[n] = n * static_cast<std::size_t>(table.k);
  reserve_huge(nb.ids, table.ids.size());
  nb.ids.resize(table.ids.size());
  return nb;
}

// Rows [begin, end) of knn2nb: each row's ids copied and sorted.
void sorted_rows(const KnnResult& table, Neighbours& nb, std::size_t begin, std::size_t end) {
  const auto k = static_cast<std::size_t>(table.k);
  for (std::size_t i = begin; i < end; ++i) {
    nb.offsets[i] = i * k;
    const auto row = static_cast<std::ptrdiff_t>(i * k);
    std::copy_n(table.ids.begin() + row, k, nb.ids.begin() + row);
    std::sort(nb.ids.begin() + row, nb.ids.begin() + row + static_cast<std::ptrdiff_t>(k));
  }
}

}  // namespace

Neighbours knn2nb(const KnnResult& table) {
  Neighbours nb = sized_lists(table);
  sorted_rows(table, nb, 0, static_cast<std::size_t>(table.n));
  return nb;
}

Neighbours knn2nb(Context& ctx, const KnnResult& table) {
  Neighbours nb = sized_lists(table);
  parallel_for(ctx, table.n, 8192, [&](std::int64_t begin, std::int64_t end) {
    sorted_rows(table, nb, static_cast<std::size_t>(begin), static_cast<std::size_t>(end));
  });
  return nb;
}

Neighbours knn2nb_sym(const KnnResult& table) {
  check_knn_table(table);
  const auto n = static_cast<std::size_t>(table.n);
  const auto k = static_cast<std::size_t>(table.k);
  std::vector<std::vector<std::int32_t>> rows(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t p = 0; p < k; ++p) {
      const std::int32_t j = table.ids[i * k + p];
      rows[i].push_back(j);
      if (j >= 0 && static_cast<std::size_t>(j) < n) rows[static_cast<std::size_t>(j)].push_back(static_cast<std::int32_t>(i));
    }
  }
  Neighbours nb;
  nb.offsets.assign(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    auto& r = rows[i];
    std::sort(r.begin(), r.end());
    r.erase(std::unique(r.begin(), r.end()), r.end());
    nb.ids.insert(nb.ids.end(), r.begin(), r.end());
    nb.offsets[i + 1] = nb.ids.size();
  }
  return nb;
}

}  // namespace velmor::spatial
