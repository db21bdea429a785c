#include "methods/dsi/tables.hpp"

#include <initializer_list>
#include <optional>
#include <utility>

#include "core/error.hpp"

namespace velmor::methods::dsi {
namespace {

using Strings = std::vector<std::optional<std::string>>;

using Field = double ModelResult::*;

// The named fields of the models, one double column each, rows in `order`.
void add_model_columns(Output& t, const std::vector<ModelResult>& models, const std::vector<std::int64_t>& order,
                       std::initializer_list<std::pair<const char*, Field>> fields) {
  for (const auto& [name, field] : fields) {
    std::vector<double> v;
    v.reserve(order.size());
    for (const std::int64_t i : order) v.push_back(models[static_cast<std::size_t>(i)].*field);
    t.columns.push_back(Column::doubles(name, std::move(v)));
  }
}

Column label_column(const std::vector<ModelResult>& models, const std::vector<std::int64_t>& order) {
  Strings v;
  for (const std::int64_t i : order) v.emplace_back(models[static_cast<std::size_t>(i)].label);
  return Column::strings("model", std::move(v));
}

}  // namespace

void add_result_tables(Result& out, Context& ctx, const std::vector<ModelResult>& models,
                       const std::vector<ModelAccuracy>& accuracy, const std::vector<std::int64_t>& by_theta,
                       const std::vector<std::int64_t>& by_theta_label, const std::vector<DiagnosticRow>& diagnostics,
                       const RunSummary& summary, const Velmor& velmor) {
  using M = ModelResult;
  Output& dsi = out.add_table("dsi");
  dsi.columns.push_back(label_column(models, by_theta));
  add_model_columns(dsi, models, by_theta,
                    {{"delta0_moran", &M::delta0_moran}, {"deltar_moran", &M::deltar_moran},
                     {"moran_p_data", &M::moran_p_data}, {"moran_p_resid", &M::moran_p_resid},
                     {"delta0_q", &M::delta0_q}, {"deltar_q", &M::deltar_q},
                     {"eta_autocorrelation", &M::eta_autocorrelation}, {"eta_heterogeneity", &M::eta_heterogeneity},
                     {"theta_min", &M::theta_min}, {"theta_probable", &M::theta_probable},
                     {"theta_max", &M::theta_max}});
  Output& delta = out.add_table("delta_eta");
  delta.columns.push_back(label_column(models, by_theta));
  add_model_columns(delta, models, by_theta,
                    {{"delta0_moran", &M::delta0_moran}, {"deltar_moran", &M::deltar_moran},
                     {"delta0_q", &M::delta0_q}, {"deltar_q", &M::deltar_q},
                     {"eta_autocorrelation", &M::eta_autocorrelation}, {"eta_heterogeneity", &M::eta_heterogeneity}});
  {
    Output& t = out.add_table("accuracy");
    const auto& order = by_theta_label;
    t.columns.push_back(label_column(models, order));
    std::vector<std::int32_t> n;
    std::vector<double> r2, rmse, mae;
    for (const std::int64_t i : order) {
      const ModelAccuracy& a = accuracy[static_cast<std::size_t>(i)];
      n.push_back(a.n);
      r2.push_back(a.r2);
      rmse.push_back(a.rmse);
      mae.push_back(a.mae);
    }
    t.columns.push_back(Column::ints("n", std::move(n)));
    t.columns.push_back(Column::doubles("R2", std::move(r2)));
    t.columns.push_back(Column::doubles("RMSE", std::move(rmse)));
    t.columns.push_back(Column::doubles("MAE", std::move(mae)));
    add_model_columns(t, models, order,
                      {{"theta_min", &M::theta_min}, {"theta_probable", &M::theta_probable},
                       {"theta_max", &M::theta_max}});
  }
  {
    Output& t = out.add_table("diagnostics");
    Strings flag, names, en, zh;
    for (const DiagnosticRow& row : diagnostics) {
      flag.emplace_back(row.flag);
      names.push_back(row.models.empty() ? std::nullopt : std::optional<std::string>(row.models));
      en.emplace_back(row.en);
      zh.emplace_back(row.zh);
      if (row.flag != "none") ctx.warn(row.en, row.zh);
    }
    t.columns.push_back(Column::strings("flag", std::move(flag)));
    t.columns.push_back(Column::strings("models", std::move(names)));
    t.columns.push_back(Column::strings("en", std::move(en)));
    t.columns.push_back(Column::strings("zh", std::move(zh)));
  }
  {
    Output& t = out.add_table("summary");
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
  f.columns.push_back(Column::categorical("dsi_stratum", rows.scatter(velmor.codes, na_integer), velmor.names));
}

}  // namespace velmor::methods::dsi
