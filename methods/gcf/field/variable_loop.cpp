/*
 * Computes every location's GCF variables from its neighbourhood. run_variable_loop splits the
 * locations into ranges, and LoopBody::run gives each range one workspace. For each location, one
 * radius query at the largest radius is filtered into per-buffer neighbour lists; each covariate
 * then fills its block of local statistics and quantiles, the variogram slopes fill their columns,
 * and the plans pick the final values. The indexed path, taken when running in parallel, sorts and
 * pairs once and reuses the results across buffers and radii, while the direct path recomputes
 * them per buffer and radius.
 */
#include "methods/gcf/field/variable_loop.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <atomic>

#include "core/error.hpp"
#include "core/stage_progress.hpp"
#include "gcf/model/arith.hpp"
#include "methods/gcf/field/distribution.hpp"

namespace velmor::gcf {

// Means of values per lag bin 1..4 are computed, reading values[index[e]] when an index is given;
// slot 0 is unused, so mean and count need five entries, and every bins[e] must lie in 1..4. A
// second pass adds each bin's mean deviation as a rounding correction, skipped for a non-finite
// mean. An empty bin gets mean 0. Example: 1, 2 and 6 in bin 3 give a sum of 9, a mean of 3 and
// deviations summing to 0.
void bin_means(const double* values, const std::int32_t* index, const std::uint8_t* bins, std::int64_t m,
               double* mean, std::int64_t* count) {
  double sum[5] = {0, 0, 0, 0, 0}, dev[5] = {0, 0, 0, 0, 0};
  for (int q = 1; q <= 4; ++q) count[q] = 0;
  auto value = [&](std::int64_t e) { return index ? values[index[e]] : values[e]; };
  for (std::int64_t e = 0; e < m; ++e) {
    ++count[bins[e]];
    sum[bins[e]] = sum[bins[e]] + value(e);
  }
  for (int q = 1; q <= 4; ++q) mean[q] = count[q] >= 1 ? sum[q] / static_cast<double>(count[q]) : 0.0;
  for (std::int64_t e = 0; e < m; ++e)
    if (std::isfinite(mean[bins[e]])) dev[bins[e]] = dev[bins[e]] + (value(e) - mean[bins[e]]);
  for (int q = 1; q <= 4; ++q)
    if (count[q] >= 1 && std::isfinite(mean[q])) mean[q] = mean[q] + dev[q] / static_cast<double>(count[q]);
}

// Computes the weighted least-squares slope of log(gamma mean + 1e-9) against log(lag mean), using
// bins with count >= 1 and both means positive and finite, each weighted by its count. Fewer than
// two such bins, or a zero or non-finite spread of log lags, gives 0. Example: lag means 1 and e
// with gamma means 1 and e^2 give a slope of about 2.
double loglog_slope(const double* gamma_mean, const double* lag_mean, const std::int64_t* count) {
  double X[4], Y[4], W[4];
  int taken = 0;
  const double inf = std::numeric_limits<double>::infinity();
  for (int q = 1; q <= 4; ++q) {
    if (count[q] >= 1 && gamma_mean[q] > 0.0 && gamma_mean[q] < inf && lag_mean[q] > 0.0 && lag_mean[q] < inf) {
      X[taken] = std::log(lag_mean[q]);
      Y[taken] = std::log(gamma_mean[q] + 1e-9);
      W[taken] = static_cast<double>(count[q]);
      ++taken;
    }
  }
  if (taken < 2) return 0.0;
  double sw = 0.0, swx = 0.0, swy = 0.0;
  for (int b = 0; b < taken; ++b) sw = sw + W[b];
  for (int b = 0; b < taken; ++b) swx = swx + W[b] * X[b];
  for (int b = 0; b < taken; ++b) swy = swy + W[b] * Y[b];
  const double mx = swx / sw, my = swy / sw;
  double sxx = 0.0, sxy = 0.0;
  for (int b = 0; b < taken; ++b) sxx = sxx + W[b] * ((X[b] - mx) * (X[b] - mx));
  for (int b = 0; b < taken; ++b) sxy = sxy + (W[b] * (X[b] - mx)) * (Y[b] - my);
  return (sxx > 0.0 && sxx < inf) ? sxy / sxx : 0.0;
}

// Produces the absolute deviations of the ascending values w from M, themselves ascending, by
// walking outward from the first value not below M, like merging two sorted runs; ties go left.
// Example: w = {1, 3, 4, 8} and M = 3.5 give 0.5, 0.5, 2.5, 4.5.
void merge_deviations(const std::vector<double>& w, double M, std::vector<double>& dev) {
  const auto k = static_cast<std::int64_t>(w.size());
  std::int64_t l = 0;
  while (l < k && !(w[static_cast<std::size_t>(l)] >= M)) ++l;
  std::int64_t left = l - 1, right = l;
  dev.clear();
  // An exhausted side is taken never, whatever the other side's deviation:
  // a deviation that overflows to +Inf (or is NaN) must not tie with it.
  while (left >= 0 || right < k) {
    const bool take_left =
        left >= 0 && (right >= k || std::fabs(w[static_cast<std::size_t>(left)] - M) <=
                                         std::fabs(w[static_cast<std::size_t>(right)] - M));
    if (take_left) {
      dev.push_back(std::fabs(w[static_cast<std::size_t>(left)] - M));
      --left;
    } else {
      dev.push_back(std::fabs(w[static_cast<std::size_t>(right)] - M));
      ++right;
    }
  }
}

// Assigns a separation h to bin 1..4 among the five edges e by bisecting over e[1..3], so an h on
// an inner edge goes to the lower bin. Example with edges 0..4: h = 0 gives 1, h = 2 gives 2, h =
// 2.5 gives 3. The callers here pass only h within [e[0], e[4]].
std::uint8_t lag_bin(const std::vector<double>& e, double h) {
  int lo = 0, hi = 4;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (h > e[static_cast<std::size_t>(mid)]) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return static_cast<std::uint8_t>(lo + 1);
}

namespace {

// Holds the per-location work for one policy. It keeps references to the shared inputs and to the
// result, and for location i it writes only entry i of each output column.
template <class P>
class LoopBody {
 public:
  // indexed_ takes the parallel flag, selecting the presorted values and the indexed variogram.
  LoopBody(const FieldWork& w, const std::vector<VariablePlan>& plans, bool sweep, bool parallel, FieldResult& out)
      : w_(w), plans_(plans), sweep_(sweep), indexed_(parallel), out_(out) {}

