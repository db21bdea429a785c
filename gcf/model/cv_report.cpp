/*
 * Turns a finished cross-validation into output: the "cv" table of per-partition means, standard
 * deviations, improvements and pooled metrics, the "folds" table of per-fold metrics, and the
 * "foldSelections" table of selected variables, one row per variable per fold. report_cv then logs
 * a bilingual summary per partition that has folds and adds a warning that explains NA or
 * non-finite columns. Both read only the summaries and fold metrics in the result.
 */
#include "gcf/model/cv_report.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/number_text.hpp"

namespace velmor::gcf {

namespace {

// Size limits passed to format_limited for the change phrase and for the full message.
constexpr std::size_t kChangeBuffer = 80;
constexpr std::size_t kMessageBuffer = 200;

using Texts = std::vector<std::optional<std::string>>;

// Why a partition's columns of the "cv" table come out missing: folds whose
// R² is undefined (constant test responses, a single test sample above all)
// take the R² means, their standard deviations and the R² improvement with
// them; a single fold leaves every standard deviation undefined.
void warn_missing_columns(const CVResult& result, const std::string& partition, const char* kind_en,
                          const char* kind_zh, Context& ctx) {
  // Counts only folds of this partition; a fold counts as undefined when either its baseline or
  // its model R² is not finite.
  std::size_t folds = 0, undefined = 0, single = 0;
  for (const FoldMetrics& f : result.fold_metrics) {
    if (f.partition != partition) continue;
    ++folds;
    if (std::isfinite(f.r2_base) && std::isfinite(f.r2_model)) continue;
    ++undefined;
    single += f.n_test == 1 ? 1 : 0;
  }
  const std::string k = std::to_string(folds), u = std::to_string(undefined), one = std::to_string(single);
  // The undefined-R² warning takes priority; the single-fold warning appears only when every R² is
  // finite.
  if (undefined > 0) {
    // For example 5 folds with 2 undefined, one of them with a single test sample, reads "the R²
    // of 2 of the 5 folds … (1 of them hold a single test sample)".
    ctx.warn(std::string(kind_en) + " cross-validation: the R² of " + u + " of the " + k +
                 " folds is undefined because their test responses are constant (" + one +
                 " of them hold a single test sample), so the R² means are not finite and their standard "
                 "deviations and the R² improvement are missing. Use fewer folds.",
             std::string(kind_zh) + "交叉验证:" + k + " 折中有 " + u + " 折的 R² 无定义,因为其测试 y 无变化(其中 " + one +
                 " 折只有一个测试样本),因此 R² 均值不是有限值,其标准差与 R² 改善缺失。请减少折数。");
  } else if (folds == 1) {
    ctx.warn(std::string(kind_en) + " cross-validation: only one fold could be computed, so the standard deviations "
                                    "over folds are missing.",
             std::string(kind_zh) + "交叉验证:只能计算一折,因此各折的标准差缺失。");
  }
}

}  // namespace

void add_cv_table(Result& out, const CVResult& result, const ChartLabels& labels) {
  const std::string& p = labels.prefix;
  // Column names and the row array below are parallel, 14 entries each; their order must stay the
  // same. With prefix "m" the model columns read "R2_m", "R2_m_sd" and so on.
  const std::string names[14] = {"R2_base",       "R2_base_sd",      "R2_" + p,
                                 "R2_" + p + "_sd", "RMSE_base",       "RMSE_base_sd",
                                 "RMSE_" + p,     "RMSE_" + p + "_sd", "R2_imp",
                                 "RMSE_imp",      "pooled_R2_base",  "pooled_R2_" + p,
                                 "pooled_RMSE_base", "pooled_RMSE_" + p};
  Texts partition;
  std::vector<std::vector<double>> values(14);
  for (const PartitionSummary& s : result.summaries) {
    partition.emplace_back(s.partition);
    const double row[14] = {s.r2_base_mean,    s.r2_base_sd,       s.r2_model_mean,   s.r2_model_sd,  s.rmse_base_mean,
                            s.rmse_base_sd,    s.rmse_model_mean,  s.rmse_model_sd,   s.r2_improvement,
                            s.rmse_improvement, s.pooled_r2_base, s.pooled_r2_model, s.pooled_rmse_base,
                            s.pooled_rmse_model};
    // Values are collected column by column so that each table column becomes one contiguous
    // vector.
    for (int c = 0; c < 14; ++c) values[static_cast<std::size_t>(c)].push_back(row[c]);
  }
  Output& cv = out.add_table("cv");
  cv.columns.push_back(Column::strings("partition", std::move(partition)));
  for (int c = 0; c < 14; ++c)
    cv.columns.push_back(Column::doubles(names[c], std::move(values[static_cast<std::size_t>(c)])));

  Texts f_partition, s_partition, s_variable;
  std::vector<std::int32_t> fold, n_test, n_selected, s_fold;
  std::vector<double> r2_base, r2_model, rmse_base, rmse_model;
  for (const FoldMetrics& f : result.fold_metrics) {
    f_partition.emplace_back(f.partition);
    fold.push_back(f.fold);
    // The columns are 32-bit: the low bits of the counts.
    n_test.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(f.n_test)));
    n_selected.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(f.n_selected)));
    r2_base.push_back(f.r2_base);
    r2_model.push_back(f.r2_model);
    rmse_base.push_back(f.rmse_base);
    rmse_model.push_back(f.rmse_model);
    // A fold with no selected variable adds no row to "foldSelections", so that table can be
    // shorter than "folds".
    for (const std::string& v : f.selected) {
      s_partition.emplace_back(f.partition);
      s_fold.push_back(f.fold);
      s_variable.emplace_back(v);
    }
  }
  Output& folds = out.add_table("folds");
  folds.columns.push_back(Column::strings("partition", std::move(f_partition)));
  folds.columns.push_back(Column::ints("fold", std::move(fold)));
  folds.columns.push_back(Column::ints("n_test", std::move(n_test)));
  folds.columns.push_back(Column::ints("n_selected", std::move(n_selected)));
  folds.columns.push_back(Column::doubles("R2_base", std::move(r2_base)));
  folds.columns.push_back(Column::doubles("R2_" + p, std::move(r2_model)));
  folds.columns.push_back(Column::doubles("RMSE_base", std::move(rmse_base)));
  folds.columns.push_back(Column::doubles("RMSE_" + p, std::move(rmse_model)));

  Output& sel = out.add_table("foldSelections");
  sel.columns.push_back(Column::strings("partition", std::move(s_partition)));
  sel.columns.push_back(Column::ints("fold", std::move(s_fold)));
  sel.columns.push_back(Column::strings("variable", std::move(s_variable)));
}

