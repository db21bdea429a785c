// The cross-validation of the gos method. The two schedules differ only in how
// much work they share: both see the same splits (seeded by the repeat
// number) and the kernel paths return the same bits, so every number agrees.
#include "methods/gos/cv.hpp"
#include "methods/gos/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/stage_progress.hpp"
#include "rcompat/least_squares.hpp"
#include "rcompat/random.hpp"
#include "rcompat/summary.hpp"

namespace velmor::methods::gos {

namespace {

// The rank tolerance that lm_fit uses for the linear baseline.
constexpr double kLinearTolerance = 1e-7;

[[noreturn]] void throw_undefined_optimum(const std::string& list) {
  throw_error(VELMOR_E_COMPUTATION,
              "GOS: the mean cross-validation RMSE is NaN for κ = " + list +
                  ", so the optimal κ is undefined (geosimilarity's gos_bestkappa() returns NA). In every repeat "
                  "some test sample got a NaN prediction: its similarities to all training samples underflow to 0 "
                  "(covariate values far outside the others), or the test set is too small. Remove or check such "
                  "samples, or use more repeats or another training share.",
              "GOS:κ = " + list +
                  " 的平均交叉验证 RMSE 为 NaN,最优 κ 无定义(geosimilarity 的 gos_bestkappa() 返回 NA)。"
                  "每次重复中都有测试样本的预测为 NaN:它与全部训练样本的相似度下溢为 0(协变量取值远离其他样本),"
                  "或测试集太小。请删除或检查这些样本,或增加重复次数、调整训练集比例。");
}

void warn_rank_deficient(Context& ctx) {
  ctx.warn("Linear regression: prediction from a rank-deficient fit (collinear covariates).",
           "线性回归:模型秩亏(协变量共线),预测可能不可靠。");
}

[[noreturn]] void throw_too_many_rows() {
  throw_error(VELMOR_E_INVALID_INPUT, "GOS: too many samples for the linear model (2^31 or more).",
              "GOS:线性模型的样本过多(2^31 个或更多)。");
}

// A plain sum over the count: one NaN makes the mean NaN, and an empty span gives 0/0, which is
// NaN.
double plain_mean(std::span<const double> v) {
  double s = 0.0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}

// Returns kappas.size() when no κ equals exactly 1.0; parallel_schedule reads that as "absent".
std::size_t index_of_one(std::span<const double> kappas) {
  return static_cast<std::size_t>(std::find(kappas.begin(), kappas.end(), 1.0) - kappas.begin());
}

// One MAE/RMSE pair per repeat for each of the three models.
struct ModelErrors {
  std::vector<Errors> gos, bcs, mlr;
};

// Repeats whose GOS or BCS predictions miss a test sample: a prediction is
// NaN only when the sample's similarities to every training sample underflow
// to 0, and then one NaN makes that model's accuracy mean NaN.
struct Unpredicted {
  std::size_t repeats = 0;
  std::int32_t first_repeat = 0;  // 1-based
  std::size_t first_row = 0;      // 1-based samples-table row

