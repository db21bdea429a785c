/*
 * Names the p columns x1 .. xp, copies x and y straight into the column-major stores, and marks
 * every variable ordered and free of missing values.
 */
#include "learners/ranger/data_velmor.hpp"

namespace velmor::forest {

DataVelmor::DataVelmor(const double* x, const double* y, std::size_t n, std::size_t p) {
  std::vector<std::string> names;
  names.reserve(p);
  for (std::size_t j = 1; j <= p; ++j) names.push_back("x" + std::to_string(j));
  set_shape(std::move(names), n);
  x_.assign(x, x + n * p);
  y_.assign(y, y + n);
  set_ordered(std::vector<bool>(p, true));
  set_missing_values(false);
}

}  // namespace velmor::forest
