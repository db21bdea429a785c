// The forest's own threaded phases: growing, prediction, out-of-bag error and
// permutation importance, with progress reporting. Every phase gives each
// thread a contiguous range of trees or samples; whatever is summed over trees
// is summed in tree order, so no result depends on the number of threads.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <thread>

#include "learners/ranger/forest.hpp"

namespace ranger {

// run chooses the phases: a prediction run only predicts, a growing run grows, optionally computes
// the out-of-bag error, then permutation importance. Each phase gives run_on_threads an index
// count and a per-index task; the workers share progress_, progress_aborted_, progress_lock_ and
// progress_signal_ with show_progress, which runs on the calling thread until every index is done
// or a worker fails. Trees must have predicted before ForestRegression's per-sample aggregation
// and error steps read their terminal node ids. This function adds each variable's recorded
// decreases into importance and divides by the number of record lists, one per tree.
void sum_importance_records(const std::vector<std::vector<ImportanceRecord>>& records,
                            std::vector<double>& importance) {
  std::vector<double> sums(importance.size(), 0.0);
  for (const auto& tree_records : records) {
    for (const auto& record : tree_records) sums[record.var_id] += record.decrease;
  }
  for (std::size_t j = 0; j < importance.size(); ++j) {
    importance[j] += sums[j];
    importance[j] /= static_cast<double>(records.size());
  }
}

// verbose only gates the messages; without it nothing is printed even when verbose_out_ is set.
// Impurity modes 1 and 5 are handled during growth, so only modes 2, 3, 4 and 6 need the extra
// pass.
void Forest::run(bool verbose, bool compute_oob_error) {
  std::ostream* out = verbose ? verbose_out_ : nullptr;
  if (prediction_mode_) {
    if (out != nullptr) *out << "Predicting .." << std::endl;
    predict();
    return;
  }
  if (out != nullptr) *out << "Growing trees .." << std::endl;
  grow();
  if (out != nullptr) *out << "Computing prediction error .." << std::endl;
  if (compute_oob_error) compute_prediction_error();
  if (importance_mode_ == 2 || importance_mode_ == 3 || importance_mode_ == 4 ||
      importance_mode_ == 6) {
    if (out != nullptr) *out << "Computing permutation variable importance .." << std::endl;
    compute_permutation_importance();
  }
}

namespace {

// The thread ranges are 32-bit boundaries.
void check_range_count(std::size_t count) {
  // Up to 2^32 - 1 items are accepted, so the last index count - 1 fits a 32-bit boundary.
  if (count > std::numeric_limits<std::uint32_t>::max()) {
    throw std::runtime_error("Too many trees or samples to divide among threads.");
  }
}

}  // namespace

// With no trees the ranges are a single 0, which holds no begin and end pair; otherwise tree ids 0
// to num_trees_ - 1 are divided over num_threads_.
void Forest::set_tree_ranges() {
  if (num_trees_ == 0) {
    thread_ranges_.assign(1, 0);
    return;
  }
  check_range_count(num_trees_);
  equal_split(thread_ranges_, 0, static_cast<std::uint32_t>(num_trees_ - 1), num_threads_);
}

void Forest::run_on_threads(std::size_t count, const std::string& operation,
                            const std::function<void(std::size_t)>& work, bool serial) {
  // An empty count returns before the progress state is touched or any thread starts.
  if (count == 0) return;
  check_range_count(count);
  std::vector<std::uint32_t> ranges;
  // A serial run still uses one worker thread while the calling thread shows progress; max guards
  // against num_threads_ being 0.
  equal_split(ranges, 0, static_cast<std::uint32_t>(count - 1),
              serial ? 1u : std::max(1u, num_threads_));

  {
    // The counters are shared with show_progress and must be reset before the first worker starts.
    std::lock_guard<std::mutex> lock(progress_lock_);
    progress_ = 0;
    progress_aborted_ = false;
  }
  std::exception_ptr first_failure;
  std::mutex failure_lock;
  // The abort flag is checked before each index, so once a worker fails the others stop at their
  // next index instead of finishing their range.
  auto run_range = [&](std::size_t begin, std::size_t end) {
    try {
      for (std::size_t i = begin; i < end; ++i) {
        {
          std::lock_guard<std::mutex> lock(progress_lock_);
          if (progress_aborted_) return;
        }
        work(i);
        // Each finished index wakes show_progress, which compares progress_ with count.
        std::lock_guard<std::mutex> lock(progress_lock_);
        ++progress_;
        progress_signal_.notify_one();
      }
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(failure_lock);
        // Only the first exception is kept; later ones from other threads are dropped.
        if (!first_failure) first_failure = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(progress_lock_);
      // The flag ends show_progress's wait and stops the other workers.
      progress_aborted_ = true;
      progress_signal_.notify_one();
    }
  };

  std::vector<std::thread> threads;
  try {
    // Consecutive entries of ranges are used as [begin, end) pairs, so n + 1 entries start n
    // threads.
    threads.reserve(ranges.size() - 1);
    for (std::size_t k = 0; k + 1 < ranges.size(); ++k) {
      threads.emplace_back(run_range, ranges[k], ranges[k + 1]);
    }
  } catch (...) {
    {
      // If a thread cannot be started, the started ones are told to stop and joined before
      // rethrowing, since destroying a joinable std::thread terminates the program.
      std::lock_guard<std::mutex> lock(progress_lock_);
      progress_aborted_ = true;
    }
    for (auto& thread : threads) thread.join();
    throw;
  }
  // Blocks until every index is done or a worker has failed.
  show_progress(operation, count);
  for (auto& thread : threads) thread.join();
  // Rethrown only after every thread is joined, so no worker still uses the captured state.
  if (first_failure) std::rethrow_exception(first_failure);
}

// Waits on progress_signal_, rechecking after each wake-up, and returns once progress_ reaches
// max_progress or the run is aborted.
void Forest::show_progress(const std::string& operation, std::size_t max_progress) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point last_report = start;
  std::unique_lock<std::mutex> lock(progress_lock_);
  while (progress_ < max_progress && !progress_aborted_) {
    progress_signal_.wait(lock);
    Clock::time_point now = Clock::now();
    // Reports at most every 31 seconds, and never before the first index, which would divide by
    // zero below.
    if (progress_ != 0 && now - last_report >= std::chrono::seconds(31)) {
      double relative = static_cast<double>(progress_) / static_cast<double>(max_progress);
      auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
      // Remaining time is the elapsed time scaled by the share left over the share done: 25 of 100
      // after 40 s give (1 / 0.25 - 1) * 40 = 120 s.
      auto remaining =
          static_cast<std::uint32_t>((1 / relative - 1) * static_cast<double>(elapsed));
      if (verbose_out_ != nullptr) {
        *verbose_out_ << operation << " Progress: " << std::round(100 * relative)
                      << "%. Estimated remaining time: " << format_duration(remaining) << "."
                      << std::endl;
      }
      last_report = now;
    }
  }
}

