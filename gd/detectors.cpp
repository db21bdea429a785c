/*
 * Computes the geographical detector's statistics from a response y and integer stratum codes,
 * treating any code outside 1..K as missing. Each detector first builds Groups, a counting-sort
 * grouping of y by code, and then derives per-group sums of squares and means from it. factor_q
 * and gd_q_lisp also drop one-row groups and renumber the rest before taking group statistics.
 * paste_velmor builds a joint stratification from two labelled ones, interaction_detector compares
 * its q with the two single q values, and risk_detector runs a Welch t test on each pair of
 * non-empty strata.
 */
#include "gd/detectors.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <utility>

#include "core/error.hpp"
#include "rcompat/rinterface.hpp"
#include "rcompat/rmath.hpp"
#include "rcompat/summary.hpp"

namespace velmor::gd {
namespace {

bool valid_code(std::int32_t c, std::int32_t K) { return c >= 1 && c <= K; }

// Values of y grouped by code 1..K in row order (missing y included), as
// compressed rows: group h (0-based) is values[offsets[h] .. offsets[h+1]).
struct Groups {
  std::vector<std::size_t> offsets;
  std::vector<double> values;

  std::size_t count() const { return offsets.size() - 1; }
  std::size_t size(std::size_t h) const { return offsets[h + 1] - offsets[h]; }
  std::span<const double> group(std::size_t h) const {
    return std::span<const double>(values).subspan(offsets[h], size(h));
  }
};

// Counting sort: one pass counts rows per code into offsets[c], a prefix sum turns the counts into
// group ends, and a second pass writes y in row order. Example: codes {2, 1, 2, 0} with K = 2 give
// counts {0, 1, 2} and offsets {0, 1, 3}, so group 0 = {y1} and group 1 = {y0, y2}; the row coded
// 0 is left out.
Groups group_values(std::span<const double> y, std::span<const std::int32_t> codes, std::int32_t K) {
  // A non-positive K gives a single offset and no groups, so every row is left out.
  const std::size_t k = K > 0 ? static_cast<std::size_t>(K) : 0;
  Groups g;
  g.offsets.assign(k + 1, 0);
  for (std::int32_t c : codes) {
    if (valid_code(c, K)) ++g.offsets[static_cast<std::size_t>(c)];
  }
  for (std::size_t h = 0; h < k; ++h) g.offsets[h + 1] += g.offsets[h];
  g.values.resize(g.offsets[k]);
  // fill[h] is the next free slot of group h and starts at that group's offset.
  std::vector<std::size_t> fill(g.offsets.begin(), g.offsets.end() - 1);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (valid_code(codes[i], K)) g.values[fill[static_cast<std::size_t>(codes[i]) - 1]++] = y[i];
  }
  return g;
}

// Drops the rows of every one-row group; the groups left keep their order and
// are renumbered 1..L'. Rows in no group stay, coded NA.
RegroupedData drop_single_row_groups(std::span<const double> y, std::span<const std::int32_t> codes, std::int32_t K,
                                     const Groups& g) {
  RegroupedData out;
  std::vector<std::int32_t> renumber(g.count(), 0);
  for (std::size_t h = 0; h < g.count(); ++h) {
    // Empty groups are left unnumbered too, since they have no rows to keep.
    if (g.size(h) >= 2) {
      renumber[h] = ++out.L;
      out.counts.push_back(static_cast<std::int32_t>(g.size(h)));
    }
  }
  // This second pass keeps row order. Rows with an invalid code survive with NA, so they still
  // count in the overall variance taken later from out.y.
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::int32_t c = codes[i];
    if (!valid_code(c, K)) {
      out.y.push_back(y[i]);
      out.codes.push_back(na_integer);
    } else if (g.size(static_cast<std::size_t>(c) - 1) >= 2) {
      out.y.push_back(y[i]);
      out.codes.push_back(renumber[static_cast<std::size_t>(c) - 1]);
    }
  }
  return out;
}

