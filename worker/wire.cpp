/*
 * Encodes and decodes the framed messages that carry a method request to the worker and its result
 * back to the host. A Writer sends bytes to a descriptor through a buffer, into a fixed block of
 * memory, or only counts them. write_message runs each body through a counting Writer first, so
 * that the header can state the total size before the body is written for real. Reading walks a
 * Cursor that checks every read against the bytes that remain and throws the worker error on any
 * mismatch. Requests are decoded in place and point into the mapped bytes, while results are
 * copied into an owned Result.
 */
#include "worker/wire.hpp"

#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <unistd.h>

#include "core/error.hpp"
#include "core/result.hpp"

// Integers and doubles are copied with memcpy and arrays are pointed to directly, so a big-endian
// host would see every value byte-swapped; compiling there fails instead.
static_assert(std::endian::native == std::endian::little, "the wire format is read and written in place");

namespace velmor::wire {

namespace {

constexpr char kMagic[8] = {'V', 'L', 'M', 'W', 'I', 'R', 'E', '1'};

// The smallest encoded sizes, used to refuse counts that the remaining bytes
// cannot hold before anything is allocated for them.
constexpr std::uint64_t kMinString = 16;                  // length, 0 byte, padding
constexpr std::uint64_t kMinTable = kMinString + 16;      // name, counts, rows
constexpr std::uint64_t kMinColumn = kMinString + 16;     // name, type, labels, length
// A missing (NA) string entry is only its -1 length, so 8 bytes is the least any string column
// entry can take.
constexpr std::uint64_t kMinEntry = 8;                    // a string column entry (NA)
// An output holds an id, an input string, a kind with its padding (8 bytes) and a table.
constexpr std::uint64_t kMinOutput = 2 * kMinString + 8 + kMinTable;
constexpr std::uint64_t kMinDocument = 2 * kMinString;
constexpr std::uint64_t kMinMessage = 8 + 2 * kMinString;

// Rounds up to a multiple of 8: 0 gives 0, 13 gives 16, 16 gives 16.
std::uint64_t padded8(std::uint64_t n) { return (n + 7) & ~std::uint64_t{7}; }

const char* text_or_empty(const char* s) { return s ? s : ""; }

}  // namespace

// ---------------------------------------------------------------- Writer

Writer Writer::to_fd(int fd) {
  Writer w;
  w.fd_ = fd < 0 ? -1 : fd;
  // A negative descriptor records EBADF at once, and finish() later reports it.
  if (fd < 0) w.error_ = EBADF;
  w.buffer_.reserve(kCapacity);
  return w;
}

Writer Writer::counting() { return Writer(); }

Writer Writer::to_memory(void* target, std::uint64_t capacity) {
  Writer w;
  w.target_ = static_cast<unsigned char*>(target);
  // With a null target the capacity is zero, and bytes() skips the copy but still counts.
  w.capacity_ = target ? capacity : 0;
  return w;
}

void Writer::bytes(const void* data, std::uint64_t len) {
  if (fd_ < 0) {
    if (len > 0 && target_) {
      // count_ <= capacity_ is tested first so that capacity_ - count_ cannot wrap. For example,
      // with capacity 16, count 12 and len 8, the 8 bytes exceed the 4 that remain, so ENOSPC is
      // set and count_ becomes 20. Every later write then fails the first test, and only the first
      // error is kept.
      if (count_ <= capacity_ && len <= capacity_ - count_) {
        std::memcpy(target_ + count_, data, len);
      } else if (error_ == 0) {
        error_ = ENOSPC;
      }
    }
    // count_ advances even when nothing is copied, so count() still reports the size the whole
    // message needs.
    count_ += len;
    return;
  }
  if (len > 0 && error_ == 0) {
    // The buffer is flushed before bytes that would overflow it, which keeps the order of bytes on
    // the descriptor.
    if (buffer_.size() + len > kCapacity) flush();
    // A chunk of at least kCapacity bytes goes straight to the descriptor and is never copied into
    // the buffer.
    if (len >= kCapacity) {
      write_raw(data, len);
    } else if (error_ == 0) {
      const auto* p = static_cast<const unsigned char*>(data);
      buffer_.insert(buffer_.end(), p, p + len);
    }
  }
  count_ += len;
}

void Writer::write_raw(const void* data, std::uint64_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  // The loop resumes after partial writes and retries on EINTR. It stops at the first real error
  // and keeps errno.
  while (len > 0 && error_ == 0) {
    const ssize_t n = ::write(fd_, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
    } else if (n == 0) {
      // main maps ENOSPC to exit status 75, the status that lets the host retry with more space.
      error_ = ENOSPC;  // a write that writes nothing counts as a full disk
    } else {
      p += n;
      len -= static_cast<std::uint64_t>(n);
    }
  }
}

void Writer::flush() {
  if (fd_ >= 0 && !buffer_.empty()) write_raw(buffer_.data(), buffer_.size());
  // The buffer is cleared even after a failed write, so the same bytes are never sent twice.
  buffer_.clear();
}

int Writer::finish() {
  // Callers must call finish(), or the bytes still in the buffer never reach the descriptor. The
  // flush is skipped after an error, so the first error is the one returned.
  if (fd_ >= 0 && error_ == 0) flush();
  return error_;
}

void Writer::pad8() {
  static const unsigned char zeros[8] = {};
  // Padding is measured from count_, which includes the header, so fields align relative to the
  // start of the message. A count of 13 gets 3 zero bytes.
  const std::uint64_t pad = padded8(count_) - count_;
  if (pad) bytes(zeros, pad);
}

void Writer::str(std::string_view text) {
  static const unsigned char zero = 0;
  // For "abc" the writer emits an 8-byte length 3, the three bytes, a 0 byte and 4 padding bytes,
  // 16 in all. An empty string also takes 16 bytes, which is kMinString.
  u64(text.size());
  bytes(text.data(), text.size());
  bytes(&zero, 1);
  pad8();
}

// ---------------------------------------------------------------- writing

namespace {

void write_header(Writer& w, std::uint32_t kind, std::uint64_t body) {
  w.bytes(kMagic, sizeof kMagic);
  w.u32(kind);
  w.u32(0);
  // The stored size covers the header and the body, and Cursor::header demands that it equal the
  // whole buffer.
  w.u64(body + kHeaderSize);
}

void write_column(Writer& w, const velmor_column& c) {
  w.str(text_or_empty(c.name));
  w.u32(static_cast<std::uint32_t>(c.type));
  const bool categorical = c.type == static_cast<std::int32_t>(ColType::kCategorical);
  // Only categorical columns carry labels. Other types write 0, which read_column requires.
  const std::int32_t n_labels = categorical ? c.n_labels : 0;
  w.u32(static_cast<std::uint32_t>(n_labels));
  w.i64(c.length);
  const auto n = static_cast<std::uint64_t>(c.length);
  if (c.type == static_cast<std::int32_t>(ColType::kDouble)) {
    if (n) w.bytes(c.doubles, n * 8);
  } else if (c.type == static_cast<std::int32_t>(ColType::kString)) {
    for (std::uint64_t i = 0; i < n; ++i) {
      if (c.strings[i]) {
        w.str(c.strings[i]);
      } else {
        // A null entry becomes a bare -1 length with no text, and the reader turns a negative
        // length back into null.
        w.i64(-1);
      }
    }
  } else {
    if (n) w.bytes(c.ints, n * 4);
    // Integer-like columns are padded to 8: three values take 12 bytes plus 4 zero bytes.
    w.pad8();
  }
  for (std::int32_t j = 0; j < n_labels; ++j) w.str(text_or_empty(c.labels[j]));
}

void write_table(Writer& w, const velmor_table& t) {
  w.str(text_or_empty(t.name));
  w.u32(static_cast<std::uint32_t>(t.n_columns));
  // The zero u32 after the column count keeps n_rows on an 8-byte boundary.
  w.u32(0);
  w.i64(t.n_rows);
  for (std::int32_t j = 0; j < t.n_columns; ++j) write_column(w, t.columns[j]);
}

// Writes a message body once to count it, then the header and the body again.
template <class Body>
void write_message(Writer& w, std::uint32_t kind, const Body& body) {
  // The body runs twice and must emit the same bytes both times, because the header's size comes
  // from the first pass.
  Writer counter = Writer::counting();
  body(counter);
  write_header(w, kind, counter.count());
  body(w);
}

}  // namespace

void write_request(Writer& w, std::string_view method, std::string_view params, const velmor_options& options,
                   const velmor_table* tables, int n_tables) {
  // A request the worker would refuse is refused here, before any byte.
  validate_inputs(tables, n_tables);
  // Fields are written in the order read_request reads them, and any change must be made in both
  // places.
  write_message(w, kRequestKind, [&](Writer& out) {
    out.str(method);
    out.str(params);
    out.i32(options.threads);
    out.i32(options.run_mode);
    out.u32(static_cast<std::uint32_t>(n_tables));
    out.u32(0);
    for (int k = 0; k < n_tables; ++k) write_table(out, tables[k]);
  });
}

void write_result(Writer& w, const velmor_result& r) {
  write_message(w, kResultKind, [&](Writer& out) {
    // Each u32 pair, such as status with a zero or two counts, fills 8 bytes, so the strings that
    // follow stay 8-aligned.
    out.u32(static_cast<std::uint32_t>(r.status));
    out.u32(0);
    out.str(text_or_empty(r.message_en));
    out.str(text_or_empty(r.message_zh));
    out.u32(static_cast<std::uint32_t>(r.n_outputs));
    out.u32(static_cast<std::uint32_t>(r.n_documents));
    out.u32(static_cast<std::uint32_t>(r.n_messages));
    out.u32(0);
    for (std::int32_t i = 0; i < r.n_outputs; ++i) {
      const velmor_output& o = r.outputs[i];
      out.str(text_or_empty(o.id));
      out.u32(static_cast<std::uint32_t>(o.kind));
      out.u32(0);
      out.str(text_or_empty(o.input));
      write_table(out, o.table);
    }
    for (std::int32_t i = 0; i < r.n_documents; ++i) {
      out.str(text_or_empty(r.documents[i].key));
      out.str(text_or_empty(r.documents[i].json));
    }
    for (std::int32_t i = 0; i < r.n_messages; ++i) {
      const velmor_message& m = r.messages[i];
      out.u32(static_cast<std::uint32_t>(m.kind));
      out.u32(0);
      out.str(text_or_empty(m.en));
      out.str(text_or_empty(m.zh));
    }
  });
}

// ---------------------------------------------------------------- reading

namespace {

[[noreturn]] void corrupt() {
  throw_error(VELMOR_E_WORKER, "The worker's data could not be read (corrupt or truncated).",
              "无法读取计算进程的数据(已损坏或不完整)。");
}

// A position in a message; every read first checks that its bytes remain.
class Cursor {
 public:
  Cursor(const void* data, std::uint64_t size) : p_(static_cast<const unsigned char*>(data)), size_(size) {}

