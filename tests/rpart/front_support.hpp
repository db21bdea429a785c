// Calling the rpart front end on a fixture data set, and reading its result
// as a tree in R's terms.
#pragma once

#include <string>
#include <vector>

#include "learners/rpart/rpart.hpp"
#include "rcompat/random.hpp"
#include "tests/rpart/tree_compare.hpp"

namespace rpart_test {

inline velmor::rstats::RpartData rpart_data(const DataSet& d, const std::vector<double>& weights = {}) {
  velmor::rstats::RpartData data;
  data.y = d.y;
  for (std::size_t v = 0; v < d.x.size(); ++v)
    data.predictors.push_back({d.names[v], d.x[v], d.categories[v]});
  data.weights = weights;
  return data;
}

// R's rpart.control(cp = 0.01, maxcompete = 4, maxsurrogate = 5,
// usesurrogate = 2, xval, surrogatestyle = 0, maxdepth = 30).
inline velmor::rstats::RpartControl r_control(int xval) {
  velmor::rstats::RpartControl c;
  c.cp = 0.01;
  c.maxcompete = 4;
  c.maxsurrogate = 5;
  c.usesurrogate = 2;
  c.xval = xval;
  c.surrogatestyle = 0;
  c.maxdepth = 30;
  return c;
}

// A sampler over a stream seeded as R's set.seed(seed).
struct SeededSampler {
  velmor::r::RRandom stream;
  int calls = 0;
  std::vector<long long> last;  // the last answer
  explicit SeededSampler(int seed) : stream(seed) {}
  velmor::r::SampleIntFn fn() {
    return [this](long long n, long long size) {
      ++calls;
      last = stream.sample_int(static_cast<double>(n), size, false);
      return last;
    };
  }
};

inline Tree tree_from_result(const velmor::rstats::RpartResult& r) {
  Tree t;
  t.rows.assign(r.rows.begin(), r.rows.end());
  for (const auto& n : r.nodes)
    t.frame.push_back({n.id, n.variable, n.count, n.weight, n.deviance, n.estimate, n.complexity,
                       n.competitors, n.surrogates});
  for (const auto& s : r.splits)
    t.splits.push_back({s.variable, s.count, s.levels_or_direction, s.improvement, s.point_or_row,
                        s.adjusted_agreement});
  for (const auto& row : r.category_splits) t.csplit.emplace_back(row.begin(), row.end());
  for (const auto& c : r.cp_table) {
    std::vector<double> row = {c.cp, static_cast<double>(c.splits), c.relative_error};
    if (r.has_xval) {
      row.push_back(c.cv_error);
      row.push_back(c.cv_std);
    }
    t.cptable.push_back(row);
  }
  t.where.assign(r.node_of_row.begin(), r.node_of_row.end());
  return t;
}

}  // namespace rpart_test
