// The cross-validation's order of work over stand-in stages: which training
// sets are selected on, which rows every fit learns and predicts, where the
// full-data fits go, the progress, and equal results at any thread count.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/thread_pool.hpp"
#include "gcf/model/arith.hpp"
#include "gcf/model/cross_validation.hpp"
#include "gcf/model/selection.hpp"
#include "learners/randomforest/random_forest.hpp"
#include "support/errors.hpp"
#include "support/result_bits.hpp"

// Named for this file, so that its helpers never meet another file's in a unity batch.
namespace gcf_cv_stages_test {
namespace {

using namespace velmor;
using namespace velmor::gcf;

std::pair<double, double> plain_metrics(const std::vector<double>& obs, const std::vector<double>& pred) {
  double sse = 0;
  for (std::size_t i = 0; i < obs.size(); ++i) sse += (obs[i] - pred[i]) * (obs[i] - pred[i]);
  return {1 - sse, sse};
}

struct Recorder {
  std::vector<std::vector<std::int64_t>> train_sets;
  double lo = -1, hi = -1;
  std::mutex m;
  std::vector<std::vector<std::string>> fitVars;  // in call order (serial runs only)
};

// Selection names the set's size; a fit predicts, at every test row, the sum
// of its training responses plus the row and the number of variables.
CVStages stand_in(Recorder& rec, Context& ctx, bool parallel) {
  CVStages s;
  s.select = [&rec](const std::vector<std::vector<std::int64_t>>& sets, double lo, double hi) {
    rec.train_sets = sets;
    rec.lo = lo;
    rec.hi = hi;
    std::vector<SelectionResult> out;
    for (const auto& set : sets) {
      SelectionResult r;
      r.raw = {"x1", "x2"};
      r.selected = {"x1", "x2", "g" + std::to_string(set.size())};
      r.chosen = {r.selected.back()};
      out.push_back(r);
    }
    return out;
  };
  s.fit = [&rec](const std::vector<std::string>& vars, const std::vector<std::int64_t>& train_rows,
                 const std::vector<double>& train_y, const std::vector<std::int64_t>& test_rows) {
    {
      std::lock_guard<std::mutex> lock(rec.m);
      rec.fitVars.push_back(vars);
    }
    double sum = 0;
    for (std::size_t i = 0; i < train_rows.size(); ++i) sum += train_y[i] * static_cast<double>(train_rows[i] % 7 + 1);
    std::vector<double> out;
    for (std::int64_t r : test_rows) out.push_back(sum / 1000 + static_cast<double>(r) + static_cast<double>(vars.size()));
    return out;
  };
  s.run_tasks = [&ctx, parallel](std::int64_t count, const std::function<void(std::int64_t)>& task) {
    if (parallel) {
      parallel_for(ctx, count, 1, [&](std::int64_t t) { task(t); });
    } else {
      for (std::int64_t t = 0; t < count; ++t) {
        ctx.check_cancel();
        task(t);
      }
    }
  };
  s.metrics = &plain_metrics;
  return s;
}

struct Samples {
  std::vector<std::int64_t> rows;
  std::vector<double> y;
  std::vector<std::string> blocks;
};

// 30 samples at model rows 100, 103, ... in three blocks of ten.
Samples samples() {
  Samples s;
  for (int i = 0; i < 30; ++i) {
    s.rows.push_back(100 + 3 * i);
    s.y.push_back(std::sin(i * 0.7) * 3 + i * 0.05);
    s.blocks.push_back("b" + std::to_string(i / 10));
  }
  return s;
}

TEST(CvStages, SelectionSetsFitsAndGrid) {
  const Samples s = samples();
  const std::vector<std::int64_t> grid_rows = {5, 0, 7};
  Recorder rec;
  std::vector<std::pair<double, std::string>> progress;
  Context ctx(1, Mode::serial, [&](double f, const char* t) {
    progress.emplace_back(f, t ? t : "");
    return false;
  });
  const CVResult r = cross_validate_with<RArm64Arith>(stand_in(rec, ctx, false), {"x1", "x2"}, s.rows, s.y, s.blocks,
                                                      FoldSettings{5, 36, 1}, {"spatial", "random"}, ctx, &grid_rows,
                                                      0.6);
  // All samples first, then the three spatial folds, then the five random ones.
  ASSERT_EQ(rec.train_sets.size(), 9u);
  EXPECT_EQ(rec.train_sets[0].size(), 30u);
  for (std::size_t p = 1; p < 4; ++p) EXPECT_EQ(rec.train_sets[p].size(), 20u);
  for (std::size_t p = 4; p < 9; ++p) EXPECT_EQ(rec.train_sets[p].size(), 24u);
  EXPECT_EQ(rec.lo, 0.0);
  EXPECT_EQ(rec.hi, 0.85 * 0.6);
  // Full-data pair first (raw, then selected), then baseline and model per fold.
  ASSERT_EQ(rec.fitVars.size(), 2u + 16u);
  EXPECT_EQ(rec.fitVars[0], (std::vector<std::string>{"x1", "x2"}));
  EXPECT_EQ(rec.fitVars[1], (std::vector<std::string>{"x1", "x2", "g30"}));
  EXPECT_EQ(rec.fitVars[2], (std::vector<std::string>{"x1", "x2"}));
  EXPECT_EQ(rec.fitVars[3], (std::vector<std::string>{"x1", "x2", "g20"}));
  EXPECT_EQ(rec.fitVars[17], (std::vector<std::string>{"x1", "x2", "g24"}));
  EXPECT_EQ(r.full_selection.selected.back(), "g30");
  ASSERT_EQ(r.grid_base.size(), 3u);
  ASSERT_EQ(r.grid_model.size(), 3u);
  EXPECT_NEAR(r.grid_model[0] - r.grid_base[0], 1.0, 1e-12);  // one variable more
  EXPECT_NEAR(r.grid_base[1] + 7, r.grid_base[2], 1e-12);     // grid rows in their order
  // Every position is predicted by its own fold's pair of fits.
  ASSERT_EQ(r.fold_metrics.size(), 8u);
  EXPECT_EQ(r.fold_metrics[0].selected.back(), "g20");
  EXPECT_EQ(r.fold_metrics[0].n_selected, 3);
  for (std::size_t i = 0; i < 30; ++i) {
    const double model = r.oof_model[0][i], base = r.oof_base[0][i];
    EXPECT_NEAR(model - base, 1.0, 1e-12) << i;
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (std::pair<double, std::string>{0.6, "Cross-validation"}));
}

TEST(CvStages, WithoutGridAndWithoutFolds) {
  const Samples s = samples();
  Recorder rec;
  Context ctx(1, Mode::serial);
  const CVResult r = cross_validate_with<SwiftArith>(stand_in(rec, ctx, false), {"x1", "x2"}, s.rows, s.y, s.blocks,
                                                     FoldSettings{2, 36, 1}, {"random"}, ctx, nullptr, 1.0);
  EXPECT_EQ(rec.train_sets.size(), 2u);  // only the fold training sets
  EXPECT_TRUE(r.full_selection.selected.empty());
  EXPECT_TRUE(r.grid_base.empty());
  EXPECT_TRUE(r.grid_model.empty());
  EXPECT_EQ(r.fold_metrics.size(), 2u);

  // Eleven samples in two random folds: no fold counts, so nothing is
  // fitted and the partition only warns; selection still runs, on no set,
  // so that its checks and its progress stand.
  Samples few = samples();
  few.rows.resize(11);
  few.y.resize(11);
  few.blocks.resize(11);
  Recorder rec2;
  const CVResult e = cross_validate_with<SwiftArith>(stand_in(rec2, ctx, false), {"x1"}, few.rows, few.y, few.blocks,
                                                     FoldSettings{2, 36, 1}, {"random"}, ctx, nullptr, 1.0);
  EXPECT_TRUE(rec2.train_sets.empty());
  EXPECT_EQ(rec2.lo, 0.0);
  EXPECT_EQ(rec2.hi, 0.85);
  EXPECT_TRUE(rec2.fitVars.empty());
  EXPECT_TRUE(e.fold_metrics.empty());
  ASSERT_EQ(e.summaries.size(), 1u);
  EXPECT_TRUE(velmor_is_na_real(e.summaries[0].r2_base_mean));
  const std::vector<LogLine> logs = ctx.take_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].kind, 1);
}