  std::uint64_t remaining() const { return size_ - pos_; }
  const unsigned char* here() const { return p_ + pos_; }

  // Comparing with remaining() rather than pos_ + n avoids overflow when n is huge.
  void need(std::uint64_t n) const {
    if (n > remaining()) corrupt();
  }
  void skip(std::uint64_t n) {
    need(n);
    pos_ += n;
  }
  template <class T>
  T get() {
    need(sizeof(T));
    T v;
    std::memcpy(&v, p_ + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }
  // A count of items, each at least `min_bytes` long, that must fit in what
  // remains; checked before anything is allocated for them.
  std::uint64_t fit(std::uint64_t n, std::uint64_t min_bytes) const {
    // Dividing instead of multiplying avoids overflow. With 100 bytes left and a minimum of 16, up
    // to 6 items pass and 7 are refused.
    if (n > remaining() / min_bytes) corrupt();
    return n;
  }
  // As fit, for the counts the records hold as int32.
  std::uint64_t count(std::uint64_t n, std::uint64_t min_bytes) const {
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) corrupt();
    return fit(n, min_bytes);
  }

  // The text of a wire string whose length field was already read: n bytes,
  // a 0 byte, padding to 8.
  const char* text_after_length(std::uint64_t n) {
    // n < remaining() leaves room for the n text bytes and the 0 byte. The 0 byte is then checked,
    // so the returned pointer can be used as a C string in place.
    if (n >= remaining()) corrupt();  // the text and its 0 byte must fit
    const char* text = reinterpret_cast<const char*>(p_ + pos_);
    if (text[n] != '\0') corrupt();
    const std::uint64_t end = pos_ + n + 1;
    const std::uint64_t padded = padded8(end);
    // The padding may end exactly at the end of the buffer, but not past it.
    if (padded > size_) corrupt();
    pos_ = padded;
    return text;
  }

