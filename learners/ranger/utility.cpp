/*
 * Random-number and numeric helpers for the forest: bounded integer and unit-interval draws,
 * weighted and distinct index sampling, shuffled splits of index ranges and equal partitions of a
 * range. A second group serves the maximally selected rank statistic: order and average_ranks feed
 * max_standardized_statistic, whose statistic goes into two p-value approximations and then into
 * adjust_p_values. Survival and beta helpers give log-rank scores, the concordance index and a
 * clamped beta log-density. The rest formats durations, reads numbers from text and files, and
 * checks unordered categorical levels. The only state kept between calls is the constant cached
 * inside p_value_lausen92.
 */
#include "learners/ranger/utility.hpp"

#include "learners/ranger/data.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <mutex>
#include <numeric>
#include <sstream>
#include <stdexcept>

namespace ranger {

// Draws uniformly from lo .. hi inclusive by masking rng() to the bit width of the range and
// rejecting values past it, which avoids modulo bias; lo = 1, hi = 6 gives mask 7, and draws of 6
// or 7 are retried. The mask spans less than twice the range, so each draw is accepted with
// probability above one half.
std::uint64_t uniform_index(Generator& rng, std::uint64_t lo, std::uint64_t hi) {
  if (lo == hi) return lo;
  std::uint64_t range = hi - lo + 1;  // wraps to 0 for the full 64-bit range
  // hi - lo + 1 wraps to zero only when lo is 0 and hi is the largest value, so any raw draw fits.
  if (range == 0) return lo + rng();
  int width = std::bit_width(range - 1);
  std::uint64_t mask = width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
  std::uint64_t v;
  do {
    v = rng() & mask;
  } while (v >= range);
  return lo + v;
}

double uniform_unit(Generator& rng) {
  // Scales a 64-bit draw by 2^-64; the conversion to double can round the largest draws up to
  // 2^64, so the result can be exactly 1 as well as 0.
  return static_cast<double>(rng()) * 0x1p-64;
}

// Stores normalised cumulative weights for all but the last index; the last index takes whatever
// mass remains, so rounding in the running sum cannot leave u without an index. Weights 1, 1, 2
// give the table 0.25, 0.5.
WeightedIndex::WeightedIndex(const std::vector<double>& weights) {
  if (weights.empty()) return;
  last_ = weights.size() - 1;
  double total = 0;
  for (double w : weights) total += w;
  cumulative_.reserve(last_);
  double running = 0;
  for (std::size_t k = 0; k < last_; ++k) {
    running += weights[k] / total;
    cumulative_.push_back(running);
  }
}

// Continuing the 1, 1, 2 example, u = 0.3 gives index 1 and u = 0.9 gives index 2; an empty table
// from empty weights always gives 0.
std::size_t WeightedIndex::draw(Generator& rng) const {
  double u = uniform_unit(rng);
  // The first k with c_k > u; the table is non-decreasing.
  auto it = std::upper_bound(cumulative_.begin(), cumulative_.end(), u);
  return static_cast<std::size_t>(it - cumulative_.begin());
}

namespace {

// Partial Fisher-Yates over `list`: `count` swaps, each with one uniform_unit.
void partial_fisher_yates(std::vector<std::size_t>& list, std::size_t count, Generator& rng) {
  std::size_t m = list.size();
  count = std::min(count, m);  // never more draws than ids
  for (std::size_t i = 0; i < count; ++i) {
    double u = uniform_unit(rng);
    // j = i + u · (m - i) lies in i .. m - 1, so each remaining id is equally likely to move to
    // position i; m = 5, i = 2, u = 0.5 gives j = 3.
    auto j = static_cast<std::size_t>(
        std::fma(u, static_cast<double>(m - i), static_cast<double>(i)));
    if (j >= m) j = m - 1;  // u == 1 would reach one past the end
    std::swap(list[i], list[j]);
  }
  list.resize(count);
}

}  // namespace

// Appends count distinct values from 0 .. m - 1 that are not in skip. skip must be ascending,
// distinct and below m, since the shifting loop and the back-to-front erase both rely on it, and
// count must not exceed m - skip.size().
void draw_distinct_skipping(std::vector<std::size_t>& result, std::size_t m,
                            const std::vector<std::size_t>& skip, std::size_t count,
                            Generator& rng) {
  result.reserve(result.size() + count);
  // For small counts, rejection against a bitmap costs about count draws; otherwise the full id
  // list is built and partially shuffled.
  if (count < m / 10) {
    std::vector<bool> marked(m, false);
    for (std::size_t k = 0; k < count; ++k) {
      std::size_t d;
      do {
        d = static_cast<std::size_t>(uniform_index(rng, 0, m - 1 - skip.size()));
        for (std::size_t s : skip) {
          // Maps a draw among the allowed values to its actual value by stepping past each skipped
          // value in turn: m = 10, skip 2 and 5, d = 4 becomes 5 then 6, the fifth value not
          // skipped.
          if (d >= s) ++d;
        }
      } while (marked[d]);
      marked[d] = true;
      result.push_back(d);
    }
    return;
  }
  std::vector<std::size_t> list(m);
  std::iota(list.begin(), list.end(), std::size_t{0});
  // Erasing from the largest skip first keeps each remaining position equal to its value, so *it
  // still indexes the right element.
  for (auto it = skip.rbegin(); it != skip.rend(); ++it) list.erase(list.begin() + *it);
  partial_fisher_yates(list, count, rng);
  result.insert(result.end(), list.begin(), list.end());
}

// Without skip values both forms reduce to the plain draw.
void draw_distinct(std::vector<std::size_t>& result, std::size_t m, std::size_t count,
                   Generator& rng) {
  draw_distinct_skipping(result, m, {}, count, rng);
}

// Draws count distinct indices with chance proportional to weights, redrawing any index already
// taken. weights.size() must not exceed max_index + 1 so every draw indexes marked, and count must
// not exceed the number of indices that can be drawn, or the redraw loop never ends.
void draw_distinct_weighted(std::vector<std::size_t>& result, std::size_t max_index,
                            std::size_t count, const std::vector<double>& weights,
                            Generator& rng) {
  std::vector<bool> marked(max_index + 1, false);
  WeightedIndex table(weights);
  result.reserve(result.size() + count);
  for (std::size_t k = 0; k < count; ++k) {
    std::size_t d;
    do {
      d = table.draw(rng);
    } while (marked[d]);
    marked[d] = true;
    result.push_back(d);
  }
}

// Takes the generator by value, so the caller's generator is not advanced. Fills first with a
// shuffled 0 .. n - 1, copies the entries from position n_first on into second, and keeps the
// first n_first; n_first must not exceed n.
void shuffle_and_split(std::vector<std::size_t>& first, std::vector<std::size_t>& second,
                       std::size_t n, std::size_t n_first, Generator rng) {
  first.resize(n);
  std::iota(first.begin(), first.end(), std::size_t{0});
  shuffle(first, rng);
  second.assign(first.begin() + static_cast<std::ptrdiff_t>(n_first), first.end());
  first.resize(n_first);
}

// Like shuffle_and_split, but maps each shuffled id through mapping and appends to both vectors
// instead of replacing them; an n_first above n is capped, so every id then goes to first.
void shuffle_and_split_append(std::vector<std::size_t>& first, std::vector<std::size_t>& second,
                              std::size_t n, std::size_t n_first,
                              const std::vector<std::size_t>& mapping, Generator rng) {
  std::vector<std::size_t> appended(n);
  std::iota(appended.begin(), appended.end(), std::size_t{0});
  shuffle(appended, rng);
  for (std::size_t& e : appended) e = mapping[e];
  auto cut = appended.begin() + static_cast<std::ptrdiff_t>(std::min(n_first, n));
  second.insert(second.end(), cut, appended.end());
  first.insert(first.end(), appended.begin(), cut);
}

// Writes parts + 1 boundaries for the inclusive range start .. end, each part being result[k] up
// to but not including result[k + 1]; the first length % parts parts are one longer. start 0, end
// 9, parts 3 gives 0, 4, 7, 10.
void equal_split(std::vector<std::uint32_t>& result, std::uint32_t start, std::uint32_t end,
                 std::uint32_t parts) {
  result.clear();
  if (parts == 1) {
    result.push_back(start);
    result.push_back(end + 1);
    return;
  }
  std::uint32_t length = end - start + 1;
  if (parts > length) {
    // With more parts than elements each element gets its own part, so fewer parts than asked come
    // back.
    for (std::uint32_t i = start; i <= end + 1; ++i) result.push_back(i);
    return;
  }
  auto long_part = static_cast<std::uint32_t>(
      std::ceil(static_cast<double>(length) / static_cast<double>(parts)));
  std::uint32_t short_part = length / parts;
  std::uint32_t cut = length % parts;
  std::uint32_t i = start;
  for (; i < start + cut * long_part; i += long_part) result.push_back(i);
  // The second loop starts at the first short part and runs until end + 1 is pushed as the last
  // boundary.
  for (i = start + cut * long_part; i <= end + 1; i += short_part) result.push_back(i);
}

// Returns the indices that sort values; std::sort is not stable, so the order among equal values
// is unspecified.
std::vector<std::size_t> order(const std::vector<double>& values, bool descending) {
  std::vector<std::size_t> idx(values.size());
  std::iota(idx.begin(), idx.end(), std::size_t{0});
  if (descending) {
    std::sort(idx.begin(), idx.end(),
              [&](std::size_t a, std::size_t b) { return values[a] > values[b]; });
  } else {
    std::sort(idx.begin(), idx.end(),
              [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  }
  return idx;
}

// Gives tied values the mean of the 1-based ranks they span: a run of reps equal values starting
// at sorted position i gets i + (reps + 1) / 2. Values 3, 1, 3 give ranks 2.5, 1, 2.5.
std::vector<double> average_ranks(const std::vector<double>& values) {
  std::size_t n = values.size();
  std::vector<std::size_t> o = order(values, false);
  std::vector<double> ranks(n);
  std::size_t i = 0;
  while (i < n) {
    std::size_t reps = 1;
    while (i + reps < n && values[o[i]] == values[o[i + reps]]) ++reps;
    double rank =
        (std::fma(2.0, static_cast<double>(i), static_cast<double>(reps)) - 1) * 0.5 + 1;
    for (std::size_t j = 0; j < reps; ++j) ranks[o[i + j]] = rank;
    i += reps;
  }
  return ranks;
}

// Scans cut points in x order and returns the largest absolute standardised sum of scores left of
// the cut, with the cut placed halfway to the next distinct value. Mean and variance are those of
// the left sum under random permutation of scores. best_stat stays -1 when no cut passes the
// bounds.
void max_standardized_statistic(const std::vector<double>& scores, const std::vector<double>& x,
                                const std::vector<std::size_t>& order_x, double& best_stat,
                                double& best_cut, double minprop, double maxprop) {
  std::size_t n = x.size();
  best_stat = -1;
  best_cut = -1;
  if (n == 0) return;
  auto nd = static_cast<double>(n);
  double total = 0;
  for (std::size_t i = 0; i < n; ++i) total += scores[order_x[i]];
  double mean = total / nd;
  double sum_sq = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double d = scores[i] - mean;
    sum_sq += d * d;
  }
  std::size_t minsplit = 0;
  // minsplit and maxsplit are last left positions: n = 20 with minprop 0.1 gives minsplit 1, so
  // the left child holds at least two samples; n · minprop at most 1 allows a single left sample.
  if (nd * minprop > 1) minsplit = static_cast<std::size_t>(std::fma(nd, minprop, -1.0));
  double maxsplit_d = std::fma(nd, maxprop, -1.0);
  // A negative or NaN bound leaves no admissible cut.
  if (!(maxsplit_d >= 0)) return;
  auto maxsplit = std::min(static_cast<std::size_t>(maxsplit_d), n - 1);
  double denominator = static_cast<double>(n * (n - 1));
  double left_sum = 0;
  for (std::size_t i = 0; i <= maxsplit; ++i) {
    left_sum += scores[order_x[i]];
    if (i < minsplit) continue;
    // A cut inside a run of equal x values would separate tied samples, so only the last position
    // of each run counts.
    if (i < n - 1 && x[order_x[i]] == x[order_x[i + 1]]) continue;
    // Reaching the largest x value means the right child would be empty, so no later cut exists.
    if (x[order_x[i]] == x[order_x[n - 1]]) break;
    double expected = total * (static_cast<double>(i + 1) / nd);
    // Permutation variance of a left sum of i + 1 scores: sum_sq · (i + 1)(n - i - 1) / (n(n -
    // 1)).
    double variance = sum_sq * (static_cast<double>(i + 1) * static_cast<double>(n - i - 1) /
                                denominator);
    double stat = std::fabs((left_sum - expected) / std::sqrt(variance));
    if (stat > best_stat) {
      best_stat = stat;
      best_cut = i == n - 1 ? x[order_x[i]] : (x[order_x[i]] + x[order_x[i + 1]]) * 0.5;
    }
  }
}

// For each distinct x value in sorted order, the number of samples at or below it; sorted x 1, 1,
// 2, 3 gives 2, 3, 4, and the last entry is n whenever x is non-empty.
std::vector<std::size_t> cumulative_left_counts(const std::vector<double>& x,
                                                const std::vector<std::size_t>& order_x) {
  std::vector<std::size_t> counts;
  for (std::size_t i = 0; i < order_x.size(); ++i) {
    if (i == 0) {
      counts.push_back(1);
    } else if (x[order_x[i]] == x[order_x[i - 1]]) {
      ++counts.back();
    } else {
      counts.push_back(counts.back() + 1);
    }
  }
  return counts;
}

double std_normal_density(double x) {
  // The divisor is the square root of 2π, making this the standard normal density.
  return std::exp(x * (x * (-0.5))) / 2.5066282746310002;
}

double std_normal_cdf(double x) {
  // The divisor is the square root of 2; Φ(x) = (1 + erf(x / √2)) / 2.
  return (std::erf(x / 1.4142135623730951) + 1) * 0.5;
}

double p_value_unadjusted(double b) {
  // Two-sided normal p-value 2 · Φ(-b) for a statistic b.
  return (std::erf(b / -1.4142135623730951) + 1) * 0.5 * 2;
}

double p_value_lausen92(double b, double minprop, double maxprop) {
  if (b < 1) return 1;
  // The constant is fixed by the first call that gets here, whatever the
  // arguments of later calls.
  static std::once_flag once;
  static double log_ratio = 0;
  std::call_once(once, [&] {
    log_ratio = std::log(maxprop * (1 - minprop) / (minprop * (1 - maxprop)));
  });
  double d = std_normal_density(b);
  // p = 4φ(b) / b + (b - 1/b) · φ(b) · log_ratio with φ the normal density; statistics below 1
  // return 1 above, and the result is held at or above zero, NaN giving 0.
  double p = std::fma((b - 1 / b) * d, log_ratio, 4 * d / b);
  if (std::isnan(p)) return 0;
  return std::max(p, 0.0);
}

// Sums a correction term over each pair of neighbouring counts from cumulative_left_counts and
// adds the two-sided normal tail 2 · (1 - Φ(b)); the constant in c is 1/π. minprop and maxprop are
// not used, and a single count adds no term.
double p_value_lausen94(double b, double /*minprop*/, double /*maxprop*/, std::size_t n,
                        const std::vector<std::size_t>& counts) {
  auto nd = static_cast<double>(n);
  double c = std::exp(b * b * (-0.5)) * 0.3183098861837907;
  double d_sum = 0;
  for (std::size_t i = 0; i + 1 < counts.size(); ++i) {
    auto m0 = static_cast<double>(counts[i]);
    auto m1 = static_cast<double>(counts[i + 1]);
    double t = std::sqrt(1 - m0 * (nd - m1) / ((nd - m0) * m1));
    d_sum += c * (t - (b * b / 4 - 1) * (t * t * t) / 6);
  }
  double upper_tail = (std::erf(b / 1.4142135623730951) + 1) * (-0.5) + 1;
  return std::fma(2.0, upper_tail, d_sum);
}

// Benjamini-Hochberg adjustment: walking from the largest p-value down, each is scaled by n over
// its ascending rank and capped by the adjusted value before it, which keeps the result monotone.
// p = 0.01, 0.04, 0.03 gives 0.03, 0.04, 0.04.
std::vector<double> adjust_p_values(const std::vector<double>& p) {
  std::size_t n = p.size();
  std::vector<double> adjusted(n);
  if (n == 0) return adjusted;
  std::vector<std::size_t> o = order(p, true);
  adjusted[o[0]] = p[o[0]];
  for (std::size_t i = 1; i < n; ++i) {
    double scaled = (static_cast<double>(n) / static_cast<double>(n - i)) * p[o[i]];
    adjusted[o[i]] = std::min(adjusted[o[i - 1]], scaled);
  }
  return adjusted;
}

// lgamma_r is the reentrant form of lgamma that reports the sign through a pointer; only the log
// of the absolute value is returned.
double log_gamma(double x) {
  int sign;
  return lgamma_r(x, &sign);
}

// For each run of equal times, adds each status over n - last to a running sum and gives each row
// of the run its status minus that sum. Times 1, 2 with status 1, 1: the first run has 2 at risk,
// sum 0.5, score 0.5; the second has 1, sum 1.5, score -0.5.
std::vector<double> logrank_scores(const std::vector<double>& time,
                                   const std::vector<double>& status) {
  const std::size_t n = time.size();
  if (status.size() != n)
    throw std::invalid_argument("logrank_scores: time and status differ in length");
  // The runs of equal times need an order of the times.
  for (double t : time)
    if (std::isnan(t)) throw std::invalid_argument("logrank_scores: a time is not a number");
  std::vector<std::size_t> o = order(time, false);
  std::vector<double> scores(n);
  double cumulative = 0;
  std::size_t first = 0;
  while (first < n) {
    // The run of equal times first .. last; n - last rows are at risk.
    std::size_t last = first;
    while (last + 1 < n && time[o[last + 1]] == time[o[first]]) ++last;
    const auto at_risk = static_cast<double>(n - last);
    for (std::size_t j = first; j <= last; ++j) cumulative += status[o[j]] / at_risk;
    for (std::size_t j = first; j <= last; ++j) scores[o[j]] = status[o[j]] - cumulative;
    first = last + 1;
  }
  return scores;
}

// Counts usable pairs among m rows and the share where the row that fails first has the larger
// sum, equal sums counting one half. With rows empty, index k is row k; otherwise rows[k] is the
// data row for sums[k]. Column 0 of y is time and column 1 is status.
double concordance_index(const Data& data, const std::vector<double>& sums,
                         const std::vector<std::size_t>& rows, std::vector<double>* per_row) {
  const std::size_t m = sums.size();
  if (!rows.empty() && rows.size() != m)
    throw std::invalid_argument("concordance_index: sums and rows differ in length");
  const auto row_of = [&](std::size_t k) { return rows.empty() ? k : rows[k]; };
  for (std::size_t k = 0; k < m; ++k)
    if (row_of(k) >= data.num_rows())
      throw std::out_of_range("concordance_index: row out of range");

  std::vector<double> row_scores;
  std::vector<double> row_pairs;
  if (per_row != nullptr) {
    row_scores.assign(m, 0.0);
    row_pairs.assign(m, 0.0);
  }
  double scores = 0;
  double pairs = 0;
  for (std::size_t a = 0; a < m; ++a) {
    const double time_a = data.y_at(row_of(a), 0);
    const double status_a = data.y_at(row_of(a), 1);
    for (std::size_t b = a + 1; b < m; ++b) {
      const double time_b = data.y_at(row_of(b), 0);
      const double status_b = data.y_at(row_of(b), 1);
      // Usable: the shorter time is an event, and the two rows differ in time
      // or in status. At equal times an event is the shorter time against a
      // censored row (it happened while the other was still under
      // observation), as survival analysis counts it.
      if (time_a < time_b && status_a == 0) continue;
      if (time_b < time_a && status_b == 0) continue;
      if (time_a == time_b && status_a == status_b) continue;
      // At equal times with different status the event row counts as first.
      const bool a_first = time_a < time_b || (time_a == time_b && status_b == 0);
      const bool b_first = time_b < time_a || (time_a == time_b && status_a == 0);
      double score = 0;
      if ((a_first && sums[a] > sums[b]) || (b_first && sums[b] > sums[a]))
        score = 1;
      else if (sums[a] == sums[b])
        score = 0.5;
      scores += score;
      pairs += 1;
      if (per_row != nullptr) {
        row_scores[a] += score;
        row_scores[b] += score;
        row_pairs[a] += 1;
        row_pairs[b] += 1;
      }
    }
  }
  if (per_row != nullptr) {
    per_row->assign(m, 0.0);
    // Each row gets one minus its share over the pairs it took part in, so a larger value means
    // more of its pairs ranked against the sums.
    for (std::size_t k = 0; k < m; ++k) (*per_row)[k] = 1 - row_scores[k] / row_pairs[k];
  }
  return scores / pairs;
}

// Log density of a beta distribution with shapes mean · phi and (1 - mean) · phi. y and mean are
// clamped to just above 0 and just below 1, and phi to at least the machine epsilon, so the
// logarithms and log-gamma terms stay finite at the ends.
double beta_log_likelihood(double y, double mean, double phi) {
  constexpr double kEps = 2.220446049250313e-16;
  constexpr double kBelowOne = 0.9999999999999998;
  if (y < kEps) {
    y = kEps;
  } else if (y >= 1) {
    y = kBelowOne;
  }
  if (mean < kEps) {
    mean = kEps;
  } else if (mean >= 1) {
    mean = kBelowOne;
  }
  if (phi < kEps) phi = kEps;
  double gammas = log_gamma(phi) - log_gamma(mean * phi) - log_gamma((1 - mean) * phi);
  return std::fma((1 - mean) * phi - 1, std::log(1 - y),
                  std::fma(mean * phi - 1, std::log(y), gammas));
}

// Builds from seconds up, prefixing larger units only once reached; 3661 gives "1 hour, 1 minute,
// 1 seconds", and 90000 gives "1 day, 1 hour, 0 minutes, 0 seconds".
std::string format_duration(std::uint32_t seconds) {
  std::string text = std::to_string(seconds % 60) + " seconds";
  if (seconds >= 60) {
    std::uint32_t minutes = seconds / 60 % 60;
    text = (minutes == 1 ? std::string("1 minute, ") : std::to_string(minutes) + " minutes, ") + text;
  }
  if (seconds >= 3600) {
    std::uint32_t hours = seconds / 3600 % 24;
    text = (hours == 1 ? std::string("1 hour, ") : std::to_string(hours) + " hours, ") + text;
  }
  if (seconds >= 86400) {
    std::uint32_t days = seconds / 86400;
    text = (days == 1 ? std::string("1 day, ") : std::to_string(days) + " days, ") + text;
  }
  return text;
}

// Appends the numbers on the first line only, separated by whitespace; reading stops at the first
// token that does not parse, and later lines are ignored.
void load_double_vector(std::vector<double>& result, const std::string& filename) {
  std::ifstream in(filename);
  if (!in.good()) throw std::runtime_error("Could not open file: " + filename);
  std::string line;
  std::getline(in, line);
  std::istringstream numbers(line);
  for (double value; numbers >> value;) result.push_back(value);
}

// Appends pieces in order; empty pieces between separators are kept, but a trailing separator
// gives no empty last piece, so "a,,b" gives three pieces and "a," one. Empty text gives none.
void split_string(std::vector<std::string>& result, const std::string& text, char separator) {
  std::istringstream in(text);
  for (std::string piece; std::getline(in, piece, separator);) result.push_back(piece);
}

void split_string_to_doubles(std::vector<double>& result, const std::string& text,
                             char separator) {
  std::vector<std::string> pieces;
  split_string(pieces, text, separator);
  // std::stod throws on a piece with no leading number, such as an empty one.
  for (const auto& piece : pieces) result.push_back(std::stod(piece));
}

// Rounds value up to a multiple; 10 and 4 give 12, and a zero multiple returns value unchanged.
std::size_t next_multiple(std::size_t value, std::uint32_t multiple) {
  if (multiple == 0 || value % multiple == 0) return value;
  return value + multiple - value % multiple;
}

// Empty input gives true; NaN fails the floor test.
bool all_positive_integers(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(),
                     [](double v) { return std::floor(v) == v && v >= 1; });
}

// Returns an error message for the first named variable with more than 63 distinct values or with
// a value that is not a positive integer, and an empty string when every variable passes. Levels
// are counted over every row.
std::string check_unordered_levels(const Data& data, const std::vector<std::string>& names) {
  constexpr std::size_t kMaxLevels = 63;
  std::vector<std::size_t> rows(data.num_rows());
  std::iota(rows.begin(), rows.end(), std::size_t{0});
  std::vector<double> levels;
  for (const auto& name : names) {
    data.distinct_values(levels, rows, data.variable_id(name), 0, rows.size());
    if (levels.size() > kMaxLevels) {
      return "Too many levels in unordered categorical variable " + name + ". Only " +
             std::to_string(kMaxLevels) + " levels allowed on this system.";
    }
    if (!all_positive_integers(levels)) {
      return "Not all values in unordered categorical variable " + name +
             " are positive integers.";
    }
  }
  return "";
}

}  // namespace ranger
