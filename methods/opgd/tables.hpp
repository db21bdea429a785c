// The opgd result tables and the categorical fields of the discretised factors.
#pragma once

#include <span>
#include <vector>

#include "core/context.hpp"
#include "core/input_rows.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"
#include "methods/opgd/records.hpp"

namespace velmor::methods::opgd {

// What the run has when the engine is done.
struct RunView {
  const TableView& layer;
  const std::vector<FactorInput>& factors;
  const RowMap& rows;  // the complete rows among the layer's
  std::span<const double> y;                  // the response on the used rows
  const CoreResult& core;
};

// Tables "best", "qsurface", "intervals", "factor", "interaction",
// "ecological", "riskmean", "risk", then the fields "velmor" when a factor
// was discretised.
void add_tables(Result& out, const RunView& run);

}  // namespace velmor::methods::opgd
