/*
 * Writes the prediction outputs shared by the steps: the grid's "prediction" fields with base,
 * model and difference columns, and the "oof" table of per-sample out-of-fold predictions for each
 * partition. Each writer first checks that its lists have matching lengths and fails with status 7
 * before adding anything to the result.
 */
#include "gcf/model/prediction_tables.hpp"

#include <optional>

#include "core/error.hpp"

namespace velmor::gcf {

namespace {

// Builds the English and Chinese messages around the name of the mismatched lists; it never
// returns.
[[noreturn]] void throw_length_mismatch(const char* what) {
  throw_error(7, std::string("Internal error: the ") + what + " do not match the samples.",
              std::string("内部错误:") + what + " 与样本不符。");
}

}  // namespace

void add_prediction_fields(Result& out, const std::string& grid, std::vector<double> base,
                           std::vector<double> model) {
  if (base.size() != model.size()) throw_length_mismatch("grid predictions");
  std::vector<double> diff(base.size());
  // The difference is model minus base, so base 2.0 and model 2.5 give 0.5; the model column is
  // then named pred_gcf.
  for (std::size_t i = 0; i < diff.size(); ++i) diff[i] = model[i] - base[i];
  add_prediction_fields(out, grid, std::move(base), std::move(model), std::move(diff), "gcf");
}

void add_prediction_fields(Result& out, const std::string& grid, std::vector<double> base,
                           std::vector<double> model, std::vector<double> diff, const std::string& model_id) {
  if (base.size() != model.size() || diff.size() != base.size()) throw_length_mismatch("grid predictions");
  Output& f = out.add_fields("prediction", grid);
  f.columns.push_back(Column::doubles("pred_base", std::move(base)));
  f.columns.push_back(Column::doubles("pred_" + model_id, std::move(model)));
  f.columns.push_back(Column::doubles("pred_diff", std::move(diff)));
}

void add_oof_table(Result& out, const std::vector<std::int64_t>& rows, const std::vector<double>& y,
                   const std::vector<std::string>& blocks, const CVResult& cv, const std::string& row_column,
                   const std::string& model_id) {
  const std::size_t n = rows.size();
  if (y.size() != n || blocks.size() != n) throw_length_mismatch("responses or blocks");
  const std::size_t parts = cv.partitions.size();
  // Every per-partition list must follow cv.partitions, and each inner list must hold one entry
  // per sample, so every column added below has n rows.
  if (cv.fold_ids.size() != parts || cv.oof_base.size() != parts || cv.oof_model.size() != parts)
    throw_length_mismatch("fold lists");
  for (std::size_t p = 0; p < parts; ++p)
    if (cv.fold_ids[p].size() != n || cv.oof_base[p].size() != n || cv.oof_model[p].size() != n)
      throw_length_mismatch("out-of-fold lists");
  std::vector<std::int32_t> grid_row(n);
  // Every block is set; the optional wrapper is only the form Column::strings takes here.
  std::vector<std::optional<std::string>> block(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Model rows are 0-based and the table shows them 1-based, so row 0 is written as 1.
    grid_row[i] = static_cast<std::int32_t>(rows[i] + 1);
    block[i] = blocks[i];
  }
  Output& t = out.add_table("oof");
  t.columns.push_back(Column::ints(row_column, std::move(grid_row)));
  t.columns.push_back(Column::doubles("y", y));
  t.columns.push_back(Column::strings("block", std::move(block)));
  // Three columns per partition, in partition order. Example: partitions {spatial, random} with
  // model_id gcf give fold_spatial, oof_base_spatial, oof_gcf_spatial, then the same three for
  // random.
  for (std::size_t p = 0; p < parts; ++p) {
    const std::string& name = cv.partitions[p];
    t.columns.push_back(Column::ints("fold_" + name, cv.fold_ids[p]));
    t.columns.push_back(Column::doubles("oof_base_" + name, cv.oof_base[p]));
    t.columns.push_back(Column::doubles("oof_" + model_id + "_" + name, cv.oof_model[p]));
  }
}

}  // namespace velmor::gcf
