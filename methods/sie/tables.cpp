/*
 * Turns the statistics and results of each model into the "sie", "profile" and "folds" tables and
 * into the record the figure is drawn from. Every table is built column by column: a column vector
 * is filled first and then moved into the table. The profile and fold rows are flattened model by
 * model, and the model's name is repeated on each of its rows, so a model with no profile rows or
 * no folds adds no rows. Names are read with at(), so a result without a matching model name
 * throws std::out_of_range.
 */
#include "methods/sie/tables.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "core/record_columns.hpp"

namespace velmor::methods::sie {

// Row k pairs models[k] with the five statistics of stats[k], so both vectors follow the same
// model order.
void add_sie_table(Result& out, const std::vector<std::string>& models, const std::vector<ModelStats>& stats) {
  Output& t = out.add_table("sie");
  t.columns.push_back(column_of("model", models));
  using S = ModelStats;
  add_member_columns<double>(t, stats, {{"E", &S::E}, {"E_se", &S::E_se}, {"R2", &S::R2}, {"R2_se", &S::R2_se},
                                        {"R2_pooled", &S::R2_pooled}});
}

void add_profile_table(Result& out, const std::vector<std::string>& models, const std::vector<ModelResult>& results) {
  std::vector<std::optional<std::string>> model;
  std::vector<std::int32_t> n_grid;
  std::vector<ProfileRow> rows;  // every model's scales, model by model
  for (std::size_t m = 0; m < results.size(); ++m) {
    for (const ProfileRow& r : results[m].profile) {
      model.emplace_back(models.at(m));
      // The scale is truncated toward zero before the cast, so a scale of 7.9 is written as 7 in
      // n_grid.
      n_grid.push_back(static_cast<std::int32_t>(std::trunc(r.scale)));
      rows.push_back(r);
    }
  }
  Output& t = out.add_table("profile");
  t.columns.push_back(Column::strings("model", std::move(model)));
  t.columns.push_back(Column::ints("n_grid", std::move(n_grid)));
  using P = ProfileRow;
  add_member_columns<std::int32_t>(t, rows, {{"cells", &P::n_cells}});
  add_member_columns<double>(t, rows, {{"I_Y_S", &P::I_Y}, {"I_e_S", &P::I_e}, {"E_r", &P::E_r}, {"bias", &P::bias},
                                       {"weight", &P::weight}});
}

void add_folds_table(Result& out, const std::vector<std::string>& models, const std::vector<ModelResult>& results) {
  std::vector<std::optional<std::string>> model, fold;
  std::vector<std::int32_t> n;
  std::vector<double> E, R2;
  for (std::size_t m = 0; m < results.size(); ++m) {
    const ModelResult& r = results[m];
    // The loop runs to the length of fold_E, and the labels, sizes and R² values are read with
    // at(), so a shorter one of them throws instead of being read past its end.
    for (std::size_t f = 0; f < r.fold_E.size(); ++f) {
      model.emplace_back(models.at(m));
      fold.emplace_back(r.fold_labels.at(f));
      n.push_back(r.fold_sizes.at(f));
      E.push_back(r.fold_E[f]);
      R2.push_back(r.fold_R2.at(f));
    }
  }
  Output& t = out.add_table("folds");
  t.columns.push_back(Column::strings("model", std::move(model)));
  t.columns.push_back(Column::strings("fold", std::move(fold)));
  t.columns.push_back(Column::ints("n", std::move(n)));
  t.columns.push_back(Column::doubles("E", std::move(E)));
  t.columns.push_back(Column::doubles("R2", std::move(R2)));
}

// Copies the models and scales, then E, R² and their standard errors in the order of stats, and
// for each model the E_r of its profile rows in scale order; has_folds is true only when a fold
// field produced folds.
SieChartData chart_data(const SieInput& input, const SieSettings& settings, const std::vector<ModelStats>& stats,
                        const std::vector<ModelResult>& results) {
  SieChartData d;
  d.models = input.models;
  d.scales = settings.scales;
  for (const ModelStats& s : stats) {
    d.E.push_back(s.E);
    d.R2.push_back(s.R2);
    d.E_se.push_back(s.E_se);
    d.R2_se.push_back(s.R2_se);
  }
  d.has_folds = !input.folds.empty();
  for (const ModelResult& r : results) {
    std::vector<double> E_r;
    for (const ProfileRow& row : r.profile) E_r.push_back(row.E_r);
    d.E_r.push_back(std::move(E_r));
  }
  return d;
}

}  // namespace velmor::methods::sie
