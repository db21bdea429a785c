// The split rules of the regression tree besides the variance rule:
// maximally selected rank statistics, extremely randomised trees, beta
// log-likelihood and poisson deviance.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "learners/ranger/tree_regression.hpp"

namespace ranger {

namespace {

// Starting value for the beta and poisson searches, so any finite candidate beats it, and a best
// still at infinity after the loop means no candidate passed the checks.
constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// 2^k - 1 for k up to 64.
std::uint64_t low_bits(std::size_t k) {
  // A shift by 64 or more is undefined for a 64-bit value, so k of 64 or above returns all ones
  // directly; k = 3 gives 7.
  return k >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << k) - 1;
}

// Treats 0 · log(y) as 0, so a child whose response sum is zero adds nothing instead of 0 times
// negative infinity, which would give NaN.
double xlogy(double x, double y) {
  return x == 0 ? 0 : x * std::log(y);
}

}  // namespace

// Picks the candidate with the smallest p-value and splits only if its multiplicity-adjusted
// p-value is at most alpha. Responses become average ranks once per node, and each candidate's
// values are sorted once and reused for both the statistic and the tie counts.
bool TreeRegression::find_best_split_maxstat(std::size_t node,
                                             const std::vector<std::size_t>& candidates) {
  std::size_t n = node_size(node);
  std::vector<double> responses;
  responses.reserve(n);
  for (std::size_t pos = start_pos[node]; pos < end_pos[node]; ++pos) {
    responses.push_back(response(pos));
  }
  // Ranks make the statistic depend only on the order of responses; tied responses share the mean
  // of their ranks.
  std::vector<double> scores = average_ranks(responses);

  std::vector<double> p_values;
  std::vector<Best> kept;
  std::vector<double> x(n);
  for (std::size_t var : candidates) {
    // x is refilled in node order for each variable, so index i of x and of scores refers to the
    // same sample.
    for (std::size_t pos = start_pos[node], i = 0; pos < end_pos[node]; ++pos, ++i) {
      x[i] = data->x_at(sample_ids[pos], var);
    }
    std::vector<std::size_t> o = order(x, false);
    double stat;
    double cut;
    // minprop and 1 - minprop bound how small either child may be as a share of the node.
    max_standardized_statistic(scores, x, o, stat, cut, minprop, 1 - minprop);
    // The statistic stays at -1 when no admissible cut exists, such as when every value of the
    // variable is equal; such variables get no p-value and do not count in the adjustment.
    if (stat > -1) {
      std::vector<std::size_t> counts = cumulative_left_counts(x, o);
      double p92 = p_value_lausen92(stat, minprop, 1 - minprop);
      double p94 = p_value_lausen94(stat, minprop, 1 - minprop, n, counts);
      // Both approximations are computed and the smaller is kept as the variable's p-value.
      p_values.push_back(std::min(p92, p94));
      kept.push_back(Best{stat, var, cut});
    }
  }

  double adjusted_p = DBL_MAX;
  Best best{0};
  if (!kept.empty()) {
    // Adjustment runs over the kept variables only, so the number of tests is the count of
    // variables that had a cut.
    std::vector<double> adjusted = adjust_p_values(p_values);
    std::size_t smallest = 0;
    // Ties keep the earliest variable in candidate order, since only a strictly smaller p-value
    // moves the index.
    for (std::size_t k = 1; k < p_values.size(); ++k) {
      if (p_values[k] < p_values[smallest]) smallest = k;
    }
    best = kept[smallest];
    adjusted_p = adjusted[smallest];
  }
  // With no kept variable adjusted_p stays at DBL_MAX, so this also ends the search; true is the
  // no-split result, as on every early exit in this file.
  if (adjusted_p > alpha) return true;
  // The importance increment of this rule is the statistic itself.
  return store_split(node, best, true, false);
}

