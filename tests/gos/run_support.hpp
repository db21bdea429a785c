// Running the gos method on in-memory tables and on the shipped example.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"
#include "core/table_file.hpp"
#include "gos_support.hpp"
#include "methods/gos/run_gos.hpp"
#include "support/method_run.hpp"
#include "support/result_bits.hpp"
#include "support/result_lookup.hpp"

namespace velmor::testing {

inline TableBuffer example_table(const std::string& file, const std::string& name) {
  return read_csv_table(std::string(VELMOR_SOURCE_DIR) + "/examples/gos/" + file, name, {});
}

using GosRun = ProgressRun;  // progress: "%.10g fraction" + " " + text, a repeat kept once

// An Error reaches the caller.
inline GosRun run_gos_on(const std::vector<const TableBuffer*>& tables, const std::string& params, int threads = 2,
                         Mode mode = Mode::normal) {
  return run_recorded(methods::gos::run_gos, records_of(tables), params,
                      {threads, mode, {}, frozen_clock, false, ProgressFormat::g10_once});
}

}  // namespace velmor::testing
