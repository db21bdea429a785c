// Geocomplexity: how unlike its k nearest neighbours, and their shared
// neighbours, a location's standardised value is. The plain form merges
// sorted lists; the R form sums the shared neighbours in the iteration order
// of its hash sets, which fixes its last bits.
#pragma once

#include <cstdint>
#include <vector>

#include "core/context.hpp"

namespace velmor::gcf {

// A set of point indices whose iteration order is that of a chained hash
// table with prime bucket counts and load factor 1 (a singly linked node
// list, each bucket recording the node before its first node). The standard
// unordered_set of this library orders differently.
class IndexSet {
 public:
  void clear();
  void insert(std::int32_t v);
  bool contains(std::int32_t v) const;
  std::int64_t bucket_count() const { return static_cast<std::int64_t>(buckets_.size()); }
  std::int64_t size() const { return size_; }
  // Calls fn(value) in iteration order.
  template <class Fn>
  void for_each(Fn&& fn) const {
    for (std::int32_t q = head_; q >= 0; q = nodes_[static_cast<std::size_t>(q)].next) fn(nodes_[static_cast<std::size_t>(q)].value);
  }

 private:
  struct Node {
    std::int32_t value;
    std::int32_t next;
  };
  static constexpr std::int32_t kEmpty = -2;  // bucket without nodes
  static constexpr std::int32_t kHead = -1;   // bucket whose first node is the head
  std::size_t bucket_of(std::int32_t v) const;
  std::size_t bucket_of(std::int32_t v, std::size_t w) const;
  void grow(std::size_t u);
  // Links node q right after the recorded position `before`.
  void link_after(std::int32_t before, std::int32_t q);

  std::vector<Node> nodes_;
  std::vector<std::int32_t> buckets_;
  std::int32_t head_ = -1;
  std::int64_t size_ = 0;
};

// Unscaled geocomplexity of every standardised column at every location,
// from the neighbour lists (each of length k, ascending).
template <class P>
std::vector<std::vector<double>> geocomplexity(const std::vector<std::vector<double>>& columns,
                                               const std::vector<std::vector<std::int32_t>>& lists, std::int32_t k,
                                               bool parallel, Context& ctx);

}  // namespace velmor::gcf
