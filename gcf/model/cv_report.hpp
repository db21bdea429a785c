// What the user sees of a cross-validation: the tables "cv", "folds" and
// "foldSelections", and one bilingual information message per partition.
#pragma once

#include <cstddef>
#include <string>

#include "core/context.hpp"
#include "core/result.hpp"
#include "gcf/model/model_records.hpp"

namespace velmor::gcf {

// Adds "cv", "folds" and "foldSelections" in this order; model columns carry
// the labels' prefix. NA and NaN are written as they are.
void add_cv_table(Result& out, const CVResult& result, const ChartLabels& labels);

// One message per partition with a fitted fold.
void report_cv(const CVResult& result, Context& ctx);

}  // namespace velmor::gcf
