// The CSV tokenizer: comma-separated, double-quoted fields, any line end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmor {

// One cell: its bytes after unquoting, and whether it was quoted (so the
// unquoted token NA, a missing value, differs from the quoted text "NA").
struct CsvCell {
  std::string text;
  bool quoted = false;
};

// Splits `text` into rows of cells. A leading UTF-8 byte-order mark is
// skipped and blank lines are dropped. A malformed quote throws status 2 with
// the line number.
std::vector<std::vector<CsvCell>> parse_csv(std::string_view text);

}  // namespace velmor
