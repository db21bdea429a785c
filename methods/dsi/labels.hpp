// How the dsi method names and sorts its models: labels from the residual
// column names, repeats made unique as R's make.unique does, the collation
// of labels, and the diagnostic rows that flag notable results.
#pragma once

#include <string>
#include <vector>

#include "methods/dsi/records.hpp"

namespace velmor::methods::dsi {

// Byte-wise collation: punctuation, then digits, then letters without regard
// to case, 'a' before 'A' on a tie.
bool collate_less(const std::string& a, const std::string& b);

// The name after an "error_"/"residual_" (or, for predictions,
// "pred_"/"prediction_"/"predicted_") prefix; "model" for the bare prefix.
std::vector<std::string> model_labels(const std::vector<std::string>& columns, bool predictions);

// R's make.unique(names, sep = ".").
std::vector<std::string> make_unique_names(const std::vector<std::string>& names);

// The texts joined with ", ".
std::string join_labels(const std::vector<std::string>& labels);

// The diagnostic rows for the models in the order given; never empty.
std::vector<DiagnosticRow> diagnose_models(const std::vector<ModelResult>& models);

}  // namespace velmor::methods::dsi
