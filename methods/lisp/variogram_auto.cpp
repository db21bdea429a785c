/*
 * Builds a binned sample variogram of point values and fits an exponential model to it by weighted
 * Gauss–Newton least squares. fit_variogram_automap sets twelve bin boundaries from the extent's
 * diagonal and takes residuals about the mean. It samples the variogram, drops the smallest
 * boundary while any bin holds fewer than 5 pairs, then hands the sample to fit_automap_model.
 * sample_variogram visits each pair j < i once, on the calling thread or in pool-built blocks for
 * indexed great-circle data, and Bins sums distances and squared differences per bin in that
 * serial order. fit_automap_model starts from sample-based values and reruns fit_pass with
 * negative sills held at 0; failures throw through automap_failure, while warnings accumulate in
 * AutomapFit.
 */
#include "methods/lisp/variogram_auto.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/fma_clones.hpp"
#include "core/number_text.hpp"
#include "core/thread_pool.hpp"
#include "rcompat/sequence.hpp"
#include "rcompat/summary.hpp"
#include "spatial/index.hpp"
#include "spatial/metric.hpp"

namespace velmor::methods::lisp {
namespace {

// Initial number of points per block in indexed_pairs; a block only ever shrinks from here.
constexpr std::int64_t kBlock = 2048;
// Work grain for parallel_for, and also the smallest block a dense block can shrink to.
constexpr std::int64_t kGrain = 16;
// Iteration cap of fit_pass; the warning text it raises names the same 200.
constexpr int kMaxIterations = 200;

[[noreturn]] void throw_undefined_distance() {
  throw_error(VELMOR_E_INVALID_INPUT, "Undefined great-circle distance between two points (gstat).",
              "两点间的大圆距离无定义(gstat)。");
}

[[noreturn]] void throw_lengths_differ() {
  throw_error(VELMOR_E_INTERNAL, "The variogram coordinates and values differ in length.",
              "变异函数的坐标与数值长度不同。");
}

[[noreturn]] void throw_no_boundaries() {
  throw_error(VELMOR_E_INTERNAL, "The sample variogram needs at least one bin boundary.",
              "样本变异函数至少需要一个分箱边界。");
}

[[noreturn]] void throw_too_many_points(std::size_t n) {
  throw_error(VELMOR_E_INVALID_INPUT,
              "Too many points for the variogram (" + std::to_string(n) + "; at most 2147483647).",
              "变异函数的点数过多(" + std::to_string(n) + ";最多 2147483647)。");
}

// Candidate indices are int32, so the point count must fit in std::int32_t.
void check_points(std::span<const double> x, std::span<const double> y, std::span<const double> z) {
  if (x.size() != y.size() || x.size() != z.size()) throw_lengths_differ();
  if (x.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) throw_too_many_points(x.size());
}

// First bin whose boundary is not below d, or the count when every boundary
// is (d beyond the cutoff): a lower_bound without branches, since the bin of
// the next pair is not predictable.
VELMOR_INLINE std::size_t bin_of(const double* bounds, std::size_t count, double d) {
  // A bin k holds distances in (bounds[k−1], bounds[k]]; with bounds {1, 2, 4} and d = 3, base
  // steps 0 → 1 → 2 and 4 < 3 is false, giving 2, while d = 5 gives 3, the spare slot.
  std::size_t base = 0;
  for (std::size_t n = count; n > 1;) {
    const std::size_t half = n / 2;
    // 0 − 1 wraps to all ones, so the mask adds half only when the boundary is below d.
    base += half & (std::size_t{0} - static_cast<std::size_t>(bounds[base + half - 1] < d));
    n -= half;
  }
  return base + static_cast<std::size_t>(bounds[base] < d);
}

// Per-bin sums, with one more slot than bins for the pairs beyond the cutoff
// (so that a pair costs no branch); pairs are added in the visiting order of
// the serial path.

struct BinSums {
  const double* bounds;
  std::size_t count;
  double* dist_sum;
  double* sq_sum;
  std::int64_t* pairs;

