/*
 * Runs spatial-block and random cross-validation of a baseline forest on raw covariates against a
 * model forest that adds the variables selected on each training fold, and scores both. Fold
 * labels come from R-compatible seeded sampling, plan_folds turns them into fitted folds, one
 * selection call covers every training set, and one task list runs every fit so the pool stays
 * busy across partitions. evaluate_folds then matches the predictions back to the plans by
 * position. forests_at_once caps how many forests grow together within a share of physical memory.
 */
#include "gcf/model/cross_validation.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>
#include <unordered_map>

#include <unistd.h>

#include "core/error.hpp"
#include "core/stage_progress.hpp"
#include "gcf/model/arith.hpp"
#include "gcf/model/fit.hpp"
#include "gcf/model/selection.hpp"
#include "learners/randomforest/random_forest.hpp"
#include "rcompat/rinterface.hpp"
#include "rcompat/summary.hpp"

namespace velmor::gcf {

namespace {

[[noreturn]] void throw_bad_sample(std::int64_t n, std::size_t values) {
  const std::string a = std::to_string(n);
  const std::string b = std::to_string(values);
  throw_error(7, "Internal error: a sample of " + a + " values was asked from " + b + " values.",
              "内部错误:要求从 " + b + " 个值中抽取 " + a + " 个值的样本。");
}

[[noreturn]] void throw_bad_fold_count(std::int32_t k) {
  const std::string t = std::to_string(k);
  throw_error(7, "Internal error: " + t + " folds cannot be formed.", "内部错误:无法形成 " + t + " 折。");
}

[[noreturn]] void throw_bad_evaluation() {
  throw_error(7, "Internal error: the fold predictions do not match the fold plans.",
              "内部错误:各折预测与折计划不符。");
}

double metric_of(const FoldMetrics& f, FoldValue which) {
  switch (which) {
    case FoldValue::r2_base: return f.r2_base;
    case FoldValue::r2_model: return f.r2_model;
    case FoldValue::rmse_base: return f.rmse_base;
    case FoldValue::rmse_model: return f.rmse_model;
  }
  // Reached only for a FoldValue outside the four named cases, which the switch does not cover.
  return f.r2_base;
}

}  // namespace

std::vector<std::int32_t> sample_ints(r::RRandom& stream, std::span<const std::int32_t> values, std::int64_t n,
                                      std::int64_t size, bool replace) {
  // A negative n, or one larger than the span, would index outside values in the loop below.
  if (n < 0 || static_cast<std::uint64_t>(n) > values.size()) throw_bad_sample(n, values.size());
  // The draws are 1-based positions in 1..n as R returns them, hence the minus one when mapping
  // back; for example values {7, 8, 9} and draws {3, 1} give {9, 7}.
  const std::vector<long long> idx = stream.sample_int(static_cast<double>(n), size, replace);
  std::vector<std::int32_t> out;
  out.reserve(idx.size());
  for (const long long i : idx) out.push_back(values[static_cast<std::size_t>(i - 1)]);
  return out;
}

std::vector<std::int32_t> spatial_fold_ids(const std::vector<std::string>& blocks, std::int32_t k, std::int32_t seed) {
  if (k < 1) throw_bad_fold_count(k);
  // The stream is seeded here so that the same seed and blocks always give the same labels.
  r::RRandom stream(seed);
  const std::vector<std::string> distinct = distinct_in_order(blocks);
  const std::vector<std::string> shuffled =
      sample_blocks(stream, distinct, static_cast<std::int64_t>(distinct.size()));
  std::unordered_map<std::string, std::int32_t> fold_of;
  std::int32_t counter = 0;
  // Folds are dealt round-robin over the shuffled blocks: with k = 3 and blocks A, B, C, D in
  // shuffled order, A gets 1, B 2, C 3 and D 1 again. Every sample of a block then shares its
  // fold.
  for (const std::string& id : shuffled) {
    fold_of[id] = counter + 1;
    counter = (counter + 1 == k) ? 0 : counter + 1;
  }
  std::vector<std::int32_t> labels;
  labels.reserve(blocks.size());
  // at() throws std::out_of_range for a block that got no fold, instead of inserting a zero label.
  for (const std::string& b : blocks) labels.push_back(fold_of.at(b));
  return labels;
}

std::vector<std::int32_t> random_fold_ids(std::int64_t n, std::int32_t k, std::int32_t seed) {
  if (k < 1) throw_bad_fold_count(k);
  // Returns before seeding, so no stream is created for an empty sample set.
  if (n <= 0) return {};
  r::RRandom stream(seed);
  std::vector<std::int32_t> labels(static_cast<std::size_t>(n));
  // Labels cycle 1..k before shuffling: n = 7, k = 3 gives 1, 2, 3, 1, 2, 3, 1, so fold sizes
  // differ by at most one. The size -1 below asks for a permutation of all n.
  for (std::int64_t i = 0; i < n; ++i) labels[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(i % k) + 1;
  return sample_ints(stream, labels, n, -1, false);
}

std::vector<FoldPlan> plan_folds(std::span<const std::int32_t> labels, std::int32_t k, std::int64_t partition_index) {
  std::vector<FoldPlan> plans;
  for (std::int32_t j = 1; j <= k; ++j) {
    FoldPlan p;
    p.partition_index = partition_index;
    p.fold = j;
    // Positions are visited in increasing order, so train and test come out ascending.
    for (std::size_t i = 0; i < labels.size(); ++i)
      (labels[i] == j ? p.test : p.train).push_back(static_cast<std::int64_t>(i));
    // Folds with no test sample or fewer than kMinTrainSamples training samples are dropped, so
    // fold numbers can have gaps. With 12 samples and k = 2 each fold trains on 6, and no plan is
    // made.
    if (!p.test.empty() && p.train.size() >= kMinTrainSamples) plans.push_back(std::move(p));
  }
  return plans;
}

template <class P>
std::pair<double, double> summarize_folds(std::span<const FoldMetrics> folds, FoldValue which) {
  std::vector<double> v;
  v.reserve(folds.size());
  for (const FoldMetrics& f : folds) v.push_back(metric_of(f, which));
  const std::size_t n = v.size();
  // The R policies return R's NA for the sd below two folds; the other policy returns a plain NaN.
  if constexpr (P::r_form) {
    if (n == 0) return {std::numeric_limits<double>::quiet_NaN(), R_NaReal};
    const double mean = two_pass_mean(v.data(), n);
    const double sd = n >= 2 ? r::sd(v, false) : R_NaReal;
    return {mean, sd};
  } else {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (n == 0) return {nan, nan};
    // One-pass sum and n − 1 sample variance: fold values 0.5 and 0.7 give mean 0.6 and sd
    // sqrt(0.02 / 1) ≈ 0.141.
    double s = 0.0;
    for (const double x : v) s = s + x;
    const double mean = s / static_cast<double>(n);
    if (n < 2) return {mean, nan};
    double ss = 0.0;
    for (const double x : v) {
      const double d = x - mean;
      ss = ss + d * d;
    }
    return {mean, std::sqrt(ss / static_cast<double>(n - 1))};
  }
}

// Explicit instantiations for the three arithmetic policies, because the template body lives only
// in this file.
template std::pair<double, double> summarize_folds<SwiftArith>(std::span<const FoldMetrics>, FoldValue);
template std::pair<double, double> summarize_folds<RLinuxArith>(std::span<const FoldMetrics>, FoldValue);
template std::pair<double, double> summarize_folds<RArm64Arith>(std::span<const FoldMetrics>, FoldValue);

std::pair<std::string, std::string> no_fold_warning(const std::string& partition) {
  const bool spatial = partition == "spatial";
  // The 10 in the text must follow kMinTrainSamples, which plan_folds applies.
  return {std::string(spatial ? "Spatial-block" : "Random") +
              " cross-validation: no fold could be computed, because each needs at least 10 training samples and "
              "a test sample. Add samples or use fewer folds.",
          std::string(spatial ? "空间块" : "随机") +
              "交叉验证:没有一折能够计算,因为每折至少需要 10 个训练样本和测试样本。请增加样本或减少折数。"};
}

template <class P>
void evaluate_folds(CVResult& result, std::vector<std::vector<std::int32_t>> labels,
                    const std::vector<FoldPlan>& plans, std::span<const std::vector<double>> outputs,
                    const std::vector<double>& y, MetricsFn metrics, Context& ctx) {
  const std::size_t n = y.size();
  const std::size_t parts = result.partitions.size();
  // Each plan must own exactly two output vectors, baseline then model, and each vector must have
  // one prediction per test sample; any mismatch stops here, before a partition is scored.
  if (labels.size() != parts || outputs.size() != 2 * plans.size()) throw_bad_evaluation();
  for (std::size_t p = 0; p < plans.size(); ++p)
    if (plans[p].partition_index < 0 || static_cast<std::size_t>(plans[p].partition_index) >= parts ||
        outputs[2 * p].size() != plans[p].test.size() || outputs[2 * p + 1].size() != plans[p].test.size())
      throw_bad_evaluation();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t part = 0; part < parts; ++part) {
    const std::string& name = result.partitions[part];
    // Samples that no fitted fold tests keep R's NA here, and the pooled step below skips them.
    std::vector<double> oof_base(n, R_NaReal), oof_model(n, R_NaReal);
    std::vector<FoldMetrics> folds;
    std::vector<double> observed;
    for (std::size_t p = 0; p < plans.size(); ++p) {
      const FoldPlan& plan = plans[p];
      if (static_cast<std::size_t>(plan.partition_index) != part) continue;
      const std::vector<double>& base = outputs[2 * p];
      const std::vector<double>& model = outputs[2 * p + 1];
      // The buffer is reused across plans; the test responses of one fold are gathered in test
      // order, matching the prediction order.
      observed.clear();
      for (std::size_t j = 0; j < plan.test.size(); ++j) {
        const std::size_t i = static_cast<std::size_t>(plan.test[j]);
        if (i >= n) throw_bad_evaluation();
        observed.push_back(y[i]);
        oof_base[i] = base[j];
        oof_model[i] = model[j];
      }
      FoldMetrics f;
      f.partition = name;
      f.fold = plan.fold;
      f.n_test = static_cast<std::int64_t>(plan.test.size());
      f.n_selected = static_cast<std::int64_t>(plan.selected.size());
      std::tie(f.r2_base, f.rmse_base) = metrics(observed, base);
      std::tie(f.r2_model, f.rmse_model) = metrics(observed, model);
      f.selected = plan.selected;
      folds.push_back(std::move(f));
    }
    PartitionSummary s;
    s.partition = name;
    if (folds.empty()) {
      const auto [en, zh] = no_fold_warning(name);
      ctx.warn(en, zh);
      for (double* v : {&s.r2_base_mean, &s.r2_base_sd, &s.r2_model_mean, &s.r2_model_sd, &s.rmse_base_mean,
                        &s.rmse_base_sd, &s.rmse_model_mean, &s.rmse_model_sd, &s.r2_improvement, &s.rmse_improvement})
        *v = R_NaReal;
      // For the R policies the pooled metrics are whatever the policy's metrics give for empty
      // input; the other policy uses NaN.
      if constexpr (P::r_form) {
        const std::vector<double> none;
        std::tie(s.pooled_r2_base, s.pooled_rmse_base) = metrics(none, none);
        std::tie(s.pooled_r2_model, s.pooled_rmse_model) = metrics(none, none);
      } else {
        s.pooled_r2_base = s.pooled_r2_model = s.pooled_rmse_base = s.pooled_rmse_model = nan;
      }
      result.summaries.push_back(std::move(s));
    } else {
      std::tie(s.r2_base_mean, s.r2_base_sd) = summarize_folds<P>(folds, FoldValue::r2_base);
      std::tie(s.r2_model_mean, s.r2_model_sd) = summarize_folds<P>(folds, FoldValue::r2_model);
      std::tie(s.rmse_base_mean, s.rmse_base_sd) = summarize_folds<P>(folds, FoldValue::rmse_base);
      std::tie(s.rmse_model_mean, s.rmse_model_sd) = summarize_folds<P>(folds, FoldValue::rmse_model);
      std::vector<double> kept_y, kept_base, kept_model;
      for (std::size_t i = 0; i < n; ++i) {
        // std::isnan is also true for R's NA, which is a NaN payload, so untested samples drop out
        // of the pooled metrics.
        if (std::isnan(oof_base[i])) continue;
        kept_y.push_back(y[i]);
        kept_base.push_back(oof_base[i]);
        kept_model.push_back(oof_model[i]);
      }
      if (kept_y.empty()) {
        s.pooled_r2_base = s.pooled_r2_model = s.pooled_rmse_base = s.pooled_rmse_model = nan;
      } else {
        std::tie(s.pooled_r2_base, s.pooled_rmse_base) = metrics(kept_y, kept_base);
        std::tie(s.pooled_r2_model, s.pooled_rmse_model) = metrics(kept_y, kept_model);
      }
      // No guard on the denominators: a zero or negative baseline shows as it is.
      s.r2_improvement = ((s.r2_model_mean - s.r2_base_mean) / s.r2_base_mean) * 100;
      s.rmse_improvement = ((s.rmse_base_mean - s.rmse_model_mean) / s.rmse_base_mean) * 100;
      result.summaries.push_back(std::move(s));
      for (FoldMetrics& f : folds) result.fold_metrics.push_back(std::move(f));
    }
    // fold_ids, oof_base and oof_model get one entry per partition in result.partitions order,
    // including partitions without folds.
    result.fold_ids.push_back(std::move(labels[part]));
    result.oof_base.push_back(std::move(oof_base));
    result.oof_model.push_back(std::move(oof_model));
  }
}

template <class P>
CVResult cross_validate_with(const CVStages& stages, const std::vector<std::string>& baseline,
                             const std::vector<std::int64_t>& rows, const std::vector<double>& y,
                             const std::vector<std::string>& blocks, const FoldSettings& folds,
                             const std::vector<std::string>& partitions, Context& ctx,
                             const std::vector<std::int64_t>* grid_rows, double progress_end) {
  const std::size_t n = rows.size();
  // Sample positions index rows, y and blocks together, so all three must have the same length.
  if (y.size() != n || blocks.size() != n) throw_bad_evaluation();
  CVResult result;
  result.partitions = partitions;
  const std::int32_t k = folds.folds;
  std::vector<std::vector<std::int32_t>> labels;
  std::vector<FoldPlan> plans;
  for (std::size_t p = 0; p < partitions.size(); ++p) {
    labels.push_back(partitions[p] == "spatial"
                         ? spatial_fold_ids(blocks, k, folds.seed_spatial)
                         : random_fold_ids(static_cast<std::int64_t>(n), k, folds.seed_random));
    // Plans of every partition go into one list, tagged by partition index, so selections and fits
    // can be batched across partitions.
    for (FoldPlan& f : plan_folds(labels.back(), k, static_cast<std::int64_t>(p))) plans.push_back(std::move(f));
  }
  const bool grid = grid_rows != nullptr;
  std::vector<std::vector<std::int64_t>> train_sets;
  if (grid) {
    std::vector<std::int64_t> all(n);
    std::iota(all.begin(), all.end(), std::int64_t{0});
    // With grid rows the full set of positions goes first, so selections[0] is the all-sample
    // selection and fold selections start at index 1.
    train_sets.push_back(std::move(all));
  }
  for (const FoldPlan& f : plans) train_sets.push_back(f.train);
  // Called even without a training set: its checks and its progress record
  // stand whether or not a fold counts.
  const std::vector<SelectionResult> selections = stages.select(train_sets, 0.0, 0.85 * progress_end);
  // The offset logic below relies on one selection per training set, in the same order.
  if (selections.size() != train_sets.size()) throw_bad_evaluation();
  const std::size_t offset = grid ? 1 : 0;
  if (grid) result.full_selection = selections[0];
  // Selection takes the first 85% of this step's progress range; the fits take the rest.
  for (std::size_t p = 0; p < plans.size(); ++p) plans[p].selected = selections[offset + p].selected;

  // Every fit of every partition is one task list: the pool stays busy across folds.
  const std::size_t first = grid ? 2 : 0;
  // Task layout: with grid rows, tasks 0 and 1 are the full-data fits on raw and selected
  // variables; then plan p owns tasks first + 2p (baseline) and first + 2p + 1 (model). With grid
  // rows and three plans, count is 8 and task 5 is the model fit of plan 1.
  const std::size_t count = first + 2 * plans.size();
  std::vector<std::vector<double>> outputs(count);
  // Each task writes only its own slot of outputs, so concurrent tasks share no written state.
  const std::function<void(std::int64_t)> task = [&](std::int64_t t64) {
    const std::size_t t = static_cast<std::size_t>(t64);
    if (t < first) {
      const std::vector<std::string>& vars = t == 0 ? result.full_selection.raw : result.full_selection.selected;
      // Full-data fits train on all sample rows and predict at the grid rows instead of a test
      // set.
      outputs[t] = stages.fit(vars, rows, y, *grid_rows);
      return;
    }
    const FoldPlan& plan = plans[(t - first) / 2];
    std::vector<std::int64_t> train_rows, test_rows;
    std::vector<double> train_y;
    train_rows.reserve(plan.train.size());
    train_y.reserve(plan.train.size());
    for (const std::int64_t i : plan.train) {
      // Plan positions are mapped to model rows and responses here; the test rows keep the test
      // order that evaluate_folds expects.
      train_rows.push_back(rows[static_cast<std::size_t>(i)]);
      train_y.push_back(y[static_cast<std::size_t>(i)]);
    }
    test_rows.reserve(plan.test.size());
    for (const std::int64_t i : plan.test) test_rows.push_back(rows[static_cast<std::size_t>(i)]);
    const bool model = (t - first) % 2 == 1;
    outputs[t] = stages.fit(model ? plan.selected : baseline, train_rows, train_y, test_rows);
  };
  // The fits move the records from the selections' end towards the step's;
  // the last fit leaves `progress_end` to the report below.
  StageProgress fitting(ctx, 0.85 * progress_end, progress_end, "Cross-validation");
  std::atomic<std::int64_t> fitted{0};
  const std::function<void(std::int64_t)> counted = [&](std::int64_t t) {
    task(t);
    // The atomic counter orders completions across threads; the final completion skips report so
    // the explicit progress call below sets the end value.
    const std::int64_t done = ++fitted;
    if (static_cast<std::size_t>(done) < count) fitting.report(static_cast<double>(done), static_cast<double>(count));
  };
  if (count > 0) stages.run_tasks(static_cast<std::int64_t>(count), counted);
  if (grid) {
    // The grid outputs are moved out before scoring, which only sees the span after them.
    result.grid_base = std::move(outputs[0]);
    result.grid_model = std::move(outputs[1]);
  }
  ctx.progress(progress_end, "Cross-validation");
  // subspan(first) realigns the outputs so that entries 2p and 2p + 1 belong to plans[p].
  evaluate_folds<P>(result, std::move(labels), plans, std::span<const std::vector<double>>(outputs).subspan(first), y,
                    stages.metrics, ctx);
  return result;
}

double forest_memory_budget() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  // Either query can fail and return -1; the fallback is 1 GiB.
  if (pages <= 0 || page <= 0) return 1024.0 * 1024.0 * 1024.0;
  // For example 16 GiB of physical memory gives a 4 GiB budget.
  return static_cast<double>(pages) * static_cast<double>(page) / 4.0;
}

