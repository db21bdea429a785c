// Large working arrays backed by 2 MiB pages. On a first touch every small
// page is a fault of its own, and on some virtual machines those faults cost
// more than the work done on the page; asking for huge pages before the first
// touch leaves one fault per 2 MiB. A hint only: contents never change, and
// where the system has no such pages (or refuses) nothing happens.
#pragma once

#include <cstddef>
#include <vector>

namespace velmor {

// Below this size an array keeps the small pages.
inline constexpr std::size_t kHugePageMin = std::size_t{4} << 20;

// Advises the whole 2 MiB pages inside [p, p + bytes) when bytes reaches
// kHugePageMin. Call it before the memory is first written.
void advise_huge_pages(void* p, std::size_t bytes) noexcept;

// Gives an empty vector room for n elements with the advice on it; the caller
// then fills it (assign, insert, push_back) without reallocating.
template <class T>
void reserve_huge(std::vector<T>& v, std::size_t n) {
  const bool fresh = v.capacity() < n;  // new storage, not touched yet
  v.reserve(n);
  if (fresh) advise_huge_pages(v.data(), n * sizeof(T));
}

}  // namespace velmor
