#include "spatial/weights.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "core/context.hpp"
#include "core/error.hpp"
#include "rcompat/rinterface.hpp"
#include "rcompat/rmath.hpp"
#include "rcompat/summary.hpp"

namespace velmor::spatial {
namespace {

// The offsets must describe the ids: from 0, never decreasing, ending at the
// link count; every id a location of the list. Otherwise the readers below
// would leave the arrays.
void check_links(std::span<const std::size_t> offsets, std::span<const std::int32_t> ids) {
  bool sound = !offsets.empty() && offsets.front() == 0 && offsets.back() == ids.size();
  const std::size_t n = offsets.empty() ? 0 : offsets.size() - 1;
  for (std::size_t i = 0; i < n && sound; ++i) sound = offsets[i] <= offsets[i + 1];
  for (std::size_t l = 0; l < ids.size() && sound; ++l) sound = ids[l] >= 0 && static_cast<std::size_t>(ids[l]) < n;
  if (!sound) throw_error(VELMOR_E_INVALID_INPUT, "The neighbour list is malformed.", "邻居列表格式错误。");
}

// Weights built elsewhere than nb2listw: sound links and one weight per link.
void check_weights(const ListW& lw) {
  check_links(lw.offsets, lw.ids);
  if (lw.weights.size() != lw.ids.size()) {
    throw_error(VELMOR_E_INVALID_INPUT, "The neighbour list is malformed.", "邻居列表格式错误。");
  }
}

void check_length(std::span<const double> x, const ListW& lw) {
  if (x.size() != lw.size()) {
    throw_error(VELMOR_E_INVALID_INPUT, "The variable and the weights differ in length.", "变量与权重的长度不一致。");
  }
  check_weights(lw);
}

void check_finite(std::span<const double> x) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!std::isfinite(x[i])) {
      const std::string r = std::to_string(i + 1);
      throw_error(VELMOR_E_INVALID_INPUT, "The variable contains missing or non-finite values (row " + r + ").",
                  "变量含有缺失值或非有限值(第 " + r + " 行)。");
    }
  }
}

// The spatial lag without the value checks: one fused multiply-add per link.
// z⁴: three products up to |z| = 11, pow beyond; 0 and 1 exactly.
double fourth_power(double z) {
  if (z == 1.0) return 1.0;
  if (z == 0.0) return 0.0;
  if (std::fabs(z) <= 11.0) return z * (z * (z * z));
  return std::pow(z, 4.0);
}

std::vector<double> lag_unchecked(const ListW& lw, std::span<const double> x) {
  const std::size_t n = lw.size();
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t b = lw.offsets[i], e = lw.offsets[i + 1];
    if (b == e) {
      out[i] = lw.zero_policy ? 0.0 : R_NaReal;
      continue;
    }
    double s = 0.0;
    for (std::size_t l = b; l < e; ++l) s = std::fma(lw.weights[l], x[static_cast<std::size_t>(lw.ids[l])], s);
    out[i] = s;
  }
  return out;
}

// The weight of the link a -> b, found among a's sorted ids; 0 when absent.
double link_weight(const ListW& lw, std::int32_t a, std::int32_t b) {
  const auto first = lw.ids.begin() + static_cast<std::ptrdiff_t>(lw.offsets[static_cast<std::size_t>(a)]);
  const auto last = lw.ids.begin() + static_cast<std::ptrdiff_t>(lw.offsets[static_cast<std::size_t>(a) + 1]);
  const auto it = std::lower_bound(first, last, b);
  if (it == last || *it != b) return 0.0;
  return lw.weights[static_cast<std::size_t>(it - lw.ids.begin())];
}

void poll(Context* ctx, std::size_t i) {
  if (ctx != nullptr && (i & 0xFFu) == 0) ctx->check_cancel();
}

}  // namespace

