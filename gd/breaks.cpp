#include "gd/breaks.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/context.hpp"
#include "core/error.hpp"
#include "rcompat/order.hpp"
#include "rcompat/rinterface.hpp"
#include "rcompat/sequence.hpp"
#include "rcompat/summary.hpp"

namespace velmor::gd {
namespace {

// The largest single-precision value widened to double: the "no split yet"
// cost of the Jenks programme.
constexpr double kNoCost = 3.4028234663852886e38;

[[noreturn]] void throw_natural_backtracking() {
  throw_error(VELMOR_E_COMPUTATION, "Natural breaks: invalid class boundaries (jenksBrks backtracking).",
              "自然断点法：类别边界无效（jenksBrks 回溯失败）。");
}

// The number of classes for nbreaks breaks over u distinct values.
std::int32_t jenks_classes(std::int64_t nbreaks, std::int64_t distinct) {
  if (nbreaks < 2) {
    throw_error(VELMOR_E_INVALID_PARAMS, "Natural breaks need at least two breaks (one interval).",
                "自然断点法至少需要两个断点（一个区间）。");
  }
  if (distinct == 0) {
    throw_error(VELMOR_E_INVALID_INPUT, "Natural breaks: the variable has no non-missing values.",
                "自然断点法：变量没有非缺失值。");
  }
  return static_cast<std::int32_t>(std::min(distinct, nbreaks - 1));
}

// The Jenks lower-class-limit table for d classes over sorted values, stored
// class by class: lower[c * n + (l - 1)] for class c + 1 and row l.
//
// Each cell (row l, class c) takes the smallest first row i whose cost
// ssd(i..l) + cost(rows 1..i-1, c - 1 classes) is least, where ssd(i..l) is
// formed from row l downwards with a fused square accumulation, and a cost
// must not exceed kNoCost. Comparing candidates from row l downwards and
// letting an equal cost replace the best (the programme's own rule) selects
// exactly that row, and so does any other visiting order with the same tie
// rule; the minimum of exactly rounded costs involves no further arithmetic.
// That freedom lets the rows run in blocks of kLanes: the sums of one block
// advance together (independent chains, one division per lane), and each
// candidate first row i up to the block's first row is scored for every
// lane at once. A row's remaining candidates (first rows inside its own
// block) need the costs of the rows before it in the block and are scored
// afterwards, class by class.
constexpr std::size_t kChunk = 256;

// Lane vectors of 2 or 4 doubles and their comparison masks.
template <int kLanes>
struct LaneTypes;
template <>
struct LaneTypes<2> {
  typedef double Lanes __attribute__((vector_size(16)));
  typedef long long Mask __attribute__((vector_size(16)));
};
template <>
struct LaneTypes<4> {
  typedef double Lanes __attribute__((vector_size(32)));
  typedef long long Mask __attribute__((vector_size(32)));
};

// kLanes rows per block: 4 where 256-bit vectors exist, else 2.
template <int kLanes>
[[gnu::always_inline]] inline void jenks_table_body(const std::vector<double>& x, std::size_t dd,
                                                    std::vector<double>& cost, std::vector<double>& lower,
                                                    Context* ctx) {
  using Lanes = typename LaneTypes<kLanes>::Lanes;
  using LaneMask = typename LaneTypes<kLanes>::Mask;
  const std::size_t n = x.size();
  const std::size_t classes = dd - 1;  // classes scored against a previous one
  // Lane vectors are kept in plain arrays (copied in and out) so no
  // allocation depends on their alignment.
  std::vector<double> best(classes * kLanes), chunk(kChunk * kLanes);
  std::vector<long long> first(classes * kLanes);
  std::vector<double> own(static_cast<std::size_t>(kLanes) * kLanes);  // ssd of first rows inside the block
  for (std::size_t l0 = 2; l0 <= n; l0 += kLanes) {
    std::size_t row[kLanes];
    for (int b = 0; b < kLanes; ++b) row[b] = std::min(l0 + static_cast<std::size_t>(b), n);
    for (std::size_t l = l0; l <= row[kLanes - 1]; ++l) {
      if (ctx != nullptr && l % 16 == 0) ctx->check_cancel();
    }
    // Sums of rows above l0 in each lane's own block part (at most kLanes - 1 rows).
    Lanes s1{}, s2{}, w{};
    for (int b = 0; b < kLanes; ++b) {
      double a1 = 0.0, a2 = 0.0, aw = 0.0;
      for (std::size_t i = row[b]; i > l0; --i) {
        const double xi = x[i - 1];
        a2 = __builtin_fma(xi, xi, a2);
        a1 = a1 + xi;
        aw = aw + 1.0;
        own[static_cast<std::size_t>(b) * kLanes + (i - l0 - 1)] = a2 - (a1 * a1) / aw;
      }
      s1[b] = a1;
      s2[b] = a2;
      w[b] = aw;
    }
    std::fill(best.begin(), best.end(), std::numeric_limits<double>::infinity());
    std::fill(first.begin(), first.end(), 1LL);
    Lanes whole{};  // ssd of rows 1..row[b]: the cost of one class
    // First rows l0 down to 1, in chunks so each chunk of sums is read from
    // cache by every class.
    for (std::size_t top = l0; top >= 1;) {
      const std::size_t len = std::min(kChunk, top);
      for (std::size_t t = 0; t < len; ++t) {
        const double xi = x[top - t - 1];
        for (int b = 0; b < kLanes; ++b) s2[b] = __builtin_fma(xi, xi, s2[b]);
        s1 = s1 + xi;
        w = w + 1.0;
        const Lanes v = s2 - (s1 * s1) / w;
        std::memcpy(&chunk[t * kLanes], &v, sizeof v);
      }
      const std::size_t scored = top - len + 1 == 1 ? len - 1 : len;  // first row 1 is no candidate
      if (scored < len) std::memcpy(&whole, &chunk[(len - 1) * kLanes], sizeof whole);
      for (std::size_t c = 1; c <= classes; ++c) {
        const double* prev = &cost[(c - 1) * n];  // prev[i - 2]: rows 1..i-1 in c classes
        // Four accumulators break the compare-and-select dependency; each
        // sees its first rows downwards and they merge by (cost, first row).
        Lanes bv[4];
        LaneMask bi[4];
        std::memcpy(&bv[0], &best[(c - 1) * kLanes], sizeof bv[0]);
        std::memcpy(&bi[0], &first[(c - 1) * kLanes], sizeof bi[0]);
        for (int a = 1; a < 4; ++a) {
          bv[a] = Lanes{} + std::numeric_limits<double>::infinity();
          bi[a] = LaneMask{} + 1;
        }
        const auto score = [&](int a, std::size_t t) {
          const std::size_t i = top - t;
          Lanes v;
          std::memcpy(&v, &chunk[t * kLanes], sizeof v);
          const Lanes cand = v + prev[i - 2];
          const LaneMask take = cand <= bv[a];  // downwards: an equal cost moves to the smaller row
          bv[a] = take ? cand : bv[a];
          bi[a] = take ? LaneMask{} + static_cast<long long>(i) : bi[a];
        };
        std::size_t t = 0;
        for (; t + 4 <= scored; t += 4) {
          score(0, t);
          score(1, t + 1);
          score(2, t + 2);
          score(3, t + 3);
        }
        for (; t < scored; ++t) score(0, t);
        const auto merge = [&](int a, int b) {
          const LaneMask take = (bv[b] < bv[a]) | ((bv[b] == bv[a]) & (bi[b] < bi[a]));
          bv[a] = take ? bv[b] : bv[a];
          bi[a] = take ? bi[b] : bi[a];
        };
        merge(0, 1);
        merge(2, 3);
        merge(0, 2);
        std::memcpy(&best[(c - 1) * kLanes], &bv[0], sizeof bv[0]);
        std::memcpy(&first[(c - 1) * kLanes], &bi[0], sizeof bi[0]);
      }
      top -= len;
    }
    for (int b = 0; b < kLanes; ++b) cost[row[b] - 1] = whole[b];
    // Candidates inside the block: larger first rows than every one above, so
    // they win only with a strictly smaller cost.
    for (std::size_t c = 1; c <= classes; ++c) {
      const double* prev = &cost[(c - 1) * n];
      for (int b = 0; b < kLanes; ++b) {
        double bv = best[(c - 1) * kLanes + static_cast<std::size_t>(b)];
        long long bi = first[(c - 1) * kLanes + static_cast<std::size_t>(b)];
        for (std::size_t i = l0 + 1; i <= row[b]; ++i) {
          const double cand = own[static_cast<std::size_t>(b) * kLanes + (i - l0 - 1)] + prev[i - 2];
          if (cand < bv) {
            bv = cand;
            bi = static_cast<long long>(i);
          }
        }
        if (bv <= kNoCost) {
          cost[c * n + row[b] - 1] = bv;
          lower[c * n + row[b] - 1] = static_cast<double>(bi);
        }
      }
    }
  }
}

[[gnu::target("avx2,fma")]] void jenks_table_fma(const std::vector<double>& x, std::size_t dd,
                                                 std::vector<double>& cost, std::vector<double>& lower,
                                                 Context* ctx) {
  jenks_table_body<4>(x, dd, cost, lower, ctx);
}

void jenks_table_plain(const std::vector<double>& x, std::size_t dd, std::vector<double>& cost,
                       std::vector<double>& lower, Context* ctx) {
  jenks_table_body<2>(x, dd, cost, lower, ctx);
}

std::vector<double> jenks_lower_limits(const std::vector<double>& x, std::int32_t d, Context* ctx) {
  const std::size_t n = x.size();
  const auto dd = static_cast<std::size_t>(d);
  std::vector<double> lower(n * dd, 1.0);
  // One class needs no table: its only boundary is the last row.
  if (n < 2 || d < 2) return lower;
  // cost[c * n + (row - 1)]; row 1 costs 0 in every class.
  std::vector<double> cost(n * dd, kNoCost);
  for (std::size_t c = 0; c < dd; ++c) cost[c * n] = 0.0;
  // Both builds give the same bits (a fused multiply-add is exact either way);
  // the first one only runs faster.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    jenks_table_fma(x, dd, cost, lower, ctx);
  } else {
    jenks_table_plain(x, dd, cost, lower, ctx);
  }
  return lower;
}

// Breaks for d classes from a table of at least d classes.
std::vector<double> jenks_backtrack(const std::vector<double>& x, const std::vector<double>& lower, std::int32_t d) {
  const std::size_t n = x.size();
  std::vector<std::int64_t> c(static_cast<std::size_t>(d) + 1, 0);
  c[static_cast<std::size_t>(d)] = static_cast<std::int64_t>(n);
  for (std::int32_t j = d; j >= 2; --j) {
    const std::int64_t cj = c[static_cast<std::size_t>(j)];
    if (cj < 1) throw_natural_backtracking();
    c[static_cast<std::size_t>(j) - 1] =
        static_cast<std::int64_t>(lower[static_cast<std::size_t>(j - 1) * n + static_cast<std::size_t>(cj - 1)]) - 1;
  }
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(d) + 1);
  out.push_back(x.empty() ? R_NaReal : x[0]);
  for (std::int32_t j = 1; j <= d; ++j) {
    const std::int64_t cj = c[static_cast<std::size_t>(j)];
    if (cj < 1) throw_natural_backtracking();
    out.push_back(x[static_cast<std::size_t>(cj - 1)]);
  }
  return out;
}

