// The "opgd" method: the geographical detector with optimal discretisation.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"
#include "methods/opgd/records.hpp"

namespace velmor::methods::opgd {

Result run_opgd(const Params& params, const Inputs& inputs, Context& ctx);

// Moves every entry equal to the response or to an excluded name from names
// to set_aside (in order); the others keep their order.
void set_aside_names(std::vector<std::string>& names, const std::string& response,
                     const std::vector<std::string>& exclude, std::vector<std::string>& set_aside);
std::string join_names(const std::vector<std::string>& names);
// The field as doubles at the used rows; status 2 at the first infinite value.
std::vector<double> finite_values_at(const std::vector<std::size_t>& rows, const ColumnView& field,
                                     std::string_view subject_en, std::string_view subject_zh);
// Keeps the labels whose code occurs (in label order), renumbers the codes
// 1..K and stores them as the factor's stratification.
void compact_categories(FactorInput& factor, const std::vector<std::string>& labels,
                        const std::vector<std::int32_t>& codes);

}  // namespace velmor::methods::opgd
