// Reading a whole file into memory.
#pragma once

#include <string>

namespace velmor {

// The whole content of the regular file at `path`, byte for byte. Anything
// that is not a regular file (a directory, FIFO or device), a path holding a
// NUL byte, a failed open and a failed read all give status 2 "Cannot open
// file '<path>'.".
std::string read_file(const std::string& path);

}  // namespace velmor
