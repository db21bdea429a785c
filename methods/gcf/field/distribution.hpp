// Distribution statistics of the GCF variable loop: local type-7 quantiles
// of sorted neighbour values and the band statistics built on them.
#pragma once

#include <cstdint>
#include <vector>

#include "methods/gcf/field/catalog.hpp"

namespace velmor::gcf {

// R's type-7 quantile at level prob of m values sorted by value_less; NaN
// when there are none.
double local_quantile(const double* sorted, std::int64_t m, double prob);

// Mean of block[base + offset + stride * c] over the band's columns c: the
// one value as it stands, else the mean of the non-NaN ones (NaN when none).
double band_mean(const double* block, std::int64_t base, std::int64_t stride, std::int64_t offset,
                 const std::vector<std::int32_t>& columns);

// Band mean of the plan's quantiles at level position l: the one buffer's
// value as it stands, else the mean of the non-NaN ones (NaN when none).
// block holds p * nb * nq quantiles of the current location.
double band_quantile(const VariablePlan& plan, std::int64_t nq, const double* block, std::int64_t nb, std::int64_t l);

// The plan's statistic (med, iqr, lotail, hitail, skew); 0 for another number.
double distribution_statistic(const VariablePlan& plan, std::int64_t nq, const double* block, std::int64_t nb);

}  // namespace velmor::gcf
