/*
 * Checks the caller's C tables and wraps them in read-only views. validate_inputs walks every
 * table and column once. It rejects negative counts, null data in non-empty columns, mismatched
 * lengths, bad logical values, category codes outside their labels, and a repeated input name,
 * after which the views can index the raw arrays directly. ColumnView accessors check only the
 * type before returning a span, and TableView finds columns by name, through a sorted index for
 * wide tables.
 */
#include "core/inputs.hpp"

#include <algorithm>
#include <string>

#include "core/error.hpp"
#include "core/name_list.hpp"

namespace velmor {

namespace {

// Null names and texts are treated as empty throughout this file.
std::string_view text_or_empty(const char* s) { return s ? std::string_view(s) : std::string_view(); }

std::string quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '\'';
  out += s;
  out += '\'';
  return out;
}

// "Field '<c>' of '<t>'<ending>" / "'<t>' 的字段 '<c>'<ending>".
[[noreturn]] void column_error(std::string_view table, std::string_view column, const char* en_ending,
                               const char* zh_ending) {
  throw_error(VELMOR_E_INVALID_INPUT, "Field " + quoted(column) + " of " + quoted(table) + en_ending,
              quoted(table) + " 的字段 " + quoted(column) + zh_ending);
}

void validate_column(std::string_view table, std::int64_t n_rows, const velmor_column& c) {
  const std::string_view name = text_or_empty(c.name);
  // The name is checked before anything else; for a null name, the message shows it as ''.
  if (!c.name) column_error(table, name, " has no name.", " 没有名称。");
  if (c.length != n_rows) column_error(table, name, " has a different number of rows.", " 的行数不一致。");
  // A column of zero rows may have null data pointers; only a non-empty column needs its array.
  const bool has_rows = c.length > 0;
  auto require = [&](const void* data) {
    if (has_rows && !data) column_error(table, name, " has no data.", " 没有数据。");
  };
  switch (c.type) {
    case 0:
      require(c.doubles);
      break;
    case 1:
      require(c.ints);
      break;
    case 2:
      require(c.ints);
      for (std::int64_t i = 0; i < c.length; ++i) {
        const std::int32_t v = c.ints[i];
        // Logical values must be 0, 1 or the integer NA; a value of 2, for example, fails.
        if (v != 0 && v != 1 && v != na_integer) {
          column_error(table, name, " has a logical value other than TRUE/FALSE/NA.",
                       " 含有 TRUE/FALSE/NA 以外的逻辑值。");
        }
      }
      break;
    case 3:
      require(c.ints);
      // A negative label count, or a positive one with no label array, fails before any label is
      // read.
      if (c.n_labels < 0 || (c.n_labels > 0 && !c.labels)) {
        column_error(table, name, " has an invalid label table.", " 的标签表无效。");
      }
      for (std::int32_t j = 0; j < c.n_labels; ++j) {
        if (!c.labels[j]) column_error(table, name, " has an empty label.", " 有空标签。");
      }
      for (std::int64_t i = 0; i < c.length; ++i) {
        const std::int32_t v = c.ints[i];
        // Codes are 1-based. With 3 labels, codes 1 to 3 and NA pass, while 0 and 4 fail.
        if (v != na_integer && (v < 1 || v > c.n_labels)) {
          column_error(table, name, " has a category code outside its label table.",
                       " 的类别编码超出标签表范围。");
        }
      }
      break;
    case 4:
      require(c.strings);
      break;
    default:
      column_error(table, name, " has an unknown type.", " 的类型未知。");
  }
}

}  // namespace

const char* col_type_name(ColType type) {
  switch (type) {
    case ColType::kDouble: return "double";
    case ColType::kInteger: return "integer";
    case ColType::kLogical: return "logical";
    case ColType::kCategorical: return "categorical";
    case ColType::kString: return "string";
  }
  return "?";
}

const char* col_type_name_zh(ColType type) {
  switch (type) {
    case ColType::kDouble: return "数值";
    case ColType::kInteger: return "整数";
    case ColType::kLogical: return "逻辑";
    case ColType::kCategorical: return "类别";
    case ColType::kString: return "文本";
  }
  return "?";
}

void validate_inputs(const velmor_table* tables, std::int32_t count) {
  // A null list is allowed only when count is 0.
  if (count < 0 || (!tables && count != 0)) {
    throw_error(VELMOR_E_INVALID_INPUT, "Invalid input table list.", "输入表列表无效。");
  }
  std::vector<std::string_view> names;
  for (std::int32_t k = 0; k < count; ++k) names.push_back(text_or_empty(tables[k].name));
  const std::size_t repeat = first_repeat(names);
  for (std::int32_t k = 0; k < count; ++k) {
    const velmor_table& t = tables[k];
    const std::string_view name = text_or_empty(t.name);
    // The table at the index that first_repeat returns fails with the duplicate message when the
    // loop reaches it, so every table before it is checked in full first.
    if (static_cast<std::size_t>(k) == repeat) {
      throw_error(VELMOR_E_INVALID_INPUT, "Two inputs are both named " + quoted(name) + ".",
                  "有两个输入都名为 " + quoted(name) + "。");
    }
    // A table that has columns but no column array is rejected before its columns are walked.
    if (t.n_columns < 0 || t.n_rows < 0 || (t.n_columns > 0 && !t.columns)) {
      throw_error(VELMOR_E_INVALID_INPUT, "Input " + quoted(name) + " is malformed.",
                  "输入 " + quoted(name) + " 格式错误。");
    }
    for (std::int32_t j = 0; j < t.n_columns; ++j) validate_column(name, t.n_rows, t.columns[j]);
  }
}

