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

struct GosRun {
  Result result;
  std::vector<LogLine> logs;
  std::vector<std::string> progress;  // "%.10g fraction" + " " + text
};

inline GosRun run_gos_on(const std::vector<const TableBuffer*>& tables, const std::string& params, int threads = 2,
                         Mode mode = Mode::normal) {
  std::vector<velmor_table> records;
  for (const TableBuffer* t : tables) records.push_back(t->table());
  GosRun run;
  Context ctx(threads, mode, progress_recorder(run.progress));
  run.result = call_method(methods::gos::run_gos, records, params, ctx);
  run.logs = ctx.take_logs();
  return run;
}

}  // namespace velmor::testing
