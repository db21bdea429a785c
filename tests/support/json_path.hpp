// Reaching into a parsed chart document by a path such as "panels/0/size/width"
// (a part that begins with a digit is an array index).
#pragma once

#include <cctype>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/json.hpp"

namespace velmor::testing {

inline const Json& json_at(const Json& doc, const std::string& path) {
  const Json* j = &doc;
  std::stringstream ss(path);
  std::string part;
  while (std::getline(ss, part, '/')) {
    if (!part.empty() && std::isdigit(static_cast<unsigned char>(part[0]))) {
      j = &j->elements().at(std::stoul(part));
    } else {
      j = j->find(part);
      if (j == nullptr) throw std::runtime_error("no member " + path);
    }
  }
  return *j;
}

}  // namespace velmor::testing
