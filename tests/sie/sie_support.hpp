// Shared by the sie tests: the committed fixtures, data drawn from R's stream,
// groups of models built by hand, and error capture.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "methods/sie/records.hpp"
#include "rcompat/random.hpp"
#include "rmodels/fixture.hpp"
#include "support/clocks.hpp"
#include "support/errors.hpp"
#include "support/result_bits.hpp"

namespace sie_test {

using velmor::methods::sie::Data;
using velmor::methods::sie::Fold;
using velmor::methods::sie::SieInput;

// The cases of a fixture under tests/oracle/sie/ (lines "id,field,value").
using rmodels_test::Case;
using rmodels_test::field;
using rmodels_test::fields;
using rcompat_test::nums;

inline std::map<std::string, Case> read_cases(const std::string& name) {
  auto cases = rmodels_test::read_cases_in("sie", name);
  if (cases.empty()) throw std::runtime_error("no fixture " + name);
  return cases;
}

inline std::vector<std::int32_t> codes(const std::string& text) {
  std::vector<std::int32_t> out;
  for (double v : nums(text)) out.push_back(std::isnan(v) ? velmor::na_integer : static_cast<std::int32_t>(v));
  return out;
}

// The data of the sie fixtures: after set.seed(seed), x = runif(n, 0, 100),
// yc = runif(n, 0, 60), e1 = rnorm(n), e2 = rnorm(n); y = 0.05 x + 0.03 yc + e1,
// yhat = y - (0.5 e2 + 0.01 x).
struct Drawn {
  std::vector<double> x, yc, y, yhat;
};

inline Drawn draw(int seed, long long n) {
  velmor::r::RRandom rng(seed);
  Drawn d;
  d.x = rng.runif(n, 0, 100);
  d.yc = rng.runif(n, 0, 60);
  const std::vector<double> e1 = rng.rnorm(n, 0, 1), e2 = rng.rnorm(n, 0, 1);
  for (long long i = 0; i < n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    const double mean = 0.05 * d.x[k] + 0.03 * d.yc[k];
    d.y.push_back(mean + e1[k]);
    d.yhat.push_back(d.y[k] - (0.5 * e2[k] + 0.01 * d.x[k]));
  }
  return d;
}

inline std::vector<double> at(const std::vector<double>& v, const std::vector<std::size_t>& rows) {
  std::vector<double> out;
  for (std::size_t r : rows) out.push_back(v[r]);
  return out;
}

// A group of the given models (request-order numbers) on the given layer
// rows; the input's folds re-indexed, empty ones left out.
inline Data make_group(const SieInput& in, const std::vector<std::size_t>& models,
                       const std::vector<std::size_t>& rows) {
  Data g;
  g.y = at(in.y, rows);
  g.coord_x = at(in.coord_x, rows);
  g.coord_y = at(in.coord_y, rows);
  for (std::size_t m : models) {
    g.predictions.push_back(at(in.predictions[m], rows));
    g.models.push_back(in.models[m]);
    g.model_index.push_back(m);
  }
  for (const Fold& f : in.folds) {
    Fold local{f.label, {}};
    for (std::size_t r : f.rows) {
      for (std::size_t k = 0; k < rows.size(); ++k) {
        if (rows[k] == r) local.rows.push_back(k);
      }
    }
    if (!local.rows.empty()) g.folds.push_back(local);
  }
  g.dropped = in.y.size() - rows.size();
  return g;
}

// The error fn throws (status and texts), or nullopt when it returns.
using Caught = velmor::testing::Failure;

inline std::optional<Caught> caught(const std::function<void()>& fn) {
  Caught c = velmor::testing::failure_of(fn);
  if (!c.failed()) return std::nullopt;
  return c;
}

// A progress callback that records every report and asks for cancellation
// after `cancel_after` of them (never when negative).
inline velmor::ProgressFn recorder(std::vector<std::pair<double, std::string>>& log, int cancel_after) {
  return [&log, cancel_after](double f, const char* text) {
    log.emplace_back(f, text ? text : "");
    return cancel_after >= 0 && static_cast<int>(log.size()) > cancel_after;
  };
}

// R's NA as a double.
inline const double NA = velmor_na_real();

using velmor::testing::frozen_clock;

using velmor::testing::same_bits;

}  // namespace sie_test
