/*
 * Looks up a method by its exact name in a method table, throws the not-implemented error, and
 * gives C callers the names of the visible methods as an array of pointers to the table's own name
 * texts, ended by a null pointer.
 */
#include "core/registry.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace velmor {

const MethodEntry* find_method_in(std::span<const MethodEntry> table, std::string_view name) {
  for (const MethodEntry& row : table) {
    // Comparing lengths first keeps memcmp inside row.name: a lookup of "mean" fails against a row
    // named "means" on length, 5 against 4.
    if (std::strlen(row.name) == name.size() && std::memcmp(row.name, name.data(), name.size()) == 0) {
      return &row;
    }
  }
  return nullptr;
}

const MethodEntry* find_method(std::string_view name) { return find_method_in(method_table(), name); }

void not_implemented(const char* name) {
  throw_error(VELMOR_E_NOT_IMPLEMENTED, std::string(name) + " is not implemented yet in this build.",
              std::string(name) + " 在此版本中尚未实现。");
}

}  // namespace velmor

extern "C" const char* const* velmor_methods(void) {
  // Built once, even with concurrent first calls; lives until the process ends.
  static const std::vector<const char*> names = [] {
    std::vector<const char*> v;
    for (const auto& row : velmor::method_table()) {
      if (!row.hidden) v.push_back(row.name);
    }
    // The trailing null lets C callers walk the list without a count.
    v.push_back(nullptr);
    return v;
  }();
  return names.data();
}