  const char* string() {
    const std::uint64_t n = get<std::uint64_t>();
    if (n > size_) corrupt();
    return text_after_length(n);
  }

  void header(std::uint32_t kind) {
    need(8);
    // The magic is compared at the very start, whatever pos_ is, and reading then continues after
    // it.
    if (std::memcmp(p_, kMagic, 8) != 0) corrupt();
    pos_ = 8;
    if (get<std::uint32_t>() != kind) corrupt();
    skip(4);
    // A declared size that differs from the buffer rejects both truncated messages and messages
    // with trailing bytes.
    if (get<std::uint64_t>() != size_) corrupt();
  }

 private:
  const unsigned char* p_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
};

// The owning stores that decoded tables point into.
struct Stores {
  // These refer to vectors owned by the Request or by read_result, so pointers in decoded tables
  // stay valid as long as those vectors do.
  std::vector<std::unique_ptr<velmor_column[]>>& columns;
  std::vector<std::unique_ptr<const char*[]>>& texts;
};

const char** new_texts(Stores& s, std::uint64_t n) {
  // At least one slot is allocated, so even a zero count gets a non-null array.
  s.texts.push_back(std::make_unique<const char*[]>(n ? n : 1));
  return s.texts.back().get();
}

void read_column(Cursor& in, Stores& s, velmor_column& c) {
  // The column is reset first, so pointers its type does not use stay null.
  c = velmor_column{};
  c.name = in.string();
  const std::uint32_t type = in.get<std::uint32_t>();
  const std::uint32_t n_labels = in.get<std::uint32_t>();
  const std::int64_t length = in.get<std::int64_t>();
  // This is a cheap first bound. n_labels must also fit in int32, since it is stored in
  // c.n_labels.
  if (length < 0 || n_labels >= (1u << 31) || static_cast<std::uint64_t>(length) > in.remaining()) corrupt();
  // Labels are accepted only on type 3, the one type that read_column fills labels for.
  if (n_labels != 0 && type != 3) corrupt();
  const auto n = static_cast<std::uint64_t>(length);
  c.type = static_cast<std::int32_t>(type);
  c.length = length;
  switch (type) {
    case 0:
      if (n > in.remaining() / 8) corrupt();
      // The doubles stay in the buffer and are used in place. They are aligned because the buffer
      // is 8-aligned and every field so far ends on a multiple of 8.
      c.doubles = reinterpret_cast<const double*>(in.here());
      in.skip(n * 8);
      break;
    case 1:
    case 2:
    case 3:
      if (n > in.remaining() / 4) corrupt();
      c.ints = reinterpret_cast<const std::int32_t*>(in.here());
      in.skip(n * 4);
      // This skips the padding written by pad8: 3 values take 12 bytes, so 4 bytes are skipped.
      in.skip(padded8(n * 4) - n * 4);
      break;
    case 4: {
      in.fit(n, kMinEntry);
      const char** entries = new_texts(s, n);
      for (std::uint64_t i = 0; i < n; ++i) {
        const std::int64_t len = in.get<std::int64_t>();
        // A negative length marks NA and becomes a null pointer, as write_column produces it.
        entries[i] = len < 0 ? nullptr : in.text_after_length(static_cast<std::uint64_t>(len));
      }
      c.strings = entries;
      break;
    }
    default:
      corrupt();
  }
  if (type == 3) {
    in.count(n_labels, kMinString);
    const char** labels = new_texts(s, n_labels);
    for (std::uint32_t j = 0; j < n_labels; ++j) labels[j] = in.string();
    c.labels = labels;
    c.n_labels = static_cast<std::int32_t>(n_labels);
  }
}

velmor_table read_table(Cursor& in, Stores& s) {
  velmor_table t{};
  t.name = in.string();
  // The column count is checked against the bytes left before any array is allocated for it.
  const std::uint64_t n_columns = in.count(in.get<std::uint32_t>(), kMinColumn);
  in.skip(4);
  t.n_rows = in.get<std::int64_t>();
  // A negative row count is refused.
  if (t.n_rows < 0) corrupt();
  s.columns.push_back(std::make_unique<velmor_column[]>(n_columns ? n_columns : 1));
  velmor_column* cols = s.columns.back().get();
  for (std::uint64_t j = 0; j < n_columns; ++j) read_column(in, s, cols[j]);
  t.columns = cols;
  t.n_columns = static_cast<std::int32_t>(n_columns);
  return t;
}

// An owned copy of a decoded column.
Column copy_column(const velmor_column& c) {
  const auto n = static_cast<std::size_t>(c.length);
  switch (static_cast<ColType>(c.type)) {
    case ColType::kDouble:
      return Column::doubles(c.name, std::vector<double>(c.doubles, c.doubles + n));
    case ColType::kString: {
      std::vector<std::optional<std::string>> v;
      v.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        if (c.strings[i]) {
          v.emplace_back(c.strings[i]);
        } else {
          v.emplace_back(std::nullopt);
        }
      }
      return Column::strings(c.name, std::move(v));
    }
    case ColType::kCategorical:
      return Column::categorical(c.name, std::vector<std::int32_t>(c.ints, c.ints + n),
                                 std::vector<std::string>(c.labels, c.labels + c.n_labels));
    case ColType::kLogical:
      return Column::logicals(c.name, std::vector<std::int32_t>(c.ints, c.ints + n));
    default:
      // Every type other than double, string, categorical and logical is copied as plain ints.
      // Types that read_column refused never reach this point.
      return Column::ints(c.name, std::vector<std::int32_t>(c.ints, c.ints + n));
  }
}

}  // namespace

