// The regression tree of the ranger-style forest: terminal tests, terminal
// values, the variance split search with impurity importance, and the other
// split rules (maxstat, extratrees, beta, poisson).
#pragma once

#include <cstddef>
#include <vector>

#include "learners/ranger/tree.hpp"

namespace ranger {

class TreeRegression : public Tree {
 public:
  using Tree::Tree;
  ~TreeRegression() override;

  // Split rule codes; any other value is the variance rule.
  static constexpr std::uint32_t kMaxstat = 4;
  static constexpr std::uint32_t kExtratrees = 5;
  static constexpr std::uint32_t kBeta = 6;
  static constexpr std::uint32_t kPoisson = 8;

 protected:
  void allocate_memory() override;
  void append_rule_fields(std::ostream& out) const override;
  bool split_node_by_rule(std::size_t node, const std::vector<std::size_t>& candidates) override;
  void create_empty_node_extra() override;
  double prediction_accuracy(std::vector<double>* casewise_errors) override;
  void clean_up() override;

 private:
  // The best split found so far at one node.
  struct Best {
    double decrease;
    std::size_t var = 0;
    double value = 0;
  };

  double estimate(std::size_t node) const;
  double node_sum(std::size_t node) const;
  // Responses are read from a per-tree copy while growing.
  double y_of(std::size_t row) const { return responses_[row]; }
  double response(std::size_t pos) const { return responses_[sample_ids[pos]]; }
  std::size_t node_size(std::size_t node) const { return end_pos[node] - start_pos[node]; }
  // Stores a found split, its statistic (unless a rule keeps none) and its
  // importance, and marks its variable (unless a rule does not); returns false
  // (the node is not terminal).
  bool store_split(std::size_t node, const Best& best, bool keep_statistic, bool mark);
  // Halfway between two neighbouring values, never the upper one.
  static double midpoint(double lower, double upper);

  bool find_best_split(std::size_t node, const std::vector<std::size_t>& candidates);
  void best_split_by_node_values(std::size_t node, std::size_t var, double sum, std::size_t n,
                                 Best& best);
  void best_split_by_global_index(std::size_t node, std::size_t var, double sum, std::size_t n,
                                  Best& best);
  void best_split_unordered(std::size_t node, std::size_t var, double sum, std::size_t n,
                            Best& best);
  // Rows whose category bit is in `set` go right; a better split than `best`
  // replaces it.
  void evaluate_subset(std::size_t node, std::size_t var, double sum, std::size_t n,
                       std::uint64_t set, Best& best);
  // Scan over the first num_buckets buckets (ascending values) shared by both
  // ordered searches; rows with a missing value (n_missing, sum_missing) are
  // kept out of the buckets.
  template <typename ValueAt>
  void scan_buckets(std::size_t var, double sum, std::size_t n, std::size_t n_missing,
                    double sum_missing, std::size_t num_buckets, const std::size_t* counts,
                    const double* sums_of_bucket, ValueAt value_at, Best& best);

  bool find_best_split_maxstat(std::size_t node, const std::vector<std::size_t>& candidates);
  bool find_best_split_extratrees(std::size_t node, const std::vector<std::size_t>& candidates);
  void best_value_extratrees(std::size_t node, std::size_t var, double sum, std::size_t n,
                             Best& best);
  void best_value_extratrees_unordered(std::size_t node, std::size_t var, double sum,
                                       std::size_t n, Best& best);
  bool find_best_split_beta(std::size_t node, const std::vector<std::size_t>& candidates);
  void best_value_beta(std::size_t node, std::size_t var, double sum, std::size_t n, Best& best);
  bool find_best_split_poisson(std::size_t node, const std::vector<std::size_t>& candidates);
  void best_value_poisson(std::size_t node, std::size_t var, double sum, std::size_t n,
                          Best& best);
  // The first `size` entries of the split scratch, zeroed (fresh lists with
  // memory-saving splitting).
  void zeroed_buckets(std::size_t size, std::size_t*& counts, double*& bucket_sums);
  // The node's distinct values of var into values_, and zeroed buckets for
  // them; false when fewer than two values occur.
  bool node_value_buckets(std::size_t node, std::size_t var, std::size_t*& counts,
                          double*& bucket_sums);

  void add_impurity_importance(std::size_t node, std::size_t var, double decrease);
  void regularize(double& decrease, std::size_t var) const;
  void regularize_negative(double& decrease, std::size_t var) const;
  void mark_split_variable(std::size_t var);
  double regularization_weight(std::size_t var) const;

  std::vector<std::size_t> counter;
  std::vector<double> sums;
  // Scratch of the searches: the node's distinct values, and the buckets of
  // memory-saving splitting.
  std::vector<double> values_;
  std::vector<double> node_x_;
  std::vector<double> responses_;
  std::vector<std::size_t> local_counter_;
  std::vector<double> local_sums_;
};

}  // namespace ranger
