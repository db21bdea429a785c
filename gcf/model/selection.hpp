// Stability selection of GCF variables: repeated ranger forests on random
// subsets of spatial blocks decide which variables join the raw covariates.
// Also the spatial block ids of sample locations and the selection message.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/thread_pool.hpp"
#include "gcf/model/model_data.hpp"
#include "gcf/model/model_records.hpp"
#include "gcf/model/readers.hpp"
#include "rcompat/random.hpp"

namespace velmor::gcf {

// "bx<a>_by<b>": the block indices of each point counted from the smallest x
// and y in steps of `size` (saturating; NaN gives 0).
std::vector<std::string> spatial_block_ids(const std::vector<double>& x, const std::vector<double>& y,
                                           double size);

// The distinct strings in order of first appearance.
std::vector<std::string> distinct_in_order(const std::vector<std::string>& values);

// m of the strings of D drawn without replacement by R's sample.int(|D|, m)
// on `stream`, in draw order.
std::vector<std::string> sample_blocks(r::RRandom& stream, const std::vector<std::string>& D, std::int64_t m);

// task(t) for t = 0 .. count-1: on the Context's pool one task per chunk
// when `parallel`, otherwise in order on this thread with a cancellation
// check before each task.
template <class Task>
void for_tasks(Context& ctx, std::int64_t count, bool parallel, Task&& task) {
  if (parallel) {
    parallel_for(ctx, count, 1, [&](std::int64_t t) { task(t); });
    return;
  }
  for (std::int64_t t = 0; t < count; ++t) {
    ctx.check_cancel();
    task(t);
  }
}

// for_tasks with at most `at_once` tasks running together: on the pool, that
// many lanes take the tasks in index order. Of several failures the lowest
// task's is thrown, as parallel_for does; results do not depend on the lanes.
template <class Task>
void for_tasks_at_most(Context& ctx, std::int64_t count, bool parallel, std::int64_t at_once, Task&& task) {
  const std::int64_t lanes = std::max<std::int64_t>(1, std::min<std::int64_t>(at_once, count));
  if (!parallel || lanes >= ctx.threads()) {
    for_tasks(ctx, count, parallel, task);
    return;
  }
  std::atomic<std::int64_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::exception_ptr> failures(static_cast<std::size_t>(count));
  parallel_for(ctx, lanes, 1, [&](std::int64_t) {
    // Tasks are taken in index order, so every task below a failed one was
    // taken and runs to its end.
    while (!failed.load()) {
      ctx.check_cancel();
      const std::int64_t t = next++;
      if (t >= count) return;
      try {
        task(t);
      } catch (...) {
        failures[static_cast<std::size_t>(t)] = std::current_exception();
        failed = true;
      }
    }
  });
  for (const std::exception_ptr& f : failures)
    if (f) std::rethrow_exception(f);
}

// Positions of the variables that are not raw ("X" exactly), in model order.
std::vector<std::int64_t> candidate_positions(const std::vector<std::string>& categories);

// One draw's hit bytes over the candidates: 1 for the first min(ktop, nc)
// candidates by importance (non-finite counts as 0), ties by candidate order.
std::vector<std::uint8_t> top_candidates(const std::vector<double>& importance,
                                         const std::vector<std::int64_t>& candidates, std::int32_t ktop);

// Tally of one training set from its B hit lists (hits[first + b]): raw,
// chosen, selected, frequency and group_fire; blocks and rows stay 0.
SelectionResult tally_selection(const std::vector<std::string>& names, const std::vector<std::string>& groups,
                                const std::vector<std::string>& categories,
                                const std::vector<std::vector<std::uint8_t>>& hits, std::size_t first,
                                std::int32_t B, double pi);

// The draws of all training sets, made on this thread before any forest:
// draw j * B + b holds, in set order, the entries of set j whose block is
// among the b-th sample of floor(frac * |D_j|) of its distinct blocks D_j,
// every set restarting from set.seed(seed). blocks[j] = |D_j|.
struct TrainingDraws {
  std::vector<std::vector<std::int64_t>> draws;
  std::vector<std::int64_t> blocks;
};
TrainingDraws draw_training_sets(const std::vector<std::string>& block_ids,
                                 const std::vector<std::vector<std::int64_t>>& train_sets,
                                 const SelectParams& params, Context& ctx);

// One selection per training set (lists of sample indices into rows, y and
// block_ids). Draws come from one R stream per set, seeded anew, on this
// thread; the forests run as tasks, on the pool when `parallel`. Progress
// "Selecting variables" between lo and hi.
template <class P>
std::vector<SelectionResult> select_many(const ModelData<P>& data, const std::vector<std::int64_t>& rows,
                                         const std::vector<double>& y, const std::vector<std::string>& block_ids,
                                         const std::vector<std::vector<std::int64_t>>& train_sets,
                                         const SelectParams& params, bool parallel, Context& ctx, double lo,
                                         double hi);

// select_many on the one set `train`.
template <class P>
SelectionResult select(const ModelData<P>& data, const std::vector<std::int64_t>& rows,
                       const std::vector<double>& y, const std::vector<std::string>& block_ids,
                       const std::vector<std::int64_t>& train, const SelectParams& params, bool parallel,
                       Context& ctx, double lo, double hi);

// The information message "Selected <n> variables (<r> raw + <k> <label>) ...".
void report_selection(const SelectionResult& result, Context& ctx, const ChartLabels& labels);

}  // namespace velmor::gcf
