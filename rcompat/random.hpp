// R's default random stream ("Mersenne-Twister", "Inversion", "Rejection"):
// the generator seeded as set.seed does, normal deviates by inversion and
// sampling by rejection. A stream from seed s gives every value exactly as R
// does after set.seed(s), so the number and order of draws is part of the
// contract. There is no global stream: every user constructs its own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace velmor::r {

// Sampler callback: `size` distinct values from 1..n in draw order, as
// RRandom::sample_int(n, size, false) makes them on the caller's stream.
using SampleIntFn = std::function<std::vector<long long>(long long n, long long size)>;

class RRandom {
 public:
  // The stream as R's set.seed(seed) leaves it.
  explicit RRandom(int seed);

  // The stream given by R's .Random.seed (626 integers starting with 10403).
  static RRandom from_random_seed(std::span<const int> values);
  // The stream's .Random.seed: 10403, then the 625 words.
  std::array<int, 626> random_seed() const;

  // A draw of the generator in [0, 1).
  double mt_genrand();
  // A uniform draw strictly inside (0, 1).
  double unif_rand();
  // A whole number below 2^bits from floor(bits / 16) + 1 draws.
  double rbits(int bits);
  // A whole number in [0, dn), by rejection; 0 without a draw when dn <= 0.
  double unif_index(double dn);
  // A standard normal deviate from two uniform draws, by inversion.
  double norm_rand();

  double runif1(double a, double b);
  double rnorm1(double mu, double sigma);
  std::vector<double> runif(long long n, double a, double b);
  std::vector<double> rnorm(long long n, double mu, double sigma);

  // R's sample.int(n, size, replace); a negative size means n. Values are
  // 1-based, in draw order. Every check comes before the first draw.
  std::vector<long long> sample_int(double n, long long size, bool replace);
  // R's sample.int(n, size, replace, prob).
  std::vector<long long> sample_int(double n, long long size, bool replace, std::span<const double> prob);

 private:
  RRandom() = default;
  void regenerate();

  // words_[0] is the position of the next state word (as a signed integer),
  // words_[1..624] the generator's state.
  std::array<std::uint32_t, 625> words_{};
};

}  // namespace velmor::r
