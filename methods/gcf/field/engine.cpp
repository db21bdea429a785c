/*
 * Turns coordinates and covariate columns into per-location GCF variables in two phases.
 * prepare_field validates and normalises the parameters and cleans each covariate, filling
 * non-finite values with the finite median and dropping constant columns. It then builds the point
 * grid and fills FieldWork with column statistics, rank classes, rescaled geocomplexity, scale
 * variances and local z-scores. compute_field builds the catalogue, sizes the sweep when asked,
 * and hands FieldWork to the variable loop. The numeric stages are templates over the arithmetic
 * policy P, instantiated for three policies at the end.
 */
#include "methods/gcf/field/engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "core/error.hpp"
#include "methods/gcf/field/field_work.hpp"
#include "methods/gcf/field/geocomplexity.hpp"
#include "methods/gcf/field/variable_loop.hpp"

namespace velmor::gcf {

namespace {

bool positive_finite(double v) { return v > 0.0 && std::isfinite(v); }

// Uses exact floating-point equality, so a band value that differs from a radius in its last bit
// does not count.
bool band_hits_buffer(const std::vector<double>& band, const std::vector<double>& buffers) {
  for (double b : band)
    if (std::find(buffers.begin(), buffers.end(), b) != buffers.end()) return true;
  return false;
}

// Sorting first lets std::unique remove every duplicate, not just adjacent ones; {3, 1, 3} becomes
// {1, 3}.
void sort_unique(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Median of the finite values (ordinary order); NaN when there are none.
template <class P>
double finite_median(const std::vector<double>& column, std::vector<double>& scratch) {
  scratch.clear();
  for (double v : column)
    if (std::isfinite(v)) scratch.push_back(v);
  std::sort(scratch.begin(), scratch.end());
  if (scratch.empty()) return std::nan("");
  const std::size_t m = scratch.size();
  // An even count averages the two middle values through the policy's pair_mean, so the rounding
  // follows P; {1, 2, 4, 8} gives the pair mean of 2 and 4.
  return m % 2 == 1 ? scratch[m / 2] : P::pair_mean(scratch[m / 2 - 1], scratch[m / 2]);
}

// Steps 5: cleaning of every covariate.
template <class P>
void clean_covariates(const std::vector<std::vector<double>>& columns, const std::vector<std::string>& names,
                      FieldWork& w) {
  std::vector<double> scratch;
  for (std::size_t j = 0; j < names.size(); ++j) {
    const std::vector<double>& col = columns[j];
    const double median = finite_median<P>(col, scratch);
    // A column with no finite value is filled entirely with 0, which makes it constant, so it is
    // dropped below.
    const double fill = std::isfinite(median) ? median : 0.0;
    std::vector<double> filled(col);
    std::int64_t replaced = 0;
    for (double& v : filled) {
      if (!std::isfinite(v)) {
        v = fill;
        ++replaced;
      }
    }
    if (replaced > 0) w.result.missing.emplace_back(names[j], replaced);
    // No NaN is left, so one value unequal to the first means two distinct
    // values (and -0 equals +0).
    const bool varies = std::any_of(filled.begin(), filled.end(), [&](double v) { return v != filled.front(); });
    // A kept column is pushed to covariates, cleaned and raw together, so index j refers to the
    // same covariate in all three; raw keeps the unfilled values.
    if (varies) {
      w.result.covariates.push_back(names[j]);
      w.cleaned.push_back(std::move(filled));
      w.raw.push_back(col);
    } else {
      w.result.dropped.push_back(names[j]);
    }
  }
  // Throws only when no column survives; dropped columns on their own are reported, not treated as
  // errors.
  if (w.cleaned.empty()) {
    throw_error(VELMOR_E_INVALID_INPUT, "Stage-1 cleaning dropped all covariate columns (all constant).",
                "第一阶段清洗删除了全部协变量(全部为常数)。");
  }
}

// Class 1..bins of each location's rank among the column's values.
std::vector<std::uint8_t> rank_classes(const std::vector<double>& column, std::int32_t bins) {
  // For ranks from 1 to n, u = rank / n lies in (0, 1]. With bins = 4 the breaks are 0, 0.25, 0.5,
  // 0.75, 1, and the classes are right-closed intervals.
  const std::vector<double> ranks = average_ranks(column);
  const std::vector<double> s = seq_length_out(0.0, 1.0, bins + 1);
  const double n = static_cast<double>(column.size());
  std::vector<std::uint8_t> out(column.size(), 0);
  for (std::size_t i = 0; i < column.size(); ++i) {
    const double u = ranks[i] / n;
    if (std::isnan(u) || u < s.front() || u > s.back()) continue;
    // Fewer than three breaks means there is a single interval, so each in-range value is class 1.
    // check_field_params keeps bins at 2 or more, which rules this case out for prepare_field.
    if (s.size() < 3) {
      out[i] = 1;
      continue;
    }
    // Binary search for s[lo] < u <= s[lo + 1]. For u = 0.5, hi moves to 2, then lo to 1, giving
    // class 2; u = 0.5001 gives class 3.
    std::size_t lo = 0, hi = s.size() - 1;
    while (hi - lo > 1) {
      const std::size_t mid = (lo + hi) / 2;
      if (u > s[mid]) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    // Classes reach at most bins, which the limit of 200 keeps inside uint8_t; a NaN or
    // out-of-range u leaves 0.
    out[i] = static_cast<std::uint8_t>(lo + 1);
  }
  return out;
}

// Step 9.4: (x - mean) / sd.
template <class P>
std::vector<double> standardised(const std::vector<double>& x) {
  const double m = two_pass_mean(x.data(), x.size());
  const double sd = std::sqrt(sample_variance<P>(x.data(), x.size()));
  std::vector<double> z(x.size());
  // Only cleaned columns reach here, and each of them varies, so sd is positive and z has mean 0
  // and sample sd 1.
  for (std::size_t i = 0; i < x.size(); ++i) z[i] = (x[i] - m) / sd;
  return z;
}

// Step 9.5: each column to [0, 1]; what is not finite becomes 0.
void rescale(std::vector<double>& v) {
  if (v.empty()) return;
  // Finds min and max by plain comparisons; with lo = 2 and hi = 6, a value of 3 maps to 0.25.
  double lo = v[0], hi = v[0];
  for (double e : v) {
    if (e < lo) lo = e;
    if (hi < e) hi = e;
  }
  for (double& e : v) {
    // Adding 0.0 turns a negative zero into +0. When hi equals lo, every quotient is 0/0, so the
    // whole column becomes 0.
    const double s = (e - lo) / (hi - lo) + 0.0;
    e = std::isfinite(s) ? s : 0.0;
  }
}

// Step 10: the policy's log1p of the variance of the buffer-cell means.
template <class P>
void scale_variance(FieldWork& w, Context& ctx) {
  // For each radius d, locations fall into square cells keyed by floor(x / d) and floor(y / d).
  // Each location takes its cell's mean for every buffer, and the variance of those nb means is
  // its scale variance.
  const std::size_t n = static_cast<std::size_t>(w.n), nb = static_cast<std::size_t>(w.nb);
  // Per buffer: the locations grouped by cell key, ascending within a cell;
  // groups[b] holds group starts into order[b].
  std::vector<std::vector<std::int64_t>> order(nb), starts(nb);
  // kx and ky are overwritten for each buffer; order[b] and starts[b] are fully built from them
  // before the next radius.
  std::vector<double> kx(n), ky(n);
  for (std::size_t b = 0; b < nb; ++b) {
    const double d = w.params.buffers[b];
    for (std::size_t i = 0; i < n; ++i) {
      if (i % 4096 == 0) ctx.check_cancel();
      kx[i] = std::floor(w.grid->x[i] / d);
      ky[i] = std::floor(w.grid->y[i] / d);
    }
    std::vector<std::int64_t>& ord = order[b];
    ord.resize(n);
    std::iota(ord.begin(), ord.end(), 0);
    // The stable sort keeps a cell's locations in index order, so each cell's mean is summed in a
    // fixed order.
    std::stable_sort(ord.begin(), ord.end(), [&](std::int64_t a, std::int64_t c) {
      const auto ua = static_cast<std::size_t>(a), uc = static_cast<std::size_t>(c);
      return kx[ua] < kx[uc] || (kx[ua] == kx[uc] && ky[ua] < ky[uc]);
    });
    // starts[b] marks where each run of equal keys begins, with n appended as an end sentinel;
    // sorted keys A, A, B, C, C give 0, 2, 3, 5.
    for (std::size_t t = 0; t < n; ++t) {
      const auto prev = t == 0 ? 0 : static_cast<std::size_t>(ord[t - 1]);
      const auto cur = static_cast<std::size_t>(ord[t]);
      if (t == 0 || kx[prev] != kx[cur] || ky[prev] != ky[cur]) starts[b].push_back(static_cast<std::int64_t>(t));
    }
    starts[b].push_back(static_cast<std::int64_t>(n));
  }
  std::vector<double> gathered, means(nb * n), across(nb);
  // scale_variance[c][i] is covariate c at location i. means is reused across covariates; every
  // slot is rewritten because each location lies in exactly one cell per buffer.
  w.scale_variance.assign(static_cast<std::size_t>(w.p), std::vector<double>(n, 0.0));
  for (std::size_t c = 0; c < static_cast<std::size_t>(w.p); ++c) {
    const std::vector<double>& x = w.cleaned[c];
    for (std::size_t b = 0; b < nb; ++b) {
      for (std::size_t g = 0; g + 1 < starts[b].size(); ++g) {
        gathered.clear();
        for (std::int64_t t = starts[b][g]; t < starts[b][g + 1]; ++t)
          gathered.push_back(x[static_cast<std::size_t>(order[b][static_cast<std::size_t>(t)])]);
        const double m = two_pass_mean(gathered.data(), gathered.size());
        for (std::int64_t t = starts[b][g]; t < starts[b][g + 1]; ++t)
          means[b * n + static_cast<std::size_t>(order[b][static_cast<std::size_t>(t)])] = m;
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (i % 4096 == 0) ctx.check_cancel();
      for (std::size_t b = 0; b < nb; ++b) across[b] = means[b * n + i];
      // This is the spread of a location's cell means across radii; a non-finite variance is
      // replaced by 0 before the policy's log1p.
      double v = sample_variance<P>(across.data(), nb);
      if (!std::isfinite(v)) v = 0.0;
      w.scale_variance[c][i] = P::log1p(v);
    }
  }
}

// Step 11: z-score of each location against its neighbours within dNorm.
template <class P>
void local_normalisation(FieldWork& w, bool parallel, Context& ctx) {
  const std::size_t n = static_cast<std::size_t>(w.n), p = static_cast<std::size_t>(w.p);
  w.local_norm.assign(p * n, 0.0);
  // Each chunk keeps its own scratch vectors and writes only its own locations' local_norm slots.
  for_locations(ctx, w.n, parallel, [&](std::int64_t begin, std::int64_t end) {
    std::vector<std::int32_t> ids, near;
    std::vector<double> dists, vals;
    std::vector<IdDistance> pairs;
    for (std::int64_t a = begin; a < end; ++a) {
      ctx.check_cancel();
      radius_query<P>(*w.grid, a, ids, dists, pairs, w.params.d_norm);
      near.clear();
      // Distance 0 excludes the location itself and any point at the same coordinates.
      for (std::size_t t = 0; t < ids.size(); ++t)
        if (dists[t] > 0.0) near.push_back(ids[t]);
      // Two neighbours are the fewest that allow a sample sd with divisor m - 1; with fewer, the
      // z-scores stay 0.
      if (near.size() < 2) continue;
      for (std::size_t c = 0; c < p; ++c) {
        vals.clear();
        for (std::int32_t s : near) vals.push_back(w.cleaned[c][static_cast<std::size_t>(s)]);
        const double m = two_pass_mean(vals.data(), vals.size());
        const double v = sum_of_squares<P>(vals.data(), vals.size(), m) / static_cast<double>(vals.size() - 1);
        const double sd = std::sqrt(v);
        // A zero or non-finite spread also leaves 0, so a flat neighbourhood gives no z-score
        // rather than a division by zero.
        if (v > 0.0 && std::isfinite(sd))
          w.local_norm[c * n + static_cast<std::size_t>(a)] = (w.cleaned[c][static_cast<std::size_t>(a)] - m) / sd;
      }
    }
  });
}

}  // namespace

// The rules run in this order and the first failure throws, so one call reports one problem.
void check_field_params(const FieldParams& prm) {
  if (prm.buffers.empty() || !std::all_of(prm.buffers.begin(), prm.buffers.end(), positive_finite))
    throw_error(VELMOR_E_INVALID_PARAMS, "Buffer radii must be positive numbers.", "缓冲半径必须是正数。");
  if (prm.probs.empty() ||
      !std::all_of(prm.probs.begin(), prm.probs.end(), [](double q) { return q >= 0.0 && q <= 1.0; }))
    throw_error(VELMOR_E_INVALID_PARAMS, "Quantile levels must lie in [0, 1].", "分位水平必须在 [0, 1] 之间。");
  if (!positive_finite(prm.d_norm))
    throw_error(VELMOR_E_INVALID_PARAMS, "The normalisation distance must be a positive number.", "归一化距离必须是正数。");
  if (!std::isfinite(prm.theta)) throw_error(VELMOR_E_INVALID_PARAMS, "The outlier threshold must be a finite number.", "异常阈值必须是有限数。");
  // The upper limit keeps rank classes inside a uint8_t.
  if (prm.bins < 2 || prm.bins > 200)
    throw_error(VELMOR_E_INVALID_PARAMS, "Entropy bins must be between 2 and 200.", "熵的分箱数必须在 2 到 200 之间。");
  // Band values must equal buffer radii exactly, and each band needs at least one match.
  if (!band_hits_buffer(prm.fine_band, prm.buffers))
    throw_error(VELMOR_E_INVALID_PARAMS, "The fine band must contain at least one buffer radius.", "细尺度带必须至少包含一个缓冲半径。");
  if (!band_hits_buffer(prm.broad_band, prm.buffers))
    throw_error(VELMOR_E_INVALID_PARAMS, "The broad band must contain at least one buffer radius.", "粗尺度带必须至少包含一个缓冲半径。");
  // variogram_buffers returns an empty list when the exponent is off, so only the case where it is
  // on needs checking.
  if (prm.vario_exp) {
    const std::vector<double> vb = variogram_buffers(prm);
    if (!std::all_of(vb.begin(), vb.end(), positive_finite))
      throw_error(VELMOR_E_INVALID_PARAMS, "Variogram buffers must be positive numbers.", "变异函数缓冲半径必须是正数。");
  }
  if (prm.gc_k < 1)
    throw_error(VELMOR_E_INVALID_PARAMS, "The geocomplexity neighbour count must be at least 1.", "地理复杂性的近邻数必须至少为 1。");
}

void normalize_field_params(FieldParams& prm) {
  // Runs after check_field_params, so buffers is non-empty and its back() is the largest radius.
  sort_unique(prm.buffers);
  sort_unique(prm.probs);
}

std::vector<double> variogram_buffers(const FieldParams& prm) {
  if (!prm.vario_exp) return {};
  // The variogram's own radii are used when given. Either way they are sorted and de-duplicated
  // here, because normalize_field_params does not touch vario_buffers.
  std::vector<double> vb = prm.vario_buffers.empty() ? prm.buffers : prm.vario_buffers;
  sort_unique(vb);
  return vb;
}

// Each block starts where the previous one ends. Most blocks are nb wide, blocks 4 and 5 are one
// wide, and block 6 is nvb wide. With nb = 3 and nvb = 2 the starts are 0, 3, 6, 9, 12, 13, 14,
// 16, 19, 22, 25, 28.
SweepOffsets sweep_offsets(std::int64_t nb, std::int64_t nvb) {
  SweepOffsets o{};
  o[1] = nb;
  o[2] = 2 * nb;
  o[3] = 3 * nb;
  o[4] = 4 * nb;
  o[5] = 4 * nb + 1;
  o[6] = 4 * nb + 2;
  o[7] = o[6] + nvb;
  o[8] = o[7] + nb;
  o[9] = o[8] + nb;
  o[10] = o[9] + nb;
  o[11] = o[10] + nb;
  return o;
}

void check_sweep_size(std::int64_t p, std::int64_t o11, std::int64_t nb, std::int64_t nq, std::int64_t n) {
  // Computed in double so the products cannot overflow int64. p = 2, o11 = 28, nb = 3 and nq = 5
  // give 86 columns; with n = 10^7 that is 6.88e9 bytes, reported as 6.9 GB.
  const double columns = static_cast<double>(p) * (static_cast<double>(o11) + static_cast<double>(nb) * static_cast<double>(nq));
  const double bytes = columns * static_cast<double>(n) * 8.0;
  if (!(bytes > 6e9)) return;
  char g[64];
  std::snprintf(g, sizeof g, "%.1f", bytes / 1e9);
  throw_error(VELMOR_E_INVALID_PARAMS,
              std::string("The full sweep would need ") + g +
                  " GB of memory; turn it off (sweep) or use fewer buffers/probs.",
              std::string("完整扫描需要 ") + g + " GB 内存;请关闭它(sweep),或减少缓冲半径(buffers)/分位水平(probs)。");
}

template <class P>
FieldWork prepare_field(const std::vector<double>& x, const std::vector<double>& y,
                        const std::vector<std::vector<double>>& columns, const std::vector<std::string>& names,
                        FieldParams params, bool sweep, bool parallel, Context& ctx) {
  // Checking comes before normalising, so the rules see the caller's values; duplicates pass the
  // checks and are then merged.
  check_field_params(params);
  normalize_field_params(params);
  if (sweep) check_sweep_names_distinct(params);
  FieldWork w;
  w.params = std::move(params);
  const auto n = static_cast<std::int64_t>(x.size());
  if (n < 3) throw_error(VELMOR_E_INVALID_INPUT, "At least 3 locations are needed.", "至少需要 3 个位置。");
  for (std::int64_t i = 0; i < n; ++i) {
    const auto at = static_cast<std::size_t>(i);
    // Any non-finite coordinate throws, because cell keys and distances are computed from these
    // values.
    if (!std::isfinite(x[at]) || !std::isfinite(y[at]))
      throw_error(VELMOR_E_INVALID_INPUT, "Coordinates must be finite numbers.", "坐标必须是有限数。");
  }
  w.n = n;
  w.result.n = n;
  // Sets the kept columns; p, nb and nq below are counts taken after cleaning and normalisation.
  clean_covariates<P>(columns, names, w);
  w.p = static_cast<std::int64_t>(w.cleaned.size());
  w.nb = static_cast<std::int64_t>(w.params.buffers.size());
  w.nq = static_cast<std::int64_t>(w.params.probs.size());
  w.vb = variogram_buffers(w.params);
  w.nvb = static_cast<std::int64_t>(w.vb.size());
  w.offsets = sweep_offsets(w.nb, w.nvb);
  w.largest_radius = w.params.buffers.back();
  for (double v : w.vb) w.largest_radius = std::max(w.largest_radius, v);
  // The grid's third argument is half the largest of the buffer radii, the variogram radii and the
  // normalisation distance.
  w.grid.emplace(x, y, std::max(w.largest_radius, w.params.d_norm) / 2.0);

  ctx.progress(0.0, "Preparing");
  const auto un = static_cast<std::size_t>(n);
  std::vector<double> scratch(2 * un);
  for (const std::vector<double>& col : w.cleaned) {
    ctx.check_cancel();
    w.variances.push_back(sample_variance<P>(col.data(), un));
    // The small absolute term keeps each tolerance positive even when the MAD is 0; scratch
    // provides mad with 2n slots.
    w.tolerances.push_back(mad<P>(col.data(), un, scratch.data()) * 0.001 + 1e-9);
    w.rank_classes.push_back(rank_classes(col, w.params.bins));
  }

  ctx.progress(0.02, "Geocomplexity");
  // k is capped at n - 1, the number of other locations; with n = 3 and gc_k = 23, k = 2.
  const auto k = static_cast<std::int32_t>(std::min<std::int64_t>(n - 1, w.params.gc_k));
  {
    std::vector<std::vector<std::int32_t>> lists(un);
    for_locations(ctx, n, parallel, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t a = begin; a < end; ++a) {
        ctx.check_cancel();
        lists[static_cast<std::size_t>(a)] = knn_query<P>(*w.grid, a, k);
      }
    });
    std::vector<std::vector<double>> z;
    // Geocomplexity works on z-scores, and its output is rescaled to [0, 1] per column afterwards.
    for (const std::vector<double>& col : w.cleaned) z.push_back(standardised<P>(col));
    w.geocomplexity = geocomplexity<P>(z, lists, k, parallel, ctx);
    for (std::vector<double>& g : w.geocomplexity) rescale(g);
  }
  scale_variance<P>(w, ctx);

  ctx.progress(0.05, "Local normalisation");
  local_normalisation<P>(w, parallel, ctx);
  return w;
}

template <class P>
FieldResult compute_field(const std::vector<double>& x, const std::vector<double>& y,
                          const std::vector<std::vector<double>>& columns, const std::vector<std::string>& names,
                          FieldParams params, bool sweep, bool parallel, Context& ctx) {
  FieldWork w = prepare_field<P>(x, y, columns, names, std::move(params), sweep, parallel, ctx);
  std::vector<VariablePlan> plans;
  // Names and plans come from the kept covariates only, so dropped columns get no variables.
  build_catalog(w.result.covariates, w.params, w.result.names, w.result.catalog, plans);
  const std::size_t n = static_cast<std::size_t>(w.n);
  if (sweep) {
    // The size check runs after prepare_field, when p reflects the dropped columns, and before the
    // sweep buffer is allocated.
    check_sweep_size(w.p, w.offsets[11], w.nb, w.nq, w.n);
    w.result.sweep_names = sweep_column_names(w.result.covariates, w.params);
    w.result.sweep_values.assign(n * w.result.sweep_names.size(), std::nan(""));
  }
  ctx.progress(kVariableLoopFrom, "Computing GCF variables");
  // Values start as NaN, so any variable the loop does not write stays missing.
  w.result.values.assign(n * w.result.names.size(), std::nan(""));
  run_variable_loop<P>(w, plans, sweep, parallel, w.result, ctx);
  w.result.params = w.params;
  // Moves the result out of the local FieldWork, which is discarded.
  return std::move(w.result);
}

// Explicit instantiations for the three arithmetic policies, matching the extern template
// declarations.
#define VELMOR_GCF_FIELD(P)                                                                                       \
  template FieldWork prepare_field<P>(const std::vector<double>&, const std::vector<double>&,                      \
                                      const std::vector<std::vector<double>>&, const std::vector<std::string>&,     \
                                      FieldParams, bool, bool, Context&);                                           \
  template FieldResult compute_field<P>(const std::vector<double>&, const std::vector<double>&,                    \
                                        const std::vector<std::vector<double>>&, const std::vector<std::string>&,   \
                                        FieldParams, bool, bool, Context&);
VELMOR_GCF_FIELD(SwiftArith)
VELMOR_GCF_FIELD(RLinuxArith)
VELMOR_GCF_FIELD(RArm64Arith)
#undef VELMOR_GCF_FIELD

}  // namespace velmor::gcf
