// The records the gcf method (and the sda and sdo methods on top of it) hands
// from its select, cross-validation and predict steps to its tables and
// charts: the chart labels, the description of the selected variables, and
// the selection and cross-validation results. Plain values, filled by the
// steps and only read afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmor::gcf {

// How a method names its model in messages, tables and charts.
struct ChartLabels {
  std::string label;            // display label: "GCF", "SDA", "SDO"
  std::string prefix;           // chart-id and model-column prefix: "gcf", "sda", "sdo"
  std::string model_label;       // the full model in charts: "GCF", "X + SDA", "X + SDO"
  bool annotate_change = false;  // the sd R² chart writes the change against the baseline
};

// The three methods' values; gcf makes its record afresh per call.
ChartLabels gcf_chart_labels();
ChartLabels sda_chart_labels();
ChartLabels sdo_chart_labels();

// One chosen variable with its catalogue description and its correlation
// with the response at the samples.
struct SelectedVariable {
  std::string name;
  std::string group;     // the covariate it derives from
  std::string category;  // "X", "P", "D" or the catalogue's text
  std::string op;        // catalogue "operator", empty when absent
  std::string scale;     // catalogue "scale", empty when absent
  std::string sign;      // catalogue "sign", empty when absent
  double buffer = 0;     // catalogue "buffer", R's NA when absent
  double tau = 0;        // catalogue "tau", R's NA when absent
  double r = 0;          // Pearson r with the response, R's NA when undefined
};

struct SelectedVariables {
  std::vector<SelectedVariable> entries;  // in the order of the selection's frequency list
  std::vector<double> buffers;            // distinct finite buffers of the non-X variables, ascending
  std::vector<std::string> groups;        // distinct groups of all model variables, in model order
};

// The outcome of one stability selection.
struct SelectionResult {
  std::vector<std::string> selected;  // raw, then chosen
  std::vector<std::string> raw;       // variables of category "X", in model order
  std::vector<std::string> chosen;    // one representative per retained group
  std::vector<std::pair<std::string, double>> frequency;  // candidates, frequency descending
  std::vector<std::pair<std::string, double>> group_fire;  // "group category" keys, descending
  std::int64_t blocks = 0;
  std::int64_t rows = 0;
};

// One counted fold of one partition.
struct FoldMetrics {
  std::string partition;
  std::int32_t fold = 0;  // 1-based
  std::int64_t n_test = 0;
  std::int64_t n_selected = 0;
  double r2_base = 0;
  double r2_model = 0;
  double rmse_base = 0;
  double rmse_model = 0;
  std::vector<std::string> selected;
};

// One partition's summary, in the column order of the "cv" table.
struct PartitionSummary {
  std::string partition;
  double r2_base_mean = 0;
  double r2_base_sd = 0;
  double r2_model_mean = 0;
  double r2_model_sd = 0;
  double rmse_base_mean = 0;
  double rmse_base_sd = 0;
  double rmse_model_mean = 0;
  double rmse_model_sd = 0;
  double r2_improvement = 0;    // 100 * (r2_model_mean - r2_base_mean) / r2_base_mean
  double rmse_improvement = 0;  // 100 * (rmse_base_mean - rmse_model_mean) / rmse_base_mean
  double pooled_r2_base = 0;
  double pooled_r2_model = 0;
  double pooled_rmse_base = 0;
  double pooled_rmse_model = 0;
};

// Everything one cross-validation found. Per-partition lists follow
// `partitions`; out-of-fold lists hold one value per sample position, R's NA
// where no counted fold predicted it.
struct CVResult {
  std::vector<FoldMetrics> fold_metrics;
  std::vector<PartitionSummary> summaries;
  std::vector<std::string> partitions;
  std::vector<std::vector<std::int32_t>> fold_ids;
  std::vector<std::vector<double>> oof_base;
  std::vector<std::vector<double>> oof_model;
  SelectionResult full_selection;  // on all samples; empty without grid rows
  std::vector<double> grid_base;   // empty without grid rows
  std::vector<double> grid_model;
};

}  // namespace velmor::gcf
