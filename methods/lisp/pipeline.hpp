// The lisp pipeline: largest distance, projection, variogram and fit, window
// radius, windows, local q of variables and pairs, ω0, and the global
// benchmark. Run mode 1 works serially from full matrices, run mode 0 from
// the spatial index on the thread pool; both give the same values.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "methods/lisp/comparison.hpp"
#include "methods/lisp/records.hpp"

namespace velmor {
class Context;
}

namespace velmor::methods::lisp {

// Everything the pipeline computes; distances in km. Per-point lists follow
// the input points.
struct PipelineResult {
  bool kappa_by_hand = false;         // kappa_km > 0
  double max_dist = 0.0;              // largest symmetrised great circle between points
  double cutoff = 0.0;                // variogram cutoff
  double kappa = 0.0;                 // window radius used
  double diagonal = 0.0;              // automatic fit: projected extent's diagonal; R's NA otherwise
  double max_dist_projected = 0.0;    // calculator: largest planar distance; R's NA otherwise
  std::string crs;                    // the fitted Albers projection's text
  std::vector<double> vario_dist;     // non-empty bins, ascending
  std::vector<double> vario_gamma;
  std::vector<std::int32_t> vario_np;
  ExponentialFit fit;
  std::vector<std::int32_t> n_window;     // window size of each point (itself included)
  std::vector<std::vector<double>> q;     // per variable, per point
  std::vector<std::vector<double>> p;
  std::vector<VariablePair> pairs;
  std::vector<std::vector<double>> pair_q;  // per pair, per point
  std::vector<std::vector<double>> pair_p;
  std::vector<double> omega0;
  std::vector<double> omega0_p;
  std::vector<ComparisonRow> comparison;
};

// Bytes per n x n cell that run mode 1 holds at its peak: the great-circle
// matrix with the windows, or beside them the planar matrix and the
// calculator's pair lists.
inline constexpr double kSerialBytesAutomap = 12.0;
inline constexpr double kSerialBytesCalculator = 30.0;

// The values of one window, into `out` (its lists are reused).
void gather_window(std::span<const double> y, const std::vector<std::span<const double>>& xs,
                   std::span<const std::int32_t> window, WindowData& out);

// The pairs of the variable with the largest mean local q with the next
// min(nx - 1, n_pairs) variables by decreasing mean.
std::vector<VariablePair> select_pairs(const std::vector<std::vector<double>>& q, const std::vector<std::string>& names,
                                       std::int32_t n_pairs);

PipelineResult run_lisp_pipeline(Context& ctx, std::span<const double> lon, std::span<const double> lat,
                                 std::span<const double> y, const std::vector<std::span<const double>>& xs,
                                 const std::vector<std::string>& names, const Settings& settings);

}  // namespace velmor::methods::lisp
