// Running the opgd method on in-memory layers in tests.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"
#include "core/table_file.hpp"
#include "methods/opgd/run_opgd.hpp"
#include "support/method_run.hpp"
#include "support/result_bits.hpp"
#include "support/result_lookup.hpp"

namespace velmor::testing {

// The committed test layer: y, elev, rain (doubles), soil (text), zone (integer).
inline TableBuffer opgd_layer() {
  TableReadOptions opts;
  opts.integers = {"zone"};
  return read_csv_table(std::string(VELMOR_ORACLE_DIR) + "/opgd/layer.csv", "data", opts);
}

struct OpgdRun {
  Result result;
  std::vector<LogLine> logs;
  std::vector<std::string> progress;
};

inline OpgdRun run_opgd_on(const std::vector<const velmor_table*>& tables, const std::string& params,
                           int threads = 2, Mode mode = Mode::normal) {
  std::vector<velmor_table> records;
  for (const velmor_table* t : tables) records.push_back(*t);
  OpgdRun run;
  Context ctx(threads, mode, [&run](double f, const char* text) {
    run.progress.push_back(std::to_string(f) + " " + (text ? text : ""));
    return false;
  });
  run.result = call_method(methods::opgd::run_opgd, records, params, ctx);
  run.logs = ctx.take_logs();
  return run;
}

inline OpgdRun run_opgd_on(const TableBuffer& layer, const std::string& params, int threads = 2,
                           Mode mode = Mode::normal) {
  return run_opgd_on(std::vector<const velmor_table*>{&layer.table()}, params, threads, mode);
}

}  // namespace velmor::testing