std::int32_t count_distinct(std::span<const double> values) {
  return static_cast<std::int32_t>(r::unique(values).size());
}

struct Range {
  double min;
  double max;
};

Range range_of(const std::vector<double>& v) {
  Range r{v[0], v[0]};
  for (double a : v) {
    if (a < r.min) r.min = a;
    if (a > r.max) r.max = a;
  }
  return r;
}

// Ordinals that grow with the doubles; both zeros map to 0.
double ordinal(double v) {
  std::int64_t bits;
  const double a = std::fabs(v);
  std::memcpy(&bits, &a, sizeof bits);
  return static_cast<double>(v < 0 ? -bits : bits);
}

// The number of distinct values GD's widening loop can ever produce: every
// double between the finite extremes, each infinite extreme once, and NaN
// when -Inf and +Inf are neighbours (no finite value between them).
double reachable_quantile_values(const std::vector<double>& v) {
  bool finite = false, neg_inf = false, pos_inf = false;
  double fmin = 0.0, fmax = 0.0;
  for (double a : v) {
    if (std::isfinite(a)) {
      if (!finite || a < fmin) fmin = a;
      if (!finite || a > fmax) fmax = a;
      finite = true;
    } else if (a < 0) {
      neg_inf = true;
    } else {
      pos_inf = true;
    }
  }
  double count = finite ? ordinal(fmax) - ordinal(fmin) + 1.0 : 0.0;
  count += static_cast<double>(neg_inf) + static_cast<double>(pos_inf);
  if (!finite && neg_inf && pos_inf) count += 1.0;
  return count;
}

