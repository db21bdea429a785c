// Whether a variable's values have the spread a method needs, in the words gc
// uses before it standardises a variable: a spread too large to compute
// ("rescale it") or none at all (constant). Shared by every method that
// standardises or models a variable; each failure is status 2 and names it.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace velmor::r {

// "Variable '<v>' has values too large to <purpose> (<cause>); rescale it,
// e.g. divide by a power of ten.", both languages.
[[noreturn]] void throw_values_too_large(const std::string& variable, const std::string& purpose_en,
                                         const std::string& purpose_zh, const std::string& cause_en,
                                         const std::string& cause_zh);

// Fails when R's sd of the non-NaN values is not finite (an infinite value
// included) with the cause "its standard deviation overflows".
void check_sd_finite(std::span<const double> values, const std::string& variable, const std::string& purpose_en,
                     const std::string& purpose_zh);

// Fails when the non-NaN values are all equal (at least one of them):
// "Variable '<v>' is constant; <consequence>".
void check_not_constant(std::span<const double> values, const std::string& variable,
                        const std::string& consequence_en, const std::string& consequence_zh);

// The finite values in order: what a method uses of a variable whose
// missing and infinite values it leaves out.
std::vector<double> finite_values(std::span<const double> values);

// Whether the squares of sums of the non-NaN values can overflow: with n of
// them and largest magnitude M, 4·(n·M)² is not finite. Every node sum, total
// sum of squares and squared error of a regression forest or its metrics over
// these values stays below that bound.
bool sum_squares_overflow(std::span<const double> values);

}  // namespace velmor::r