ListW nb2listw(const Neighbours& nb, WeightStyle style, bool zero_policy, std::span<const double> general_weights) {
  if (nb.offsets.size() < 2) throw_error(VELMOR_E_INVALID_INPUT, "The neighbour list is empty.", "邻居列表为空。");
  const std::size_t n = nb.offsets.size() - 1;
  const std::size_t links = nb.ids.size();
  check_links(nb.offsets, nb.ids);
  if (!general_weights.empty() && general_weights.size() != links) {
    throw_error(VELMOR_E_INVALID_INPUT, "General weights do not match the neighbour list.",
                "一般权重与邻居列表不一致。");
  }
  std::size_t empty_rows = 0;
  for (std::size_t i = 0; i < n; ++i) empty_rows += nb.offsets[i] == nb.offsets[i + 1];
  if (empty_rows > 0 && !zero_policy) {
    throw_error(VELMOR_E_INVALID_INPUT, "Some locations have no neighbours.", "有位置没有邻居。");
  }
  for (double g : general_weights) {
    if (std::isnan(g)) throw_error(VELMOR_E_INVALID_INPUT, "General weights contain NA.", "一般权重含有缺失值。");
  }
  ListW lw;
  lw.offsets.assign(nb.offsets.begin(), nb.offsets.end());
  lw.ids = nb.ids;
  lw.style = style;
  lw.zero_policy = zero_policy;
  std::vector<double> g(general_weights.begin(), general_weights.end());
  if (g.empty()) g.assign(links, 1.0);
  lw.weights.assign(links, 0.0);

  double n_eff = static_cast<double>(n);
  if ((style == WeightStyle::kGlobalStandardised || style == WeightStyle::kUnitSum) && zero_policy) {
    n_eff = static_cast<double>(n - empty_rows);
    if (n_eff < 1.0) throw_error(VELMOR_E_INVALID_INPUT, "No valid observations.", "没有有效的观测。");
  }
  switch (style) {
    case WeightStyle::kRowStandardised:
      for (std::size_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (std::size_t l = lw.offsets[i]; l < lw.offsets[i + 1]; ++l) s += g[l];
        for (std::size_t l = lw.offsets[i]; l < lw.offsets[i + 1]; ++l) lw.weights[l] = s > 0.0 ? g[l] * (1.0 / s) : 0.0;
      }
      break;
    case WeightStyle::kBinary:
      lw.weights = g;
      break;
    case WeightStyle::kGlobalStandardised:
    case WeightStyle::kUnitSum: {
      double S0 = 0.0;
      for (double v : g) S0 += v;
      if (links == 0 || !(S0 > 0.0)) {
        throw_error(VELMOR_E_INVALID_INPUT, "The sum of the weights is not positive.", "权重之和不是正数。");
      }
      const double factor = (style == WeightStyle::kGlobalStandardised ? n_eff : 1.0) / S0;
      for (std::size_t l = 0; l < links; ++l) lw.weights[l] = g[l] * factor;
      break;
    }
    case WeightStyle::kVarianceStabilising: {
      for (std::size_t i = 0; i < n; ++i) {
        double r = 0.0;
        for (std::size_t l = lw.offsets[i]; l < lw.offsets[i + 1]; ++l) r += g[l] * g[l];
        const double scale = r > 0.0 ? 1.0 / std::sqrt(r) : 0.0;
        for (std::size_t l = lw.offsets[i]; l < lw.offsets[i + 1]; ++l) g[l] *= scale;
      }
      double Q = 0.0;
      for (double v : g) Q += v;
      if (links == 0 || !(Q > 0.0)) {
        throw_error(VELMOR_E_INVALID_INPUT, "The sum of the intermediate weights is not positive.",
                    "中间权重之和不是正数。");
      }
      const double factor = static_cast<double>(n) / Q;
      for (std::size_t l = 0; l < links; ++l) lw.weights[l] = g[l] * factor;
      break;
    }
    default:
      break;
  }
  if (!zero_policy) {
    for (double w : lw.weights) {
      if (std::isnan(w)) throw_error(VELMOR_E_INVALID_INPUT, "The weights contain NA.", "权重含有缺失值。");
    }
  }
  return lw;
}

