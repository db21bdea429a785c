// The warnings that the R ports raise instead of R's warning(): the calling
// method turns each into a warning message of its run.
#pragma once

#include <string>

namespace velmor::models {

struct RWarning {
  std::string en;
  std::string zh;
};

}  // namespace velmor::models
