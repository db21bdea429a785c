// Running a method as the worker does (parameters parsed, the tables as its
// inputs, a context the test sets up with its own progress recorder and clock)
// and capturing what it returned or threw and the messages it left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"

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

}  // namespace velmor::testing
