/*
 * Writes the dsi outputs into a Result: five tables built from the per-model records and a per-row
 * categorical field. Every table column is drawn through an index list, so the list chooses the
 * row order: "dsi" and "delta_eta" follow by_theta, while "accuracy" follows by_theta_label.
 * models and accuracy are both indexed by model position, so one index gives a row's label,
 * metrics and theta bounds together. Diagnostic rows are copied as they are and also raised as
 * warnings.
 */
#include "methods/dsi/tables.hpp"

#include <initializer_list>
#include <optional>
#include <utility>

#include "core/error.hpp"
#include "core/record_columns.hpp"

namespace velmor::methods::dsi {
namespace {

using Strings = std::vector<std::optional<std::string>>;

// The model labels, rows in `order`.
Column label_column(const std::vector<ModelResult>& models, const std::vector<std::int64_t>& order) {
  // The label column is built with the same order as the member columns beside it, so each label
  // names its own row.
  return column_of("model", member_values(models, order, &ModelResult::label));
}

}  // namespace

void add_result_tables(Result& out, Context& ctx, const std::vector<ModelResult>& models,
                       const std::vector<ModelAccuracy>& accuracy, const std::vector<std::int64_t>& by_theta,
                       const std::vector<std::int64_t>& by_theta_label, const std::vector<DiagnosticRow>& diagnostics,
                       const RunSummary& summary, const Velmor& velmor) {
  using M = ModelResult;
  Output& dsi = out.add_table("dsi");
  // Each table starts with its label column; the member columns that follow must be passed the
  // same order to stay aligned with it.
  dsi.columns.push_back(label_column(models, by_theta));
  add_member_columns<double>(dsi, models, by_theta,
                             {{"delta0_moran", &M::delta0_moran}, {"deltar_moran", &M::deltar_moran},
                              {"moran_p_data", &M::moran_p_data}, {"moran_p_resid", &M::moran_p_resid},
                              {"delta0_q", &M::delta0_q}, {"deltar_q", &M::deltar_q},
                              {"eta_autocorrelation", &M::eta_autocorrelation},
                              {"eta_heterogeneity", &M::eta_heterogeneity}, {"theta_min", &M::theta_min},
                              {"theta_probable", &M::theta_probable}, {"theta_max", &M::theta_max}});
  Output& delta = out.add_table("delta_eta");
  delta.columns.push_back(label_column(models, by_theta));
  add_member_columns<double>(delta, models, by_theta,
                             {{"delta0_moran", &M::delta0_moran}, {"deltar_moran", &M::deltar_moran},
                              {"delta0_q", &M::delta0_q}, {"deltar_q", &M::deltar_q},
                              {"eta_autocorrelation", &M::eta_autocorrelation},
                              {"eta_heterogeneity", &M::eta_heterogeneity}});
  {
    Output& t = out.add_table("accuracy");
    const auto& order = by_theta_label;
    t.columns.push_back(label_column(models, order));
    using A = ModelAccuracy;
    // n is stored as a 32-bit integer column; the error metrics and theta bounds are stored as
    // doubles.
    add_member_columns<std::int32_t>(t, accuracy, order, {{"n", &A::n}});
    add_member_columns<double>(t, accuracy, order, {{"R2", &A::r2}, {"RMSE", &A::rmse}, {"MAE", &A::mae}});
    add_member_columns<double>(t, models, order,
                               {{"theta_min", &M::theta_min}, {"theta_probable", &M::theta_probable},
                                {"theta_max", &M::theta_max}});
  }
  {
    Output& t = out.add_table("diagnostics");
    Strings flag, names, en, zh;
    for (const DiagnosticRow& row : diagnostics) {
      flag.emplace_back(row.flag);
      // An empty models text becomes NA in the "models" column rather than an empty string.
      names.push_back(row.models.empty() ? std::nullopt : std::optional<std::string>(row.models));
      en.emplace_back(row.en);
      zh.emplace_back(row.zh);
      // Every row stays in the table, but only rows whose flag is not "none" also become warnings
      // of the run.
      if (row.flag != "none") ctx.warn(row.en, row.zh);
    }
    t.columns.push_back(Column::strings("flag", std::move(flag)));
    t.columns.push_back(Column::strings("models", std::move(names)));
    t.columns.push_back(Column::strings("en", std::move(en)));
    t.columns.push_back(Column::strings("zh", std::move(zh)));
  }
  {
    Output& t = out.add_table("summary");
    // "summary" is a single row: the point counts, k and distance from run_dsi, then the
    // stratification method and its count.
    t.columns.push_back(Column::ints("n", {static_cast<std::int32_t>(summary.n)}));
    t.columns.push_back(Column::ints("dropped", {static_cast<std::int32_t>(summary.dropped)}));
    t.columns.push_back(Column::ints("k", {summary.k}));
    t.columns.push_back(Column::strings("distance", {summary.distance}));
    t.columns.push_back(Column::strings("velmor_method", {velmor.method}));
    t.columns.push_back(Column::ints("n_velmor", {velmor.count}));
  }
}

void add_stratum_field(Result& out, const std::string& input, const RowMap& rows, const Velmor& velmor) {
  Output& f = out.add_fields("velmor", input);
  // scatter places each complete row's code at its position in the input table and na_integer at
  // every dropped row; velmor.names labels codes 1 to S.
  f.columns.push_back(Column::categorical("dsi_stratum", rows.scatter(velmor.codes, na_integer), velmor.names));
}

}  // namespace velmor::methods::dsi
