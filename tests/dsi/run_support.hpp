// Running the dsi method on in-memory layers in tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"
#include "core/table_file.hpp"
#include "methods/dsi/run_dsi.hpp"
#include "opgd/opgd_support.hpp"
#include "support/clocks.hpp"
#include "support/method_run.hpp"
#include "support/text_file.hpp"

namespace velmor::testing {

// A file of the source tree as text.
inline std::string read_text_file(const std::string& rel) { return read_text(std::string(VELMOR_SOURCE_DIR) + "/" + rel); }

// The shipped example layer.
inline TableBuffer dsi_example() {
  return read_csv_table(std::string(VELMOR_SOURCE_DIR) + "/examples/dsi/dsi.csv", "data", {});
}

using DsiRun = ProgressRun;

// stop_at: a progress text at which the host asks to cancel. An Error reaches the caller.
inline DsiRun run_dsi_on(const TableBuffer& layer, const std::string& params, int threads = 2,
                         Mode mode = Mode::normal, const std::string& stop_at = "") {
  return run_recorded(methods::dsi::run_dsi, {layer.table()}, params,
                      {threads, mode, cancel_at_text(stop_at), frozen_clock, false});
}

}  // namespace velmor::testing
