// A warning raised inside an R port. The port returns its warnings with its
// result, in the order they arose; the calling method turns each into a
// warning message of its run.
#pragma once

#include <string>

namespace velmor::models {

struct RWarning {
  std::string en;
  std::string zh;
};

}  // namespace velmor::models
