// The forest data that the forest front end fills from the caller's arrays.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "learners/ranger/data.hpp"

namespace velmor::forest {

class DataVelmor : public ranger::DataMatrix<double> {
 public:
  // Copies the n x p column-major matrix x and the n responses y; the
  // variables are named x1 .. xp and every one is ordered.
  DataVelmor(const double* x, const double* y, std::size_t n, std::size_t p);

  // The matrices are filled at construction.
  void reserve_memory(std::size_t) override {}
};

}  // namespace velmor::forest