// Draws random split points per variable, thresholds for ordered variables and level subsets for
// unordered ones, and keeps the largest decrease over all candidates.
bool TreeRegression::find_best_split_extratrees(std::size_t node,
                                                const std::vector<std::size_t>& candidates) {
  std::size_t n = node_size(node);
  double sum = node_sum(node);
  // Two children of at least min_bucket each need at least twice that many samples; a node of 5
  // with min_bucket 3 is not split.
  if (n < static_cast<std::uint32_t>(2 * (*min_bucket)[0])) return true;
  // Starting at -1 lets a zero decrease still win, while no valid point leaves it negative and
  // ends the search.
  Best best{-1};
  for (std::size_t var : candidates) {
    if (data->is_ordered(data->unpermuted_var_id(var))) {
      best_value_extratrees(node, var, sum, n, best);
    } else {
      best_value_extratrees_unordered(node, var, sum, n, best);
    }
  }
  if (best.decrease < 0) return true;
  return store_split(node, best, true, true);
}

void TreeRegression::best_value_extratrees(std::size_t node, std::size_t var, double sum,
                                           std::size_t n, Best& best) {
  double lo = 0;
  double hi = 0;
  data->min_max(lo, hi, sample_ids, var, start_pos[node], end_pos[node]);
  // A variable that is constant in this node has no threshold that separates samples.
  if (lo == hi) return;

  std::size_t num_points = num_random_splits;
  std::vector<double> points(num_points);
  // Each point is lo + u · (hi - lo) with u from uniform_unit, so points lie between the node's
  // minimum and maximum.
  for (double& point : points) point = std::fma(hi - lo, uniform_unit(rng), lo);
  // Sorting ascending lets the inner loop below stop at the first point not below x: with points
  // 2, 5, 8 and x = 6 only the entries of points 2 and 5 grow.
  if (num_points > 1) std::sort(points.begin(), points.end());

  // Right-hand counts and sums per split point.
  std::size_t* counts;
  double* bucket_sums;
  zeroed_buckets(num_points, counts, bucket_sums);
  for (std::size_t pos = start_pos[node]; pos < end_pos[node]; ++pos) {
    std::size_t row = sample_ids[pos];
    double x = data->x_at(row, var);
    double y = y_of(row);
    for (std::size_t i = 0; i < num_points && x > points[i]; ++i) {
      ++counts[i];
      bucket_sums[i] += y;
    }
  }

  std::size_t bucket_min = (*min_bucket)[0];
  for (std::size_t i = 0; i < num_points; ++i) {
    std::size_t n_right = counts[i];
    std::size_t n_left = n - n_right;
    // Points where either child is empty or below min_bucket are skipped; a point at or above the
    // maximum sends every sample left.
    if (n_right == 0 || n_left == 0 || n_right < bucket_min || n_left < bucket_min) continue;
    double sum_right = bucket_sums[i];
    double sum_left = sum - sum_right;
    // Sum of squared child sums over child sizes; since the node total is fixed, a larger value
    // means a smaller within-child sum of squared errors.
    double decrease = sum_right * sum_right / static_cast<double>(n_right) +
                      sum_left * sum_left / static_cast<double>(n_left);
    regularize(decrease, var);
    if (decrease > best.decrease) best = Best{decrease, var, points[i]};
  }
}

// Each of num_random_splits tries builds a 64-bit mask of level indices and hands it to
// evaluate_subset. Levels seen in the node are split at random so that both sides get at least one
// of them; unseen levels are assigned at random too.
void TreeRegression::best_value_extratrees_unordered(std::size_t node, std::size_t var,
                                                     double sum, std::size_t n, Best& best) {
  std::size_t num_levels = data->distinct_count(var);
  std::vector<bool> present(num_levels, false);
  for (std::size_t pos = start_pos[node]; pos < end_pos[node]; ++pos) {
    present[data->index_at(sample_ids[pos], var)] = true;
  }
  std::vector<std::size_t> in_node;
  std::vector<std::size_t> out_of_node;
  // present marks which level indices from index_at occur among this node's samples.
  for (std::size_t k = 0; k < num_levels; ++k) (present[k] ? in_node : out_of_node).push_back(k);

  for (std::uint32_t r = 0; r < num_random_splits; ++r) {
    std::uint64_t set = 0;
    if (in_node.size() > 1) {
      // s lies in 1 .. 2^k - 2, so neither none nor all of the k in-node levels are chosen; with 3
      // levels s is 1 to 6. Bit j of s selects in_node[j].
      std::uint64_t s = uniform_index(rng, 1, low_bits(in_node.size()) - 1);
      for (std::size_t j = 0; j < in_node.size() && j < 64; ++j) {
        if ((s >> j) & 1) set |= std::uint64_t{1} << (in_node[j] % 64);
      }
    }
    if (out_of_node.size() > 1) {
      // t ranges over every subset of the out-of-node levels, none and all included.
      std::uint64_t t = uniform_index(rng, 0, low_bits(out_of_node.size()));
      for (std::size_t j = 0; j < out_of_node.size() && j < 64; ++j) {
        if ((t >> j) & 1) set |= std::uint64_t{1} << (out_of_node[j] % 64);
      }
    }
    evaluate_subset(node, var, sum, n, set, best);
  }
}

