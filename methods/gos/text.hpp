// The number text of the gos messages and charts.
#pragma once

#include <string>

namespace velmor::methods::gos {

// The C formatting "%.7g": seven significant digits, no trailing zeros.
std::string format_g7(double v);

}  // namespace velmor::methods::gos
