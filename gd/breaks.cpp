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
// class by class. For each row l the sums of squared deviations of rows i..l
// are formed from row l downwards (fused square accumulation); then, per
// class, the candidate first rows are compared from l downwards and a cost
// equal to the best so far replaces it, so among equal costs the smallest
// first row wins. Costs are kept class by class so each class scans
// contiguous memory.
std::vector<double> jenks_lower_limits(const std::vector<double>& x, std::int32_t d, Context* ctx) {
  const std::size_t n = x.size();
  const auto dd = static_cast<std::size_t>(d);
  std::vector<double> lower(n * dd, 1.0);
  // One class needs no table: its only boundary is the last row.
  if (n < 2 || d < 2) return lower;
  // cost[c * n + (row - 1)]; row 1 costs 0 in every class.
  std::vector<double> cost(n * dd, kNoCost);
  for (std::size_t c = 0; c < dd; ++c) cost[c * n] = 0.0;
  std::vector<double> ssd(n + 1);
  for (std::size_t l = 2; l <= n; ++l) {
    if (ctx != nullptr && l % 16 == 0) ctx->check_cancel();
    double s1 = 0.0, s2 = 0.0, w = 0.0;
    for (std::size_t i = l; i >= 1; --i) {
      const double xi = x[i - 1];
      s2 = std::fma(xi, xi, s2);
      s1 = s1 + xi;
      w = w + 1.0;
      ssd[i] = s2 - (s1 * s1) / w;
    }
    cost[l - 1] = ssd[1];
    for (std::size_t c = 1; c < dd; ++c) {
      const double* prev = &cost[(c - 1) * n];  // prev[i - 2]: rows 1..i-1 in c classes
      double best = kNoCost;
      std::size_t best_row = 1;
      for (std::size_t i = l; i >= 2; --i) {
        const double cand = ssd[i] + prev[i - 2];
        if (best >= cand) {
          best = cand;
          best_row = i;
        }
      }
      cost[c * n + (l - 1)] = best;
      lower[c * n + (l - 1)] = static_cast<double>(best_row);
    }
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
