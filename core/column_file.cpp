/*
 * Reads one table from a .vcol file held wholly in memory. The file has a magic tag, version 1,
 * and column and row counts, then for each column a name, a type code and the row values, all
 * little-endian. Every read goes through a bounds-checked cursor, so a short file or an oversized
 * count fails before anything larger than the file is allocated. Any byte out of place, including
 * trailing ones, fails with the same invalid-input error.
 */
#include "core/column_file.hpp"

#include "core/error.hpp"
#include "core/text_file.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

namespace velmor {

// The one error for every structural fault, in two languages, naming the path.
void throw_invalid_column_file(const std::string& path) {
  throw_error(VELMOR_E_INVALID_INPUT, "'" + path + "' is not a valid .vcol file.",
              "'" + path + "' 不是有效的 .vcol 文件。");
}

namespace {

// A read cursor that checks the bytes that remain before every read. Sizes
// are 64-bit: a count from the file times 8 cannot overflow them.
class VcolReader {
 public:
  VcolReader(std::string_view bytes, const std::string& path) : bytes_(bytes), path_(path) {}

  // pos_ only moves through take after need, so this never underflows.
  std::uint64_t remaining() const { return bytes_.size() - pos_; }
  bool at_end() const { return pos_ == bytes_.size(); }

  void need(std::uint64_t n) const {
    if (remaining() < n) throw_invalid_column_file(path_);
  }

  // The view points into the caller's bytes and lives only as long as they do.
  std::string_view take(std::uint64_t n) {
    need(n);
    const std::string_view s = bytes_.substr(pos_, n);
    pos_ += n;
    return s;
  }

  std::uint32_t u32() {
    const std::string_view b = take(4);
    std::uint32_t v = 0;
    // Byte 3 is shifted in first, so bytes 01 00 00 00 read as 1 on any host.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[i]);
    return v;
  }

  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }

  // A count that must not be negative.
  std::int32_t count() {
    const std::int32_t n = i32();
    if (n < 0) throw_invalid_column_file(path_);
    return n;
  }

  std::string string() {
    const std::int32_t n = count();
    return std::string(take(static_cast<std::uint64_t>(n)));
  }

  // n little-endian values of T (double or int32) in one block.
  template <class T>
  std::vector<T> values(std::int32_t n) {
    // The byte count is checked before the vector is sized, so a huge row count is refused rather
    // than allocated.
    const std::string_view b = take(static_cast<std::uint64_t>(n) * sizeof(T));
    std::vector<T> out(static_cast<std::size_t>(n));
    if constexpr (std::endian::native == std::endian::little) {
      // n > 0 keeps memcpy away from an empty vector's data pointer.
      if (n > 0) std::memcpy(out.data(), b.data(), b.size());
    } else {
      using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
      for (std::size_t i = 0; i < out.size(); ++i) {
        Bits v = 0;
        // On a big-endian host each value is assembled byte by byte and bit-cast to T.
        for (int k = sizeof(T) - 1; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(b[i * sizeof(T) + k]);
        out[i] = std::bit_cast<T>(v);
      }
    }
    return out;
  }

 private:
  std::string_view bytes_;
  std::uint64_t pos_ = 0;
  // Held by reference: the path must outlive the reader.
  const std::string& path_;
};

}  // namespace

TableBuffer read_vcol_table(const std::string& path, const std::string& table_name) {
  const std::string content = read_file(path);
  VcolReader r(content, path);
  if (r.take(8) != "VELMOCOL") throw_invalid_column_file(path);
  if (r.u32() != 1) throw_invalid_column_file(path);
  const std::int32_t n_columns = r.i32();
  const std::int32_t n_rows = r.i32();
  if (n_columns < 0 || n_rows < 0) throw_invalid_column_file(path);
  // Every block holds at least a name count and a type: refuse a column count
  // the file cannot hold before reserving anything for it.
  r.need(8 * static_cast<std::uint64_t>(n_columns));

  std::vector<Column> columns;
  columns.reserve(static_cast<std::size_t>(n_columns));
  for (std::int32_t j = 0; j < n_columns; ++j) {
    std::string name = r.string();
    const std::int32_t type = r.i32();
    // Codes 0, 1 and 3 are read; 2 and any other code fail.
    if (type == 0) {
      columns.push_back(Column::doubles(std::move(name), r.values<double>(n_rows)));
    } else if (type == 1) {
      columns.push_back(Column::ints(std::move(name), r.values<std::int32_t>(n_rows)));
    } else if (type == 3) {
      const std::int32_t n_labels = r.count();
      // Each label needs at least its 4-byte length, so the reserve is bounded by the file.
      r.need(4 * static_cast<std::uint64_t>(n_labels));
      std::vector<std::string> labels;
      labels.reserve(static_cast<std::size_t>(n_labels));
      for (std::int32_t k = 0; k < n_labels; ++k) labels.push_back(r.string());
      // The codes come after the labels and are not checked against the label count here.
      columns.push_back(Column::categorical(std::move(name), r.values<std::int32_t>(n_rows), std::move(labels)));
    } else {
      throw_invalid_column_file(path);
    }
  }
  if (!r.at_end()) throw_invalid_column_file(path);
  // The table takes the caller's name; the file stores none.
  return TableBuffer(table_name, std::move(columns));
}

}  // namespace velmor
