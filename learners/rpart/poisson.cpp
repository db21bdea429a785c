// The poisson split method: each row holds an exposure time and an event
// count; a node estimates the event rate, shrunk towards the overall rate
// by a gamma prior when a coefficient of variation is given.
#include <cmath>

#include "learners/rpart/rpart_internal.hpp"

namespace velmor::rstats {

namespace {

// Prior terms and error rule of the current call (set by every init, so a
// fold tree uses the prior of its own rows).
struct PoissonSettings {
  double prior_events = 0;  // a = 1 / cv^2
  double prior_time = 0;    // b = a / overall rate
  int error_rule = 1;       // 1 deviance, 2 squared difference of square roots
};
VELMOR_RPART_STATE PoissonSettings poisson;

// Per-category scratch of the categorical split, allocated once per call.
struct PoissonScratch {
  int* count = nullptr;
  int* side = nullptr;
  double* rate = nullptr;
  double* events = nullptr;
  double* time = nullptr;
};
VELMOR_RPART_STATE PoissonScratch poisson_cat;

// d log(d / t): the part of a group's maximised log-likelihood that a split
// changes (0 for a group without events).
double log_likelihood(double events, double time) {
  return events > 0 ? events * std::log(events / time) : 0.0;
}

// The two groups' log-likelihood after a split and their rates (the right
// group is the node less the left one).
struct SplitScore {
  double value;
  double left_rate;
  double right_rate;
};
SplitScore score_split(double left_events, double left_time, double total_events,
                       double total_time) {
  const double right_events = total_events - left_events;
  const double right_time = total_time - left_time;
  return {log_likelihood(left_events, left_time) + log_likelihood(right_events, right_time),
          left_events / left_time, right_events / right_time};
}

// Weighted event and time totals in row order.
void poisson_totals(int n, double* y[], const double* w, double* events, double* time) {
  double e = 0;
  double t = 0;
  for (int i = 0; i < n; ++i) {
    e += y[i][1] * w[i];
    t += y[i][0] * w[i];
  }
  *events = e;
  *time = t;
}

// The deviance of one row whose expected count is `expected`, its log term
// written -y log(mu / y) as in the node deviance, which R's held-out errors
// equal to the bit.
double row_deviance(double events, double expected) {
  double d = -(events - expected);
  if (events > 0) d += -events * std::log(expected / events);
  return d;
}

}  // namespace

int poisson_init(int n, double* y[], int max_categories, char* message,
                 const double* parameters, int* num_resp, int who, const double* weights) {
  if (who == 1) {
    for (int i = 0; i < n; ++i) {
      if (!(y[i][0] > 0)) {
        return rpart_refuse(message, "Invalid time point");
      }
      if (!(y[i][1] >= 0)) {
        return rpart_refuse(message, "Invalid event count");
      }
    }
    if (max_categories > 0) {
      auto c = static_cast<std::size_t>(max_categories);
      poisson_cat.count = static_cast<int*>(rpart_scratch_alloc(c, sizeof(int)));
      poisson_cat.side = static_cast<int*>(rpart_scratch_alloc(c, sizeof(int)));
      poisson_cat.rate = static_cast<double*>(rpart_scratch_alloc(c, sizeof(double)));
      poisson_cat.events = static_cast<double*>(rpart_scratch_alloc(c, sizeof(double)));
      poisson_cat.time = static_cast<double*>(rpart_scratch_alloc(c, sizeof(double)));
      category_order_set_buffer(static_cast<int*>(rpart_scratch_alloc(c, sizeof(int))));
    }
  }

  const double cv = parameters[0];
  if (cv > 0) {
    double events = 0;
    double time = 0;
    poisson_totals(n, y, weights, &events, &time);
    poisson.prior_events = 1 / (cv * cv);
    poisson.prior_time = poisson.prior_events / (events / time);
  } else {
    poisson.prior_events = 0;
    poisson.prior_time = 0;
  }
  const double rule = parameters[1];
  if (rule != 1 && rule != 2) {
    return rpart_refuse(message, "Invalid error rule");
  }
  poisson.error_rule = static_cast<int>(rule);
  *num_resp = 2;
  return 0;
}

void poisson_eval(int n, double* y[], double* estimates, double* risk, const double* w) {
  double events = 0;
  double time = 0;
  poisson_totals(n, y, w, &events, &time);
  const double rate = (events + poisson.prior_events) / (time + poisson.prior_time);
  // Each row adds its two deviance terms to the running sum one after the
  // other, the second as -y log(mu / y): summing a row's deviance first, or
  // writing y log(y / mu), rounds differently from R's node deviances.
  double deviance = 0;
  for (int i = 0; i < n; ++i) {
    const double expected = rate * y[i][0];
    const double events = y[i][1];
    deviance += w[i] * (expected - events);
    if (events > 0) deviance += w[i] * (-events * std::log(expected / events));
  }
  estimates[0] = rate;
  estimates[1] = events;
  *risk = 2 * deviance;
}

double poisson_pred(const double* y, const double* estimates) {
  const double expected = estimates[0] * y[0];
  if (poisson.error_rule == 1) return 2 * row_deviance(y[1], expected);
  const double d = std::sqrt(y[1]) - std::sqrt(expected);
  return d * d;
}

void poisson_split(int n, double* y[], const double* x, int c, int b, double* improvement,
                   double* split_point, int* table, double /*node_risk*/, const double* w) {
  double total_events = 0;
  double total_time = 0;
  poisson_totals(n, y, w, &total_events, &total_time);
  const double parent = log_likelihood(total_events, total_time);

  if (c == 0) {
    double left_events = 0;
    double left_time = 0;
    double best = parent;
    bool found = false;
    int where = 0;
    int direction = -1;
    for (int i = 0; i < n - b; ++i) {
      left_events += y[i][1] * w[i];
      left_time += y[i][0] * w[i];
      if (x[i + 1] != x[i] && i + 1 >= b) {
        const SplitScore score = score_split(left_events, left_time, total_events, total_time);
        if (score.value > best) {
          best = score.value;
          found = true;
          where = i;
          // The side with the lower rate goes left.
          direction = score.left_rate < score.right_rate ? -1 : 1;
        }
      }
    }
    *improvement = found ? 2 * (best - parent) : 0;
    if (found) {
      table[0] = direction;
      *split_point = (x[where] + x[where + 1]) * 0.5;
    }
    return;
  }

  for (int j = 0; j < c; ++j) {
    poisson_cat.count[j] = 0;
    poisson_cat.events[j] = 0;
    poisson_cat.time[j] = 0;
  }
  for (int i = 0; i < n; ++i) {
    int j = static_cast<int>(x[i]) - 1;
    poisson_cat.count[j]++;
    poisson_cat.events[j] += y[i][1] * w[i];
    poisson_cat.time[j] += y[i][0] * w[i];
  }
  for (int j = 0; j < c; ++j) {
    if (poisson_cat.count[j] > 0) {
      poisson_cat.side[j] = 1;
      // Negated, so that the walk runs from the highest rate down.
      poisson_cat.rate[j] = -(poisson_cat.events[j] / poisson_cat.time[j]);
    } else {
      poisson_cat.side[j] = 0;
    }
  }
  category_order_by_value(c, poisson_cat.count, poisson_cat.rate);

  double left_events = 0;
  double left_time = 0;
  int left_rows = 0;
  int right_rows = n;
  double best = parent;
  bool found = false;
  for (int j = category_order_next(); j < c; j = category_order_next()) {
    poisson_cat.side[j] = -1;
    left_rows += poisson_cat.count[j];
    right_rows -= poisson_cat.count[j];
    left_events += poisson_cat.events[j];
    left_time += poisson_cat.time[j];
    if (left_rows >= b && right_rows >= b) {
      const SplitScore score = score_split(left_events, left_time, total_events, total_time);
      if (score.value > best) {
        best = score.value;
        found = true;
        // The group with the lower rate goes left.
        int sign = score.left_rate > score.right_rate ? -1 : 1;
        for (int k = 0; k < c; ++k) table[k] = sign * poisson_cat.side[k];
      }
    }
  }
  *improvement = found ? 2 * (best - parent) : 0;
}

}  // namespace velmor::rstats
