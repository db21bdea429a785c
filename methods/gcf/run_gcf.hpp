// The gcf method: the choice of its step (field, select, predict), the key
// list of each step, the arithmetic policy and the parameters that the
// select and predict steps share.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"
#include "gcf/model/readers.hpp"
#include "methods/gcf/params.hpp"

namespace velmor::methods::gcf {

// The key lists of the three steps (gcf_field_keys, gcf_select_keys,
// gcf_predict_keys) come from the parameter tables.

// What the select and predict steps share.
struct GcfCommonParams {
  std::string grid;
  std::vector<double> grid_x;
  std::vector<double> grid_y;
  velmor::gcf::VariableLists variables;
  std::vector<std::vector<double>> grid_columns;  // one per variable name
  velmor::gcf::SelectParams select_params;
  double block_size = 0.0;
};

// 0 "native" (or absent), 1 "swift", 2 "r-ldouble", 3 "r-arm64".
int parse_gcf_arith(const Params& params);
GcfCommonParams read_gcf_common_params(const Params& params, const Inputs& inputs);

Result run_gcf(const Params& params, const Inputs& inputs, Context& ctx);

}  // namespace velmor::methods::gcf
