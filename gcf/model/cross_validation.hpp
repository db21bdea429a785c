// Cross-validation of the gcf model against its baseline: the fold labels of
// the spatial-block and random partitions, the plans of the folds that can be
// fitted, and the mean and spread of the per-fold metrics in each policy.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "gcf/model/model_data.hpp"
#include "gcf/model/model_records.hpp"
#include "gcf/model/readers.hpp"
#include "rcompat/random.hpp"

namespace velmor::gcf {

// One fold that is fitted: its test set holds a sample and its training set
// at least ten. Positions index the samples of the call.
struct FoldPlan {
  std::int64_t partition_index = 0;
  std::int32_t fold = 0;  // 1-based
  std::vector<std::int64_t> train;  // ascending
  std::vector<std::int64_t> test;   // ascending
  std::vector<std::string> selected;  // filled after selection
};

// Fewest training samples a fold needs to be fitted.
inline constexpr std::size_t kMinTrainSamples = 10;

// R's sample(values): sample.int(n, size, replace) on `stream` (a negative
// size means n), then values[idx - 1] in draw order. n must not exceed the
// number of values.
std::vector<std::int32_t> sample_ints(r::RRandom& stream, std::span<const std::int32_t> values, std::int64_t n,
                                      std::int64_t size, bool replace);

// Folds 1..k dealt in turn to the distinct blocks in the order R's
// set.seed(seed); sample(unique(blocks)) gives them; one label per sample.
std::vector<std::int32_t> spatial_fold_ids(const std::vector<std::string>& blocks, std::int32_t k, std::int32_t seed);

// R's set.seed(seed); sample(rep_len(1:k, n)).
std::vector<std::int32_t> random_fold_ids(std::int64_t n, std::int32_t k, std::int32_t seed);

// The fitted folds of one partition, fold 1..k, from its labels.
std::vector<FoldPlan> plan_folds(std::span<const std::int32_t> labels, std::int32_t k, std::int64_t partition_index);

// Which per-fold metric summarize_folds reads.
enum class FoldValue { r2_base, r2_model, rmse_base, rmse_model };

// (mean, standard deviation) of one metric over the folds of a partition:
// the plain one-pass forms for the swift policy, R's mean and sd (NA below
// two folds) for the R policies.
template <class P>
std::pair<double, double> summarize_folds(std::span<const FoldMetrics> folds, FoldValue which);

// The warning of a partition without a fitted fold, English then Chinese.
std::pair<std::string, std::string> no_fold_warning(const std::string& partition);

// (R², RMSE) of predictions against observations, as the policy scores them.
using MetricsFn = std::pair<double, double> (*)(const std::vector<double>& observed,
                                                const std::vector<double>& predicted);

// Scores the fitted folds and fills everything of `result` but the full-data
// selection and grid predictions: per partition (in result.partitions order)
// its fold metrics, summary, labels (moved from `labels`) and out-of-fold
// predictions. outputs[2p] and outputs[2p + 1] are the baseline and model
// predictions of plans[p] in test-set order. A partition without a plan gets
// the warning, NA means and no fold rows.
template <class P>
void evaluate_folds(CVResult& result, std::vector<std::vector<std::int32_t>> labels,
                    const std::vector<FoldPlan>& plans, std::span<const std::vector<double>> outputs,
                    const std::vector<double>& y, MetricsFn metrics, Context& ctx);

// What the cross-validation asks of selection and forest fitting, so the fold
// logic is one code whatever selects and fits.
struct CVStages {
  // One selection per training set (sample positions), progress from lo to hi.
  std::function<std::vector<SelectionResult>(const std::vector<std::vector<std::int64_t>>& train_sets, double lo,
                                             double hi)>
      select;
  // A forest on `vars` fitted at the model rows train_rows (responses train_y),
  // predicted at test_rows.
  std::function<std::vector<double>(const std::vector<std::string>& vars, const std::vector<std::int64_t>& train_rows,
                                    const std::vector<double>& train_y, const std::vector<std::int64_t>& test_rows)>
      fit;
  // Runs task(t) for t = 0 .. count - 1, on the pool or in order.
  std::function<void(std::int64_t count, const std::function<void(std::int64_t)>& task)> run_tasks;
  MetricsFn metrics = nullptr;
};

// A quarter of the machine's physical memory; 1 GiB when it cannot be read.
double forest_memory_budget();
// How many forests that hold `bytes` each may grow together within `budget`:
// at least 1, at most `threads`.
std::int64_t forests_at_once(double bytes, int threads, double budget = forest_memory_budget());

// The fold count and the seeds of the two partitions.
struct FoldSettings {
  std::int32_t folds = 5;
  std::int32_t seed_spatial = 36;
  std::int32_t seed_random = 1;
};

// The cross-validation over given stages: fold labels, plans, one selection
// call over all training sets (all samples first when grid_rows is given), one
// task list of fits (the full-data pair first), then the scoring. `baseline`
// is the list of raw covariates; rows, y and blocks are per sample position.
template <class P>
CVResult cross_validate_with(const CVStages& stages, const std::vector<std::string>& baseline,
                             const std::vector<std::int64_t>& rows, const std::vector<double>& y,
                             const std::vector<std::string>& blocks, const FoldSettings& folds,
                             const std::vector<std::string>& partitions, Context& ctx,
                             const std::vector<std::int64_t>* grid_rows, double progress_end);

// Spatial-block and random cross-validation of the raw covariates against the
// raw covariates plus the variables selected on each training fold; with grid
// rows also the selection on all samples and both forests fitted on all
// samples and predicted at the grid rows.
template <class P>
CVResult cross_validate(const ModelData<P>& data, const std::vector<std::int64_t>& rows, const std::vector<double>& y,
                        const std::vector<std::string>& blocks, const SelectParams& select_params,
                        const CVParams& cv_params, const std::vector<std::string>& partitions, bool parallel,
                        Context& ctx, const std::vector<std::int64_t>* grid_rows, double progress_end);

}  // namespace velmor::gcf
