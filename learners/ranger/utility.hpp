// Free routines of the ranger-style forest: the random primitives on a tree's
// 64-bit Mersenne-Twister stream and the draws built on them, the split of an
// index range among threads, and the statistics of the maxstat and beta rules.
//
// The primitives fix the exact sequence of random numbers of every tree, so
// which output bits are used and how many outputs each draw consumes matter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ranger {

class Data;

// MT19937-64 with its published parameters and seeding (default seed 5489).
using Generator = std::mt19937_64;

// Uniform integer in [lo, hi] by masked rejection on the raw outputs.
std::uint64_t uniform_index(Generator& rng, std::uint64_t lo, std::uint64_t hi);
// One raw output times 2^-64; outputs of 2^64 - 2^10 and above give exactly 1.
double uniform_unit(Generator& rng);

template <typename T>
void shuffle(std::vector<T>& list, Generator& rng) {
  if (list.size() < 2) return;
  for (std::size_t k = 0; k + 1 < list.size(); ++k) {
    auto j = static_cast<std::size_t>(uniform_index(rng, 0, list.size() - 1 - k));
    if (j != 0) std::swap(list[k], list[k + j]);
  }
}

// Draws of an index with probability proportional to its weight; the
// cumulative table is built once per use.
class WeightedIndex {
 public:
  explicit WeightedIndex(const std::vector<double>& weights);
  std::size_t draw(Generator& rng) const;

 private:
  std::vector<double> cumulative_;  // c_0 .. c_{L-2}
  std::size_t last_ = 0;            // L - 1
};

// Each appends `count` distinct draws from 0 .. m-1 to `result`, in draw order.
void draw_distinct(std::vector<std::size_t>& result, std::size_t m, std::size_t count,
                   Generator& rng);
// As draw_distinct, never drawing a value of `skip` (ascending).
void draw_distinct_skipping(std::vector<std::size_t>& result, std::size_t m,
                            const std::vector<std::size_t>& skip, std::size_t count,
                            Generator& rng);
// Distinct weighted draws; `max_index` + 1 ids can be marked.
void draw_distinct_weighted(std::vector<std::size_t>& result, std::size_t max_index,
                            std::size_t count, const std::vector<double>& weights,
                            Generator& rng);

// first = the first n_first of 0 .. n-1 shuffled, second = the rest; the
// shuffle runs on a copy of the generator, which therefore does not advance.
void shuffle_and_split(std::vector<std::size_t>& first, std::vector<std::size_t>& second,
                       std::size_t n, std::size_t n_first, Generator rng);

// Appends 0 .. n-1 mapped through `mapping` in shuffled order: the first
// n_first to `first`, the rest to `second` (the generator on a copy).
void shuffle_and_split_append(std::vector<std::size_t>& first, std::vector<std::size_t>& second,
                              std::size_t n, std::size_t n_first,
                              const std::vector<std::size_t>& mapping, Generator rng);

// Boundaries of `parts` contiguous ranges covering start .. end.
void equal_split(std::vector<std::uint32_t>& result, std::uint32_t start, std::uint32_t end,
                 std::uint32_t parts);

// Statistics of the maxstat rule.
std::vector<std::size_t> order(const std::vector<double>& values, bool descending);
std::vector<double> average_ranks(const std::vector<double>& values);
// Maximally selected standardized statistic and its cut point.
void max_standardized_statistic(const std::vector<double>& scores, const std::vector<double>& x,
                                const std::vector<std::size_t>& order_x, double& best_stat,
                                double& best_cut, double minprop, double maxprop);
std::vector<std::size_t> cumulative_left_counts(const std::vector<double>& x,
                                                const std::vector<std::size_t>& order_x);
double std_normal_density(double x);
double std_normal_cdf(double x);
double p_value_unadjusted(double b);
double p_value_lausen92(double b, double minprop, double maxprop);
double p_value_lausen94(double b, double minprop, double maxprop, std::size_t n,
                        const std::vector<std::size_t>& counts);
std::vector<double> adjust_p_values(const std::vector<double>& p);

// Statistics of survival responses (time, and status: 0 censored, else an
// event). No rule of this program uses them.
// Log-rank score of each row, in row order: its status less the running sum
// of status / (rows at risk) over the runs of equal times up to its own.
std::vector<double> logrank_scores(const std::vector<double>& time,
                                   const std::vector<double>& status);
// Harrell's concordance of the per-row predicted sums (a larger sum for a
// shorter time is concordant; at equal times an event counts as shorter than
// a censored row) over the usable pairs of rows; time and status
// are response columns 0 and 1 of `data`. sums[k] belongs to rows[k], or to
// row k when `rows` is empty. With `per_row`, each row's 1 - its scores / its
// pairs (NaN for a row in no usable pair). std::invalid_argument when sums
// and rows differ in length, std::out_of_range for a row beyond the data.
double concordance_index(const Data& data, const std::vector<double>& sums,
                         const std::vector<std::size_t>& rows,
                         std::vector<double>* per_row = nullptr);
// The value of the largest count; among several, the one that
// uniform_index(0, ties - 1) picks, in the map's iteration order, on a copy
// of the generator. std::invalid_argument for an empty map.
template <typename Map>
typename Map::key_type majority_value(const Map& counts, Generator rng) {
  if (counts.empty()) throw std::invalid_argument("majority_value: no values");
  std::vector<typename Map::key_type> tied;
  typename Map::mapped_type largest{};
  for (const auto& [value, count] : counts) {
    if (tied.empty() || count > largest) {
      tied.clear();
      largest = count;
      tied.push_back(value);
    } else if (count == largest) {
      tied.push_back(value);
    }
  }
  if (tied.size() == 1) return tied.front();
  return tied[static_cast<std::size_t>(uniform_index(rng, 0, tied.size() - 1))];
}

// Statistics of the beta rule.
double beta_log_likelihood(double y, double mean, double phi);
double log_gamma(double x);

// Binary values of the forest file, in native byte order: a value, or a list
// as its 64-bit length followed by its elements.
static_assert(sizeof(std::size_t) == 8 && sizeof(double) == 8, "forest file layout");
template <typename T>
void write_value(std::ostream& out, const T& value) {
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
}
template <typename T>
void write_list(std::ostream& out, const std::vector<T>& list) {
  write_value(out, static_cast<std::uint64_t>(list.size()));
  out.write(reinterpret_cast<const char*>(list.data()),
            static_cast<std::streamsize>(list.size() * sizeof(T)));
}

// Text, files and checks.
// "1 hour, 0 minutes, 0 seconds" and the like.
std::string format_duration(std::uint32_t seconds);
// The numbers of the first line of a file (up to the first non-number).
void load_double_vector(std::vector<double>& result, const std::string& filename);
void split_string(std::vector<std::string>& result, const std::string& text, char separator);
// As split_string, each piece converted (std::invalid_argument for a non-number).
void split_string_to_doubles(std::vector<double>& result, const std::string& text,
                             char separator);
std::size_t next_multiple(std::size_t value, std::uint32_t multiple);
bool all_positive_integers(const std::vector<double>& values);
// Empty when every named unordered variable has at most 63 levels, all
// positive integers; else the message.
std::string check_unordered_levels(const Data& data, const std::vector<std::string>& names);

}  // namespace ranger
