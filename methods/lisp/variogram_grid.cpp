// The calculator variogram: exact and blocked empirical semivariograms with
// the same bins, and the exponential grid fit.
#include "methods/lisp/variogram_grid.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/thread_pool.hpp"
#include "rcompat/least_squares.hpp"
#include "rcompat/sequence.hpp"
#include "rcompat/summary.hpp"
#include "spatial/index.hpp"
#include "spatial/metric.hpp"

namespace velmor::methods::lisp {
namespace {

constexpr std::int64_t kBlockPoints = 2048;
constexpr std::int64_t kMinBlockPoints = 16;
constexpr std::int64_t kPointGrain = 16;
constexpr std::int32_t kGridSize = 400;
constexpr double kMaxPairCount = 2147483647.0;

[[noreturn]] void throw_equal_breaks() {
  throw_error(VELMOR_E_INVALID_INPUT,
              "The variogram distance bins are empty: all points are at the same location (R: 'breaks' are not "
              "unique).",
              "变异函数的距离分箱为空:所有点位于同一位置(R:'breaks' are not unique)。");
}

[[noreturn]] void throw_internal(const char* what) {
  throw_error(VELMOR_E_INTERNAL, std::string("Internal error: ") + what, std::string("内部错误:") + what);
}

// R's breaks seq(0, cutoff, length.out = nbins + 1), sorted; equal
// neighbours mean no distance can fall between them.
std::vector<double> distance_breaks(double cutoff, std::int32_t nbins) {
  std::vector<double> breaks = r::seq_default_length_out(0.0, cutoff, static_cast<double>(nbins) + 1.0);
  std::sort(breaks.begin(), breaks.end());
  for (std::size_t k = 1; k < breaks.size(); ++k) {
    if (breaks[k] == breaks[k - 1]) throw_equal_breaks();
  }
  return breaks;
}

std::int32_t saturated_count(std::int64_t count) {
  return count > static_cast<std::int64_t>(kMaxPairCount) ? 2147483647 : static_cast<std::int32_t>(count);
}

// One bin of the blocked variogram: sums, then means, and R's correction of
// its two-pass mean.
struct Accumulator {
  double sum = 0.0;
  double correction = 0.0;
  std::int64_t count = 0;
};

// value = mean + correction / count, as R's mean finishes.
double finished_mean(const Accumulator& a) {
  if (a.count > 0 && std::isfinite(a.sum)) return a.sum + a.correction / static_cast<double>(a.count);
  return a.sum;
}

void add_correction(Accumulator& a, double v) {
  if (a.count > 0 && std::isfinite(a.sum)) a.correction += v - a.sum;
}

}  // namespace

double guarded_exp(double x) {
  if (x == 0.0) return 1.0;
  if (std::fabs(x) <= 1.4901161193847656e-08) return 1.0 + x;
  return std::exp(x);
}

EmpiricalVariogram variogram_from_matrix(std::span<const double> y, std::span<const double> m, std::int32_t nbins,
                                         Context* ctx, double cutoff) {
  const std::size_t n = y.size();
  if (static_cast<std::uint64_t>(m.size()) != static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(n)) {
    throw_internal("the distance matrix does not match the points.");
  }
  // Count first so that the pair lists are allocated once, at their size.
  std::size_t pairs = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (ctx) ctx->check_cancel();
    for (std::size_t j = 0; j < i; ++j) {
      const double d = m[j * n + i];
      if (d > 0.0 && d <= cutoff) ++pairs;
    }
  }
  std::vector<double> dist, gamma;
  dist.reserve(pairs);
  gamma.reserve(pairs);
  for (std::size_t i = 0; i < n; ++i) {
    if (ctx) ctx->check_cancel();
    for (std::size_t j = 0; j < i; ++j) {
      const double d = m[j * n + i];
      if (d > 0.0 && d <= cutoff) {
        const double dz = y[j] - y[i];
        dist.push_back(d);
        gamma.push_back(0.5 * (dz * dz));
      }
    }
  }
  const std::vector<double> breaks = distance_breaks(cutoff, nbins);
  const std::vector<std::int32_t> codes = r::bincode(dist, breaks, true, true);

  EmpiricalVariogram v;
  if (dist.empty()) return v;
  std::vector<double> in_bin;
  for (std::int32_t b = 1; b <= nbins; ++b) {
    in_bin.clear();
    for (std::size_t k = 0; k < codes.size(); ++k) {
      if (codes[k] == b) in_bin.push_back(gamma[k]);
    }
    if (in_bin.empty()) continue;
    const std::int64_t count = static_cast<std::int64_t>(in_bin.size());
    const double g = r::mean(in_bin, false);
    if (std::isnan(g)) continue;
    in_bin.clear();
    for (std::size_t k = 0; k < codes.size(); ++k) {
      if (codes[k] == b) in_bin.push_back(dist[k]);
    }
    v.dist.push_back(r::mean(in_bin, false));
    v.gamma.push_back(g);
    v.np.push_back(saturated_count(count));
  }
  return v;
}