bool has_single_row_group(const Groups& g) {
  for (std::size_t h = 0; h < g.count(); ++h) {
    if (g.size(h) == 1) return true;
  }
  return false;
}

std::int32_t non_empty_groups(const Groups& g) {
  std::int32_t L = 0;
  for (std::size_t h = 0; h < g.count(); ++h) L += g.size(h) > 0;
  return L;
}

// Per-group sums of squares within (n_h - 1) * var_h and means; R's NA for an empty group.
struct GroupStats {
  std::vector<double> ssw;
  std::vector<double> mean;
  std::vector<double> n;
};

GroupStats group_stats(const Groups& g) {
  GroupStats s;
  for (std::size_t h = 0; h < g.count(); ++h) {
    const auto v = g.group(h);
    // n is kept as a double because factor_p feeds it straight into sqrt.
    s.n.push_back(static_cast<double>(v.size()));
    if (v.empty()) {
      s.ssw.push_back(R_NaReal);
      s.mean.push_back(R_NaReal);
    } else {
      s.ssw.push_back((static_cast<double>(v.size()) - 1.0) * r::var(v, false));
      s.mean.push_back(r::mean(v, false));
    }
  }
  return s;
}

// The factor detector's p value from the noncentral F distribution.
double factor_p(double F, const GroupStats& s, double N, double L, double V) {
  if (R_IsNA(F)) return R_NaReal;
  std::vector<double> m2(s.mean.size()), root(s.mean.size());
  for (std::size_t h = 0; h < s.mean.size(); ++h) {
    m2[h] = s.mean[h] * s.mean[h];
    root[h] = std::sqrt(s.n[h]) * s.mean[h];
  }
  const double a = r::sum(m2, false);
  const double b = r::sum(root, false);
  // The noncentrality parameter is (sum of mean_h^2 - (sum of sqrt(n_h) * mean_h)^2 / N) divided
  // by (N - 1) * V / N. An empty group's NA mean makes the sums NA, and the p value then becomes
  // NA.
  const double lambda = (a - (b * b) / N) / (((N - 1.0) * V) / N);
  // R's NA is tested before plain NaN, so the result keeps R's distinction between the two.
  if (R_IsNA(lambda)) return R_NaReal;
  if (std::isnan(F) || std::isnan(lambda)) return R_NaN;
  // The upper tail is one minus the lower-tail noncentral F probability with L - 1 and N - L
  // degrees of freedom.
  return 1.0 - rmath::pnf(F, L - 1.0, N - L, lambda, true, false);
}

[[noreturn]] void throw_no_label() {
  throw_error(VELMOR_E_INVALID_INPUT, "Stratum code without a label.", "层编码没有对应的标签。");
}

}  // namespace

void check_same_length(std::size_t y_size, std::size_t codes_size) {
  if (y_size != codes_size) {
    throw_error(VELMOR_E_INVALID_INPUT, "The response and the stratification differ in length.",
                "响应变量与分层变量的长度不同。");
  }
}

FactorQ factor_q(std::span<const double> y, std::span<const std::int32_t> codes, std::int32_t K) {
  check_same_length(y.size(), codes.size());
  const Groups all = group_values(y, codes, K);
  // N counts every row, including rows with a missing code. L counts the non-empty groups before
  // any one-row group is dropped. Both enter F and the p value unchanged.
  const double N = static_cast<double>(y.size());
  const double L = static_cast<double>(non_empty_groups(all));
  GroupStats s;
  double V;
  double n1;
  // When a one-row group exists, the group statistics, the variance and its n - 1 all come from
  // the data without those rows, because one value has no sample variance.
  if (has_single_row_group(all)) {
    const RegroupedData r = drop_single_row_groups(y, codes, K, all);
    s = group_stats(group_values(r.y, r.codes, r.L));
    V = r::var(r.y, false);
    n1 = static_cast<double>(r.y.size()) - 1.0;
  } else {
    s = group_stats(all);
    V = r::var(y, false);
    n1 = N - 1.0;
  }
  const double q = 1.0 - r::sum(s.ssw, false) / (n1 * V);
  // Example: N = 20, L = 3 and q = 0.4 give F = 17 * 0.4 / (2 * 0.6) = 5.67.
  const double F = ((N - L) * q) / ((L - 1.0) * (1.0 - q));
  return {q, factor_p(F, s, N, L, V)};
}

