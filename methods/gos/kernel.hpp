// The similarity kernel of the gos method: each prediction point is predicted
// from the training samples most similar to it in every covariate, weighted
// by that similarity, with the uncertainty at the six levels of kZeta.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "methods/gos/records.hpp"

namespace velmor {
class Context;
class StageProgress;
}

namespace velmor::methods::gos {

// What gos_predict returns: one value per prediction point.
struct Prediction {
  std::vector<double> predictions;
  std::array<std::vector<double>, 6> uncertainties;  // per kZeta level
};

// What gos_fast returns: predictions[k][p] for κ number k; uncertainties for
// the κ asked for, or empty.
struct KappaPredictions {
  std::vector<std::vector<double>> predictions;
  std::array<std::vector<double>, 6> uncertainties;
};

// The serial kernel for one κ, always with uncertainties.
Prediction gos_predict(const Matrix& train, std::span<const double> y, const Matrix& points, Context& ctx,
                       double kappa);

// The parallel kernel (16 points per task) for every κ of the list at once;
// uncertainties for the κ at uncertainty_index, none when it is negative.
// Returns the same bits as gos_predict for every κ. `progress` (may be null)
// hears the share of the points done.
KappaPredictions gos_fast(const Matrix& train, std::span<const double> y, const Matrix& points,
                          std::span<const double> kappas, int uncertainty_index, Context& ctx,
                          StageProgress* progress = nullptr);

// R's sd of each covariate over the training values followed by the
// prediction values: the spread depends on the points predicted together.
std::vector<double> covariate_sd(const Matrix& train, const Matrix& points);

// The type-7 quantile at p by partial selection; reorders values. The values
// hold no NaN.
double quantile_select(std::vector<double>& values, double p);

// exp(l) with an exact 1 at 0 and 1 + l where |l| <= 2^-26; a NaN stays the
// same NaN (so R's NA keeps its payload). The kernel's similarity of an
// exponent and the back-transform of a log-scale prediction.
double exp_near_zero(double l);

// The status-2 error of an undefined (NaN) similarity.
[[noreturn]] void similarity_nan_error();

// The listed rows, in the listed order.
Matrix select_rows(const Matrix& m, std::span<const std::size_t> rows);

}  // namespace velmor::methods::gos
