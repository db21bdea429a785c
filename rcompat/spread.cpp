/*
 * Classifies a variable's spread and raises the named, two-language input errors shared by the
 * methods that centre, scale or square variables. spread_of counts the non-NaN values and reads
 * R's sd of them. require_spread turns that verdict into the constant or overflow error, and
 * require_finite reports the first infinite value by its 1-based table row. finite_values and
 * sum_squares_overflow filter the values a method keeps and bound their sums.
 */
#include "rcompat/spread.hpp"

#include <cmath>
#include <string>

#include "core/error.hpp"
#include "rcompat/summary.hpp"

namespace velmor::r {

Spread spread_of(std::span<const double> values) {
  std::size_t present = 0;
  // NaN values do not count; with fewer than two left R's sd would be NA, so the variable passes.
  for (const double v : values) present += std::isnan(v) ? 0 : 1;
  if (present < 2) return Spread::kVaries;
  const double s = sd(values, true);
  // An infinite value also makes the sd non-finite, so it reads as overflow.
  if (!std::isfinite(s)) return Spread::kOverflows;
  return s == 0.0 ? Spread::kConstant : Spread::kVaries;
}

void throw_overflowing_variable(std::string_view name, const SpreadTexts& texts, std::string_view cause_en,
                                std::string_view cause_zh) {
  const std::string v(name);
  throw_error(VELMOR_E_INVALID_INPUT,
              "Variable '" + v + "' has values too large to " + std::string(texts.use_en) + " (" +
                  std::string(cause_en) + "); rescale it, e.g. divide by a power of ten.",
              "变量“" + v + "”的数值过大,无法" + std::string(texts.use_zh) + "(" + std::string(cause_zh) +
                  ");请先缩放,例如除以 10 的幂。");
}

void throw_constant_variable(std::string_view name, const SpreadTexts& texts) {
  const std::string v(name);
  throw_error(VELMOR_E_INVALID_INPUT, "Variable '" + v + "' is constant; " + std::string(texts.constant_en) + ".",
              "变量“" + v + "”为常数," + std::string(texts.constant_zh) + "。");
}

void throw_infinite_variable(std::string_view name, std::size_t row, std::string_view table) {
  const std::string v(name), r = std::to_string(row);
  // An empty table name gives the shorter text without the table.
  if (table.empty()) {
    throw_error(VELMOR_E_INVALID_INPUT, "Variable '" + v + "' has an infinite value (row " + r + ").",
                "变量“" + v + "”含无穷值(第 " + r + " 行)。");
  }
  const std::string t(table);
  throw_error(VELMOR_E_INVALID_INPUT, "Variable '" + v + "' of '" + t + "' has an infinite value (row " + r + ").",
              "“" + t + "”的变量“" + v + "”含无穷值(第 " + r + " 行)。");
}

void require_finite(std::span<const double> values, std::span<const std::size_t> rows, std::string_view name,
                    std::string_view table) {
  // Walks both spans only as far as the shorter one; the row passed is rows[j] + 1, so table row 0
  // is reported as row 1.
  for (std::size_t j = 0; j < values.size() && j < rows.size(); ++j) {
    if (std::isinf(values[j])) throw_infinite_variable(name, rows[j] + 1, table);
  }
}

void require_spread(std::span<const double> values, std::string_view name, const SpreadTexts& texts) {
  switch (spread_of(values)) {
    case Spread::kOverflows: throw_overflowing_variable(name, texts);
    case Spread::kConstant: throw_constant_variable(name, texts);
    case Spread::kVaries: break;
  }
}

std::vector<double> finite_values(std::span<const double> values) {
  std::vector<double> out;
  out.reserve(values.size());
  for (const double v : values)
    if (std::isfinite(v)) out.push_back(v);
  return out;
}

bool sum_squares_overflow(std::span<const double> values) {
  double largest = 0;
  double n = 0;
  for (const double x : values) {
    if (std::isnan(x)) continue;
    n += 1;
    largest = std::fmax(largest, std::fabs(x));
  }
  // Example: 10 values with largest magnitude 1e153 give t = 1e154 and 4e308, past the largest
  // double, so true; with 1e152 it is 4e306 and false. An infinite value makes largest infinite
  // and the result true; no values give 0 and false.
  const double t = n * largest;
  return !std::isfinite(4.0 * (t * t));
}

}  // namespace velmor::r