// Splits by maximising the summed beta log-likelihood of the two children, each child fitted with
// its own mean and precision.
bool TreeRegression::find_best_split_beta(std::size_t node,
                                          const std::vector<std::size_t>& candidates) {
  std::size_t n = node_size(node);
  double sum = node_sum(node);
  if (n < static_cast<std::uint32_t>(2 * (*min_bucket)[0])) return true;
  Best best{kMinusInfinity};
  for (std::size_t var : candidates) best_value_beta(node, var, sum, n, best);
  if (std::isinf(best.decrease)) return true;
  return store_split(node, best, true, true);
}

// Counts right-side samples per candidate value as the extratrees rule does, then for each
// admissible point makes two more passes over the node for child variances and log-likelihoods, so
// the cost per variable grows with points times node size.
void TreeRegression::best_value_beta(std::size_t node, std::size_t var, double sum,
                                     std::size_t n, Best& best) {
  std::size_t* counts;
  double* bucket_sums;
  // A false result from node_value_buckets skips this variable; otherwise values_ holds the
  // candidate thresholds used below.
  if (!node_value_buckets(node, var, counts, bucket_sums)) return;
  // The last value is no threshold, since nothing lies above it; point i splits at the midpoint of
  // values_[i] and values_[i + 1].
  std::size_t num_points = values_.size() - 1;
  for (std::size_t pos = start_pos[node]; pos < end_pos[node]; ++pos) {
    std::size_t row = sample_ids[pos];
    double x = data->x_at(row, var);
    double y = y_of(row);
    for (std::size_t i = 0; i < num_points && x > values_[i]; ++i) {
      ++counts[i];
      bucket_sums[i] += y;
    }
  }

  constexpr double kEps = 2.220446049250313e-16;
  std::size_t bucket_min = (*min_bucket)[0];
  for (std::size_t i = 0; i < num_points; ++i) {
    std::size_t n_right = counts[i];
    std::size_t n_left = n - n_right;
    // At least two samples per child are needed for the n - 1 sample variance below.
    if (n_right < 2 || n_left < 2 || n_right < bucket_min || n_left < bucket_min) continue;
    double sum_right = bucket_sums[i];
    double sum_left = sum - sum_right;
    double mean_right = sum_right / static_cast<double>(n_right);
    double mean_left = sum_left / static_cast<double>(n_left);

    double var_right = 0;
    double var_left = 0;
    for (std::size_t pos = start_pos[node]; pos < end_pos[node]; ++pos) {
      std::size_t row = sample_ids[pos];
      double y = y_of(row);
      if (data->x_at(row, var) > values_[i]) {
        var_right = std::fma(y - mean_right, y - mean_right, var_right);
      } else {
        var_left = std::fma(y - mean_left, y - mean_left, var_left);
      }
    }
    var_right /= static_cast<double>(n_right - 1);
    var_left /= static_cast<double>(n_left - 1);
    // kEps is the double machine epsilon; a near-zero variance would make the precision estimate
    // blow up, so such points are dropped.
    if (var_right < kEps || var_left < kEps) continue;
    // Moment estimate of the beta precision: with mean 0.5 and variance 0.05, phi = 0.25 / 0.05 -
    // 1 = 4.
    double phi_right = mean_right * (1 - mean_right) / var_right - 1;
    double phi_left = mean_left * (1 - mean_left) / var_left - 1;

    double ll_right = 0;
    double ll_left = 0;
    for (std::size_t pos = start_pos[node]; pos < end_pos[node]; ++pos) {
      std::size_t row = sample_ids[pos];
      double y = y_of(row);
      if (data->x_at(row, var) > values_[i]) {
        ll_right += beta_log_likelihood(y, mean_right, phi_right);
      } else {
        ll_left += beta_log_likelihood(y, mean_left, phi_left);
      }
    }
    double decrease = ll_right + ll_left;
    if (std::isnan(decrease)) continue;
    // The beta rule uses the negative-value penalty for every point, whatever the sign of the
    // log-likelihood.
    regularize_negative(decrease, var);
    if (decrease > best.decrease) {
      best = Best{decrease, var, midpoint(values_[i], values_[i + 1])};
    }
  }
}

