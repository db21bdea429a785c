/*
 * Tests the wire format that carries a request to the worker and a result back. encode drives a
 * Writer, read_request and read_result decode, and each test checks byte sizes, round trips, or
 * the refusal of damaged or cut bytes. The helpers build request and result messages, patch a
 * 64-bit field in place, and copy a prefix into an exactly sized buffer whose total field at bytes
 * 16..24 is rewritten to the cut length. That rewrite lets truncation cases get past the total
 * check and reach the field checks. Every refusal must be the same error 9 with its two fixed
 * texts.
 */
#include "worker/wire.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/error.hpp"
#include "worker/wire_fixtures.hpp"

#include "support/errors.hpp"

namespace {

using velmor::testing::AllTypes;
using velmor::testing::encode;
using velmor::testing::Message;
using velmor::testing::ResultPtr;
namespace wire = velmor::wire;

// The defaults give method "gc", params {"k":1}, threads 3 and run mode 1; the offset comments in
// MalformedMessagesAreRefused are counted from exactly these values.
Message request_message(const velmor_table* tables, int n, const char* method = "gc",
                        const char* params = "{\"k\":1}", velmor_options options = {3, 1}) {
  return encode([&](wire::Writer& w) { wire::write_request(w, method, params, options, tables, n); });
}

Message result_message(const velmor_result& r) {
  return encode([&](wire::Writer& w) { wire::write_result(w, r); });
}

// Writes v in native byte order at offset at. Nothing checks bounds, so at + 8 must not exceed the
// message size.
void set_u64(Message& m, std::size_t at, std::uint64_t v) { std::memcpy(m.bytes() + at, &v, 8); }

// Expects the one wire error.
void expect_refused(const std::function<void()>& f, const std::string& what) {
  SCOPED_TRACE(what);
  // Whichever check catches a malformed message, the error must be code 9 with exactly these two
  // texts, so callers cannot tell one damage from another.
  velmor::testing::expect_error(f, 9, "The worker's data could not be read (corrupt or truncated).",
                                "无法读取计算进程的数据(已损坏或不完整)。");
}

// The first `cut` bytes of a message in a heap block of exactly that size (so
// that AddressSanitizer catches any read past it), the total patched to match.
std::vector<unsigned char> truncated(const Message& m, std::uint64_t cut) {
  std::vector<unsigned char> out(m.bytes(), m.bytes() + cut);
  // Only a prefix of 24 bytes or more holds the whole total field, so only such cuts get it
  // patched. For example, cut 40 writes 40 at bytes 16..24, and the reader must then fail inside
  // the method string rather than on the total.
  if (cut >= 24) std::memcpy(out.data() + 16, &cut, 8);
  return out;
}

// The decoded request is discarded; callers care only whether read_request throws.
void read_req(const Message& m, std::uint64_t size) {
  wire::Request r;
  wire::read_request(m.bytes(), size, r);
}

TEST(WireSizes, StringsAndColumnsHaveTheDocumentedSizes) {
  // "gc": length 2, the letters, the 0 byte and 5 zero bytes.
  Message gc = encode([](wire::Writer& w) { w.str("gc"); });
  // A string takes 8 bytes of length, then the text and its 0 byte rounded up to a multiple of 8.
  // "1234567" needs 7 + 1 = 8 bytes, giving 16 in all, while "12345678" needs 9, rounded to 16,
  // giving 24.
  ASSERT_EQ(gc.size, 16u);
  const unsigned char expected[16] = {2, 0, 0, 0, 0, 0, 0, 0, 'g', 'c', 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(gc.bytes(), expected, 16), 0);
  EXPECT_EQ(encode([](wire::Writer& w) { w.str(""); }).size, 16u);
  EXPECT_EQ(encode([](wire::Writer& w) { w.str("1234567"); }).size, 16u);
  EXPECT_EQ(encode([](wire::Writer& w) { w.str("12345678"); }).size, 24u);

  // A column's data: the name "v" (16) + type, labels, length (16) + data.
  auto column_bytes = [](velmor_column c) {
    // The same one-table request is encoded with and without the column, so the difference is that
    // column's encoding alone.
    velmor_table t{"t", &c, 1, c.length};
    auto with = request_message(&t, 1).size;
    velmor_table empty{"t", nullptr, 0, c.length};
    return with - request_message(&empty, 1).size - 32;
  };
  const double d3[3] = {1, 2, 3};
  const std::int32_t i3[3] = {1, 2, 3};
  const char* s_na[1] = {nullptr};
  const char* s_empty[1] = {""};
  // Three doubles take exactly 3 * 8 = 24 bytes of data with no padding.
  EXPECT_EQ(column_bytes({"v", 0, 3, d3, nullptr, nullptr, nullptr, 0}), 24u);
  EXPECT_EQ(column_bytes({"v", 1, 3, nullptr, i3, nullptr, nullptr, 0}), 16u);  // 12 + 4 padding
  // A missing string takes 8 bytes against 16 for an empty one, so the two encode differently.
  EXPECT_EQ(column_bytes({"v", 4, 1, nullptr, nullptr, s_na, nullptr, 0}), 8u);
  EXPECT_EQ(column_bytes({"v", 4, 1, nullptr, nullptr, s_empty, nullptr, 0}), 16u);
}

TEST(WireRequest, RoundTripOfEveryColumnType) {
  AllTypes in;
  Message m = request_message(in.tables, 2);
  wire::Request r;
  wire::read_request(m.bytes(), m.size, r);
  EXPECT_EQ(r.method, "gc");
  EXPECT_EQ(r.params, "{\"k\":1}");
  EXPECT_EQ(r.options.threads, 3);
  EXPECT_EQ(r.options.run_mode, 1);
  ASSERT_EQ(r.tables.size(), 2u);
  velmor::testing::expect_same_table(in.tables[0], r.tables[0], "data");
  velmor::testing::expect_same_table(in.tables[1], r.tables[1], "nameless");
  // Decoded in place: the data points into the message.
  const auto* base = m.bytes();
  // The decoded doubles point into m itself, so the Request is usable only while m's bytes live.
  // The pointer must also be 8-aligned for the doubles to be read in place.
  const auto* d = reinterpret_cast<const unsigned char*>(r.tables[0].columns[0].doubles);
  EXPECT_TRUE(d > base && d < base + m.size);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(d) % 8, 0u);
  // Decoding passes the worker's input test.
  EXPECT_NO_THROW(velmor::validate_inputs(r.tables.data(), 2));
}