FactorQ gd_q_lisp(std::span<const double> y, std::span<const std::int32_t> codes, std::int32_t K) {
  check_same_length(y.size(), codes.size());
  const FactorQ na{R_NaReal, R_NaReal};
  const Groups all = group_values(y, codes, K);
  // Non-empty groups renumbered 1..L in code order.
  std::vector<std::int32_t> renumber(all.count(), 0);
  std::int32_t L = 0;
  for (std::size_t h = 0; h < all.count(); ++h) {
    if (all.size(h) > 0) renumber[h] = ++L;
  }
  std::vector<std::int32_t> codes1(codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    codes1[i] = valid_code(codes[i], K) ? renumber[static_cast<std::size_t>(codes[i]) - 1] : na_integer;
  }
  const double N = static_cast<double>(y.size());
  // At least two groups and more rows than groups are needed, so that both degrees of freedom, L -
  // 1 and N - L, are positive.
  if (L < 2 || N <= static_cast<double>(L)) return na;
  const Groups g1 = group_values(y, codes1, L);
  std::vector<double> y2;
  Groups g2;
  if (has_single_row_group(g1)) {
    RegroupedData r = drop_single_row_groups(y, codes1, L, g1);
    // Dropping the one-row groups can leave no group, or fewer than two rows, and then no variance
    // exists.
    if (r.L < 1 || r.y.size() < 2) return na;
    g2 = group_values(r.y, r.codes, r.L);
    y2 = std::move(r.y);
  } else {
    g2 = g1;
    y2.assign(y.begin(), y.end());
  }
  const double V = r::var(y2, false);
  const double sst = (static_cast<double>(y2.size()) - 1.0) * V;
  // A constant response (zero sst) or a missing y (non-finite sst) makes both q and p NA.
  if (!std::isfinite(sst) || !(sst > 0.0)) return na;
  const GroupStats s = group_stats(g2);
  // Unlike in factor_q, missing group sums are skipped here instead of making q NA.
  const double q = 1.0 - r::sum(s.ssw, true) / sst;
  const double Ld = static_cast<double>(L);
  // F keeps the N and L from before the one-row groups were dropped.
  const double F = ((N - Ld) * q) / ((1.0 - q) * (Ld - 1.0));
  return {q, factor_p(F, s, N, Ld, V)};
}

double q_statistic_dsi(std::span<const double> y, std::span<const std::int32_t> codes, std::int32_t K) {
  check_same_length(y.size(), codes.size());
  std::vector<double> ky;
  std::vector<std::int32_t> kc;
  for (std::size_t i = 0; i < y.size(); ++i) {
    // Only rows with a finite y and a valid code take part, so infinite and missing y values are
    // dropped here instead of being propagated.
    if (std::isfinite(y[i]) && valid_code(codes[i], K)) {
      ky.push_back(y[i]);
      kc.push_back(codes[i]);
    }
  }
  const auto ss = [](std::span<const double> v, double m) {
    double s = 0.0;
    for (double a : v) s += (a - m) * (a - m);
    return s;
  };
  const double sst = ss(ky, r::mean(ky, false));
  // No kept rows, or a constant response, leaves sst at zero and gives NA. The negated test also
  // catches a NaN sst.
  if (!(sst > 0.0)) return R_NaReal;
  const Groups g = group_values(ky, kc, K);
  double ssw = 0.0;
  for (std::size_t h = 0; h < g.count(); ++h) {
    if (g.size(h) == 0) continue;
    ssw += ss(g.group(h), r::mean(g.group(h), false));
  }
  return 1.0 - ssw / sst;
}

