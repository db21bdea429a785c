/*
 * Builds the rows of the global benchmark. global_benchmark first checks that the input lists fit
 * together. Then, for each variable, each pair and ω0, it forms class codes over all points, takes
 * gd_q_lisp of y on them as the global q, and sets that beside the local summary from
 * comparison_row. The scratch code vectors are shared across these steps and overwritten each
 * time. The rows are then reordered by group and by decreasing mean local q.
 */
#include "methods/lisp/comparison.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "core/error.hpp"
#include "methods/lisp/local_measures.hpp"
#include "rcompat/order.hpp"
#include "rcompat/rinterface.hpp"
#include "rcompat/summary.hpp"

namespace velmor::methods::lisp {
namespace {

[[noreturn]] void throw_benchmark_mismatch(const char* what) {
  throw_error(VELMOR_E_INTERNAL, std::string("The global benchmark got mismatched inputs: ") + what + ".",
              std::string("全局基准的输入不匹配:") + what + "。");
}

// Every per-variable list must match names in length and every x must match y. Each pair must name
// two variables in range, and each q list must match its p list. Any mismatch raises the internal
// error naming the kind of list.
void check_input(const BenchmarkInput& in) {
  const std::size_t n = in.y.size();
  const std::size_t nx = in.xs.size();
  if (in.names.size() != nx || in.q.size() != nx || in.p.size() != nx) throw_benchmark_mismatch("variables");
  for (std::size_t k = 0; k < nx; ++k) {
    if (in.xs[k].size() != n || in.q[k].size() != in.p[k].size()) throw_benchmark_mismatch("variables");
  }
  const std::size_t np = in.pair_a.size();
  if (in.pair_b.size() != np || in.pair_labels.size() != np || in.pair_q.size() != np ||
      in.pair_p.size() != np) {
    throw_benchmark_mismatch("pairs");
  }
  for (std::size_t j = 0; j < np; ++j) {
    const auto a = in.pair_a[j], b = in.pair_b[j];
    if (a < 0 || b < 0 || static_cast<std::size_t>(a) >= nx || static_cast<std::size_t>(b) >= nx ||
        in.pair_q[j].size() != in.pair_p[j].size()) {
      throw_benchmark_mismatch("pairs");
    }
  }
  if (in.omega0.size() != in.omega0_p.size()) throw_benchmark_mismatch("omega0");
}

// Sort key of the group: "variable" before "pair" before anything else, which here is "all".
double group_rank(const std::string& group) {
  if (group == "variable") return 1.0;
  if (group == "pair") return 2.0;
  return 3.0;
}

}  // namespace

// min and max start at the first q and move only on strict comparisons, so the first smallest and
// largest win. NaN never replaces them, but a leading NaN keeps both NaN.
ComparisonRow comparison_row(std::string group, std::string variable, std::span<const double> local_q,
                             std::span<const double> local_p, gd::FactorQ global, double alpha) {
  if (local_q.size() != local_p.size()) throw_benchmark_mismatch("local q and p");
  ComparisonRow row;
  row.group = std::move(group);
  row.variable = std::move(variable);
  row.local_mean = r::mean(local_q, false);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  row.local_min = local_q.empty() ? nan : local_q[0];
  row.local_max = row.local_min;
  for (const double v : local_q) {
    if (v < row.local_min) row.local_min = v;
    if (v > row.local_max) row.local_max = v;
  }
  std::vector<std::int32_t> flags(local_p.size());
  // p below alpha counts as significant and NaN does not: p {0.01, 0.2, 0.04, 0.5} with alpha 0.05
  // gives 50.
  for (std::size_t i = 0; i < local_p.size(); ++i) flags[i] = local_p[i] < alpha ? 1 : 0;
  row.sig_percent = r::mean(std::span<const std::int32_t>(flags), false) * 100.0;
  row.global_q = global.q;
  row.global_p = global.p;
  return row;
}

std::vector<ComparisonRow> global_benchmark(const BenchmarkInput& in, Context* context) {
  check_input(in);
  // A row whose codes cannot be formed keeps R's NA for both global q and p.
  const gd::FactorQ na{R_NaReal, R_NaReal};
  std::vector<ComparisonRow> rows;
  rows.reserve(in.xs.size() + in.pair_a.size() + 1);

  std::vector<std::int32_t> codes, other, crossed;
  std::int32_t K = 0, K_other = 0, L = 0;
  for (std::size_t k = 0; k < in.xs.size(); ++k) {
    gd::FactorQ global = na;
    if (class_codes(in.xs[k], in.n_velmor, codes, K)) global = gd::gd_q_lisp(in.y, codes, K);
    rows.push_back(comparison_row("variable", in.names[k], in.q[k], in.p[k], global, in.alpha));
  }
  for (std::size_t j = 0; j < in.pair_a.size(); ++j) {
    gd::FactorQ global = na;
    const auto a = static_cast<std::size_t>(in.pair_a[j]), b = static_cast<std::size_t>(in.pair_b[j]);
    // A pair needs codes for both variables; crossing them gives L classes.
    if (class_codes(in.xs[a], in.n_velmor, codes, K) && class_codes(in.xs[b], in.n_velmor, other, K_other)) {
      interaction_codes(codes, K, other, K_other, crossed, L);
      global = gd::gd_q_lisp(in.y, crossed, L);
    }
    rows.push_back(comparison_row("pair", in.pair_labels[j], in.pair_q[j], in.pair_p[j], global, in.alpha));
  }
  {
    gd::FactorQ global = na;
    if (rpart_zones(in.y, in.xs, in.names, in.xval, 1, codes, L, context)) global = gd::gd_q_lisp(in.y, codes, L);
    rows.push_back(comparison_row("all", "omega0", in.omega0, in.omega0_p, global, in.alpha));
  }

  std::vector<double> rank(rows.size()), negated_mean(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    rank[r] = group_rank(rows[r].group);
    negated_mean[r] = -rows[r].local_mean;
  }
  // Negating the mean lets an ascending order put the largest mean first within each group.
  const std::vector<std::int32_t> order =
      r::order(std::vector<std::span<const double>>{rank, negated_mean}, r::NaLast::last, false);
  std::vector<ComparisonRow> ordered;
  ordered.reserve(rows.size());
  // order gives 1-based positions, hence the minus one.
  for (const std::int32_t o : order) ordered.push_back(std::move(rows[static_cast<std::size_t>(o) - 1]));
  return ordered;
}

}  // namespace velmor::methods::lisp