std::int64_t forests_at_once(double bytes, int threads, double budget) {
  const std::int64_t most = std::max(1, threads);
  // A non-positive or NaN size imposes no memory limit, leaving the thread count as the cap.
  if (!(bytes > 0.0)) return most;
  const double fit = std::floor(budget / bytes);
  // Budget 4 GiB with 1.5 GiB forests and 8 threads gives floor(2.67) = 2; a forest larger than
  // the budget still gets 1.
  if (!(fit >= 1.0)) return 1;
  return fit >= static_cast<double>(most) ? most : static_cast<std::int64_t>(fit);
}

template <class P>
CVResult cross_validate(const ModelData<P>& data, const std::vector<std::int64_t>& rows, const std::vector<double>& y,
                        const std::vector<std::string>& blocks, const SelectParams& select_params,
                        const CVParams& cv_params, const std::vector<std::string>& partitions, bool parallel,
                        Context& ctx, const std::vector<std::int64_t>* grid_rows, double progress_end) {
  std::vector<std::string> baseline;
  // The baseline is every variable whose category is "X", in data order; the loop stops at the
  // shorter of the two vectors.
  for (std::size_t v = 0; v < data.names.size() && v < data.categories.size(); ++v)
    if (data.categories[v] == "X") baseline.push_back(data.names[v]);
  CVStages stages;
  // The stages capture this call's arguments by reference, which is sound only while
  // cross_validate_with runs within this call.
  stages.select = [&](const std::vector<std::vector<std::int64_t>>& sets, double lo, double hi) {
    return select_many<P>(data, rows, y, blocks, sets, select_params, parallel, ctx, lo, hi);
  };
  stages.fit = [&](const std::vector<std::string>& vars, const std::vector<std::int64_t>& train_rows,
                   const std::vector<double>& train_y, const std::vector<std::int64_t>& test_rows) {
    return fit_predict<P>(data, vars, train_rows, train_y, test_rows, cv_params.trees, cv_params.learner_seed);
  };
  // A forest holds node room for every tree while it grows: with many trees
  // the fits at once are bounded by a share of the machine's memory, so the
  // thread count does not multiply a large forest beyond it.
  const std::int64_t fits_at_once = forests_at_once(
      forest::forest_node_bytes(cv_params.trees, static_cast<std::int64_t>(rows.size())), ctx.threads());
  // fits_at_once is the concurrency limit passed to for_tasks_at_most for every fit task.
  stages.run_tasks = [&](std::int64_t count, const std::function<void(std::int64_t)>& task) {
    for_tasks_at_most(ctx, count, parallel, fits_at_once, task);
  };
  stages.metrics = &metrics<P>;
  return cross_validate_with<P>(stages, baseline, rows, y, blocks,
                                FoldSettings{cv_params.folds, cv_params.seed_spatial, cv_params.seed_random},
                                partitions, ctx, grid_rows, progress_end);
}