std::vector<double> probs(double count) { return r::seq_default_length_out(0.0, 1.0, count); }

std::vector<double> quantile_breaks(const std::vector<double>& v, int k, Context* ctx) {
  const double need = static_cast<double>(k) + 1.0;
  std::vector<double> q = r::quantile7(v, probs(need), false);
  std::vector<double> distinct = r::unique(q);
  if (static_cast<double>(distinct.size()) >= need) return q;
  if (reachable_quantile_values(v) < need) {
    const std::string ks = std::to_string(k);
    throw_error(VELMOR_E_INVALID_INPUT,
                "Quantile discretization: too few distinct values for " + ks +
                    " intervals (GD's loop would not terminate).",
                "分位数离散化：不同取值太少，无法分成 " + ks + " 个区间（GD 的循环不会结束）。");
  }
  double N = static_cast<double>(distinct.size());
  do {
    if (ctx != nullptr) ctx->check_cancel();
    N = N + 1.0;
    distinct = r::unique(r::quantile7(v, probs(N), false));
  } while (static_cast<double>(distinct.size()) < need);
  return distinct;
}

std::vector<double> geometric_breaks(const Range& r, int k) {
  if (r.min >= 0.0) return geometric_sequence(r.min, r.max, k);
  const double a = std::fabs(r.min), b = std::fabs(r.max);
  if (a == b) {
    throw_error(VELMOR_E_INVALID_INPUT,
                "Geometric discretization is undefined when |min| equals |max| (GD stops with an error).",
                "当 |最小值| 等于 |最大值| 时几何间隔离散化无定义（GD 会报错停止）。");
  }
  const double large = std::max(a, b), small = std::min(a, b);
  const double J = std::floor((static_cast<double>(k) + 1.0) / (small / large + 1.0));
  std::vector<double> s_small = geometric_sequence(0.0, small, static_cast<int>(static_cast<double>(k) + 2.0 - J));
  std::vector<double> s_large = geometric_sequence(0.0, large, static_cast<int>(J + 1.0));
  if (!s_small.empty()) s_small.erase(s_small.begin());
  if (!s_large.empty()) s_large.erase(s_large.begin());
  std::vector<double>& neg = a > b ? s_large : s_small;
  std::vector<double>& pos = a > b ? s_small : s_large;
  std::vector<double> out;
  for (auto it = neg.rbegin(); it != neg.rend(); ++it) out.push_back(-*it);
  out.insert(out.end(), pos.begin(), pos.end());
  return out;
}