WeightConstants spweights_constants(const ListW& lw, bool adjust_n) {
  check_weights(lw);
  const std::size_t n_loc = lw.size();
  std::size_t with_links = 0;
  for (std::size_t i = 0; i < n_loc; ++i) with_links += lw.offsets[i] != lw.offsets[i + 1];
  if (with_links < n_loc && !lw.zero_policy) {
    throw_error(VELMOR_E_INVALID_INPUT, "Some locations have no neighbours.", "有位置没有邻居。");
  }
  WeightConstants c{};
  c.n = static_cast<double>(adjust_n ? with_links : n_loc);
  c.n1 = c.n - 1.0;
  c.n2 = c.n - 2.0;
  c.n3 = c.n - 3.0;
  c.nn = c.n * c.n;
  for (double w : lw.weights) c.S0 += w;
  std::vector<double> row(n_loc, 0.0), col(n_loc, 0.0);
  for (std::size_t i = 0; i < n_loc; ++i) {
    for (std::size_t l = lw.offsets[i]; l < lw.offsets[i + 1]; ++l) {
      const double w = lw.weights[l];
      const auto j = static_cast<std::size_t>(lw.ids[l]);
      row[i] += w;
      col[j] += w;
      // The reverse link counts only when row j holds i exactly once.
      double w_ji = 0.0;
      int found = 0;
      for (std::size_t m = lw.offsets[j]; m < lw.offsets[j + 1]; ++m) {
        if (static_cast<std::size_t>(lw.ids[m]) == i) {
          ++found;
          w_ji = lw.weights[m];
        }
      }
      if (found != 1) w_ji = 0.0;
      c.S1 = (c.S1 + w * w) + w * w_ji;
    }
  }
  for (std::size_t i = 0; i < n_loc; ++i) {
    const double t = row[i] + col[i];
    c.S2 += t * t;
  }
  return c;
}

std::vector<double> lag_listw(const ListW& lw, std::span<const double> x) {
  check_length(x, lw);
  check_finite(x);
  return lag_unchecked(lw, x);
}

MoranI moran(std::span<const double> x, const ListW& lw, double n, double S0) {
  check_length(x, lw);
  const double m = r::mean(x, false);
  std::vector<double> z(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) z[i] = x[i] - m;
  return moran_from_lag(z, lag_unchecked(lw, z), n, S0);
}

MoranI moran_from_lag(std::span<const double> z, std::span<const double> lag, double n, double S0) {
  const std::size_t count = std::min(z.size(), lag.size());
  double zz = 0.0, zlz = 0.0, z4 = 0.0;
  for (std::size_t i = 0; i < z.size(); ++i) zz += z[i] * z[i];
  for (std::size_t i = 0; i < count; ++i) zlz += z[i] * lag[i];
  for (std::size_t i = 0; i < z.size(); ++i) z4 += fourth_power(z[i]);
  const double N = static_cast<double>(z.size());
  MoranI out{};
  out.I = ((zlz / zz) * n) / S0;
  out.K = (z4 / N) / ((zz / N) * (zz / N));
  out.zz2 = zz * zz;
  return out;
}

MoranTest moran_test(std::span<const double> x, const ListW& lw, bool randomisation, Alternative alternative,
                     bool rank, bool adjust_n, bool drop_EI2) {
  check_length(x, lw);
  check_finite(x);
  const WeightConstants c = spweights_constants(lw, adjust_n);
  return moran_test_of(moran(x, lw, c.n, c.S0), c, randomisation, alternative, rank, drop_EI2);
}

