/*
 * A tree is set up by init, which copies the settings and points its optional lists at them or at
 * static empty defaults, and grown by grow, which draws the in-bag sample ids and then processes
 * node ids in order, each split appending two children and partitioning that node's slice of
 * sample_ids. Every per-node vector grows through create_empty_node, so all stay indexed by node
 * id. predict and the permutation steps walk the nodes from root 0 to a terminal node, and
 * append_to_file writes the node lists in the order load_from_file_internal reads them.
 * prediction_terminal_node_ids is filled by predict and overwritten by the permutation steps.
 */
#include "learners/ranger/tree.hpp"

#include <algorithm>
#include <cmath>

namespace ranger {

namespace {

// Fallbacks for settings left null; at namespace scope they outlive every tree pointing at them.
const std::vector<std::size_t> kNoSizes;
const std::vector<double> kNoDoubles;
const std::vector<std::uint32_t> kZeroSize = {0};
const std::vector<double> kWholeSample = {1.0};

// Returns the given list, or the address of fallback when it is null, so the members never hold a
// null pointer.
template <typename T>
const T* or_default(const T* list, const T& fallback) {
  return list != nullptr ? list : &fallback;
}

// Category codes 1, 2, ... go right when their bit is set in the split value.
bool unordered_goes_right(double x, double split_value) {
  // The value must be non-negative and below 2^64 for the conversion to a 64-bit integer to be
  // defined; NaN and out-of-range values fail the test and go left.
  if (!(split_value >= 0 && split_value < 0x1p64)) return false;
  return (static_cast<std::uint64_t>(split_value) & category_bit(x)) != 0;
}

}  // namespace

// A fresh tree has left and right child lists; init may make three.
Tree::Tree() : child_node_ids(2) {}

Tree::Tree(std::vector<std::vector<std::size_t>> child_ids, std::vector<std::size_t> var_ids,
           std::vector<double> values)
    : split_var_ids(std::move(var_ids)),
      split_values(std::move(values)),
      child_node_ids(std::move(child_ids)) {}

Tree::~Tree() = default;

void Tree::init(const Data* training_data, const TreeSettings& s) {
  data = training_data;
  mtry = s.mtry;
  num_samples = s.num_samples;
  memory_saving_splitting = s.memory_saving_splitting;
  save_node_stats = s.save_node_stats;

  // A third list records where missing values went, kept only when the data has missing values.
  child_node_ids.assign(data->has_missing_values() ? 3 : 2, std::vector<std::size_t>());
  // Creates node 0, the root.
  create_empty_node();

  // Each tree draws from its own seeded engine, so its draws do not depend on other threads.
  rng.seed(static_cast<std::uint64_t>(s.seed));

  // These members point into the settings, whose vectors must therefore outlive the tree.
  deterministic_var_ids = or_default(s.deterministic_var_ids, kNoSizes);
  split_select_weights = or_default(s.split_select_weights, kNoDoubles);
  importance_mode = s.importance_mode;
  min_node_size = or_default(s.min_node_size, kZeroSize);
  min_bucket = or_default(s.min_bucket, kZeroSize);
  sample_with_replacement = s.sample_with_replacement;
  split_rule = s.split_rule;
  case_weights = or_default(s.case_weights, kNoDoubles);
  manual_inbag = or_default(s.manual_inbag, kNoSizes);
  keep_inbag = s.keep_inbag;
  sample_fraction = or_default(s.sample_fraction, kWholeSample);
  alpha = s.alpha;
  minprop = s.minprop;
  poisson_tau = s.poisson_tau;
  holdout = s.holdout;
  num_random_splits = s.num_random_splits;
  max_depth = s.max_depth;
  regularization_factor = or_default(s.regularization_factor, kNoDoubles);
  regularization_usedepth = s.regularization_usedepth;
  split_var_ids_used = s.split_var_ids_used;
  regularization = !regularization_factor->empty();
}

// Appends one entry to every per-node vector; a child id of 0 means none, since the root can never
// be a child.
void Tree::create_empty_node() {
  split_var_ids.push_back(0);
  split_values.push_back(0);
  for (auto& children : child_node_ids) children.push_back(0);
  start_pos.push_back(0);
  end_pos.push_back(0);
  if (save_node_stats) {
    num_samples_nodes.push_back(0);
    split_stats.push_back(0);
  }
  create_empty_node_extra();
}

void Tree::grow(std::vector<double>* importance) {
  allocate_memory();
  variable_importance = importance;

  // Case weights take precedence over class-wise fractions, which take precedence over a manual
  // in-bag list; plain bootstrapping is used only without all three.
  if (!case_weights->empty()) {
    if (sample_with_replacement) {
      bootstrap_weighted();
    } else {
      bootstrap_weighted_without_replacement();
    }
  } else if (sample_fraction->size() > 1) {
    if (sample_with_replacement) {
      bootstrap_class_wise();
    } else {
      bootstrap_class_wise_without_replacement();
    }
  } else if (!manual_inbag->empty()) {
    set_manual_inbag();
  } else if (sample_with_replacement) {
    bootstrap_with_replacement();
  } else {
    bootstrap_without_replacement();
  }

  // The root holds the whole in-bag list, duplicates included.
  start_pos[0] = 0;
  end_pos[0] = sample_ids.size();

  // Nodes are processed strictly in id order; depth counts the levels opened.
  std::size_t open = 1;
  std::size_t i = 0;
  depth = 0;
  while (open > 0) {
    // A terminal node closes one open node; a split closes this one and opens two, so open rises
    // by one. For a root with two terminal children open goes 1, 2, 1, 0 and the loop ends after
    // node 2.
    if (split_node(i)) {
      --open;
    } else {
      ++open;
      // When a node at or past the last left child of the previous level splits, its new left
      // child, id size - 2, becomes the marker and one more level is counted.
      if (i >= last_left_node_id) {
        last_left_node_id = split_var_ids.size() - 2;
        ++depth;
      }
    }
    ++i;
  }

  // The in-bag list is needed only while growing, so its memory is released.
  sample_ids.clear();
  sample_ids.shrink_to_fit();
  clean_up();
}

// An ordered x goes right when it is not at most the split value, so NaN goes right; the flag is
// looked up for the real column behind a shadow id.
bool Tree::goes_right(std::size_t node, std::size_t var, double x, const Data* source) const {
  if (source->is_ordered(source->unpermuted_var_id(var))) return !(x <= split_values[node]);
  return unordered_goes_right(x, split_values[node]);
}

// Returns true when the rule leaves the node terminal; otherwise creates both children and
// partitions the node's range of sample_ids between them.
bool Tree::split_node(std::size_t node) {
  std::vector<std::size_t> candidates;
  draw_split_candidates(candidates);
  // Reset before the rule, which may set it for this split.
  na_to_right = false;
  if (split_node_by_rule(node, candidates)) return true;

  // A permuted shadow column keeps its id while partitioning; the stored tree
  // names the real column.
  std::size_t var = split_var_ids[node];
  if (var >= data->num_cols()) split_var_ids[node] = var - data->num_cols();

  // The left child's id is the node count before it is created, the right child's the count after.
  std::size_t left = split_var_ids.size();
  child_node_ids[0][node] = left;
  create_empty_node();
  start_pos[left] = start_pos[node];
  std::size_t right = split_var_ids.size();
  child_node_ids[1][node] = right;
  create_empty_node();
  // The right child's range starts empty at the node's end and grows downward as samples are sent
  // right.
  start_pos[right] = end_pos[node];

  bool missing_mode = data->has_missing_values();
  std::size_t pos = start_pos[node];
  // A sample sent right is swapped to the front of the right range and the swapped-in one is
  // examined next, so pos moves on only when a sample stays left: with a, b, c, d where a and c go
  // right, the range becomes d, b, c, a, split after position 2.
  while (pos < start_pos[right]) {
    double x = data->x_at(sample_ids[pos], var);
    bool right_side;
    if (missing_mode && std::isnan(x)) {
      right_side = na_to_right;
      // Records the side missing values took, for use at prediction time.
      child_node_ids[2][node] = na_to_right ? right : left;
    } else {
      right_side = goes_right(node, var, x, data);
    }
    if (right_side) {
      --start_pos[right];
      std::swap(sample_ids[pos], sample_ids[start_pos[right]]);
    } else {
      ++pos;
    }
  }
  end_pos[left] = start_pos[right];
  end_pos[right] = end_pos[node];
  return false;
}

// Importance mode 5 doubles the pool, so ids from num_cols() up name shadow columns, which
// split_node maps back to the real column.
void Tree::draw_split_candidates(std::vector<std::size_t>& candidates) {
  std::size_t m = data->num_cols();
  if (importance_mode == 5) m *= 2;
  if (!split_select_weights->empty()) {
    draw_distinct_weighted(candidates, m, mtry, *split_select_weights, rng);
  } else if (!deterministic_var_ids->empty()) {
    draw_distinct_skipping(candidates, m, *deterministic_var_ids, mtry, rng);
  } else {
    draw_distinct(candidates, m, mtry, rng);
  }
  // Deterministic variables are added after the drawn ones, so they are candidates at every node.
  candidates.insert(candidates.end(), deterministic_var_ids->begin(),
                    deterministic_var_ids->end());
}

namespace {

// Truncates: 100 samples with fraction 0.632 give 63 in-bag draws.
std::size_t in_bag_count(std::size_t num_samples, const std::vector<double>& fraction) {
  return static_cast<std::size_t>(static_cast<double>(num_samples) * fraction[0]);
}

// Only a reserve size, the expected out-of-bag share exp(-f) plus 0.1: f = 1 with 100 samples
// reserves 46.
std::size_t oob_capacity(std::size_t num_samples, const std::vector<double>& fraction) {
  return static_cast<std::size_t>(static_cast<double>(num_samples) *
                                  (std::exp(-fraction[0]) + 0.1));
}

}  // namespace

// Draws n_in row ids uniformly with repetition; rows never drawn form the out-of-bag list, in row
// order.
void Tree::bootstrap_with_replacement() {
  std::size_t n_in = in_bag_count(num_samples, *sample_fraction);
  sample_ids.reserve(n_in);
  oob_sample_ids.reserve(oob_capacity(num_samples, *sample_fraction));
  inbag_counts.assign(num_samples, 0);
  for (std::size_t k = 0; k < n_in; ++k) {
    auto d = static_cast<std::size_t>(uniform_index(rng, 0, num_samples - 1));
    sample_ids.push_back(d);
    ++inbag_counts[d];
  }
  for (std::size_t row = 0; row < num_samples; ++row) {
    if (inbag_counts[row] == 0) oob_sample_ids.push_back(row);
  }
  num_samples_oob = oob_sample_ids.size();
  // The counts serve the out-of-bag list above and are kept afterwards only with keep_inbag.
  if (!keep_inbag) {
    inbag_counts.clear();
    inbag_counts.shrink_to_fit();
  }
}

// Each row is in bag at most once here, so the kept counts are 1 or 0.
void Tree::bootstrap_without_replacement() {
  std::size_t n_in = in_bag_count(num_samples, *sample_fraction);
  shuffle_and_split(sample_ids, oob_sample_ids, num_samples, n_in, rng);
  num_samples_oob = oob_sample_ids.size();
  if (keep_inbag) {
    inbag_counts.assign(num_samples, 1);
    for (std::size_t row : oob_sample_ids) inbag_counts[row] = 0;
  }
}

// With holdout the out-of-bag rows are exactly the zero-weight rows, whatever was drawn; otherwise
// the rows never drawn. Must run before inbag_counts is released.
void Tree::collect_weighted_oob() {
  for (std::size_t row = 0; row < num_samples; ++row) {
    bool out = holdout ? (*case_weights)[row] == 0 : inbag_counts[row] == 0;
    if (out) oob_sample_ids.push_back(row);
  }
  num_samples_oob = oob_sample_ids.size();
  if (!keep_inbag) {
    inbag_counts.clear();
    inbag_counts.shrink_to_fit();
  }
}

// Rows are drawn with repetition in proportion to their case weights.
void Tree::bootstrap_weighted() {
  std::size_t n_in = in_bag_count(num_samples, *sample_fraction);
  sample_ids.reserve(n_in);
  oob_sample_ids.reserve(oob_capacity(num_samples, *sample_fraction));
  inbag_counts.assign(num_samples, 0);
  WeightedIndex table(*case_weights);
  for (std::size_t k = 0; k < n_in; ++k) {
    std::size_t d = table.draw(rng);
    sample_ids.push_back(d);
    ++inbag_counts[d];
  }
  collect_weighted_oob();
}

void Tree::bootstrap_weighted_without_replacement() {
  std::size_t n_in = in_bag_count(num_samples, *sample_fraction);
  draw_distinct_weighted(sample_ids, num_samples - 1, n_in, *case_weights, rng);
  inbag_counts.assign(num_samples, 0);
  for (std::size_t row : sample_ids) inbag_counts[row] = 1;
  collect_weighted_oob();
}

// Row i enters the in-bag list as many times as its manual count; rows with count 0 are out of
// bag.
void Tree::set_manual_inbag() {
  inbag_counts.assign(num_samples, 0);
  for (std::size_t i = 0; i < manual_inbag->size(); ++i) {
    std::size_t count = (*manual_inbag)[i];
    if (count > 0) {
      sample_ids.insert(sample_ids.end(), count, i);
      inbag_counts[i] = count;
    } else {
      oob_sample_ids.push_back(i);
    }
  }
  num_samples_oob = oob_sample_ids.size();
  // The ids were inserted grouped by row; the shuffle mixes them.
  shuffle(sample_ids, rng);
  if (!keep_inbag) {
    inbag_counts.clear();
    inbag_counts.shrink_to_fit();
  }
}

// Fills one terminal node per out-of-bag sample or per row of prediction_data; resize keeps old
// entries, but every entry below n is overwritten.
void Tree::predict(const Data* prediction_data, bool oob_prediction) {
  std::size_t n = oob_prediction ? num_samples_oob : prediction_data->num_rows();
  prediction_terminal_node_ids.resize(n, 0);
  bool missing_mode = prediction_data->has_missing_values();
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t row = oob_prediction ? oob_sample_ids[i] : i;
    std::size_t node = 0;
    while (!is_terminal(node)) {
      std::size_t var = split_var_ids[node];
      double x = prediction_data->x_at(row, var);
      // A missing ordered value follows the recorded missing-value child, or the left child when
      // none was recorded.
      if (missing_mode && std::isnan(x) && prediction_data->is_ordered(var)) {
        bool has_missing_child = child_node_ids.size() > 2 && child_node_ids[2][node] != 0;
        node = has_missing_child ? child_node_ids[2][node] : child_node_ids[0][node];
      } else {
        // Child list 1 holds the right children, list 0 the left.
        node = child_node_ids[goes_right(node, var, x, prediction_data) ? 1 : 0][node];
      }
    }
    prediction_terminal_node_ids[i] = node;
  }
}