void ColumnView::type_error(const char* what_en, const char* what_zh) const {
  throw_error(VELMOR_E_INVALID_INPUT,
              "Field " + quoted(name()) + " must be " + what_en + " (it is " + col_type_name(type()) + ").",
              "字段 " + quoted(name()) + " 必须是" + what_zh + "(实际为" + col_type_name_zh(type()) + ")。");
}

std::span<const double> ColumnView::doubles() const {
  if (type() != ColType::kDouble) type_error("numeric", "数值型");
  return {c_->doubles, static_cast<std::size_t>(c_->length)};
}

std::span<const std::int32_t> ColumnView::ints() const {
  const ColType t = type();
  if (t != ColType::kInteger && t != ColType::kLogical && t != ColType::kCategorical) {
    type_error("integer or categorical", "整数或类别型");
  }
  return {c_->ints, static_cast<std::size_t>(c_->length)};
}

std::span<const char* const> ColumnView::strings() const {
  if (type() != ColType::kString) type_error("text", "文本型");
  return {c_->strings, static_cast<std::size_t>(c_->length)};
}

std::span<const char* const> ColumnView::labels() const {
  if (type() != ColType::kCategorical) type_error("categorical", "类别型");
  return {c_->labels, static_cast<std::size_t>(c_->n_labels)};
}

std::vector<double> ColumnView::to_doubles() const {
  if (type() == ColType::kDouble) {
    auto d = doubles();
    return std::vector<double>(d.begin(), d.end());
  }
  // Logical and categorical columns are not numeric here, even though ints() accepts them.
  if (type() != ColType::kInteger) type_error("numeric", "数值型");
  auto v = ints();
  std::vector<double> out(v.size());
  // Each integer NA becomes velmor_na_real rather than a converted number, so complete_rows later
  // sees it as NaN.
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i] == na_integer ? velmor_na_real() : double(v[i]);
  return out;
}

// Above this many columns a table is looked up through its name order.
constexpr std::int32_t kScannedColumns = 16;

TableView::TableView(const velmor_table* table) : t_(table) {
  // Tables of at most 16 columns, or with a null column array, are scanned linearly in find.
  if (t_->n_columns <= kScannedColumns || !t_->columns) return;
  auto order = std::make_shared<std::vector<std::int32_t>>(static_cast<std::size_t>(t_->n_columns));
  for (std::int32_t j = 0; j < t_->n_columns; ++j) (*order)[static_cast<std::size_t>(j)] = j;
  // stable_sort keeps columns with the same name in their original order. As a result, lower_bound
  // in find returns the first of them, the same column the linear scan would return.
  std::stable_sort(order->begin(), order->end(), [&](std::int32_t a, std::int32_t b) {
    return text_or_empty(t_->columns[a].name) < text_or_empty(t_->columns[b].name);
  });
  byName_ = std::move(order);
}

std::optional<ColumnView> TableView::find(std::string_view name) const {
  if (byName_) {
    const auto at = std::lower_bound(byName_->begin(), byName_->end(), name, [&](std::int32_t j, std::string_view n) {
      return text_or_empty(t_->columns[j].name) < n;
    });
    // lower_bound gives the first name not less than the one sought; it is a hit only when the two
    // are equal.
    if (at != byName_->end() && text_or_empty(t_->columns[*at].name) == name) return ColumnView(&t_->columns[*at]);
    return std::nullopt;
  }
  for (std::int32_t j = 0; j < t_->n_columns; ++j) {
    if (text_or_empty(t_->columns[j].name) == name) return ColumnView(&t_->columns[j]);
  }
  return std::nullopt;
}

ColumnView TableView::column(std::string_view name) const {
  if (auto c = find(name)) return *c;
  throw_error(VELMOR_E_INVALID_INPUT, "Field " + quoted(name) + " not found in " + quoted(this->name()) + ".",
              "在 " + quoted(this->name()) + " 中找不到字段 " + quoted(name) + "。");
}

Inputs::Inputs(const velmor_table* tables, std::int32_t count) {
  // A negative count reserves nothing and adds no tables.
  tables_.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  // The views hold pointers into the caller's array, so that array must outlive these Inputs.
  for (std::int32_t k = 0; k < count; ++k) tables_.emplace_back(&tables[k]);
}

const TableView& Inputs::primary() const {
  if (tables_.empty()) throw_error(VELMOR_E_INVALID_INPUT, "No input data.", "没有输入数据。");
  return tables_.front();
}

const TableView& Inputs::table(std::string_view name) const {
  for (const auto& t : tables_) {
    // The first table in input order whose name matches is returned.
    if (t.name() == name) return t;
  }
  throw_error(VELMOR_E_INVALID_INPUT, "Input " + quoted(name) + " is missing.", "缺少输入 " + quoted(name) + "。");
}

}  // namespace velmor
