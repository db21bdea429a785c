/*
 * Follows R's default random stream: Mersenne-Twister uniforms, normals by inversion, and
 * rejection sampling for integer indices. RRandom keeps a word array whose first entry is the
 * position within the 624-word state and whose rest is the state, the layout that from_random_seed
 * and random_seed exchange after R's kind code. mt_genrand regenerates the state when the position
 * runs out; unif_rand, rbits and unif_index build on it, and norm_rand, the r* draws and both
 * sample_int overloads build on those. The weighted sample_int uses Walker's alias method, a
 * cumulative search over probabilities sorted by revsort, or a draw-and-remove loop.
 */
#include "rcompat/random.hpp"

#include <cmath>
#include <limits>
#include <numeric>

#include "core/error.hpp"
#include "rcompat/rmath.hpp"

namespace velmor::r {

namespace {

// Mersenne-Twister parameters: state length, twist offset, twist matrix, and the masks splitting a
// word at bit 31.
constexpr int kN = 624;
constexpr int kM = 397;
constexpr std::uint32_t kMatrixA = 0x9908B0DFu;
constexpr std::uint32_t kUpperMask = 0x80000000u;
constexpr std::uint32_t kLowerMask = 0x7FFFFFFFu;
constexpr int kRandomSeedKind = 10403;  // Mersenne-Twister + 100 * Inversion + 10000 * Rejection
// 2^31 and the largest int; sizes and populations beyond these take the 64-bit paths of
// sample_int.
constexpr double kTwo31 = 2147483648.0;
constexpr double kMaxInt = 2147483647.0;
// Half of 1 / (2^32 - 1) and one minus it: R's replacements for 0 and 1.
constexpr double kFixupLow = 1.1641532185403984e-10;
constexpr double kFixupHigh = 0.9999999998835847;

[[noreturn]] void invalid_population() {
  throw_error(VELMOR_E_INVALID_PARAMS, "sample(): invalid first argument (population size).",
              "sample()：第一个参数（总体大小）无效。");
}

[[noreturn]] void larger_than_population() {
  throw_error(VELMOR_E_INVALID_PARAMS,
              "sample(): cannot take a sample larger than the population when 'replace = FALSE'.",
              "sample()：不放回抽样时样本量不能大于总体大小。");
}

// Mersenne-Twister output tempering, applied to each word as it is read.
std::uint32_t temper(std::uint32_t y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

std::uint32_t twist(std::uint32_t a, std::uint32_t b, std::uint32_t far) {
  // Joins the top bit of a with the low 31 bits of b, shifts, adds the matrix when the joined word
  // is odd, and mixes in the word kM places ahead.
  const std::uint32_t y = (a & kUpperMask) | (b & kLowerMask);
  return far ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
}

// R's revsort: sorts a[0..m-1] into descending order carrying ib along, by
// the heap sort whose tie order R's weighted sampling depends on.
void revsort(std::vector<double>& values, std::vector<long long>& ids) {
  // A min-heap: each step moves the smallest remaining value to the back, so the array ends in
  // descending order. Zero or one element is left as is.
  const long long m = static_cast<long long>(values.size());
  if (m <= 1) return;
  // 1-based views, as the procedure is written.
  double* a = values.data() - 1;
  long long* ib = ids.data() - 1;
  // While l > 1 the heap is built from node m/2 down; afterwards each pass swaps the root to
  // position ir and shrinks the heap.
  long long l = m / 2 + 1;
  long long ir = m;
  for (;;) {
    double ra;
    long long ii;
    if (l > 1) {
      l = l - 1;
      ra = a[l];
      ii = ib[l];
    } else {
      ra = a[ir];
      ii = ib[ir];
      a[ir] = a[1];
      ib[ir] = ib[1];
      if (--ir == 1) {
        a[1] = ra;
        ib[1] = ii;
        return;
      }
    }
    long long i = l;
    long long j = l << 1;
    while (j <= ir) {
      // Sifting follows the smaller child, keeping every parent no larger than its children.
      if (j < ir && a[j] > a[j + 1]) ++j;
      if (ra > a[j]) {
        a[i] = a[j];
        ib[i] = ib[j];
        i = j;
        j += j;
      } else {
        break;
      }
    }
    a[i] = ra;
    ib[i] = ii;
  }
}

// The set of values already drawn on the hashing path, sized by the sample,
// never by the population: open addressing over a power-of-two table of at
// least 2 * size slots (values are >= 1, so 0 marks an empty slot), or, when a
// bitmap of the population is no larger than that table, the bitmap, which
// keeps the working set in cache.
class DrawnSet {
 public:
  DrawnSet(double n, std::size_t size) {
    // The table has a power of two slots, at least 16 and at least 2 * size, so it is at most half
    // full. If n bits fit in the table's own size the bitmap is used: size = 1000 gives 2048 slots
    // and 131072 bits, so n = 100000 takes a bitmap of 1563 words.
    std::size_t slots = 16;
    while (slots < 2 * size) slots *= 2;
    const double table_bits = static_cast<double>(slots) * 64.0;
    if (n <= table_bits) {
      // One extra word, since values run 1..n and bit 0 stays unused.
      bitmap_.assign(static_cast<std::size_t>(n) / 64 + 1, 0);
    } else {
      table_.assign(slots, 0);
      mask_ = slots - 1;
    }
  }

  // Adds v (in 1..n); false when it was there already.
  bool insert(long long v) {
    if (!bitmap_.empty()) {
      const auto index = static_cast<std::size_t>(v);
      const std::uint64_t bit = std::uint64_t{1} << (index % 64);
      std::uint64_t& word = bitmap_[index / 64];
      if (word & bit) return false;
      word |= bit;
      return true;
    }
    // Multiplicative hash: bits from 17 up of the product, masked to the table size, pick the
    // start slot; linear probing then finds v or an empty slot.
    std::size_t at = static_cast<std::size_t>(static_cast<std::uint64_t>(v) * 0x9E3779B97F4A7C15ULL >> 17) & mask_;
    while (table_[at] != 0) {
      if (table_[at] == v) return false;
      at = (at + 1) & mask_;
    }
    table_[at] = v;
    return true;
  }

 private:
  std::vector<std::uint64_t> bitmap_;
  std::vector<long long> table_;
  std::size_t mask_ = 0;
};

std::vector<long long> identities(std::size_t m) {
  std::vector<long long> id(m);
  std::iota(id.begin(), id.end(), 1LL);
  return id;
}

}  // namespace

RRandom::RRandom(int seed) {
  std::uint32_t x = static_cast<std::uint32_t>(seed);
  // R's set.seed scrambling: 50 linear congruential steps, then one more per word.
  for (int i = 0; i < 50; ++i) x = 69069u * x + 1u;
  for (auto& word : words_) {
    x = 69069u * x + 1u;
    word = x;
  }
  // The position is set to the end, so the first draw regenerates the whole state.
  words_[0] = kN;
}

RRandom RRandom::from_random_seed(std::span<const int> values) {
  // 626 values: the kind code, the position and the 624 state words.
  if (values.size() != 626 || values[0] != kRandomSeedKind) {
    throw_error(
        VELMOR_E_INVALID_PARAMS,
        "Random seed state must be R's .Random.seed for Mersenne-Twister / Inversion / Rejection "
        "(626 integers starting with 10403).",
        "随机数状态必须是 R 的 .Random.seed（Mersenne-Twister / Inversion / Rejection，626 个整数，以 10403 开头）。");
  }
  RRandom stream;
  bool all_zero = true;
  // The position word is skipped in the all-zero check; only the state words count.
  for (std::size_t k = 0; k < 625; ++k) {
    stream.words_[k] = static_cast<std::uint32_t>(values[k + 1]);
    if (k > 0 && values[k + 1] != 0) all_zero = false;
  }
  if (all_zero) throw_error(VELMOR_E_INVALID_PARAMS, "Random seed state is all zero.", "随机数状态全为零。");
  // A position below 1 is forced to the end, so the next draw regenerates.
  if (values[1] < 1) stream.words_[0] = kN;
  return stream;
}

std::array<int, 626> RRandom::random_seed() const {
  std::array<int, 626> out{};
  out[0] = kRandomSeedKind;
  for (std::size_t k = 0; k < 625; ++k) out[k + 1] = static_cast<int>(words_[k]);
  return out;
}

void RRandom::regenerate() {
  std::uint32_t* mt = words_.data() + 1;
  // A position of kN + 1 marks an unseeded state, filled first from R's fixed seed 4357.
  if (static_cast<std::int32_t>(words_[0]) == kN + 1) {
    // The generator was never seeded: R's fixed initial seed.
    std::uint32_t s = 4357u;
    for (int i = 0; i < kN; ++i) {
      const std::uint32_t s1 = 69069u * s + 1u;
      mt[i] = (s & 0xFFFF0000u) | (s1 >> 16);
      s = 69069u * s1 + 1u;
    }
  }
  int k = 0;
  // The three loops split the twist by where the word kM ahead lies: before the end of the state,
  // wrapped past it, and the last word, which pairs with mt[0].
  for (; k < kN - kM; ++k) mt[k] = twist(mt[k], mt[k + 1], mt[k + kM]);
  for (; k < kN - 1; ++k) mt[k] = twist(mt[k], mt[k + 1], mt[k + (kM - kN)]);
  mt[kN - 1] = twist(mt[kN - 1], mt[0], mt[kM - 1]);
}

double RRandom::mt_genrand() {
  // Read as signed, so a large unsigned value counts as negative and also regenerates.
  auto position = static_cast<std::int32_t>(words_[0]);
  if (position >= kN || position < 0) {
    regenerate();
    position = 0;
  }
  const std::uint32_t y = words_[1 + static_cast<std::size_t>(position)];
  words_[0] = static_cast<std::uint32_t>(position + 1);
  return static_cast<double>(temper(y)) * 2.3283064365386963e-10;  // 2^-32, exact
}

double RRandom::unif_rand() {
  const double u = mt_genrand();
  // A zero draw becomes the smallest replacement value, keeping unif_rand strictly inside 0..1.
  if (u <= 0.0) return kFixupLow;
  if (u >= 1.0) return kFixupHigh;
  return u;
}

double RRandom::rbits(int bits) {
  if (bits < 0) return 0.0;
  std::uint64_t v = 0;
  // A 64-bit counter: stepping an int by 16 would overflow for bits near INT_MAX.
  for (long long k = 0; k <= bits; k += 16) {
    const auto v1 = static_cast<std::uint64_t>(std::floor(unif_rand() * 65536.0));
    v = 65536u * v + v1;
  }
  // bits = 0 gives a zero mask, so the result is 0 though a uniform was still used.
  const std::uint64_t mask = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1u;
  return static_cast<double>(v & mask);
}

double RRandom::unif_index(double dn) {
  // No index below a NaN bound either: 0 without a draw, as for dn <= 0.
  if (!(dn > 0.0)) return 0.0;
  // Above 2^64 (an infinite bound included) every 64-bit draw lies below dn,
  // and the bit count must stay an integer.
  const double needed = std::ceil(std::log2(dn));
  // The draw takes ceil(log2 dn) bits and rejects values at or above dn: dn = 5 takes 3 bits,
  // 0..7, and redraws on 5, 6 or 7. dn = 1 always returns 0 after one draw.
  const int bits = needed > 64.0 ? 64 : static_cast<int>(needed);
  double dv;
  do {
    dv = rbits(bits);
  } while (dn <= dv);
  return dv;
}

double RRandom::norm_rand() {
  constexpr double kBig = 134217728.0;  // 2^27
  double u = unif_rand();
  // A second uniform fills in below 2^-27 of the first before the inverse normal is applied.
  u = static_cast<double>(static_cast<long long>(kBig * u)) + unif_rand();
  return rmath::qnorm(u / kBig, 0.0, 1.0, true, false);
}

double RRandom::runif1(double a, double b) {
  if (!std::isfinite(a) || !std::isfinite(b) || b < a) return std::numeric_limits<double>::quiet_NaN();
  // Equal bounds return a without using a draw.
  if (a == b) return a;
  return std::fma(b - a, unif_rand(), a);
}

double RRandom::rnorm1(double mu, double sigma) {
  if (std::isnan(mu) || !std::isfinite(sigma) || sigma < 0.0) return std::numeric_limits<double>::quiet_NaN();
  // A zero sigma or an infinite mu returns mu without using a draw.
  if (sigma == 0.0 || !std::isfinite(mu)) return mu;
  return std::fma(sigma, norm_rand(), mu);
}

std::vector<double> RRandom::runif(long long n, double a, double b) {
  if (n < 0) throw_error(VELMOR_E_INVALID_PARAMS, "runif(): invalid n.", "runif()：n 无效。");
  std::vector<double> out(static_cast<std::size_t>(n));
  for (auto& v : out) v = runif1(a, b);
  return out;
}

std::vector<double> RRandom::rnorm(long long n, double mu, double sigma) {
  if (n < 0) throw_error(VELMOR_E_INVALID_PARAMS, "rnorm(): invalid n.", "rnorm()：n 无效。");
  std::vector<double> out(static_cast<std::size_t>(n));
  for (auto& v : out) v = rnorm1(mu, sigma);
  return out;
}

std::vector<long long> RRandom::sample_int(double n, long long size, bool replace) {
  if (std::isnan(n)) invalid_population();
  // A negative size means size = n, refused for a negative or infinite n.
  if (size < 0) {
    if (n < 0.0 || std::isinf(n)) {
      throw_error(VELMOR_E_INVALID_PARAMS, "sample(): invalid 'size' argument.", "sample()：size 参数无效。");
    }
    // A population beyond the limit is refused just below; converting it
    // first would overflow the integer.
    if (n > 4.5e15) invalid_population();
    size = static_cast<long long>(n);
  }
  if (std::isinf(n) || n < 0.0 || n > 4.5e15) invalid_population();
  if (n == 0.0 && size >= 1) invalid_population();
  // With no replacement, n above 1e7 and size at most n/2, repeats are rejected instead of
  // allocating an n-long array: n = 2e7, size = 5e6 takes this path.
  const bool hashing = n > 1e7 && !replace && 0.5 * n >= static_cast<double>(size);
  if (!replace && !hashing && n < static_cast<double>(size)) larger_than_population();
  // Populations above the int range, or sizes of 2^31 or more, need 64-bit draws; without
  // replacement only the hashing path allows them.
  const bool large = n > kMaxInt || static_cast<double>(size) >= kTwo31;
  if (!replace && !hashing && large) {
    throw_error(VELMOR_E_INVALID_PARAMS,
                "sample() without replacement from more than 2^31 - 1 items is only supported for size <= n/2.",
                "从超过 2^31 - 1 个元素中不放回抽样时，仅支持样本量不超过总体的一半。");
  }

  std::vector<long long> out;
  if (size == 0) return out;
  out.reserve(static_cast<std::size_t>(size));
  if (hashing) {
    // Rejection of repeats; after 100 repeats in a row the last one is kept.
    DrawnSet seen(n, static_cast<std::size_t>(size));
    for (long long i = 0; i < size; ++i) {
      long long v = 0;
      for (int attempt = 0; attempt < 100; ++attempt) {
        v = static_cast<long long>(unif_index(n)) + 1;
        if (seen.insert(v)) break;
      }
      out.push_back(v);
    }
  } else if (large) {
    // Reached only with replacement: each draw is independent.
    for (long long i = 0; i < size; ++i) out.push_back(static_cast<long long>(unif_index(n)) + 1);
  } else if (!replace && size >= 2) {
    // Partial Fisher-Yates: k is drawn from the j values still unused, x[k] is output, and the
    // last unused value moves into slot k.
    const auto m = static_cast<std::int32_t>(n);
    std::vector<std::int32_t> x(static_cast<std::size_t>(m));
    std::iota(x.begin(), x.end(), 0);
    for (long long i = 0; i < size; ++i) {
      const long long j = m - i;
      const auto k = static_cast<std::size_t>(unif_index(static_cast<double>(j)));
      out.push_back(static_cast<long long>(x[k]) + 1);
      x[k] = x[static_cast<std::size_t>(j - 1)];
    }
  } else {
    // n is truncated here, so 5.7 draws from 1..5; m < 1 happens only for 0 < n < 1, where every
    // draw is 1 and no uniform is used.
    const auto m = static_cast<long long>(n);
    for (long long i = 0; i < size; ++i)
      out.push_back(m < 1 ? 1 : static_cast<long long>(unif_index(static_cast<double>(m))) + 1);
  }
  return out;
}

std::vector<long long> RRandom::sample_int(double n, long long size, bool replace, std::span<const double> prob) {
  if (std::isnan(n) || n < 0.0 || n > kMaxInt) invalid_population();
  const auto m = static_cast<long long>(n);
  // A negative size means size = m.
  if (size < 0) size = m;
  if (static_cast<double>(size) >= kTwo31) {
    throw_error(VELMOR_E_INVALID_PARAMS, "sample(): invalid 'size' argument.", "sample()：size 参数无效。");
  }
  if (size >= 1 && m == 0) invalid_population();
  if (!replace && m < size) larger_than_population();
  if (static_cast<long long>(prob.size()) != m) {
    throw_error(VELMOR_E_INVALID_PARAMS, "sample(): incorrect number of probabilities.",
                "sample()：概率向量的长度不正确。");
  }
  std::vector<double> p(prob.begin(), prob.end());
  // Infinite probabilities are refused along with NaN.
  for (double v : p) {
    if (!std::isfinite(v)) {
      throw_error(VELMOR_E_INVALID_PARAMS, "sample(): NA in probability vector.", "sample()：概率向量中有缺失值。");
    }
    if (v < 0.0) throw_error(VELMOR_E_INVALID_PARAMS, "sample(): negative probability.", "sample()：概率为负。");
  }
  long long npos = 0;
  double total_mass = 0.0;
  for (double v : p) {
    if (v > 0.0) {
      ++npos;
      total_mass += v;
    }
  }
  // Zero-probability items are never drawn, so without replacement at least size of them must be
  // positive.
  if (npos == 0 || (!replace && npos < size)) {
    throw_error(VELMOR_E_INVALID_PARAMS, "sample(): too few positive probabilities.", "sample()：正概率的个数太少。");
  }
  for (double& v : p) v /= total_mass;

  const auto count = static_cast<std::size_t>(m);
  std::vector<long long> out;
  out.reserve(static_cast<std::size_t>(size));
  if (replace) {
    long long nc = 0;
    for (double v : p)
      if (static_cast<double>(m) * v > 0.1) ++nc;
    if (nc > 200) {
      // Walker's alias method.
      std::vector<double> q(count);
      // Scaled so the average cell mass is 1; cells under 1 fill hl from the front, the rest from
      // the back.
      for (std::size_t k = 0; k < count; ++k) q[k] = p[k] * static_cast<double>(m);
      std::vector<std::size_t> hl(count);
      std::size_t front = 0, back = count;
      for (std::size_t k = 0; k < count; ++k) {
        if (q[k] < 1.0) hl[front++] = k;
        else hl[--back] = k;
      }
      std::vector<std::size_t> alias(count, 0);
      if (front > 0 && back < count) {
        std::size_t l = back;
        // k walks hl from the front while l walks the large cells; cell i takes j as its alias and
        // j gives up 1 - q[i] of its mass, and a large cell falling below 1 moves l on, later
        // serving as a small cell when k reaches it.
        for (std::size_t k = 0; k + 1 < count && l < count; ++k) {
          const std::size_t i = hl[k];
          const std::size_t j = hl[l];
          alias[i] = j;
          q[j] = q[j] + (q[i] - 1.0);
          if (q[j] < 1.0) ++l;
        }
      }
      // Adding k lets one comparison test the uniform part: for k = 3 with q = 0.4, q becomes 3.4
      // and ru = 3 + u keeps k only when u < 0.4.
      for (std::size_t k = 0; k < count; ++k) q[k] = q[k] + static_cast<double>(k);
      for (long long i = 0; i < size; ++i) {
        const double rk = unif_index(static_cast<double>(m));
        const auto k = static_cast<std::size_t>(rk);
        const double ru = rk + unif_rand();
        out.push_back(ru < q[k] ? static_cast<long long>(k) + 1 : static_cast<long long>(alias[k]) + 1);
      }
      return out;
    }
    // Cumulative search over the probabilities in decreasing order.
    std::vector<long long> id = identities(count);
    // With a single item nothing is sorted and p[0] = 1, so every draw is 1.
    if (m > 1) {
      revsort(p, id);
      for (std::size_t k = 1; k < count; ++k) p[k] = p[k] + p[k - 1];
    }
    for (long long i = 0; i < size; ++i) {
      const double u = unif_rand();
      std::size_t j = 0;
      while (j + 1 < count && u > p[j]) ++j;
      out.push_back(id[j]);
    }
    return out;
  }
  // Without replacement: draw, then remove the drawn mass.
  std::vector<long long> id = identities(count);
  revsort(p, id);
  double total = 1.0;
  for (long long i = 0; i < size; ++i) {
    // r is the index of the last remaining item; a t past every earlier mass takes that item.
    const auto r = static_cast<std::size_t>(m - 1 - i);
    const double t = total * unif_rand();
    double mass = 0.0;
    std::size_t j = 0;
    for (; j < r; ++j) {
      mass += p[j];
      if (t <= mass) break;
    }
    out.push_back(id[j]);
    // The drawn mass leaves the total and the later items shift down one place. With p = {0.5,
    // 0.3, 0.2} and t = 0.6, the second item is drawn and p becomes {0.5, 0.2} with total 0.7.
    total -= p[j];
    for (std::size_t k = j; k < r; ++k) {
      p[k] = p[k + 1];
      id[k] = id[k + 1];
    }
  }
  return out;
}

}  // namespace velmor::r