  void run(std::int64_t begin, std::int64_t end, Context& ctx) const {
    OperatorWorkspace ws;
    const std::int64_t N = w_.offsets[11];
    // The block holds N = offsets[11] columns per covariate, reused location after location within
    // the range.
    ws.block.assign(static_cast<std::size_t>(w_.p * N), 0.0);
    ws.quantiles.assign(static_cast<std::size_t>(w_.p * w_.nb * w_.nq), std::nan(""));
    ws.all.resize(static_cast<std::size_t>(w_.nb));
    ws.near.resize(static_cast<std::size_t>(w_.nb));
    // There are bins + 1 counters so that rank classes 1..bins index them directly.
    ws.counters.assign(static_cast<std::size_t>(w_.params.bins) + 1, 0);
    ws.lags.resize(static_cast<std::size_t>(w_.nvb));
    for (std::int64_t i = begin; i < end; ++i) {
      ctx.check_cancel();
      location(i, ws);
    }
  }

 private:
  void location(std::int64_t i, OperatorWorkspace& ws) const {
    const auto ui = static_cast<std::size_t>(i);
    // One query at the largest radius serves every buffer. all[j] and near[j] hold positions in
    // ids and dists, not point indices.
    radius_query<P>(*w_.grid, i, ws.ids, ws.dists, ws.query, w_.largest_radius);
    for (std::size_t j = 0; j < static_cast<std::size_t>(w_.nb); ++j) {
      const double b = w_.params.buffers[j];
      ws.all[j].clear();
      ws.near[j].clear();
      for (std::size_t t = 0; t < ws.ids.size(); ++t) {
        // The location and any coincident point enter all[j], but at distance 0 they stay out of
        // near[j].
        if (!(ws.dists[t] <= b)) continue;
        ws.all[j].push_back(static_cast<std::int32_t>(t));
        if (ws.dists[t] > 0.0) ws.near[j].push_back(static_cast<std::int32_t>(t));
      }
    }
    // This is the entropy's normaliser, the log of the number of rank classes.
    const double log_bins = std::log(static_cast<double>(w_.params.bins));
    for (std::int64_t g = 0; g < w_.p; ++g) covariate(i, g, log_bins, ws);
    if (w_.nvb >= 1) {
      if (indexed_) {
        variogram_indexed(i, ws);
      } else {
        variogram_direct(i, ws);
      }
    }
    const std::int64_t N = w_.offsets[11], n = w_.n, B = w_.nb, Q = w_.nq;
    // Sweep output is column-major with n rows: block column s goes to s * n + i, and the quantile
    // columns follow the p * N block columns.
    if (sweep_) {
      for (std::int64_t s = 0; s < w_.p * N; ++s)
        out_.sweep_values[static_cast<std::size_t>(s * n + i)] = ws.block[static_cast<std::size_t>(s)];
      for (std::int64_t s = 0; s < w_.p * B * Q; ++s)
        out_.sweep_values[static_cast<std::size_t>((w_.p * N + s) * n + i)] = ws.quantiles[static_cast<std::size_t>(s)];
    }
    for (std::size_t v = 0; v < plans_.size(); ++v) {
      const VariablePlan& plan = plans_[v];
      const auto c = static_cast<std::size_t>(plan.covariate);
      double value = 0.0;
      switch (plan.kind) {
        case kRaw:
          value = w_.raw[c][ui];
          break;
        case kSingle:
          value = ws.block[c * static_cast<std::size_t>(N) + static_cast<std::size_t>(plan.column)];
          break;
        case kBand:
          value = band_mean(ws.block.data(), static_cast<std::int64_t>(c) * N, 1, 0, plan.columns);
          break;
        case kDistribution:
          value = distribution_statistic(plan, Q, ws.quantiles.data(), B);
          break;
        // An unlisted kind leaves the value at 0.
        default:
          break;
      }
      out_.values[v * static_cast<std::size_t>(n) + ui] = value;
    }
  }

