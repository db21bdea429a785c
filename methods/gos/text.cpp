#include "methods/gos/text.hpp"

#include <cstdio>

namespace velmor::methods::gos {

std::string format_g7(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.7g", v);
  return buf;
}

}  // namespace velmor::methods::gos