  // Slot count (one past the last bin) gathers pairs beyond the cutoff; Bins::result never reads
  // it.
  VELMOR_INLINE void add(double d, double diff) const {
    const std::size_t k = bin_of(bounds, count, d);
    dist_sum[k] = d + dist_sum[k];
    sq_sum[k] = std::fma(diff, diff, sq_sum[k]);
    ++pairs[k];
  }
};

VELMOR_FMA_CLONES void add_pairs(const BinSums& bins, const CloudPairs& list) {
  for (const auto& [d, diff] : list) bins.add(d, diff);
}

// The pairs of planar point i with every earlier point, binned as they are
// met (the last boundary is the cutoff); false on an undefined distance (the
// caller throws: nothing is thrown through a load-time-chosen copy).
VELMOR_FMA_CLONES bool add_planar_row(const BinSums& bins, const double* px, const double* py, const double* pz,
                                      std::size_t i) {
  const double xi = px[i], yi = py[i], zi = pz[i];
  for (std::size_t j = 0; j < i; ++j) {
    const double dx = xi - px[j];
    const double dy = yi - py[j];
    const double sq = std::fma(dx, dx, dy * dy);  // as variogram_cloud_point forms it
    if (!(sq >= 0.0)) return false;
    bins.add(std::sqrt(sq), zi - pz[j]);  // beyond the cutoff: the spare slot
  }
  return true;
}

// Holds a reference to the boundaries, which must outlive it; every array has one spare slot past
// the bins.
struct Bins {
  const std::vector<double>& bounds;
  std::vector<double> dist_sum, sq_sum;
  std::vector<std::int64_t> count;

  explicit Bins(const std::vector<double>& b)
      : bounds(b), dist_sum(b.size() + 1, 0.0), sq_sum(b.size() + 1, 0.0), count(b.size() + 1, 0) {}

  BinSums sums() { return {bounds.data(), bounds.size(), dist_sum.data(), sq_sum.data(), count.data()}; }

  void add(const CloudPairs& pairs) { add_pairs(sums(), pairs); }

