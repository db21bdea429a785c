// The prediction outputs that gcf's predict step and the cv step of sda and
// sdo share: the fields "prediction" of the grid and the table "oof".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "gcf/model/model_records.hpp"

namespace velmor::gcf {

// Fields "prediction" of the grid: pred_base, pred_gcf and their difference.
void add_prediction_fields(Result& out, const std::string& grid, std::vector<double> base,
                           std::vector<double> model);
// The same with the difference as the caller formed it and the model column
// "pred_<model_id>".
void add_prediction_fields(Result& out, const std::string& grid, std::vector<double> base,
                           std::vector<double> model, std::vector<double> diff, const std::string& model_id);

// Table "oof": the 1-based row (column `row_column`), response and block of
// every sample, then the fold label and both out-of-fold predictions of
// every partition ("oof_<model_id>_<partition>" for the model).
void add_oof_table(Result& out, const std::vector<std::int64_t>& rows, const std::vector<double>& y,
                   const std::vector<std::string>& blocks, const CVResult& cv,
                   const std::string& row_column = "grid_row", const std::string& model_id = "gcf");

}  // namespace velmor::gcf
