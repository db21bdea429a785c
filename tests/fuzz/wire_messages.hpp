// Valid request and result messages: the fuzzer's seed corpus.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/result.hpp"
#include "core/run_method.hpp"
#include "worker/wire.hpp"

namespace velmor::fuzzing {

// encode calls write twice, first with a counting writer to measure the message and then with a
// memory writer over a string of exactly that size. The write function must therefore produce
// identical bytes on both calls. This is why the seeds pass lambdas that only read captured state.
template <class WriteFn>
std::string encode(const WriteFn& write) {
  auto counter = wire::Writer::counting();
  write(counter);
  std::string out(counter.count(), '\0');
  auto w = wire::Writer::to_memory(out.data(), out.size());
  write(w);
  return out;
}

// (file name, bytes) of every seed.
inline std::vector<std::pair<std::string, std::string>> seed_messages() {
  std::vector<std::pair<std::string, std::string>> seeds;

  // Each typed array mixes an ordinary value, a missing value and an edge value, such as negative
  // zero or an empty string. This puts the missing-value path of every column kind into the seeds.
  const double d[3] = {1.5, velmor_na_real(), -0.0};
  const std::int32_t i[3] = {7, na_integer, -3};
  const std::int32_t l[3] = {1, 0, na_integer};
  const std::int32_t c[3] = {2, na_integer, 1};
  const char* labels[2] = {"", "hi"};
  // The null pointer in the middle is a missing string, distinct from the empty string after it.
  const char* s[3] = {"x", nullptr, ""};
  // Five columns of three rows each. Each column points at the one array it uses, and only "c"
  // also carries its two labels.
  const velmor_column cols[5] = {
      {"d", 0, 3, d, nullptr, nullptr, nullptr, 0},      {"i", 1, 3, nullptr, i, nullptr, nullptr, 0},
      {"l", 2, 3, nullptr, l, nullptr, nullptr, 0},      {"c", 3, 3, nullptr, c, nullptr, labels, 2},
      {"s", 4, 3, nullptr, nullptr, s, nullptr, 0},
  };
  // The second table has no name and no columns but declares 4 rows, so the seeds include a table
  // with rows and nothing else.
  const velmor_table tables[2] = {{"data", cols, 5, 3}, {nullptr, nullptr, 0, 4}};
  seeds.emplace_back("request-all-types", encode([&](wire::Writer& w) {
                       wire::write_request(w, "__example_mean", "{\"na_rm\":true}", {2, 0}, tables, 2);
                     }));
  seeds.emplace_back("request-empty", encode([&](wire::Writer& w) {
                       wire::write_request(w, "gc", "", {0, 1}, nullptr, 0);
                     }));

  // The result seed repeats the request's five columns in another order (ints last), and adds an
  // empty table and a JSON document.
  Result out;
  auto& f = out.add_fields("f", "data");
  f.columns.push_back(Column::doubles("d", {1.5, velmor_na_real(), -0.0}));
  f.columns.push_back(Column::logicals("l", {1, 0, na_integer}));
  f.columns.push_back(Column::categorical("c", {2, na_integer, 1}, {"", "hi"}));
  f.columns.push_back(Column::strings("s", {"x", std::nullopt, ""}));
  f.columns.push_back(Column::ints("i", {7, na_integer, -3}));
  out.add_table("empty");
  out.documents.push_back({"doc", "{\"a\":[1,2]}"});
  // make_c_result hands back a C struct that is freed right after encoding. That is fine because
  // encode has already copied every byte into the returned string.
  velmor_result* rich = make_c_result(0, "", "", std::move(out), {{0, "info", "信息"}, {1, "w", "警告"}});
  seeds.emplace_back("result-all-types", encode([&](wire::Writer& w) { wire::write_result(w, *rich); }));
  velmor_result_free(rich);
  // The error seed carries a non-zero status, bilingual text and one warning, covering the failure
  // branch of write_result.
  velmor_result* error = make_c_error(6, "Failed.", "失败。", {{1, "w", "警告"}});
  seeds.emplace_back("result-error", encode([&](wire::Writer& w) { wire::write_result(w, *error); }));
  velmor_result_free(error);
  return seeds;
}

}  // namespace velmor::fuzzing
