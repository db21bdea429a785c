// One tree of the ranger-style forest: it draws its own bootstrap sample and
// grows node by node from its own random stream; the split rules and the
// terminal values live in the subclass (TreeRegression).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "learners/ranger/data.hpp"
#include "learners/ranger/utility.hpp"

namespace ranger {

// The bit of category code c (1, 2, ...) in the bit set of an unordered
// split: bit c - 1, taken modulo 64; codes outside 1 .. 2^63 have none.
inline std::uint64_t category_bit(double code) {
  if (!(code >= 1 && code < 0x1p63)) return 0;
  return std::uint64_t{1} << ((static_cast<std::uint64_t>(code) - 1) % 64);
}

// One impurity-importance increment: unpermuted variable and decrease.
struct ImportanceRecord {
  std::size_t var_id;
  double decrease;
};

// The settings a forest hands to each tree. Lists are borrowed and must
// outlive the tree; a null list counts as empty.
struct TreeSettings {
  std::uint32_t mtry = 0;
  std::size_t num_samples = 0;
  std::uint32_t seed = 0;
  const std::vector<std::size_t>* deterministic_var_ids = nullptr;
  const std::vector<double>* split_select_weights = nullptr;
  std::uint32_t importance_mode = 0;
  const std::vector<std::uint32_t>* min_node_size = nullptr;
  const std::vector<std::uint32_t>* min_bucket = nullptr;
  bool sample_with_replacement = true;
  bool memory_saving_splitting = false;
  std::uint32_t split_rule = 1;
  const std::vector<double>* case_weights = nullptr;
  const std::vector<std::size_t>* manual_inbag = nullptr;
  bool keep_inbag = false;
  const std::vector<double>* sample_fraction = nullptr;
  double alpha = 0.5;
  double minprop = 0.1;
  double poisson_tau = 1.0;
  bool holdout = false;
  std::uint32_t num_random_splits = 1;
  std::uint32_t max_depth = 0;
  const std::vector<double>* regularization_factor = nullptr;
  bool regularization_usedepth = false;
  std::vector<bool>* split_var_ids_used = nullptr;
  bool save_node_stats = false;
};

class Tree {
 public:
  Tree();
  // Rebuilds a grown tree from its node lists.
  Tree(std::vector<std::vector<std::size_t>> child_node_ids,
       std::vector<std::size_t> split_var_ids, std::vector<double> split_values);
  virtual ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  void init(const Data* data, const TreeSettings& settings);
  // Bootstrap and grow the whole tree; called once.
  void grow(std::vector<double>* variable_importance);
  // Terminal node of every row of `prediction_data`, or of every out-of-bag row.
  void predict(const Data* prediction_data, bool oob_prediction);
  void compute_permutation_importance(std::vector<double>& importance,
                                      std::vector<double>& variance,
                                      std::vector<double>& casewise);
  // The tree's record of the forest file: child lists, split variables and
  // split values, each with its length, then the rule's own fields.
  void append_to_file(std::ostream& out) const;

  bool is_terminal(std::size_t node) const {
    return child_node_ids[0][node] == 0 && child_node_ids[1][node] == 0;
  }

  // Read by the forest after growing.
  std::vector<ImportanceRecord>* importance_records = nullptr;
  std::vector<std::size_t> split_var_ids;
  std::vector<double> split_values;
  std::vector<std::vector<std::size_t>> child_node_ids;
  std::vector<std::size_t> oob_sample_ids;
  std::size_t num_samples_oob = 0;
  std::vector<std::size_t> inbag_counts;
  std::vector<std::size_t> prediction_terminal_node_ids;
  // Node statistics (save_node_stats only).
  std::vector<std::size_t> num_samples_nodes;
  std::vector<double> node_predictions;
  std::vector<double> split_stats;

 protected:
  virtual void allocate_memory() = 0;
  virtual void append_rule_fields(std::ostream& out) const = 0;
  // True when the node is terminal (its value is then in split_values).
  virtual bool split_node_by_rule(std::size_t node, const std::vector<std::size_t>& candidates) = 0;
  virtual void create_empty_node_extra() = 0;
  virtual double prediction_accuracy(std::vector<double>* casewise_errors) = 0;
  virtual void bootstrap_class_wise() {}
  virtual void bootstrap_class_wise_without_replacement() {}
  virtual void clean_up() = 0;

  void create_empty_node();
  bool split_node(std::size_t node);
  void draw_split_candidates(std::vector<std::size_t>& candidates);
  void bootstrap_with_replacement();
  void bootstrap_without_replacement();
  void bootstrap_weighted();
  void bootstrap_weighted_without_replacement();
  void set_manual_inbag();
  void collect_weighted_oob();
  // Whether value x of variable var goes to the right child of node; missing
  // values are routed by the callers.
  bool goes_right(std::size_t node, std::size_t var, double x, const Data* source) const;
  void permute_and_predict_oob(std::size_t var, std::vector<std::size_t>& permutation);
  std::size_t drop_down_permuted(std::size_t var, std::size_t row, std::size_t permuted_row) const;

  std::uint32_t mtry = 0;
  std::size_t num_samples = 0;
  const std::vector<std::uint32_t>* min_node_size = nullptr;
  const std::vector<std::uint32_t>* min_bucket = nullptr;
  const std::vector<std::size_t>* deterministic_var_ids = nullptr;
  const std::vector<double>* split_select_weights = nullptr;
  const std::vector<double>* case_weights = nullptr;
  const std::vector<std::size_t>* manual_inbag = nullptr;
  std::vector<std::size_t> sample_ids;
  std::vector<std::size_t> start_pos;
  std::vector<std::size_t> end_pos;
  bool save_node_stats = false;
  bool holdout = false;
  bool keep_inbag = false;
  Generator rng;
  const Data* data = nullptr;
  bool regularization = false;
  const std::vector<double>* regularization_factor = nullptr;
  bool regularization_usedepth = false;
  std::vector<bool>* split_var_ids_used = nullptr;
  std::vector<double>* variable_importance = nullptr;
  std::uint32_t importance_mode = 0;
  bool sample_with_replacement = true;
  const std::vector<double>* sample_fraction = nullptr;
  bool memory_saving_splitting = false;
  std::uint32_t split_rule = 1;
  double alpha = 0.5;
  double minprop = 0.1;
  double poisson_tau = 1.0;
  std::uint32_t num_random_splits = 1;
  std::uint32_t max_depth = 0;
  std::uint32_t depth = 0;
  std::size_t last_left_node_id = 0;
  bool na_to_right = false;
};

}  // namespace ranger
