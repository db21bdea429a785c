// Running the tree core on plain vectors, and reading its matrices back as a
// tree in R's terms.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "learners/rpart/rpart_core.hpp"
#include "tests/rpart/tree_compare.hpp"

namespace rpart_test {

struct CoreOptions {
  double minsplit = 20, minbucket = 7, cp = 0.01, maxcompete = 4, maxsurrogate = 5,
         usesurrogate = 2, surrogatestyle = 0, maxdepth = 30;
  int xval = 0;
  std::vector<std::int32_t> groups;  // per used row when xval >= 2
};

struct CoreRun {
  std::int32_t code = -1;
  velmor::rstats::RpartCoreOutput out;
  std::vector<long long> rows;
};

// Keeps the rows with a response and at least one predictor value, as R's
// rpart does, and runs the core on them with unit weights.
inline void run_core(const DataSet& d, const CoreOptions& o, CoreRun& run,
                     std::vector<double> weights = {}) {
  const std::size_t nvar = d.x.size();
  std::vector<double> y;
  std::vector<double> x;
  for (std::size_t i = 0; i < d.y.size(); ++i) {
    bool any = false;
    for (std::size_t v = 0; v < nvar; ++v) any = any || !std::isnan(d.x[v][i]);
    if (!std::isnan(d.y[i]) && any) {
      run.rows.push_back(static_cast<long long>(i));
      y.push_back(d.y[i]);
    }
  }
  const auto n = static_cast<std::int32_t>(y.size());
  for (std::size_t v = 0; v < nvar; ++v)
    for (long long r : run.rows) x.push_back(d.x[v][static_cast<std::size_t>(r)]);
  if (weights.empty()) weights.assign(y.size(), 1.0);
  std::vector<double> costs(nvar, 1.0);
  std::vector<std::int32_t> categories(d.categories.begin(), d.categories.end());
  double parameter = 0;
  std::vector<std::int32_t> groups = o.groups;
  if (groups.empty()) groups.push_back(0);

  velmor::rstats::RpartCoreInput in;
  in.n = n;
  in.nvar = static_cast<std::int32_t>(nvar);
  in.categories = categories.data();
  in.method = 1;
  double options[8] = {o.minsplit,     o.minbucket,    o.cp,             o.maxcompete,
                       o.maxsurrogate, o.usesurrogate, o.surrogatestyle, o.maxdepth};
  for (int i = 0; i < 8; ++i) in.options[i] = options[i];
  in.parameters = &parameter;
  in.xval = o.xval;
  in.groups = groups.data();
  in.y = y.data();
  in.x = x.data();
  in.weights = weights.data();
  in.ny = 1;
  in.costs = costs.data();
  run.code = velmor::rstats::rpart_core(in, run.out);
}

inline Tree tree_from_core(const CoreRun& run, const std::vector<std::string>& names) {
  const velmor::rstats::RpartCoreOutput& o = run.out;
  Tree t;
  t.rows = run.rows;
  const int nn = o.node_count;
  const int ns = o.split_count;
  for (int r = 0; r < nn; ++r) {
    FrameRow f{};
    f.node = o.node_ints[r];
    int first = o.node_ints[nn + r];
    f.var = ns == 0 || first == 0 ? "<leaf>" : names[o.split_ints[first - 1] - 1];
    int primaries = o.node_ints[2 * nn + r];
    f.ncompete = ns == 0 || first == 0 ? 0 : (primaries > 1 ? primaries : 1) - 1;
    f.nsurrogate = ns == 0 || first == 0 ? 0 : o.node_ints[3 * nn + r];
    f.n = o.node_ints[4 * nn + r];
    f.dev = o.node_doubles[r];
    f.complexity = o.node_doubles[nn + r];
    f.wt = o.node_doubles[2 * nn + r];
    f.yval = o.node_doubles[3 * nn + r];
    t.frame.push_back(f);
  }
  for (int r = 0; r < ns; ++r) {
    SplitRow s{};
    s.var = names[o.split_ints[r] - 1];
    s.count = o.split_ints[ns + r];
    s.ncat = o.split_ints[2 * ns + r];
    s.improve = o.split_doubles[r];
    s.index = o.split_doubles[ns + r];
    s.adj = o.split_doubles[2 * ns + r];
    t.splits.push_back(s);
  }
  for (int r = 0; r < o.category_count; ++r) {
    std::vector<int> row;
    for (int c = 0; c < o.max_categories; ++c)
      row.push_back(o.category_table[c * o.category_count + r] + 2);
    t.csplit.push_back(row);
  }
  for (int r = 0; r < o.cp_rows; ++r)
    t.cptable.emplace_back(o.cp + r * o.cp_columns, o.cp + (r + 1) * o.cp_columns);
  t.where.assign(o.where, o.where + o.n);
  return t;
}

}  // namespace rpart_test