  void covariate(std::int64_t i, std::int64_t g, double log_bins, OperatorWorkspace& ws) const {
    const auto ui = static_cast<std::size_t>(i), ug = static_cast<std::size_t>(g);
    const std::vector<double>& x = w_.cleaned[ug];
    const double* u = w_.local_norm.data() + g * w_.n;
    const std::int64_t N = w_.offsets[11];
    double* block = ws.block.data() + g * N;
    const double theta = w_.params.theta, tol = w_.tolerances[ug];
    auto id_at = [&](std::int32_t t) { return static_cast<std::size_t>(ws.ids[static_cast<std::size_t>(t)]); };
    // Each queried point's (value, distance) pair is sorted by value once per covariate. Filtering
    // by each buffer keeps that order, so no per-buffer sort is needed.
    if (indexed_) {
      ws.value_distance.clear();
      for (std::size_t t = 0; t < ws.ids.size(); ++t)
        ws.value_distance.emplace_back(x[static_cast<std::size_t>(ws.ids[t])], ws.dists[t]);
      std::sort(ws.value_distance.begin(), ws.value_distance.end(),
                [](const auto& a, const auto& b) { return value_less(a.first, b.first); });
    }
    for (std::size_t j = 0; j < static_cast<std::size_t>(w_.nb); ++j) {
      const std::vector<std::int32_t>& nb = ws.near[j];
      const std::size_t k = nb.size();
      double* lisa = block + w_.offsets[0] + j;
      double* geary = block + w_.offsets[1] + j;
      double* lvar = block + w_.offsets[2] + j;
      double* entropy = block + w_.offsets[3] + j;
      double* pz = block + w_.offsets[7] + j;
      double* nz = block + w_.offsets[8] + j;
      double* pm = block + w_.offsets[9] + j;
      double* nm = block + w_.offsets[10] + j;
      // Sorted values of ALL_j and NB_j.
      ws.all_sorted.clear();
      ws.sorted.clear();
      if (indexed_) {
        const double b = w_.params.buffers[j];
        for (const auto& [value, d] : ws.value_distance) {
          if (!(d <= b)) continue;
          ws.all_sorted.push_back(value);
          if (d > 0.0) ws.sorted.push_back(value);
        }
        // Both filters must keep the same points, so a count mismatch is raised as an internal
        // error.
        if (ws.all_sorted.size() != ws.all[j].size())
          throw_error(VELMOR_E_INTERNAL, "GCF: neighbour sets differ", "GCF:邻域集合不一致");
      } else {
        for (std::int32_t t : ws.all[j]) ws.all_sorted.push_back(x[id_at(t)]);
        std::sort(ws.all_sorted.begin(), ws.all_sorted.end(), value_less);
      }
      if (k == 0) {
        *lisa = 0.0;
        *geary = 0.0;
      } else {
        ws.values.clear();
        for (std::int32_t t : nb) ws.values.push_back(u[id_at(t)]);
        // LISA is the location's local-normalised value times its neighbours' mean of it; a
        // non-finite product becomes 0.
        const double L = u[ui] * two_pass_mean(ws.values.data(), k);
        *lisa = std::isfinite(L) ? L : 0.0;
        ws.values.clear();
        for (std::int32_t t : nb) ws.values.push_back((x[ui] - x[id_at(t)]) * (x[ui] - x[id_at(t)]));
        // Geary divides the mean squared difference to the neighbours by the covariate's variance.
        // It leaves the mean undivided when the variance is not positive and finite.
        const double m = two_pass_mean(ws.values.data(), k), c = w_.variances[ug];
        *geary = (c > 0.0 && c < std::numeric_limits<double>::infinity()) ? m / c : m;
      }
      // With at most one neighbour there is no sample variance, so dispersion, entropy and the
      // outlier strengths are all 0.
      if (k <= 1) {
        *lvar = *entropy = *pz = *nz = *pm = *nm = 0.0;
      } else {
        ws.values.clear();
        for (std::int32_t t : nb) ws.values.push_back(x[id_at(t)]);
        const double* vals = ws.values.data();
        const double m = two_pass_mean(vals, k);
        // The sample variance uses a k - 1 denominator. Example: 1, 2, 3 give mean 2, sum of
        // squares 2, s2 = 1 and lvar = log1p(1).
        const double s2 = sum_of_squares<P>(vals, k, m) / static_cast<double>(k - 1);
        *lvar = P::log1p(std::isfinite(s2) ? s2 : 0.0);
        // Entropy of the neighbours' rank classes.
        std::fill(ws.counters.begin(), ws.counters.end(), 0);
        for (std::int32_t t : nb) ++ws.counters[w_.rank_classes[ug][id_at(t)]];
        double H = 0.0;
        for (std::size_t q = 1; q < ws.counters.size(); ++q) {
          if (ws.counters[q] < 1) continue;
          const double r = static_cast<double>(ws.counters[q]) / static_cast<double>(k);
          H = H + r * std::log(r);
        }
        // Entropy is taken in base bins. Example: with bins = 4 and two classes of two neighbours
        // each, H = ln(1/2) and E = ln 2 / ln 4 = 0.5.
        const double E = -H / log_bins;
        *entropy = std::isfinite(E) ? E : 0.0;
        // z-score outlier strengths.
        const double s = std::sqrt(s2);
        double Pz = 0.0, Nz = 0.0;
        // The strengths sum |z| over neighbours beyond theta on either side. A zero or non-finite
        // spread leaves both at 0.
        if (s2 > 0.0 && std::isfinite(s)) {
          for (std::size_t e = 0; e < k; ++e) {
            const double z = (vals[e] - m) / s;
            if (z > theta) Pz = Pz + std::fabs(z);
            if (z < -theta) Nz = Nz + std::fabs(z);
          }
        }
        *pz = Pz;
        *nz = Nz;
        // MAD outlier strengths.
        double M = 0.0, S = 0.0;
        // The indexed path already has the neighbours sorted. The direct path sorts a copy so that
        // vals stays in neighbour order for the residual loop.
        if (indexed_) {
          M = sorted_median<P>(ws.sorted.data(), k);
          S = merged_mad(ws.sorted, M, ws.deviations);
        } else {
          ws.sorted.assign(vals, vals + k);
          std::sort(ws.sorted.begin(), ws.sorted.end(), value_less);
          M = sorted_median<P>(ws.sorted.data(), k);
          ws.deviations.resize(2 * k);
          S = mad<P>(vals, k, ws.deviations.data());
        }
        // The MAD is floored at the covariate's tolerance, so a flat neighbourhood never gives a
        // zero divisor.
        if (S < tol) S = tol;
        double Pm = 0.0, Nm = 0.0;
        for (std::size_t e = 0; e < k; ++e) {
          const double r = (vals[e] - M) / S;
          if (r > theta) Pm = Pm + std::fabs(r);
          if (r < -theta) Nm = Nm + std::fabs(r);
        }
        *pm = Pm;
        *nm = Nm;
      }
      // Quantiles come from all_sorted, which includes the location and coincident points. Slot
      // (g, j, l) lies at (g * nb + j) * nq + l.
      double* q = ws.quantiles.data() + (g * w_.nb + static_cast<std::int64_t>(j)) * w_.nq;
      const auto m = static_cast<std::int64_t>(ws.all_sorted.size());
      for (std::int64_t l = 0; l < w_.nq; ++l)
        q[l] = local_quantile(ws.all_sorted.data(), m, w_.params.probs[static_cast<std::size_t>(l)]);
    }
    // Geocomplexity and scale variance are precomputed per covariate and only copied in here.
    block[w_.offsets[4]] = w_.geocomplexity[ug][ui];
    block[w_.offsets[5]] = w_.scale_variance[ug][ui];
  }

