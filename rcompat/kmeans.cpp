/*
 * Clusters the rows of a column-major m-by-p matrix by k-means in the manner of R's kmeans, with
 * Hartigan-Wong run through velmor_kmns and Lloyd (also used for Forgy) and MacQueen run directly.
 * kmeans draws starting centres from the rows through an R sample.int callback, and
 * kmeans_with_centers takes given centres. Both go through kmeans_starts, which calls kmeans_run
 * once per start and keeps the run with the smallest total within-cluster sum. kmeans_run fills a
 * KmeansRun record whose vectors must fit m, p and k, dispatches on the method, and turns fault
 * codes into errors or warnings. A Context, when given, lets long runs be cancelled.
 */
#include "rcompat/kmeans.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/fma_clones.hpp"
#include "rcompat/order.hpp"
#include "rcompat/summary.hpp"

// The k-means loops are compiled twice, for processors with and without
// fused multiply-add instructions (core/fma_clones.hpp); everything the loops
// call is inlined into each copy.

// ---------------------------------------------------------------------------
// Hartigan-Wong (AS 136). The arrays keep AS 136's 1-based meaning: cluster
// labels are 1..k, and LIVE and NCP hold 1-based point numbers and steps.
// Squared distances and centre updates fuse their multiply-adds, as R's
// routine does when compiled for a 64-bit Arm machine.
namespace {

// The single-precision 1e30 of AS 136, widened to double.
constexpr double kBig = 1.0000000150474662e30;

// State of one Hartigan-Wong run over caller-owned arrays. optra and qtran share indx, ncp, itran,
// live, d, an1 and an2, so each stage starts from what the other left.
struct Kmns {
  const double* a;
  int m, p, k;
  double* c;
  // ic1/ic2 are each point's nearest and second-nearest cluster, and nc holds cluster sizes. ncp
  // holds the step at which a cluster last changed, itran is 1 for clusters changed in the last
  // quick-transfer stage, and live is the point number up to which a cluster stays live.
  int *ic1, *ic2, *nc, *ncp, *itran, *live;
  // With n = nc[l], an1[l] = n/(n-1) and an2[l] = n/(n+1). d[i] is the cost of taking point i out
  // of its cluster: its squared distance times an1.
  double *an1, *an2, *d;
  // Count of points in a row checked without a transfer. When it reaches m, a whole pass changed
  // nothing.
  int indx = 0;

  // Column-major, 1-based access. The ptrdiff_t cast keeps m*(j-1) from overflowing int.
  double A(int i, int j) const { return a[(i - 1) + static_cast<std::ptrdiff_t>(m) * (j - 1)]; }
  double& C(int l, int j) const { return c[(l - 1) + static_cast<std::ptrdiff_t>(k) * (j - 1)]; }

  VELMOR_INLINE double dist(int i, int l) const {
    double s = 0.0;
    for (int j = 1; j <= p; ++j) {
      const double t = A(i, j) - C(l, j);
      s = std::fma(t, t, s);
    }
    return s;
  }
  // The squared distance, or false as soon as a partial sum reaches bound.
  VELMOR_INLINE bool dist_below(int i, int l, double bound, double& out) const {
    double s = 0.0;
    for (int j = 1; j <= p; ++j) {
      const double t = A(i, j) - C(l, j);
      s = std::fma(t, t, s);
      if (s >= bound) return false;
    }
    out = s;
    return true;
  }

  // Moves point i from l1 to l2 and updates both means from their sizes. The new l1 centre is
  // (C*n1 - x)/(n1-1) and the new l2 centre is (C*n2 + x)/(n2+1). For example, with n1 = 3 the new
  // an2 is 2/3 and the new an1 is 2. Callers only pass l1 with more than one point, so alw is
  // never 0.
  VELMOR_INLINE void transfer(int i, int l1, int l2) {
    const double al1 = nc[l1 - 1], alw = al1 - 1.0;
    const double al2 = nc[l2 - 1], alt = al2 + 1.0;
    for (int j = 1; j <= p; ++j) {
      C(l1, j) = std::fma(C(l1, j), al1, -A(i, j)) / alw;
      C(l2, j) = std::fma(C(l2, j), al2, A(i, j)) / alt;
    }
    nc[l1 - 1]--;
    nc[l2 - 1]++;
    an2[l1 - 1] = alw / al1;
    // A cluster left with one point has no finite n/(n-1), so kBig stands in for it.
    an1[l1 - 1] = alw > 1.0 ? alw / (alw - 1.0) : kBig;
    an1[l2 - 1] = alt / al2;
    an2[l2 - 1] = alt / (alt + 1.0);
    ic1[i - 1] = l2;
    ic2[i - 1] = l1;
  }