EmpiricalVariogram empirical_variogram_fast(Context& ctx, std::span<const double> x, std::span<const double> y,
                                            std::span<const double> z, std::int32_t nbins, double cutoff,
                                            std::int64_t max_kept_pairs, Space space,
                                            std::int64_t block_pair_budget) {
  check_coordinate_lengths(x.size(), y.size());
  check_coordinate_lengths(x.size(), z.size());
  const std::vector<double> breaks = distance_breaks(cutoff, nbins);
  const std::int64_t n = static_cast<std::int64_t>(x.size());
  const bool planar = space == Space::kPlanar;

  const std::size_t nb = static_cast<std::size_t>(std::max<std::int32_t>(nbins, 0));
  std::vector<Accumulator> acc_d(nb), acc_g(nb);
  auto bin_of = [&](std::int32_t code) -> Accumulator* {
    return code >= 1 && static_cast<std::size_t>(code) <= nb ? &acc_d[static_cast<std::size_t>(code) - 1] : nullptr;
  };
  auto sum_pair = [&](std::int32_t code, double d, double g) {
    Accumulator* a = bin_of(code);
    if (!a) return;
    Accumulator& ag = acc_g[static_cast<std::size_t>(a - acc_d.data())];
    a->sum += d;
    a->count += 1;
    ag.sum += g;
    ag.count += 1;
  };
  auto correct_pair = [&](std::int32_t code, double d, double g) {
    Accumulator* a = bin_of(code);
    if (!a) return;
    add_correction(*a, d);
    add_correction(acc_g[static_cast<std::size_t>(a - acc_d.data())], g);
  };

  // One thread: planar pairs formed and summed as they are met, with
  // nothing stored. Planar points take every earlier point as a candidate:
  // the pairs and their order are those of an index query, at a fraction of
  // its cost per candidate.
  auto fused_block = [&](std::int64_t o, std::int64_t size, auto&& visit) {
    std::int64_t pairs = 0;
    for (std::int64_t c = o; c < o + size; ++c) {
      ctx.check_cancel();
      const auto uc = static_cast<std::size_t>(c);
      for (std::size_t uj = 0; uj < uc; ++uj) {
        const double d = planar_distance_km(x[uj], y[uj], x[uc], y[uc]);
        if (d > 0.0 && d <= cutoff) {
          const double dz = z[uj] - z[uc];
          visit(r::bincode_value(d, breaks, true, true), d, 0.5 * (dz * dz));
          ++pairs;
        }
      }
    }
    return pairs;
  };

  // Several threads: the pairs of a block's points are formed on the pool
  // and summed in point order. Great-circle ones are pre-selected by the
  // index, whose query the exact test decides.
  std::optional<spatial::SpatialIndex> index;
  if (!planar) index.emplace(x, y, spatial::Metric::kGreatCircleGuarded, &ctx);
  const double radius = cutoff * 1.000001;
  std::vector<ColumnPairs> block;
  auto compute_block = [&](std::int64_t o, std::int64_t size) {
    block.resize(static_cast<std::size_t>(size));
    parallel_for(ctx, size, kPointGrain, [&](std::int64_t k) {
      thread_local std::vector<int> ids;
      thread_local std::vector<double> dists;
      ctx.check_cancel();
      ColumnPairs& cp = block[static_cast<std::size_t>(k)];
      cp.dist.clear();
      cp.gamma.clear();
      const std::int64_t c = o + k;
      const std::size_t uc = static_cast<std::size_t>(c);
      const auto add = [&](std::size_t uj, double d) {
        if (d > 0.0 && d <= cutoff) {
          const double dz = z[uj] - z[uc];
          cp.dist.push_back(d);
          cp.gamma.push_back(0.5 * (dz * dz));
        }
      };
      if (planar) {
        // A point's lists outgrow the last block's: room to spare, so that
        // they are seldom reallocated.
        if (cp.dist.capacity() < uc / 2) {
          cp.dist.reserve(uc / 2 + uc / 4);
          cp.gamma.reserve(uc / 2 + uc / 4);
        }
        for (std::size_t uj = 0; uj < uc; ++uj) add(uj, planar_distance_km(x[uj], y[uj], x[uc], y[uc]));
      } else {
        index->within(c, radius, ids, dists);
        for (int j : ids) {
          if (j >= c) break;
          const auto uj = static_cast<std::size_t>(j);
          add(uj, gc_distance_sym(x[uj], y[uj], x[uc], y[uc]));
        }
      }
      cp.bin.resize(cp.dist.size());
      for (std::size_t q = 0; q < cp.dist.size(); ++q) cp.bin[q] = r::bincode_value(cp.dist[q], breaks, true, true);
    });
  };
  auto visit_block = [&](const std::vector<ColumnPairs>& pairs_of_block, auto&& visit) {
    std::int64_t pairs = 0;
    for (const ColumnPairs& cp : pairs_of_block) {
      ctx.check_cancel();
      for (std::size_t k = 0; k < cp.dist.size(); ++k) visit(cp.bin[k], cp.dist[k], cp.gamma[k]);
      pairs += static_cast<std::int64_t>(cp.dist.size());
    }
    return pairs;
  };
  const bool fused = planar && ctx.threads() <= 1;
  auto pass = [&](std::int64_t o, std::int64_t size, auto&& visit) {
    if (fused) return fused_block(o, size, visit);
    compute_block(o, size);
    return visit_block(block, visit);
  };

  // First pass: sums in point order; great-circle blocks kept for the second
  // pass while they fit in max_kept_pairs. Planar pairs are formed again
  // instead: that costs less than storing them.
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;  // (start, size) of every block
  std::vector<std::vector<ColumnPairs>> kept;
  bool retain = !planar;
  std::int64_t kept_pairs = 0;
  std::int64_t planned = kBlockPoints;
  for (std::int64_t o = 0, size = 0; o < n; o += size) {
    size = std::min(planned, n - o);
    spans.emplace_back(o, size);
    const std::int64_t block_pairs = pass(o, size, sum_pair);
    if (retain) {
      kept_pairs += block_pairs;
      if (kept_pairs > max_kept_pairs) {
        kept.clear();
        kept.shrink_to_fit();
        retain = false;
      } else {
        kept.push_back(block);
      }
    }
    // The end of a full block, also for the shorter last one, within the
    // semivariogram stage (from 0.06, before the local q at 0.10).
    ctx.progress(0.06 + 0.03 * std::min(1.0, static_cast<double>(o + planned) / static_cast<double>(n)), "semivariogram");
    // A block above the pair budget makes the next ones smaller in proportion.
    if (block_pairs > block_pair_budget) {
      const double scaled = std::floor(static_cast<double>(planned) * static_cast<double>(block_pair_budget) /
                                       static_cast<double>(block_pairs));
      planned = std::max<std::int64_t>(kMinBlockPoints, std::min<std::int64_t>(planned, static_cast<std::int64_t>(scaled)));
    }
  }

  for (std::size_t b = 0; b < nb; ++b) {
    if (acc_d[b].count > 0) acc_d[b].sum /= static_cast<double>(acc_d[b].count);
    if (acc_g[b].count > 0) acc_g[b].sum /= static_cast<double>(acc_g[b].count);
  }

  // Second pass: the deviations from the means, in the same order.
  if (retain) {
    for (const auto& kb : kept) visit_block(kb, correct_pair);
  } else {
    for (const auto& [o, size] : spans) pass(o, size, correct_pair);
  }

  EmpiricalVariogram v;
  for (std::size_t b = 0; b < nb; ++b) {
    if (acc_d[b].count == 0) continue;
    const double g = finished_mean(acc_g[b]);
    if (std::isnan(g)) continue;
    v.dist.push_back(finished_mean(acc_d[b]));
    v.gamma.push_back(g);
    v.np.push_back(saturated_count(acc_d[b].count));
  }
  return v;
}