TEST(CvStages, ThreadCountsGiveEqualBits) {
  const Samples s = samples();
  const std::vector<std::int64_t> grid_rows = {1, 2, 3, 4};
  std::vector<CVResult> results;
  for (int threads : {1, 2, 8}) {
    Recorder rec;
    Context ctx(threads, Mode::normal);
    results.push_back(cross_validate_with<RLinuxArith>(stand_in(rec, ctx, true), {"x1", "x2"}, s.rows, s.y,
                                                       s.blocks, FoldSettings{5, 36, 1}, {"spatial", "random"}, ctx,
                                                       &grid_rows, 1.0));
  }
  for (std::size_t k = 1; k < results.size(); ++k) {
    EXPECT_TRUE(velmor::testing::same_bits(results[k].grid_base, results[0].grid_base));
    EXPECT_TRUE(velmor::testing::same_bits(results[k].grid_model, results[0].grid_model));
    for (std::size_t p = 0; p < 2; ++p) {
      EXPECT_TRUE(velmor::testing::same_bits(results[k].oof_base[p], results[0].oof_base[p]));
      EXPECT_TRUE(velmor::testing::same_bits(results[k].oof_model[p], results[0].oof_model[p]));
    }
    ASSERT_EQ(results[k].fold_metrics.size(), results[0].fold_metrics.size());
    for (std::size_t f = 0; f < results[0].fold_metrics.size(); ++f)
      EXPECT_EQ(velmor::testing::double_bits(results[k].fold_metrics[f].r2_model),
                velmor::testing::double_bits(results[0].fold_metrics[f].r2_model));
  }
}

}  // namespace
}  // namespace gcf_cv_stages_test