  // Optimal-transfer stage: each point is tested against every live cluster and moved where the
  // cost of adding it is below its removal cost d.
  VELMOR_INLINE void optra() {
    for (int l = 1; l <= k; ++l)
      if (itran[l - 1] == 1) live[l - 1] = m + 1;
    for (int i = 1; i <= m; ++i) {
      ++indx;
      const int l1 = ic1[i - 1];
      if (nc[l1 - 1] != 1) {
        // d is only recomputed when l1 has changed since it was last set.
        if (ncp[l1 - 1] != 0) d[i - 1] = dist(i, l1) * an1[l1 - 1];
        int l2 = ic2[i - 1];
        const int ll = l2;
        double r2 = dist(i, l2) * an2[l2 - 1];
        for (int l = 1; l <= k; ++l) {
          // A cluster is skipped when neither it nor l1 is live at point i, or when it is l1 or
          // the second cluster already priced in r2.
          if ((i >= live[l1 - 1] && i >= live[l - 1]) || l == l1 || l == ll) continue;
          // Candidate l wins when dist*an2[l] < r2, that is, when dist < r2/an2[l], which
          // dist_below tests with an early exit.
          const double rr = r2 / an2[l - 1];
          double dc;
          if (!dist_below(i, l, rr, dc)) continue;
          r2 = dc * an2[l - 1];
          l2 = l;
        }
        // Moving would not lower the total, so only the best alternative cluster is remembered.
        if (r2 >= d[i - 1]) {
          ic2[i - 1] = l2;
        } else {
          indx = 0;
          // m+i keeps both clusters live up to point i of the next pass, once the m is taken off
          // at the end.
          live[l1 - 1] = m + i;
          live[l2 - 1] = m + i;
          ncp[l1 - 1] = i;
          ncp[l2 - 1] = i;
          transfer(i, l1, l2);
        }
      }
      // This return leaves itran and live as they are; velmor_kmns stops on the same indx == m
      // test.
      if (indx == m) return;
    }
    // After a full pass, live values such as m+i drop to i for the next pass.
    for (int l = 1; l <= k; ++l) {
      itran[l - 1] = 0;
      live[l - 1] -= m;
    }
  }

  enum class QtranEnd { kDone, kStepLimit, kCancelled };

  // Quick-transfer stage: each point is only tested against its second cluster, and only while
  // either cluster has changed in the last m steps.
  VELMOR_INLINE QtranEnd qtran(int isteps, velmor_kmns_hook hook, void* hook_arg) {
    int icoun = 0, istep = 0;
    for (;;) {
      for (int i = 1; i <= m; ++i) {
        ++istep;
        // istep runs on across passes, so isteps bounds the whole stage.
        if (istep >= isteps) return QtranEnd::kStepLimit;
        const int l1 = ic1[i - 1], l2 = ic2[i - 1];
        if (nc[l1 - 1] != 1) {
          // ncp values at least istep mean l1 changed within the last m steps, so d may be stale.
          if (istep <= ncp[l1 - 1]) d[i - 1] = dist(i, l1) * an1[l1 - 1];
          if (istep < ncp[l1 - 1] || istep < ncp[l2 - 1]) {
            const double r2 = d[i - 1] / an2[l2 - 1];
            double dd;
            if (dist_below(i, l2, r2, dd)) {
              icoun = 0;
              indx = 0;
              itran[l1 - 1] = 1;
              itran[l2 - 1] = 1;
              // istep + m keeps both clusters eligible for the next m steps.
              ncp[l1 - 1] = istep + m;
              ncp[l2 - 1] = istep + m;
              transfer(i, l1, l2);
              // A transfer skips the increment, so icoun restarts from zero.
              continue;
            }
          }
        }
        // m consecutive points without a transfer end the stage.
        if (++icoun == m) return QtranEnd::kDone;
      }
      // The cancel hook is polled once per full pass over the points.
      if (hook != nullptr && hook(hook_arg) != 0) return QtranEnd::kCancelled;
    }
  }
};

}  // namespace

