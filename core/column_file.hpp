// Column files (.vcol): one table in binary, column by column.
//
// Layout, little-endian, no padding: "VELMOCOL", u32 version 1, i32 column
// count C, i32 row count N; then C blocks of: name (i32 byte count + bytes),
// i32 type (0 double, 1 integer, 3 categorical); for type 3 an i32 label
// count K and K names as above; then N doubles or N i32 values. The file ends
// right after the last block.
#pragma once

#include "core/table_file.hpp"

#include <string>

namespace velmor {

// Reads the file at `path` into a table named `table_name`. Every malformed
// content gives status 2 "'<path>' is not a valid .vcol file."; an unreadable
// file the error of read_file.
TableBuffer read_vcol_table(const std::string& path, const std::string& table_name);

[[noreturn]] void throw_invalid_column_file(const std::string& path);

}  // namespace velmor
