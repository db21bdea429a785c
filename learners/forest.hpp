// The regression random forest that follows ranger, as the other subsystems
// use it: impurity importance of every predictor, grown on threads of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "learners/ranger/forest.hpp"

namespace velmor::forest {

// Polled before each tree; true stops the growing. It is called from several
// threads at once and must not throw.
using StopPredicate = std::function<bool()>;

// A ranger::ForestRegression whose growing the front end drives itself.
class OrderedForest : public ranger::ForestRegression {
 public:
  ~OrderedForest() override;
};

// Grows num_trees regression trees (variance splitting, bootstrap with
// replacement, minimum node size 5, impurity importance) on the n x p
// column-major matrix x and response y, and returns the importance of the p
// predictors in column order. mtry 0 means max(1, floor(sqrt(p))). The trees
// grow on min(threads, num_trees) threads, the calling one included; the
// result does not depend on the thread count. `stop` may be null or empty.
//
// Errors (velmor::Error): status 2 when the lengths do not match n and p,
// status 1 for num_trees < 1, mtry < 0, seed 0 or threads < 1, status 7 with
// "ranger: " before the forest's own message (mtry > p), and
// velmor::Cancelled when `stop` said so; running out of memory leaves as
// std::bad_alloc. Memory holds the trees being grown and the importance
// records of trees finished ahead of an earlier one, not the whole forest.
std::vector<double> compute_ranger_importance(const double* x, std::uint64_t x_length,
                                              const double* y, std::uint64_t y_length,
                                              std::int64_t n, std::int64_t p,
                                              std::int32_t num_trees, std::int32_t mtry,
                                              std::uint32_t seed, std::int32_t threads,
                                              const StopPredicate* stop);

}  // namespace velmor::forest