namespace gcf_cv_bounded_fits_test {
namespace {

using namespace velmor;
using namespace velmor::gcf;

// Forests of many trees hold node room for every tree while they grow; the
// fits at once are bounded by the memory budget, never below one, never above
// the thread count.
TEST(GcfForestsAtOnce, BudgetBoundsTheFitsTogether) {
  struct Case {
    double bytes;
    int threads;
    double budget;
    std::int64_t want;
  } cases[] = {
      {100.0, 8, 1000.0, 8},   // room for ten: the threads bound it
      {300.0, 8, 1000.0, 3},   // room for three
      {2000.0, 8, 1000.0, 1},  // none fits: still one at a time
      {0.0, 4, 1000.0, 4},     // nothing held
      {100.0, 0, 1000.0, 1},   // no thread count: one
      {1e300, 8, 1e9, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(forests_at_once(c.bytes, c.threads, c.budget), c.want) << c.bytes << " " << c.threads;
  }
  // 100000 trees on 155 cases: 311 slots of 32 bytes each per tree.
  EXPECT_EQ(velmor::forest::forest_node_bytes(100000, 155), 100000.0 * 311.0 * 32.0);
  EXPECT_GE(forest_memory_budget(), 1.0);
}

// At most `at_once` tasks run together, every task runs once and writes its
// own slot, and of several failures the lowest task's is thrown.
TEST(GcfForestsAtOnce, BoundedTasksRunEachOnceAndKeepTheLowestFailure) {
  Context ctx(8, Mode::normal);
  for (std::int64_t at_once : {1, 2, 3, 8}) {
    std::atomic<int> running{0}, most{0};
    std::vector<int> ran(40, 0);
    for_tasks_at_most(ctx, 40, true, at_once, [&](std::int64_t t) {
      const int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      ++ran[static_cast<std::size_t>(t)];
      --running;
    });
    EXPECT_LE(most.load(), at_once);
    EXPECT_EQ(ran, std::vector<int>(40, 1)) << at_once;
    const velmor::testing::Failure f = velmor::testing::failure_of([&] {
      for_tasks_at_most(ctx, 40, true, at_once, [&](std::int64_t t) {
        if (t == 7 || t == 30) throw Error(VELMOR_E_COMPUTATION, "task " + std::to_string(t), "任务");
      });
    });
    EXPECT_EQ(f.en, "task 7") << at_once;
  }
}

}  // namespace
}  // namespace gcf_cv_bounded_fits_test
