// The two summary charts of the dsi method: the θ range of every model
// ("theta") and θ against each accuracy metric ("comparison").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "methods/dsi/records.hpp"

namespace velmor::methods::dsi {

// Appends the "theta" document for the rows in the order of the "dsi" table.
void theta_chart(Result& out, const std::vector<ModelResult>& rows);
// Appends the "comparison" document; rows and accuracy are index-aligned.
void accuracy_chart(Result& out, const std::vector<ModelResult>& rows, const std::vector<ModelAccuracy>& accuracy);
void build_dsi_charts(Result& out, const std::vector<ModelResult>& dsi_rows,
                      const std::vector<ModelResult>& accuracy_rows, const std::vector<ModelAccuracy>& accuracy);

}  // namespace velmor::methods::dsi