  // One repeat's predictions of both models for the test samples of s.
  void note(const SampleData& samples, const std::vector<std::size_t>& test, std::int32_t repeat,
            std::span<const double> gos, std::span<const double> bcs) {
    // Only the first missing test sample of a repeat is noted, and the return ends the scan, so
    // repeats counts repeats, not samples. first_repeat == 0 means nothing has been noted yet,
    // since repeats are numbered from 1. samples.rows maps the sample index to its table row, and
    // + 1 makes it 1-based.
    for (std::size_t j = 0; j < test.size() && j < gos.size() && j < bcs.size(); ++j) {
      if (!std::isnan(gos[j]) && !std::isnan(bcs[j])) continue;
      ++repeats;
      if (first_repeat == 0) {
        first_repeat = repeat;
        first_row = samples.rows[test[j]] + 1;
      }
      return;
    }
  }
};

void warn_missing_accuracy(const Settings& settings, const GosResult& result, const Unpredicted& u, Context& ctx) {
  const bool gos = std::isnan(result.gos_mae) || std::isnan(result.gos_rmse);
  const bool bcs = std::isnan(result.bcs_mae) || std::isnan(result.bcs_rmse);
  // No warning unless some accuracy is NaN and a missing prediction was actually noted.
  if ((!gos && !bcs) || u.repeats == 0) return;
  const std::string models = gos && bcs ? "GOS and BCS" : gos ? "GOS" : "BCS";
  const std::string models_zh = gos && bcs ? "GOS 与 BCS" : gos ? "GOS" : "BCS";
  const std::string k = std::to_string(u.repeats), n = std::to_string(settings.nrepeat);
  const std::string row = std::to_string(u.first_row), rep = std::to_string(u.first_repeat);
  ctx.warn("GOS: the MAE and RMSE of " + models + " are missing (NaN): in " + k + " of the " + n +
               " repeats a test sample has no prediction, because its similarities to every training sample "
               "underflow to 0 (covariate values far outside the training samples'; the first is samples row " +
               row + " in repeat " + rep + "). The choice of κ leaves those repeats out; check or remove such samples.",
           "GOS:" + models_zh + " 的 MAE 与 RMSE 缺失(NaN):" + n + " 次重复中有 " + k +
               " 次存在没有预测值的测试样本,因为它与全部训练样本的相似度下溢为 0(协变量取值远离训练样本;首个是第 " +
               rep + " 次重复中样本表第 " + row + " 行)。选择 κ 时已略去这些重复;请检查或删除这些样本。");
}

// best_kappa throws when any per-κ mean is NaN, so lambda is set only when every κ has a defined
// mean.
void finish_kappa_means(const Settings& settings, GosResult& result, Context& ctx, double accuracy_fraction) {
  const std::size_t nk = settings.kappas.size();
  result.cv_rmse.resize(nk);
  for (std::size_t i = 0; i < nk; ++i) result.cv_rmse[i] = r::mean(result.rmse_by_repeat[i], true);
  result.lambda_index = best_kappa(result.cv_rmse, settings.kappas);
  result.lambda = settings.kappas[static_cast<std::size_t>(result.lambda_index)];
  ctx.progress(accuracy_fraction, "accuracy");
}

// Run mode 1: every κ and every model remakes its splits and predicts alone.
void serial_schedule(const Settings& settings, const SampleData& samples, Context& ctx, GosResult& result) {
  // Splits are reseeded with the repeat number r + 1, so each pass rebuilds the same training and
  // test sets. The κ loop's progress runs from 0.02 to 0.52: with 5 κ, the third starts at 0.02 +
  // 0.5·2/5 = 0.22.
  const std::size_t nk = settings.kappas.size();
  const auto nr = static_cast<std::size_t>(settings.nrepeat);
  result.rmse_by_repeat.assign(nk, std::vector<double>(nr));
  for (std::size_t i = 0; i < nk; ++i) {
    ctx.progress(0.02 + (0.5 * static_cast<double>(i)) / static_cast<double>(nk), "κ = " + format_g7(settings.kappas[i]));
    for (std::size_t r = 0; r < nr; ++r) {
      const Split s = split_train_test(samples, static_cast<std::int32_t>(r + 1), settings.nsplit);
      const Prediction p = gos_predict(s.training_covariates, s.training_response, s.test_covariates, ctx,
                                       settings.kappas[i]);
      result.rmse_by_repeat[i][r] = mae_rmse(s.test_response, p.predictions).second;
    }
  }
  finish_kappa_means(settings, result, ctx, 0.52);

  // The predictions of each repeat, kept for the note on missing ones.
  std::vector<std::vector<double>> at_lambda(nr), at_one(nr);
  std::vector<std::vector<std::size_t>> tests(nr);
  // Both calls write tests for every repeat, and the second writes identical sets, because the
  // splits are reseeded the same way.
  const auto kernel_errors = [&](double kappa, std::vector<std::vector<double>>& kept) {
    std::vector<Errors> list;
    for (std::size_t r = 0; r < nr; ++r) {
      const Split s = split_train_test(samples, static_cast<std::int32_t>(r + 1), settings.nsplit);
      Prediction p = gos_predict(s.training_covariates, s.training_response, s.test_covariates, ctx, kappa);
      list.push_back(mae_rmse(s.test_response, p.predictions));
      kept[r] = std::move(p.predictions);
      tests[r] = s.test;
    }
    return list;
  };
  ModelErrors e;
  e.gos = kernel_errors(result.lambda, at_lambda);
  e.bcs = kernel_errors(1.0, at_one);
  Unpredicted unpredicted;
  for (std::size_t r = 0; r < nr; ++r) {
    unpredicted.note(samples, tests[r], static_cast<std::int32_t>(r + 1), at_lambda[r], at_one[r]);
  }
  // The linear baseline is scored on the same reseeded splits, so all three models are compared on
  // the same test samples.
  for (std::size_t r = 0; r < nr; ++r) {
    const Split s = split_train_test(samples, static_cast<std::int32_t>(r + 1), settings.nsplit);
    e.mlr.push_back(mae_rmse(s.test_response,
                             linear_baseline(s.training_covariates, s.training_response, s.test_covariates, ctx)));
  }
  mean_accuracy(result, e.gos, e.bcs, e.mlr);
  warn_missing_accuracy(settings, result, unpredicted, ctx);
  ctx.progress(0.72, "prediction");
}

// Run mode 0: one split and one kernel call for all κ (and κ = 1) per repeat;
// the accuracy comparison reuses those predictions.
void parallel_schedule(const Settings& settings, const SampleData& samples, Context& ctx, GosResult& result) {
  // κ = 1 is appended when absent, so the BCS predictions come from the same kernel call as all κ.
  // Example: κ = 0.5, 2, 4 becomes 0.5, 2, 4, 1 with one = 3. The RMSE table below covers only the
  // first nk entries, so an appended κ never enters the choice of λ.
  const std::size_t nk = settings.kappas.size();
  const auto nr = static_cast<std::size_t>(settings.nrepeat);
  std::vector<double> extended = settings.kappas;
  if (index_of_one(extended) == extended.size()) extended.push_back(1.0);
  const std::size_t one = index_of_one(extended);

  std::vector<Split> splits;
  std::vector<KappaPredictions> predicted;
  splits.reserve(nr);
  predicted.reserve(nr);
  for (std::size_t r = 0; r < nr; ++r) {
    const std::string stage = "repeat " + std::to_string(r + 1);
    // Repeat r owns progress from 0.02 + 0.6·r/nr to 0.02 + 0.6·(r + 1)/nr; with 4 repeats, r = 1
    // runs from 0.17 to 0.32.
    const double from = 0.02 + (0.6 * static_cast<double>(r)) / static_cast<double>(nr);
    ctx.progress(from, stage);
    splits.push_back(split_train_test(samples, static_cast<std::int32_t>(r + 1), settings.nsplit));
    const Split& s = splits.back();
    // The kernel's points move the records within the repeat.
    StageProgress kernel(ctx, from, 0.02 + (0.6 * static_cast<double>(r + 1)) / static_cast<double>(nr), stage);
    // All splits and predictions are kept, so the accuracy pass below reuses them without new
    // kernel calls.
    predicted.push_back(
        gos_fast(s.training_covariates, s.training_response, s.test_covariates, extended, -1, ctx, &kernel));
  }
  result.rmse_by_repeat.assign(nk, std::vector<double>(nr));
  for (std::size_t i = 0; i < nk; ++i) {
    for (std::size_t r = 0; r < nr; ++r) {
      result.rmse_by_repeat[i][r] = mae_rmse(splits[r].test_response, predicted[r].predictions[i]).second;
    }
  }
  finish_kappa_means(settings, result, ctx, 0.65);

  ModelErrors e;
  Unpredicted unpredicted;
  // lambda_index also indexes extended, because an appended κ = 1 sits after all original entries.
  const auto lambda = static_cast<std::size_t>(result.lambda_index);
  for (std::size_t r = 0; r < nr; ++r) {
    const Split& s = splits[r];
    e.gos.push_back(mae_rmse(s.test_response, predicted[r].predictions[lambda]));
    e.bcs.push_back(mae_rmse(s.test_response, predicted[r].predictions[one]));
    unpredicted.note(samples, s.test, static_cast<std::int32_t>(r + 1), predicted[r].predictions[lambda],
                     predicted[r].predictions[one]);
    e.mlr.push_back(mae_rmse(s.test_response,
                             linear_baseline(s.training_covariates, s.training_response, s.test_covariates, ctx)));
  }
  mean_accuracy(result, e.gos, e.bcs, e.mlr);
  warn_missing_accuracy(settings, result, unpredicted, ctx);
  ctx.progress(0.7, "prediction");
}

}  // namespace

// Draws floor(nsplit·n) distinct 1-based indices, without replacement, from a generator seeded
// with the repeat. The training set keeps the draw order and the test set ascending order.
// Example: n = 10 and nsplit = 0.7 give 7 training and 3 test samples.
Split split_train_test(const SampleData& samples, std::int32_t repeat, double nsplit) {
  const std::size_t n = samples.response.size();
  const double size = std::floor(nsplit * static_cast<double>(n));
  r::RRandom rng(repeat);
  const std::vector<long long> drawn = rng.sample_int(static_cast<double>(n), static_cast<long long>(size), false);
  Split s;
  std::vector<char> in_training(n, 0);
  s.training.reserve(drawn.size());
  for (long long d : drawn) {
    const auto k = static_cast<std::size_t>(d - 1);
    s.training.push_back(k);
    in_training[k] = 1;
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (!in_training[k]) s.test.push_back(k);
  }
  s.training_covariates = select_rows(samples.covariates, s.training);
  s.test_covariates = select_rows(samples.covariates, s.test);
  for (std::size_t k : s.training) s.training_response.push_back(samples.response[k]);
  for (std::size_t k : s.test) s.test_response.push_back(samples.response[k]);
  return s;
}

Errors mae_rmse(std::span<const double> observed, std::span<const double> predicted) {
  // Mismatched lengths throw std::invalid_argument. Example: observed 1, 2, 3 against predicted 1,
  // 3, 5 gives MAE (0 + 1 + 2)/3 = 1 and RMSE sqrt((0 + 1 + 4)/3) ≈ 1.29.
  if (observed.size() != predicted.size()) throw std::invalid_argument("mae_rmse: lengths differ");
  std::vector<double> absolute(observed.size()), squared(observed.size());
  for (std::size_t k = 0; k < observed.size(); ++k) {
    const double d = observed[k] - predicted[k];
    absolute[k] = std::fabs(d);
    squared[k] = d * d;
  }
  return {r::mean(absolute, false), std::sqrt(r::mean(squared, false))};
}

std::int64_t best_kappa(std::span<const double> cv_rmse, std::span<const double> kappas) {
  std::string undefined;
  // Every NaN κ is gathered into one message before any choice is made.
  for (std::size_t i = 0; i < cv_rmse.size(); ++i) {
    if (!std::isnan(cv_rmse[i])) continue;
    if (!undefined.empty()) undefined += ", ";
    undefined += format_g7(kappas[i]);
  }
  if (!undefined.empty()) throw_undefined_optimum(undefined);
  std::size_t best = 0;
  // Only a strictly smaller RMSE replaces the best, so ties keep the earlier κ.
  for (std::size_t i = 1; i < cv_rmse.size(); ++i) {
    if (cv_rmse[i] < cv_rmse[best]) best = i;
  }
  return static_cast<std::int64_t>(best);
}

std::vector<double> linear_baseline(const Matrix& training, std::span<const double> response, const Matrix& test,
                                    Context& ctx) {
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  // The limits match the int32 sizes that lm_fit and r_matvec take.
  if (training.rows > kMax || test.rows > kMax || training.cols >= std::numeric_limits<std::int32_t>::max()) {
    throw_too_many_rows();
  }
  const std::size_t n = training.rows;
  const std::int32_t p = training.cols + 1;
  // Column-major design of n rows. The buffer starts filled with 1.0, so the first n entries form
  // the intercept column, and the training values, read as column-major, follow it.
  std::vector<double> design(n * static_cast<std::size_t>(p), 1.0);
  std::copy(training.values.begin(), training.values.end(), design.begin() + static_cast<std::ptrdiff_t>(n));
  const models::LmFit fit = models::lm_fit(design.data(), design.size(), static_cast<std::int32_t>(n), p,
                                           response.data(), response.size(), kLinearTolerance);
  if (fit.rank < p) warn_rank_deficient(ctx);

  // The test design over the kept columns, in pivot order.
  const std::size_t m = test.rows;
  const auto rank = static_cast<std::size_t>(fit.rank);
  std::vector<double> kept(m * rank);
  std::vector<double> coefficients(rank);
  for (std::size_t k = 0; k < rank; ++k) {
    const std::int32_t column = fit.qr.pivot[k];  // 1-based; 1 is the intercept
    coefficients[k] = fit.coefficients[static_cast<std::size_t>(column) - 1];
    double* out = kept.data() + k * m;
    if (column == 1) {
      std::fill(out, out + m, 1.0);
    } else {
      const std::size_t c = static_cast<std::size_t>(column) - 2;
      std::copy_n(test.values.begin() + static_cast<std::ptrdiff_t>(c * m), m, out);
    }
  }
  return models::r_matvec(kept.data(), kept.size(), static_cast<std::int32_t>(m), fit.rank, coefficients.data(),
                          coefficients.size());
}

void mean_accuracy(GosResult& result, std::span<const Errors> gos, std::span<const Errors> bcs,
                   std::span<const Errors> mlr) {
  // Plain means, so a NaN error in any repeat leaves that model's MAE or RMSE NaN;
  // warn_missing_accuracy reacts to exactly that.
  const auto means = [](std::span<const Errors> list, double& mae, double& rmse) {
    std::vector<double> a, b;
    for (const Errors& e : list) {
      a.push_back(e.first);
      b.push_back(e.second);
    }
    mae = plain_mean(a);
    rmse = plain_mean(b);
  };
  means(gos, result.gos_mae, result.gos_rmse);
  means(bcs, result.bcs_mae, result.bcs_rmse);
  means(mlr, result.mlr_mae, result.mlr_rmse);
}

void cross_validate(const Settings& settings, const SampleData& samples, Context& ctx, GosResult& result) {
  // The serial run mode takes serial_schedule and any other mode parallel_schedule; beyond the
  // shared work, the two differ in their progress points, ending at 0.72 and 0.7.
  if (ctx.mode() == Mode::serial) {
    serial_schedule(settings, samples, ctx, result);
  } else {
    parallel_schedule(settings, samples, ctx, result);
  }
}

}  // namespace velmor::methods::gos