TEST(WireRequest, ZeroTablesAndEmptyColumnsAreValid) {
  // A null table array with count 0 is accepted, and empty method and params texts survive the
  // trip.
  Message none = request_message(nullptr, 0, "", "");
  wire::Request r;
  wire::read_request(none.bytes(), none.size, r);
  EXPECT_TRUE(r.tables.empty());
  EXPECT_EQ(r.method, "");

  velmor_column empty[5] = {};
  // Column types 0 to 4, each with length 0 and every data pointer null.
  for (int t = 0; t < 5; ++t) empty[t] = {"e", t, 0, nullptr, nullptr, nullptr, nullptr, 0};
  velmor_table table{"t", empty, 5, 0};
  Message m = request_message(&table, 1);
  wire::Request r2;
  wire::read_request(m.bytes(), m.size, r2);
  velmor::testing::expect_same_table(table, r2.tables[0], "empty columns");
}

TEST(WireRequest, WriterRefusesTablesTheWorkerWouldRefuse) {
  AllTypes in;
  // 2 is not a valid logical value, so the writer must throw before emitting any byte, which the
  // count of 0 checks.
  in.l[0] = 2;
  auto w = wire::Writer::counting();
  EXPECT_VELMOR_ERROR(wire::write_request(w, "gc", "{}", {0, 0}, in.tables, 2), 2,
                      "Field 'l' of 'data' has a logical value other than TRUE/FALSE/NA.",
                      "'data' 的字段 'l' 含有 TRUE/FALSE/NA 以外的逻辑值。");
  EXPECT_EQ(w.count(), 0u);
  // A null table array with a count of 1 is refused as well.
  EXPECT_THROW(wire::write_request(w, "gc", "{}", {0, 0}, nullptr, 1), velmor::Error);
}

