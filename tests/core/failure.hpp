// The status and both texts of the velmor::Error a call throws.
#pragma once

#include "core/error.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

struct Failure {
  int status = 0;
  std::string en, zh;
};

// Records a test failure when the call returns normally.
inline Failure failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const velmor::Error& e) {
    return {e.status(), e.en(), e.zh()};
  }
  ADD_FAILURE() << "did not fail";
  return {};
}
