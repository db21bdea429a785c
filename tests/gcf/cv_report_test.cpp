// The cross-validation tables ("cv", "folds", "foldSelections") and the
// per-partition message, with its texts cut at whole characters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "gcf/model/cv_report.hpp"
#include "rcompat/rinterface.hpp"

#include "support/result_bits.hpp"
#include "support/result_lookup.hpp"
#include "support/utf8.hpp"

namespace {

using namespace velmor;
using namespace velmor::gcf;

// Plain quiet NaN, kept apart from R_NaReal (R's NA, itself a NaN with its own payload); the tests
// compare bit patterns so that the two never pass for each other.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using velmor::testing::double_bits;
using velmor::testing::valid_utf8;

// Fills only the partition, the four means and the two improvements; the SDs and pooled values
// keep whatever defaults PartitionSummary gives them.
PartitionSummary summary(const std::string& p, double r2b, double r2m, double rb, double rm, double r2imp,
                         double rimp) {
  PartitionSummary s;
  s.partition = p;
  s.r2_base_mean = r2b;
  s.r2_model_mean = r2m;
  s.rmse_base_mean = rb;
  s.rmse_model_mean = rm;
  s.r2_improvement = r2imp;
  s.rmse_improvement = rimp;
  return s;
}

// A partition without a counted fold, as the cross-validation leaves it.
PartitionSummary empty_summary(const std::string& p) {
  PartitionSummary s;
  s.partition = p;
  // Means, SDs and improvements become R's NA, while the pooled fields below get plain NaN;
  // ColumnsByPrefixAndValues checks that the table keeps this split.
  for (double* v : {&s.r2_base_mean, &s.r2_base_sd, &s.r2_model_mean, &s.r2_model_sd, &s.rmse_base_mean, &s.rmse_base_sd,
                    &s.rmse_model_mean, &s.rmse_model_sd, &s.r2_improvement, &s.rmse_improvement})
    *v = R_NaReal;
  s.pooled_r2_base = s.pooled_r2_model = s.pooled_rmse_base = s.pooled_rmse_model = kNaN;
  return s;
}

using velmor::testing::column_names;

// The fourteen numeric fields of s1 get 1 to 14 in the order listed below, so column k of the "cv"
// table must hold k in its first row, which pins down both the column order and which field feeds
// each column.
TEST(CvTables, ColumnsByPrefixAndValues) {
  CVResult cv;
  cv.partitions = {"spatial", "random"};
  PartitionSummary s1;
  s1.partition = "spatial";
  double v = 1;
  for (double* m : {&s1.r2_base_mean, &s1.r2_base_sd, &s1.r2_model_mean, &s1.r2_model_sd, &s1.rmse_base_mean, &s1.rmse_base_sd,
                    &s1.rmse_model_mean, &s1.rmse_model_sd, &s1.r2_improvement, &s1.rmse_improvement, &s1.pooled_r2_base,
                    &s1.pooled_r2_model, &s1.pooled_rmse_base, &s1.pooled_rmse_model})
    *m = v++;
  cv.summaries = {s1, empty_summary("random")};
  // Fields in order: partition, fold, n_test, n_selected, R² base and model, RMSE base and model,
  // selected names; columns 1 to 7 of "folds" follow the same order.
  FoldMetrics f1{"spatial", 2, 7, 3, 0.1, 0.2, 0.3, 0.4, {"elev", "slope", "elev_P_x"}};
  // No GCF variable chosen: one row per raw covariate still.
  FoldMetrics f2{"spatial", 3, (std::int64_t{1} << 32) + 5, 2, -0.5, kNaN, 1.5, 1.25, {"elev", "slope"}};
  // f2's n_test is 2^32 + 5, which does not fit the table's 32-bit integer column.
  cv.fold_metrics = {f1, f2};

  struct Case {
    ChartLabels labels;
    std::vector<std::string> cv_cols;
    std::vector<std::string> fold_cols;
  };
  // Only the lowercase second label shapes the column names (R2_gcf, pooled_RMSE_sda); R2_imp and
  // RMSE_imp keep fixed names whatever the labels are.
  const std::vector<Case> cases = {
      {ChartLabels{"GCF", "gcf", "GCF", false},
       {"partition", "R2_base", "R2_base_sd", "R2_gcf", "R2_gcf_sd", "RMSE_base", "RMSE_base_sd", "RMSE_gcf",
        "RMSE_gcf_sd", "R2_imp", "RMSE_imp", "pooled_R2_base", "pooled_R2_gcf", "pooled_RMSE_base",
        "pooled_RMSE_gcf"},
       {"partition", "fold", "n_test", "n_selected", "R2_base", "R2_gcf", "RMSE_base", "RMSE_gcf"}},
      {ChartLabels{"SDA", "sda", "X + SDA", true},
       {"partition", "R2_base", "R2_base_sd", "R2_sda", "R2_sda_sd", "RMSE_base", "RMSE_base_sd", "RMSE_sda",
        "RMSE_sda_sd", "R2_imp", "RMSE_imp", "pooled_R2_base", "pooled_R2_sda", "pooled_RMSE_base",
        "pooled_RMSE_sda"},
       {"partition", "fold", "n_test", "n_selected", "R2_base", "R2_sda", "RMSE_base", "RMSE_sda"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.labels.prefix);
    Result out;
    add_cv_table(out, cv, c.labels);
    // add_cv_table always appends three tables, in the order cv, folds, foldSelections.
    ASSERT_EQ(out.outputs.size(), 3u);
    EXPECT_EQ(out.outputs[0].id, "cv");
    EXPECT_EQ(out.outputs[1].id, "folds");
    EXPECT_EQ(out.outputs[2].id, "foldSelections");
    const Output& t = out.outputs[0];
    EXPECT_EQ(column_names(t), c.cv_cols);
    EXPECT_EQ(t.columns[0].string_values, (std::vector<std::optional<std::string>>{"spatial", "random"}));
    // Row 0 comes from s1 and row 1 from the empty "random" summary.
    for (std::size_t k = 1; k <= 14; ++k) {
      ASSERT_EQ(t.columns[k].double_values.size(), 2u);
      EXPECT_EQ(t.columns[k].double_values[0], static_cast<double>(k));
      // NA stays NA (means, SDs, improvements), NaN stays plain NaN (pooled).
      const double want = k <= 10 ? R_NaReal : kNaN;
      EXPECT_EQ(double_bits(t.columns[k].double_values[1]), double_bits(want)) << k;
    }
    const Output& f = out.outputs[1];
    EXPECT_EQ(column_names(f), c.fold_cols);
    EXPECT_EQ(f.columns[1].int_values, (std::vector<std::int32_t>{2, 3}));
    // 2^32 + 5 keeps only its low 32 bits, which are 5.
    EXPECT_EQ(f.columns[2].int_values, (std::vector<std::int32_t>{7, 5}));  // low 32 bits
    EXPECT_EQ(f.columns[3].int_values, (std::vector<std::int32_t>{3, 2}));
    EXPECT_EQ(f.columns[4].double_values, (std::vector<double>{0.1, -0.5}));
    EXPECT_EQ(double_bits(f.columns[5].double_values[1]), double_bits(kNaN));
    EXPECT_EQ(f.columns[7].double_values, (std::vector<double>{0.4, 1.25}));
    const Output& s = out.outputs[2];
    EXPECT_EQ(column_names(s), (std::vector<std::string>{"partition", "fold", "variable"}));
    // One row per selected variable: three for fold 2 and two for fold 3, so the fold number
    // repeats 2, 2, 2, 3, 3.
    EXPECT_EQ(s.columns[1].int_values, (std::vector<std::int32_t>{2, 2, 2, 3, 3}));
    EXPECT_EQ(s.columns[2].string_values,
              (std::vector<std::optional<std::string>>{"elev", "slope", "elev_P_x", "elev", "slope"}));
  }
}

// With no fold metrics, the cv table still has the summary's row, and folds and foldSelections
// keep their 8 and 3 columns with zero rows.
TEST(CvTables, NoCountedFold) {
  CVResult cv;
  cv.partitions = {"spatial"};
  cv.summaries = {empty_summary("spatial")};
  Result out;
  add_cv_table(out, cv, ChartLabels{"GCF", "gcf", "GCF", false});
  ASSERT_EQ(out.outputs.size(), 3u);
  EXPECT_EQ(out.outputs[0].columns[0].size(), 1u);
  EXPECT_EQ(out.outputs[1].columns.size(), 8u);
  EXPECT_EQ(out.outputs[1].columns[0].size(), 0u);
  EXPECT_EQ(out.outputs[2].columns.size(), 3u);
  EXPECT_EQ(out.outputs[2].columns[0].size(), 0u);
}

// Runs report_cv on a fresh one-thread context and returns every line it logged.
std::vector<LogLine> report(const std::vector<PartitionSummary>& summaries) {
  CVResult cv;
  cv.summaries = summaries;
  Context ctx(1, Mode::normal);
  report_cv(cv, ctx);
  return ctx.take_logs();
}

// With a positive baseline the R² gain is printed as the given percentage, for example (0.538 −
// 0.412) / 0.412 × 100 = 30.58, printed +30.6%. With a zero or negative baseline the message
// prints the plain difference (0.1234 − 0 → +0.123) and ignores the improvement passed in. A −inf
// baseline adds the constant-fold note, and a NaN RMSE improvement prints as "+nan%".
TEST(CvReport, Messages) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    PartitionSummary s;
    std::string en;
    std::string zh;
  };
  const std::vector<Case> cases = {
      {"worked example", summary("spatial", 0.412, 0.538, 1.25, 1.1, (0.538 - 0.412) / 0.412 * 100, 12.0),
       "Spatial-block CV: R² 0.412 → 0.538 (improvement +30.6%), RMSE 1.250 → 1.100 (improvement +12.0%).",
       "空间块交叉验证:R² 0.412 → 0.538(提高 +30.6%),RMSE 1.250 → 1.100(改善 +12.0%)。"},
      {"zero baseline", summary("random", 0.0, 0.1234, 2, 2.5, inf, -25.0),
       "Random CV: R² 0.000 → 0.123 (change +0.123), RMSE 2.000 → 2.500 (improvement -25.0%).",
       "随机交叉验证:R² 0.000 → 0.123(变化 +0.123),RMSE 2.000 → 2.500(改善 -25.0%)。"},
      {"negative baseline", summary("random", -0.2, -0.1, 1, 0.9, -50.0, 10.0),
       "Random CV: R² -0.200 → -0.100 (change +0.100), RMSE 1.000 → 0.900 (improvement +10.0%).",
       "随机交叉验证:R² -0.200 → -0.100(变化 +0.100),RMSE 1.000 → 0.900(改善 +10.0%)。"},
      {"constant test fold", summary("spatial", -inf, 0.3, 1, 0.5, kNaN, 50.0),
       "Spatial-block CV: R² -inf → 0.300 (not defined: a test fold's y is constant), RMSE 1.000 → 0.500 "
       "(improvement +50.0%).",
       "空间块交叉验证:R² -inf → 0.300(无定义:某折测试 y 无变化),RMSE 1.000 → 0.500(改善 +50.0%)。"},
      {"zero RMSE baseline", summary("random", 0.5, 0.5, 0, 0, 0, kNaN),
       "Random CV: R² 0.500 → 0.500 (improvement +0.0%), RMSE 0.000 → 0.000 (improvement +nan%).",
       "随机交叉验证:R² 0.500 → 0.500(提高 +0.0%),RMSE 0.000 → 0.000(改善 +nan%)。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each summary with values yields exactly one line of kind 0.
    const std::vector<LogLine> logs = report({c.s});
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].kind, 0);
    EXPECT_EQ(logs[0].en, c.en);
    EXPECT_EQ(logs[0].zh, c.zh);
  }
}