  // The scaled MAD of sorted values around their median M: the absolute
  // deviations come out ascending by merging outwards from M.
  static double merged_mad(const std::vector<double>& w, double M, std::vector<double>& dev) {
    merge_deviations(w, M, dev);
    // 1.4826 is the usual factor that scales a MAD to a normal standard deviation.
    return sorted_median<P>(dev.data(), dev.size()) * 1.4826;
  }

  // C: the location first, then its neighbours at 0 < d <= the largest
  // variogram radius, in query order.
  void gather_members(std::int64_t i, OperatorWorkspace& ws) const {
    // vb.back() bounds the members, which keep query order, and coincident points are left out.
    const double top = w_.vb.back();
    ws.members.assign(1, static_cast<std::int32_t>(i));
    ws.member_dist.assign(1, 0.0);
    for (std::size_t t = 0; t < ws.ids.size(); ++t) {
      if (ws.dists[t] > 0.0 && ws.dists[t] <= top) {
        ws.members.push_back(ws.ids[t]);
        ws.member_dist.push_back(ws.dists[t]);
      }
    }
  }

  double separation2(std::int32_t a, std::int32_t c) const {
    const PointGrid& g = *w_.grid;
    const auto ua = static_cast<std::size_t>(a), uc = static_cast<std::size_t>(c);
    return P::squared_distance(g.x[uc] - g.x[ua], g.y[uc] - g.y[ua]);
  }

