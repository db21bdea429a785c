// The opgd result: eight tables, the categorical fields of the discretised
// factors, and the chart documents.
#pragma once

#include <span>
#include <vector>

#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"
#include "methods/opgd/records.hpp"

namespace velmor::opgd {

// What the run has when the engine is done.
struct RunView {
  const TableView& layer;
  const std::vector<FactorInput>& factors;
  const std::vector<std::size_t>& used_rows;  // ascending layer rows
  std::span<const double> y;                  // the response on the used rows
  const CoreResult& core;
};

struct ChartOptions {
  bool fct_sig = true;  // factor chart shows only factors with p < 0.05
  bool gdverse = false;  // ecological chart shows the gdverse detector, else GD's
};

// Tables "best", "qsurface", "intervals", "factor", "interaction",
// "ecological", "riskmean", "risk", then the fields "velmor" when a factor
// was discretised.
void add_tables(Result& out, const RunView& run);

// The chart documents.
void add_charts(Result& out, const RunView& run, const ChartOptions& options, const Params& params,
                const Inputs& inputs, Context& ctx);

}  // namespace velmor::opgd
