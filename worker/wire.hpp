// The binary messages between host and worker: the request (kind 1) and the
// result (kind 2), their writer and their readers.
//
// Layout rules: little-endian integers, IEEE doubles, every 8-byte field and
// every data array at a multiple of 8, so a mapped request is read in place.
// A message is a 24-byte header ("VLMWIRE1", uint32 kind, uint32 0, uint64
// total length) followed by its body.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/inputs.hpp"
#include "core/run_method.hpp"

namespace velmor::wire {

inline constexpr std::uint32_t kRequestKind = 1;
inline constexpr std::uint32_t kResultKind = 2;
inline constexpr std::uint64_t kHeaderSize = 24;

// The sink messages are written to. A descriptor writer buffers up to 1 MiB
// and keeps the first write error instead of throwing; a memory writer counts
// bytes and, when it has a target, copies them there (never past the target's
// capacity: what does not fit is dropped and ENOSPC is kept).
class Writer {
 public:
  static constexpr std::size_t kCapacity = 1 << 20;

  static Writer to_fd(int fd);
  static Writer counting();
  static Writer to_memory(void* target, std::uint64_t capacity);

  void bytes(const void* data, std::uint64_t len);
  void write_raw(const void* data, std::uint64_t len);
  void flush();
  // Writes what is buffered (descriptor writers) and returns the first error
  // number met, 0 when everything was written.
  int finish();

  void pad8();
  void str(std::string_view text);
  void u32(std::uint32_t v) { bytes(&v, sizeof v); }
  void i32(std::int32_t v) { bytes(&v, sizeof v); }
  void u64(std::uint64_t v) { bytes(&v, sizeof v); }
  void i64(std::int64_t v) { bytes(&v, sizeof v); }

  std::uint64_t count() const { return count_; }
  int error() const { return error_; }

 private:
  Writer() = default;

  unsigned char* target_ = nullptr;
  std::uint64_t capacity_ = 0;  // of the target
  std::uint64_t count_ = 0;
  int fd_ = -1;                 // negative: memory mode
  int error_ = 0;
  std::vector<unsigned char> buffer_;
};

// A decoded request. The tables point into the message, which must outlive
// it; the stores own the small arrays of column records and text pointers.
struct Request {
  std::string method;
  std::string params;
  velmor_options options{0, 0};
  std::vector<velmor_table> tables;
  std::vector<std::unique_ptr<velmor_column[]>> column_store;
  std::vector<std::unique_ptr<const char*[]>> text_store;
};

// Validates the tables (status 2 when they would not pass the worker's input
// test), then writes a request message.
void write_request(Writer& w, std::string_view method, std::string_view params, const velmor_options& options,
                   const velmor_table* tables, int n_tables);

void write_result(Writer& w, const velmor_result& result);

// Decode a message of exactly `size` bytes; every failure is velmor::Error
// status 9 "The worker's data could not be read (corrupt or truncated).".
void read_request(const void* data, std::uint64_t size, Request& request);
velmor_result* read_result(const void* data, std::uint64_t size);

}  // namespace velmor::wire
