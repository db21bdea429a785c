// Running one method, and the C result record that carries the outcome.
// No exception leaves run_method: every failure becomes a status and texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/registry.hpp"
#include "core/result.hpp"

extern "C" {

// Progress callback of the C interface; a non-zero return asks to cancel.
typedef int (*velmor_progress_fn)(void* user, double fraction, const char* text);

typedef struct velmor_output {
  const char* id;
  std::int32_t kind;    // 0 table, 1 fields aligned to the rows of `input`
  const char* input;    // empty for a table
  velmor_table table;   // named by the id; n_rows is the first column's length
} velmor_output;

typedef struct velmor_document {
  const char* key;
  const char* json;
} velmor_document;

typedef struct velmor_message {
  std::int32_t kind;    // 0 information, 1 warning
  const char* en;
  const char* zh;
} velmor_message;

// Readers go by the counts: an array whose count is 0 may be null. The texts
// are never null. Everything is owned by the record (owner); the static
// out-of-memory record has a null owner and is never freed.
typedef struct velmor_result {
  std::int32_t status;
  const char* message_en;
  const char* message_zh;
  const velmor_output* outputs;
  std::int32_t n_outputs;
  const velmor_document* documents;
  std::int32_t n_documents;
  const velmor_message* messages;
  std::int32_t n_messages;
  void* owner;
} velmor_result;

// Runs velmor::run_method; *out receives the record when out is not null,
// otherwise the record is freed at once. Returns the status.
int velmor_run(const char* method, const char* params, const velmor_table* tables, int n_tables,
               const velmor_options* options, velmor_progress_fn progress, void* user,
               velmor_result** out);

// Frees a record; null and the static out-of-memory record are left alone.
void velmor_result_free(velmor_result* result);

}  // extern "C"

namespace velmor {

// Runs `method` on the tables; every pointer may be null. The record is never
// null and must be released with velmor_result_free.
velmor_result* run_method(const char* method, const char* params, const velmor_table* tables,
                          int n_tables, const velmor_options* options, velmor_progress_fn progress,
                          void* user);

// run_method over another method table (the registry's in run_method; tests
// bring their own).
velmor_result* run_method_in(std::span<const MethodEntry> table, const char* method, const char* params,
                             const velmor_table* tables, int n_tables, const velmor_options* options,
                             velmor_progress_fn progress, void* user);

// Builds a record owning everything it points at; may throw std::bad_alloc
// after freeing what it built.
velmor_result* make_c_result(std::int32_t status, std::string en, std::string zh, Result result,
                             std::vector<LogLine> logs);

// A record with no outputs; never throws (the static out-of-memory record when
// building fails).
velmor_result* make_c_error(std::int32_t status, const std::string& en, const std::string& zh,
                            std::vector<LogLine> logs) noexcept;

}  // namespace velmor
