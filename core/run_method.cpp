#include "core/run_method.hpp"

#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "core/error.hpp"
#include "core/params.hpp"

namespace velmor {

namespace {

// The public record followed by the storage that owns what it points at.
// Moving a std::vector keeps its buffer, so pointers into the inner arrays
// stay valid while the outer lists grow.
struct OwnedResult {
  velmor_result pub{};
  std::string en;
  std::string zh;
  Result result;
  std::vector<LogLine> logs;
  std::vector<velmor_output> outputs;
  std::vector<std::vector<velmor_column>> column_arrays;
  std::vector<std::vector<const char*>> text_arrays;
  std::vector<velmor_document> documents;
  std::vector<velmor_message> messages;
};

velmor_result g_out_of_memory = {
    VELMOR_E_INTERNAL, "Out of memory.", "内存不足。", nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
};

const char* const* text_array(OwnedResult& r, std::vector<const char*> texts) {
  r.text_arrays.push_back(std::move(texts));
  return r.text_arrays.back().data();
}

velmor_column column_record(OwnedResult& r, const Column& c) {
  velmor_column rec{};
  rec.name = c.name.c_str();
  rec.type = c.type;
  rec.length = static_cast<std::int64_t>(c.size());
  switch (static_cast<ColType>(c.type)) {
    case ColType::kDouble:
      rec.doubles = c.double_values.data();
      break;
    case ColType::kString: {
      std::vector<const char*> texts;
      texts.reserve(c.string_values.size());
      for (const auto& s : c.string_values) texts.push_back(s ? s->c_str() : nullptr);
      rec.strings = text_array(r, std::move(texts));
      break;
    }
    case ColType::kCategorical: {
      rec.ints = c.int_values.data();
      std::vector<const char*> labels;
      labels.reserve(c.labels.size());
      for (const auto& l : c.labels) labels.push_back(l.c_str());
      rec.labels = text_array(r, std::move(labels));
      rec.n_labels = static_cast<std::int32_t>(c.labels.size());
      break;
    }
    default:
      rec.ints = c.int_values.data();
      break;
  }
  return rec;
}

}  // namespace

velmor_result* make_c_result(std::int32_t status, std::string en, std::string zh, Result result,
                             std::vector<LogLine> logs) {
  auto r = std::make_unique<OwnedResult>();
  r->en = std::move(en);
  r->zh = std::move(zh);
  r->result = std::move(result);
  r->logs = std::move(logs);

  r->outputs.reserve(r->result.outputs.size());
  for (const Output& o : r->result.outputs) {
    std::vector<velmor_column> cols;
    cols.reserve(o.columns.size());
    for (const Column& c : o.columns) cols.push_back(column_record(*r, c));
    r->column_arrays.push_back(std::move(cols));
    const auto& stored = r->column_arrays.back();
    velmor_output out{};
    out.id = o.id.c_str();
    out.kind = o.kind;
    out.input = o.input.c_str();
    out.table.name = o.id.c_str();
    out.table.columns = stored.data();
    out.table.n_columns = static_cast<std::int32_t>(stored.size());
    out.table.n_rows = stored.empty() ? 0 : stored.front().length;
    r->outputs.push_back(out);
  }
  r->documents.reserve(r->result.documents.size());
  for (const Document& d : r->result.documents) r->documents.push_back({d.key.c_str(), d.json.c_str()});
  r->messages.reserve(r->logs.size());
  for (const LogLine& m : r->logs) r->messages.push_back({m.kind, m.en.c_str(), m.zh.c_str()});

  velmor_result& pub = r->pub;
  pub.status = status;
  pub.message_en = r->en.c_str();
  pub.message_zh = r->zh.c_str();
  pub.outputs = r->outputs.data();
  pub.n_outputs = static_cast<std::int32_t>(r->outputs.size());
  pub.documents = r->documents.data();
  pub.n_documents = static_cast<std::int32_t>(r->documents.size());
  pub.messages = r->messages.data();
  pub.n_messages = static_cast<std::int32_t>(r->messages.size());
  OwnedResult* owned = r.release();
  pub.owner = owned;
  return &owned->pub;
}

velmor_result* make_c_error(std::int32_t status, const std::string& en, const std::string& zh,
                            std::vector<LogLine> logs) noexcept {
  try {
    return make_c_result(status, en, zh, Result{}, std::move(logs));
  } catch (...) {
    return &g_out_of_memory;
  }
}

velmor_result* run_method_in(std::span<const MethodEntry> table, const char* method, const char* params,
                             const velmor_table* tables, int n_tables, const velmor_options* options,
                             velmor_progress_fn progress, void* user) {
  const int threads = options ? options->threads : 0;
  const std::int32_t run_mode = options ? options->run_mode : 0;
  std::unique_ptr<Context> ctx;
  auto logs = [&ctx] { return ctx ? ctx->take_logs() : std::vector<LogLine>{}; };
  try {
    ProgressFn fn;
    if (progress) {
      fn = [progress, user](double fraction, const char* text) { return progress(user, fraction, text) != 0; };
    }
    ctx = std::make_unique<Context>(threads, run_mode == 1 ? Mode::serial : Mode::normal, std::move(fn));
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
    return make_c_error(e.status(), e.en(), e.zh(), logs());
  } catch (const std::bad_alloc&) {
    return make_c_error(VELMOR_E_INTERNAL, "Out of memory.", "内存不足。", {});
  } catch (const std::exception& e) {
    return make_c_error(VELMOR_E_INTERNAL, std::string("Internal error: ") + e.what(),
                        std::string("内部错误:") + e.what(), logs());
  } catch (...) {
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
  const int status = r->status;
  if (out) {
    *out = r;
  } else {
    velmor_result_free(r);
  }
  return status;
}

void velmor_result_free(velmor_result* result) {
  if (!result || !result->owner) return;
  delete static_cast<velmor::OwnedResult*>(result->owner);
}

}  // extern "C"
