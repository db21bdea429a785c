// Running the dsi method on in-memory layers in tests.
#pragma once

#include <fstream>
#include <functional>
#include <sstream>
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

namespace velmor::testing {

// A file of the source tree as text.
inline std::string read_text_file(const std::string& rel) {
  std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/" + rel);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The shipped example layer.
inline TableBuffer dsi_example() {
  return read_csv_table(std::string(VELMOR_SOURCE_DIR) + "/examples/dsi/dsi.csv", "data", {});
}

struct DsiRun {
  Result result;
  std::vector<LogLine> logs;
  std::vector<std::string> progress;
};

// stop_at: a progress text at which the host asks to cancel.
inline DsiRun run_dsi_on(const TableBuffer& layer, const std::string& params, int threads = 2,
                         Mode mode = Mode::normal, const std::string& stop_at = "") {
  std::vector<velmor_table> records{layer.table()};
  DsiRun run;
  // On the frozen clock no heartbeat re-sends a record, however slowly the run goes.
  Context ctx(threads, mode, [&run, stop_at](double f, const char* text) {
    const std::string t = text ? text : "";
    run.progress.push_back(std::to_string(f) + " " + t);
    return !stop_at.empty() && t == stop_at;
  }, frozen_clock);
  run.result = call_method(methods::dsi::run_dsi, records, params, ctx);
  run.logs = ctx.take_logs();
  return run;
}

}  // namespace velmor::testing
