// What a stability selection chose, as the gcf, sda and sdo methods report
// it: the table "selection" of every model variable, the description of the
// chosen variables from the variable catalogue with their correlation with
// the response, and the table "selected_vars" in one of three layouts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/params.hpp"
#include "core/result.hpp"
#include "gcf/model/model_records.hpp"
#include "gcf/model/readers.hpp"

namespace velmor::gcf {

// The cells of a catalogue file: variable name -> column name -> text.
using CatalogLookup = std::map<std::string, std::map<std::string, std::string>>;

// The cell text, or empty when the variable or the column is not there.
std::string catalog_text(const CatalogLookup& lookup, const std::string& name, const std::string& column);

// Table "selection": the raw variables first (frequency and group_fire NA),
// then every candidate of the frequency list.
void add_selection_tables(Result& out, const SelectionResult& selection, const VariableLists& variables);

// The chosen variables of the frequency list with their catalogue texts
// (from the file named by "catalog", if any) and R's cor(y, x) over the
// samples, where x[k] = columns[i][rows[k]]; also the non-raw buffers and
// the groups of all model variables.
SelectedVariables describe_selected_variables(const Params& params, const SelectionResult& selection,
                                              const VariableLists& variables,
                                              const std::vector<std::vector<double>>& columns,
                                              const std::vector<std::int64_t>& rows, const std::vector<double>& y);

// Table "selected_vars": variable, covariate, then by `layout` "tau" buffer
// and tau, "sign" sign and buffer, any other word category, operator and
// scale; then r. Empty texts become NA.
void add_selected_vars_table(Result& out, const SelectedVariables& selected, const std::string& layout);

}  // namespace velmor::gcf