// The baseline accuracy comes from the current terminal node ids before they are reset; then each
// variable is permuted among the out-of-bag samples and the loss in accuracy is added to
// importance[i].
void Tree::compute_permutation_importance(std::vector<double>& importance,
                                          std::vector<double>& variance,
                                          std::vector<double>& casewise) {
  std::vector<double> errors_normal;
  std::vector<double> errors_permuted;
  double accuracy_normal;
  if (importance_mode == 6) {
    errors_normal.assign(num_samples_oob, 0);
    errors_permuted.assign(num_samples_oob, 0);
    // Mode 6 also collects one error per out-of-bag sample, for the case-wise differences.
    accuracy_normal = prediction_accuracy(&errors_normal);
  } else {
    accuracy_normal = prediction_accuracy(nullptr);
  }

  prediction_terminal_node_ids.clear();
  prediction_terminal_node_ids.resize(num_samples_oob, 0);
  std::vector<std::size_t> permutation = oob_sample_ids;

  for (std::size_t i = 0; i < data->num_cols(); ++i) {
    // A variable no node splits on cannot change any prediction, so it is skipped and its
    // difference stays 0.
    if (std::find(split_var_ids.begin(), split_var_ids.end(), i) == split_var_ids.end()) continue;
    permute_and_predict_oob(i, permutation);
    double accuracy_permuted;
    if (importance_mode == 6) {
      accuracy_permuted = prediction_accuracy(&errors_permuted);
      for (std::size_t j = 0; j < num_samples_oob; ++j) {
        // Variable-major, the layout write_importance_file reads: variable i, then the sample's
        // row.
        casewise[i * num_samples + oob_sample_ids[j]] += errors_permuted[j] - errors_normal[j];
      }
    } else {
      accuracy_permuted = prediction_accuracy(nullptr);
    }
    double d = accuracy_normal - accuracy_permuted;
    importance[i] += d;
    if (importance_mode == 2) {
      variance[i] = std::fma(d, d, variance[i]);
    } else if (importance_mode == 4) {
      variance[i] = std::fma(d * d, static_cast<double>(num_samples_oob), variance[i]);
    }
  }
}

