// Cross-validation over κ: the random splits, λ, the linear baseline and the
// two schedules (serial per κ, parallel per repeat) giving the same numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "core/error.hpp"
#include "gos_support.hpp"
#include "methods/gos/cv.hpp"
#include "rcompat/summary.hpp"
#include "support/errors.hpp"
#include "support/numbers.hpp"

namespace {

using velmor::Context;
using velmor::Mode;
using namespace velmor::methods::gos;
using velmor::testing::near_or_both_nan;
using velmor::testing::read_csv;
using velmor::testing::same_bits;

using velmor::testing::kNaN;

// The 200 samples of the kernel oracle, with the response in column 4 and
// the extra covariate x4 = x1 + 2 * x2 when asked.
SampleData oracle_samples(bool collinear = false) {
  SampleData s;
  const auto rows = read_csv("gos/kernel_train.csv");
  // Covariates are columns 0..2. Values are stored column by column, so appending 200 values adds
  // a whole fourth column.
  s.covariates = velmor::testing::oracle_matrix("gos/kernel_train.csv", 0, 3);
  if (collinear) {
    for (std::size_t r = 0; r < rows.size(); ++r) s.covariates.values.push_back(s.covariates.at(r, 0) + 2 * s.covariates.at(r, 1));
    s.covariates.cols = 4;
  }
  // The response is CSV column 3, and rows map one to one onto sample indices.
  s.response = velmor::testing::column(rows, 3);
  for (std::size_t r = 0; r < rows.size(); ++r) s.rows.push_back(r);
  s.table_rows = static_cast<std::int64_t>(rows.size());
  return s;
}

// Small deterministic samples: a = i, b = i² mod 7, response i / 2. table_rows is left at its
// default.
SampleData sequence_samples(std::size_t n) {
  SampleData s;
  std::vector<double> a, b;
  for (std::size_t i = 0; i < n; ++i) {
    a.push_back(static_cast<double>(i));
    b.push_back(static_cast<double>(i * i % 7));
    s.response.push_back(static_cast<double>(i) * 0.5);
    s.rows.push_back(i);
  }
  s.covariates = velmor::testing::matrix_of({a, b});
  return s;
}

// Each CSV row gives n, nsplit, repeat and the 1-based draws, which are shifted to 0-based
// indices.
TEST(GosSplits, EqualRsSampleInt) {
  for (const auto& row : read_csv("gos/splits.csv")) {
    const auto n = static_cast<std::size_t>(std::stoul(row[0]));
    const double nsplit = std::stod(row[1]);
    const int rep = std::stoi(row[2]);
    std::vector<std::size_t> expected;
    std::istringstream draws(row[3]);
    for (std::size_t d; draws >> d;) expected.push_back(d - 1);
    const SampleData samples = sequence_samples(n);
    const Split s = split_train_test(samples, rep, nsplit);
    EXPECT_EQ(s.training, expected) << n << " " << nsplit << " " << rep;
    // Sizes: 31 with 0.5 gives 15 + 16, 30 with 0.9 gives 27 + 3.
    EXPECT_EQ(s.training.size(), static_cast<std::size_t>(std::floor(nsplit * static_cast<double>(n))));
    EXPECT_EQ(s.training.size() + s.test.size(), n);
    // Test indices are ascending, and each copied covariate and response row must match its source
    // sample.
    EXPECT_TRUE(std::is_sorted(s.test.begin(), s.test.end()));
    for (std::size_t k = 0; k < s.test.size(); ++k) {
      EXPECT_EQ(s.test_response[k], samples.response[s.test[k]]);
      EXPECT_EQ(s.test_covariates.at(k, 1), samples.covariates.at(s.test[k], 1));
    }
    for (std::size_t k = 0; k < s.training.size(); ++k) {
      EXPECT_EQ(s.training_covariates.at(k, 0), samples.covariates.at(s.training[k], 0));
    }
  }
}

// Only a strictly smaller RMSE moves the choice, so equal values keep the first κ.
TEST(GosBestKappa, ChoosesTheFirstStrictMinimum) {
  const double kappas[] = {0.01, 0.03, 0.05, 0.2};
  const struct {
    std::vector<double> rmse;
    std::int64_t best;
  } rows[] = {
      {{3, 2, 2, 4}, 1},  // a tie picks the smaller κ
      {{1, 2, 3, 4}, 0},
      {{4, 3, 2, 1}, 3},
      {{2, 2, 2, 2}, 0},
  };
  for (const auto& r : rows) EXPECT_EQ(best_kappa(r.rmse, kappas), r.best);
}

// κ 0.05 has a finite mean, so the message names only 0.01 and 0.03.
TEST(GosBestKappa, NaNMeanIsStatusSixNamingEveryKappa) {
  const double kappas[] = {0.01, 0.03, 0.05};
  const double rmse[] = {kNaN, kNaN, 0.5};
  EXPECT_VELMOR_ERROR(
      best_kappa(rmse, kappas), 6,
      "GOS: the mean cross-validation RMSE is NaN for κ = 0.01, 0.03, so the optimal κ is undefined "
      "(geosimilarity's gos_bestkappa() returns NA). In every repeat some test sample got a NaN prediction: "
      "its similarities to all training samples underflow to 0 (covariate values far outside the others), "
      "or the test set is too small. Remove or check such samples, or use more repeats or another training "
      "share.",
      "GOS:κ = 0.01, 0.03 的平均交叉验证 RMSE 为 NaN,最优 κ 无定义(geosimilarity 的 gos_bestkappa() 返回 NA)。"
      "每次重复中都有测试样本的预测为 NaN:它与全部训练样本的相似度下溢为 0(协变量取值远离其他样本),"
      "或测试集太小。请删除或检查这些样本,或增加重复次数、调整训练集比例。");
}

// MAE = (1 + 0 + 3) / 3 = 4/3 and RMSE = sqrt((1 + 0 + 9) / 3). One NaN prediction makes both NaN.
TEST(GosErrors, MaeAndRmseFollowRsMean) {
  const double obs[] = {1, 2, 4};
  const double pred[] = {2, 2, 1};
  const Errors e = mae_rmse(obs, pred);
  EXPECT_DOUBLE_EQ(e.first, 4.0 / 3.0);
  EXPECT_DOUBLE_EQ(e.second, std::sqrt(10.0 / 3.0));
  const double with_nan[] = {2, kNaN, 1};
  const Errors n = mae_rmse(obs, with_nan);
  EXPECT_TRUE(std::isnan(n.first));
  EXPECT_TRUE(std::isnan(n.second));
}

TEST(GosLinearBaseline, EqualsLmFitOverThePivot) {
  const auto expected = read_csv("gos/linear_expected.csv");
  const SampleData all = oracle_samples(true);
  // The baseline is fitted on the first 120 samples.
  std::vector<std::size_t> first(120);
  for (std::size_t k = 0; k < first.size(); ++k) first[k] = k;
  const std::vector<double> y(all.response.begin(), all.response.begin() + 120);
  const Matrix points = velmor::testing::oracle_matrix("gos/kernel_points.csv", 0, 3);
  // The test points get the same x4 = x1 + 2 * x2 column as the collinear samples.
  Matrix points4 = points;
  for (std::size_t r = 0; r < points.rows; ++r) points4.values.push_back(points.at(r, 0) + 2 * points.at(r, 1));
  points4.cols = 4;
  const Matrix train4 = select_rows(all.covariates, first);
  // Truncating to 360 values drops x4, because the first three columns come first in column-major
  // storage.
  Matrix train3 = train4;
  train3.cols = 3;
  train3.values.resize(120 * 3);
  const struct {
    const Matrix* train;
    const Matrix* test;
    std::size_t column;
    std::size_t warnings;
  } cases[] = {{&train3, &points, 1, 0}, {&train4, &points4, 2, 1}};
  for (const auto& c : cases) {
    Context ctx(1, Mode::normal);
    const std::vector<double> p = linear_baseline(*c.train, y, *c.test, ctx);
    ASSERT_EQ(p.size(), expected.size());
    for (std::size_t k = 0; k < p.size(); ++k) {
      // Expected predictions may be NaN, so NaN on both sides counts as equal.
      EXPECT_TRUE(near_or_both_nan(p[k], std::stod(expected[k][c.column]), 1e-12)) << c.column << " " << k;
    }
    const auto logs = ctx.take_logs();
    ASSERT_EQ(logs.size(), c.warnings);
    for (const auto& l : logs) {
      EXPECT_EQ(l.kind, 1);
      EXPECT_EQ(l.en, "Linear regression: prediction from a rank-deficient fit (collinear covariates).");
      EXPECT_EQ(l.zh, "线性回归:模型秩亏(协变量共线),预测可能不可靠。");
    }
  }
}

struct CvRun {
  GosResult result;
  std::vector<velmor::LogLine> logs;
  std::vector<std::string> progress;
};

// Runs cross-validation with a 0.5 training share and returns the result with the logs and
// progress records the context collected.
CvRun run_cv(const SampleData& samples, Mode mode, int threads, std::vector<double> kappas, int nrepeat = 3) {
  Settings settings;
  settings.kappas = std::move(kappas);
  settings.nrepeat = nrepeat;
  settings.nsplit = 0.5;
  CvRun run;
  Context ctx(threads, mode, velmor::testing::progress_recorder(run.progress));
  cross_validate(settings, samples, ctx, run.result);
  run.logs = ctx.take_logs();
  return run;
}

// Compares every number bitwise, so the schedules must agree exactly, not just within tolerance.
void expect_same_numbers(const GosResult& a, const GosResult& b) {
  EXPECT_TRUE(same_bits(a.cv_rmse, b.cv_rmse));
  ASSERT_EQ(a.rmse_by_repeat.size(), b.rmse_by_repeat.size());
  for (std::size_t i = 0; i < a.rmse_by_repeat.size(); ++i) EXPECT_TRUE(same_bits(a.rmse_by_repeat[i], b.rmse_by_repeat[i]));
  EXPECT_EQ(a.lambda_index, b.lambda_index);
  EXPECT_TRUE(same_bits({a.lambda, a.gos_mae, a.gos_rmse, a.bcs_mae, a.bcs_rmse, a.mlr_mae, a.mlr_rmse},
                        {b.lambda, b.gos_mae, b.gos_rmse, b.bcs_mae, b.bcs_rmse, b.mlr_mae, b.mlr_rmse}));
}

TEST(GosCrossValidation, RunModesAndThreadCountsAgree) {
  const SampleData samples = oracle_samples(true);
  const std::vector<double> kappas = {0.01, 0.05, 0.2};  // without 1: BCS still at κ = 1
  const CvRun serial = run_cv(samples, Mode::serial, 1, kappas);
  for (int threads : {1, 2, 8}) {
    // Thread counts 1, 2 and 8 all use the per-repeat schedule.
    const CvRun parallel = run_cv(samples, Mode::normal, threads, kappas);
    expect_same_numbers(serial.result, parallel.result);
    ASSERT_EQ(parallel.logs.size(), 3u);  // one rank warning per repeat
    // Repeat stages start 0.2 apart (0.02, 0.22, 0.42), then accuracy starts at 0.65 and
    // prediction at 0.7.
    EXPECT_EQ(velmor::testing::stage_starts(parallel.progress), (std::vector<std::string>{"0.02 repeat 1", "0.22 repeat 2", "0.42 repeat 3",
                                                             "0.65 accuracy", "0.7 prediction"}));
  }
  EXPECT_EQ(serial.logs.size(), 3u);
  // Serial κ stages start 1/6 apart (0.02, 0.1867, 0.3533), then accuracy starts at 0.52 and
  // prediction at 0.72.
  EXPECT_EQ(serial.progress, (std::vector<std::string>{"0.02 κ = 0.01", "0.1866666667 κ = 0.05", "0.3533333333 κ = 0.2",
                                                         "0.52 accuracy", "0.72 prediction"}));
  // cv_rmse is R's mean of the repeats; the accuracy means are plain means.
  for (std::size_t i = 0; i < kappas.size(); ++i) {
    EXPECT_EQ(serial.result.cv_rmse[i], velmor::r::mean(serial.result.rmse_by_repeat[i], true));
  }
  // λ is the κ at lambda_index.
  EXPECT_EQ(serial.result.lambda, kappas[static_cast<std::size_t>(serial.result.lambda_index)]);
}

// A sample far outside the others in x3 gets a NaN prediction in every repeat
// that tests it, and only there.
TEST(GosCrossValidation, NaNRepeatsAreDroppedFromCvRmseButNotFromAccuracy) {
  SampleData samples = oracle_samples();
  const Split s1 = split_train_test(samples, 1, 0.5);
  const Split s2 = split_train_test(samples, 2, 0.5);
  const Split s3 = split_train_test(samples, 3, 0.5);
  const auto in = [](const std::vector<std::size_t>& v, std::size_t k) {
    return std::find(v.begin(), v.end(), k) != v.end();
  };
  std::size_t far = 0;
  while (!(in(s1.test, far) && in(s2.training, far) && in(s3.training, far))) ++far;
  // Sets its x3 (column 2, at offset 2 * rows + far) to 1e6.
  samples.covariates.values[2 * samples.covariates.rows + far] = 1e6;

  const std::vector<double> kappas = {0.05, 0.2, 1.0};
  const CvRun serial = run_cv(samples, Mode::serial, 1, kappas);
  const CvRun parallel = run_cv(samples, Mode::normal, 8, kappas);
  expect_same_numbers(serial.result, parallel.result);
  for (std::size_t i = 0; i < kappas.size(); ++i) {
    const auto& r = serial.result.rmse_by_repeat[i];
    // Only repeat 1 tests the far sample, so only that repeat is NaN, for every κ.
    EXPECT_TRUE(std::isnan(r[0]));
    EXPECT_FALSE(std::isnan(r[1]) || std::isnan(r[2]));
    // cv_rmse averages repeats 2 and 3 alone.
    EXPECT_EQ(serial.result.cv_rmse[i], velmor::r::mean(std::vector<double>{r[1], r[2]}, false));
  }
  // The GOS and BCS accuracy values are NaN while the linear baseline stays finite.
  for (double v : {serial.result.gos_mae, serial.result.gos_rmse, serial.result.bcs_mae, serial.result.bcs_rmse}) {
    EXPECT_TRUE(std::isnan(v));
  }
  EXPECT_FALSE(std::isnan(serial.result.mlr_rmse));
}

TEST(GosCrossValidation, KappaNaNInEveryRepeatStopsTheRun) {
  SampleData samples = oracle_samples();
  // One far sample in the test part of every split.
  const auto in = [](const std::vector<std::size_t>& v, std::size_t k) {
    return std::find(v.begin(), v.end(), k) != v.end();
  };
  const Split s1 = split_train_test(samples, 1, 0.5);
  const Split s2 = split_train_test(samples, 2, 0.5);
  const Split s3 = split_train_test(samples, 3, 0.5);
  std::size_t far = 0;
  while (!(in(s1.test, far) && in(s2.test, far) && in(s3.test, far))) ++far;
  samples.covariates.values[2 * samples.covariates.rows + far] = 1e6;
  for (Mode mode : {Mode::serial, Mode::normal}) {
    const velmor::testing::Failure f = velmor::testing::failure_of([&] { run_cv(samples, mode, 2, {0.05, 1.0}); });
    EXPECT_EQ(f.status, 6);
    // Both κs are named, with 1.0 printed as "1", in serial and normal mode alike.
    EXPECT_NE(f.en.find("κ = 0.05, 1, so"), std::string::npos) << f.en;
  }
}

}  // namespace
