/*
 * Checks that a variable's non-NaN values have a finite and non-zero spread, and raises the named
 * status-2 input error in both languages otherwise. check_sd_finite and check_not_constant each
 * test one bound, with throw_values_too_large or throw_error building the text. finite_values and
 * sum_squares_overflow filter values and bound their sums of squares.
 */
#include "rcompat/spread_check.hpp"

#include <cmath>
#include <vector>

#include "core/error.hpp"
#include "rcompat/summary.hpp"

namespace velmor::r {

namespace {

std::vector<double> present(std::span<const double> values) {
  std::vector<double> out;
  out.reserve(values.size());
  for (const double v : values)
    if (!std::isnan(v)) out.push_back(v);
  return out;
}

}  // namespace

void throw_values_too_large(const std::string& variable, const std::string& purpose_en, const std::string& purpose_zh,
                            const std::string& cause_en, const std::string& cause_zh) {
  throw_error(VELMOR_E_INVALID_INPUT,
              "Variable '" + variable + "' has values too large to " + purpose_en + " (" + cause_en +
                  "); rescale it, e.g. divide by a power of ten.",
              "变量“" + variable + "”的数值过大,无法" + purpose_zh + "(" + cause_zh + ");请先缩放,例如除以 10 的幂。");
}

void check_sd_finite(std::span<const double> values, const std::string& variable, const std::string& purpose_en,
                     const std::string& purpose_zh) {
  const std::vector<double> v = present(values);
  // With fewer than two present values R's sd is NA rather than a failure; only a lone infinite
  // value is refused here.
  if (v.size() < 2) {
    for (const double x : v)
      if (std::isinf(x)) throw_values_too_large(variable, purpose_en, purpose_zh, "its standard deviation overflows",
                                                "标准差溢出");
    return;
  }
  // v holds no NaN, so sd without removal sees the same values; an infinite one makes it
  // non-finite.
  if (!std::isfinite(sd(v, false)))
    throw_values_too_large(variable, purpose_en, purpose_zh, "its standard deviation overflows", "标准差溢出");
}

void check_not_constant(std::span<const double> values, const std::string& variable, const std::string& consequence_en,
                        const std::string& consequence_zh) {
  bool any = false;
  double first = 0;
  for (const double x : values) {
    // Example: {NaN, 3, 3} throws, {3, NaN, 4} returns at 4; two equal infinities also count as
    // constant.
    if (std::isnan(x)) continue;
    if (!any) {
      first = x;
      any = true;
    } else if (x != first) {
      return;
    }
  }
  // Empty or all-NaN values leave any false and pass.
  if (any)
    throw_error(VELMOR_E_INVALID_INPUT, "Variable '" + variable + "' is constant; " + consequence_en,
                "变量“" + variable + "”为常数," + consequence_zh);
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
  // n·M is squared as a double, so a large n or M overflows to infinity; for example 10 values up
  // to 1e153 already exceed the range.
  const double t = n * largest;
  return !std::isfinite(4.0 * (t * t));
}

}  // namespace velmor::r