std::vector<double> sd_breaks(const std::vector<double>& v, const Range& r, int k) {
  const double mu = r::mean(v, false);
  const double sigma = r::sd(v, false);
  const double n = static_cast<double>(v.size());
  const std::int64_t g_max = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(4.0 * std::sqrt(n))) + 16, 2003) + 1;
  std::vector<double> t, taken, out;
  for (std::int64_t G = static_cast<std::int64_t>(k) + 1;; ++G) {
    if (G > g_max) {
      const std::string ks = std::to_string(k);
      throw_error(VELMOR_E_INVALID_INPUT,
                  "Standard-deviation discretization cannot give " + ks +
                      " intervals for this variable (GD's loop would not terminate).",
                  "标准差离散化无法为该变量给出 " + ks + " 个区间（GD 的循环不会结束）。");
    }
    t.clear();
    for (std::int64_t j = 1000; j >= 1; --j) {
      const std::int64_t m = G - 1 - 2 * j;
      if (m >= 0) t.push_back(static_cast<double>(m));
    }
    const double divisor = G <= 7 ? 2.0 : 4.0;
    taken.clear();
    for (auto it = t.rbegin(); it != t.rend(); ++it) {
      const double b = mu - sigma * (*it / divisor);
      if (b > r.min) taken.push_back(b);
    }
    for (double m : t) {
      const double b = mu + sigma * (m / divisor);
      if (b < r.max) taken.push_back(b);
    }
    out.assign(1, r.min);
    const std::vector<double> distinct = r::unique(taken);
    out.insert(out.end(), distinct.begin(), distinct.end());
    out.push_back(r.max);
    if (out.size() >= static_cast<std::size_t>(k) + 1) return out;
  }
}

}  // namespace