double factor_q_gdverse(std::span<const double> y, std::span<const std::int32_t> codes, std::int32_t K) {
  check_same_length(y.size(), codes.size());
  const std::size_t k = K > 0 ? static_cast<std::size_t>(K) : 0;
  // Every invalid code shares the extra bucket k, so missing-coded rows are counted together as
  // one group when deciding which rows to keep.
  const auto bucket = [&](std::int32_t c) { return valid_code(c, K) ? static_cast<std::size_t>(c) - 1 : k; };
  std::vector<std::size_t> count(k + 1, 0);
  for (std::int32_t c : codes) ++count[bucket(c)];
  std::vector<double> kept;
  std::vector<std::int32_t> kept_codes;
  for (std::size_t i = 0; i < y.size(); ++i) {
    // Example: codes {1, 1, 2, NA, NA} give counts {2, 1, 2}. The lone code-2 row is dropped,
    // while the two NA rows stay; they count in the total variance but in no group's sum.
    if (count[bucket(codes[i])] > 1) {
      kept.push_back(y[i]);
      kept_codes.push_back(valid_code(codes[i], K) ? codes[i] : na_integer);
    }
  }
  // With fewer than two rows there is no sample variance.
  if (kept.size() < 2) return R_NaReal;
  const Groups g = group_values(kept, kept_codes, K);
  std::vector<double> ssw;
  for (std::size_t h = 0; h < g.count(); ++h) {
    if (g.size(h) > 0) ssw.push_back(r::var(g.group(h), false) * (static_cast<double>(g.size(h)) - 1.0));
  }
  return 1.0 - r::sum(ssw, false) / (r::var(kept, false) * (static_cast<double>(kept.size()) - 1.0));
}

std::string stratum_label(const Velmor& s, std::int32_t code) {
  // NA is tested first because na_integer lies outside 1..K and would otherwise throw.
  if (code == na_integer) return "NA";
  if (code < 1 || code > s.K || static_cast<std::size_t>(code) > s.labels.size()) throw_no_label();
  return s.labels[static_cast<std::size_t>(code) - 1];
}

Velmor paste_velmor(const Velmor& s1, const Velmor& s2, const LabelOrder& order) {
  if (s1.codes.size() != s2.codes.size()) {
    throw_error(VELMOR_E_INVALID_INPUT, "The two stratifications differ in length.", "两个分层变量的长度不同。");
  }
  // Each distinct code pair gets an index in order of first appearance and one joint label, and
  // row_pair maps each row to its pair.
  std::map<std::pair<std::int32_t, std::int32_t>, std::size_t> pair_index;
  std::vector<std::string> pair_label;
  std::vector<std::size_t> row_pair(s1.codes.size());
  for (std::size_t i = 0; i < s1.codes.size(); ++i) {
    const auto key = std::make_pair(s1.codes[i], s2.codes[i]);
    auto it = pair_index.find(key);
    if (it == pair_index.end()) {
      it = pair_index.emplace(key, pair_label.size()).first;
      // A missing code on either side puts the text NA into the joint label, so such rows form
      // their own strata instead of being left out.
      pair_label.push_back(stratum_label(s1, key.first) + "_" + stratum_label(s2, key.second));
    }
    row_pair[i] = it->second;
  }
  std::vector<std::string> sorted = pair_label;
  if (order) {
    std::stable_sort(sorted.begin(), sorted.end(), order);
  } else {
    std::sort(sorted.begin(), sorted.end());  // byte order: char_traits<char> compares as unsigned
  }
  // Distinct pairs can share a label, so duplicates are removed after sorting. Codes are then
  // assigned by label, not by pair.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::unordered_map<std::string, std::int32_t> number;
  for (std::size_t p = 0; p < sorted.size(); ++p) number.emplace(sorted[p], static_cast<std::int32_t>(p) + 1);
  Velmor out;
  out.codes.resize(row_pair.size());
  // Every row receives a code in 1..K, so the output has no NA codes.
  for (std::size_t i = 0; i < row_pair.size(); ++i) out.codes[i] = number.at(pair_label[row_pair[i]]);
  out.K = static_cast<std::int32_t>(sorted.size());
  out.labels = std::move(sorted);
  return out;
}

