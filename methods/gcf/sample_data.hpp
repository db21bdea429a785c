// Joining the samples table to the grid of the gcf select and predict steps:
// the ID keys of a column and the report of how many cells the samples hit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/inputs.hpp"

namespace velmor::methods {

// One key text per row of the column `name`: numbers in "%.17g" form
// (NaN/NA empty), category labels unchanged, texts trimmed of spaces and
// tabs and rewritten as numbers when they read as finite numbers. A logical
// column fails with status 2.
std::vector<std::string> read_id_field(const TableView& table, const std::string& name);

// The information message on the matching; then status 2 when fewer than 10
// cells were sampled (the message stays).
void report_sample_match(std::int64_t records, std::int64_t unmatched, std::int64_t withoutY,
                         std::int64_t several, const std::vector<std::int64_t>& rows, Context& ctx);

}  // namespace velmor::methods
