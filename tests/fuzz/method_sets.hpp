// What the two method fuzz targets share: the methods, each method's base
// requests and small tables (the example requests, then those under
// tests/fuzz/methods/<method>/, over that folder's CSV files), and the check
// of a result record.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/run_method.hpp"
#include "core/table_file.hpp"
#include "tests/support/text_file.hpp"
#include "worker/wire.hpp"

namespace velmor_fuzz {

namespace fs = std::filesystem;
using velmor::Json;

// Reads the input a byte at a time; past the end every byte is 0.
struct Bytes {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool done() const { return at >= size; }
  std::uint8_t next() { return at < size ? data[at++] : 0; }
  std::uint32_t next16() { return next() | (static_cast<std::uint32_t>(next()) << 8); }
};

inline const char* const kMethods[] = {"gcf", "opgd", "gc", "lisp", "dsi", "gos", "sie", "sda", "sdo"};
constexpr std::size_t kMethodCount = sizeof kMethods / sizeof kMethods[0];

struct MethodSet {
  std::vector<std::string> requests;              // base parameter texts
  std::vector<velmor::TableBuffer> buffers;       // the method's tables
  std::vector<velmor_table> tables;
  std::vector<std::string> keys;                  // keys worth setting
  std::vector<std::string> columns;               // every column and table name
};

using velmor::testing::read_text;

inline std::vector<fs::path> files_in(const fs::path& dir, const char* extension) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().extension() == extension) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline void add_unique(std::vector<std::string>& list, const std::string& s) {
  if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
}

inline MethodSet load_set(const std::string& method) {
  const fs::path source(VELMOR_SOURCE_DIR);
  const fs::path own = source / "tests/fuzz/methods" / method;
  MethodSet set;
  for (const fs::path& dir : {source / "examples" / method, own}) {
    for (const fs::path& p : files_in(dir, ".json")) set.requests.push_back(read_text(p));
  }
  if (set.requests.empty()) set.requests.push_back("{}");
  for (const fs::path& p : files_in(own, ".csv")) {
    set.buffers.push_back(velmor::read_csv_table(p.string(), p.stem().string(), velmor::TableReadOptions{}));
  }
  for (const auto& b : set.buffers) {
    set.tables.push_back(b.table());
    add_unique(set.columns, b.table().name);
    for (std::int32_t j = 0; j < b.table().n_columns; ++j) add_unique(set.columns, b.table().columns[j].name);
  }
  for (const std::string& text : set.requests) {
    try {
      const Json j = Json::parse(text);
      if (j.kind == Json::Kind::object) {
        for (const auto& m : j.members()) add_unique(set.keys, m.first);
      }
    } catch (...) {
    }
  }
  // Keys of the method that its base requests leave out, one a line.
  std::istringstream extra(read_text(own / "keys.txt"));
  for (std::string line; std::getline(extra, line);) {
    if (!line.empty()) add_unique(set.keys, line);
  }
  add_unique(set.keys, "no_such_key");
  add_unique(set.keys, "_host");
  return set;
}

// Reads everything the record points at, so that ASan sees any bad pointer,
// and returns it as the worker writes it.
inline std::vector<std::uint8_t> check_record(const velmor_result* r, const char* method) {
  if (!r || !r->message_en || !r->message_zh) {
    std::fprintf(stderr, "%s: record without texts\n", method);
    std::abort();
  }
  if (r->status < 0 || r->status > 7) {
    std::fprintf(stderr, "%s: status %d out of range\n", method, r->status);
    std::abort();
  }
  if (r->status != 0 && (!*r->message_en || !*r->message_zh)) {
    std::fprintf(stderr, "%s: status %d with an empty text\n", method, r->status);
    std::abort();
  }
  if (r->status == 7 && std::strcmp(r->message_en, "Out of memory.") != 0) {
    std::fprintf(stderr, "%s: internal error: %s\n", method, r->message_en);
    std::abort();
  }
  auto counter = velmor::wire::Writer::counting();
  velmor::wire::write_result(counter, *r);
  std::vector<std::uint64_t> bytes((counter.count() + 7) / 8);
  auto w = velmor::wire::Writer::to_memory(bytes.data(), counter.count());
  velmor::wire::write_result(w, *r);
  if (w.finish() != 0) std::abort();
  const auto* first = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return std::vector<std::uint8_t>(first, first + counter.count());
}

}  // namespace velmor_fuzz
