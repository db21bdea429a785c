// Errors a user can see, and the status codes they carry.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace velmor {

enum Status : std::int32_t {
  VELMOR_OK = 0,
  VELMOR_E_INVALID_PARAMS = 1,
  VELMOR_E_INVALID_INPUT = 2,
  VELMOR_E_UNKNOWN_METHOD = 3,
  VELMOR_E_NOT_IMPLEMENTED = 4,
  VELMOR_E_CANCELLED = 5,
  VELMOR_E_COMPUTATION = 6,
  VELMOR_E_INTERNAL = 7,
  VELMOR_E_WORKER_CRASHED = 8,
  VELMOR_E_WORKER = 9,
};

// The missing value of integer, logical and categorical data (R's NA_integer_).
inline constexpr std::int32_t na_integer = std::numeric_limits<std::int32_t>::min();

// Every failure a user can see: a status and the same message in English and
// Chinese. what() is the English text.
class Error : public std::runtime_error {
 public:
  Error(std::int32_t status, std::string en, std::string zh);
  ~Error() override;

  std::int32_t status() const noexcept { return status_; }
  const std::string& en() const noexcept { return en_; }
  const std::string& zh() const noexcept { return zh_; }

 private:
  std::int32_t status_;
  std::string en_;
  std::string zh_;
};

// The run was cancelled through the progress callback (status 5).
class Cancelled : public Error {
 public:
  Cancelled();
  ~Cancelled() override;
};

[[noreturn]] void throw_error(std::int32_t status, std::string en, std::string zh);
[[noreturn]] void throw_cancelled();

}  // namespace velmor

extern "C" {
const char* velmor_status_name(int code);
const char* velmor_version(void);
int velmor_api_version(void);
double velmor_na_real(void);
bool velmor_is_na_real(double x);
}