TEST(WireRequest, MalformedMessagesAreRefused) {
  AllTypes in;
  const Message good = request_message(in.tables, 2);
  struct Case {
    const char* what;
    std::function<void(Message&)> edit;
    std::int64_t size_delta;  // the size handed to the reader, relative to the message
  };
  // Offsets: header 24, method "gc" 24..40, params {"k":1} 40..56, options and
  // counts 56..72, then table "data" (name 72..88, counts 88..104), then its
  // first column (name "d" 104..120, type 120, labels 124, length 128..136).
  const Case cases[] = {
      {"total one more than the size", [](Message& m) { set_u64(m, 16, m.size + 1); }, 0},
      {"total one less than the size", [](Message& m) { set_u64(m, 16, m.size - 1); }, 0},
      {"size one short", [](Message&) {}, -1},
      {"wrong magic", [](Message& m) { m.bytes()[7] = '2'; }, 0},
      {"result kind", [](Message& m) { m.bytes()[8] = 2; }, 0},
      {"method text without its 0 byte", [](Message& m) { m.bytes()[34] = 'x'; }, 0},
      {"method length past the end", [](Message& m) { set_u64(m, 24, m.size); }, 0},
      {"method length huge", [](Message& m) { set_u64(m, 24, ~0ull); }, 0},
      {"table count beyond the bytes", [](Message& m) { m.bytes()[64] = 0xff; m.bytes()[65] = 0xff; }, 0},
      {"negative row count", [](Message& m) { set_u64(m, 96, ~0ull); }, 0},
      {"label count on a double column", [](Message& m) { m.bytes()[124] = 1; }, 0},
      {"unknown column type", [](Message& m) { m.bytes()[120] = 5; }, 0},
      {"negative column length", [](Message& m) { set_u64(m, 128, ~0ull); }, 0},
      {"column length past the end", [](Message& m) { set_u64(m, 128, m.size / 8); }, 0},
  };
  for (const auto& c : cases) {
    Message m = good;
    c.edit(m);
    // The reader gets m.size + size_delta bytes; only the "size one short" case hands it fewer
    // bytes than the message holds.
    expect_refused([&] { read_req(m, m.size + c.size_delta); }, c.what);
  }
}

// Every proper prefix of a valid request, its total patched to match, is
// refused without reading past its end (checked under AddressSanitizer).
TEST(WireRequest, EveryTruncationIsRefused) {
  AllTypes in;
  const Message good = request_message(in.tables, 2);
  // Every cut from 0, an empty buffer, to size - 1 is tried, each in its own exactly sized heap
  // block.
  for (std::uint64_t cut = 0; cut < good.size; ++cut) {
    std::vector<unsigned char> exact = truncated(good, cut);
    expect_refused(
        [&] {
          wire::Request r;
          wire::read_request(exact.data(), cut, r);
        },
        "cut at " + std::to_string(cut));
  }
}

TEST(WireResult, RoundTripEqualsTheRecord) {
  AllTypes in;
  // run_method is given only the first table (count 1), and its record is the reference the
  // decoded copy must equal.
  ResultPtr r(velmor::run_method("__example_mean", "{\"na_rm\":true}", in.tables, 1, nullptr, nullptr, nullptr));
  ASSERT_EQ(r->status, 0) << r->message_en;
  Message m = result_message(*r);
  ResultPtr back(wire::read_result(m.bytes(), m.size));
  velmor::testing::expect_same_result(*r, *back);

  // A record with every column type, a fields output and a warning.
  velmor::Result out;
  auto& f = out.add_fields("f", "data");
  // The columns carry edge values a round trip must keep: NA and -0.0 among the doubles, an empty
  // label in the categorical, and both a missing and an empty string.
  f.columns.push_back(velmor::Column::doubles("d", {1.5, velmor_na_real(), -0.0}));
  f.columns.push_back(velmor::Column::logicals("l", {1, 0, velmor::na_integer}));
  f.columns.push_back(velmor::Column::categorical("c", {2, velmor::na_integer, 1}, {"", "hi"}));
  f.columns.push_back(velmor::Column::strings("s", {"x", std::nullopt, ""}));
  out.add_table("empty");
  out.documents.push_back({"doc", "{\"a\":[1,2]}"});
  ResultPtr rich(velmor::make_c_result(6, "Failed.", "失败。", std::move(out), {{1, "w", "警告"}}));
  Message m2 = result_message(*rich);
  ResultPtr back2(wire::read_result(m2.bytes(), m2.size));
  velmor::testing::expect_same_result(*rich, *back2);

  // Unaligned buffers are read too.
  std::vector<unsigned char> shifted(m2.size + 1);
  // At offset 1 every 8-byte field is misaligned, so read_result must not depend on alignment,
  // unlike the in-place doubles of read_request.
  std::memcpy(shifted.data() + 1, m2.bytes(), m2.size);
  ResultPtr back3(wire::read_result(shifted.data() + 1, m2.size));
  velmor::testing::expect_same_result(*rich, *back3);
}

