/*
 * Holds a ranger data table and derives what split search reads from it. Rows come from set_shape
 * or from a text file whose header names the columns; response columns go to y and the rest,
 * packed in header order, to x. Packed SNP columns are attached by pointer after the ordinary
 * ones. build_index ranks each ordinary column's values among its distinct values, and
 * order_snp_levels reorders the three SNP codes by mean response, an order snp_code then applies;
 * a corrected ordering reads permuted_ids_, which must be filled first.
 */
#include "learners/ranger/data.hpp"

#include <algorithm>
#include <cfloat>
#include <fstream>
#include <sstream>
#include <numeric>
#include <stdexcept>

namespace ranger {

namespace {

// Sorts and removes adjacent repeats (compared with ==, so NaNs stay apart).
void sort_unique(std::vector<double>& values, bool nan_last) {
  if (nan_last) {
    std::sort(values.begin(), values.end(), less_nan<double>);
  } else {
    std::sort(values.begin(), values.end());
  }
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

// Keeps a single trailing NaN of an ascending list.
void drop_extra_trailing_nans(std::vector<double>& values) {
  while (values.size() >= 2 && std::isnan(values[values.size() - 1]) &&
         std::isnan(values[values.size() - 2])) {
    values.pop_back();
  }
}

}  // namespace

// With missing values on, the list ends in at most one NaN; without, it is only sorted and
// deduplicated.
void sort_distinct(std::vector<double>& values, bool missing_values) {
  sort_unique(values, missing_values);
  if (missing_values) drop_extra_trailing_nans(values);
}

Data::Data() = default;
Data::~Data() = default;

void Data::set_shape(std::vector<std::string> names, std::size_t num_rows) {
  names_ = std::move(names);
  num_rows_ = num_rows;
  num_cols_ = names_.size();
  num_cols_no_snp_ = names_.size();
}

std::size_t Data::variable_id(const std::string& name) const {
  auto it = std::find(names_.begin(), names_.end(), name);
  if (it == names_.end()) throw std::runtime_error("Variable " + name + " not found.");
  return static_cast<std::size_t>(it - names_.begin());
}

void Data::add_snp_data(const unsigned char* bytes, std::size_t snp_cols) {
  num_cols_ = num_cols_no_snp_ + snp_cols;
  // Rows are rounded up to a multiple of four so each SNP column starts on a byte boundary: 10
  // rows give 12 slots, 3 bytes per column. Only the pointer is kept, so the bytes must outlive
  // this Data.
  num_rows_rounded_ = (num_rows_ + 3) / 4 * 4;
  snp_data_ = bytes;
}

double Data::snp_code(std::size_t row, std::size_t col, std::size_t requested) const {
  static constexpr unsigned kMask[4] = {192, 48, 12, 3};
  static constexpr unsigned kShift[4] = {6, 4, 2, 0};
  // Each byte holds four 2-bit codes, the earliest row in the highest bits. Example: row 5 of the
  // first SNP column gives k = 5, byte 1, pair 1, so mask 48 and shift 4.
  std::size_t k = (col - num_cols_no_snp_) * num_rows_rounded_ + row;
  unsigned byte = snp_data_[k / 4];
  std::size_t i = k % 4;
  // The stored pair, 0 to 3, less one gives -1 to 2; only a stored 0 falls outside and reads as
  // code 0.
  int code = static_cast<int>((byte & kMask[i]) >> kShift[i]) - 1;
  if (code < 0 || code > 2) code = 0;
  if (order_snps_) {
    std::size_t list = requested >= num_cols_ ? requested - 2 * num_cols_no_snp_
                                              : col - num_cols_no_snp_;
    code = static_cast<int>(snp_order_[list][static_cast<std::size_t>(code)]);
  }
  return code;
}

void Data::distinct_values(std::vector<double>& out, const std::vector<std::size_t>& sample_ids,
                           std::size_t var, std::size_t start, std::size_t end) const {
  // SNP columns report all three codes, whatever the sampled rows hold.
  if (unpermuted_var_id(var) >= num_cols_no_snp_) {
    out = {0, 1, 2};
    return;
  }
  out.clear();
  out.reserve(end - start);
  for (std::size_t pos = start; pos < end; ++pos) out.push_back(x_at(sample_ids[pos], var));
  sort_distinct(out, missing_values_);
}

void Data::min_max(double& min, double& max, const std::vector<std::size_t>& sample_ids,
                   std::size_t var, std::size_t start, std::size_t end) const {
  // An empty range keeps the caller's values as an empty list does.
  if (!sample_ids.empty() && start < end) {
    min = x_at(sample_ids[start], var);
    max = min;
  }
  for (std::size_t pos = start; pos < end; ++pos) {
    double value = x_at(sample_ids[pos], var);
    if (value < min) min = value;
    if (value > max) max = value;
  }
}

void Data::build_index() {
  index_.resize(num_cols_no_snp_ * num_rows_);
  std::vector<double> values;
  for (std::size_t c = 0; c < num_cols_no_snp_; ++c) {
    values.clear();
    values.reserve(num_rows_);
    for (std::size_t row = 0; row < num_rows_; ++row) values.push_back(x_at(row, c));
    // Each row's index is the lower_bound position of its value in the sorted distinct list.
    // Example: column {3, 1, 3} gives {1, 3} and indices {1, 0, 1}.
    sort_unique(values, missing_values_);
    for (std::size_t row = 0; row < num_rows_; ++row) {
      double value = x_at(row, c);
      auto it = missing_values_
                    ? std::lower_bound(values.begin(), values.end(), value, less_nan<double>)
                    : std::lower_bound(values.begin(), values.end(), value);
      index_[c * num_rows_ + row] = static_cast<std::size_t>(it - values.begin());
    }
    // Extra trailing NaNs are dropped only after indexing; max_distinct_ keeps the longest stored
    // list.
    if (missing_values_) drop_extra_trailing_nans(values);
    max_distinct_ = std::max(max_distinct_, values.size());
    distinct_.push_back(values);
  }
}

void Data::order_snp_levels(bool corrected) {
  if (snp_data_ == nullptr) return;
  std::size_t snp_cols = num_cols_ - num_cols_no_snp_;
  std::size_t lists = corrected ? 2 * snp_cols : snp_cols;
  snp_order_.assign(lists, std::vector<std::size_t>());
  // Cleared while counting so snp_code returns raw codes rather than the orders being built; set
  // again once all lists exist.
  order_snps_ = false;  // the raw codes decide the order
  for (std::size_t i = 0; i < lists; ++i) {
    double sums[3] = {0, 0, 0};
    double counts[3] = {0, 0, 0};
    for (std::size_t row = 0; row < num_rows_; ++row) {
      // Lists past the first snp_cols reuse the same columns but read row permuted_ids_[row],
      // giving a second order for the permuted data.
      std::size_t col = num_cols_no_snp_ + (i < snp_cols ? i : i - snp_cols);
      std::size_t r = i < snp_cols ? row : permuted_ids_[row];
      auto code = static_cast<std::size_t>(snp_code(r, col, col));
      sums[code] += y_at(row, 0);
      counts[code] += 1;
    }
    double means[3];
    for (int k = 0; k < 3; ++k) means[k] = sums[k] / counts[k];
    std::vector<std::size_t> order = {0, 1, 2};
    // Stable, so codes with equal means keep their raw order: means {5, 2, 5} give order {1, 0,
    // 2}.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return less_nan(means[a], means[b]);
    });
    snp_order_[i] = order;
  }
  order_snps_ = true;
}

