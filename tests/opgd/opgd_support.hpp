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
  const Inputs inputs(records.data(), static_cast<std::int32_t>(records.size()));
  run.result = methods::run_opgd(Params::parse(params), inputs, ctx);
  run.logs = ctx.take_logs();
  return run;
}

inline OpgdRun run_opgd_on(const TableBuffer& layer, const std::string& params, int threads = 2,
                           Mode mode = Mode::normal) {
  return run_opgd_on(std::vector<const velmor_table*>{&layer.table()}, params, threads, mode);
}

inline const Output& output(const Result& r, const std::string& id) {
  for (const Output& o : r.outputs) {
    if (o.id == id) return o;
  }
  throw std::runtime_error("no output " + id);
}

inline const Column& column(const Output& o, const std::string& name) {
  for (const Column& c : o.columns) {
    if (c.name == name) return c;
  }
  throw std::runtime_error("no column " + name + " in " + o.id);
}

// Bitwise equality of two results (NaN payloads included).
inline bool same_bits(const Result& a, const Result& b) {
  if (a.outputs.size() != b.outputs.size() || a.documents.size() != b.documents.size()) return false;
  for (std::size_t i = 0; i < a.outputs.size(); ++i) {
    const Output& x = a.outputs[i];
    const Output& y = b.outputs[i];
    if (x.id != y.id || x.kind != y.kind || x.input != y.input || x.columns.size() != y.columns.size()) return false;
    for (std::size_t c = 0; c < x.columns.size(); ++c) {
      const Column& p = x.columns[c];
      const Column& q = y.columns[c];
      if (p.name != q.name || p.type != q.type || p.int_values != q.int_values ||
          p.string_values != q.string_values || p.labels != q.labels ||
          p.double_values.size() != q.double_values.size()) {
        return false;
      }
      if (!p.double_values.empty() &&
          std::memcmp(p.double_values.data(), q.double_values.data(), p.double_values.size() * sizeof(double)) != 0) {
        return false;
      }
    }
  }
  for (std::size_t i = 0; i < a.documents.size(); ++i) {
    if (a.documents[i].key != b.documents[i].key || a.documents[i].json != b.documents[i].json) return false;
  }
  return true;
}

}  // namespace velmor::testing
