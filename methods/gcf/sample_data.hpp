// Joining the samples table to the grid of the gcf select and predict steps:
// matching records to grid cells (by ID or by the nearest cell), one response
// per sampled cell, the report of how many cells the samples hit, the blocks
// of the sampled cells and the model data over the whole grid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "gcf/model/arith.hpp"
#include "gcf/model/model_data.hpp"
#include "methods/gcf/run_gcf.hpp"

namespace velmor::methods::gcf {

// The samples joined to the grid. Position i of rows, y, blocks and train
// describes one sampled cell; records = used + unmatched + without_y.
template <class P>
struct SampleData {
  std::vector<std::int64_t> rows;  // grid row of each sampled cell, ascending, each once
  std::vector<double> y;           // response of each sampled cell after aggregation
  std::int64_t records = 0;        // rows of the samples table
  std::int64_t used = 0;           // records that went into a sampled cell
  std::int64_t unmatched = 0;      // records that matched no grid cell
  std::int64_t without_y = 0;       // matched records whose response is not finite
  std::int64_t several = 0;        // sampled cells that received two or more records
  velmor::gcf::ModelData<P> model;  // every model variable over all grid cells
  std::vector<std::string> blocks;  // spatial block id of each sampled cell
  std::vector<std::int64_t> train;  // 0 .. n-1, the one training set
};

// Reads "samples", "y", "aggregate", "sampleId" and "gridId", matches, gathers
// and aggregates, reports, tests the model variables at the sampled cells (or,
// with whole_grid, at every grid cell) and assigns the blocks. Runs on the
// calling thread and reports no progress.
template <class P>
SampleData<P> build_gcf_sample_data(const Params& params, const Inputs& inputs, const GcfCommonParams& common,
                                    Context& ctx, bool whole_grid);

// Defined for SwiftArith, RLinuxArith and RArm64Arith.

// One key text per row of the column `name`: numbers in "%.17g" form
// (NaN/NA empty), category labels unchanged, texts trimmed of spaces and
// tabs and rewritten as numbers when they read as finite numbers. A logical
// column fails with status 2.
std::vector<std::string> read_id_field(const TableView& table, const std::string& name);

// The information message on the matching; then status 2 when fewer than 10
// cells were sampled (the message stays).
void report_sample_match(std::int64_t records, std::int64_t unmatched, std::int64_t without_y,
                         std::int64_t several, const std::vector<std::int64_t>& rows, Context& ctx);

}  // namespace velmor::methods::gcf