  // Variogram column t of covariate g is at offset offsets[6] + t within the covariate's block.
  double* vario_column(OperatorWorkspace& ws, std::int64_t g, std::size_t t) const {
    return ws.block.data() + g * w_.offsets[11] + w_.offsets[6] + static_cast<std::int64_t>(t);
  }

  void variogram_direct(std::int64_t i, OperatorWorkspace& ws) const {
    gather_members(i, ws);
    std::vector<std::int32_t>& s = ws.fit_index;  // members of S_t
    for (std::size_t t = 0; t < w_.vb.size(); ++t) {
      const double v = w_.vb[t];
      s.clear();
      for (std::size_t e = 0; e < ws.members.size(); ++e)
        if (ws.member_dist[e] <= v) s.push_back(ws.members[e]);
      // S_t holds the members within v in member order. Fewer than six members means no fit.
      bool fit = s.size() >= 6;
      std::array<double, 5> lag{};
      std::array<std::int64_t, 5> count{};
      ws.pair_list.clear();
      ws.separations.clear();
      ws.fit_bins.clear();
      if (fit) {
        // Five edges from 0 to v make four lag bins. Every pair with positive separation counts in
        // npos, but only pairs within [e[0], e[4]] are binned.
        const std::vector<double> e = seq_length_out(0.0, v, 5);
        std::int64_t npos = 0;
        for (std::size_t a = 0; a < s.size(); ++a) {
          for (std::size_t c = a + 1; c < s.size(); ++c) {
            const double D = separation2(s[a], s[c]);
            if (!(D > 0.0)) continue;
            const double h = std::sqrt(D);
            ++npos;
            if (e[0] <= h && h <= e[4]) {
              ws.pair_list.push_back({s[a], s[c], h, 0.0});
              ws.separations.push_back(h);
              ws.fit_bins.push_back(lag_bin(e, h));
            }
          }
        }
        // A fit needs at least four positive pairs and at least four binned pairs.
        fit = npos >= 4 && ws.pair_list.size() >= 4;
        if (fit) {
          // Lag means depend only on geometry, so they are computed once per radius and shared by
          // all covariates.
          bin_means(ws.separations.data(), nullptr, ws.fit_bins.data(),
                    static_cast<std::int64_t>(ws.separations.size()), lag.data(), count.data());
        }
      }
      for (std::int64_t g = 0; g < w_.p; ++g) {
        double* out = vario_column(ws, g, t);
        // A radius that cannot be fitted gives slope 0.
        if (!fit) {
          *out = 0.0;
          continue;
        }
        const std::vector<double>& x = w_.cleaned[static_cast<std::size_t>(g)];
        ws.gamma.clear();
        for (const auto& pr : ws.pair_list) {
          const double d = x[static_cast<std::size_t>(pr.c)] - x[static_cast<std::size_t>(pr.a)];
          // Each pair's semivariance is half its squared difference.
          ws.gamma.push_back(d * d * 0.5);
        }
        std::array<double, 5> gm{};
        std::array<std::int64_t, 5> gc{};
        bin_means(ws.gamma.data(), nullptr, ws.fit_bins.data(), static_cast<std::int64_t>(ws.gamma.size()), gm.data(),
                  gc.data());
        *out = loglog_slope(gm.data(), lag.data(), count.data());
      }
    }
  }

