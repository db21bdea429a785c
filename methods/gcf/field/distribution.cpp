/*
 * Reduces a location's quantiles to single numbers. local_quantile takes a type-7 quantile of an
 * already sorted run. band_mean averages one level across a band's buffer columns.
 * distribution_statistic picks the plan's levels and combines them.
 */
#include "methods/gcf/field/distribution.hpp"

#include <cmath>
#include <span>

#include "rcompat/sequence.hpp"

namespace velmor::gcf {

double local_quantile(const double* sorted, std::int64_t m, double prob) {
  // A plain NaN: an empty neighbourhood is arithmetic, not a missing input.
  if (m <= 0) return std::nan("");
  return velmor::r::quantile7_sorted(std::span<const double>(sorted, static_cast<std::size_t>(m)), prob);
}

double band_mean(const double* block, std::int64_t base, std::int64_t stride, std::int64_t offset,
                 const std::vector<std::int32_t>& columns) {
  // A single column skips the NaN filter, so its value comes back unchanged, NaN included.
  if (columns.size() == 1) return block[base + offset + stride * columns[0]];
  double s = 0.0;
  std::int64_t count = 0;
  for (std::int32_t c : columns) {
    const double v = block[base + offset + stride * c];
    if (std::isnan(v)) continue;
    s = s + v;
    ++count;
  }
  return s / static_cast<double>(count);
}

double band_quantile(const VariablePlan& plan, std::int64_t nq, const double* block, std::int64_t nb, std::int64_t l) {
  // The block is laid out by covariate, then buffer column, then level: with nb = 3, nq = 5,
  // covariate 2, column 1 and l = 4, the index is 30 + 4 + 5 = 39.
  return band_mean(block, static_cast<std::int64_t>(plan.covariate) * nb * nq, nq, l, plan.columns);
}

double distribution_statistic(const VariablePlan& plan, std::int64_t nq, const double* block, std::int64_t nb) {
  auto pick = [&](std::int32_t l) { return band_quantile(plan, nq, block, nb, l); };
  switch (plan.statistic) {
    case 0:
      return pick(plan.q50);
    case 1:
      return pick(plan.q75) - pick(plan.q25);
    case 2:
      return pick(plan.q10);
    case 3:
      return pick(plan.q90);
    case 4: {
      const double hi = pick(plan.q90), lo = pick(plan.q10), mid = pick(plan.q50);
      // Equals (hi - mid) - (mid - lo); with 9, 1 and 4 it gives 10 - 8 = 2.
      return (hi + lo) - (mid + mid);
    }
    default:
      return 0.0;
  }
}

}  // namespace velmor::gcf