JenksTable::JenksTable(std::span<const double> values, int max_classes, Context* ctx) {
  distinct_ = count_distinct(values);
  classes_ = jenks_classes(static_cast<std::int64_t>(max_classes) + 1, distinct_);
  sorted_ = r::sort(values, false, r::NaLast::remove);
  lower_ = jenks_lower_limits(sorted_, classes_, ctx);
}

std::vector<double> JenksTable::breaks(std::int64_t nbreaks) const {
  const std::int32_t d = jenks_classes(nbreaks, distinct_);
  if (d > classes_) {
    throw_error(VELMOR_E_INTERNAL, "JenksTable: more classes requested than computed.",
                "JenksTable：请求的类别数超过已计算的数目。");
  }
  return jenks_backtrack(sorted_, lower_, d);
}

std::vector<double> jenks_breaks_reference(std::span<const double> values, std::int64_t nbreaks, Context* ctx) {
  const std::int32_t d = jenks_classes(nbreaks, count_distinct(values));
  const std::vector<double> x = r::sort(values, false, r::NaLast::remove);
  return jenks_backtrack(x, jenks_lower_limits(x, d, ctx), d);
}

std::optional<DiscMethod> parse_disc_method(std::string_view text) {
  for (std::int32_t m = 0; m <= 4; ++m) {
    if (text == disc_method_name(static_cast<DiscMethod>(m))) return static_cast<DiscMethod>(m);
  }
  return std::nullopt;
}

const char* disc_method_name(DiscMethod method) {
  switch (method) {
    case DiscMethod::kEqual: return "equal";
    case DiscMethod::kNatural: return "natural";
    case DiscMethod::kQuantile: return "quantile";
    case DiscMethod::kGeometric: return "geometric";
    case DiscMethod::kSd: return "sd";
  }
  return "?";
}

std::vector<double> geometric_sequence(double from, double to, int count) {
  std::vector<double> out;
  if (count < 1) return out;
  const double r = R_pow((to + 1.0) / (from + 1.0), 1.0 / (static_cast<double>(count) - 1.0));
  const double c = (from + 1.0) / r;
  out.reserve(static_cast<std::size_t>(count));
  for (int f = 1; f <= count; ++f) out.push_back(c * R_pow(r, static_cast<double>(f)) - 1.0);
  return out;
}

std::vector<double> disc(std::span<const double> x, int k, DiscMethod method, const JenksTable* table, Context* ctx) {
  if (k <= 0) {
    throw_error(VELMOR_E_INVALID_PARAMS, "The number of intervals must be at least 1.", "区间个数至少为 1。");
  }
  std::vector<double> v;
  v.reserve(x.size());
  for (double a : x) {
    if (!std::isnan(a)) v.push_back(a);
  }
  if (v.empty()) {
    throw_error(VELMOR_E_INVALID_INPUT, "Discretization: the variable has no non-missing values.",
                "离散化：变量没有非缺失值。");
  }
  const Range range = range_of(v);
  switch (method) {
    case DiscMethod::kEqual:
      return r::seq_default_length_out(range.min, range.max, static_cast<double>(k) + 1.0);
    case DiscMethod::kNatural:
      return table != nullptr ? table->breaks(std::int64_t{k} + 1) : jenks_breaks_reference(v, std::int64_t{k} + 1, ctx);
    case DiscMethod::kQuantile:
      return quantile_breaks(v, k, ctx);
    case DiscMethod::kGeometric:
      return geometric_breaks(range, k);
    case DiscMethod::kSd:
      return sd_breaks(v, range, k);
  }
  throw_error(VELMOR_E_INTERNAL, "Unknown discretization method.", "未知的离散化方法。");
}

Velmor stratify(std::span<const double> x, std::span<const double> breaks) {
  const std::vector<double> distinct = r::unique(breaks);
  r::CutResult cut = r::cut(x, distinct, true, true, 3);
  Velmor out;
  out.codes = std::move(cut.codes);
  out.labels = std::move(cut.labels);
  out.K = static_cast<std::int32_t>(out.labels.size());
  return out;
}

}  // namespace velmor::gd
