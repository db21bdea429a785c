#include "learners/forest.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>

#include "core/error.hpp"
#include "learners/ranger/data_velmor.hpp"
#include "learners/ranger/tree_regression.hpp"

namespace velmor::forest {

OrderedForest::~OrderedForest() = default;

namespace {

// Shared by all growing threads of one call.
struct GrowingState {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> next_tree{0};
  std::exception_ptr first_failure;
  std::mutex failure_lock;
  OrderedForest& forest;
  std::uint32_t seed;
  const StopPredicate* stop_predicate;
  // The importance records are summed in tree order as soon as every tree
  // before them is done; a tree that finishes early waits in `pending`.
  std::mutex sum_lock;
  std::uint64_t summed = 0;
  std::map<std::uint64_t, std::vector<ranger::ImportanceRecord>> pending;
  std::vector<double> sums;
};

void add_records(std::vector<double>& sums, const std::vector<ranger::ImportanceRecord>& records) {
  for (const auto& record : records) sums[record.var_id] += record.decrease;
}

// Hands over the records of tree i and sums every tree that is now next.
void tree_done(GrowingState& state, std::uint64_t i, std::vector<ranger::ImportanceRecord> records) {
  std::lock_guard<std::mutex> lock(state.sum_lock);
  if (i != state.summed) {
    state.pending.emplace(i, std::move(records));
    return;
  }
  add_records(state.sums, records);
  ++state.summed;
  for (auto next = state.pending.begin(); next != state.pending.end() && next->first == state.summed;
       next = state.pending.erase(next)) {
    add_records(state.sums, next->second);
    ++state.summed;
  }
}

// Takes trees from the shared counter until none is left, the stop predicate
// says so, or a tree failed. Nothing reads a tree once it has recorded its
// importance, so each is made just before it grows and freed right after:
// memory holds the trees being grown, not the whole forest. Its seed depends
// on its index only, and the sum runs in tree order, so the result does not
// depend on which thread grew which tree.
void grow_trees(GrowingState& state) {
  // Handed to every tree; a tree that records its importance never touches it.
  std::vector<double> unused_importance;
  const std::uint64_t num_trees = state.forest.num_trees();
  try {
    while (!state.stop.load(std::memory_order_acquire)) {
      if (state.stop_predicate != nullptr && *state.stop_predicate && (*state.stop_predicate)()) {
        state.stop.store(true, std::memory_order_release);
        return;
      }
      std::uint64_t i = state.next_tree.fetch_add(1);
      if (i >= num_trees) return;
      std::vector<ranger::ImportanceRecord> records;
      {
        ranger::TreeRegression tree;
        tree.init(&state.forest.data(),
                  state.forest.tree_settings(i, static_cast<std::uint32_t>((i + 1) * state.seed)));
        tree.importance_records = &records;
        tree.grow(&unused_importance);
        tree.importance_records = nullptr;
      }
      tree_done(state, i, std::move(records));
    }
  } catch (...) {
    std::lock_guard<std::mutex> lock(state.failure_lock);
    if (!state.first_failure) state.first_failure = std::current_exception();
    state.stop.store(true, std::memory_order_release);
  }
}

std::vector<double> grow_forest(const double* x, const double* y, std::size_t n, std::size_t p,
                                std::size_t num_trees, std::uint32_t mtry, std::uint32_t seed,
                                std::size_t threads, const StopPredicate* stop) {
  auto data = std::make_unique<DataVelmor>(x, y, n, p);

  // Fixed settings: impurity importance, variance splitting, sampling with
  // replacement, the regression defaults for node size and bucket.
  ranger::ForestSettings settings;
  settings.mtry = mtry;
  settings.num_trees = num_trees;
  settings.seed = seed;
  settings.num_threads = 1;
  settings.importance_mode = 1;
  settings.split_rule = 1;
  std::ostringstream sink;  // the forest's verbose text is never read
  OrderedForest forest;
  forest.init_with_data(&sink, std::move(data), settings);
  forest.variable_importance().assign(p, 0.0);

  GrowingState state{{}, {}, {}, {}, forest, seed, stop, {}, 0, {}, std::vector<double>(p, 0.0)};
  std::size_t num_threads = std::min(threads, num_trees);
  std::vector<std::thread> workers;
  try {
    workers.reserve(num_threads - 1);
    for (std::size_t k = 1; k < num_threads; ++k) workers.emplace_back(grow_trees, std::ref(state));
  } catch (...) {
    state.stop.store(true, std::memory_order_release);
    for (auto& worker : workers) worker.join();
    throw;
  }
  grow_trees(state);
  for (auto& worker : workers) worker.join();

  if (state.first_failure) std::rethrow_exception(state.first_failure);
  if (state.stop.load(std::memory_order_acquire)) throw velmor::Cancelled();

  std::vector<double>& importance = forest.variable_importance();
  for (std::size_t j = 0; j < p; ++j) {
    importance[j] += state.sums[j];
    importance[j] /= static_cast<double>(num_trees);
  }
  return importance;
}

}  // namespace

std::vector<double> compute_ranger_importance(const double* x, std::uint64_t x_length,
                                              const double* y, std::uint64_t y_length,
                                              std::int64_t n, std::int64_t p,
                                              std::int32_t num_trees, std::int32_t mtry,
                                              std::uint32_t seed, std::int32_t threads,
                                              const StopPredicate* stop) {
  // x_length = n * p, tested without forming the product.
  bool dimensions_match = n >= 1 && p >= 1 && x != nullptr && y != nullptr &&
                          y_length == static_cast<std::uint64_t>(n) &&
                          x_length % static_cast<std::uint64_t>(p) == 0 &&
                          x_length / static_cast<std::uint64_t>(p) == static_cast<std::uint64_t>(n);
  if (!dimensions_match) {
    throw_error(VELMOR_E_INVALID_INPUT, "ranger: the data matrix does not match its dimensions.",
                "ranger:数据矩阵与其维数不符。");
  }
  if (num_trees < 1 || mtry < 0 || seed == 0 || threads < 1) {
    throw_error(VELMOR_E_INVALID_PARAMS, "ranger: invalid number of trees, mtry, seed or threads.",
                "ranger:树数、mtry、种子或线程数无效。");
  }
  try {
    return grow_forest(x, y, static_cast<std::size_t>(n), static_cast<std::size_t>(p),
                       static_cast<std::size_t>(num_trees), static_cast<std::uint32_t>(mtry),
                       seed, static_cast<std::size_t>(threads), stop);
  } catch (const Error&) {
    throw;
  } catch (const std::bad_alloc&) {
    // Running out of memory reads the same wherever it happens.
    throw;
  } catch (const std::exception& e) {
    std::string text = e.what();
    throw Error(VELMOR_E_INTERNAL, "ranger: " + text, "ranger:" + text);
  }
}

}  // namespace velmor::forest