// AS 136 over caller arrays: on return c and wss hold final centres and sums, ic1 the labels 1..k,
// *iter the passes used, and *ifault 0, 1 (empty cluster), 2 (no convergence), 3 (k out of range),
// 4 (step limit) or 99 (cancelled). On 1, 3 and 99 it returns early without final sums.
extern "C" VELMOR_FMA_CLONES void velmor_kmns(const double* a, int m, int p, double* c, int k, int* ic1, int* ic2, int* nc,
                            double* an1, double* an2, int* ncp, double* d, int* itran, int* live, int* iter,
                            double* wss, int* ifault, velmor_kmns_hook hook, void* hook_arg) {
  // The quick-transfer step limit arrives in itran[0], which is read before itran is overwritten.
  const int isteps = itran[0];
  // The method needs 1 < k < m.
  if (k <= 1 || k >= m) {
    *ifault = 3;
    return;
  }
  *ifault = 0;
  Kmns s{a, m, p, k, c, ic1, ic2, nc, ncp, itran, live, an1, an2, d};

  // Initial assignment: the nearest and second-nearest centre of each point.
  for (int i = 1; i <= m; ++i) {
    int best = 1, second = 2;
    // Equal distances keep cluster 1 as nearest, because the swap needs dt1 strictly greater.
    double dt1 = s.dist(i, 1), dt2 = s.dist(i, 2);
    if (dt1 > dt2) {
      std::swap(best, second);
      std::swap(dt1, dt2);
    }
    for (int l = 3; l <= k; ++l) {
      double db;
      // Only clusters strictly nearer than the current second can change best or second.
      if (!s.dist_below(i, l, dt2, db)) continue;
      if (db < dt1) {
        dt2 = dt1;
        second = best;
        dt1 = db;
        best = l;
      } else {
        dt2 = db;
        second = l;
      }
    }
    ic1[i - 1] = best;
    ic2[i - 1] = second;
  }

  // Centres become the means of their points.
  std::fill(c, c + static_cast<std::ptrdiff_t>(k) * p, 0.0);
  std::fill(nc, nc + k, 0);
  for (int i = 1; i <= m; ++i) {
    const int l = ic1[i - 1];
    nc[l - 1]++;
    for (int j = 1; j <= p; ++j) s.C(l, j) += s.A(i, j);
  }
  for (int l = 1; l <= k; ++l) {
    // A centre that drew no point fails here, before any division by zero.
    if (nc[l - 1] == 0) {
      *ifault = 1;
      return;
    }
    const double aa = nc[l - 1];
    for (int j = 1; j <= p; ++j) s.C(l, j) /= aa;
    an2[l - 1] = aa / (aa + 1.0);
    an1[l - 1] = aa > 1.0 ? aa / (aa - 1.0) : kBig;
    itran[l - 1] = 1;
    // -1 is nonzero, so the first optra computes d for every point.
    ncp[l - 1] = -1;
  }

  const int max_iter = *iter;
  bool ended = false;
  for (int ij = 1; ij <= max_iter && !ended; ++ij) {
    s.optra();
    // A whole optra pass without a transfer means convergence.
    if (s.indx == m) {
      *iter = ij;
      ended = true;
      break;
    }
    const Kmns::QtranEnd q = s.qtran(isteps, hook, hook_arg);
    if (q == Kmns::QtranEnd::kStepLimit) {
      *ifault = 4;
      *iter = ij;
      ended = true;
      break;
    }
    if (q == Kmns::QtranEnd::kCancelled) {
      *ifault = 99;
      return;
    }
    // With two clusters, quick transfer has already tested every point against the only other
    // cluster, so no further pass is run.
    if (k == 2) {
      *iter = ij;
      ended = true;
      break;
    }
    // ncp at 0 makes the next optra recompute d only for clusters it changes itself.
    std::fill(ncp, ncp + k, 0);
  }
  // The loop ran max_iter passes without converging; *iter one past the limit is what callers
  // test.
  if (!ended) {
    *ifault = 2;
    *iter = max_iter + 1;
  }

  // Final centres and within-cluster sums (columns outer, points inner).
  std::fill(c, c + static_cast<std::ptrdiff_t>(k) * p, 0.0);
  std::fill(wss, wss + k, 0.0);
  // Centres are rebuilt from the final labels, not taken from the running updates made by
  // transfer.
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= p; ++j) s.C(ic1[i - 1], j) += s.A(i, j);
  for (int j = 1; j <= p; ++j) {
    for (int l = 1; l <= k; ++l) s.C(l, j) /= static_cast<double>(nc[l - 1]);
    for (int i = 1; i <= m; ++i) {
      const int l = ic1[i - 1];
      const double t = s.A(i, j) - s.C(l, j);
      wss[l - 1] = std::fma(t, t, wss[l - 1]);
    }
  }
}

