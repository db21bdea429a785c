// What the select and cv steps of sda and sdo read from a request: their
// shared key list, the usable samples with the model variables and spatial
// blocks, and the recipes of chosen variables from the catalogue file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "gcf/model/readers.hpp"
#include "methods/sd/params.hpp"
#include "methods/sd/sd.hpp"

namespace velmor::methods::sd {

// The select step's keys; the cv step accepts these and its own.
inline constexpr auto select_step_keys = param_keys(select_step_params);

// The model variables, the usable samples and the selection settings.
struct ModelInput {
  std::vector<std::string> names;       // model variables, in catalogue order
  std::vector<std::string> groups;      // the covariate each derives from
  std::vector<std::string> categories;  // "X" marks a raw covariate
  std::vector<std::vector<double>> columns;  // whole field per variable, one value per record
  std::vector<std::int64_t> rows;       // 0-based records of the usable samples, ascending
  std::vector<double> y;                // response per usable sample
  std::vector<std::string> blocks;      // spatial block id per usable sample
  velmor::gcf::SelectParams select_params;  // label: the method's name
  std::int64_t n_without_y = 0;         // records whose response is not finite
  std::int64_t n_without_location = 0;  // records with a response but no finite location
};

// Reads the samples table, the catalogue and the settings; reports the
// sample counts, the variables left out and (sda) the block projection.
ModelInput load_model_input(const Params& params, const Inputs& inputs, Context& ctx, const Method& method);

// One recipe per name, in the given order, from the first catalogue row
// whose "feature" is that name.
std::vector<VariableSpec> read_catalog(const Params& params, const std::vector<std::string>& names,
                                       const Method& method);

}  // namespace velmor::methods::sd
