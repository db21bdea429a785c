/*
 * Grows the regression trees of the forest: each node is made terminal (with its mean, or a
 * shrunken mean for the poisson rule) or split by the chosen rule, and prediction_accuracy scores
 * out-of-bag predictions. The variance rule scores ordered variables by filling one bucket per
 * distinct value with row counts and response sums, then scanning cut points left to right.
 * Unordered variables are scored by enumerating level subsets. Scratch buffers sized in
 * allocate_memory are reused by every search and released in clean_up. Impurity importance and
 * regularization bookkeeping are updated as each split is stored.
 */
#include "learners/ranger/tree_regression.hpp"

#include <algorithm>
#include <cmath>

namespace ranger {

TreeRegression::~TreeRegression() = default;

void TreeRegression::allocate_memory() {
  // Responses are copied once so that split searches read a contiguous per-tree list rather than
  // going through the data accessor for each row.
  responses_.resize(data->num_rows());
  for (std::size_t row = 0; row < responses_.size(); ++row) responses_[row] = data->y_at(row, 0);
  if (memory_saving_splitting) return;
  // Each ordered search needs one bucket per distinct value, so the largest distinct count bounds
  // the shared scratch. The extratrees rule may need num_random_splits buckets instead. With
  // memory-saving splitting these lists stay empty and zeroed_buckets allocates per call.
  std::size_t size = data->max_distinct_count();
  if (split_rule == kExtratrees) size = std::max<std::size_t>(size, num_random_splits);
  counter.assign(size, 0);
  sums.assign(size, 0);
}

void TreeRegression::create_empty_node_extra() {
  // Keeps node_predictions the same length as the node lists, so split_node_by_rule can index it
  // by node id.
  if (save_node_stats) node_predictions.push_back(0);
}

// A regression tree has no fields beyond the node lists.
void TreeRegression::append_rule_fields(std::ostream&) const {}

void TreeRegression::clean_up() {
  // Frees the capacity of all split scratch after growing, not only its contents; the tree keeps
  // just its node lists.
  counter.clear();
  counter.shrink_to_fit();
  sums.clear();
  sums.shrink_to_fit();
  values_.clear();
  values_.shrink_to_fit();
  node_x_.clear();
  node_x_.shrink_to_fit();
  responses_.clear();
  responses_.shrink_to_fit();
  local_counter_.clear();
  local_counter_.shrink_to_fit();
  local_sums_.clear();
  local_sums_.shrink_to_fit();
}

double TreeRegression::node_sum(std::size_t node) const {
  double sum = 0;
  for (std::size_t pos = start_pos[node]; pos < end_pos[node]; ++pos) sum += response(pos);
  return sum;
}

double TreeRegression::estimate(std::size_t node) const {
  double sum = node_sum(node);
  auto n = static_cast<double>(node_size(node));
  // A poisson node whose responses sum to zero is given a nonzero value by borrowing its parent's
  // mean. The parent is found by a linear scan of the left child lists, then the right child
  // lists. The root has no parent, so parent stays 0, the node itself, and lambda comes out 0.
  if (split_rule == kPoisson && sum == 0) {
    // Shrink an all-zero node towards its parent's mean.
    std::size_t num_nodes = split_var_ids.size();
    std::size_t parent = 0;
    bool found = false;
    for (std::size_t p = 0; p < num_nodes && !found; ++p) {
      if (child_node_ids[0][p] == node) {
        parent = p;
        found = true;
      }
    }
    for (std::size_t p = 0; p < num_nodes && !found; ++p) {
      if (child_node_ids[1][p] == node) {
        parent = p;
        found = true;
      }
    }
    double lambda = node_sum(parent) / static_cast<double>(node_size(parent));
    // Weighted mix of the node mean (zero) and the parent mean, with w = lambda*n/(n*lambda +
    // tau). For example n = 4, lambda = 0.5, tau = 1: w = 2/3, giving 0.5 * 1/3 ≈ 0.167.
    double w = (lambda * n) / std::fma(n, lambda, poisson_tau);
    return std::fma(w, 0.0, lambda * (1 - w));
  }
  return sum / n;
}

bool TreeRegression::split_node_by_rule(std::size_t node,
                                        const std::vector<std::size_t>& candidates) {
  std::size_t n = node_size(node);
  if (save_node_stats) {
    num_samples_nodes[node] = n;
    node_predictions[node] = estimate(node);
  }
  // Terminal when the node holds no more than the first min_node_size entry, or when max_depth is
  // set and reached for this node.
  if (n <= (*min_node_size)[0] ||
      (node >= last_left_node_id && max_depth != 0 && depth >= max_depth)) {
    split_values[node] = estimate(node);
    return true;
  }

  // Pure node: every response equal to the one before it (NaN never is).
  if (n > 0) {
    bool pure = true;
    double first = response(start_pos[node]);
    double previous = first;
    for (std::size_t pos = start_pos[node] + 1; pos < end_pos[node]; ++pos) {
      double value = response(pos);
      if (value != previous) {
        pure = false;
        break;
      }
      previous = value;
    }
    if (pure) {
      // A pure node needs no search. Its common response is its value, except an all-zero poisson
      // node, which gets the shrunken estimate.
      split_values[node] = (split_rule == kPoisson && first == 0) ? estimate(node) : first;
      return true;
    }
  }

  bool no_split;
  switch (split_rule) {
    case kMaxstat:
      no_split = find_best_split_maxstat(node, candidates);
      break;
    case kExtratrees:
      no_split = find_best_split_extratrees(node, candidates);
      break;
    case kBeta:
      no_split = find_best_split_beta(node, candidates);
      break;
    case kPoisson:
      no_split = find_best_split_poisson(node, candidates);
      break;
    default:
      no_split = find_best_split(node, candidates);
  }
  // Every rule returns true when it found no acceptable split; the node then becomes terminal with
  // its estimate.
  if (no_split) {
    split_values[node] = estimate(node);
    return true;
  }
  return false;
}

bool TreeRegression::store_split(std::size_t node, const Best& best, bool keep_statistic,
                                 bool mark) {
  split_var_ids[node] = best.var;
  split_values[node] = best.value;
  if (save_node_stats && keep_statistic) split_stats[node] = best.decrease;
  // Importance modes 1 and 5 are the impurity modes; other modes record nothing here.
  if (importance_mode == 1 || importance_mode == 5) {
    add_impurity_importance(node, best.var, best.decrease);
  }
  // A regularized variable is only penalized until it is first used, so marking it lifts the
  // penalty for later splits.
  if (regularization && mark) mark_split_variable(best.var);
  return false;
}

double TreeRegression::midpoint(double lower, double upper) {
  double value = (lower + upper) * 0.5;
  // Adjacent doubles: the midpoint rounds up to the upper value.
  return value == upper ? lower : value;
}

bool TreeRegression::find_best_split(std::size_t node,
                                     const std::vector<std::size_t>& candidates) {
  std::size_t n = node_size(node);
  double sum = node_sum(node);
  // Each child needs at least min_bucket rows, so fewer than twice that cannot be split. For
  // example, min_bucket 5 with n = 9 gives a terminal node.
  if (n < static_cast<std::uint32_t>(2 * (*min_bucket)[0])) return true;

  Best best{-1};
  for (std::size_t var : candidates) {
    std::size_t real = data->unpermuted_var_id(var);
    if (!data->is_ordered(real)) {
      best_split_unordered(node, var, sum, n, best);
    } else if (memory_saving_splitting) {
      best_split_by_node_values(node, var, sum, n, best);
    } else {
      // Few rows per distinct value: sort the node's own values instead of
      // walking the column's whole index.
      double q = static_cast<double>(n) / static_cast<double>(data->distinct_count(var));
      // Example: 10 rows against 1000 distinct values gives q = 0.01, so sorting 10 values beats
      // zeroing and walking 1000 buckets.
      if (q < 0.02) {
        best_split_by_node_values(node, var, sum, n, best);
      } else {
        best_split_by_global_index(node, var, sum, n, best);
      }
    }
  }
  // best starts at decrease -1, so a negative decrease here means no candidate passed the bucket
  // limits.
  if (best.decrease < 0) return true;
  return store_split(node, best, true, true);
}

template <typename ValueAt>
void TreeRegression::scan_buckets(std::size_t var, double sum, std::size_t n,
                                  std::size_t n_missing, double sum_missing,
                                  std::size_t num_buckets, const std::size_t* counts,
                                  const double* bucket_sums, ValueAt value_at, Best& best) {
  std::size_t bucket_min = (*min_bucket)[0];
  std::size_t n_left = 0;
  double sum_left = 0;
  // The last bucket is never a cut point, so at least one value always lies to the right.
  for (std::size_t i = 0; i + 1 < num_buckets; ++i) {
    if (counts[i] == 0) continue;
    n_left += counts[i];
    std::size_t n_right = n - n_left - n_missing;
    if (n_right == 0) break;
    sum_left += bucket_sums[i];
    // Sizes too small for min_bucket still add their rows to the running left totals; only the
    // scoring is skipped.
    if (n_left < bucket_min || n_right < bucket_min) continue;

    double decrease;
    bool missing_right = false;
    if (n_missing == 0) {
      double sum_right = sum - sum_left;
      // The score is sumL²/nL + sumR²/nR. For a fixed node, maximizing it minimizes the children's
      // summed squared error.
      decrease = sum_left * sum_left / static_cast<double>(n_left) +
                 sum_right * sum_right / static_cast<double>(n_right);
    } else {
      // Rows missing this variable are tried on each side in turn, and the side giving the larger
      // score wins.
      double left_with = sum_left + sum_missing;
      double right_without = sum - sum_left - sum_missing;
      double missing_left_decrease =
          left_with * left_with / static_cast<double>(n_left + n_missing) +
          right_without * right_without / static_cast<double>(n_right);
      double right_with = sum - sum_left;
      double missing_right_decrease =
          sum_left * sum_left / static_cast<double>(n_left) +
          right_with * right_with / static_cast<double>(n - n_left);
      missing_right = missing_right_decrease > missing_left_decrease;
      decrease = std::max(missing_left_decrease, missing_right_decrease);
    }
    regularize(decrease, var);

    if (decrease > best.decrease) {
      std::size_t j = i + 1;
      while (j + 1 < num_buckets && counts[j] == 0) ++j;
      best.value = midpoint(value_at(i), value_at(j));
      best.var = var;
      best.decrease = decrease;
      // na_to_right is a tree member; it is only overwritten when the node has missing rows.
      if (n_missing > 0) na_to_right = missing_right;
    }
  }
}

void TreeRegression::zeroed_buckets(std::size_t size, std::size_t*& counts,
                                    double*& bucket_sums) {
  if (memory_saving_splitting) {
    local_counter_.assign(size, 0);
    local_sums_.assign(size, 0);
    counts = local_counter_.data();
    bucket_sums = local_sums_.data();
  } else {
    // The shared scratch may be larger than size; only the prefix this search reads is cleared.
    std::fill_n(counter.begin(), size, 0);
    std::fill_n(sums.begin(), size, 0.0);
    counts = counter.data();
    bucket_sums = sums.data();
  }
}

bool TreeRegression::node_value_buckets(std::size_t node, std::size_t var, std::size_t*& counts,
                                        double*& bucket_sums) {
  // Used by the other rules' searches: distinct values for the node's rows, plus cleared buckets
  // sized to them.
  data->distinct_values(values_, sample_ids, var, start_pos[node], end_pos[node]);
  if (values_.size() < 2) return false;
  zeroed_buckets(values_.size(), counts, bucket_sums);
  return true;
}

void TreeRegression::best_split_by_node_values(std::size_t node, std::size_t var, double sum,
                                               std::size_t n, Best& best) {
  // The node's values, read once: sorted for the buckets, then bucketed.
  node_x_.clear();
  for (std::size_t pos = start_pos[node]; pos < end_pos[node]; ++pos) {
    node_x_.push_back(data->x_at(sample_ids[pos], var));
  }
  values_ = node_x_;
  sort_distinct(values_, data->has_missing_values());
  if (values_.size() < 2) return;
  std::size_t* counts;
  double* bucket_sums;
  zeroed_buckets(values_.size(), counts, bucket_sums);
  // Missing values are detected as a NaN in the last slot of the sorted distinct values. Those
  // rows get no bucket of their own.
  bool missing_apart = data->has_missing_values() && std::isnan(values_.back());
  std::size_t num_buckets = missing_apart ? values_.size() - 1 : values_.size();
  auto values_end = values_.begin() + static_cast<std::ptrdiff_t>(num_buckets);

  std::size_t n_missing = 0;
  double sum_missing = 0;
  for (std::size_t pos = start_pos[node]; pos < end_pos[node]; ++pos) {
    double x = node_x_[pos - start_pos[node]];
    double y = response(pos);
    if (missing_apart && std::isnan(x)) {
      ++n_missing;
      sum_missing += y;
      continue;
    }
    // Because values_ is sorted and distinct, lower_bound returns the exact bucket index of x.
    auto b = static_cast<std::size_t>(std::lower_bound(values_.begin(), values_end, x) -
                                      values_.begin());
    bucket_sums[b] += y;
    ++counts[b];
  }
  scan_buckets(var, sum, n, n_missing, sum_missing, num_buckets, counts, bucket_sums,
               [this](std::size_t k) { return values_[k]; }, best);
}

void TreeRegression::best_split_by_global_index(std::size_t node, std::size_t var, double sum,
                                                 std::size_t n, Best& best) {
  std::size_t num_values = data->distinct_count(var);
  std::size_t real = data->unpermuted_var_id(var);
  // Here the data's precomputed index gives each row's rank among the variable's distinct values.
  // A missing value is the last rank, and is checked only for non-SNP columns.
  bool missing_apart = data->has_missing_values() && real < data->num_cols_no_snp() &&
                       num_values > 0 && std::isnan(data->distinct_value(var, num_values - 1));
  std::size_t* counts;
  double* bucket_sums;
  zeroed_buckets(num_values, counts, bucket_sums);

  const std::size_t* column = data->index_column(var);
  std::size_t n_missing = 0;
  double sum_missing = 0;
  for (std::size_t pos = start_pos[node]; pos < end_pos[node]; ++pos) {
    std::size_t row = sample_ids[pos];
    // Reads the column's index array directly when one is available, otherwise asks the data row
    // by row.
    std::size_t b = column != nullptr ? column[row] : data->index_at(row, var);
    double y = y_of(row);
    if (missing_apart && b == num_values - 1) {
      ++n_missing;
      sum_missing += y;
      continue;
    }
    bucket_sums[b] += y;
    ++counts[b];
  }
  std::size_t num_buckets = missing_apart ? num_values - 1 : num_values;
  scan_buckets(var, sum, n, n_missing, sum_missing, num_buckets, counts, bucket_sums,
               [this, var](std::size_t k) { return data->distinct_value(var, k); }, best);
}

void TreeRegression::best_split_unordered(std::size_t node, std::size_t var, double sum,
                                          std::size_t n, Best& best) {
  data->distinct_values(values_, sample_ids, var, start_pos[node], end_pos[node]);
  // At most 64 levels fit the bit set of a split.
  if (values_.size() < 2 || values_.size() > 64) return;
  // Only subsets that leave the last level on the left are enumerated, since a subset and its
  // complement give the same split. Example: 3 levels give t = 1..3, three splits.
  std::uint64_t num_subsets = std::uint64_t{1} << (values_.size() - 1);
  for (std::uint64_t t = 1; t < num_subsets; ++t) {
    std::uint64_t set = 0;
    for (std::size_t j = 0; j < values_.size(); ++j) {
      if ((t >> j) & 1) set |= category_bit(values_[j]);
    }
    evaluate_subset(node, var, sum, n, set, best);
  }
}

void TreeRegression::evaluate_subset(std::size_t node, std::size_t var, double sum, std::size_t n,
                                     std::uint64_t set, Best& best) {
  std::size_t n_right = 0;
  double sum_right = 0;
  for (std::size_t pos = start_pos[node]; pos < end_pos[node]; ++pos) {
    std::size_t row = sample_ids[pos];
    // Levels are matched through category_bit, so the subset is compared as bits of the stored bit
    // set.
    if (set & category_bit(data->x_at(row, var))) {
      ++n_right;
      sum_right += y_of(row);
    }
  }
  std::size_t n_left = n - n_right;
  std::size_t bucket_min = (*min_bucket)[0];
  if (n_left < bucket_min || n_right < bucket_min) return;
  double sum_left = sum - sum_right;
  double decrease = sum_right * sum_right / static_cast<double>(n_right) +
                    sum_left * sum_left / static_cast<double>(n_left);
  regularize(decrease, var);
  // The split value is the bit set converted to a double.
  if (decrease > best.decrease) best = Best{decrease, var, static_cast<double>(set)};
}

void TreeRegression::add_impurity_importance(std::size_t node, std::size_t var,
                                             double decrease) {
  // For rules other than maxstat, the node's own regularized score sum²/n is subtracted, leaving
  // the gain over the unsplit node.
  if (split_rule != kMaxstat) {
    double sum = node_sum(node);
    double impurity = sum * sum / static_cast<double>(node_size(node));
    regularize(impurity, var);
    decrease -= impurity;
  }
  std::size_t real = data->unpermuted_var_id(var);
  // In mode 5, variables at or beyond num_cols are shadow copies; their gain is negated before it
  // is credited to the real variable.
  bool shadow = importance_mode == 5 && var >= data->num_cols();
  if (shadow) decrease = -decrease;
  // Records are kept when the forest supplied a list; otherwise the importance vector is updated
  // directly.
  if (importance_records != nullptr) {
    importance_records->push_back({real, decrease});
  } else {
    (*variable_importance)[real] += decrease;
  }
}

double TreeRegression::regularization_weight(std::size_t var) const {
  std::size_t v = importance_mode == 5 ? data->unpermuted_var_id(var) : var;
  double factor = (*regularization_factor)[v];
  // No penalty for a factor of 1 or a variable already used. With depth, the factor is raised per
  // level. For example, factor 0.8 at depth 2 gives 0.8³ = 0.512.
  if (factor == 1 || (*split_var_ids_used)[v]) return 1;
  return regularization_usedepth ? std::pow(factor, static_cast<double>(depth + 1)) : factor;
}

void TreeRegression::regularize(double& decrease, std::size_t var) const {
  if (regularization) decrease *= regularization_weight(var);
}

void TreeRegression::regularize_negative(double& decrease, std::size_t var) const {
  // Dividing makes a negative score more negative under a factor below 1. For example, -2 with
  // factor 0.5 becomes -4.
  if (regularization) decrease /= regularization_weight(var);
}

void TreeRegression::mark_split_variable(std::size_t var) {
  std::size_t v = importance_mode == 5 ? data->unpermuted_var_id(var) : var;
  (*split_var_ids_used)[v] = true;
}

double TreeRegression::prediction_accuracy(std::vector<double>* casewise_errors) {
  double error_sum = 0;
  for (std::size_t i = 0; i < num_samples_oob; ++i) {
    double predicted = split_values[prediction_terminal_node_ids[i]];
    double observed = data->y_at(oob_sample_ids[i], 0);
    // Exact hits add zero error and leave their casewise entry untouched.
    if (predicted != observed) {
      double diff = predicted - observed;
      double e = diff * diff;
      error_sum += e;
      if (casewise_errors != nullptr) (*casewise_errors)[i] = e;
    }
  }
  // Returns one minus the out-of-bag mean squared error.
  return 1.0 - error_sum / static_cast<double>(num_samples_oob);
}

}  // namespace ranger
