// Tables from plain records: one column per named member, one row per record,
// in the records' order or in an order of their positions. The methods keep
// their results as records and turn them into output tables only here.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace velmor {

// A member of every record, in record order.
template <class Record, class T>
std::vector<T> member_values(const std::vector<Record>& records, T Record::*member) {
  std::vector<T> out;
  out.reserve(records.size());
  for (const Record& r : records) out.push_back(r.*member);
  return out;
}

// A member of the records at the positions in `order`.
template <class Record, class T>
std::vector<T> member_values(const std::vector<Record>& records, std::span<const std::int64_t> order,
                             T Record::*member) {
  std::vector<T> out;
  out.reserve(order.size());
  for (const std::int64_t i : order) out.push_back(records[static_cast<std::size_t>(i)].*member);
  return out;
}

// The output column of a member's values: doubles, 32-bit integers or texts.
inline Column column_of(std::string name, std::vector<double> values) {
  return Column::doubles(std::move(name), std::move(values));
}
inline Column column_of(std::string name, std::vector<std::int32_t> values) {
  return Column::ints(std::move(name), std::move(values));
}
inline Column column_of(std::string name, std::vector<std::string> values) {
  return Column::strings(std::move(name), {std::make_move_iterator(values.begin()), std::make_move_iterator(values.end())});
}

// A column name and the record member it holds.
template <class Record, class T>
using NamedMember = std::pair<const char*, T Record::*>;

// One column per named member (all of type T), rows in record order.
template <class T, class Record>
void add_member_columns(Output& table, const std::vector<Record>& records,
                        std::initializer_list<NamedMember<std::type_identity_t<Record>, T>> members) {
  for (const auto& [name, member] : members) table.columns.push_back(column_of(name, member_values(records, member)));
}

// The same with the rows in `order` (record positions).
template <class T, class Record>
void add_member_columns(Output& table, const std::vector<Record>& records, std::span<const std::int64_t> order,
                        std::initializer_list<NamedMember<std::type_identity_t<Record>, T>> members) {
  for (const auto& [name, member] : members) {
    table.columns.push_back(column_of(name, member_values(records, order, member)));
  }
}

}  // namespace velmor
