// Running a method as the worker does (parameters parsed, the tables as its
// inputs, a context the test sets up with its own progress recorder and clock)
// and capturing what it returned or threw and the messages it left.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"
#include "core/table_file.hpp"
#include "support/clocks.hpp"

namespace velmor::testing {

// A method's entry point (methods::gc::run_gc, methods::lisp::run_lisp, ...).
using MethodFn = Result (*)(const Params&, const Inputs&, Context&);

// Runs the method on the tables; a velmor::Error it throws reaches the caller.
inline Result call_method(MethodFn method, const std::vector<velmor_table>& tables, const std::string& params,
                          Context& ctx) {
  const Inputs inputs(tables.data(), static_cast<std::int32_t>(tables.size()));
  return method(Params::parse(params), inputs, ctx);
}

// What a run returned or threw, with its messages.
struct MethodRun {
  Result result;
  std::int32_t status = 0;  // the error's status; 0 when the run returned
  std::string en, zh;       // the error's texts
  std::vector<LogLine> logs;
};

// Runs the method on the tables and captures a velmor::Error it throws; the
// messages are taken from ctx either way.
inline MethodRun run_method(MethodFn method, const std::vector<velmor_table>& tables, const std::string& params,
                            Context& ctx) {
  MethodRun run;
  try {
    run.result = call_method(method, tables, params, ctx);
  } catch (const Error& e) {
    run.status = e.status();
    run.en = e.en();
    run.zh = e.zh();
  }
  run.logs = ctx.take_logs();
  return run;
}

// The records of tables given as buffers or as records.
inline std::vector<velmor_table> records_of(const std::vector<const TableBuffer*>& tables) {
  std::vector<velmor_table> records;
  for (const TableBuffer* t : tables) records.push_back(t->table());
  return records;
}
inline std::vector<velmor_table> records_of(const std::vector<const velmor_table*>& tables) {
  std::vector<velmor_table> records;
  for (const velmor_table* t : tables) records.push_back(*t);
  return records;
}

// How a progress report is written down as text.
enum class ProgressFormat {
  fixed,     // std::to_string(fraction) + " " + text: "0.250000 text"
  g10_once,  // "%.10g" fraction + " " + text; a record equal to the last one is kept once
};

inline void add_record(std::vector<std::string>& out, double fraction, const std::string& text,
                       ProgressFormat format) {
  if (format == ProgressFormat::fixed) {
    out.push_back(std::to_string(fraction) + " " + text);
    return;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", fraction);
  std::string record = std::string(buf) + " " + text;
  if (out.empty() || out.back() != record) out.push_back(std::move(record));
}

// The reports as they came, fraction and text.
inline void add_record(std::vector<std::pair<double, std::string>>& out, double fraction, const std::string& text,
                       ProgressFormat) {
  out.emplace_back(fraction, text);
}

// How a recorded run is set up.
struct RunSetup {
  int threads = 2;
  Mode mode = Mode::normal;
  // The host's answer to a report: true asks to cancel. None never cancels.
  std::function<bool(double, const char*)> cancel = {};
  // On the frozen clock no heartbeat re-sends a record, however slowly the run goes.
  ClockFn clock = frozen_clock;
  bool capture_errors = true;  // false: a velmor::Error reaches the caller
  ProgressFormat format = ProgressFormat::fixed;
};

// A run with its progress reports written down as text.
struct ProgressRun : MethodRun {
  std::vector<std::string> progress;
};

// Runs the method with a progress recorder that writes every report into
// run.progress (Run derives from MethodRun and has a `progress` vector).
template <class Run = ProgressRun>
Run run_recorded(MethodFn method, const std::vector<velmor_table>& records, const std::string& params,
                 const RunSetup& setup) {
  Run run;
  Context ctx(setup.threads, setup.mode, [&run, &setup](double f, const char* text) {
    add_record(run.progress, f, text ? text : "", setup.format);
    return setup.cancel ? setup.cancel(f, text) : false;
  }, setup.clock);
  if (setup.capture_errors) {
    static_cast<MethodRun&>(run) = run_method(method, records, params, ctx);
  } else {
    run.result = call_method(method, records, params, ctx);
    run.logs = ctx.take_logs();
  }
  return run;
}

// A host that asks to cancel at the report whose text is `text` (never when empty).
inline std::function<bool(double, const char*)> cancel_at_text(const std::string& text) {
  if (text.empty()) return {};
  return [text](double, const char* t) { return text == (t ? t : ""); };
}

// A host that answers from the report's text alone.
inline std::function<bool(double, const char*)> cancel_with_text(std::function<bool(const std::string&)> answer) {
  if (!answer) return {};
  return [answer = std::move(answer)](double, const char* t) { return answer(t ? t : ""); };
}

}  // namespace velmor::testing