// Splits by the Poisson deviance criterion: the larger sum over children of child sum times log of
// child mean wins.
bool TreeRegression::find_best_split_poisson(std::size_t node,
                                             const std::vector<std::size_t>& candidates) {
  std::size_t n = node_size(node);
  double sum = node_sum(node);
  if (n < static_cast<std::uint32_t>(2 * (*min_bucket)[0])) return true;
  Best best{kMinusInfinity};
  for (std::size_t var : candidates) best_value_poisson(node, var, sum, n, best);
  if (std::isinf(best.decrease)) return true;
  return store_split(node, best, false, true);
}

// Unlike the other rules here, each sample lands in exactly one bucket found by binary search, and
// the left child grows by a running sum over buckets, so one pass over the node suffices.
void TreeRegression::best_value_poisson(std::size_t node, std::size_t var, double sum,
                                        std::size_t n, Best& best) {
  std::size_t* counts;
  double* bucket_sums;
  if (!node_value_buckets(node, var, counts, bucket_sums)) return;
  for (std::size_t pos = start_pos[node]; pos < end_pos[node]; ++pos) {
    std::size_t row = sample_ids[pos];
    double x = data->x_at(row, var);
    // lower_bound gives the position of x in values_ when x is one of them; values 1, 4, 9 and x =
    // 4 give bucket 1.
    auto b = static_cast<std::size_t>(std::lower_bound(values_.begin(), values_.end(), x) -
                                      values_.begin());
    bucket_sums[b] += y_of(row);
    ++counts[b];
  }

  std::size_t bucket_min = (*min_bucket)[0];
  std::size_t n_left = 0;
  double sum_left = 0;
  // Walking buckets in value order, after bucket i the left child holds every sample with value at
  // or below values_[i].
  for (std::size_t i = 0; i + 1 < values_.size(); ++i) {
    // An empty bucket gives the same split as the point before it, so it is passed over.
    if (counts[i] == 0) continue;
    n_left += counts[i];
    // Once every sample is left there is no right child, and no later point can give one either.
    if (n_left == n) break;
    sum_left += bucket_sums[i];
    std::size_t n_right = n - n_left;
    if (n_left < bucket_min || n_right < bucket_min) continue;
    double sum_right = sum - sum_left;
    // Left 2 samples summing to 6 and right 3 summing to 3 give 6 · log 3 + 3 · log 1, about 6.59.
    double decrease = xlogy(sum_left, sum_left / static_cast<double>(n_left)) +
                      xlogy(sum_right, sum_right / static_cast<double>(n_right));
    if (std::isnan(decrease)) continue;
    // Positive and negative decreases get different penalty forms, unlike the beta rule, which
    // uses only the negative one.
    if (decrease > 0) {
      regularize(decrease, var);
    } else {
      regularize_negative(decrease, var);
    }
    if (decrease > best.decrease) {
      best = Best{decrease, var, midpoint(values_[i], values_[i + 1])};
    }
  }
}

}  // namespace ranger