MoranTest moran_test_of(const MoranI& mi, const WeightConstants& c, bool randomisation, Alternative alternative,
                        bool rank, bool drop_EI2) {
  const double S02 = c.S0 * c.S0;
  const double n = c.n;
  double K = mi.K;
  if (rank) K = ((3.0 * (n * n) - 7.0) * 3.0) / (((n * n) - 1.0) * 5.0);
  MoranTest t{};
  t.I = mi.I;
  t.EI = -1.0 / (n - 1.0);
  if (randomisation) {
    const double v0 = n * ((c.S1 * ((c.nn - 3.0 * n) + 3.0) - n * c.S2) + 3.0 * S02);
    const double kt = K * ((c.S1 * (c.nn - n) - (2.0 * n) * c.S2) + 6.0 * S02);
    t.kurtosis_overflow = kt > v0;
    t.VI = (v0 - kt) / (((c.n1 * c.n2) * c.n3) * S02);
  } else {
    t.VI = ((c.nn * c.S1 - n * c.S2) + 3.0 * S02) / (S02 * (c.nn - 1.0));
  }
  if (!drop_EI2) t.VI = t.VI - t.EI * t.EI;
  t.negative_variance = t.VI < 0.0;
  t.ZI = (t.I - t.EI) / std::sqrt(t.VI);
  switch (alternative) {
    case Alternative::kGreater: t.p = rmath::pnorm(t.ZI, 0.0, 1.0, false, false); break;
    case Alternative::kLess: t.p = rmath::pnorm(t.ZI, 0.0, 1.0, true, false); break;
    case Alternative::kTwoSided: t.p = 2.0 * rmath::pnorm(std::fabs(t.ZI), 0.0, 1.0, false, false); break;
    default: t.p = 0.0; break;
  }
  return t;
}

namespace {

// s.first[p] = 1 where Ni[p] is the first occurrence of its id in Ni.
void first_occurrences(std::span<const std::int32_t> Ni, ComplexityScratch& s) {
  s.first.assign(Ni.size(), 1);
  s.sorted.assign(Ni.begin(), Ni.end());
  std::sort(s.sorted.begin(), s.sorted.end());
  if (std::adjacent_find(s.sorted.begin(), s.sorted.end()) == s.sorted.end()) return;
  for (std::size_t p = 1; p < Ni.size(); ++p) {
    s.first[p] = std::find(Ni.begin(), Ni.begin() + static_cast<std::ptrdiff_t>(p), Ni[p]) ==
                         Ni.begin() + static_cast<std::ptrdiff_t>(p)
                     ? 1
                     : 0;
  }
}

// Marks the ids of a row in s.mark while one location is computed, and
// clears them again however the location ends.
class RowMarks {
 public:
  RowMarks(std::vector<unsigned char>& mark, std::span<const std::int32_t> ids, std::size_t n)
      : mark_(mark), ids_(ids) {
    if (mark_.size() < n) mark_.resize(n, 0);
    for (const std::int32_t id : ids_) mark_[static_cast<std::size_t>(id)] = 1;
  }
  ~RowMarks() {
    for (const std::int32_t id : ids_) mark_[static_cast<std::size_t>(id)] = 0;
  }
  RowMarks(const RowMarks&) = delete;
  RowMarks& operator=(const RowMarks&) = delete;

 private:
  std::vector<unsigned char>& mark_;
  std::span<const std::int32_t> ids_;
};

bool strictly_ascending(std::span<const std::int32_t> ids) {
  return std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) == ids.end();
}

// Every row of the links strictly ascending.
template <class Offset>
bool rows_strictly_ascending(const std::vector<Offset>& offsets, std::span<const std::int32_t> ids) {
  for (std::size_t a = 0; a + 1 < offsets.size(); ++a) {
    if (!strictly_ascending(ids.subspan(offsets[a], offsets[a + 1] - offsets[a]))) return false;
  }
  return true;
}

