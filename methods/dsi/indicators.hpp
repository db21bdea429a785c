// The per-variable indicators (Moran's I with its p, q over the
// stratification) of the response and every residual, and what the dsi
// method makes of them: explained shares η, the θ bounds, accuracy and the
// two orders the models are listed in.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "methods/dsi/records.hpp"
#include "spatial/knn.hpp"

namespace velmor {
class Context;
}

namespace velmor::methods::dsi {

// Per variable (response first, then each model's residuals): (I, p) and q.
struct VariableIndicators {
  std::vector<std::pair<double, double>> moran;
  std::vector<double> q;
};

// serial: one variable after another with moran_serial; otherwise the
// weights once and one task per variable with moran_fast.
VariableIndicators variable_indicators(Context& ctx, const std::vector<std::span<const double>>& variables,
                                       const spatial::KnnResult& table, const Velmor& velmor, bool serial);

double q_statistic_of(std::span<const double> x, const Velmor& velmor);

// (a - b) / a; NA when either is NaN or |a| < 1e-8.
double explained_share(double a, double b);

// Writes theta_min, theta_probable and theta_max from the shares that are not NaN.
void theta_bounds(ModelResult& result, double eta_a, double eta_h);

ModelAccuracy accuracy_metrics(std::span<const double> y, std::span<const double> residuals);

// theta_max descending, then theta_probable descending; NaN last; stable.
std::vector<std::int64_t> order_by_theta(const std::vector<ModelResult>& models);
// theta_max descending (NaN last), ties by collate_less of the labels; stable.
std::vector<std::int64_t> order_by_theta_then_label(const std::vector<ModelResult>& models);

}  // namespace velmor::methods::dsi
