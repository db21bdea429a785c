/*
 * Entry of the gcf method. It settles the step from "step" or from which keys are present, checks
 * the keys against that step's list, reads what select and predict share, then dispatches to the
 * step templated on the arithmetic policy. The field step does its own key check and arithmetic
 * dispatch in run_gcf_field.
 */
#include "methods/gcf/run_gcf.hpp"

#include "core/input_rows.hpp"
#include "core/registry.hpp"
#include "gcf/model/arith.hpp"
#include "methods/gcf/field_step.hpp"
#include "methods/gcf/predict_step.hpp"
#include "methods/gcf/select_step.hpp"

namespace velmor::methods::gcf {

int parse_gcf_arith(const Params& params) {
  const std::string a = params.choice(kGcfArith);
  if (a == "swift") return 1;
  if (a == "r-ldouble") return 2;
  // "native" and any unlisted choice fall through to 0.
  if (a == "r-arm64") return 3;
  return 0;
}

// Reads the shared select and predict settings: grid, coordinates, the resolved model variables
// and one grid column per variable, in the order of variables.names.
GcfCommonParams read_gcf_common_params(const Params& params, const Inputs& inputs) {
  GcfCommonParams c;
  const std::string first(inputs.primary().name());
  c.grid = params.string("grid", first);
  const TableView& grid = inputs.table(c.grid);
  const auto [xn, yn] = velmor::gcf::table_coordinates(grid);
  c.grid_x = velmor::gcf::numeric_field(grid, xn);
  c.grid_y = velmor::gcf::numeric_field(grid, yn);
  // Samples meet the grid by position, and the spatial blocks are formed on
  // the sampled cells' positions.
  require_distinct_locations(c.grid, xn, yn, c.grid_x, c.grid_y);
  const std::vector<std::string> covariates = params.strings(param_spec(gcf_select_params, "covariates"));
  const std::vector<std::string> candidates = params.strings(param_spec(gcf_select_params, "candidates"));
  c.variables = velmor::gcf::resolve_model_variables(params, covariates, candidates, "GCF");
  // A numeric column is read for every name the variables resolve to.
  for (const std::string& name : c.variables.names) c.grid_columns.push_back(velmor::gcf::numeric_field(grid, name));
  c.select_params = velmor::gcf::read_select_params(params, c.block_size);
  return c;
}

Result run_gcf(const Params& params, const Inputs& inputs, Context& ctx) {
  std::string step;
  if (params.has("step")) {
    step = params.choice(kGcfStep);
  } else if (params.has("trees") || params.has("folds") || params.has("partitions")) {
    step = "predict";
  } else if (params.has("samples")) {
    step = "select";
  } else {
    step = "field";
  }
  if (step == "select") {
    velmor::gcf::check_unknown_params(params, gcf_select_keys);
    const GcfCommonParams common = read_gcf_common_params(params, inputs);
    switch (parse_gcf_arith(params)) {
      case 1:
        return run_gcf_select<velmor::gcf::SwiftArith>(params, inputs, common, ctx);
      case 2:
        return run_gcf_select<velmor::gcf::RLinuxArith>(params, inputs, common, ctx);
      default:
        return run_gcf_select<velmor::gcf::RArm64Arith>(params, inputs, common, ctx);
    }
  }
  if (step == "predict") {
    // The predict step accepts the union of the select keys and its own keys.
    std::vector<std::string_view> keys(gcf_select_keys.begin(), gcf_select_keys.end());
    keys.insert(keys.end(), gcf_predict_keys.begin(), gcf_predict_keys.end());
    velmor::gcf::check_unknown_params(params, keys);
    const GcfCommonParams common = read_gcf_common_params(params, inputs);
    const velmor::gcf::CVParams cv_params = velmor::gcf::read_cv_params(params);
    const std::vector<std::string> partitions = velmor::gcf::read_cv_partitions(params);
    // Map settings are read before the arithmetic dispatch, so a bad value fails before any
    // selection or fit.
    const PredictMapParams maps = read_predict_map_params(params, inputs);
    const int arith = parse_gcf_arith(params);
    // Parallel unless the context runs in serial mode, as in the field step.
    const GcfPredictInput in{params, inputs, common, ctx, cv_params, partitions, ctx.mode() != Mode::serial};
    switch (arith) {
      case 1:
        return run_gcf_predict<velmor::gcf::SwiftArith>(in, maps);
      case 2:
        return run_gcf_predict<velmor::gcf::RLinuxArith>(in, maps);
      default:
        return run_gcf_predict<velmor::gcf::RArm64Arith>(in, maps);
    }
  }
  // Reached for the field step, explicit or inferred, and for any step value that is neither
  // select nor predict.
  return run_gcf_field(params, inputs, ctx);
}

}  // namespace velmor::methods::gcf
