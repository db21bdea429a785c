// Whether a variable's squares and sums of squares can be formed: the test
// and the texts shared by the methods that centre, scale or square their
// variables, so that a constant or an overflowing variable stops every
// method the same way, named, instead of giving silent NaN or infinities.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace velmor::r {

enum class Spread {
  kVaries,     // a finite, positive standard deviation
  kConstant,   // standard deviation 0
  kOverflows,  // the sums of squares leave the range of a double
};

// From R's sd of the values, missing values removed; the caller has refused
// infinite values before (they read as kOverflows here). Fewer than two values
// read as kVaries: there is nothing to test.
Spread spread_of(std::span<const double> values);

// The tail of the two texts, after the variable's name:
//   "Variable '<name>' has values too large to <use> (its standard deviation overflows); rescale it, ..."
//   "Variable '<name>' is constant; <constant>."
struct SpreadTexts {
  std::string_view use_en, use_zh;
  std::string_view constant_en, constant_zh;
};

// Throws the input error (status 2) of a constant or overflowing variable.
void require_spread(std::span<const double> values, std::string_view name, const SpreadTexts& texts);
// The overflow text; `cause_*` replaces "its standard deviation overflows"
// where another bound failed.
[[noreturn]] void throw_overflowing_variable(std::string_view name, const SpreadTexts& texts,
                                             std::string_view cause_en = "its standard deviation overflows",
                                             std::string_view cause_zh = "标准差溢出");
[[noreturn]] void throw_constant_variable(std::string_view name, const SpreadTexts& texts);

// The input error (status 2) of a variable's infinite value at a 1-based row:
//   "Variable '<name>' has an infinite value (row <row>)."
// naming the table too when it is not the method's main one.
[[noreturn]] void throw_infinite_variable(std::string_view name, std::size_t row, std::string_view table = {});
// Throws it at the first infinite value; rows[i] is the 0-based table row of
// values[i].
void require_finite(std::span<const double> values, std::span<const std::size_t> rows, std::string_view name,
                    std::string_view table = {});

// The finite values in order: what a method uses of a variable whose missing
// and infinite values it leaves out.
std::vector<double> finite_values(std::span<const double> values);

// Whether the squares of sums of the non-NaN values can overflow: with n of
// them and largest magnitude M, 4·(n·M)² is not finite. Every node sum, total
// sum of squares and squared error of a regression forest or its metrics over
// these values stays below that bound.
bool sum_squares_overflow(std::span<const double> values);

}  // namespace velmor::r
