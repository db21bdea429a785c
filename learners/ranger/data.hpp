// Sample data of the ranger-style forest: predictor and response matrices,
// variable names, and the sorted distinct values of every predictor column
// with each sample's position among them (the split search reads positions
// instead of raw values).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace ranger {

// Ordering that puts NaN after every number.
template <typename T>
bool less_nan(const T& a, const T& b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// Sorts ascending and removes repeats; with `missing_values`, NaN sorts last
// and only one NaN is kept.
void sort_distinct(std::vector<double>& values, bool missing_values);

// Reads one number; a subnormal number, which the stream flags as a failure,
// is accepted.
std::istream& read_double(std::istream& in, double& value);

class Data {
 public:
  Data();
  virtual ~Data();
  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;

  // Readers take (row, column), writers (column, row).
  virtual double x_at(std::size_t row, std::size_t col) const = 0;
  virtual double y_at(std::size_t row, std::size_t col) const = 0;
  virtual void reserve_memory(std::size_t y_cols) = 0;
  virtual void set_x_at(std::size_t col, std::size_t row, double value, bool& rounded) = 0;
  virtual void set_y_at(std::size_t col, std::size_t row, double value, bool& rounded) = 0;

  // Names the predictor columns (none of them SNP columns) and sets the row
  // count; the store is sized by reserve_memory.
  void set_shape(std::vector<std::string> names, std::size_t num_rows);

  // Index of the first variable of that name; throws std::runtime_error otherwise.
  std::size_t variable_id(const std::string& name) const;

  // Packed genotype columns (four per byte, 2 bits each); the bytes are not owned.
  void add_snp_data(const unsigned char* bytes, std::size_t snp_cols);

  // Distinct values of a variable over sample_ids[start..end), ascending.
  void distinct_values(std::vector<double>& out, const std::vector<std::size_t>& sample_ids,
                       std::size_t var, std::size_t start, std::size_t end) const;
  void min_max(double& min, double& max, const std::vector<std::size_t>& sample_ids,
               std::size_t var, std::size_t start, std::size_t end) const;

  // Sorts every plain column once and stores each row's position among the
  // column's distinct values.
  void build_index();
  // Orders the three genotype levels of every SNP column by mean response.
  void order_snp_levels(bool corrected);

  // Reads a text table: a header line of names, then one line per sample,
  // separated by "," or ";" (whichever the header holds) or else by white
  // space. Columns named in dependent_names are responses (in that order).
  // Returns whether a value was stored inexactly.
  bool load_from_file(const std::string& path, const std::vector<std::string>& dependent_names);

  void set_ordered_from_unordered_names(const std::vector<std::string>& unordered_names);
  void set_ordered(std::vector<bool> ordered) { ordered_ = std::move(ordered); }
  const std::vector<bool>& ordered() const { return ordered_; }
  void set_permuted_sample_ids(std::vector<std::size_t> ids) { permuted_ids_ = std::move(ids); }

  // Position of a row's value among the column's distinct values.
  std::size_t index_at(std::size_t row, std::size_t col) const {
    std::size_t requested = col;
    if (col >= num_cols_) {
      row = permuted_ids_[row];
      col -= num_cols_;
    }
    if (col < num_cols_no_snp_) return index_[col * num_rows_ + row];
    return snp_code(row, col, requested);
  }
  // The positions of a plain, unpermuted column for all rows; null for a
  // permuted or genotype column (read those through index_at).
  const std::size_t* index_column(std::size_t var) const {
    return var < num_cols_no_snp_ ? index_.data() + var * num_rows_ : nullptr;
  }
  double distinct_value(std::size_t var, std::size_t k) const {
    std::size_t v = unpermuted_var_id(var);
    if (v < num_cols_no_snp_) return distinct_[v][k];
    return static_cast<double>(k);
  }
  std::size_t distinct_count(std::size_t var) const {
    std::size_t v = unpermuted_var_id(var);
    if (v < num_cols_no_snp_) return distinct_[v].size();
    return 3;
  }
  std::size_t max_distinct_count() const {
    if (snp_data_ == nullptr || max_distinct_ > 3) return max_distinct_;
    return 3;
  }
  std::size_t permuted_sample_id(std::size_t row) const { return permuted_ids_[row]; }
  std::size_t unpermuted_var_id(std::size_t var) const {
    return var >= num_cols_ ? var - num_cols_ : var;
  }

  std::size_t num_rows() const { return num_rows_; }
  std::size_t num_cols() const { return num_cols_; }
  std::size_t num_cols_no_snp() const { return num_cols_no_snp_; }
  const std::vector<std::string>& variable_names() const { return names_; }
  bool has_missing_values() const { return missing_values_; }
  void set_missing_values(bool on) { missing_values_ = on; }
  bool is_ordered(std::size_t var) const { return ordered_[var]; }
  bool is_external() const { return external_; }

 protected:
  // The header's columns: -1 for a predictor, else the response column.
  std::vector<int> read_header(const std::vector<std::string>& tokens,
                               const std::vector<std::string>& dependent_names);
  bool load_rows(std::istream& in, const std::vector<int>& response_of, char separator,
                 bool check_counts);

  // Genotype code of an SNP column; `requested` is the column as asked for,
  // before the permuted copies were mapped to their real column.
  double snp_code(std::size_t row, std::size_t col, std::size_t requested) const;

  std::vector<std::string> names_;
  std::size_t num_rows_ = 0;
  std::size_t num_rows_rounded_ = 0;
  std::size_t num_cols_ = 0;
  const unsigned char* snp_data_ = nullptr;
  std::size_t num_cols_no_snp_ = 0;
  bool external_ = true;
  std::vector<std::size_t> index_;
  std::vector<std::vector<double>> distinct_;
  std::size_t max_distinct_ = 0;
  std::vector<bool> ordered_;
  std::vector<std::size_t> permuted_ids_;
  std::vector<std::vector<std::size_t>> snp_order_;
  bool order_snps_ = false;
  bool missing_values_ = false;
};

// The stores of the concrete data classes differ only in their element type
// and in how a double is stored; one template serves all of them.
template <typename T>
class DataMatrix : public Data {
 public:
  double x_at(std::size_t row, std::size_t col) const final {
    std::size_t requested = col;
    if (col >= num_cols_) {
      row = permuted_ids_[row];
      col -= num_cols_;
    }
    if (col < num_cols_no_snp_) return static_cast<double>(x_[col * num_rows_ + row]);
    return snp_code(row, col, requested);
  }
  double y_at(std::size_t row, std::size_t col) const final {
    return static_cast<double>(y_[col * num_rows_ + row]);
  }
  void reserve_memory(std::size_t y_cols) override {
    x_.resize(num_cols_ * num_rows_);
    y_.resize(y_cols * num_rows_);
  }
  void set_x_at(std::size_t col, std::size_t row, double value, bool& rounded) final {
    x_[col * num_rows_ + row] = store(value, rounded);
  }
  void set_y_at(std::size_t col, std::size_t row, double value, bool& rounded) final {
    y_[col * num_rows_ + row] = store(value, rounded);
  }

 protected:
  static T store(double value, bool& rounded);
  std::vector<T> x_;
  std::vector<T> y_;
};

template <>
inline double DataMatrix<double>::store(double value, bool&) {
  return value;
}
template <>
inline float DataMatrix<float>::store(double value, bool&) {
  return static_cast<float>(value);
}
template <>
inline signed char DataMatrix<signed char>::store(double value, bool& rounded) {
  if (!(value >= -128.0 && value <= 127.0) || std::floor(value) != value) rounded = true;
  if (!(value > -129.0 && value < 128.0)) return value < 0 ? -128 : 127;
  return static_cast<signed char>(std::trunc(value));
}

class DataDouble : public DataMatrix<double> {};
class DataFloat : public DataMatrix<float> {};
class DataChar : public DataMatrix<signed char> {};

}  // namespace ranger
