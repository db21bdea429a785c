/*
 * Computes a geocomplexity value per location and standardised column from k-nearest-neighbour
 * lists, with c = 1/k. The value is -(z[a] * sum of c*z[j] + sum over neighbours j of c*z[j] times
 * the mean of c*z[m] over neighbours m shared by a and j) / |N(a)|. The policy's r_form picks one
 * of two branches, which compute the same expression with different operation order. IndexSet,
 * used by the set-based branch, keeps all nodes on one singly linked list in which each bucket's
 * values form a contiguous run. A bucket's slot holds the node just before that run.
 */
#include "methods/gcf/field/geocomplexity.hpp"

#include "gcf/model/arith.hpp"
#include "methods/gcf/field/field_work.hpp"

namespace velmor::gcf {

namespace {

// Power-of-two widths use a mask; other widths, which are primes, use the modulo.
bool power_of_two(std::size_t w) { return w > 0 && (w & (w - 1)) == 0; }

std::size_t next_prime(std::size_t u) {
  for (;; ++u) {
    bool prime = u >= 2;
    // Trial division up to the square root of u.
    for (std::size_t d = 2; prime && d * d <= u; ++d) prime = u % d != 0;
    if (prime) return u;
  }
}

}  // namespace

// Keeps nothing, so the next insert regrows the table from width 0.
void IndexSet::clear() {
  nodes_.clear();
  buckets_.clear();
  head_ = -1;
  size_ = 0;
}

// Negative values are cast to uint32_t first, so -1 is hashed as 4294967295.
std::size_t IndexSet::bucket_of(std::int32_t v, std::size_t w) const {
  const auto u = static_cast<std::uint32_t>(v);
  return power_of_two(w) ? (u & (w - 1)) : (u % w);
}

std::size_t IndexSet::bucket_of(std::int32_t v) const { return bucket_of(v, buckets_.size()); }

bool IndexSet::contains(std::int32_t v) const {
  if (buckets_.empty()) return false;
  const std::size_t b = bucket_of(v);
  const std::int32_t rec = buckets_[b];
  // A slot is kEmpty, kHead when its run starts the list, or the index of the node just before its
  // run. The scan stops at the first node of another bucket.
  if (rec == kEmpty) return false;
  for (std::int32_t q = rec == kHead ? head_ : nodes_[static_cast<std::size_t>(rec)].next; q >= 0;
       q = nodes_[static_cast<std::size_t>(q)].next) {
    const Node& node = nodes_[static_cast<std::size_t>(q)];
    if (bucket_of(node.value) != b) break;
    if (node.value == v) return true;
  }
  return false;
}

void IndexSet::link_after(std::int32_t before, std::int32_t q) {
  if (before == kHead) {
    nodes_[static_cast<std::size_t>(q)].next = head_;
    head_ = q;
  } else {
    nodes_[static_cast<std::size_t>(q)].next = nodes_[static_cast<std::size_t>(before)].next;
    nodes_[static_cast<std::size_t>(before)].next = q;
  }
}

// Rewires the list so runs stay contiguous under the new width; p is the last node placed. A node
// in p's bucket extends the run, and a node of an unseen bucket starts a run after p. A node of an
// earlier bucket is spliced to the start of that bucket's run, and then p's new successor is
// examined.
void IndexSet::grow(std::size_t u) {
  buckets_.assign(u, kEmpty);
  if (head_ < 0) return;
  std::int32_t p = head_;
  buckets_[bucket_of(nodes_[static_cast<std::size_t>(p)].value)] = kHead;
  for (std::int32_t q = nodes_[static_cast<std::size_t>(p)].next; q >= 0; q = nodes_[static_cast<std::size_t>(p)].next) {
    const std::size_t bq = bucket_of(nodes_[static_cast<std::size_t>(q)].value);
    const std::size_t bp = bucket_of(nodes_[static_cast<std::size_t>(p)].value);
    if (bq == bp) {
      p = q;
    } else if (buckets_[bq] == kEmpty) {
      buckets_[bq] = p;
      p = q;
    } else {
      nodes_[static_cast<std::size_t>(p)].next = nodes_[static_cast<std::size_t>(q)].next;
      link_after(buckets_[bq], q);
    }
  }
}

void IndexSet::insert(std::int32_t v) {
  if (contains(v)) return;
  const std::size_t w = buckets_.size(), need = static_cast<std::size_t>(size_) + 1;
  if (w == 0 || need > w) {
    // Widths grow 0, 2, 5, 11, 23 and so on: past 2, the doubled-plus-one width is raised to a
    // prime, and size never exceeds the width.
    std::size_t u = (power_of_two(w) && w > 2) ? std::max(2 * w, need) : std::max(2 * w + 1, need);
    if (u == 1) {
      u = 2;
    } else if (!power_of_two(u)) {
      u = next_prime(u);
    }
    grow(u);
  }
  const auto q = static_cast<std::int32_t>(nodes_.size());
  nodes_.push_back({v, -1});
  const std::size_t b = bucket_of(v);
  // A new bucket's run goes at the list head. The run that was first now follows q, so its slot
  // changes from kHead to q.
  if (buckets_[b] == kEmpty) {
    link_after(kHead, q);
    buckets_[b] = kHead;
    const std::int32_t after = nodes_[static_cast<std::size_t>(q)].next;
    if (after >= 0) buckets_[bucket_of(nodes_[static_cast<std::size_t>(after)].value)] = q;
  } else {
    // Joining an existing run right after its predecessor keeps the run contiguous and leaves its
    // slot unchanged.
    link_after(buckets_[b], q);
  }
  ++size_;
}

template <class P>
std::vector<std::vector<double>> geocomplexity(const std::vector<std::vector<double>>& columns,
                                               const std::vector<std::vector<std::int32_t>>& lists, std::int32_t k,
                                               bool parallel, Context& ctx) {
  const std::size_t p = columns.size();
  const auto n = static_cast<std::int64_t>(lists.size());
  std::vector<std::vector<double>> out(p, std::vector<double>(static_cast<std::size_t>(n), 0.0));
  // With k < 1 every value stays 0.
  if (k < 1) return out;
  const double c = 1.0 / static_cast<double>(k);
  for_locations(ctx, n, parallel, [&](std::int64_t begin, std::int64_t end) {
    // The per-chunk sets and vectors are reused across locations, and each location writes only
    // its own out[g][a].
    IndexSet ha, hj, hc;
    std::vector<std::int32_t> shared;
    std::vector<double> t, mem(p), acc(p);
    for (std::int64_t a = begin; a < end; ++a) {
      ctx.check_cancel();
      const auto at = static_cast<std::size_t>(a);
      const std::vector<std::int32_t>& na = lists[at];
      const double len = static_cast<double>(static_cast<std::int32_t>(na.size()));
      // This branch finds shared neighbours by merging na and nj, which needs each list in
      // ascending order.
      if constexpr (!P::r_form) {
        for (std::size_t g = 0; g < p; ++g) {
          const std::vector<double>& z = columns[g];
          double b = 0.0;
          for (std::int32_t j : na) b = b + c * z[static_cast<std::size_t>(j)];
          b = b * z[at];
          double sum = 0.0;
          for (std::int32_t j : na) {
            const std::vector<std::int32_t>& nj = lists[static_cast<std::size_t>(j)];
            double total = 0.0;
            std::int64_t count = 0;
            std::size_t u = 0, v = 0;
            while (u < na.size() && v < nj.size()) {
              if (na[u] < nj[v]) {
                ++u;
              } else if (nj[v] < na[u]) {
                ++v;
              } else {
                total = total + c * z[static_cast<std::size_t>(na[u])];
                ++count;
                ++u;
                ++v;
              }
            }
            // A neighbour that shares none of a's list adds nothing instead of dividing by zero.
            if (count >= 1) sum = sum + (total * (c * z[static_cast<std::size_t>(j)])) / static_cast<double>(count);
          }
          out[g][at] = -(b + sum) / len;
        }
      } else {
        for (std::size_t g = 0; g < p; ++g) {
          const std::vector<double>& z = columns[g];
          double s = 0.0;
          for (std::int32_t j : na) s = s + c * z[static_cast<std::size_t>(j)];
          mem[g] = s * ((-1.0 / len) * z[at]);
          acc[g] = 0.0;
        }
        // hc holds the indices found in both lists, and shared follows ha's list order. The mean
        // of c*c*z[m] times z[j] equals total*c*z[j]/count from the merge branch.
        ha.clear();
        for (std::int32_t j : na) ha.insert(j);
        for (std::int32_t j : na) {
          hj.clear();
          for (std::int32_t m : lists[static_cast<std::size_t>(j)]) hj.insert(m);
          hc.clear();
          ha.for_each([&](std::int32_t m) {
            if (hj.contains(m)) hc.insert(m);
          });
          if (hc.size() == 0) continue;
          shared.clear();
          hc.for_each([&](std::int32_t m) { shared.push_back(m); });
          for (std::size_t g = 0; g < p; ++g) {
            const std::vector<double>& z = columns[g];
            t.clear();
            for (std::int32_t m : shared) t.push_back(c * (c * z[static_cast<std::size_t>(m)]));
            const double mm = two_pass_mean(t.data(), t.size());
            acc[g] = P::madd(acc[g], mm, z[static_cast<std::size_t>(j)]);
          }
        }
        // mem - (1/L) acc: the negation is exact, so one madd serves both forms.
        for (std::size_t g = 0; g < p; ++g) out[g][at] = P::madd(mem[g], -1.0 / len, acc[g]);
      }
    }
  });
  return out;
}

#define VELMOR_GCF_GEOCOMPLEXITY(P)                                                                                \
  template std::vector<std::vector<double>> geocomplexity<P>(const std::vector<std::vector<double>>&,              \
                                                              const std::vector<std::vector<std::int32_t>>&,       \
                                                              std::int32_t, bool, Context&);
VELMOR_GCF_GEOCOMPLEXITY(SwiftArith)
VELMOR_GCF_GEOCOMPLEXITY(RLinuxArith)
VELMOR_GCF_GEOCOMPLEXITY(RArm64Arith)
#undef VELMOR_GCF_GEOCOMPLEXITY

}  // namespace velmor::gcf