// The permutation carries over from one variable to the next.
void Tree::permute_and_predict_oob(std::size_t var, std::vector<std::size_t>& permutation) {
  // Out-of-bag sample i takes the permuted variable's value from row permutation[i] and all other
  // values from its own row.
  shuffle(permutation, rng);
  for (std::size_t i = 0; i < num_samples_oob; ++i) {
    prediction_terminal_node_ids[i] = drop_down_permuted(var, oob_sample_ids[i], permutation[i]);
  }
}

std::size_t Tree::drop_down_permuted(std::size_t var, std::size_t row,
                                     std::size_t permuted_row) const {
  std::size_t node = 0;
  while (!is_terminal(node)) {
    std::size_t split_var = split_var_ids[node];
    // Only the permuted variable reads from the other row; every other split uses the sample's own
    // values.
    double x = data->x_at(split_var == var ? permuted_row : row, split_var);
    node = child_node_ids[goes_right(node, split_var, x, data) ? 1 : 0][node];
  }
  return node;
}

// Layout: 64-bit count of child lists, each child list, split variable ids, split values, then the
// rule's own fields; load_from_file_internal reads the first four in this order.
void Tree::append_to_file(std::ostream& out) const {
  write_value(out, static_cast<std::uint64_t>(child_node_ids.size()));
  for (const auto& children : child_node_ids) write_list(out, children);
  write_list(out, split_var_ids);
  write_list(out, split_values);
  append_rule_fields(out);
}

}  // namespace ranger
