// Singleton's quicksort (ACM Algorithm 347) as R runs it: R's sort of doubles
// and randomForest's sort with an index vector are this one routine, and the
// order it leaves equal values in is part of both results.
#pragma once

#include <cstdint>

namespace velmor::r {

// Sorts values[first..last] (1-based, inclusive: values[first - 1] is the
// first element of the range) increasingly. When `indices` is not null every
// move of a value moves the index at the same place along. A NaN breaks the
// order the straight insertion relies on; the scan then stops at the start of
// the range instead of reading before it.
template <typename Index>
void singleton_sort(double* values, Index* indices, std::int64_t first, std::int64_t last) {
  double* v = values - 1;  // 1-based view
  Index* idx = indices != nullptr ? indices - 1 : nullptr;
  const auto exchange = [&](std::int64_t a, std::int64_t b) {
    const double t = v[a];
    v[a] = v[b];
    v[b] = t;
    if (idx != nullptr) {
      const Index ti = idx[a];
      idx[a] = idx[b];
      idx[b] = ti;
    }
  };
  // Each pushed range is the larger part, so the stack never holds more than
  // log2 of the length.
  std::int64_t lower[64], upper[64];
  int depth = 0;
  double r = 0.375;
  std::int64_t i = first, j = last;
  const std::int64_t i0 = first;

  enum { outer, partition, small, pop } step = outer;
  for (;;) {
    switch (step) {
      case outer:
        if (i < j) {
          r = r < 0.5898437 ? r + 0.0390625 : r - 0.21875;
          step = partition;
        } else {
          step = pop;
        }
        break;
      case partition: {
        // The pivot and the two ends are put in order first.
        std::int64_t k = i;
        const std::int64_t m = i + static_cast<std::int64_t>(static_cast<double>(j - i) * r);
        double t = v[m];
        if (v[i] > t) {
          exchange(i, m);
          t = v[m];
        }
        std::int64_t l = j;
        if (v[j] < t) {
          exchange(j, m);
          t = v[m];
          if (v[i] > t) {
            exchange(i, m);
            t = v[m];
          }
        }
        for (;;) {
          do --l; while (v[l] > t);
          do ++k; while (v[k] < t);
          if (k > l) break;
          exchange(l, k);
        }
        if (l - i <= j - k) {
          lower[depth] = k;
          upper[depth] = j;
          j = l;
        } else {
          lower[depth] = i;
          upper[depth] = l;
          i = k;
        }
        ++depth;
        step = small;
        break;
      }
      case small:
        if (j - i > 10) {
          step = partition;
        } else if (i == i0) {
          step = outer;
        } else {
          // Straight insertion. The element left of i is no larger than any
          // in i..j and stops the inner loop.
          for (std::int64_t a = i; a < j; ++a) {
            const double vt = v[a + 1];
            if (v[a] > vt) {
              const Index it = idx != nullptr ? idx[a + 1] : Index{};
              std::int64_t k = a;
              do {
                v[k + 1] = v[k];
                if (idx != nullptr) idx[k + 1] = idx[k];
                --k;
              } while (k >= i0 && vt < v[k]);
              v[k + 1] = vt;
              if (idx != nullptr) idx[k + 1] = it;
            }
          }
          step = pop;
        }
        break;
      case pop:
        if (depth == 0) return;
        --depth;
        i = lower[depth];
        j = upper[depth];
        step = small;
        break;
    }
  }
}

}  // namespace velmor::r
