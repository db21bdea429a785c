// The lisp outputs built from the pipeline result: the fields "local"
// aligned to the layer's rows, and the tables "variogram", "curve", "fit",
// "pairs" (only with pairs) and "comparison".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/input_rows.hpp"
#include "core/result.hpp"
#include "methods/lisp/pipeline.hpp"
#include "methods/lisp/records.hpp"

namespace velmor::methods::lisp {

// The fitted model at m distances seq(0, h_max, length.out = m); the model
// is c0 at distance 0, whatever the distance parameter.
void exponential_curve(const ExponentialFit& fit, std::int32_t m, std::vector<double>& dist,
                       std::vector<double>& gamma, double h_max);

// Status 2 "Too few variogram bins with data ...", shared with the pipeline's
// bin-count test.
[[noreturn]] void throw_too_few_variogram_bins();

// What the tables read besides the pipeline result.
struct TableInputs {
  std::string layer_name;            // the layer table's own name
  RowMap rows;                       // the complete rows among the layer's
  std::vector<std::string> names;    // explanatory names, request order
  bool automap = true;
};

// The 200 points of the fitted variogram model, as the table "curve" holds them.
struct VariogramCurve {
  std::vector<double> dist, gamma;
};

// The fields and tables; returns the curve it wrote, for the chart.
VariogramCurve add_lisp_tables(Result& out, const PipelineResult& r, const TableInputs& in);

}  // namespace velmor::methods::lisp