std::istream& read_double(std::istream& in, double& value) {
  in >> value;
  // failbit is cleared only when the stream stored a nonzero value below DBL_MIN in magnitude, so
  // an underflowing number is kept while a zero left by text that does not parse still fails.
  if (in.fail() && !in.bad() && value != 0 && std::fabs(value) < DBL_MIN) {
    in.clear(in.rdstate() & ~std::ios::failbit);
  }
  return in;
}

namespace {

std::vector<std::string> tokens_of(const std::string& line, char separator) {
  std::vector<std::string> tokens;
  std::istringstream in(line);
  if (separator == ' ') {
    for (std::string token; in >> token;) tokens.push_back(token);
  } else {
    for (std::string token; std::getline(in, token, separator);) tokens.push_back(token);
  }
  return tokens;
}

}  // namespace

bool Data::load_from_file(const std::string& path,
                          const std::vector<std::string>& dependent_names) {
  // A first pass counts lines; every line after the header is a row, so a header-only file has
  // none.
  std::ifstream count_in(path);
  if (!count_in.good()) throw std::runtime_error("Could not open input file.");
  std::size_t lines = 0;
  for (std::string line; std::getline(count_in, line);) ++lines;
  num_rows_ = lines > 0 ? lines - 1 : 0;

  std::ifstream in(path);
  if (!in.good()) throw std::runtime_error("Could not open input file.");
  std::string header;
  std::getline(in, header);
  char separator = ' ';
  // The separator comes from the header alone: a comma wins over a semicolon, otherwise
  // whitespace.
  if (header.find(',') != std::string::npos) {
    separator = ',';
  } else if (header.find(';') != std::string::npos) {
    separator = ';';
  }
  std::vector<int> response_of = read_header(tokens_of(header, separator), dependent_names);
  bool rounded = load_rows(in, response_of, separator, separator == ' ');
  external_ = false;
  return rounded;
}

