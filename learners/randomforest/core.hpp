// The regression forest core: grows and applies forests step for step as R's
// randomForest does for a numeric response and numeric predictors, with the
// same draws in the same order and the same arithmetic, so that the same
// stream and the same centred data give the same trees.
//
// It keeps R's C interface: counts and switches by pointer to int32, arrays by
// pointer, matrices case-major (variable j of case i at j + i * p), node and
// variable numbers 1-based. It runs only inside velmor_rf_guard and fails only
// through velmor_rf_fatal. Options the worker never uses are refused with a
// fatal error; case weights fail after one draw, in the sampler.
#pragma once

#include <cstdint>

extern "C" {

// Node status codes of a forest.
enum : std::int32_t {
  VELMOR_RF_NODE_TERMINAL = -1,
  VELMOR_RF_NODE_TOGROW = -2,
  VELMOR_RF_NODE_SPLIT = -3,
};

void velmor_rf_grow_forest(
    const double* x, const double* y, const std::int32_t* use_weights, const double* weights,
    const std::int32_t* dims, const std::int32_t* sample_size, const std::int32_t* node_size,
    const std::int32_t* slots, const std::int32_t* ntree, const std::int32_t* mtry,
    const std::int32_t* importance_switches, const std::int32_t* n_categories,
    const std::int32_t* max_categories, const std::int32_t* report_interval, const std::int32_t* proximity,
    const std::int32_t* oob_proximity, const std::int32_t* bias_correction, double* oob_prediction,
    double* importance, double* casewise_importance, double* importance_se, double* proximity_matrix,
    std::int32_t* tree_size, std::int32_t* node_status, std::int32_t* left_daughter,
    std::int32_t* right_daughter, double* node_value, std::int32_t* split_var, double* split_point,
    double* tree_error, const std::int32_t* keep, const std::int32_t* replace, const std::int32_t* test_given,
    const double* x_test, const std::int32_t* n_test, const double* y_test, const std::int32_t* y_test_given,
    double* test_prediction, double* test_proximity, double* test_error, double* bias_coefficients,
    std::int32_t* oob_count, std::int32_t* inbag);

void velmor_rf_predict_forest(
    const double* x, double* prediction, const std::int32_t* p, const std::int32_t* n,
    const std::int32_t* ntree, const std::int32_t* left_daughter, const std::int32_t* right_daughter,
    const std::int32_t* node_status, const std::int32_t* slots, const double* split_point,
    const double* node_value, const std::int32_t* split_var, const std::int32_t* tree_size,
    const std::int32_t* n_categories, const std::int32_t* max_categories, const std::int32_t* keep_tree_predictions,
    double* tree_predictions, const std::int32_t* proximity, double* proximity_matrix,
    const std::int32_t* keep_nodes, std::int32_t* terminal_nodes);

// Sorts values[first..last] (1-based, inclusive) ascending, moving indices
// along: R's quicksort with an index vector, whose order of equal values
// fixes the order in which the split search sums responses.
void velmor_rf_sort_index(double* values, std::int32_t* indices, std::int32_t first, std::int32_t last);

// sample_size 0-based case numbers drawn from n cases.
void velmor_rf_draw_sample(std::int32_t n, std::int32_t sample_size, std::int32_t use_weights,
                           std::int32_t replace, const double* weights, std::int32_t* positions);

// One tree's prediction of every case and the 1-based terminal slot it reaches.
void velmor_rf_predict_tree(const double* x, std::int32_t n, std::int32_t p, const std::int32_t* left_daughter,
                            const std::int32_t* right_daughter, const std::int32_t* node_status, double* prediction,
                            const double* split_point, const double* node_value, const std::int32_t* split_var,
                            std::int32_t tree_size, const std::int32_t* n_categories, std::int32_t max_categories,
                            std::int32_t* terminal_nodes);

}  // extern "C"