  void variogram_indexed(std::int64_t i, OperatorWorkspace& ws) const {
    gather_members(i, ws);
    ws.pair_list.clear();
    ws.separations.clear();
    for (std::size_t a = 0; a < ws.members.size(); ++a) {
      for (std::size_t c = a + 1; c < ws.members.size(); ++c) {
        const double D = separation2(ws.members[a], ws.members[c]);
        if (!(D > 0.0)) continue;
        const double h = std::sqrt(D);
        // outer, the larger of the two members' distances, is the smallest radius whose S_t holds
        // both members. Testing outer <= v therefore selects the same pairs as the direct path, in
        // the same order.
        ws.pair_list.push_back({ws.members[a], ws.members[c], h, std::max(ws.member_dist[a], ws.member_dist[c])});
        ws.separations.push_back(h);
      }
    }
    for (std::size_t t = 0; t < w_.vb.size(); ++t) {
      const double v = w_.vb[t];
      LagClasses& lc = ws.lags[t];
      lc.pairs.clear();
      lc.bins.clear();
      lc.ready = false;
      // The same six-member rule applies, counted from the member distances.
      const auto size = std::count_if(ws.member_dist.begin(), ws.member_dist.end(), [&](double d) { return d <= v; });
      if (size < 6) continue;
      const std::vector<double> e = seq_length_out(0.0, v, 5);
      std::int64_t npos = 0;
      for (std::size_t q = 0; q < ws.pair_list.size(); ++q) {
        const auto& pr = ws.pair_list[q];
        if (!(pr.outer <= v)) continue;
        ++npos;
        if (!std::isnan(pr.h) && e[0] <= pr.h && pr.h <= e[4]) {
          lc.pairs.push_back(static_cast<std::int32_t>(q));
          lc.bins.push_back(lag_bin(e, pr.h));
        }
      }
      // Only pair indices and bins are kept per radius, and separations is read through lc.pairs.
      if (npos >= 4 && lc.pairs.size() >= 4) {
        bin_means(ws.separations.data(), lc.pairs.data(), lc.bins.data(), static_cast<std::int64_t>(lc.pairs.size()),
                  lc.lag_mean.data(), lc.count.data());
        lc.ready = true;
      }
    }
    for (std::int64_t g = 0; g < w_.p; ++g) {
      const std::vector<double>& x = w_.cleaned[static_cast<std::size_t>(g)];
      ws.gamma.clear();
      // Semivariances are computed once per covariate for all pairs, and every radius reuses them
      // through its indices.
      for (const auto& pr : ws.pair_list) {
        const double d = x[static_cast<std::size_t>(pr.c)] - x[static_cast<std::size_t>(pr.a)];
        ws.gamma.push_back(d * d * 0.5);
      }
      for (std::size_t t = 0; t < w_.vb.size(); ++t) {
        const LagClasses& lc = ws.lags[t];
        double* out = vario_column(ws, g, t);
        // A radius without a fit gives slope 0.
        if (!lc.ready) {
          *out = 0.0;
          continue;
        }
        std::array<double, 5> gm{};
        std::array<std::int64_t, 5> gc{};
        bin_means(ws.gamma.data(), lc.pairs.data(), lc.bins.data(), static_cast<std::int64_t>(lc.pairs.size()),
                  gm.data(), gc.data());
        *out = loglog_slope(gm.data(), lc.lag_mean.data(), lc.count.data());
      }
    }
  }

