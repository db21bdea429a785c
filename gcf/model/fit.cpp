/*
 * Builds column-major predictor matrices from chosen model columns at chosen rows, fits one random
 * forest on training rows and predicts test rows, and scores predictions by R² and RMSE.
 * fit_predict resolves variable names to columns once and uses that one column list for both the
 * training and the test matrix, so both share one column order. fit_predict and metrics are
 * templates over the arithmetic policy, explicitly instantiated here for three policies.
 * check_response refuses a response whose sums of squares overflow or that does not vary.
 */
#include "gcf/model/fit.hpp"

#include <cmath>

#include "core/error.hpp"
#include "gcf/model/arith.hpp"
#include "learners/randomforest/random_forest.hpp"
#include "rcompat/spread.hpp"

namespace velmor::gcf {

std::vector<double> model_matrix(const std::vector<const std::vector<double>*>& cols,
                           const std::vector<std::int64_t>& rows) {
  const std::size_t m = rows.size();
  // The result holds one block of m values per column, so column j at row position i lands at j *
  // m + i. Example: two columns and rows {4, 1} give {c0[4], c0[1], c1[4], c1[1]}.
  std::vector<double> out(m * cols.size());
  for (std::size_t j = 0; j < cols.size(); ++j) {
    const std::vector<double>& c = *cols[j];
    for (std::size_t i = 0; i < m; ++i) {
      const std::int64_t r = rows[i];
      // The row is tested against each column in turn, so a column shorter than the others still
      // fails instead of being read past its end.
      if (r < 0 || static_cast<std::uint64_t>(r) >= c.size()) {
        throw_error(VELMOR_E_INTERNAL, "Internal error: a model row lies outside the model data.",
                    "内部错误:模型行超出模型数据范围。");
      }
      out[j * m + i] = c[static_cast<std::size_t>(r)];
    }
  }
  return out;
}

template <class P>
std::vector<double> fit_predict(const ModelData<P>& data, const std::vector<std::string>& vars,
                                const std::vector<std::int64_t>& train_rows, const std::vector<double>& y,
                                const std::vector<std::int64_t>& test_rows, std::int32_t trees, std::int32_t seed) {
  std::vector<const std::vector<double>*> cols;
  for (const std::string& v : vars) {
    // index gives -1 for an unknown name, which is then skipped; a name listed twice pushes the
    // same column twice, so p counts kept entries, not distinct columns.
    const std::int64_t k = data.index(v);
    if (k >= 0 && static_cast<std::size_t>(k) < data.columns.size()) cols.push_back(&data.columns[k]);
  }
  const std::size_t p = cols.size();
  const std::vector<double> x = model_matrix(cols, train_rows);
  // The forest is centred on the two-pass mean of the training responses.
  const double centre = two_pass_mean(y.data(), y.size());
  // For p at most 5, floor(p / 3) is at most 1, so this equals max(1, floor(p / 3)) for every p.
  // Example: p = 7 gives 2, p = 4 gives 1, p = 2 gives 1.
  const std::int32_t mtry = p > 5 ? static_cast<std::int32_t>(p / 3) : 1;
  // The matrix goes in with train_rows.size() rows and p columns, matching the column-major layout
  // built by model_matrix.
  const forest::RandomForestModel model = forest::fit_random_forest(
      x.data(), x.size(), y.data(), y.size(), train_rows.size(), p, trees, mtry, 5, seed, centre, true);
  // The test matrix reuses cols, so its columns line up with those the forest was trained on.
  const std::vector<double> z = model_matrix(cols, test_rows);
  return forest::predict_random_forest(model, z.data(), z.size(), test_rows.size());
}

template <class P>
std::pair<double, double> metrics(const std::vector<double>& observed, const std::vector<double>& predicted) {
  // Only the first observed.size() predictions are scored; any extra predictions are ignored.
  if (predicted.size() < observed.size()) {
    throw_error(VELMOR_E_INTERNAL, "Internal error: fewer predictions than observations.",
                "内部错误:预测值少于观测值。");
  }
  const std::size_t n = observed.size();
  const double dn = static_cast<double>(n);
  // The R policies use two_pass_mean for the mean and for the mean squared residual; the other
  // branch sums once and divides SSE by n. Example: observed {1, 2, 3}, predicted {1, 2, 4}: mean
  // 2, SSE 1, SST 2, so R² = 0.5 and RMSE = sqrt(1/3) ≈ 0.577.
  if constexpr (P::r_form) {
    const double mean = two_pass_mean(observed.data(), n);
    std::vector<double> r(n);
    double sse = 0.0;
    double sst = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double e = observed[i] - predicted[i];
      r[i] = e * e;
      sse = sse + r[i];
      const double d = observed[i] - mean;
      sst = sst + d * d;
    }
    return {1.0 - sse / sst, std::sqrt(two_pass_mean(r.data(), n))};
  } else {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum = sum + observed[i];
    const double mean = sum / dn;
    double sse = 0.0;
    double sst = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double e = observed[i] - predicted[i];
      sse = sse + e * e;
      const double d = observed[i] - mean;
      sst = sst + d * d;
    }
    return {1.0 - sse / sst, std::sqrt(sse / dn)};
  }
}

// Explicit instantiations for each arithmetic policy let callers in other files link against these
// template definitions, which live only in this .cpp.
#define VELMOR_GCF_FIT(P)                                                                                        \
  template std::vector<double> fit_predict<P>(const ModelData<P>&, const std::vector<std::string>&,              \
                                              const std::vector<std::int64_t>&, const std::vector<double>&,      \
                                              const std::vector<std::int64_t>&, std::int32_t, std::int32_t);     \
  template std::pair<double, double> metrics<P>(const std::vector<double>&, const std::vector<double>&);
VELMOR_GCF_FIT(SwiftArith)
VELMOR_GCF_FIT(RLinuxArith)
VELMOR_GCF_FIT(RArm64Arith)
#undef VELMOR_GCF_FIT

void check_response(const std::vector<double>& y, const std::string& name) {
  const r::SpreadTexts texts{"model", "建模", "its random forests and their R² are undefined. Choose a response that varies",
                            "其随机森林及 R² 无定义。请选择有变化的响应变量"};
  // Overflow is tested before constancy, so a response that is both constant and overflowing is
  // reported as overflowing.
  if (r::sum_squares_overflow(y))
    r::throw_overflowing_variable(name, texts, "the sums of squares of its forests overflow", "随机森林的平方和溢出");
  if (r::spread_of(y) == r::Spread::kConstant) r::throw_constant_variable(name, texts);
}

}  // namespace velmor::gcf
