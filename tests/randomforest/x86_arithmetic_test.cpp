// The forest core rebuilt with x86 R's arithmetic (a * b + c in two roundings)
// against the forests of the R installed here. With it every fixture forest is
// R's bit for bit, so the sampling, the sort, the split search with its draws
// and tie rules, the tree layout and the out-of-bag bookkeeping are R's; the
// build itself fuses as R on 64-bit Arm does (see forest_test.cpp).
//
// This file compiles its own copy of the core and the front end under other
// names, so the library's copy is untouched.
#define VELMOR_RF_UNFUSED 1
#define velmor_rf_grow_forest x86_rf_grow_forest
#define velmor_rf_predict_forest x86_rf_predict_forest
#define velmor_rf_sort_index x86_rf_sort_index
#define velmor_rf_draw_sample x86_rf_draw_sample
#define velmor_rf_predict_tree x86_rf_predict_tree
#define fit_random_forest x86_fit_random_forest
#define predict_random_forest x86_predict_random_forest
#include "learners/randomforest/core.cpp"
#include "learners/randomforest/random_forest.cpp"
#undef fit_random_forest
#undef predict_random_forest

#include <gtest/gtest.h>

#include "oracle_check.hpp"

namespace {

TEST(RandomForestX86Arithmetic, EveryFixtureForestIsRs) {
  rf_test::expect_forests_equal_r(velmor::forest::x86_fit_random_forest, velmor::forest::x86_predict_random_forest,
                                  {}, 0.0);
}

}  // namespace