void read_request(const void* data, std::uint64_t size, Request& request) {
  // Decoded in place: the arrays must be aligned as they are in a mapping.
  if (reinterpret_cast<std::uintptr_t>(data) % 8 != 0) corrupt();
  Cursor in(data, size);
  in.header(kRequestKind);
  request.method = in.string();
  request.params = in.string();
  request.options.threads = in.get<std::int32_t>();
  request.options.run_mode = in.get<std::int32_t>();
  const std::uint64_t n_tables = in.count(in.get<std::uint32_t>(), kMinTable);
  in.skip(4);
  // The stores live in the Request, and main unmaps the request only after the Request is
  // destroyed, so the decoded pointers never outlive the bytes they point to.
  Stores stores{request.column_store, request.text_store};
  request.tables.reserve(n_tables);
  for (std::uint64_t k = 0; k < n_tables; ++k) request.tables.push_back(read_table(in, stores));
}

velmor_result* read_result(const void* data, std::uint64_t size) {
  // Everything is copied out, so a message in a buffer of any alignment is
  // first copied to an aligned one.
  if (reinterpret_cast<std::uintptr_t>(data) % 8 != 0) {
    // A vector of uint64 is 8-aligned, so the recursive call takes the aligned path and copies
    // only once.
    std::vector<std::uint64_t> aligned(static_cast<std::size_t>(padded8(size) / 8));
    if (size) std::memcpy(aligned.data(), data, static_cast<std::size_t>(size));
    return read_result(aligned.data(), size);
  }
  Cursor in(data, size);
  in.header(kResultKind);
  const std::uint32_t status = in.get<std::uint32_t>();
  // Status values of 10 or more are refused as corrupt.
  if (status >= 10) corrupt();
  in.skip(4);
  std::string en = in.string();
  std::string zh = in.string();
  const std::uint32_t n_outputs = in.get<std::uint32_t>();
  const std::uint32_t n_documents = in.get<std::uint32_t>();
  const std::uint32_t n_messages = in.get<std::uint32_t>();
  in.skip(4);
  // All three counts are bounded before the reserves below use them.
  in.count(n_outputs, kMinOutput);
  in.count(n_documents, kMinDocument);
  in.count(n_messages, kMinMessage);

  std::vector<std::unique_ptr<velmor_column[]>> column_store;
  std::vector<std::unique_ptr<const char*[]>> text_store;
  Stores stores{column_store, text_store};
  Result result;
  result.outputs.reserve(n_outputs);
  for (std::uint32_t i = 0; i < n_outputs; ++i) {
    const char* id = in.string();
    const std::uint32_t kind = in.get<std::uint32_t>();
    // Kind 0 is a table output and kind 1 is a fields output. Any other kind is corrupt.
    if (kind > 1) corrupt();
    in.skip(4);
    const char* input = in.string();
    const velmor_table t = read_table(in, stores);
    try {
      validate_inputs(&t, 1);
    } catch (const Error&) {
      // A table that validate_inputs rejects is reported as a corrupt message rather than as its
      // own error.
      corrupt();
    }
    Output& o = kind == 0 ? result.add_table(id) : result.add_fields(id, input);
    o.columns.reserve(static_cast<std::size_t>(t.n_columns));
    // Columns are copied because the stores and the source buffer are freed when this function
    // returns.
    for (std::int32_t j = 0; j < t.n_columns; ++j) o.columns.push_back(copy_column(t.columns[j]));
  }
  result.documents.reserve(n_documents);
  for (std::uint32_t i = 0; i < n_documents; ++i) {
    std::string key = in.string();
    std::string json = in.string();
    result.documents.push_back({std::move(key), std::move(json)});
  }
  std::vector<LogLine> logs;
  logs.reserve(n_messages);
  for (std::uint32_t i = 0; i < n_messages; ++i) {
    LogLine m;
    m.kind = in.get<std::int32_t>();
    in.skip(4);
    m.en = in.string();
    m.zh = in.string();
    logs.push_back(std::move(m));
  }
  // The owned Result and log lines are moved into the C result, which keeps no pointer into data.
  return make_c_result(static_cast<std::int32_t>(status), std::move(en), std::move(zh), std::move(result),
                       std::move(logs));
}

}  // namespace velmor::wire