// Ranges, tree creation and tree initialisation come first, in that order; the importance reset
// lets modes 1 and 5 start from zero.
void Forest::grow() {
  set_tree_ranges();
  create_trees();
  init_trees();
  variable_importance_.assign(num_independent_variables_, 0.0);

  // Trees record their impurity decreases instead of adding them to a shared
  // vector; the records are summed in tree order afterwards.
  bool impurity = importance_mode_ == 1 || importance_mode_ == 5;
  // One record list per tree, so no two threads write to the same list.
  std::vector<std::vector<ImportanceRecord>> records(impurity ? num_trees_ : 0);
  // With regularization the trees share the marks of used variables, so
  // they grow one after the other, in tree order.
  bool shared_marks = !regularization_factor_.empty();
  run_on_threads(
      num_trees_, "Growing trees..",
      [&](std::size_t i) {
        // A local vector is each tree's importance target, so no importance vector is shared
        // between threads.
        std::vector<double> unused;
        Tree& tree = *trees_[i];
        tree.importance_records = impurity ? &records[i] : nullptr;
        tree.grow(&unused);
        // Cleared before records goes out of scope, so no tree keeps a pointer into it.
        tree.importance_records = nullptr;
      },
      shared_marks);
  if (impurity) sum_importance_records(records, variable_importance_);
}

