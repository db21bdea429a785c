// Running the tree core itself (below the front end's checks) on a data set
// without missing rows, unit weights and no cross-validation.
#pragma once

#include <cstdint>
#include <vector>

#include "learners/rpart/rpart_core.hpp"
#include "tests/rpart/fixture.hpp"

namespace rpart_test {

inline std::int32_t run_core(const DataSet& d, double minbucket,
                             velmor::rstats::RpartCoreOutput& out) {
  std::vector<double> x;
  for (const auto& column : d.x) x.insert(x.end(), column.begin(), column.end());
  std::vector<double> weights(d.y.size(), 1.0);
  std::vector<double> costs(d.x.size(), 1.0);
  std::vector<std::int32_t> categories(d.categories.begin(), d.categories.end());
  double parameter = 0;
  std::int32_t group = 0;

  velmor::rstats::RpartCoreInput in;  // R's default options
  in.n = static_cast<std::int32_t>(d.y.size());
  in.nvar = static_cast<std::int32_t>(d.x.size());
  in.categories = categories.data();
  in.options[1] = minbucket;
  in.parameters = &parameter;
  in.groups = &group;
  in.y = d.y.data();
  in.x = x.data();
  in.weights = weights.data();
  in.costs = costs.data();
  return velmor::rstats::rpart_core(in, out);
}

}  // namespace rpart_test
