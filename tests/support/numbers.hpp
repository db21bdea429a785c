// The special doubles that test cases write into their inputs and expected
// values, one definition for every test file.
#pragma once

#include <limits>

namespace velmor::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace velmor::testing