TEST(WireResult, MalformedResultsAreRefused) {
  velmor::Result out;
  out.add_table("t").columns.push_back(velmor::Column::ints("a", {1, 2}));
  // A status 0 result with one table "t" holding an int column of 2 rows; the offset comments
  // below are counted for exactly this record.
  ResultPtr r(velmor::make_c_result(0, "", "", std::move(out), {}));
  const Message good = result_message(*r);
  // Offsets: header 24, status 24, texts 32..48 and 48..64, counts 64..80,
  // output id "t" 80..96, kind 96, input 104..120, table name 120..136,
  // column count 136, rows 144..152.
  struct Case {
    const char* what;
    std::function<void(Message&)> edit;
  };
  const Case cases[] = {
      {"status 10", [](Message& m) { m.bytes()[24] = 10; }},
      {"request kind", [](Message& m) { m.bytes()[8] = 1; }},
      {"output kind 2", [](Message& m) { m.bytes()[96] = 2; }},
      {"row count differs from the column", [](Message& m) { set_u64(m, 144, 3); }},
      {"output count beyond the bytes", [](Message& m) { m.bytes()[67] = 0x7f; }},
  };
  for (const auto& c : cases) {
    Message m = good;
    c.edit(m);
    expect_refused([&] { ResultPtr(wire::read_result(m.bytes(), m.size)); }, c.what);
  }
  // The same truncation sweep as for requests, applied to the result message.
  for (std::uint64_t cut = 0; cut < good.size; ++cut) {
    std::vector<unsigned char> exact = truncated(good, cut);
    expect_refused([&] { ResultPtr(wire::read_result(exact.data(), cut)); }, "cut at " + std::to_string(cut));
  }
}

TEST(WireWriter, CountingAndFileWritesAgreeAndTheTotalIsTheFileSize) {
  AllTypes in;
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // finish returns 0 on success or an errno value, as the other writer tests show.
  auto w = wire::Writer::to_fd(fileno(f));
  wire::write_request(w, "__example_mean", "{}", {0, 0}, in.tables, 2);
  ASSERT_EQ(w.finish(), 0);
  struct stat st;
  ASSERT_EQ(fstat(fileno(f), &st), 0);
  auto counter = wire::Writer::counting();
  wire::write_request(counter, "__example_mean", "{}", {0, 0}, in.tables, 2);
  // The counting writer, which writes nothing, arrives at the same total as the bytes actually put
  // in the file.
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), counter.count());
  EXPECT_EQ(w.count(), counter.count());
  std::uint64_t total = 0;
  // The total field at offset 16 holds the size of the whole message.
  ASSERT_EQ(pread(fileno(f), &total, 8, 16), 8);
  EXPECT_EQ(total, counter.count());
  std::fclose(f);
}

TEST(WireWriter, BigBlocksSkipTheBufferAndErrorsStick) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  auto w = wire::Writer::to_fd(fileno(f));
  // The block is 5 bytes larger than the buffer. The 3 bytes written before it must still come
  // first and 'z' last, which the file size and the final byte check.
  std::vector<unsigned char> big(wire::Writer::kCapacity + 5, 0xab);
  w.bytes("abc", 3);
  w.bytes(big.data(), big.size());
  w.bytes("z", 1);
  ASSERT_EQ(w.finish(), 0);
  struct stat st;
  fstat(fileno(f), &st);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), 3 + big.size() + 1);
  unsigned char last = 0;
  pread(fileno(f), &last, 1, st.st_size - 1);
  EXPECT_EQ(last, 'z');
  std::fclose(f);

  // A closed descriptor: the error is kept, later blocks are still counted.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  close(fds[1]);
  // With both pipe ends closed, fds[1] is a stale number, so every write fails with EBADF.
  auto bad = wire::Writer::to_fd(fds[1]);
  bad.bytes(big.data(), big.size());
  bad.bytes("x", 1);
  EXPECT_EQ(bad.finish(), EBADF);
  // Counting goes on after the error: kCapacity + 5 + 1 bytes.
  EXPECT_EQ(bad.count(), big.size() + 1);
}

TEST(WireWriter, MemoryTargetIsNeverWrittenPastItsCapacity) {
  AllTypes in;
  // 64 writable bytes, followed by 16 guard bytes of 0xee.
  std::vector<unsigned char> buf(64 + 16, 0xee);
  auto w = wire::Writer::to_memory(buf.data(), 64);
  wire::write_request(w, "gc", "{}", {0, 0}, in.tables, 2);
  EXPECT_GT(w.count(), 64u);
  // The request is longer than 64 bytes, so finish reports ENOSPC. Every guard byte must stay
  // 0xee, and the prefix that did fit still starts with the magic.
  EXPECT_EQ(w.finish(), ENOSPC);
  for (std::size_t i = 64; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xee) << i;
  EXPECT_EQ(std::memcmp(buf.data(), "VLMWIRE1", 8), 0);
}

}  // namespace