// Every tree first records a terminal node per row; only then are predictions sized and each
// sample aggregated from those node ids.
void Forest::predict() {
  run_on_threads(num_trees_, "Predicting..",
                 [&](std::size_t i) { trees_[i]->predict(data_.get(), false); });
  allocate_predictions_memory();
  run_on_threads(num_samples_, "Aggregating predictions..",
                 [&](std::size_t sample) { predict_internal(sample); });
}

// Trees drop their out-of-bag rows in parallel; the aggregation then reads the results.
void Forest::compute_prediction_error() {
  run_on_threads(num_trees_, "Computing prediction error..",
                 [&](std::size_t i) { trees_[i]->predict(data_.get(), true); });
  compute_prediction_error_internal();
}

void Forest::compute_permutation_importance() {
  const std::size_t p = num_independent_variables_;
  const bool casewise = importance_mode_ == 6;
  const bool with_variance = importance_mode_ == 2 || importance_mode_ == 4;
  variable_importance_.assign(p, 0.0);
  // Sums for modes 2 and 4, from which each importance is divided by its standard error at the
  // end.
  std::vector<double> variance(p, 0.0);
  if (casewise) variable_importance_casewise_.assign(p * num_samples_, 0.0);

  // Each tree adds its differences into vectors of its own, which are then
  // folded into the totals in tree order, exactly as one thread growing the
  // trees in order would add them (a tree adds at most one difference per
  // variable and per case). The case-wise vectors are large, so trees are
  // taken in waves of a few per thread.
  const std::size_t wave = casewise ? 2 * std::max<std::size_t>(1, num_threads_) : num_trees_;
  // A case-wise wave holds p * num_samples_ doubles per tree, so with 4 threads waves of 8 trees
  // run: 10 trees as 8 and then 2.
  for (std::size_t first = 0; first < num_trees_; first += wave) {
    std::size_t count = std::min(wave, num_trees_ - first);
    std::vector<std::vector<double>> differences(count, std::vector<double>(p, 0.0));
    std::vector<std::vector<double>> cases(count);
    run_on_threads(count, "Computing permutation importance..", [&](std::size_t k) {
      Tree& tree = *trees_[first + k];
      // The out-of-bag terminal nodes must be current; prediction draws no
      // random numbers, so predicting again changes nothing else.
      tree.predict(data_.get(), true);
      if (casewise) cases[k].assign(p * num_samples_, 0.0);
      // The tree's own variance sums are thrown away; the forest builds them below, in tree order.
      std::vector<double> unused_variance(p, 0.0);
      tree.compute_permutation_importance(differences[k], unused_variance, cases[k]);
    });
    for (std::size_t k = 0; k < count; ++k) {
      const auto oob = static_cast<double>(trees_[first + k]->num_samples_oob);
      for (std::size_t j = 0; j < p; ++j) {
        double d = differences[k][j];
        variable_importance_[j] += d;
        // Mode 2 sums d squared; mode 4 sums d squared times the tree's out-of-bag count.
        if (importance_mode_ == 2) {
          variance[j] = std::fma(d, d, variance[j]);
        } else if (importance_mode_ == 4) {
          variance[j] = std::fma(d * d, oob, variance[j]);
        }
      }
      if (casewise) {
        for (std::size_t e = 0; e < cases[k].size(); ++e) {
          variable_importance_casewise_[e] += cases[k][e];
        }
      }
    }
  }

  const auto trees = static_cast<double>(num_trees_);
  for (std::size_t j = 0; j < p; ++j) {
    variable_importance_[j] /= trees;
    // A zero variance sum, as for a variable no tree split on, leaves the plain mean.
    if (with_variance && variance[j] != 0) {
      // v is the mean of the squared terms minus the squared mean: for 4 trees with differences 1,
      // 1, 3, 3 the mean is 2, v = 20 / 4 - 4 = 1, and the importance becomes 2 / sqrt(1 / 4) = 4.
      double v = std::fma(-variable_importance_[j], variable_importance_[j], variance[j] / trees);
      variable_importance_[j] /= std::sqrt(v / trees);
    }
  }
  // Case-wise values are averaged over all trees, including those for which the case was in bag
  // and added nothing.
  for (double& value : variable_importance_casewise_) value /= trees;
}

