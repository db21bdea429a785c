// The automatic variogram fit of the lisp method: gstat's sample variogram
// (pairs binned by distance in the serial order: planar points against every
// earlier point on the calling thread, great-circle ones through the spatial
// index on the pool) and an
// exponential model with a nugget fitted the way automap drives gstat
// (twelve boundaries from the extent, sparse bins merged, starting values,
// weighted Gauss-Newton passes with np/h² weights, negative sills held at 0).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "methods/lisp/variogram_grid.hpp"
#include "rcompat/rwarning.hpp"

namespace velmor {
class Context;
}

namespace velmor::methods::lisp {

// One entry per bin that holds a pair, in boundary order.
struct SampleVariogram {
  std::vector<double> np;     // pair count
  std::vector<double> dist;   // mean pair distance
  std::vector<double> gamma;  // squared-difference sum / (2 · count)
};

struct AutomapFit {
  std::vector<double> dist;        // per kept bin; coordinate unit (planar) or km
  std::vector<double> gamma;
  std::vector<std::int32_t> np;    // capped at 2147483647
  std::vector<double> boundaries;  // upper boundaries after merging; the last is the cutoff
  double diagonal = 0.0;           // bounding-box diagonal
  double nugget = 0.0;
  double psill = 0.0;
  double range = 0.0;              // r of 1 − exp(−h/r)
  double sserr = 0.0;              // weighted squared errors of the last pass
  bool singular = false;           // the last pass ended on a singular system
  std::vector<models::RWarning> warnings;
};

// (distance, z_i − z_j) of point i with an earlier point j.
using CloudPairs = std::vector<std::pair<double, double>>;

// Boundaries ascending (at least one); planar: Euclidean distances in the
// coordinates' unit, else x/y are longitude/latitude and distances km.
// Great-circle pairs are formed on the pool in blocks: after a block above
// block_pair_budget pairs the next blocks shrink in proportion (never below
// 16 points); the bins do not depend on it.
SampleVariogram sample_variogram(Context& ctx, std::span<const double> x, std::span<const double> y,
                                 std::span<const double> z, const std::vector<double>& boundaries, bool serial,
                                 bool planar, std::int64_t block_pair_budget = kBlockPairBudget);

// Appends the pairs of point i with the candidates j < i (ascending ids)
// that lie within the cutoff. Status 2 on a NaN distance.
void variogram_cloud_point(std::int64_t i, std::span<const double> x, std::span<const double> y,
                           std::span<const double> z, double cutoff, std::span<const std::int32_t> candidates,
                           bool planar, CloudPairs& pairs);

// Great-circle kilometres on WGS84; both longitudes first.
double gstat_gc_distance(double lon1, double lon2, double lat1, double lat2);

// Status 2 with the reason wrapped in the texts of a failed automatic fit.
[[noreturn]] void automap_failure(const std::string& en, const std::string& zh);

// Throws status 2 on failure, Cancelled when the run is cancelled.
AutomapFit fit_variogram_automap(Context& ctx, std::span<const double> x, std::span<const double> y,
                                 std::span<const double> z, bool serial, bool planar);

// The model part of the fit, from the merged bins and fit.diagonal: fills
// dist, gamma, np and the model of `fit` (starting values, passes, result
// tests). Status 2 on failure.
void fit_automap_model(Context& ctx, const SampleVariogram& bins, AutomapFit& fit);

// Appends the warning of a failed fit attempt (English message in both texts).
void variogram_fit_error(AutomapFit& fit, const std::string& message);

// Lower Cholesky factor in place of the lower triangle of the n×n row-major
// matrix a (row stride lda), by halves. 0 on success, else the 1-based index
// of the first pivot that is not positive.
int cholesky_blocked(int n, double* a, int lda);

// "%.6g".
std::string format_g6(double value);

}  // namespace velmor::methods::lisp