Interaction classify_interaction(double q1, double q2, double q12) {
  // R's NA is a NaN, so it also gives kUndefined.
  if (std::isnan(q1) || std::isnan(q2) || std::isnan(q12)) return Interaction::kUndefined;
  const double lo = std::min(q1, q2), hi = std::max(q1, q2), sum = q1 + q2;
  // Example with q1 = 0.25 and q2 = 0.5: q12 = 0.2 is nonlinear weakening, 0.25 through 0.5 is
  // uni-weakening, 0.6 is bi-enhancement, exactly 0.75 is independent and 0.8 is nonlinear
  // enhancement. The equality test is exact, so rounding can move a case out of kIndependent.
  if (q12 < lo) return Interaction::kWeakenNonlinear;
  if (q12 <= hi) return Interaction::kWeakenUni;
  if (q12 < sum) return Interaction::kEnhanceBi;
  if (q12 == sum) return Interaction::kIndependent;
  return Interaction::kEnhanceNonlinear;
}

const char* interaction_name(Interaction kind) {
  switch (kind) {
    case Interaction::kWeakenNonlinear: return "Weaken, nonlinear";
    case Interaction::kWeakenUni: return "Weaken, uni-";
    case Interaction::kEnhanceBi: return "Enhance, bi-";
    case Interaction::kIndependent: return "Independent";
    case Interaction::kEnhanceNonlinear: return "Enhance, nonlinear";
    // kUndefined, and any other value, gives an empty name.
    default: return "";
  }
}

InteractionResult interaction_detector(std::span<const double> y, const Velmor& s1, const Velmor& s2,
                                       const Velmor& s12) {
  InteractionResult r{};
  // Only q is used here; the p values of the three calls are discarded.
  r.q1 = factor_q(y, s1.codes, s1.K).q;
  r.q2 = factor_q(y, s2.codes, s2.K).q;
  r.q12 = factor_q(y, s12.codes, s12.K).q;
  r.type = classify_interaction(r.q1, r.q2, r.q12);
  return r;
}

std::int32_t ecological_detector(double a, double b, std::int64_t n) {
  // With a = 0 and b > 0, F is infinite and counts as significant, while a = b = 0 gives NaN and
  // the result -1.
  const double F = b / a;
  const double df = static_cast<double>(n) - 1.0;
  // The critical value is the 0.9 quantile of F with n - 1 and n - 1 degrees of freedom. Taking
  // max(F, 1/F) makes the test symmetric in a and b.
  const double critical = rmath::qf(0.9, df, df, true, false);
  if (std::isnan(F) || std::isnan(critical)) return -1;
  return std::max(F, 1.0 / F) > critical ? 1 : 0;
}

EcologicalResult ecological_detector_gdverse(double q1, double q2, std::int64_t n, double level) {
  EcologicalResult r{};
  // F is the ratio of the two unexplained shares, and p is its upper tail with n - 1 degrees of
  // freedom on both sides. Example: level 0.95 marks p < 0.05 as significant.
  r.F = (1.0 - q1) / (1.0 - q2);
  const double df = static_cast<double>(n) - 1.0;
  r.p = rmath::pf(r.F, df, df, false, false);
  r.significant = std::isnan(r.p) ? 255 : (r.p < 1.0 - level ? 1 : 0);
  return r;
}