std::vector<int> Data::read_header(const std::vector<std::string>& tokens,
                                   const std::vector<std::string>& dependent_names) {
  std::vector<int> response_of;
  for (const auto& token : tokens) {
    auto it = std::find(dependent_names.begin(), dependent_names.end(), token);
    if (it != dependent_names.end()) {
      response_of.push_back(static_cast<int>(it - dependent_names.begin()));
    } else {
      response_of.push_back(-1);
      names_.push_back(token);
    }
  }
  num_cols_ = names_.size();
  num_cols_no_snp_ = names_.size();
  reserve_memory(dependent_names.size());
  return response_of;
}

bool Data::load_rows(std::istream& in, const std::vector<int>& response_of, char separator,
                     bool check_counts) {
  bool rounded = false;
  std::size_t row = 0;
  std::vector<double> values;
  for (std::string line; row < num_rows_ && std::getline(in, line); ++row) {
    values.clear();
    if (separator == ' ') {
      // Numbers up to the first text that is not one.
      std::istringstream numbers(line);
      // Whitespace rows stop at the first token that is not a number, so a text cell shortens the
      // row and trips the count check below.
      for (double value; read_double(numbers, value);) values.push_back(value);
    } else {
      for (const auto& token : tokens_of(line, separator)) {
        std::istringstream cell(token);
        double value = 0;
        // A cell that does not parse stays 0; of a cell such as "1abc" only the leading number is
        // read.
        read_double(cell, value);
        values.push_back(value);
      }
    }
    if (check_counts && values.size() > response_of.size()) {
      throw std::runtime_error("Could not open input file. Too many columns in row " +
                               std::to_string(row) + ".");
    }
    if (check_counts && values.size() < response_of.size()) {
      throw std::runtime_error("Could not open input file. Too few columns in row " +
                               std::to_string(row) + ". Are all values numeric?");
    }
    std::size_t responses_before = 0;
    // Predictors are packed past the response columns before them. Example: header "a y b" with y
    // dependent sends a to x column 0, y to response 0 and b to x column 2 − 1 = 1; values past
    // the header's length are ignored.
    for (std::size_t k = 0; k < values.size() && k < response_of.size(); ++k) {
      if (response_of[k] >= 0) {
        set_y_at(static_cast<std::size_t>(response_of[k]), row, values[k], rounded);
        ++responses_before;
      } else {
        set_x_at(k - responses_before, row, values[k], rounded);
      }
    }
  }
  return rounded;
}

void Data::set_ordered_from_unordered_names(const std::vector<std::string>& unordered_names) {
  ordered_.assign(num_cols_, true);
  for (const auto& name : unordered_names) ordered_[variable_id(name)] = false;
}

}  // namespace ranger