// One location of the local complexity. row(a, scratch) gives the neighbours
// of a that count (in place, or gathered into scratch); weight(a, b) is the
// weight of the link a -> b; ahead(a) may start loading row a, which is read
// next. all_ascending: every row is known to be strictly ascending, so no row
// needs checking here. Both callers below and the gc
// method's indexed path go through here, so every path gives the same bits
// for the same neighbours.
template <class Row, class Weight, class Ahead>
double complexity_at(std::span<const double> x, std::size_t i, const Row& row, const Weight& weight,
                     const Ahead& ahead, ComplexityScratch& s, bool all_ascending) {
  const std::span<const std::int32_t> Ni = row(i, s.row);
  if (Ni.empty()) return R_NaN;
  const double inv_k = -1.0 / static_cast<double>(Ni.size());
  const auto ii = static_cast<std::int32_t>(i);
  double sum = 0.0;
  for (std::int32_t j : Ni) {
    const double prod = weight(ii, j) * x[static_cast<std::size_t>(j)];
    if (!std::isnan(prod)) sum += prod;
  }
  const double l = (x[i] * inv_k) * sum;
  // Common neighbours are taken in the order of N(i), each once. For a
  // strictly ascending N(i) (every k-nearest-neighbour list) the ids of N(i)
  // are marked in a byte per location and the sorted row of t is walked
  // against the marks, one load per id; any other N(i) marks the first
  // occurrence of each id and looks it up in the sorted row by bisection.
  const bool ascending = all_ascending || strictly_ascending(Ni);
  std::optional<RowMarks> marks;
  if (ascending) {
    marks.emplace(s.mark, Ni, x.size());
  } else {
    first_occurrences(Ni, s);
  }
  const unsigned char* mark = s.mark.data();
  double M = 0.0;
  for (std::size_t a = 0; a < Ni.size(); ++a) {
    const std::int32_t t = Ni[a];
    if (a + 1 < Ni.size()) ahead(Ni[a + 1]);
    std::span<const std::int32_t> other = row(static_cast<std::size_t>(t), s.other);
    if (!all_ascending && !std::is_sorted(other.begin(), other.end())) {
      s.sorted.assign(other.begin(), other.end());
      std::sort(s.sorted.begin(), s.sorted.end());
      other = s.sorted;
    }
    std::span<const std::int32_t> common;
    if (ascending) {
      // The sorted row of t walked in order gives the common ids ascending,
      // which is the order of N(i); each is kept without a branch on the
      // outcome, which no predictor guesses. The list only grows, so its
      // slots are never filled with zeros first.
      if (s.common.size() < other.size()) s.common.resize(other.size());
      std::int32_t* kept = s.common.data();
      std::size_t count = 0;
      std::int32_t previous = -1;
      for (const std::int32_t c : other) {
        kept[count] = c;
        count += static_cast<std::size_t>(mark[static_cast<std::size_t>(c)] & (c != previous));
        previous = c;
      }
      common = std::span<const std::int32_t>(kept, count);
    } else {
      s.common.clear();
      for (std::size_t p = 0; p < Ni.size(); ++p) {
        if (s.first[p] != 0 && std::binary_search(other.begin(), other.end(), Ni[p])) s.common.push_back(Ni[p]);
      }
      common = s.common;
    }
    if (common.empty()) continue;
    s.values.clear();
    for (std::int32_t c : common) {
      const double v = weight(t, c) * (weight(ii, c) * x[static_cast<std::size_t>(c)]);
      if (!std::isnan(v)) s.values.push_back(v);
    }
    const double mean = s.values.empty() ? R_NaN : r::mean(s.values, false);
    M = std::fma(x[static_cast<std::size_t>(t)], mean, M);
  }
  return std::fma(inv_k, M, l);
}

}  // namespace

double geocd_moran_calculator_at(std::span<const double> x, const KnnResult& table, std::size_t i,
                                 std::vector<double>& common) {
  const auto k = static_cast<std::size_t>(table.k);
  const double inv_k = -1.0 / static_cast<double>(k);
  const std::int32_t* Ni = &table.ids[i * k];
  double d = 0.0;
  for (std::size_t a = 0; a < k; ++a) d += x[static_cast<std::size_t>(Ni[a])];
  double total = 0.0;
  for (std::size_t a = 0; a < k; ++a) {
    const auto t = static_cast<std::size_t>(Ni[a]);
    const std::int32_t* Nt = &table.ids[t * k];
    common.clear();
    for (std::size_t c = 0; c < k; ++c) {
      if (std::find(Nt, Nt + k, Ni[c]) != Nt + k) common.push_back(x[static_cast<std::size_t>(Ni[c])]);
    }
    if (!common.empty()) total = total + x[t] * r::mean(common, false);
  }
  return (inv_k * x[i]) * d + inv_k * total;
}

