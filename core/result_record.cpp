// The C result record: built from a method's output and messages, owning
// copies of everything it points at, and freed through its owner pointer.
#include <deque>
#include <memory>
#include <utility>

#include "core/error.hpp"
#include "core/run_method.hpp"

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
  std::deque<std::vector<const char*>> text_arrays;
  std::vector<velmor_document> documents;
  std::vector<velmor_message> messages;
};

velmor_result g_out_of_memory = {
    VELMOR_E_INTERNAL, "Out of memory.", "内存不足。", nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
};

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
    for (const Column& c : o.columns) cols.push_back(column_record(c, r->text_arrays));
    r->column_arrays.push_back(std::move(cols));
    const auto& stored = r->column_arrays.back();
    velmor_output out{};
    out.id = o.id.c_str();
    out.kind = o.kind;
    // A table names no input, whatever the method left in the field.
    out.input = o.kind == 1 ? o.input.c_str() : "";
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

}  // namespace velmor

extern "C" {

void velmor_result_free(velmor_result* result) {
  if (!result || !result->owner) return;
  delete static_cast<velmor::OwnedResult*>(result->owner);
}

}  // extern "C"
