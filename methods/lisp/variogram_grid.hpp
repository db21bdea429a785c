// The grid-search ("calculator") variogram: the empirical semivariogram of
// the projected points, exactly from the planar matrix (run mode 1) or in
// blocks through the spatial index (run mode 0) with the same bins, and the
// exponential model chosen over 400 log-even distance parameters.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "methods/lisp/distances.hpp"
#include "methods/lisp/records.hpp"

namespace velmor {
class Context;
}

namespace velmor::methods::lisp {

// The pairs of one point with the points of lower index within the cutoff.
struct ColumnPairs {
  std::vector<double> dist;       // km
  std::vector<double> gamma;      // 0.5 (z_j - z_i)^2
  std::vector<std::int32_t> bin;  // 1-based bin
};

// Pairs per block of the fast variogram before the next blocks shrink.
inline constexpr std::int64_t kBlockPairBudget = std::int64_t{1} << 24;

// y: the values; m: the n x n planar matrix (km); ctx may be null.
EmpiricalVariogram variogram_from_matrix(std::span<const double> y, std::span<const double> m, std::int32_t nbins,
                                         Context* ctx, double cutoff);

// The same bins without a matrix. x, y: projected metres (planar) or degrees
// (great circle); z: the values.
EmpiricalVariogram empirical_variogram_fast(Context& ctx, std::span<const double> x, std::span<const double> y,
                                            std::span<const double> z, std::int32_t nbins, double cutoff,
                                            std::int64_t max_kept_pairs, Space space,
                                            std::int64_t block_pair_budget = kBlockPairBudget);

ExponentialFit fit_exponential_grid(const EmpiricalVariogram& v);

// exp(x), taken as 1 at 0 and as 1 + x where |x| <= 2^-26.
double guarded_exp(double x);

}  // namespace velmor::methods::lisp
