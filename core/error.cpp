/*
 * Defines the error types and the C entry points for status names and for the missing-value
 * double.
 */
#include "core/error.hpp"

#include <cstring>
#include <utility>

namespace velmor {

Error::Error(std::int32_t status, std::string en, std::string zh)
    : std::runtime_error(en), status_(status), en_(std::move(en)), zh_(std::move(zh)) {}

Error::~Error() = default;

Cancelled::Cancelled() : Error(VELMOR_E_CANCELLED, "Cancelled by the user.", "已被用户取消。") {}

Cancelled::~Cancelled() = default;

void throw_error(std::int32_t status, std::string en, std::string zh) {
  throw Error(status, std::move(en), std::move(zh));
}

void throw_cancelled() { throw Cancelled(); }

}  // namespace velmor

extern "C" {

const char* velmor_status_name(int code) {
  static const char* const kNames[] = {
      "VELMOR_OK",
      "VELMOR_E_INVALID_PARAMS",
      "VELMOR_E_INVALID_INPUT",
      "VELMOR_E_UNKNOWN_METHOD",
      "VELMOR_E_NOT_IMPLEMENTED",
      "VELMOR_E_CANCELLED",
      "VELMOR_E_COMPUTATION",
      "VELMOR_E_INTERNAL",
      "VELMOR_E_WORKER_CRASHED",
      "VELMOR_E_WORKER",
  };
  // Compared as unsigned so that negative codes fall outside the table.
  auto index = static_cast<unsigned>(code);
  if (index < sizeof kNames / sizeof kNames[0]) return kNames[index];
  return "VELMOR_E_UNKNOWN";
}

const char* velmor_version(void) { return "0.1.0"; }

int velmor_api_version(void) { return 1; }

double velmor_na_real(void) {
  const std::uint64_t bits = 0x7FF00000000007A2ULL;
  double x;
  // memcpy moves the bit pattern into a double without breaking the type-aliasing rules.
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

bool velmor_is_na_real(double x) {
  // Only NaN fails x == x, so every ordinary number returns false before its bits are read. Among
  // NaNs, only those whose low 32 bits hold the fixed value tested below count as missing; other
  // NaNs stay ordinary NaN.
  if (x == x) return false;
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return static_cast<std::uint32_t>(bits) == 1954u;
}

}  // extern "C"
