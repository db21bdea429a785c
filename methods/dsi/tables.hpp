// The result tables and the stratum field of the dsi method.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/input_rows.hpp"
#include "core/result.hpp"
#include "methods/dsi/records.hpp"

namespace velmor::methods::dsi {

// What the "summary" table shows besides the stratification.
struct RunSummary {
  std::int64_t n = 0;
  std::int64_t dropped = 0;
  std::int32_t k = 0;
  std::string distance;
};

// "dsi" and "delta_eta" in the first order, "accuracy" in the second,
// "diagnostics" (each flagged row also a warning of the run) and "summary".
void add_result_tables(Result& out, Context& ctx, const std::vector<ModelResult>& models,
                       const std::vector<ModelAccuracy>& accuracy, const std::vector<std::int64_t>& by_theta,
                       const std::vector<std::int64_t>& by_theta_label, const std::vector<DiagnosticRow>& diagnostics,
                       const RunSummary& summary, const Velmor& velmor);

// The fields "velmor": "dsi_stratum" at the complete rows, NA elsewhere.
void add_stratum_field(Result& out, const std::string& input, const RowMap& rows, const Velmor& velmor);

}  // namespace velmor::methods::dsi
