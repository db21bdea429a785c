/*
 * Formats a double with "%.7g" through format_limited, with the text limited to 64 bytes.
 */
#include "methods/gos/text.hpp"

#include "core/number_text.hpp"

namespace velmor::methods::gos {

std::string format_g7(double v) {
  return format_limited(64, "%.7g", v);
}

}  // namespace velmor::methods::gos
