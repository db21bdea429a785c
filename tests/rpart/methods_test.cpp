// The poisson and classification rows of the split-method table, driven
// through the tree core with R's folds, against R's rpart (fixtures made by
// tests/oracle/rpart/make_methods.R); the refusals of every row.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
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
  int method;      // 2 poisson, 3 classification
  int ny;          // response columns
  int xval = 10;   // 0: no folds
  std::string data = "";  // stem of the data and category files, when shared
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
  const std::string& data_stem = c.data.empty() ? c.stem : c.data;
  Csv data = read_csv(data_stem + "_data.csv");
  Csv cats = read_csv(data_stem + "_categories.csv");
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

// The trees of these methods (frame, splits, category tables, complexity
// table and where) and their node estimates agree with R's bit for bit: a
// last-bit difference is what sends a tie between cut points, variables,
// subsets or complexities the other way. The held-out error sums and their
// standard errors agree to 1e-13 relative (weighted sums and the square root
// of the standard error round differently in the last bits).
constexpr double kMethodTol = 1e-13;

// The node estimates against the frame's est1, est2, ... columns (columns
// past the core's estimates are NA padding of a table of many fits).
void expect_estimates_equal_r(const std::vector<std::vector<double>>& estimates,
                              const Csv& frame, const std::string& stem, double tol) {
  std::size_t columns = 0;
  while (frame.column("est" + std::to_string(columns + 1)) >= 0) ++columns;
  ASSERT_LE(estimates.size(), columns) << stem << " estimates per node";
  for (std::size_t e = 0; e < columns; ++e)
    for (std::size_t r = 0; r < frame.rows.size(); ++r) {
      const double expected = frame.number(r, "est" + std::to_string(e + 1));
      if (e >= estimates.size()) {
        EXPECT_TRUE(std::isnan(expected)) << stem << " estimate column " << e + 1;
        continue;
      }
      expect_close(expected, estimates[e][r], tol,
                   stem + " node " + std::to_string(r + 1) + " estimate " + std::to_string(e + 1));
    }
}

TEST_P(MethodFixture, TreeAndCrossValidatedTableEqualR) {
  const MethodCase& c = GetParam();
  CoreCase k = read_case(c);
  ASSERT_GT(k.n, 0) << c.stem;
  RpartCoreOutput out;
  ASSERT_EQ(run(k, c.method, c.ny, c.xval, out), 0) << out.message;
  std::vector<std::vector<double>> estimates;
  Tree t = tree_from_core(out, k.names, estimates);
  expect_tree_equals_r(t, c.stem, kMethodTol);
  expect_estimates_equal_r(estimates, read_csv(c.stem + "_frame.csv"), c.stem, kTol);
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
                      MethodCase{"class_mtcars_information", 3, 1},
                      MethodCase{"poisson_solder", 2, 2},
                      MethodCase{"poisson_solder_xval0", 2, 2, 0, "poisson_solder"},
                      MethodCase{"poisson_airquality", 2, 2},
                      MethodCase{"poisson_sim5000", 2, 2},
                      MethodCase{"poisson_sim5000_weighted", 2, 2, 0, "poisson_sim5000"},
                      MethodCase{"class_sim3_gini", 3, 1},
                      MethodCase{"class_sim3_information", 3, 1, 0, "class_sim3_gini"},
                      MethodCase{"class_six_prior", 3, 1},
                      MethodCase{"class_six_prior_loss", 3, 1, 0, "class_six_prior"},
                      MethodCase{"class_six_weighted", 3, 1, 10, "class_six_prior"},
                      MethodCase{"class_car90", 3, 1}),
    [](const ::testing::TestParamInfo<MethodCase>& info) { return info.param.stem; });

// Many small trees on tie-prone data (make_small_trees.R): equal
// improvements between cut points, variables and categories of equal rate,
// and groups of equal mean class, are common, so each tie must be broken as
// R breaks it for the trees to agree. A family may weight some cases; the
// mixed families add missing values, surrogates, priors, loss matrices and
// shrinkage.
struct FamilyCase {
  std::string prefix;
  int method;
  int ny;
};

std::vector<double> split_numbers(const std::string& text) {
  std::vector<double> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(std::strtod(text.substr(start, end - start).c_str(), nullptr));
    start = end + 1;
  }
  return out;
}

class SmallTreeFamily : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(SmallTreeFamily, EveryTreeEqualsR) {
  const FamilyCase& f = GetParam();
  const std::string& p = f.prefix;
  Csv cases = read_csv(p + "_cases.csv");
  ASSERT_TRUE(cases.found) << p;
  ASSERT_GE(cases.rows.size(), 40u) << p;
  const Csv all_data = read_csv(p + "_data.csv");
  const Csv all_groups = read_csv(p + "_groups.csv");
  const Csv all_weights = read_csv(p + "_weights.csv");
  const RTables all{read_csv(p + "_frame.csv"), read_csv(p + "_splits.csv"),
                    read_csv(p + "_csplit.csv"), read_csv(p + "_cptable.csv"),
                    read_csv(p + "_where.csv")};
  const std::vector<std::string> names = {"x1", "x2", "x3", "g"};
  for (std::size_t r = 0; r < cases.rows.size(); ++r) {
    const std::string id = cases.text(r, "case");
    const std::string label = p + " case " + id;
    Csv data = rows_of_case(all_data, id);
    CoreCase k;
    k.n = static_cast<std::int32_t>(data.rows.size());
    for (std::size_t i = 0; i < data.rows.size(); ++i)
      for (int j = 0; j < f.ny; ++j) k.y.push_back(data.number(i, j));
    k.names = names;
    for (const std::string& name : names) {
      for (double v : data.numbers(name)) k.x.push_back(v);
      k.categories.push_back(
          name == "g" ? static_cast<std::int32_t>(cases.number(r, "g_levels")) : 0);
    }
    for (double g : rows_of_case(all_groups, id).numbers("g"))
      k.groups.push_back(static_cast<std::int32_t>(g));
    if (all_weights.found) k.weights = rows_of_case(all_weights, id).numbers("w");
    k.parameters = split_numbers(cases.text(r, "parms"));
    k.options = split_numbers(cases.text(r, "options"));
    const int xval = static_cast<int>(cases.number(r, "xval"));

    RpartCoreOutput out;
    ASSERT_EQ(run(k, f.method, f.ny, xval, out), 0) << label << ": " << out.message;
    std::vector<std::vector<double>> estimates;
    Tree t = tree_from_core(out, k.names, estimates);
    RTables tables{rows_of_case(all.frame, id), rows_of_case(all.splits, id),
                   rows_of_case(all.csplit, id), rows_of_case(all.cptable, id),
                   rows_of_case(all.where, id)};
    expect_tree_equals_tables(t, tables, label, kMethodTol, kTol);
    expect_estimates_equal_r(estimates, tables.frame, label, kTol);
  }
}

INSTANTIATE_TEST_SUITE_P(RCases, SmallTreeFamily,
                         ::testing::Values(FamilyCase{"small_class", 3, 1},
                                           FamilyCase{"small_class_more", 3, 1},
                                           FamilyCase{"small_poisson", 2, 2},
                                           FamilyCase{"mixed_class", 3, 1},
                                           FamilyCase{"mixed_poisson", 2, 2}),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) {
                           return info.param.prefix;
                         });

}  // namespace
