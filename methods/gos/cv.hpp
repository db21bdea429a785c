// Choosing κ by repeated random splits of the used samples, and comparing the
// accuracy of GOS at the chosen κ (λ), of the kernel at κ = 1 (BCS) and of a
// linear model (MLR) on the same splits.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "methods/gos/kernel.hpp"
#include "methods/gos/records.hpp"

namespace velmor {
class Context;
}

namespace velmor::methods::gos {

// One random split of the used samples.
struct Split {
  std::vector<std::size_t> training;  // positions in the used samples, in draw order
  std::vector<std::size_t> test;      // every other position, ascending
  Matrix training_covariates;
  Matrix test_covariates;
  std::vector<double> training_response;
  std::vector<double> test_response;
};

// (MAE, RMSE) of one repeat.
using Errors = std::pair<double, double>;

// The split of repeat r (1-based): set.seed(r); sample.int(n, floor(nsplit * n)).
Split split_train_test(const SampleData& samples, std::int32_t repeat, double nsplit);

// R's mean of |d| and the square root of R's mean of d^2, d = observed - predicted.
Errors mae_rmse(std::span<const double> observed, std::span<const double> predicted);

// The index of the first strict minimum; status 6 naming every NaN mean.
std::int64_t best_kappa(std::span<const double> cv_rmse, std::span<const double> kappas);

// lm.fit of the responses on an intercept and the covariates, applied to the
// test rows over the columns the fit kept; warns once for a rank-deficient fit.
std::vector<double> linear_baseline(const Matrix& training, std::span<const double> response, const Matrix& test,
                                    Context& ctx);

// The six accuracy means: plain sums over the repeats divided by their count.
void mean_accuracy(GosResult& result, std::span<const Errors> gos, std::span<const Errors> bcs,
                   std::span<const Errors> mlr);

// Cross-validation over the κ list, λ and the accuracy comparison, with the
// progress of the run mode: serial per κ in run mode 1, per repeat with one
// parallel kernel call for all κ (and κ = 1) in run mode 0. Fills cv_rmse,
// rmse_by_repeat, λ and the accuracy means of the result.
void cross_validate(const Settings& settings, const SampleData& samples, Context& ctx, GosResult& result);

}  // namespace velmor::methods::gos
