// The velmor::Error a call throws: its status and both texts, and the check
// that a call fails with a given status, English text and Chinese text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/error.hpp"

namespace velmor::testing {

// What a call threw; status -1 and empty texts when it returned.
struct Failure {
  std::int32_t status = -1;
  std::string en, zh;
  bool failed() const { return status != -1; }
};

inline Failure failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const velmor::Error& e) {
    return {e.status(), e.en(), e.zh()};
  }
  return {};
}

// The status the call threw, -1 when it returned; the texts go to en and zh
// when given.
inline std::int32_t status_of(const std::function<void()>& call, std::string* en = nullptr,
                              std::string* zh = nullptr) {
  const Failure f = failure_of(call);
  if (en != nullptr) *en = f.en;
  if (zh != nullptr) *zh = f.zh;
  return f.status;
}

// The call must throw a velmor::Error with this status and these two texts.
inline void expect_error(const std::function<void()>& call, std::int32_t status, const std::string& en,
                         const std::string& zh) {
  const Failure f = failure_of(call);
  if (!f.failed()) {
    ADD_FAILURE() << "no error, expected: " << en;
    return;
  }
  EXPECT_EQ(f.status, status) << f.en;
  EXPECT_EQ(f.en, en);
  EXPECT_EQ(f.zh, zh);
}

}  // namespace velmor::testing

// EXPECT_VELMOR_ERROR(statement, status, en, zh): the statement throws a
// velmor::Error with this status and these texts; a failure names the statement.
#define EXPECT_VELMOR_ERROR(statement, status, en, zh)                               \
  do {                                                                               \
    SCOPED_TRACE(#statement);                                                        \
    ::velmor::testing::expect_error([&] { statement; }, (status), (en), (zh));       \
  } while (false)