  // Empty bins are left out, so the outputs can be shorter than the boundaries; gamma is the
  // squared-difference sum over 2·count, e.g. diffs 1, 1, 2, 2 give 10 / 8 = 1.25.
  SampleVariogram result() const {
    SampleVariogram v;
    for (std::size_t k = 0; k < bounds.size(); ++k) {
      if (count[k] == 0) continue;
      const auto c = static_cast<double>(count[k]);
      v.np.push_back(c);
      v.dist.push_back(dist_sum[k] / c);
      v.gamma.push_back(sq_sum[k] / (c + c));
    }
    return v;
  }
};

// Every pair j < i in the serial order, binned as it is met: nothing is
// stored. Planar points take every earlier point as a candidate: the cutoff
// is a third of the extent, so most pairs lie within it, and a pair costs a
// few nanoseconds against an index query's share of about a hundred.
void serial_pairs(Context& ctx, std::span<const double> x, std::span<const double> y, std::span<const double> z,
                  double cutoff, bool planar, Bins& bins) {
  // Every point is a candidate, and variogram_cloud_point stops at j ≥ i, so each pair is formed
  // once and filtered by the cutoff there.
  if (!planar) {
    std::vector<std::int32_t> all(x.size());
    std::iota(all.begin(), all.end(), 0);
    CloudPairs pairs;
    for (std::size_t i = 0; i < x.size(); ++i) {
      ctx.check_cancel();
      pairs.clear();
      variogram_cloud_point(static_cast<std::int64_t>(i), x, y, z, cutoff, all, planar, pairs);
      bins.add(pairs);
    }
    return;
  }
  const BinSums sums = bins.sums();
  for (std::size_t i = 0; i < x.size(); ++i) {
    ctx.check_cancel();
    if (!add_planar_row(sums, x.data(), y.data(), z.data(), i)) throw_undefined_distance();
  }
}

// Great-circle points: the pairs of a block of points (the candidates that
// the spatial index finds) are formed on the pool and binned in the serial
// order.
void indexed_pairs(Context& ctx, std::span<const double> x, std::span<const double> y, std::span<const double> z,
                   double cutoff, std::int64_t pair_budget, Bins& bins) {
  // The search radius sits a little above the cutoff; the exact test d ≤ cutoff is applied in
  // variogram_cloud_point, which stops at the first candidate not below i and so expects ascending
  // ids.
  const spatial::SpatialIndex index(x, y, spatial::Metric::kGreatCircleGuarded, &ctx);
  const double radius = std::fma(cutoff, 1.000001, 1e-6);
  const auto n = static_cast<std::int64_t>(x.size());
  // Sized for the first block, which is also the largest, since the block size never grows.
  std::vector<CloudPairs> lists(static_cast<std::size_t>(std::min(n, kBlock)));
  std::int64_t block = kBlock;
  for (std::int64_t o = 0; o < n;) {
    const std::int64_t size = std::min(block, n - o);
    // Each point fills only its own list, so the pool threads share no output; binning happens
    // afterwards.
    parallel_for(ctx, size, kGrain, [&](std::int64_t begin, std::int64_t end) {
      std::vector<int> ids;
      std::vector<double> dists;
      for (std::int64_t c = begin; c < end; ++c) {
        ctx.check_cancel();
        const std::int64_t i = o + c;
        index.within(i, radius, ids, dists);
        CloudPairs& list = lists[static_cast<std::size_t>(c)];
        list.clear();
        variogram_cloud_point(i, x, y, z, cutoff, std::span<const std::int32_t>(ids.data(), ids.size()), false,
                              list);
      }
    });
    std::int64_t pairs = 0;
    // Lists are binned in point order on the calling thread, which keeps the sums equal to those
    // of the serial path.
    for (std::int64_t c = 0; c < size; ++c) {
      ctx.check_cancel();
      const CloudPairs& list = lists[static_cast<std::size_t>(c)];
      bins.add(list);
      pairs += static_cast<std::int64_t>(list.size());
    }
    o += size;
    // Dense data: later blocks take fewer points so that their pair lists
    // stay near the budget; the bins do not depend on the block size.
    if (pairs > pair_budget) {
      // With block 2048, budget 1,000,000 and 4,000,000 pairs, the next block is floor(2048 ·
      // 0.25) = 512 points.
      const double scaled = std::floor(static_cast<double>(block) * static_cast<double>(pair_budget) /
                                       static_cast<double>(pairs));
      block = std::max(kGrain, std::min(block, static_cast<std::int64_t>(scaled)));
      // Swapping with an empty list releases the capacity the dense block reserved.
      for (CloudPairs& list : lists) CloudPairs().swap(list);  // give back the dense block's storage
    }
  }
}

std::string failure_with_starts(const std::string& text, const char* a, double n0, const char* b, double p0,
                                const char* c, double r0, const char* end) {
  return text + a + format_g6(n0) + b + format_g6(p0) + c + format_g6(r0) + end;
}

// The model's values at the bins and the Jacobian columns of the fitted parameters.
struct ModelParams {
  double v[3];      // nugget, partial sill, range
  bool fitted[3];   // the range is always fitted
};

// Binds the sample variogram; w is filled by the first iteration of each fit_pass before sserr
// reads it.
struct Fitter {
  const std::vector<double>& h;
  const std::vector<double>& gamma;
  const std::vector<double>& np;
  std::vector<double> w;

  // e_i = gamma_i − γ(h_i); fills the rows of X (m columns) when asked.
  void residuals(const ModelParams& p, std::vector<double>& e, std::vector<double>* X, int m) const {
    const std::size_t nb = h.size();
    e.resize(nb);
    if (X != nullptr) X->assign(nb * static_cast<std::size_t>(m), 0.0);
    for (std::size_t i = 0; i < nb; ++i) {
      const double ex = std::exp((-h[i]) / p.v[2]);
      const double u = 1.0 - ex;
      e[i] = gamma[i] - std::fma(p.v[1], u, p.v[0]);
      if (X == nullptr) continue;
      int col = 0;
      double* row = X->data() + i * static_cast<std::size_t>(m);
      if (p.fitted[0]) row[col++] = 1.0;
      if (p.fitted[1]) row[col++] = u;
      row[col] = p.v[1] * ((((-h[i]) / p.v[2]) / p.v[2]) * ex);
    }
  }

