// The plain records the dsi method passes between its parts: the distance
// kind of the neighbour search, the weight sums of Moran's variance, the
// stratification, and one model's indicators, accuracy and diagnostics.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rcompat/rwarning.hpp"

namespace velmor::methods::dsi {

// The "distance" choice, in the order of its texts.
enum class Distance : std::int32_t {
  kGreatCircle = 0,        // "greatcircle": guarded great-circle km
  kAlbers3577 = 1,         // "albers3577": squared metres after EPSG:3577
  kGreatCircleSpdep = 2,   // "greatcircle_spdep": fused great-circle km
};

// The sums of row-standardised k-nearest-neighbour weights that the
// randomisation variance needs (S0 is n and never stored).
struct MoranWeights {
  double s1 = 0.0;  // ½ Σ_i Σ_j (w_ij + w_ji)²
  double s2 = 0.0;  // Σ_i (w_i· + w_·i)²
};

// The stratification of the points, set by velmor_tree or kmeans_velmor.
struct Velmor {
  std::vector<std::int32_t> codes;         // per row, 1..names.size()
  std::vector<std::string> names;          // name of code c at c - 1
  std::string method;                      // "tree", "kmeans-predictors" or "kmeans-coords"
  std::int32_t count = 0;                  // groups found (tree) or centres asked for (k-means)
  std::vector<models::RWarning> warnings;  // of rpart and kmeans, in the order they arose
};

// One model's indicators; the numbers are the columns of the "dsi" table.
struct ModelResult {
  std::string label;
  double delta0_moran = 0.0;   // Moran's I of the response
  double deltar_moran = 0.0;   // Moran's I of the residuals
  double moran_p_data = 0.0;
  double moran_p_resid = 0.0;
  double delta0_q = 0.0;       // q of the response
  double deltar_q = 0.0;       // q of the residuals
  double eta_autocorrelation = 0.0;
  double eta_heterogeneity = 0.0;
  double theta_min = 0.0;
  double theta_probable = 0.0;
  double theta_max = 0.0;
};

// One model's accuracy over the pairs where response and residual are finite.
struct ModelAccuracy {
  std::int32_t n = 0;
  double r2 = 0.0;
  double rmse = 0.0;
  double mae = 0.0;
};

// One row of the "diagnostics" table.
struct DiagnosticRow {
  std::string flag;
  std::string models;  // the labels concerned, joined; empty for none
  std::string en;
  std::string zh;
};

// One model's local values, one per analysed point; R's NA where a window
// has nothing to explain.
struct LocalResult {
  std::vector<double> eta_a;
  std::vector<double> eta_h;
  std::vector<double> dsi;
};

}  // namespace velmor::methods::dsi
