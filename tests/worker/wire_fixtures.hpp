// Shared fixtures of the worker tests: a request table of every column type,
// message encoding into memory, and a deep comparison of result records.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/run_method.hpp"
#include "support/result_bits.hpp"
#include "support/result_wire.hpp"
#include "worker/wire.hpp"

namespace velmor::testing {

using ResultPtr = OwnedResult;

// Table "data" of 3 rows with one column of each type, and an empty table.
struct AllTypes {
  // Each row mixes an ordinary value, an NA and a signed zero or other edge value; the doubles are
  // compared with same_bits below, so the -0.0 and the NA are checked as kept rather than only as
  // equal.
  std::vector<double> d = {1.5, velmor_na_real(), -0.0};
  std::vector<std::int32_t> i = {7, na_integer, -3};
  std::vector<std::int32_t> l = {1, 0, na_integer};
  std::vector<std::int32_t> c = {2, na_integer, 1};
  // The two labels of column c, matching its n_labels of 2; one of them is the empty string.
  std::vector<const char*> labels = {"", "hi"};
  // A null entry and an empty string are different cells here, and expect_same_text keeps them
  // apart.
  std::vector<const char*> s = {"x", nullptr, ""};
  // The columns and tables point into the vectors above, so a copy of an AllTypes would still
  // point into the original's data.
  velmor_column cols[5] = {};
  velmor_table tables[2] = {};

  AllTypes() {
    cols[0] = {"d", 0, 3, d.data(), nullptr, nullptr, nullptr, 0};
    cols[1] = {"i", 1, 3, nullptr, i.data(), nullptr, nullptr, 0};
    cols[2] = {"l", 2, 3, nullptr, l.data(), nullptr, nullptr, 0};
    cols[3] = {"c", 3, 3, nullptr, c.data(), nullptr, labels.data(), 2};
    cols[4] = {"s", 4, 3, nullptr, nullptr, s.data(), nullptr, 0};
    tables[0] = {"data", cols, 5, 3};
    // The second table has no name and no columns but claims 4 rows.
    tables[1] = {nullptr, nullptr, 0, 4};
  }
};

// A whole message in memory, 8-aligned like a mapping.
struct Message {
  // The message is held as 64-bit words so its bytes start 8-aligned; size counts bytes and need
  // not be a multiple of 8.
  std::vector<std::uint64_t> words;
  std::uint64_t size = 0;
  const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(words.data()); }
  unsigned char* bytes() { return reinterpret_cast<unsigned char*>(words.data()); }
};

// Calls write twice, first on a counting writer to learn the size and then into memory, so write
// must emit the same bytes both times; a size of 13 gives (13 + 7) / 8 = 2 words, 16 bytes with 3
// zero bytes at the end.
template <class WriteFn>
Message encode(const WriteFn& write) {
  auto counter = wire::Writer::counting();
  write(counter);
  Message m;
  m.size = counter.count();
  m.words.assign(static_cast<std::size_t>((m.size + 7) / 8), 0);
  auto w = wire::Writer::to_memory(m.words.data(), m.size);
  write(w);
  EXPECT_EQ(w.count(), m.size);
  EXPECT_EQ(w.finish(), 0);
  return m;
}


// Null matches only null; a null and an empty string are reported as different.
inline void expect_same_text(const char* a, const char* b, const std::string& where) {
  if (!a || !b) {
    EXPECT_EQ(a == nullptr, b == nullptr) << where;
    return;
  }
  EXPECT_STREQ(a, b) << where;
}

inline void expect_same_table(const velmor_table& a, const velmor_table& b, const std::string& where) {
  // For table names, unlike cells, a null and an empty name count as the same.
  expect_same_text(a.name ? a.name : "", b.name ? b.name : "", where + " name");
  ASSERT_EQ(a.n_columns, b.n_columns) << where;
  ASSERT_EQ(a.n_rows, b.n_rows) << where;
  for (std::int32_t j = 0; j < a.n_columns; ++j) {
    const velmor_column& x = a.columns[j];
    const velmor_column& y = b.columns[j];
    const std::string at = where + " column " + std::to_string(j);
    EXPECT_STREQ(x.name, y.name) << at;
    ASSERT_EQ(x.type, y.type) << at;
    ASSERT_EQ(x.length, y.length) << at;
    for (std::int64_t k = 0; k < x.length; ++k) {
      // Type 0 holds doubles and type 4 strings; every other type is compared through ints.
      switch (x.type) {
        case 0: EXPECT_TRUE(same_bits(x.doubles[k], y.doubles[k])) << at << " row " << k; break;
        case 4: expect_same_text(x.strings[k], y.strings[k], at); break;
        default: EXPECT_EQ(x.ints[k], y.ints[k]) << at << " row " << k; break;
      }
    }
    // Only type 3 columns carry labels.
    if (x.type == 3) {
      ASSERT_EQ(x.n_labels, y.n_labels) << at;
      for (std::int32_t k = 0; k < x.n_labels; ++k) EXPECT_STREQ(x.labels[k], y.labels[k]) << at;
    }
  }
}

inline void expect_same_result(const velmor_result& a, const velmor_result& b) {
  EXPECT_EQ(a.status, b.status);
  EXPECT_STREQ(a.message_en, b.message_en);
  EXPECT_STREQ(a.message_zh, b.message_zh);
  // The counts are asserted first so the loops below never index past the shorter array.
  ASSERT_EQ(a.n_outputs, b.n_outputs);
  for (std::int32_t i = 0; i < a.n_outputs; ++i) {
    EXPECT_STREQ(a.outputs[i].id, b.outputs[i].id);
    EXPECT_EQ(a.outputs[i].kind, b.outputs[i].kind);
    EXPECT_STREQ(a.outputs[i].input, b.outputs[i].input);
    expect_same_table(a.outputs[i].table, b.outputs[i].table, std::string("output ") + a.outputs[i].id);
  }
  ASSERT_EQ(a.n_documents, b.n_documents);
  for (std::int32_t i = 0; i < a.n_documents; ++i) {
    EXPECT_STREQ(a.documents[i].key, b.documents[i].key);
    EXPECT_STREQ(a.documents[i].json, b.documents[i].json);
  }
  ASSERT_EQ(a.n_messages, b.n_messages);
  for (std::int32_t i = 0; i < a.n_messages; ++i) {
    EXPECT_EQ(a.messages[i].kind, b.messages[i].kind);
    EXPECT_STREQ(a.messages[i].en, b.messages[i].en);
    EXPECT_STREQ(a.messages[i].zh, b.messages[i].zh);
  }
}

}  // namespace velmor::testing
