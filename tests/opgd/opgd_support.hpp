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

using OpgdRun = ProgressRun;

// An Error reaches the caller.
inline OpgdRun run_opgd_on(const std::vector<const velmor_table*>& tables, const std::string& params,
                           int threads = 2, Mode mode = Mode::normal) {
  return run_recorded(methods::opgd::run_opgd, records_of(tables), params, {threads, mode, {}, frozen_clock, false});
}

inline OpgdRun run_opgd_on(const TableBuffer& layer, const std::string& params, int threads = 2,
                           Mode mode = Mode::normal) {
  return run_opgd_on(std::vector<const velmor_table*>{&layer.table()}, params, threads, mode);
}

}  // namespace velmor::testing
