// Random-forest regression as R's randomForest fits it (numeric predictors):
// the same seed, data and centre give R's trees, node values and predictions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmor::forest {

// One fitted forest. Tree t owns the slots t * max_nodes .. (t + 1) *
// max_nodes - 1 of every per-node vector; slot 0 of a tree is its root.
struct RandomForestModel {
  std::size_t p = 0;               // variables the forest was fitted on
  std::int32_t ntree = 0;
  std::int32_t max_nodes = 0;      // node slots per tree: 2n + 1
  std::vector<std::int32_t> tree_size;    // nodes used by each tree
  std::vector<std::int32_t> node_status;  // -1 terminal, -3 split, 0 empty slot
  std::vector<std::int32_t> left_child;   // 1-based slot within the tree; 0 if none
  std::vector<std::int32_t> right_child;
  std::vector<std::int32_t> split_var;    // 1-based variable; 0 if none
  std::vector<std::int32_t> n_categories; // always 1: every variable is numeric
  std::vector<double> node_value;         // node mean plus the centre; the centre in empty slots
  std::vector<double> split_value;        // a value <= the split point goes left
  std::vector<double> oob_prediction;     // per fitted case; R's NA if never out of bag
  std::vector<double> oob_mse;            // per tree, running, on the centred scale
};

// Bytes of the node vectors of a fit of ntree trees on n cases (2n + 1 slots
// per tree, four 32-bit and two 64-bit values per slot): what a fit holds
// while it grows, growing with the tree count.
inline double forest_node_bytes(std::int64_t ntree, std::int64_t n) {
  return static_cast<double>(ntree) * (2.0 * static_cast<double>(n) + 1.0) * (4.0 * 4.0 + 2.0 * 8.0);
}

// Grows ntree trees on the column-major n x p matrix x (x[i + j * n]) and the
// response y. The response is centred by `centre`, or by R's mean of y when
// none is given. Throws velmor::Error: status 2 for data that do not match
// their dimensions, 1 for bad tree counts, mtry or node size or a request
// beyond the core's 32-bit counts, 6 for a failure inside the core.
RandomForestModel fit_random_forest(const double* x, std::size_t x_len, const double* y, std::size_t y_len,
                                    std::size_t n, std::size_t p, std::int32_t ntree, std::int32_t mtry,
                                    std::int32_t nodesize, std::int32_t seed, std::optional<double> centre);

// The same fit for callers that pass the centre as a value and a flag: with
// `centre_given` false the centre is R's mean of y and `centre` is not read.
RandomForestModel fit_random_forest(const double* x, std::size_t x_len, const double* y, std::size_t y_len,
                                    std::size_t n, std::size_t p, std::int32_t ntree, std::int32_t mtry,
                                    std::int32_t nodesize, std::int32_t seed, double centre, bool centre_given);

// The forest's prediction of each of the n rows of the column-major matrix x
// (n x model.p, variables in the fit's order).
std::vector<double> predict_random_forest(const RandomForestModel& model, const double* x, std::size_t x_len,
                                          std::size_t n);

}  // namespace velmor::forest