WelchResult welch_t_test(std::span<const double> a, std::span<const double> b) {
  std::vector<double> xa, xb;
  // NaN values, R's NA among them, are removed from both samples before the test.
  for (double v : a) {
    if (!std::isnan(v)) xa.push_back(v);
  }
  for (double v : b) {
    if (!std::isnan(v)) xb.push_back(v);
  }
  // Each sample needs at least two values to have a variance; otherwise the result stays
  // uncomputed.
  if (xa.size() < 2 || xb.size() < 2) return {};
  const double na = static_cast<double>(xa.size()), nb = static_cast<double>(xb.size());
  const double ma = r::mean(xa, false), mb = r::mean(xb, false);
  const double sa = std::sqrt(r::var(xa, false) / na), sb = std::sqrt(r::var(xb, false) / nb);
  const double S = sa * sa + sb * sb;
  const double se = std::sqrt(S);
  // A NaN S fails this test, so the constant-data check is skipped.
  if (S >= 0.0) {
    double scale;
    if (R_IsNA(ma)) {
      scale = R_NaReal;
    } else if (std::isnan(ma) || std::isnan(mb)) {
      scale = R_NaN;
    } else {
      scale = std::max(std::fabs(ma), std::fabs(mb));
    }
    // R's test for essentially constant data (ten times the double epsilon).
    if (se < scale * 2.220446049250313e-15) return {};
  }
  WelchResult w;
  w.computed = true;
  // Welch–Satterthwaite degrees of freedom: se^4 / (sa^4 / (na - 1) + sb^4 / (nb - 1)), where sa
  // and sb are the two standard errors.
  w.df = R_pow(se, 4.0) / (R_pow(sa, 4.0) / (na - 1.0) + R_pow(sb, 4.0) / (nb - 1.0));
  w.t = (ma - mb) / se;
  if (R_IsNA(w.t) || R_IsNA(w.df)) {
    w.p = R_NaReal;
  } else if (std::isnan(w.t) || std::isnan(w.df)) {
    w.p = R_NaN;
  } else {
    // The two-sided p value is twice the lower tail of t at -|t|.
    w.p = 2.0 * rmath::pt(-std::fabs(w.t), w.df, true, false);
  }
  return w;
}

std::vector<RiskPair> risk_detector(std::span<const double> y, std::span<const std::int32_t> codes, std::int32_t K) {
  check_same_length(y.size(), codes.size());
  std::vector<RiskPair> out;
  // With no strata there are no pairs.
  if (K < 1) return out;
  const Groups g = group_values(y, codes, K);
  std::vector<std::size_t> present;
  for (std::size_t h = 0; h < g.count(); ++h) {
    if (g.size(h) > 0) present.push_back(h);
  }
  // Every unordered pair of non-empty strata is tested, in code order. For example, four non-empty
  // strata give six pairs, each with a < b.
  for (std::size_t u = 0; u < present.size(); ++u) {
    for (std::size_t v = u + 1; v < present.size(); ++v) {
      const std::size_t ha = present[u], hb = present[v];
      RiskPair p{};
      p.a = static_cast<std::int32_t>(ha) + 1;
      p.b = static_cast<std::int32_t>(hb) + 1;
      const WelchResult w = welch_t_test(g.group(ha), g.group(hb));
      if (w.computed) {
        p.t = w.t;
        p.df = w.df;
        p.p = w.p;
      } else {
        // A pair that Welch cannot test (too few values or essentially constant data) is reported
        // with t = 0, p = 1 and df = the larger group size minus one, and is flagged
        // not_computable.
        p.t = 0.0;
        p.df = static_cast<double>(std::max(g.size(ha), g.size(hb))) - 1.0;
        p.p = 1.0;
        p.not_computable = true;
      }
      // The value 255 arises only from a computed NaN p.
      p.significant = std::isnan(p.p) ? 255 : (p.p < 0.05 ? 1 : 0);
      out.push_back(p);
    }
  }
  return out;
}

std::vector<double> risk_mean(std::span<const double> y, std::span<const std::int32_t> codes, std::int32_t K) {
  check_same_length(y.size(), codes.size());
  const Groups g = group_values(y, codes, K);
  std::vector<double> out;
  // One mean per code 1..K: an empty stratum gives NA, and a missing y inside a stratum carries
  // into that stratum's mean.
  for (std::size_t h = 0; h < g.count(); ++h) out.push_back(g.size(h) == 0 ? R_NaReal : r::mean(g.group(h), false));
  return out;
}

}  // namespace velmor::gd
