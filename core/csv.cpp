/*
 * Tokenizes CSV in one pass. Each record is read field by field; a quoted field reads a doubled
 * quote as one quote and may span lines, and a record ends at CR, LF or CRLF.
 */
#include "core/csv.hpp"

#include "core/error.hpp"

namespace velmor {
namespace {

[[noreturn]] void throw_csv_error(const char* en, const char* zh, long line) {
  const std::string n = std::to_string(line);
  throw_error(VELMOR_E_INVALID_INPUT, std::string("CSV: ") + en + " (line " + n + ").",
              std::string("CSV:") + zh + "(第 " + n + " 行)。");
}

bool ends_field(char c) { return c == ',' || c == '\r' || c == '\n'; }

}  // namespace

std::vector<std::vector<CsvCell>> parse_csv(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::vector<CsvCell>> rows;
  const std::size_t n = text.size();
  std::size_t i = 0;
  long line = 1;
  while (i < n) {
    std::vector<CsvCell> record;
    for (;;) {
      CsvCell cell;
      if (text[i] == '"') {
        cell.quoted = true;
        ++i;
        for (;;) {
          if (i >= n) throw_csv_error("unterminated quote", "引号未闭合", line);
          const char c = text[i++];
          if (c == '"') {
            if (i < n && text[i] == '"') {
              cell.text.push_back('"');
              ++i;
              continue;
            }
            break;
          }
          // Line breaks inside quotes also advance the line number used in messages.
          if (c == '\n') ++line;
          cell.text.push_back(c);
        }
        if (i < n && !ends_field(text[i])) throw_csv_error("text after a closing quote", "闭合引号后还有内容", line);
      } else {
        const std::size_t start = i;
        while (i < n && !ends_field(text[i])) ++i;
        cell.text.assign(text.substr(start, i - start));
      }
      record.push_back(std::move(cell));
      // A comma always starts another field, even at a line end or the end.
      if (i < n && text[i] == ',') {
        ++i;
        // When the comma is the last byte of the text, the trailing empty field is added here,
        // since the outer loop will not run again. At a line end, the continue reads that field as
        // an empty unquoted cell.
        if (i < n) continue;
        record.emplace_back();
      }
      break;
    }
    if (i < n && text[i] == '\r') ++i;
    if (i < n && text[i] == '\n') ++i;
    // Only a lone unquoted empty cell counts as blank. A line holding a quoted empty field, or
    // just a comma, is kept.
    const bool blank = record.size() == 1 && !record[0].quoted && record[0].text.empty();
    if (!blank) rows.push_back(std::move(record));
    ++line;
  }
  return rows;
}

}  // namespace velmor
