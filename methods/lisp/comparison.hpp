// The global benchmark of the lisp method: each local measure (variables,
// variable pairs, ω0 of all variables) computed once over all points and set
// beside a summary of its local values, one comparison row each.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "gd/detectors.hpp"

namespace velmor {
class Context;
}

namespace velmor::methods::lisp {

struct ComparisonRow {
  std::string group;         // "variable", "pair" or "all"
  std::string variable;      // variable name, pair label, or "omega0"
  double local_mean = 0.0;   // R's mean of the local q values
  double local_min = 0.0;    // the first smallest local q
  double local_max = 0.0;    // the first largest local q
  double sig_percent = 0.0;  // 100 × share of points with local p < alpha
  double global_q = 0.0;     // over all points; R's NA when it cannot be formed
  double global_p = 0.0;
};

ComparisonRow comparison_row(std::string group, std::string variable, std::span<const double> local_q,
                             std::span<const double> local_p, gd::FactorQ global, double alpha);

// What the benchmark reads: the data over all points and the local values
// the pipeline computed. Pair j crosses variables pair_a[j] and pair_b[j]
// (0-based) and is labelled pair_labels[j].
struct BenchmarkInput {
  std::span<const double> y;
  std::vector<std::span<const double>> xs;
  std::vector<std::string> names;
  std::vector<std::int32_t> pair_a;
  std::vector<std::int32_t> pair_b;
  std::vector<std::string> pair_labels;
  std::vector<std::span<const double>> q, p;            // one per variable
  std::vector<std::span<const double>> pair_q, pair_p;  // one per pair
  std::span<const double> omega0, omega0_p;
  std::int32_t n_velmor = 5;  // classes of the global q
  double alpha = 0.05;
  std::int32_t xval = 0;  // folds of the global tree (10 in run mode 1)
};

// The comparison rows: variables, then pairs, then "all", each group by
// decreasing mean local q (ties keep creation order). Status 7 when the
// lists do not fit together; Cancelled passes through from the tree.
std::vector<ComparisonRow> global_benchmark(const BenchmarkInput& in, Context* context);

}  // namespace velmor::methods::lisp