// ---------------------------------------------------------------------------
namespace velmor::models {

namespace {

constexpr const char* kEmptyClusterEn = "empty cluster: try a better set of initial centers";
constexpr const char* kEmptyClusterZh = "出现空簇：请换一组更好的初始中心";

[[noreturn]] void fail_k_range() {
  throw_error(VELMOR_E_INVALID_PARAMS, "number of cluster centres must lie between 1 and nrow(x)",
              "聚类中心个数必须介于 1 与 nrow(x) 之间");
}

[[noreturn]] void fail_columns() {
  throw_error(VELMOR_E_INVALID_PARAMS, "must have same number of columns in 'x' and 'centers'",
              "'x' 与 'centers' 的列数必须相同");
}

// Forgy shares Lloyd's code, and any value other than the three named ones runs Hartigan-Wong.
KmeansAlgorithm method_of(KmeansAlgorithm algorithm) {
  switch (algorithm) {
    case KmeansAlgorithm::kLloyd:
    case KmeansAlgorithm::kForgy:
      return KmeansAlgorithm::kLloyd;
    case KmeansAlgorithm::kMacQueen:
      return KmeansAlgorithm::kMacQueen;
    default:
      return KmeansAlgorithm::kHartiganWong;
  }
}

// Rows `rows` of the n-row matrix `from`, in that order, column by column.
std::vector<double> take_rows(const double* from, std::int64_t n, std::int32_t p,
                              const std::vector<std::int64_t>& rows) {
  // out is k-by-p column-major. For example, rows {4, 0} of a 5-row matrix give out[0] = from[4]
  // and out[1] = from[0] in column 0.
  const std::int64_t k = static_cast<std::int64_t>(rows.size());
  std::vector<double> out(static_cast<std::size_t>(k * p));
  for (std::int32_t j = 0; j < p; ++j)
    for (std::int64_t l = 0; l < k; ++l) out[l + k * j] = from[rows[l] + n * j];
  return out;
}

// The nearest centre of row i (the first of equally near ones), 0-based; a
// row that no centre is nearer to than +Inf keeps `fallback`.
VELMOR_INLINE std::int32_t nearest_center(const double* x, std::int32_t m, std::int32_t p, std::int32_t i,
                            const std::vector<double>& cen, std::int32_t k, std::int32_t fallback) {
  // Strict < keeps the first of equally near centres. If no distance is below +Inf (say every sum
  // is NaN), inew stays at fallback.
  double best = std::numeric_limits<double>::infinity();
  std::int32_t inew = fallback;
  for (std::int32_t l = 0; l < k; ++l) {
    double dd = 0.0;
    for (std::int32_t j = 0; j < p; ++j) {
      const double t = x[i + static_cast<std::int64_t>(m) * j] - cen[l + static_cast<std::int64_t>(k) * j];
      dd = std::fma(t, t, dd);
    }
    if (dd < best) {
      best = dd;
      inew = l;
    }
  }
  return inew;
}

// Centres as the means of their rows; an empty cluster's centre is 0/0.
VELMOR_INLINE void recompute_centers(const double* x, std::int32_t m, std::int32_t p, std::int32_t k, KmeansRun& run) {
  // Every label in run.cluster must already be in 1..k.
  std::fill(run.centers.begin(), run.centers.end(), 0.0);
  std::fill(run.size.begin(), run.size.end(), 0);
  for (std::int32_t i = 0; i < m; ++i) {
    const std::int32_t l = run.cluster[i] - 1;
    run.size[l]++;
    for (std::int32_t j = 0; j < p; ++j)
      run.centers[l + static_cast<std::int64_t>(k) * j] += x[i + static_cast<std::int64_t>(m) * j];
  }
  for (std::int32_t j = 0; j < p; ++j)
    for (std::int32_t l = 0; l < k; ++l)
      run.centers[l + static_cast<std::int64_t>(k) * j] /= static_cast<double>(run.size[l]);
}

VELMOR_INLINE void within_sums(const double* x, std::int32_t m, std::int32_t p, std::int32_t k, KmeansRun& run) {
  std::fill(run.withinss.begin(), run.withinss.end(), 0.0);
  for (std::int32_t i = 0; i < m; ++i) {
    const std::int32_t l = run.cluster[i] - 1;
    for (std::int32_t j = 0; j < p; ++j) {
      const double t = x[i + static_cast<std::int64_t>(m) * j] - run.centers[l + static_cast<std::int64_t>(k) * j];
      run.withinss[l] = std::fma(t, t, run.withinss[l]);
    }
  }
}

// The steps below are callable on their own; a record whose sizes do not fit
// m, p and k would be read or written past its ends, so it is refused.
void check_shapes(bool fits) {
  if (!fits) {
    throw_error(VELMOR_E_INTERNAL, "kmeans: the centres or the work arrays do not match the data.",
                "kmeans：中心或工作数组与数据的大小不匹配。");
  }
}

// Matches m, p and k against the record's vector sizes before any step indexes into them.
void check_run(std::int32_t m, std::int32_t p, std::int32_t k, const KmeansRun& run) {
  const std::size_t kk = static_cast<std::size_t>(k);
  check_shapes(m >= 0 && p >= 0 && k >= 1 &&
               run.centers.size() == kk * static_cast<std::size_t>(p) &&
               run.cluster.size() == static_cast<std::size_t>(m) && run.size.size() == kk &&
               run.withinss.size() == kk);
}

}  // namespace

void warn_empty_cluster(std::vector<RWarning>& warnings) {
  warnings.push_back({kEmptyClusterEn, kEmptyClusterZh});
}

// context must point to a Context; a 1 ends velmor_kmns with ifault 99.
int kmeans_cancel_hook(void* context) { return static_cast<Context*>(context)->poll_cancel() ? 1 : 0; }

void check_kmeans_matrix(std::size_t x_count, std::int32_t m, std::int32_t p) {
  // The product is taken in 64 bits so that large m*p cannot overflow before the comparison.
  if (m < 0 || p < 0 || static_cast<std::uint64_t>(m) * static_cast<std::uint64_t>(p) != x_count) {
    throw_error(VELMOR_E_INVALID_INPUT, "kmeans: the data matrix has the wrong size.",
                "kmeans：数据矩阵的大小不对。");
  }
}

void check_iter_max(std::int32_t iter_max) {
  if (iter_max < 1) throw_error(VELMOR_E_INVALID_PARAMS, "'iter.max' must be positive", "'iter.max' 必须为正数");
}

// Turns the k values of sampler(n, k), which must lie in 1..n, into 0-based row numbers; any other
// count or range throws.
std::vector<std::int64_t> draw_centers(const velmor::r::SampleIntFn& sampler, std::int64_t n, std::int64_t k) {
  if (!sampler) {
    throw_error(VELMOR_E_INTERNAL, "kmeans: the initial centres need the R random stream (sample.int).",
                "kmeans：初始中心需要 R 随机数流（sample.int）。");
  }
  const std::vector<long long> drawn = sampler(n, k);
  if (static_cast<std::int64_t>(drawn.size()) != k) {
    throw_error(VELMOR_E_INTERNAL, "kmeans: sample.int returned the wrong number of values.",
                "kmeans：sample.int 返回的数值个数不对。");
  }
  std::vector<std::int64_t> rows;
  rows.reserve(drawn.size());
  for (long long v : drawn) {
    if (v < 1 || v > n) {
      throw_error(VELMOR_E_INTERNAL, "kmeans: sample.int returned an index out of range.",
                  "kmeans：sample.int 返回的下标越界。");
    }
    rows.push_back(v - 1);
  }
  return rows;
}

std::vector<std::int64_t> unique_rows(const double* x, std::size_t x_count, std::int32_t m, std::int32_t p) {
  std::vector<std::int64_t> out;
  if (m <= 0) return out;
  check_kmeans_matrix(x_count, m, p);
  // With no columns all rows are equal, so row 0 alone stands for them.
  if (p == 0) return {0};  // rows without values are all equal
  // Rows laid out contiguously so that one row hashes and compares as a block.
  std::vector<std::uint64_t> rows(static_cast<std::size_t>(m) * static_cast<std::size_t>(p));
  for (std::int32_t i = 0; i < m; ++i)
    for (std::int32_t j = 0; j < p; ++j)
      rows[static_cast<std::size_t>(i) * p + j] = velmor::r::value_key(x[i + static_cast<std::int64_t>(m) * j]);
  const auto row = [&](std::int64_t i) { return rows.data() + i * p; };
  const auto hash = [&](std::int64_t i) {
    std::uint64_t h = 1469598103934665603ULL;
    const std::uint64_t* r = row(i);
    // Mixes each key of the row into a running 64-bit hash.
    for (std::int32_t j = 0; j < p; ++j) h = (h ^ r[j]) * 1099511628211ULL ^ (h >> 29);
    return static_cast<std::size_t>(h);
  };
  const auto equal = [&](std::int64_t a, std::int64_t b) {
    return std::memcmp(row(a), row(b), sizeof(std::uint64_t) * static_cast<std::size_t>(p)) == 0;
  };
  // Stores row numbers but hashes and compares their contents, so insert succeeds only for the
  // first row of each distinct value. out lists those rows in ascending order.
  std::unordered_set<std::int64_t, decltype(hash), decltype(equal)> seen(static_cast<std::size_t>(m), hash, equal);
  for (std::int64_t i = 0; i < m; ++i)
    if (seen.insert(i).second) out.push_back(i);
  return out;
}

VELMOR_FMA_CLONES void kmeans_Lloyd(const double* x, std::int32_t m, std::int32_t p, std::int32_t k, std::int32_t iter_max,
                  KmeansRun& run) {
  check_run(m, p, k, run);
  // -1 differs from every label 1..k, so the first pass always counts as a change and recomputes
  // centres.
  std::fill(run.cluster.begin(), run.cluster.end(), -1);
  std::int32_t iter = 0;
  for (; iter < iter_max; ++iter) {
    bool updated = false;
    for (std::int32_t i = 0; i < m; ++i) {
      const std::int32_t old = run.cluster[i];
      // A point whose distances are all NaN or +Inf keeps its label, or gets cluster 1 on the
      // first pass.
      const std::int32_t inew = nearest_center(x, m, p, i, run.centers, k, old > 0 ? old - 1 : 0) + 1;
      if (old != inew) {
        updated = true;
        run.cluster[i] = inew;
      }
    }
    if (!updated) break;
    recompute_centers(x, m, p, k, run);
  }
  // A pass that changes nothing at loop step t gives iter t+1. For example, with iter_max = 1 the
  // first pass always changes, the loop ends at iter = 1, and run.iter = 2 > iter_max, so the run
  // is reported as not converged.
  run.iter = iter + 1;
  within_sums(x, m, p, k, run);
}

VELMOR_FMA_CLONES void kmeans_MacQueen(const double* x, std::int32_t m, std::int32_t p, std::int32_t k, std::int32_t iter_max,
                     KmeansRun& run) {
  check_run(m, p, k, run);
  // MacQueen starts from a full nearest-centre assignment and exact means, then updates centres
  // point by point.
  for (std::int32_t i = 0; i < m; ++i) run.cluster[i] = nearest_center(x, m, p, i, run.centers, k, 0) + 1;
  recompute_centers(x, m, p, k, run);
  std::int32_t iter = 0;
  for (; iter < iter_max; ++iter) {
    bool updated = false;
    for (std::int32_t i = 0; i < m; ++i) {
      const std::int32_t o = run.cluster[i] - 1;
      const std::int32_t l = nearest_center(x, m, p, i, run.centers, k, o);
      if (l == o) continue;
      updated = true;
      run.cluster[i] = l + 1;
      run.size[o]--;
      run.size[l]++;
      const double so = run.size[o], sl = run.size[l];
      for (std::int32_t j = 0; j < p; ++j) {
        const double xij = x[i + static_cast<std::int64_t>(m) * j];
        double& co = run.centers[o + static_cast<std::int64_t>(k) * j];
        double& cl = run.centers[l + static_cast<std::int64_t>(k) * j];
        // Running-mean update with the new sizes: dropping x from a mean of so+1 points gives old
        // + (old - x)/so, and adding x to sl-1 points gives old + (x - old)/sl.
        co += (co - xij) / so;
        cl += (xij - cl) / sl;
      }
    }
    if (!updated) break;
  }
  run.iter = iter + 1;
  within_sums(x, m, p, k, run);
}

KmeansRun kmeans_run(KmeansAlgorithm method, const double* x, std::int32_t m, std::int32_t p,
                     std::vector<double> centers, std::int32_t k, std::int32_t iter_max,
                     std::vector<RWarning>& warnings, Context* context) {
  KmeansRun run;
  run.centers = std::move(centers);
  // Labels start at 0 so the sizes match before check_run; each method then sets them.
  run.cluster.assign(static_cast<std::size_t>(std::max(m, 0)), 0);
  run.size.assign(static_cast<std::size_t>(std::max(k, 0)), 0);
  run.withinss.assign(static_cast<std::size_t>(std::max(k, 0)), 0.0);
  run.iter = iter_max;
  check_run(m, p, k, run);

  const bool hw = method == KmeansAlgorithm::kHartiganWong;
  if (hw) {
    std::vector<std::int32_t> ic2(static_cast<std::size_t>(m)), ncp(static_cast<std::size_t>(k)),
        itran(static_cast<std::size_t>(k)), live(static_cast<std::size_t>(k));
    std::vector<double> an1(static_cast<std::size_t>(k)), an2(static_cast<std::size_t>(k)),
        d(static_cast<std::size_t>(m));
    // Fifty steps per point, capped at INT_MAX. For example, m = 1000 gives isteps = 50000.
    const int isteps = static_cast<int>(std::floor(std::min(50.0 * m, 2147483647.0)));
    if (k > 0) itran[0] = isteps;
    int ifault = 0;
    velmor_kmns(x, m, p, run.centers.data(), k, run.cluster.data(), ic2.data(), run.size.data(), an1.data(),
                an2.data(), ncp.data(), d.data(), itran.data(), live.data(), &run.iter, run.withinss.data(),
                &ifault, context != nullptr ? kmeans_cancel_hook : nullptr, context);
    run.ifault = ifault;
    switch (ifault) {
      case 1:
        throw_error(VELMOR_E_COMPUTATION, kEmptyClusterEn, kEmptyClusterZh);
      case 2:
        // ifault 2 always ends up with iter above iter_max, so the convergence test below fires.
        run.iter = std::max(run.iter, iter_max + 1);
        break;
      case 3:
        fail_k_range();
      case 4:
        warnings.push_back({"Quick-TRANSfer stage steps exceeded maximum (= " + std::to_string(isteps) + ")",
                            "Quick-TRANSfer 阶段步数超过上限（= " + std::to_string(isteps) + "）"});
        break;
      case 99:
        throw_cancelled();
      default:
        break;
    }
  } else if (method == KmeansAlgorithm::kMacQueen) {
    kmeans_MacQueen(x, m, p, k, iter_max, run);
  } else {
    kmeans_Lloyd(x, m, p, k, iter_max, run);
  }

  // Hartigan-Wong fails on an empty cluster instead, so only the other methods warn.
  const bool any_empty = std::find(run.size.begin(), run.size.end(), 0) != run.size.end();
  if (!hw && any_empty) warn_empty_cluster(warnings);
  // Each method sets iter to iter_max + 1 when it runs out of passes.
  if (run.iter > iter_max) {
    const std::string n = std::to_string(iter_max);
    warnings.push_back({"did not converge in " + n + (iter_max == 1 ? " iteration" : " iterations"),
                        "未在 " + n + " 次迭代内收敛"});
    // Hartigan-Wong's ifault already comes from velmor_kmns.
    if (!hw) run.ifault = 2;
  }
  if (!hw && any_empty) warn_empty_cluster(warnings);
  return run;
}

KmeansResult kmeans_starts(KmeansAlgorithm method, const double* x, std::int32_t m, std::int32_t p,
                           std::vector<double> centers, std::int32_t k, std::int32_t iter_max, std::int32_t nstart,
                           const std::vector<double>* distinct, std::int32_t mm,
                           const velmor::r::SampleIntFn* sampler, Context* context) {
  // A distinct-row matrix, when given, must be mm-by-p, since take_rows reads it by those sizes.
  check_shapes(distinct == nullptr ||
               (mm >= 0 && p >= 0 && distinct->size() == static_cast<std::size_t>(mm) * static_cast<std::size_t>(p)));
  // Hartigan-Wong refuses k = 1 (ifault 3), so a single cluster is run by MacQueen.
  if (k == 1) method = KmeansAlgorithm::kMacQueen;
  KmeansResult result;
  KmeansRun best_run = kmeans_run(method, x, m, p, std::move(centers), k, iter_max, result.warnings, context);
  // Sum with NA kept, so a NaN sum survives to the test below.
  double best = velmor::r::sum(best_run.withinss, false);
  if (distinct != nullptr && nstart >= 2) {
    const velmor::r::SampleIntFn none;  // draw_centers refuses it
    const velmor::r::SampleIntFn& draw = sampler != nullptr ? *sampler : none;
    // Starts 2..nstart each draw k of the mm distinct rows as centres. Warnings from every run
    // accumulate in result.warnings.
    for (std::int32_t s = 2; s <= nstart; ++s) {
      if (context != nullptr) context->check_cancel();
      std::vector<double> next = take_rows(distinct->data(), mm, p, draw_centers(draw, mm, k));
      KmeansRun run = kmeans_run(method, x, m, p, std::move(next), k, iter_max, result.warnings, context);
      const double z = velmor::r::sum(run.withinss, false);
      // A NaN total cannot be compared, so it throws as R's if on NA does.
      if (std::isnan(z) || std::isnan(best)) {
        throw_error(VELMOR_E_COMPUTATION, "kmeans: missing value where TRUE/FALSE needed",
                    "kmeans：需要 TRUE/FALSE 的地方出现了缺失值");
      }
      // Strict < keeps the earliest start among equal totals.
      if (z < best) {
        best_run = std::move(run);
        best = z;
      }
    }
  }

  // Total sum of squares about the column means, summed column by column.
  std::vector<double> dev(static_cast<std::size_t>(m) * static_cast<std::size_t>(p));
  for (std::int32_t j = 0; j < p; ++j) {
    const double* col = x + static_cast<std::int64_t>(m) * j;
    const double mean = velmor::r::col_mean({col, static_cast<std::size_t>(m)}, true).first;
    for (std::int32_t i = 0; i < m; ++i) {
      const double t = col[i] - mean;
      dev[static_cast<std::size_t>(m) * j + i] = t * t;
    }
  }
  result.totss = velmor::r::sum(dev, false);

  result.k = k;
  result.p = p;
  result.cluster = std::move(best_run.cluster);
  result.centers = std::move(best_run.centers);
  result.withinss = std::move(best_run.withinss);
  result.size = std::move(best_run.size);
  result.iter = best_run.iter;
  result.ifault = best_run.ifault;
  result.tot_withinss = best;
  // Between-cluster sum as total minus the best total within-cluster sum.
  result.betweenss = result.totss - best;
  return result;
}

KmeansResult kmeans(const double* x, std::size_t x_count, std::int32_t m, std::int32_t p, std::int32_t k,
                    const velmor::r::SampleIntFn& sampler, std::int32_t iter_max, std::int32_t nstart,
                    KmeansAlgorithm algorithm, Context* context) {
  check_kmeans_matrix(x_count, m, p);
  if (k < 1) fail_k_range();
  check_iter_max(iter_max);
  if (nstart < 1) fail_columns();
  // k distinct rows cannot be drawn from fewer than k rows.
  if (k > m) {
    throw_error(VELMOR_E_INVALID_PARAMS, "cannot take a sample larger than the population when 'replace = FALSE'",
                "replace = FALSE 时，抽样数不能大于总体大小");
  }
  const KmeansAlgorithm method = method_of(algorithm);

  std::vector<double> centers;
  // With one start, centres come from all rows, and only when the k drawn rows are all distinct
  // are they used. Otherwise the draw below from distinct rows takes more values from the random
  // stream.
  if (nstart == 1) {
    centers = take_rows(x, m, p, draw_centers(sampler, m, k));
    if (static_cast<std::int32_t>(unique_rows(centers.data(), centers.size(), k, p).size()) == k) {
      return kmeans_starts(method, x, m, p, std::move(centers), k, iter_max, nstart, nullptr, 0, &sampler, context);
    }
  }
  // Distinct rows in first-seen order, from which later starts draw their centres.
  const std::vector<std::int64_t> rows = unique_rows(x, x_count, m, p);
  const std::int32_t mm = static_cast<std::int32_t>(rows.size());
  if (mm < k) {
    throw_error(VELMOR_E_INVALID_PARAMS, "more cluster centers than distinct data points.",
                "聚类中心个数多于不同数据点的个数。");
  }
  const std::vector<double> distinct = take_rows(x, m, p, rows);
  centers = take_rows(distinct.data(), mm, p, draw_centers(sampler, mm, k));
  return kmeans_starts(method, x, m, p, std::move(centers), k, iter_max, nstart, &distinct, mm, &sampler, context);
}

KmeansResult kmeans_with_centers(const double* x, std::size_t x_count, std::int32_t m, std::int32_t p,
                                 const double* centers, std::size_t centers_count, std::int32_t k,
                                 std::int32_t iter_max, KmeansAlgorithm algorithm, Context* context) {
  check_kmeans_matrix(x_count, m, p);
  // p columns times k rows must give exactly the values supplied.
  if (k < 1 || static_cast<std::uint64_t>(k) * static_cast<std::uint64_t>(p) != centers_count) fail_columns();
  if (static_cast<std::int32_t>(unique_rows(centers, centers_count, k, p).size()) < k) {
    throw_error(VELMOR_E_INVALID_PARAMS, "initial centers are not distinct", "初始中心有重复");
  }
  if (m < k) {
    throw_error(VELMOR_E_INVALID_PARAMS, "more cluster centers than data points", "聚类中心个数多于数据点个数");
  }
  check_iter_max(iter_max);
  // The caller's centres are copied, since the run overwrites them.
  std::vector<double> start(centers, centers + centers_count);
  return kmeans_starts(method_of(algorithm), x, m, p, std::move(start), k, iter_max, 1, nullptr, 0, nullptr, context);
}

}  // namespace velmor::models