ExponentialFit fit_exponential_grid(const EmpiricalVariogram& v) {
  ExponentialFit best;
  const std::size_t m = v.dist.size();
  if (m == 0 || v.gamma.size() != m || v.np.size() != m) return best;
  std::vector<double> w(m);
  double maxd = v.dist[0];
  for (std::size_t k = 0; k < m; ++k) {
    w[k] = static_cast<double>(v.np[k]) / (v.dist[k] * v.dist[k]);
    if (v.dist[k] > maxd) maxd = v.dist[k];
  }
  const std::vector<double> grid = r::seq_default_length_out(std::log(maxd / 500.0), std::log(maxd), kGridSize);
  const std::int32_t rows = static_cast<std::int32_t>(m);
  std::vector<double> X(2 * m, 1.0);
  std::vector<double> weighted(m);
  bool taken = false;
  for (double g : grid) {
    const double a = guarded_exp(g);
    for (std::size_t k = 0; k < m; ++k) X[m + k] = 1.0 - guarded_exp(-v.dist[k] / a);
    const models::LsfitResult fit =
        models::lsfit(X.data(), X.size(), rows, 2, v.gamma.data(), m, w.data(), m, false, 1e-7);
    double c0 = fit.coefficients.at(0);
    const double c = fit.coefficients.at(1);
    if (!(c > 0.0)) continue;
    if (c0 < 0.0) c0 = 0.0;
    const double coef[2] = {c0, c};
    const std::vector<double> fitted = models::r_matvec(X.data(), X.size(), rows, 2, coef, 2);
    for (std::size_t k = 0; k < m; ++k) {
      const double r = v.gamma[k] - fitted[k];
      weighted[k] = w[k] * (r * r);
    }
    const double rss = r::sum(weighted, false);
    if (!taken || rss < best.rss) {
      taken = true;
      best.c0 = c0;
      best.c = c;
      best.a_par = a;
      best.rss = rss;
    }
  }
  if (!taken) return ExponentialFit{};
  best.ok = true;
  best.sill = best.c0 + best.c;
  best.range = 3.0 * best.a_par;
  return best;
}

}  // namespace velmor::methods::lisp
