// Local regression as R's loess computes it: fit (R's simpleLoess), predict
// and predict with standard errors (R's predict.loess), over the loess
// kernel. Fits and predictions may run on several threads at once; one
// thread runs one call at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmor {
class Context;
}

namespace velmor::loess {

struct Options {
  double span = 0.75;
  std::int32_t degree = 2;
  std::int32_t family = 0;  // 0 gaussian; any other value symmetric
  bool normalize = true;    // scale the predictors when there are two or more
  std::vector<bool> parametric;   // per predictor; empty means all false
  std::vector<bool> drop_square;  // per predictor; empty means all false
  std::int32_t surface = 0;       // 0 "interpolate", 1 "direct"
  std::int32_t statistics = 0;    // 0 "approximate", 1 "exact", 2 (or other) "none"
  std::int32_t trace_hat = 0;     // 0 "exact", 1 (or other) "approximate"
  double cell = 0.2;
  std::int32_t iterations = 4;    // robustness iterations of the symmetric family
};

// The saved k-d tree of an interpolated fit: parameter = {d, n, vc, nc, nv,
// integer and real workspace lengths}; a and xi per cell; vert the box's
// lower bounds then upper bounds; vval value and gradient per vertex.
struct SavedTree {
  std::int32_t parameter[7] = {0, 0, 0, 0, 0, 0, 0};
  std::vector<std::int32_t> a;
  std::vector<double> xi;
  std::vector<double> vert;
  std::vector<double> vval;
};

struct Fit {
  std::int32_t n = 0;
  std::int32_t d = 0;
  std::vector<double> x;  // n x d, column-major, as passed
  std::vector<double> y;
  std::vector<double> weights;
  std::vector<double> fitted;
  std::vector<double> residuals;
  std::vector<double> robust;
  double enp = 0.0;
  double s = 0.0;
  double one_delta = 0.0;
  double two_delta = 0.0;
  double trace_hat = 0.0;
  std::vector<double> divisor;
  Options options;  // parametric and drop_square expanded to d entries
  std::int32_t iterations = 0;
  SavedTree kd;     // filled only for surface "interpolate"
  std::vector<std::string> warnings;  // the kernel's warnings, in order
};

struct Prediction {
  std::vector<double> fit;
  std::vector<double> se_fit;
  double residual_scale = 0.0;
  double df = 0.0;
};

// x: n*d doubles column-major; weights empty or n doubles. context may be null.
Fit fit(std::span<const double> x, int d, std::span<const double> y, std::span<const double> weights,
        const Options& options, velmor::Context* context);

// newdata: m*d doubles column-major. Points outside an interpolated fit's
// data range give NA. warnings (may be null) receives the kernel's warnings.
std::vector<double> predict(const Fit& fit, std::span<const double> newdata, std::vector<std::string>* warnings,
                            velmor::Context* context);
Prediction predict_se(const Fit& fit, std::span<const double> newdata, std::vector<std::string>* warnings,
                      velmor::Context* context);

// Stops with status 6 at the first value that is NaN or infinite, naming
// the argument's position k in the kernel call.
void check_finite_arg(const double* values, std::int64_t count, int k);

}  // namespace velmor::loess
