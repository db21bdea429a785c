/*
 * Computes the per-variable indicators (a Moran pair and a q statistic) and the θ bounds of a
 * model from its two explained shares. It also computes accuracy metrics from responses and
 * residuals, and the orders of models by θ. variable_indicators either walks the variables
 * serially with a cancel check per variable, or builds the Moran weights once and shares them
 * across parallel tasks. Each orderer returns positions into its input and sorts with NaN θ last.
 */
#include "methods/dsi/indicators.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/thread_pool.hpp"
#include "gd/detectors.hpp"
#include "methods/dsi/labels.hpp"
#include "methods/dsi/neighbours.hpp"
#include "rcompat/rinterface.hpp"
#include "rcompat/summary.hpp"

namespace velmor::methods::dsi {
namespace {

[[noreturn]] void throw_residual_length() {
  throw_error(VELMOR_E_INVALID_INPUT, "The response and the residuals differ in length.",
              "响应变量与残差的长度不同。");
}

// -1 when a sorts first in descending order with NaN last, 1 when b does, 0 on a tie.
int compare_descending(double a, double b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  // A NaN counts as smaller than any number, so it sorts last in descending order, and two NaNs
  // tie.
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  if (a > b) return -1;
  if (a < b) return 1;
  return 0;
}

std::vector<std::int64_t> positions(std::size_t m) {
  std::vector<std::int64_t> order(m);
  std::iota(order.begin(), order.end(), std::int64_t{0});
  return order;
}

}  // namespace

VariableIndicators variable_indicators(Context& ctx, const std::vector<std::span<const double>>& variables,
                                       const spatial::KnnResult& table, const Velmor& velmor, bool serial) {
  VariableIndicators out;
  // Both vectors are sized up front, so each parallel task writes only its own slot.
  out.moran.assign(variables.size(), {0.0, 0.0});
  out.q.assign(variables.size(), 0.0);
  if (serial) {
    for (std::size_t v = 0; v < variables.size(); ++v) {
      ctx.check_cancel();
      out.moran[v] = moran_serial(variables[v], table, &ctx);
      out.q[v] = q_statistic_of(variables[v], velmor);
    }
    return out;
  }
  const MoranWeights weights = moran_weights(table, &ctx);
  parallel_for(ctx, static_cast<std::int64_t>(variables.size()), 1, [&](std::int64_t v) {
    const auto s = static_cast<std::size_t>(v);
    out.moran[s] = moran_fast(ctx, variables[s], table, weights);
    out.q[s] = q_statistic_of(variables[s], velmor);
  });
  return out;
}

double q_statistic_of(std::span<const double> x, const Velmor& velmor) {
  return gd::q_statistic_dsi(x, velmor.codes, static_cast<std::int32_t>(velmor.names.size()));
}

double explained_share(double a, double b) {
  // The result is NA when either share is NaN or a is too close to zero to divide by. For example,
  // a 10 and b 4 give 0.6.
  if (std::isnan(a) || std::isnan(b) || std::fabs(a) < 1e-8) return R_NaReal;
  return (a - b) / a;
}

void theta_bounds(ModelResult& result, double eta_a, double eta_h) {
  std::vector<double> shares;
  for (const double e : {eta_a, eta_h}) {
    if (!std::isnan(e)) shares.push_back(e);
  }
  if (shares.empty()) {
    result.theta_min = result.theta_probable = result.theta_max = R_NaReal;
    return;
  }
  // θ₁ is the smaller share, θ₂ the larger, and θ₃ = 1 - Π(1 - e). For example, 0.3 and 0.5 give
  // 0.3, 0.5 and 1 - 0.7 × 0.5 = 0.65. A single share gives all three equal to it.
  double lo = shares[0], hi = shares[0], rest = 1.0;
  for (const double e : shares) {
    lo = std::min(lo, e);
    hi = std::max(hi, e);
    rest = rest * (1.0 - e);
  }
  result.theta_min = lo;
  result.theta_probable = hi;
  result.theta_max = 1.0 - rest;
}

ModelAccuracy accuracy_metrics(std::span<const double> y, std::span<const double> residuals) {
  if (y.size() != residuals.size()) throw_residual_length();
  std::vector<double> kept_y, e2, abs_e;
  for (std::size_t i = 0; i < y.size(); ++i) {
    // Pairs where either the response or the residual is not finite are dropped from all three
    // metrics and from n.
    if (!std::isfinite(y[i]) || !std::isfinite(residuals[i])) continue;
    const double prediction = y[i] - residuals[i];
    const double e = y[i] - prediction;
    kept_y.push_back(y[i]);
    e2.push_back(e * e);
    abs_e.push_back(std::fabs(e));
  }
  ModelAccuracy out;
  out.n = static_cast<std::int32_t>(kept_y.size());
  // With no pairs left, n is 0 and every metric is NaN.
  if (kept_y.empty()) {
    out.r2 = out.rmse = out.mae = std::nan("");
    return out;
  }
  const double ybar = r::mean(kept_y, false);
  std::vector<double> d2(kept_y.size());
  for (std::size_t i = 0; i < kept_y.size(); ++i) d2[i] = (kept_y[i] - ybar) * (kept_y[i] - ybar);
  out.r2 = 1.0 - r::sum(e2, false) / r::sum(d2, false);
  out.rmse = std::sqrt(r::mean(e2, false));
  out.mae = r::mean(abs_e, false);
  return out;
}

std::vector<std::int64_t> order_by_theta(const std::vector<ModelResult>& models) {
  std::vector<std::int64_t> order = positions(models.size());
  std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
    const ModelResult& ma = models[static_cast<std::size_t>(a)];
    const ModelResult& mb = models[static_cast<std::size_t>(b)];
    // Models sort by θ₃ descending, then by θ₂ descending. The stable sort keeps the input order
    // for full ties.
    const int c = compare_descending(ma.theta_max, mb.theta_max);
    if (c != 0) return c < 0;
    return compare_descending(ma.theta_probable, mb.theta_probable) < 0;
  });
  return order;
}

std::vector<std::int64_t> order_by_theta_then_label(const std::vector<ModelResult>& models) {
  std::vector<std::int64_t> order = positions(models.size());
  std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
    return collate_less(models[static_cast<std::size_t>(a)].label, models[static_cast<std::size_t>(b)].label);
  });
  // A stable sort by θ₃ on top of the label order leaves models with equal θ₃ in label order; θ₂
  // is not compared here.
  std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
    return compare_descending(models[static_cast<std::size_t>(a)].theta_max,
                              models[static_cast<std::size_t>(b)].theta_max) < 0;
  });
  return order;
}

}  // namespace velmor::methods::dsi
