// The readers the steps of gcf, sda and sdo share: coordinates and numeric columns of a
// table, the key test, the model variables (from covariates, candidates and
// an optional catalogue file), missing values, and the selection and
// cross-validation settings. Each fails with a bilingual velmor::Error.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/inputs.hpp"
#include "core/params.hpp"

namespace velmor::gcf {

// Names, groups and categories of the model variables; index i is one variable.
struct VariableLists {
  std::vector<std::string> names;
  std::vector<std::string> groups;
  std::vector<std::string> categories;  // "X", "P", "D" (or a catalogue's text)
};

// Stability-selection settings.
struct SelectParams {
  std::int32_t B = 80;
  double frac = 0.7;
  double pi = 0.6;
  std::int32_t ktop = 20;
  std::int32_t select_trees = 200;
  std::int32_t seed = 1;
  std::string label = "GCF";
};

// Cross-validation settings (memory order differs from reading order).
struct CVParams {
  std::int32_t folds = 5;
  std::int32_t seed_spatial = 36;
  std::int32_t seed_random = 1;
  std::int32_t trees = 500;
  std::int32_t learner_seed = 1;
};

// True for ".x", ".y", "x" and "y".
bool is_coordinate_name(const std::string& name);
// The names of the table's coordinate columns, x first.
std::pair<std::string, std::string> table_coordinates(const TableView& table);
// A double or integer column as doubles (integer NA becomes R's NA).
std::vector<double> numeric_field(const TableView& table, const std::string& name);
// Fails on the first key, in request order, outside `allowed`; keys that
// begin with "_" pass.
void check_unknown_params(const Params& params, Params::Keys allowed);
// Status 2: "The <label> variable <v> is not in the variable catalogue."
[[noreturn]] void throw_not_in_catalog(const std::string& label, const std::string& variable);
VariableLists resolve_model_variables(const Params& params, const std::vector<std::string>& covariates,
                                      const std::vector<std::string>& candidates, const std::string& label);
// Fails on the first variable that is not finite at a listed row, or, with
// whole_column, anywhere in its column.
void check_missing_values(const std::vector<std::string>& names, const std::vector<std::vector<double>>& columns,
                          const std::vector<std::int64_t>& rows, bool whole_column, const std::string& noun_en,
                          const std::string& noun_zh);
SelectParams read_select_params(const Params& params, double& block_size);
CVParams read_cv_params(const Params& params);
std::vector<std::string> read_cv_partitions(const Params& params);

}  // namespace velmor::gcf
