// Fold labels of the cross-validation (as R deals them), the folds that are
// fitted, and the per-policy mean and spread of fold metrics.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "gcf/model/arith.hpp"
#include "gcf/model/cross_validation.hpp"
#include "rcompat/random.hpp"
#include "rcompat/rinterface.hpp"

#include "support/errors.hpp"
#include "support/result_bits.hpp"

namespace {

using namespace velmor;
using namespace velmor::gcf;

// Reads one oracle text file under VELMOR_ORACLE_DIR/gcf line by line. A missing file is flagged
// by EXPECT_TRUE and then yields no lines, so the counters in FoldIds.EqualR fail as well.
std::vector<std::string> oracle_lines(const std::string& file) {
  std::ifstream in(std::string(VELMOR_ORACLE_DIR) + "/gcf/" + file);
  EXPECT_TRUE(in.good()) << file;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The words before " : " and the numbers after it.
struct OracleRow {
  // The words before the lone ":" token: the row kind, then the case arguments.
  std::vector<std::string> head;
  // The words after ":", the values R produced for that case.
  std::vector<std::string> values;
};

// Splits on whitespace. Only a token that is exactly ":" switches sides, so a colon glued to a
// word stays in that word, and a line with no colon puts everything into head.
OracleRow split_row(const std::string& line) {
  OracleRow r;
  std::istringstream in(line);
  bool after = false;
  for (std::string w; in >> w;) {
    if (w == ":") {
      after = true;
    } else {
      (after ? r.values : r.head).push_back(w);
    }
  }
  return r;
}

// std::stoi throws on a non-numeric word, which gtest reports as a failure of the running test.
std::vector<std::int32_t> ints_of(const std::vector<std::string>& words) {
  std::vector<std::int32_t> v;
  for (const std::string& w : words) v.push_back(std::stoi(w));
  return v;
}

// The block lists of the R script, by case name.
std::vector<std::string> oracle_blocks(const std::string& name) {
  // Case "three": 30 labels in three consecutive runs of ten.
  if (name == "three") {
    std::vector<std::string> b;
    for (const char* id : {"b1", "b2", "b3"})
      for (int i = 0; i < 10; ++i) b.emplace_back(id);
    return b;
  }
  // Case "mixed": 16 labels, with several blocks repeated at positions far apart.
  if (name == "mixed") return {"c", "a", "c", "b", "d", "a", "e", "f", "b", "g", "h", "e", "i", "j", "k", "d"};
  // Any other name gives 18 zero-padded labels such as "blk07", of which six blocks appear twice.
  std::vector<std::string> b;
  char buf[16];
  for (int v : {7, 3, 12, 1, 9, 4, 11, 2, 8, 5, 10, 6, 3, 7, 1, 12, 9, 2}) {
    std::snprintf(buf, sizeof buf, "blk%02d", v);
    b.emplace_back(buf);
  }
  return b;
}

// Each oracle line whose first word is "spatial" or "random" is replayed through the matching
// function and compared element by element. Summary lines are skipped here. Both counters must end
// above zero, so a file missing either kind fails.
TEST(FoldIds, EqualR) {
  int spatial = 0, random = 0;
  for (const std::string& line : oracle_lines("cv_folds.txt")) {
    const OracleRow row = split_row(line);
    SCOPED_TRACE(line);
    if (row.head[0] == "spatial") {
      const std::vector<std::string> blocks = oracle_blocks(row.head[1]);
      // For spatial rows, head[1] names the block list and head[2] and head[3] are the two integer
      // arguments, the first being k.
      EXPECT_EQ(spatial_fold_ids(blocks, std::stoi(row.head[2]), std::stoi(row.head[3])), ints_of(row.values));
      ++spatial;
    } else if (row.head[0] == "random") {
      // For random rows, head[1] is the sample count, read with stoll, and head[2] is k.
      EXPECT_EQ(random_fold_ids(std::stoll(row.head[1]), std::stoi(row.head[2]), std::stoi(row.head[3])),
                ints_of(row.values));
      ++random;
    }
  }
  EXPECT_GT(spatial, 0);
  EXPECT_GT(random, 0);
}

TEST(FoldIds, NoSamplesAndSampleInts) {
  // Zero samples, or an empty block list, give an empty label list.
  EXPECT_TRUE(random_fold_ids(0, 5, 1).empty());
  EXPECT_TRUE(spatial_fold_ids({}, 5, 36).empty());
  // R: set.seed(3); sample(c(10L, 20L, 30L, 40L)) gives the values at the
  // indices of set.seed(3); sample.int(4).
  const std::vector<std::int32_t> values = {10, 20, 30, 40};
  // Two generators seeded alike: b gives the reference index permutation and a is consumed by
  // sample_ints.
  r::RRandom a(3), b(3);
  const std::vector<long long> idx = b.sample_int(4, 4, false);
  const std::vector<std::int32_t> got = sample_ints(a, values, 4, -1, false);
  ASSERT_EQ(got.size(), 4u);
  // sample_int returns 1-based indices, hence idx - 1.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(got[i], values[static_cast<std::size_t>(idx[i] - 1)]);
  // More values asked than given is refused before any draw.
  r::RRandom c(3);
  // Asking for five of four values without replacement must throw.
  EXPECT_ANY_THROW(sample_ints(c, values, 5, -1, false));
}

std::vector<std::int32_t> folds_of(const std::vector<FoldPlan>& plans) {
  std::vector<std::int32_t> f;
  for (const FoldPlan& p : plans) f.push_back(p.fold);
  return f;
}

// A fold is planned only when it has test samples and at least 10 training samples, the rule the
// warning text states. Each plan lists its test and training indices and carries the partition
// index it was given.
TEST(FoldPlans, CountedFolds) {
  // 30 samples in three blocks, k = 5: folds 4 and 5 hold no sample.
  const std::vector<std::int32_t> spatial = spatial_fold_ids(oracle_blocks("three"), 5, 36);
  // Each block of ten lands in one fold, so every counted fold tests 10 samples and trains on the
  // other 20.
  const std::vector<FoldPlan> sp = plan_folds(spatial, 5, 0);
  EXPECT_EQ(folds_of(sp), (std::vector<std::int32_t>{1, 2, 3}));
  for (const FoldPlan& p : sp) {
    EXPECT_EQ(p.test.size(), 10u);
    EXPECT_EQ(p.train.size(), 20u);
    EXPECT_EQ(p.partition_index, 0);
  }
  // n = 12, k = 5: folds 1 and 2 hold three samples, leaving 9 to train.
  const std::vector<std::int32_t> r12 = random_fold_ids(12, 5, 1);
  const std::vector<FoldPlan> rp = plan_folds(r12, 5, 1);
  EXPECT_EQ(folds_of(rp), (std::vector<std::int32_t>{3, 4, 5}));
  for (const FoldPlan& p : rp) {
    EXPECT_EQ(p.partition_index, 1);
    EXPECT_EQ(p.test.size() + p.train.size(), 12u);
    // The test indices are exactly the samples labelled with the fold, the training indices are
    // all the rest, and both lists are ascending.
    for (std::int64_t i : p.test) EXPECT_EQ(r12[static_cast<std::size_t>(i)], p.fold);
    for (std::int64_t i : p.train) EXPECT_NE(r12[static_cast<std::size_t>(i)], p.fold);
    EXPECT_TRUE(std::is_sorted(p.test.begin(), p.test.end()));
    EXPECT_TRUE(std::is_sorted(p.train.begin(), p.train.end()));
  }
  // n = 11, k = 2: 5 and 6 training samples, no fold counts.
  EXPECT_TRUE(plan_folds(random_fold_ids(11, 2, 1), 2, 0).empty());
}

TEST(FoldPlans, NoFoldWarning) {
  const auto sp = no_fold_warning("spatial");
  EXPECT_EQ(sp.first,
            "Spatial-block cross-validation: no fold could be computed, because each needs at least 10 training "
            "samples and a test sample. Add samples or use fewer folds.");
  EXPECT_EQ(sp.second, "空间块交叉验证:没有一折能够计算,因为每折至少需要 10 个训练样本和测试样本。请增加样本或减少折数。");
  const auto rd = no_fold_warning("random");
  // Only prefixes are checked for the random kind. substr counts bytes, and the six bytes of the
  // Chinese prefix hold two UTF-8 characters.
  EXPECT_EQ(rd.first.substr(0, 31), "Random cross-validation: no fol");
  EXPECT_EQ(rd.second.substr(0, 6), "随机");
}

FoldMetrics fold_with(double r2b, double r2m, double rb, double rm) {
  FoldMetrics f;
  f.r2_base = r2b;
  f.r2_model = r2m;
  f.rmse_base = rb;
  f.rmse_model = rm;
  return f;
}

using velmor::testing::double_bits;

// Each summary line fills all four metrics with the same values, so every selector must reproduce
// R's mean and sd. All three arithmetic policies are held to 1e-15.
TEST(FoldSummaries, EqualR) {
  // Each R case fills one metric; the others carry copies of it.
  for (const std::string& line : oracle_lines("cv_folds.txt")) {
    const OracleRow row = split_row(line);
    if (row.head[0] != "summary") continue;
    SCOPED_TRACE(line);
    std::vector<double> v;
    // The case name picks the value list the R case used. An unknown name would leave v empty.
    if (row.head[1] == "three") v = {0.41, 0.38, 0.47};
    if (row.head[1] == "five") v = {1.25, 1.31, 0.98, 1.12, 1.4};
    if (row.head[1] == "neg") v = {-0.2, -0.1, -0.35, 0.05};
    std::vector<FoldMetrics> folds;
    for (double x : v) folds.push_back(fold_with(x, x, x, x));
    // values[0] is R's mean and values[1] its sd.
    const double mean = std::stod(row.values[0]);
    const double sd = std::stod(row.values[1]);
    for (FoldValue w : {FoldValue::r2_base, FoldValue::r2_model, FoldValue::rmse_base, FoldValue::rmse_model}) {
      const auto rl = summarize_folds<RLinuxArith>(folds, w);
      const auto ra = summarize_folds<RArm64Arith>(folds, w);
      const auto sw = summarize_folds<SwiftArith>(folds, w);
      // R on x86 sums in long double: within a few ulps.
      for (const auto& got : {rl, ra, sw}) {
        EXPECT_NEAR(got.first, mean, 1e-15);
        EXPECT_NEAR(got.second, sd, 1e-15);
      }
    }
  }
}

// With one fold the sd is undefined: the R policies give R's NA bit pattern, while the Swift
// policy gives a plain NaN that is not NA. With no folds, the R policy gives a non-NA NaN mean
// with an NA sd, and Swift gives NaN for both.
TEST(FoldSummaries, FewFoldsAndWhichValue) {
  const std::vector<FoldMetrics> one = {fold_with(0.3, 0.4, 1.5, 1.25)};
  for (const auto& got : {summarize_folds<RLinuxArith>(one, FoldValue::rmse_model),
                          summarize_folds<RArm64Arith>(one, FoldValue::rmse_model)}) {
    EXPECT_EQ(got.first, 1.25);
    EXPECT_EQ(double_bits(got.second), double_bits(R_NaReal));
  }
  const auto sw = summarize_folds<SwiftArith>(one, FoldValue::r2_model);
  EXPECT_EQ(sw.first, 0.4);
  EXPECT_TRUE(std::isnan(sw.second));
  EXPECT_FALSE(velmor_is_na_real(sw.second));

  const std::vector<FoldMetrics> none;
  const auto rn = summarize_folds<RArm64Arith>(none, FoldValue::r2_base);
  EXPECT_TRUE(std::isnan(rn.first));
  EXPECT_FALSE(velmor_is_na_real(rn.first));
  EXPECT_EQ(double_bits(rn.second), double_bits(R_NaReal));
  const auto sn = summarize_folds<SwiftArith>(none, FoldValue::r2_base);
  EXPECT_TRUE(std::isnan(sn.first) && std::isnan(sn.second));

  // Each selector reads its own member.
  const std::vector<FoldMetrics> two = {fold_with(1, 2, 3, 4), fold_with(3, 6, 9, 12)};
  // The mean of r2_base values 1 and 3 is 2.
  EXPECT_EQ(summarize_folds<SwiftArith>(two, FoldValue::r2_base).first, 2);
  EXPECT_EQ(summarize_folds<SwiftArith>(two, FoldValue::r2_model).first, 4);
  EXPECT_EQ(summarize_folds<RLinuxArith>(two, FoldValue::rmse_base).first, 6);
  EXPECT_EQ(summarize_folds<RLinuxArith>(two, FoldValue::rmse_model).first, 8);
  // rmse_model 4 and 12 have mean 8 and deviations of ±4. The squares sum to 32, and dividing by n
  // - 1 = 1 gives the sd sqrt(32).
  EXPECT_EQ(summarize_folds<RLinuxArith>(two, FoldValue::rmse_model).second, std::sqrt(32.0));
}

}  // namespace

namespace {

// A plain scorer for the evaluation tests: R² = 1 − SSE/SST, RMSE = sqrt(SSE/n).
std::pair<double, double> plain_metrics(const std::vector<double>& obs, const std::vector<double>& pred) {
  const double n = static_cast<double>(obs.size());
  double s = 0;
  for (double v : obs) s += v;
  // The mean of the observations, needed for SST.
  const double m = s / n;
  double sst = 0, sse = 0;
  for (std::size_t i = 0; i < obs.size(); ++i) {
    sst += (obs[i] - m) * (obs[i] - m);
    sse += (obs[i] - pred[i]) * (obs[i] - pred[i]);
  }
  // Returns the pair (R², RMSE), the shape evaluate_folds expects of its scorer here.
  return {1 - sse / sst, std::sqrt(sse / n)};
}

// Baseline predictions y + 1 (+ 0.5 in fold 3), model predictions y + 0.5.
std::vector<std::vector<double>> fold_outputs(const std::vector<FoldPlan>& plans, const std::vector<double>& y) {
  // Gives two lists per plan in plan order, baseline first and model second, each following that
  // plan's test indices. This interleaved layout is what evaluate_folds is given below.
  std::vector<std::vector<double>> out;
  for (const FoldPlan& p : plans) {
    std::vector<double> b, m;
    for (std::int64_t i : p.test) {
      // Fold 3's baseline is off by 1.5, so its baseline RMSE is 1.5 while the others are 1.
      b.push_back(y[static_cast<std::size_t>(i)] + (p.fold == 3 ? 1.5 : 1.0));
      m.push_back(y[static_cast<std::size_t>(i)] + 0.5);
    }
    out.push_back(b);
    out.push_back(m);
  }
  return out;
}

// Plans every partition's folds and gives each plan the selected names elev and elev_P_x, adding
// elev_D_y in fold 2. It then builds the synthetic outputs and runs evaluate_folds with policy P
// under a fresh Context. The log lines collected by the context are moved out to the caller.
template <class P>
CVResult evaluate_case(const std::vector<std::string>& partitions, const std::vector<std::vector<std::int32_t>>& labels,
                       std::int32_t k, const std::vector<double>& y, std::vector<LogLine>* logs) {
  std::vector<FoldPlan> plans;
  for (std::size_t p = 0; p < partitions.size(); ++p) {
    std::vector<FoldPlan> more = plan_folds(labels[p], k, static_cast<std::int64_t>(p));
    for (FoldPlan& f : more) {
      f.selected = {"elev", "elev_P_x"};
      if (f.fold == 2) f.selected.push_back("elev_D_y");
      plans.push_back(std::move(f));
    }
  }
  const std::vector<std::vector<double>> outputs = fold_outputs(plans, y);
  CVResult r;
  r.partitions = partitions;
  Context ctx(1, Mode::normal);
  evaluate_folds<P>(r, labels, plans, outputs, y, &plain_metrics, ctx);
  *logs = ctx.take_logs();
  return r;
}

TEST(FoldEvaluation, MetricsSummariesAndOutOfFold) {
  // 26 samples: folds 1..3 of the first partition count, fold 4 holds no
  // sample; the second partition puts every sample in fold 1, leaving no
  // training sample: nothing counts.
  std::vector<double> y;
  std::vector<std::int32_t> first, second;
  for (int i = 0; i < 26; ++i) {
    // y varies, so SST is non-zero in every test set.
    y.push_back(std::sin(i * 1.3) * 4 + i * 0.1);
    // i % 3 + 1 gives folds 1, 2 and 3 with 9, 9 and 8 samples, each training on 17 or 18, so all
    // three count.
    first.push_back(i % 3 + 1);
    second.push_back(1);
  }
  std::vector<LogLine> logs;
  const CVResult r = evaluate_case<RArm64Arith>({"spatial", "random"}, {first, second}, 4, y, &logs);
  ASSERT_EQ(r.fold_metrics.size(), 3u);
  ASSERT_EQ(r.summaries.size(), 2u);
  // Only the random partition logs, since it is the one without a counted fold.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].kind, 1);
  EXPECT_EQ(logs[0].en, no_fold_warning("random").first);
  EXPECT_EQ(logs[0].zh, no_fold_warning("random").second);
  for (std::size_t f = 0; f < 3; ++f) {
    const FoldMetrics& m = r.fold_metrics[f];
    EXPECT_EQ(m.partition, "spatial");
    EXPECT_EQ(m.fold, static_cast<std::int32_t>(f + 1));
    EXPECT_EQ(m.n_test, f < 2 ? 9 : 8);
    // Fold 2 carries the extra name elev_D_y, so it has three selected names and the others two.
    EXPECT_EQ(m.n_selected, f == 1 ? 3 : 2);
    EXPECT_EQ(m.selected.size(), static_cast<std::size_t>(m.n_selected));
    // Every baseline error equals the fold's offset, so the RMSE is that offset: 1, 1 and 1.5.
    EXPECT_NEAR(m.rmse_base, f == 2 ? 1.5 : 1.0, 1e-12);
    EXPECT_NEAR(m.rmse_model, 0.5, 1e-12);
  }
  const PartitionSummary& s = r.summaries[0];
  // (1 + 1 + 1.5) / 3 = 3.5 / 3.
  EXPECT_NEAR(s.rmse_base_mean, 3.5 / 3, 1e-12);
  EXPECT_NEAR(s.rmse_model_mean, 0.5, 1e-12);
  // Exact equality holds only if the summary uses this same expression and order of operations.
  EXPECT_EQ(s.rmse_improvement, ((s.rmse_base_mean - s.rmse_model_mean) / s.rmse_base_mean) * 100);
  EXPECT_EQ(s.r2_improvement, ((s.r2_model_mean - s.r2_base_mean) / s.r2_base_mean) * 100);
  const auto sd = summarize_folds<RArm64Arith>(r.fold_metrics, FoldValue::rmse_base);
  EXPECT_EQ(double_bits(s.rmse_base_sd), double_bits(sd.second));
  // Every sample lies in a counted test set: pooled over all of them.
  std::vector<double> base(26), model(26);
  for (std::size_t i = 0; i < 26; ++i) {
    base[i] = y[i] + (first[i] == 3 ? 1.5 : 1.0);
    model[i] = y[i] + 0.5;
    EXPECT_EQ(r.oof_base[0][i], base[i]);
    EXPECT_EQ(r.oof_model[0][i], model[i]);
  }
  // The pooled values must equal the same scorer applied to all 26 pooled predictions.
  EXPECT_EQ(s.pooled_r2_base, plain_metrics(y, base).first);
  EXPECT_EQ(s.pooled_rmse_model, plain_metrics(y, model).second);
  // The partition without a fold: NA summaries, NaN pooled values, all-NA
  // out-of-fold lists, its labels still kept.
  const PartitionSummary& e = r.summaries[1];
  for (double v : {e.r2_base_mean, e.r2_base_sd, e.r2_model_mean, e.r2_model_sd, e.rmse_base_mean, e.rmse_base_sd,
                   e.rmse_model_mean, e.rmse_model_sd, e.r2_improvement, e.rmse_improvement})
    EXPECT_EQ(double_bits(v), double_bits(R_NaReal));
  for (double v : {e.pooled_r2_base, e.pooled_r2_model, e.pooled_rmse_base, e.pooled_rmse_model}) {
    EXPECT_TRUE(std::isnan(v));
    EXPECT_FALSE(velmor_is_na_real(v));
  }
  EXPECT_EQ(r.fold_ids, (std::vector<std::vector<std::int32_t>>{first, second}));
  ASSERT_EQ(r.oof_base.size(), 2u);
  for (std::size_t i = 0; i < 26; ++i) {
    EXPECT_EQ(double_bits(r.oof_base[1][i]), double_bits(R_NaReal));
    EXPECT_EQ(double_bits(r.oof_model[1][i]), double_bits(R_NaReal));
  }
}

// Fold 1 has 4 test and 12 training samples and counts. Fold 2 has 12 test and only 4 training
// samples, so it is skipped, yet no warning is logged because one fold counts.
TEST(FoldEvaluation, OneFoldAndNegativeBaseline) {
  // Fold 1 holds 4 test samples and 12 training samples; fold 2 trains on 4.
  std::vector<double> y;
  std::vector<std::int32_t> labels;
  for (int i = 0; i < 16; ++i) {
    // y alternates -1, 1. Fold 1's test samples -1, 1, -1, 1 have mean 0 and SST 4, so a baseline
    // SSE of 4 gives R² 0 and a model SSE of 1 gives R² 0.75.
    y.push_back(i % 2 ? 1.0 : -1.0);
    labels.push_back(i < 4 ? 1 : 2);
  }
  std::vector<LogLine> logs;
  const CVResult rs = evaluate_case<SwiftArith>({"random"}, {labels}, 2, y, &logs);
  ASSERT_EQ(rs.fold_metrics.size(), 1u);
  EXPECT_TRUE(logs.empty());
  const PartitionSummary& s = rs.summaries[0];
  // With a single counted fold, the Swift policy returns a plain NaN sd that is not NA.
  EXPECT_TRUE(std::isnan(s.r2_base_sd));
  EXPECT_FALSE(velmor_is_na_real(s.r2_base_sd));
  EXPECT_EQ(s.r2_base_mean, rs.fold_metrics[0].r2_base);
  // Baseline off by 1 on values ±1: R² 0; model off by 0.5: R² 0.75.
  EXPECT_EQ(s.r2_base_mean, 0.0);
  EXPECT_EQ(s.r2_model_mean, 0.75);
  const CVResult rr = evaluate_case<RLinuxArith>({"random"}, {labels}, 2, y, &logs);
  // The R policy marks the same single-fold sd with R's NA bit pattern.
  EXPECT_EQ(double_bits(rr.summaries[0].r2_model_sd), double_bits(R_NaReal));
  EXPECT_EQ(rr.summaries[0].r2_model_mean, 0.75);

  // A negative baseline mean: a better model gives a negative percentage.
  std::vector<FoldMetrics> folds = {fold_with(-0.2, -0.1, 2, 1), fold_with(-0.2, -0.1, 2, 1)};
  const auto b = summarize_folds<SwiftArith>(folds, FoldValue::r2_base).first;
  const auto m = summarize_folds<SwiftArith>(folds, FoldValue::r2_model).first;
  // (-0.1 - -0.2) / -0.2 * 100 = -50.
  EXPECT_LT(((m - b) / b) * 100, 0);
}

TEST(FoldEvaluation, MismatchIsInternal) {
  CVResult r;
  r.partitions = {"spatial"};
  Context ctx(1, Mode::normal);
  const std::vector<double> y(12, 1.0);
  std::vector<FoldPlan> plans = plan_folds(std::vector<std::int32_t>(12, 1), 1, 0);
  ASSERT_TRUE(plans.empty());  // no training sample
  // One test sample at index 0 with eleven training samples makes fold 1 count. Fold 2 has only
  // one training sample and yields no plan.
  std::vector<std::int32_t> lab(12, 2);
  lab[0] = 1;
  plans = plan_folds(lab, 2, 0);
  ASSERT_EQ(plans.size(), 1u);
  // The single plan's test set has one sample, so both lists should hold one value each. The first
  // holds two, which makes the outputs disagree with the plans.
  const std::vector<std::vector<double>> wrong = {{1.0, 2.0}, {1.0}};
  EXPECT_VELMOR_ERROR(evaluate_folds<SwiftArith>(r, {lab}, plans, wrong, y, &plain_metrics, ctx), 7,
                      "Internal error: the fold predictions do not match the fold plans.",
                      "内部错误:各折预测与折计划不符。");
}

}  // namespace
