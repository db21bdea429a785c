// The poisson and classification rows of the split-method table, driven
// through the tree core with R's folds, against R's rpart (fixtures made by
// tests/oracle/rpart/make_methods.R); the refusals of every row.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "learners/rpart/rpart_core.hpp"
#include "tests/rpart/tree_compare.hpp"

namespace {

using namespace rpart_test;
using velmor::rstats::RpartCoreInput;
using velmor::rstats::RpartCoreOutput;

// One case of make_methods.R: the response columns, the predictors, the
// folds, the parameters and options the core takes.
struct MethodCase {
  std::string stem;
  int method;  // 2 poisson, 3 classification
  int ny;      // response columns
};

struct CoreCase {
  std::vector<double> y;  // row after row
  std::vector<double> x;  // column after column
  std::vector<std::string> names;
  std::vector<std::int32_t> categories;
  std::vector<std::int32_t> groups;
  std::vector<double> parameters;
  std::vector<double> options;
  std::vector<double> weights;  // empty: unit weights
  std::int32_t n = 0;
};

CoreCase read_case(const MethodCase& c) {
  CoreCase k;
  Csv data = read_csv(c.stem + "_data.csv");
  Csv cats = read_csv(c.stem + "_categories.csv");
  k.n = static_cast<std::int32_t>(data.rows.size());
  for (std::size_t r = 0; r < data.rows.size(); ++r)
    for (int j = 0; j < c.ny; ++j) k.y.push_back(data.number(r, j));
  for (std::size_t v = 0; v < cats.rows.size(); ++v) {
    k.names.push_back(cats.text(v, "variable"));
    k.categories.push_back(static_cast<std::int32_t>(cats.number(v, "categories")));
    for (double value : data.numbers(k.names.back())) k.x.push_back(value);
  }
  for (double g : read_csv(c.stem + "_groups.csv").numbers("g"))
    k.groups.push_back(static_cast<std::int32_t>(g));
  k.parameters = read_csv(c.stem + "_parms.csv").numbers("p");
  k.options = read_csv(c.stem + "_options.csv").numbers("o");
  Csv weights = read_csv(c.stem + "_weights.csv");
  if (weights.found) k.weights = weights.numbers("w");
  return k;
}

std::int32_t run(const CoreCase& k, int method, int ny, int xval, RpartCoreOutput& out) {
  std::vector<double> w = k.weights.empty() ? std::vector<double>(k.n, 1.0) : k.weights;
  std::vector<double> costs(k.categories.size(), 1.0);
  RpartCoreInput in;
  in.n = k.n;
  in.nvar = static_cast<std::int32_t>(k.categories.size());
  in.categories = k.categories.data();
  in.method = method;
  for (int i = 0; i < 8; ++i) in.options[i] = k.options[static_cast<std::size_t>(i)];
  in.parameters = k.parameters.data();
  in.xval = xval;
  in.groups = k.groups.data();
  in.y = k.y.data();
  in.x = k.x.data();
  in.weights = w.data();
  in.ny = ny;
  in.costs = costs.data();
  return velmor::rstats::rpart_core(in, out);
}

// The core's matrices in R's terms, and the node estimates by column.
Tree tree_from_core(const RpartCoreOutput& o, const std::vector<std::string>& names,
                    std::vector<std::vector<double>>& estimates) {
  Tree t;
  const auto name_of = [&](std::int32_t v) { return names[static_cast<std::size_t>(v - 1)]; };
  const std::size_t nn = static_cast<std::size_t>(o.node_count);
  const std::size_t ns = static_cast<std::size_t>(o.split_count);
  estimates.assign(static_cast<std::size_t>(o.num_resp), {});
  for (std::size_t r = 0; r < nn; ++r) {
    FrameRow f{};
    f.node = o.node_ints[r];
    std::int32_t first = o.node_ints[nn + r];
    f.var = first == 0 ? "<leaf>" : name_of(o.split_ints[first - 1]);
    if (first != 0) {
      std::int32_t primaries = o.node_ints[2 * nn + r];
      f.ncompete = (primaries > 1 ? primaries : 1) - 1;
      f.nsurrogate = o.node_ints[3 * nn + r];
    }
    f.n = o.node_ints[4 * nn + r];
    f.dev = o.node_doubles[r];
    f.complexity = o.node_doubles[nn + r];
    f.wt = o.node_doubles[2 * nn + r];
    f.yval = o.node_doubles[3 * nn + r];
    for (std::size_t e = 0; e < estimates.size(); ++e)
      estimates[e].push_back(o.node_doubles[(3 + e) * nn + r]);
    t.frame.push_back(f);
  }
  for (std::size_t r = 0; r < ns; ++r)
    t.splits.push_back({name_of(o.split_ints[r]), o.split_ints[ns + r], o.split_ints[2 * ns + r],
                        o.split_doubles[r], o.split_doubles[ns + r], o.split_doubles[2 * ns + r]});
  const std::size_t nc = static_cast<std::size_t>(o.category_count);
  for (std::size_t r = 0; r < nc; ++r) {
    std::vector<int> row(static_cast<std::size_t>(o.max_categories));
    for (std::size_t c = 0; c < row.size(); ++c) row[c] = o.category_table[c * nc + r] + 2;
    t.csplit.push_back(row);
  }
  for (std::int32_t r = 0; r < o.cp_rows; ++r) {
    const double* row = o.cp + static_cast<std::size_t>(r) * o.cp_columns;
    t.cptable.emplace_back(row, row + o.cp_columns);
  }
  for (std::int32_t i = 0; i < o.n; ++i) {
    t.rows.push_back(i);
    t.where.push_back(o.where[i]);
  }
  return t;
}

class MethodFixture : public ::testing::TestWithParam<MethodCase> {};

// These methods take logarithms and ratios in an order R's build does not
// document, so the doubles agree to 1e-13 relative rather than to the bit
// (the largest difference on these cases is 2e-14, in improvements that
// cancel); counts, variables, directions, categorical tables, node numbers
// and where agree exactly.
constexpr double kMethodTol = 1e-13;

TEST_P(MethodFixture, TreeAndCrossValidatedTableEqualR) {
  const MethodCase& c = GetParam();
  CoreCase k = read_case(c);
  ASSERT_GT(k.n, 0) << c.stem;
  RpartCoreOutput out;
  ASSERT_EQ(run(k, c.method, c.ny, 10, out), 0) << out.message;
  std::vector<std::vector<double>> estimates;
  Tree t = tree_from_core(out, k.names, estimates);
  expect_tree_equals_r(t, c.stem, kMethodTol, kMethodTol);

  Csv frame = read_csv(c.stem + "_frame.csv");
  ASSERT_EQ(estimates.size(), frame.header.size() - 9) << c.stem << " estimates per node";
  for (std::size_t e = 0; e < estimates.size(); ++e)
    for (std::size_t r = 0; r < frame.rows.size(); ++r)
      expect_close(frame.number(r, "est" + std::to_string(e + 1)), estimates[e][r], kMethodTol,
                   c.stem + " node " + std::to_string(r + 1) + " estimate " +
                       std::to_string(e + 1));
}

INSTANTIATE_TEST_SUITE_P(
    RCases, MethodFixture,
    ::testing::Values(MethodCase{"poisson_warpbreaks", 2, 2}, MethodCase{"poisson_insects", 2, 2},
                      MethodCase{"poisson_esoph", 2, 2}, MethodCase{"poisson_esoph_noprior", 2, 2},
                      MethodCase{"poisson_esoph_weighted", 2, 2},
                      MethodCase{"class_iris_gini", 3, 1},
                      MethodCase{"class_iris_information", 3, 1},
                      MethodCase{"class_kyphosis", 3, 1},
                      MethodCase{"class_kyphosis_loss_gini", 3, 1},
                      MethodCase{"class_kyphosis_loss_information", 3, 1},
                      MethodCase{"class_kyphosis_prior", 3, 1},
                      MethodCase{"class_kyphosis_weighted", 3, 1},
                      MethodCase{"class_toothgrowth", 3, 1}, MethodCase{"class_mtcars", 3, 1},
                      MethodCase{"class_mtcars_information", 3, 1}),
    [](const ::testing::TestParamInfo<MethodCase>& info) { return info.param.stem; });

}  // namespace
