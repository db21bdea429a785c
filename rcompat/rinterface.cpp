#include "rcompat/rinterface.hpp"

#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/error.hpp"

namespace {

constexpr std::uint64_t kNaRealBits = 0x7FF00000000007A2ULL;
constexpr std::uint32_t kNaLowWord = 1954;

std::uint32_t low_word(double x) { return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(x)); }

}  // namespace

extern "C" {

// Constant-initialised (no start-up code), so no other static initialiser can
// ever see these before they hold their values. Writable as in R.
constinit double R_NaReal = std::bit_cast<double>(kNaRealBits);
constinit double R_NaN = std::bit_cast<double>(0x7FF8000000000000ULL);
constinit double R_PosInf = std::numeric_limits<double>::infinity();
constinit double R_NegInf = -std::numeric_limits<double>::infinity();
constinit int R_NaInt = velmor::na_integer;

int R_IsNA(double x) { return std::isnan(x) && low_word(x) == kNaLowWord ? 1 : 0; }

int R_IsNaN(double x) { return std::isnan(x) && low_word(x) != kNaLowWord ? 1 : 0; }

int R_finite(double x) { return std::fabs(x) < std::numeric_limits<double>::infinity() ? 1 : 0; }

int R_isnancpp(double x) { return x != x ? 1 : 0; }

double R_pow(double x, double y) {
  if (y == 2.0) return x * x;
  if (x == 1.0 || y == 0.0) return 1.0;
  if (x == 0.0) {
    if (y > 0.0) return 0.0;
    if (y < 0.0) return R_PosInf;
    return y;  // y is NaN
  }
  // Small cubes and fourth powers as repeated products, rounded after each
  // multiplication; the class breaks and the Welch test depend on these bits.
  if (std::fabs(x) <= 11.0) {
    if (y == 4.0) return x * (x * (x * x));
    if (y == 3.0) return x * (x * x);
  }
  if (std::isfinite(x) && std::isfinite(y)) return std::pow(x, y);
  if (std::isnan(x) || std::isnan(y)) return x + y;
  if (x == R_PosInf) return y < 0.0 ? 0.0 : R_PosInf;
  if (x == R_NegInf && std::isfinite(y) && y == std::floor(y)) {
    if (y < 0.0) return 0.0;
    double r = y - 2.0 * std::floor(y * 0.5);
    r = r - 2.0 * std::floor(r * 0.5);
    return r != 0.0 ? x : -x;
  }
  if (x >= 0.0 && std::isinf(y)) {
    if (y > 0.0) return x >= 1.0 ? R_PosInf : 0.0;
    return x < 1.0 ? R_PosInf : 0.0;
  }
  return R_NaN;
}

double R_pow_di(double x, int n) {
  if (std::isnan(x)) return x;
  if (n == 0) return 1.0;
  if (n == R_NaInt) return R_NaReal;
  if (std::isinf(x)) return R_pow(x, static_cast<double>(n));
  // |n| as unsigned: n is not INT_MIN here, so the negation cannot overflow.
  unsigned m = n < 0 ? static_cast<unsigned>(-n) : static_cast<unsigned>(n);
  double r = (m & 1u) ? x : 1.0;
  while (m >= 2) {
    x = x * x;
    if (m & 2u) r = x * r;
    m /= 2;
  }
  return n < 0 ? 1.0 / r : r;
}

void Rf_error(const char* format, ...) {
  char message[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  velmor::throw_error(velmor::VELMOR_E_COMPUTATION, std::string("R math library: ") + message,
                      std::string("R 数学库错误：") + message);
}

void Rf_warning(const char*, ...) {}

void Rprintf(const char*, ...) {}

void REprintf(const char*, ...) {}

void R_CheckUserInterrupt(void) {}

void R_CheckStack(void) {}

void* R_chk_calloc(std::size_t count, std::size_t size) {
  void* p = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
  if (p == nullptr) Rf_error("%s", "cannot allocate memory");
  return p;
}

void R_chk_free(void* p) { std::free(p); }

}  // extern "C"