TEST(CvReport, OneMessagePerPartitionWithFolds) {
  const std::vector<LogLine> logs =
      report({empty_summary("spatial"), summary("random", 0.5, 0.6, 1, 0.9, 20, 10), empty_summary("random")});
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].en.substr(0, 10), "Random CV:");
}

// The RMSE is fixed at 1 so that only R² and n_test drive the warnings.
FoldMetrics fold(const std::string& p, std::int32_t k, std::int64_t n_test, double r2_base, double r2_model) {
  FoldMetrics f;
  f.partition = p;
  f.fold = k;
  f.n_test = n_test;
  f.r2_base = r2_base;
  f.r2_model = r2_model;
  f.rmse_base = f.rmse_model = 1;
  return f;
}

// Folds whose R² is undefined (a single or constant test response) leave the
// R² means infinite or NaN and their SDs and the improvement missing; a single
// fold leaves every SD missing. A warning after the partition's message says
// which.
TEST(CvReport, MissingColumnsAreExplained) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<FoldMetrics> folds;
    std::string en, zh;  // empty: no warning
  };
  // In the second case, random folds 1, 3 and 4 have an undefined R² (−inf or NaN), 3 of 4, and
  // folds 1 and 4 have n_test 1, giving "2 of them". The spatial fold is not counted because the
  // summary is for "random".
  const std::vector<Case> cases = {
      {"every R² defined", {fold("random", 1, 5, 0.2, 0.3), fold("random", 2, 4, 0.1, 0.4)}, "", ""},
      {"single and constant test folds",
       {fold("random", 1, 1, -inf, -inf), fold("random", 2, 2, 0.5, 0.6), fold("random", 3, 3, -inf, 0.2),
        fold("random", 4, 1, kNaN, kNaN), fold("spatial", 1, 1, -inf, -inf)},
       "Random cross-validation: the R² of 3 of the 4 folds is undefined because their test responses are constant "
       "(2 of them hold a single test sample), so the R² means are not finite and their standard deviations and the "
       "R² improvement are missing. Use fewer folds.",
       "随机交叉验证:4 折中有 3 折的 R² 无定义,因为其测试 y 无变化(其中 2 折只有一个测试样本),因此 R² 均值不是有限值,"
       "其标准差与 R² 改善缺失。请减少折数。"},
      {"one fold", {fold("random", 3, 6, 0.2, 0.3)},
       "Random cross-validation: only one fold could be computed, so the standard deviations over folds are missing.",
       "随机交叉验证:只能计算一折,因此各折的标准差缺失。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CVResult cv;
    // The summary is the same in every case; only the fold metrics whose partition matches it
    // decide the warning.
    cv.summaries = {summary("random", -inf, -inf, 1, 1, kNaN, 0)};
    cv.fold_metrics = c.folds;
    Context ctx(1, Mode::normal);
    report_cv(cv, ctx);
    const std::vector<LogLine> logs = ctx.take_logs();
    // logs[0] is always the partition's message; a warning, if any, follows it as kind 1.
    ASSERT_EQ(logs.size(), c.en.empty() ? 1u : 2u);
    EXPECT_EQ(logs[0].kind, 0);
    if (c.en.empty()) continue;
    EXPECT_EQ(logs[1].kind, 1);
    EXPECT_EQ(logs[1].en, c.en);
    EXPECT_EQ(logs[1].zh, c.zh);
  }
  // The spatial partition's folds belong to its own summary.
  CVResult cv;
  cv.summaries = {summary("spatial", -inf, -inf, 1, 1, kNaN, 0)};
  // Of the two spatial folds only fold 1 is undefined; the random fold is ignored.
  cv.fold_metrics = {fold("random", 1, 1, -inf, -inf), fold("spatial", 1, 1, -inf, -inf),
                     fold("spatial", 2, 3, 0.1, 0.2)};
  Context ctx(1, Mode::normal);
  report_cv(cv, ctx);
  const std::vector<LogLine> logs = ctx.take_logs();
  ASSERT_EQ(logs.size(), 2u);
  // rfind with position 0 checks that the text starts with this prefix.
  EXPECT_EQ(logs[1].en.rfind("Spatial-block cross-validation: the R² of 1 of the 2 folds is undefined", 0), 0u)
      << logs[1].en;
}

TEST(CvReport, LongTextsCutAtWholeCharacters) {
  // A huge negative R² mean (a constant test fold) makes the numbers long.
  const std::vector<LogLine> logs = report({summary("spatial", -1.7e31, -1.6e31, 1.7e30, 1.6e30, 5.9, 5.9)});
  ASSERT_EQ(logs.size(), 1u);
  // Each text is held to at most 199 bytes and is cut at a character boundary, so the UTF-8 stays
  // valid.
  EXPECT_LE(logs[0].en.size(), 199u);
  EXPECT_LE(logs[0].zh.size(), 199u);
  EXPECT_TRUE(valid_utf8(logs[0].en));
  EXPECT_TRUE(valid_utf8(logs[0].zh));
  // Both texts were longer than their buffers and lost at most a split character.
  EXPECT_GE(logs[0].en.size(), 197u);
  EXPECT_GE(logs[0].zh.size(), 197u);
  // 27 bytes: seven Chinese characters of 3 bytes each (21), ":" and "R" (23), "²" of 2 bytes
  // (25), then the space and the minus sign (27).
  EXPECT_EQ(logs[0].zh.substr(0, 27), "空间块交叉验证:R² -");
}

}  // namespace