  // Weighted sum of squared residuals Σ w_i·e_i², using the weights from the current pass.
  double sserr(const ModelParams& p) const {
    std::vector<double> e;
    residuals(p, e, nullptr, 0);
    double s = 0.0;
    for (std::size_t i = 0; i < e.size(); ++i) s = std::fma(e[i] * e[i], w[i], s);
    return s;
  }
};

struct PassResult {
  double sserr = 0.0;
  bool singular = false;
};

void add_warning(AutomapFit& fit, const char* en, const char* zh) { fit.warnings.push_back({en, zh}); }

// One Gauss–Newton run. Rows are scaled by √w, then the lower triangle of XᵀX and Xᵀe are formed
// and factored by Cholesky. The step comes from solving L t = c and Lᵀ δ = t, is limited, and is
// applied until the relative drop in sserr is small.
PassResult fit_pass(Fitter& f, ModelParams& p, AutomapFit& fit) {
  const std::size_t nb = f.h.size();
  const int m = static_cast<int>(p.fitted[0]) + static_cast<int>(p.fitted[1]) + 1;
  std::vector<double> e, X, A(static_cast<std::size_t>(m * m)), c(static_cast<std::size_t>(m)),
      t(static_cast<std::size_t>(m)), delta(static_cast<std::size_t>(m));
  double previous = DBL_MAX;
  const auto singular = [&]() {
    add_warning(fit, "singular model in variogram fit", "变异函数拟合中出现奇异模型");
    return PassResult{f.sserr(p), true};
  };
  for (int iteration = 0;;) {
    f.residuals(p, e, &X, m);
    if (iteration == 0) {
      // Weights np / h² are set once per pass; a bin at distance |h| ≤ 1e-30 would have an
      // infinite weight and ends the pass as singular.
      f.w.assign(nb, 0.0);
      for (std::size_t i = 0; i < nb; ++i) {
        if (!(std::fabs(f.h[i]) > 1e-30)) {
          f.w[i] = f.np[i];
          add_warning(fit, "infinite weight during fit", "拟合中出现无穷大的权重");
          return singular();
        }
        f.w[i] = f.np[i] / (f.h[i] * f.h[i]);
      }
    }
    // Fewer bins than fitted parameters leaves XᵀX singular.
    if (nb < static_cast<std::size_t>(m)) return singular();
    for (std::size_t i = 0; i < nb; ++i) {
      const double s = std::sqrt(f.w[i]);
      for (int k = 0; k < m; ++k) X[i * static_cast<std::size_t>(m) + static_cast<std::size_t>(k)] *= s;
      e[i] *= s;
    }
    std::fill(A.begin(), A.end(), 0.0);
    std::fill(c.begin(), c.end(), 0.0);
    for (int j = 0; j < m; ++j) {
      for (int k = 0; k <= j; ++k) {
        double s = 0.0;
        for (std::size_t i = 0; i < nb; ++i) {
          s = std::fma(X[i * static_cast<std::size_t>(m) + static_cast<std::size_t>(k)],
                       X[i * static_cast<std::size_t>(m) + static_cast<std::size_t>(j)], s);
        }
        // Only the lower triangle is filled; cholesky_blocked reads and writes only that part.
        A[static_cast<std::size_t>(j * m + k)] = s;
      }
    }
    for (int k = 0; k < m; ++k) {
      double s = 0.0;
      for (std::size_t i = 0; i < nb; ++i) s = std::fma(X[i * static_cast<std::size_t>(m) + static_cast<std::size_t>(k)], e[i], s);
      c[static_cast<std::size_t>(k)] = s;
    }
    if (cholesky_blocked(m, A.data(), m) != 0) return singular();
    const auto L = [&](int i, int k) { return A[static_cast<std::size_t>(i * m + k)]; };
    for (int i = 0; i < m; ++i) {
      double s = c[static_cast<std::size_t>(i)];
      for (int k = 0; k < i; ++k) s = std::fma(-L(i, k), t[static_cast<std::size_t>(k)], s);
      t[static_cast<std::size_t>(i)] = s / L(i, i);
    }
    for (int k = m - 1; k >= 0; --k) {
      const auto uk = static_cast<std::size_t>(k);
      if (t[uk] == 0.0) {
        delta[uk] = 0.0;
        continue;
      }
      delta[uk] = t[uk] / L(k, k);
      for (int j = 0; j < k; ++j) t[static_cast<std::size_t>(j)] = std::fma(-delta[uk], L(k, j), t[static_cast<std::size_t>(j)]);
    }
    // Step limit over the fitted parameters, in parameter order.
    double dd = 0.0, pp = 0.0;
    {
      int col = 0;
      for (int q = 0; q < 3; ++q) {
        if (!p.fitted[q]) continue;
        dd = std::fma(delta[static_cast<std::size_t>(col)], delta[static_cast<std::size_t>(col)], dd);
        pp = std::fma(p.v[q], p.v[q], pp);
        ++col;
      }
    }
    // If |δ|² / |p|² exceeds 0.2, δ is scaled by 0.2 / ratio; dd = 1 and pp = 2 give ratio 0.5, so
    // δ is multiplied by 0.4.
    const double ratio = dd / pp;
    const bool shortened = ratio > 0.2;
    if (shortened) {
      const double factor = 0.2 / ratio;
      for (double& d : delta) d *= factor;
    }
    {
      int col = 0;
      for (int q = 0; q < 3; ++q) {
        if (p.fitted[q]) p.v[q] = p.v[q] + delta[static_cast<std::size_t>(col++)];
      }
    }
    const double sse = f.sserr(p);
    // Change is relative to the new sserr unless that is tiny. A rise in sserr, or a shortened
    // step, keeps iterating.
    double change = previous - sse;
    if (sse > 2.220446049250313e-15) change = change / sse;
    const bool converged = change >= 0.0 && change < 1e-5 && !shortened;
    ++iteration;
    // At the cap, the last sserr is returned with a warning, and the pass is not marked singular.
    if (iteration == kMaxIterations) {
      add_warning(fit, "No convergence after 200 iterations: try different initial values?",
                  "迭代 200 次后仍未收敛:可尝试其他初值?");
      return {sse, false};
    }
    if (converged) return {sse, false};
    previous = sse;
  }
}

}  // namespace

// Always throws; the message names the automap exponential fit and appends the given reason.
void automap_failure(const std::string& en, const std::string& zh) {
  throw_error(VELMOR_E_INVALID_INPUT,
              "The automatic variogram fit (automap, exponential model) failed: " + en +
                  " The response may carry no spatial structure.",
              "自动变异函数拟合(automap,指数模型)失败:" + zh + "因变量可能没有空间结构。");
}

// Arguments are ordered lon1, lon2, lat1, lat2, unlike gcdist_andoyer; identical points return
// exactly 0 without calling it.
double gstat_gc_distance(double lon1, double lon2, double lat1, double lat2) {
  if (lon1 == lon2 && lat1 == lat2) return 0.0;
  return spatial::gcdist_andoyer(lon1, lat1, lon2, lat2);
}

// Only candidates j < i are taken, so each unordered pair is formed once; the difference's sign
// does not matter, since only its square is summed.
void variogram_cloud_point(std::int64_t i, std::span<const double> x, std::span<const double> y,
                           std::span<const double> z, double cutoff, std::span<const std::int32_t> candidates,
                           bool planar, CloudPairs& pairs) {
  const auto ui = static_cast<std::size_t>(i);
  for (const std::int32_t j : candidates) {
    if (j >= i) break;
    const auto uj = static_cast<std::size_t>(j);
    double sq;
    if (planar) {
      const double dx = x[ui] - x[uj];
      const double dy = y[ui] - y[uj];
      sq = std::fma(dx, dx, dy * dy);
    } else {
      const double g = gstat_gc_distance(x[ui], x[uj], y[ui], y[uj]);
      sq = g * g;
    }
    if (!(sq >= 0.0)) throw_undefined_distance();
    const double d = std::sqrt(sq);
    if (d <= cutoff) pairs.emplace_back(d, z[ui] - z[uj]);
  }
}

SampleVariogram sample_variogram(Context& ctx, std::span<const double> x, std::span<const double> y,
                                 std::span<const double> z, const std::vector<double>& boundaries, bool serial,
                                 bool planar, std::int64_t block_pair_budget) {
  // Equal or decreasing boundaries, as when all points coincide and every boundary is 0, fail
  // through automap_failure.
  check_points(x, y, z);
  if (boundaries.empty()) throw_no_boundaries();
  for (std::size_t k = 1; k < boundaries.size(); ++k) {
    if (!(boundaries[k] > boundaries[k - 1])) {
      automap_failure("the variogram bin boundaries are not increasing (all points at one place?).",
                      "变异函数分箱边界不是严格递增(所有点在同一位置?)。");
    }
  }
  Bins bins(boundaries);
  // Planar pairs are binned on the calling thread at every thread count: the
  // sums must be formed in the serial order, and forming and binning a pair
  // there costs no more than binning a pair formed on the pool.
  if (serial || planar) {
    // The cutoff is the last, largest boundary.
    serial_pairs(ctx, x, y, z, boundaries.back(), planar, bins);
  } else {
    indexed_pairs(ctx, x, y, z, boundaries.back(), block_pair_budget, bins);
  }
  return bins.result();
}

void variogram_fit_error(AutomapFit& fit, const std::string& message) {
  fit.warnings.push_back({"An error has occured during variogram fitting (" + message +
                              "); this particular variogram fit is not taken into account.",
                          "变异函数拟合出错(" + message + "),此次拟合不予采用。"});
}

// Recursive Cholesky of a row-major lower triangle with stride lda. It splits at q = n/2, factors
// the leading block, solves the panel and updates the trailing block, then recurses. It returns 0,
// or the 1-based index of the first non-positive pivot: [[4], [2, 1]] gives pivot 2, then 1 − 1 =
// 0, so it returns 2.
int cholesky_blocked(int n, double* a, int lda) {
  if (n <= 0) return 0;
  if (n == 1) {
    if (a[0] > 0.0) {
      a[0] = std::sqrt(a[0]);
      return 0;
    }
    return 1;
  }
  const auto at = [a, lda](int i, int j) -> double& {
    return a[static_cast<std::ptrdiff_t>(i) * lda + j];
  };
  const int q = n / 2;
  if (const int r = cholesky_blocked(q, a, lda); r != 0) return r;
  for (int i = q; i < n; ++i) {
    for (int j = 0; j < q; ++j) {
      double s = at(i, j);
      for (int k = 0; k < j; ++k) s = std::fma(-at(j, k), at(i, k), s);
      at(i, j) = s / at(j, j);
    }
  }
  for (int i = q; i < n; ++i) {
    for (int j = q; j <= i; ++j) {
      double s = 0.0;
      for (int k = 0; k < q; ++k) s = std::fma(at(i, k), at(j, k), s);
      at(i, j) = at(i, j) - s;
    }
  }
  if (const int r = cholesky_blocked(n - q, &at(q, q), lda); r != 0) return q + r;
  return 0;
}

// printf "%.6g" text, passed to format_limited with a limit of 40.
std::string format_g6(double value) {
  return format_limited(40, "%.6g", value);
}

AutomapFit fit_variogram_automap(Context& ctx, std::span<const double> x, std::span<const double> y,
                                 std::span<const double> z, bool serial, bool planar) {
  check_points(x, y, z);
  if (x.empty()) automap_failure("no data.", "没有数据。");
  AutomapFit fit;

  const auto [xmin, xmax] = std::minmax_element(x.begin(), x.end());
  const auto [ymin, ymax] = std::minmax_element(y.begin(), y.end());
  // Diagonal of the bounding box, Euclidean when planar, otherwise great-circle with x as
  // longitude and y as latitude.
  double diagonal = planar ? std::hypot(*xmin - *xmax, *ymin - *ymax)
                           : spatial::gcdist_spdep(*xmin, *ymin, *xmax, *ymax);
  // A non-finite diagonal is accepted as 0 only when the box is within a small tolerance of a
  // point; the all-zero boundaries then fail in sample_variogram.
  if (!std::isfinite(diagonal)) {
    const double tiny = 1.4901161193847656e-08;
    if (std::fabs(*xmin - *xmax) < tiny && std::fabs(*ymin - *ymax) < tiny) {
      diagonal = 0.0;
    } else {
      automap_failure("non-finite distances in spDistsN1.", "spDistsN1 得到非有限距离。");
    }
  }
  fit.diagonal = diagonal;

  std::vector<double> bounds;
  // Boundaries are factor · diagonal · 0.35 / 100, so a diagonal of 1000 gives 7, 14, … up to a
  // cutoff of 350.
  for (const double factor : {2.0, 4.0, 6.0, 9.0, 12.0, 15.0, 25.0, 35.0, 50.0, 65.0, 80.0, 100.0}) {
    bounds.push_back(((factor * diagonal) * 0.35) / 100.0);
  }

  // Residuals about the least-squares intercept, as gstat's z ~ 1 forms them.
  const double root_n = std::sqrt(static_cast<double>(z.size()));
  // The mean of z, reached by dividing by √n twice; x.empty() was rejected above, so n > 0.
  const double intercept = (r::sum(z, false) / root_n) / root_n;
  std::vector<double> residual(z.size());
  for (std::size_t i = 0; i < z.size(); ++i) residual[i] = z[i] - intercept;
  ctx.progress(0.03, "semivariogram (automap)");

  SampleVariogram v = sample_variogram(ctx, x, y, residual, bounds, serial, planar);
  const auto has_sparse_bin = [&v]() {
    return std::any_of(v.np.begin(), v.np.end(), [](double c) { return c < 5.0; });
  };
  // Removing the smallest boundary merges the first bin into the next; each removal resamples, and
  // one boundary always remains.
  while (!v.np.empty() && has_sparse_bin() && bounds.size() > 1) {
    bounds.erase(bounds.begin());
    v = sample_variogram(ctx, x, y, residual, bounds, serial, planar);
  }
  fit.boundaries = bounds;
  fit_automap_model(ctx, v, fit);
  return fit;
}

void fit_automap_model(Context& ctx, const SampleVariogram& v, AutomapFit& fit) {
  if (v.np.empty()) automap_failure("no point pairs within the variogram cutoff.", "变异函数截断距离内没有点对。");
  if (v.dist.size() != v.np.size() || v.gamma.size() != v.np.size()) throw_lengths_differ();
  fit.dist = v.dist;
  fit.gamma = v.gamma;
  fit.np.reserve(v.np.size());
  // Counts beyond the int32 range are clamped to its maximum.
  for (const double c : v.np) fit.np.push_back(c > 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(c));

  // Starting values: nugget = min γ, partial sill = mean(max γ, median γ) − nugget, range = 10% of
  // the diagonal; γ {1, 2, 4} gives nugget 1 and partial sill 3 − 1 = 2.
  const double nugget0 = *std::min_element(v.gamma.begin(), v.gamma.end());
  const std::vector<double> top{*std::max_element(v.gamma.begin(), v.gamma.end()), r::median(v.gamma, false)};
  const double psill0 = r::mean(top, false) - nugget0;
  const double range0 = 0.1 * fit.diagonal;
  // Reads the last warning, so each call site must add one first.
  const auto fail_with_last_warning = [&]() {
    const models::RWarning& last = fit.warnings.back();
    automap_failure(failure_with_starts(last.en, " (initial nugget ", nugget0, ", partial sill ", psill0,
                                        ", range ", range0, ")."),
                    failure_with_starts(last.zh, "(初值:块金 ", nugget0, ",偏基台 ", psill0, ",变程 ", range0,
                                        ")。"));
  };
  // A zero bin distance would give an infinite weight np / h², so the fit stops before any pass.
  if (std::find(v.dist.begin(), v.dist.end(), 0.0) != v.dist.end()) {
    variogram_fit_error(fit, "fit.method 7 will not work with zero distance semivariances");
    fail_with_last_warning();
  }

  ModelParams p{{nugget0, psill0, range0}, {true, true, true}};
  Fitter fitter{v.dist, v.gamma, v.np, {}};
  for (;;) {
    ctx.check_cancel();
    // Zero starting values of fitted nugget or sill become 1.
    if (p.fitted[0] && p.v[0] == 0.0) p.v[0] = 1.0;
    if (p.fitted[1] && p.v[1] == 0.0) p.v[1] = 1.0;
    const PassResult pass = fit_pass(fitter, p, fit);
    fit.sserr = pass.sserr;
    fit.singular = pass.singular;
    // Each rerun stops fitting at least one negative parameter, and held parameters stay at 0, so
    // there are at most three passes.
    if (!(p.v[0] < 0.0 || p.v[1] < 0.0)) break;
    // A negative sill is held at 0 and the others refitted from range₀.
    for (int q = 0; q < 2; ++q) {
      p.fitted[q] = p.fitted[q] && p.v[q] > 0.0;
      if (p.v[q] < 0.0) p.v[q] = 0.0;
    }
    p.v[2] = range0;
  }

  if (std::isnan(p.v[0]) || std::isnan(p.v[1]) || std::isnan(p.v[2])) {
    automap_failure("the fitted model is undefined (NaN).", "拟合的模型无定义(NaN)。");
  }
  // A negative range fails, reporting this warning together with the starting values.
  if (p.v[2] < 0.0) {
    add_warning(fit, "Some models where removed for being either NULL or having a negative sill/range/nugget.",
                "部分模型因为为空或基台值/变程/块金为负而被剔除。");
    fail_with_last_warning();
  }
  fit.nugget = p.v[0];
  fit.psill = p.v[1];
  fit.range = p.v[2];
}

}  // namespace velmor::methods::lisp
