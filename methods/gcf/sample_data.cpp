#include "methods/gcf/sample_data.hpp"

#include <cmath>

#include "core/error.hpp"
#include "core/number_text.hpp"

namespace velmor::methods {

namespace {

std::string number_key(double v) { return std::isnan(v) ? std::string() : format_double(v); }

std::string text_key(const char* s) {
  if (s == nullptr) return {};
  std::string_view t(s);
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  if (t.empty()) return {};
  double v = 0;
  if (parse_double(t, v) && std::isfinite(v)) return format_double(v);
  return std::string(t);
}

}  // namespace

std::vector<std::string> read_id_field(const TableView& table, const std::string& name) {
  const ColumnView col = table.column(name);
  std::vector<std::string> keys;
  keys.reserve(static_cast<std::size_t>(col.size()));
  switch (col.type()) {
    case ColType::kDouble:
    case ColType::kInteger:
      for (double v : col.to_doubles()) keys.push_back(number_key(v));
      break;
    case ColType::kCategorical: {
      const auto labels = col.labels();
      for (std::int32_t c : col.ints()) {
        const bool known = c >= 1 && static_cast<std::size_t>(c) <= labels.size() && labels[c - 1] != nullptr;
        keys.push_back(known ? std::string(labels[c - 1]) : std::string());
      }
      break;
    }
    case ColType::kString:
      for (const char* s : col.strings()) keys.push_back(text_key(s));
      break;
    default:
      throw_error(VELMOR_E_INVALID_INPUT, "The ID field '" + name + "' must be a number or text.",
                  "ID 字段“" + name + "”必须是数值或文本。");
  }
  return keys;
}

void report_sample_match(std::int64_t records, std::int64_t unmatched, std::int64_t withoutY,
                         std::int64_t several, const std::vector<std::int64_t>& rows, Context& ctx) {
  const std::string n = std::to_string(rows.size());
  const std::string rec = std::to_string(records);
  const std::string un = std::to_string(unmatched);
  const std::string wy = std::to_string(withoutY);
  const std::string sv = std::to_string(several);
  ctx.log(n + " sampled cells from " + rec + " records (" + un + " unmatched, " + wy + " without y, " + sv +
              " cells with several records).",
          "共 " + rec + " 条记录,匹配到 " + n + " 个格元(" + un + " 条未匹配," + wy + " 条缺 y," + sv +
              " 个格元有多条记录)。");
  if (rows.size() < 10) {
    throw_error(VELMOR_E_INVALID_INPUT, "Fewer than 10 samples matched the grid.", "与格网匹配的样本少于 10 个。");
  }
}

}  // namespace velmor::methods
