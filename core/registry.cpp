#include "core/registry.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "methods/opgd/run_opgd.hpp"

namespace velmor {

namespace {

// A public method whose code is not in this build yet. Each such row gets the
// method's own run function when the method lands.
#define VELMOR_PENDING(NAME) \
  [](const Params&, const Inputs&, Context&) -> Result { not_implemented(NAME); }

constexpr MethodEntry kMethods[] = {
    {"gcf", VELMOR_PENDING("gcf"), false},
    {"opgd", methods::run_opgd, false},
    {"gc", VELMOR_PENDING("gc"), false},
    {"lisp", VELMOR_PENDING("lisp"), false},
    {"dsi", VELMOR_PENDING("dsi"), false},
    {"gos", VELMOR_PENDING("gos"), false},
    {"sie", VELMOR_PENDING("sie"), false},
    {"sda", VELMOR_PENDING("sda"), false},
    {"sdo", VELMOR_PENDING("sdo"), false},
    {"__example_mean", methods::run_example_mean, true},
};

#undef VELMOR_PENDING

}  // namespace

std::span<const MethodEntry> method_table() { return kMethods; }

const MethodEntry* find_method_in(std::span<const MethodEntry> table, std::string_view name) {
  for (const MethodEntry& row : table) {
    if (std::strlen(row.name) == name.size() && std::memcmp(row.name, name.data(), name.size()) == 0) {
      return &row;
    }
  }
  return nullptr;
}

const MethodEntry* find_method(std::string_view name) { return find_method_in(kMethods, name); }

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
    v.push_back(nullptr);
    return v;
  }();
  return names.data();
}
