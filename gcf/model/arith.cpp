/*
 * Out-of-line helpers: the GCF sort order, and average ranks and length-out sequences forwarded to
 * the rcompat routines.
 */
#include "gcf/model/arith.hpp"

#include "rcompat/order.hpp"
#include "rcompat/sequence.hpp"

namespace velmor::gcf {

bool value_less(double a, double b) {
  return a < b || (a == b && std::signbit(a) && !std::signbit(b));
}

std::vector<double> average_ranks(std::span<const double> x) {
  return velmor::r::rank(x, velmor::r::Ties::average, velmor::r::NaLast::keep);
}

std::vector<double> seq_length_out(double from, double to, std::int32_t length) {
  // A zero or negative length gives an empty list without calling rcompat.
  if (length <= 0) return {};
  return velmor::r::seq_default_length_out(from, to, static_cast<double>(length));
}

}  // namespace velmor::gcf