void check_complexity_table(std::span<const double> x, const KnnResult& table) {
  if (x.size() != static_cast<std::size_t>(table.n)) {
    throw_error(VELMOR_E_INVALID_INPUT, "The variable and the neighbours differ in length.",
                "变量与邻居表的长度不一致。");
  }
  check_knn_table(table);
  bool sound = table.k >= 1;
  for (std::size_t p = 0; p < table.ids.size() && sound; ++p) sound = table.ids[p] >= 0 && table.ids[p] < table.n;
  if (!sound) throw_error(VELMOR_E_INVALID_INPUT, "The neighbour table is malformed.", "邻居表格式错误。");
}

std::vector<double> geocd_moran_calculator(std::span<const double> x, const KnnResult& table, Context* ctx) {
  check_complexity_table(x, table);
  const auto n = static_cast<std::size_t>(table.n);
  std::vector<double> out(n);
  std::vector<double> common;
  for (std::size_t i = 0; i < n; ++i) {
    poll(ctx, i);
    out[i] = geocd_moran_calculator_at(x, table, i, common);
  }
  return out;
}

void check_complexity_list(std::span<const double> x, const Neighbours& nb) {
  if (x.size() + 1 != nb.offsets.size()) {
    throw_error(VELMOR_E_INVALID_INPUT, "The variable and the neighbours differ in length.",
                "变量与邻居表的长度不一致。");
  }
  bool sound = nb.offsets.front() == 0 && nb.offsets.back() == nb.ids.size();
  for (std::size_t i = 0; i < x.size() && sound; ++i) sound = nb.offsets[i] <= nb.offsets[i + 1];
  for (std::size_t l = 0; l < nb.ids.size() && sound; ++l) {
    sound = nb.ids[l] >= 0 && static_cast<std::size_t>(nb.ids[l]) < x.size();
  }
  if (!sound) throw_error(VELMOR_E_INVALID_INPUT, "The neighbour list is malformed.", "邻居列表格式错误。");
}

bool rows_ascending(const Neighbours& nb) { return rows_strictly_ascending(nb.offsets, nb.ids); }

double geocd_moran_at(std::span<const double> x, const Neighbours& nb, std::size_t i, ComplexityScratch& scratch,
                      bool ascending) {
  const auto row = [&nb](std::size_t a, std::vector<std::int32_t>&) {
    return std::span<const std::int32_t>(nb.ids.data() + nb.offsets[a], nb.offsets[a + 1] - nb.offsets[a]);
  };
  // Binary weights: every link weighs 1, and 1 * v is v to the bit.
  const auto unit = [](std::int32_t, std::int32_t) { return 1.0; };
  // The rows of neighbours lie far apart in the list: the next one is asked
  // for while this one is walked, since waiting on it is most of the time.
  const auto ahead = [&nb](std::int32_t a) {
    const std::int32_t* first = nb.ids.data() + nb.offsets[static_cast<std::size_t>(a)];
    const std::int32_t* last = nb.ids.data() + nb.offsets[static_cast<std::size_t>(a) + 1];
    for (const std::int32_t* p = first; p < last; p += 16) __builtin_prefetch(p);
    if (first < last) __builtin_prefetch(last - 1);
  };
  return complexity_at(x, i, row, unit, ahead, scratch, ascending);
}

std::vector<double> geocd_moran(std::span<const double> x, const ListW& lw, Context* ctx) {
  check_length(x, lw);
  const std::size_t n = lw.size();
  std::vector<double> out(n);
  ComplexityScratch scratch;
  const auto row = [&lw](std::size_t a, std::vector<std::int32_t>& into) {
    into.clear();
    for (std::size_t l = lw.offsets[a]; l < lw.offsets[a + 1]; ++l) {
      if (lw.weights[l] != 0.0) into.push_back(lw.ids[l]);
    }
    return std::span<const std::int32_t>(into);
  };
  const auto weight = [&lw](std::int32_t a, std::int32_t b) { return link_weight(lw, a, b); };
  // Leaving out links of weight 0 keeps a row ascending.
  const bool ascending = rows_strictly_ascending(lw.offsets, lw.ids);
  for (std::size_t i = 0; i < n; ++i) {
    poll(ctx, i);
    out[i] = complexity_at(x, i, row, weight, [](std::int32_t) {}, scratch, ascending);
  }
  return out;
}

}  // namespace velmor::spatial