  const FieldWork& w_;
  const std::vector<VariablePlan>& plans_;
  bool sweep_;
  bool indexed_;
  FieldResult& out_;
};

}  // namespace

template <class P>
void run_variable_loop(const FieldWork& work, const std::vector<VariablePlan>& plans, bool sweep, bool parallel,
                       FieldResult& result, Context& ctx) {
  const LoopBody<P> body(work, plans, sweep, parallel, result);
  // The longest stage of the field: the count of finished locations moves
  // the records (ranges finish in any order on the pool) until the last
  // range; the step reports the end once its outputs are built.
  StageProgress computing(ctx, kVariableLoopFrom, kVariableLoopTo, "Computing GCF variables");
  // done is shared by ranges finishing on different threads. The atomic add gives each range a
  // distinct running total.
  std::atomic<std::int64_t> done{0};
  const auto total = static_cast<double>(work.n);
  for_locations(ctx, work.n, parallel, [&](std::int64_t begin, std::int64_t end) {
    body.run(begin, end, ctx);
    const std::int64_t now = done += end - begin;
    if (now < work.n) computing.report(static_cast<double>(now), total);
  });
}

// One instantiation is made per arithmetic policy.
template void run_variable_loop<SwiftArith>(const FieldWork&, const std::vector<VariablePlan>&, bool, bool,
                                            FieldResult&, Context&);
template void run_variable_loop<RLinuxArith>(const FieldWork&, const std::vector<VariablePlan>&, bool, bool,
                                             FieldResult&, Context&);
template void run_variable_loop<RArm64Arith>(const FieldWork&, const std::vector<VariablePlan>&, bool, bool,
                                             FieldResult&, Context&);

}  // namespace velmor::gcf