// Per-tree values and terminal node ids need a sample-by-tree matrix; the average needs one row of
// num_samples_ values.
void ForestRegression::allocate_predictions_memory() {
  if (predict_all_ || prediction_type_ == 2) {
    predictions_.assign(1, std::vector<std::vector<double>>(
                               num_samples_, std::vector<double>(num_trees_, 0.0)));
  } else {
    predictions_.assign(1, std::vector<std::vector<double>>(1, std::vector<double>(num_samples_)));
  }
}

// Each call writes only its own sample's entries, so samples can be aggregated on separate
// threads.
void ForestRegression::predict_internal(std::size_t sample) {
  if (predict_all_ || prediction_type_ == 2) {
    for (std::size_t t = 0; t < num_trees_; ++t) {
      // Prediction type 2 stores the terminal node id itself, as a double.
      predictions_[0][sample][t] = prediction_type_ == 2
                                       ? static_cast<double>(
                                             get_tree_prediction_terminal_node_id(t, sample))
                                       : get_tree_prediction(t, sample);
    }
  } else {
    double sum = 0;
    for (std::size_t t = 0; t < num_trees_; ++t) sum += get_tree_prediction(t, sample);
    // The average divides by num_trees_, so every tree must have predicted this sample.
    predictions_[0][0][sample] = sum / static_cast<double>(num_trees_);
  }
}

// The prediction row starts at zero, and each tree's out-of-bag predictions, the split values at
// their terminal nodes, are added in tree order.
void ForestRegression::compute_prediction_error_internal() {
  predictions_.assign(1, std::vector<std::vector<double>>(1, std::vector<double>(num_samples_)));
  std::vector<double>& prediction = predictions_[0][0];
  std::vector<std::size_t> oob_counts(num_samples_, 0);
  for (const auto& tree : trees_) {
    for (std::size_t k = 0; k < tree->num_samples_oob; ++k) {
      std::size_t sample = tree->oob_sample_ids[k];
      // After the out-of-bag predict, entry k of the node ids belongs to sample oob_sample_ids[k].
      prediction[sample] += tree->split_values[tree->prediction_terminal_node_ids[k]];
      ++oob_counts[sample];
    }
  }
  double sum = 0;
  std::size_t num_predictions = 0;
  for (std::size_t i = 0; i < num_samples_; ++i) {
    // A sample no tree left out of bag gets NaN and is left out of the error.
    if (oob_counts[i] == 0) {
      prediction[i] = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    prediction[i] /= static_cast<double>(oob_counts[i]);
    // A sample out of bag in two trees predicting 3 and 5 averages to 4; with y = 1 it adds (4 -
    // 1)^2 = 9 to the sum.
    double difference = prediction[i] - data_->y_at(i, 0);
    sum = std::fma(difference, difference, sum);
    ++num_predictions;
  }
  // With no out-of-bag predictions at all the error is NaN instead of a division by zero.
  overall_prediction_error_ = num_predictions == 0
                                  ? std::numeric_limits<double>::quiet_NaN()
                                  : sum / static_cast<double>(num_predictions);
}

// The range-checked lookups throw out_of_range on a bad tree or sample index; the terminal node's
// split value is the regression prediction.
double ForestRegression::get_tree_prediction(std::size_t tree, std::size_t sample) const {
  const Tree& t = *trees_.at(tree);
  return t.split_values.at(t.prediction_terminal_node_ids.at(sample));
}

std::size_t ForestRegression::get_tree_prediction_terminal_node_id(std::size_t tree,
                                                                   std::size_t sample) const {
  return trees_.at(tree)->prediction_terminal_node_ids.at(sample);
}

}  // namespace ranger