// Instantiates the evaluation, the staged cross-validation and the data-level entry point for one
// policy.
#define VELMOR_GCF_EVALUATE(P)                                                                                   \
  template void evaluate_folds<P>(CVResult&, std::vector<std::vector<std::int32_t>>, const std::vector<FoldPlan>&, \
                                  std::span<const std::vector<double>>, const std::vector<double>&, MetricsFn,    \
                                  Context&);                                                                      \
  template CVResult cross_validate_with<P>(const CVStages&, const std::vector<std::string>&,                     \
                                           const std::vector<std::int64_t>&, const std::vector<double>&,           \
                                           const std::vector<std::string>&, const FoldSettings&,                   \
                                           const std::vector<std::string>&, Context&,                              \
                                           const std::vector<std::int64_t>*, double);                \
  template CVResult cross_validate<P>(const ModelData<P>&, const std::vector<std::int64_t>&,                     \
                                      const std::vector<double>&, const std::vector<std::string>&,                \
                                      const SelectParams&, const CVParams&, const std::vector<std::string>&, bool, \
                                      Context&, const std::vector<std::int64_t>*, double);
VELMOR_GCF_EVALUATE(SwiftArith)
VELMOR_GCF_EVALUATE(RLinuxArith)
VELMOR_GCF_EVALUATE(RArm64Arith)
#undef VELMOR_GCF_EVALUATE

}  // namespace velmor::gcf
