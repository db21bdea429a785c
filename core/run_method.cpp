/*
 * Runs one method from a method table inside a guard that turns every outcome into a C result
 * record, and hands that record out through the C entry velmor_run. The steps run in order: build
 * the context, check the run mode and method name, parse the parameters, check and wrap the input
 * tables, run the method, check its result, then build the record. Velmor errors keep their status
 * and texts; other failures become internal errors.
 */
#include "core/run_method.hpp"

#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "core/error.hpp"
#include "core/params.hpp"

namespace velmor {

namespace {

// "Internal error: " + what. Building that text may itself run out of memory;
// then the run ends with the out-of-memory record, so nothing leaves
// run_method. (The fallback texts fit the string's inline buffer.)
velmor_result* internal_error(const char* what, std::vector<LogLine> logs) noexcept {
  try {
    return make_c_error(VELMOR_E_INTERNAL, std::string("Internal error: ") + what,
                        std::string("内部错误:") + what, std::move(logs));
  } catch (...) {
    return make_c_error(VELMOR_E_INTERNAL, "Out of memory.", "内存不足。", {});
  }
}

}  // namespace

velmor_result* run_method_in(std::span<const MethodEntry> table, const char* method, const char* params,
                             const velmor_table* tables, int n_tables, const velmor_options* options,
                             velmor_progress_fn progress, void* user) {
  // A null options pointer runs with threads 0 and run mode 0, the normal mode.
  const int threads = options ? options->threads : 0;
  const std::int32_t run_mode = options ? options->run_mode : 0;
  std::unique_ptr<Context> ctx;
  auto logs = [&ctx] { return ctx ? ctx->take_logs() : std::vector<LogLine>{}; };
  try {
    ProgressFn fn;
    if (progress) {
      fn = [progress, user](double fraction, const char* text) { return progress(user, fraction, text) != 0; };
    }
    // The context is created before the checks so errors thrown later can take its logs; run mode
    // 1 selects the serial mode.
    ctx = std::make_unique<Context>(threads, run_mode == 1 ? Mode::serial : Mode::normal, std::move(fn));
    // The unsigned cast also catches negative modes: -1 becomes 4294967295, which is at least 2.
    if (static_cast<std::uint32_t>(run_mode) >= 2) {
      throw_error(VELMOR_E_INVALID_PARAMS, "Unknown run mode.", "未知的运行模式。");
    }
    if (!method) throw_error(VELMOR_E_UNKNOWN_METHOD, "No method given.", "未指定方法。");
    const MethodEntry* entry = find_method_in(table, method);
    if (!entry) {
      throw_error(VELMOR_E_UNKNOWN_METHOD, std::string("Unknown method '") + method + "'.",
                  std::string("未知方法 '") + method + "'。");
    }
    velmor_result* record;
    {
      // A null params text parses as the empty text; the block ends before ctx.reset, so the
      // parameters and inputs are destroyed before the context is.
      const Params p = Params::parse(params ? params : "");
      validate_inputs(tables, n_tables);
      const Inputs inputs(tables, n_tables);
      Result result = entry->run(p, inputs, *ctx);
      validate_result(result, inputs);
      record = make_c_result(VELMOR_OK, "", "", std::move(result), ctx->take_logs());
    }
    ctx.reset();  // joins the pool
    return record;
  } catch (const Error& e) {
    // logs() drains the context when it exists; if building the context itself failed there are no
    // messages to pass on.
    return make_c_error(e.status(), e.en(), e.zh(), logs());
  } catch (const std::bad_alloc&) {
    // The out-of-memory record carries no logged messages.
    return make_c_error(VELMOR_E_INTERNAL, "Out of memory.", "内存不足。", {});
  } catch (const std::exception& e) {
    return internal_error(e.what(), logs());
  } catch (...) {
    // Exceptions of other types carry no text, so the plain internal-error message is used.
    return make_c_error(VELMOR_E_INTERNAL, "Internal error.", "内部错误。", {});
  }
}

velmor_result* run_method(const char* method, const char* params, const velmor_table* tables, int n_tables,
                          const velmor_options* options, velmor_progress_fn progress, void* user) {
  return run_method_in(method_table(), method, params, tables, n_tables, options, progress, user);
}

}  // namespace velmor

extern "C" {

int velmor_run(const char* method, const char* params, const velmor_table* tables, int n_tables,
               const velmor_options* options, velmor_progress_fn progress, void* user,
               velmor_result** out) {
  velmor_result* r = velmor::run_method(method, params, tables, n_tables, options, progress, user);
  // The status is read before the record may be freed below.
  const int status = r->status;
  if (out) {
    *out = r;
  } else {
    velmor_result_free(r);
  }
  return status;
}

}  // extern "C"
