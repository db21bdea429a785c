#include "rcompat/spread.hpp"

#include <cmath>
#include <string>

#include "core/error.hpp"
#include "rcompat/summary.hpp"

namespace velmor::r {

Spread spread_of(std::span<const double> values) {
  std::size_t present = 0;
  for (const double v : values) present += std::isnan(v) ? 0 : 1;
  if (present < 2) return Spread::kVaries;
  const double s = sd(values, true);
  if (!std::isfinite(s)) return Spread::kOverflows;
  return s == 0.0 ? Spread::kConstant : Spread::kVaries;
}

void throw_overflowing_variable(std::string_view name, const SpreadTexts& texts) {
  const std::string v(name);
  throw_error(VELMOR_E_INVALID_INPUT,
              "Variable '" + v + "' has values too large to " + std::string(texts.use_en) +
                  " (its standard deviation overflows); rescale it, e.g. divide by a power of ten.",
              "变量“" + v + "”的数值过大,无法" + std::string(texts.use_zh) +
                  "(标准差溢出);请先缩放,例如除以 10 的幂。");
}

void throw_constant_variable(std::string_view name, const SpreadTexts& texts) {
  const std::string v(name);
  throw_error(VELMOR_E_INVALID_INPUT, "Variable '" + v + "' is constant; " + std::string(texts.constant_en) + ".",
              "变量“" + v + "”为常数," + std::string(texts.constant_zh) + "。");
}

void require_spread(std::span<const double> values, std::string_view name, const SpreadTexts& texts) {
  switch (spread_of(values)) {
    case Spread::kOverflows: throw_overflowing_variable(name, texts);
    case Spread::kConstant: throw_constant_variable(name, texts);
    case Spread::kVaries: break;
  }
}

}  // namespace velmor::r
