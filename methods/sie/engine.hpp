// The sie computation: the information profile of a model over the grid
// scales (I_Y of the response bins, I_e of the residual bins, E_r per scale,
// E by softmax weights), R², and the two run paths with one result: the exact
// one that computes every model and fold on its own, and the fast one that
// shares the response-only work of a group (and of each fold) among its
// models and runs on the thread pool.
#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "methods/sie/records.hpp"
#include "rcompat/binning.hpp"

namespace velmor {
class Context;
}

namespace velmor::methods::sie {

// "Model '<name>'" and "模型“<name>”", put before the texts of a model's failure.
std::string model_prefix_en(const std::string& name);
std::string model_prefix_zh(const std::string& name);

// "`scales` must contain grid sizes of at least 2." (status 1).
[[noreturn]] void throw_scales_error();

// Lengths, missing values, then the scales (status 2, 2, 1).
void check_inputs(std::span<const double> y, std::span<const double> y_hat, std::span<const double> coord_x,
                  std::span<const double> coord_y, const SieSettings& settings);

// The profile of one model on one set of rows, computed from scratch with R's
// sorting table and grid. ctx may be null (then no cancellation checks).
ModelProfile sie_by_scale(std::span<const double> y, std::span<const double> y_hat, std::span<const double> coord_x,
                          std::span<const double> coord_y, const SieSettings& settings, Context* ctx);

// Stores weights[s] into row s and sets E = the sum of weight × E_r.
void weigh_scales(ModelProfile& profile, std::span<const double> weights);

// R's table(a, b) for codes in 1..max_a and 1..max_b, without sorting.
models::Contingency cross_tabulate_dense(std::span<const std::int32_t> a, std::int32_t max_a,
                                         std::span<const std::int32_t> b, std::int32_t max_b);

// The same counts, positive ones only, for tables too large to hold densely.
models::SparseContingency cross_tabulate_sparse(std::span<const std::int32_t> a, std::int32_t max_a,
                                                std::span<const std::int32_t> b, std::int32_t max_b);

// Largest max_a × max_b counted densely; beyond it a table of bins by cells
// would take gigabytes per model thread.
inline constexpr std::uint64_t kDenseTableLimit = std::uint64_t{1} << 24;

// The information of the cells about the bins: R's table (exact) or the dense
// table (fast), or the sparse counts beyond kDenseTableLimit. Same bits in
// every form.
double code_information(std::span<const std::int32_t> bins, std::int32_t max_bins,
                        std::span<const std::int32_t> cells, std::int32_t max_cells, bool fast);

// The response-only part of a profile on one unit.
ScaleInfo scale_info(std::span<const double> y, std::span<const double> coord_x, std::span<const double> coord_y,
                     const SieSettings& settings, Context& ctx);

// One model's profile on a unit whose ScaleInfo is known.
ModelProfile sie_from_info(const ScaleInfo& info, std::span<const double> y, std::span<const double> y_hat,
                           const SieSettings& settings, Context& ctx);

// 1 - SSE / SST with R's mean and sums; no guard for a constant response.
double r_squared(std::span<const double> y, std::span<const double> y_hat);

// Appends the group's fold labels and sizes to each group result and moves it
// to results[model_index].
void store_results(std::vector<ModelResult>& results, const Data& group, std::vector<ModelResult>& group_results);

// Run mode 0 and the error attribution: the path taken by the run function
// (exact in run mode 1, fast per group otherwise, the exact path again to name
// the failing model when the fast one fails), then progress 1.
std::vector<ModelResult> compute_results(const SieInput& input, const std::vector<Data>& groups,
                                         const SieSettings& settings, Context& ctx);

// E, its standard error over the folds, the fold mean of R² (R² over all rows
// without folds), its standard error and the pooled R².
ModelStats model_stats(const ModelResult& result);

// The profile row whose E_r lies nearest to E; the earlier one on ties, and a
// missing E_r in the first row is never replaced. 0 for an empty profile.
std::size_t nearest_scale(const std::vector<ProfileRow>& profile, double E);

// The fewest pooled rows of a window that gets a local value.
inline constexpr std::size_t kMinWindowRows = 30;

// Equal-frequency bins of a window of N pooled rows: floor(sqrt(N / 5)), at
// least 2 and at most nbins.
std::int32_t window_bins(std::size_t N, std::int32_t nbins);

// The local SIE of model m: at the nearest scale, each occupied cell's value
// from the cell and its up to eight occupied neighbours, written to the rows of
// the cell. Windows whose bins or information fail get no value.
LocalSie local_sie(const SieInput& input, std::size_t m, const ModelResult& result, const SieSettings& settings,
                   Context& ctx);

// The local SIE of every model, the same values as local_sie model by model,
// with the cells of all models spread over the pool. When the grid of a model
// fails, failure holds its error and the result ends before that model.
std::vector<LocalSie> local_sies(const SieInput& input, const std::vector<ModelResult>& results,
                                 const SieSettings& settings, Context& ctx, std::exception_ptr& failure);

// Every model, then every fold of it, on its own, in request order; errors
// carry the model (and fold) prefix.
void run_exact(const sie::SieInput& input, const std::vector<Data>& groups, const sie::SieSettings& settings,
               Context& ctx, std::vector<sie::ModelResult>& results);

// One group: one result per model in group order, fold labels and sizes empty.
// Progress runs from lo to hi.
std::vector<sie::ModelResult> run_fast(const Data& group, const sie::SieSettings& settings, Context& ctx, double lo,
                                       double hi);

}  // namespace velmor::methods::sie