void report_cv(const CVResult& result, Context& ctx) {
  for (const PartitionSummary& s : result.summaries) {
    // A NaN baseline RMSE mean marks a partition without a fitted fold; it already got its warning
    // during scoring.
    if (std::isnan(s.rmse_base_mean)) continue;
    const bool spatial = s.partition == "spatial";
    const char* kind_en = spatial ? "Spatial-block" : "Random";
    const char* kind_zh = spatial ? "空间块" : "随机";
    const double d = s.r2_model_mean - s.r2_base_mean;
    std::string change_en, change_zh;
    // A non-finite difference means some fold's R² is undefined.
    if (!std::isfinite(d)) {
      change_en = "not defined: a test fold's y is constant";
      change_zh = "无定义:某折测试 y 无变化";
    } else if (s.r2_base_mean > 0) {
      change_en = format_limited(kChangeBuffer, "improvement %+.1f%%", s.r2_improvement);
      change_zh = format_limited(kChangeBuffer, "提高 %+.1f%%", s.r2_improvement);
    } else {
      change_en = format_limited(kChangeBuffer, "change %+.3f", d);
      change_zh = format_limited(kChangeBuffer, "变化 %+.3f", d);
    }
    std::string en = format_limited(kMessageBuffer, "%s CV: R² %.3f → %.3f (%s), RMSE %.3f → %.3f (improvement %+.1f%%).",
                                    kind_en, s.r2_base_mean, s.r2_model_mean, change_en.c_str(), s.rmse_base_mean,
                                    s.rmse_model_mean, s.rmse_improvement);
    std::string zh = format_limited(kMessageBuffer, "%s交叉验证:R² %.3f → %.3f(%s),RMSE %.3f → %.3f(改善 %+.1f%%)。",
                                    kind_zh, s.r2_base_mean, s.r2_model_mean, change_zh.c_str(), s.rmse_base_mean,
                                    s.rmse_model_mean, s.rmse_improvement);
    ctx.log(std::move(en), std::move(zh));
    // The warning is logged after the summary message of the same partition.
    warn_missing_columns(result, s.partition, kind_en, kind_zh, ctx);
  }
}

}  // namespace velmor::gcf
