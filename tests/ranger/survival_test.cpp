// Log-rank scores, the concordance index and the majority value of the
// forest utilities: hand-derived cases, and the lung data of R's survival
// package against tests/oracle/ranger/survival.R.
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "learners/ranger/utility.hpp"
#include "tests/ranger/support.hpp"
#include "support/numbers.hpp"

namespace {

// Survival data: one dummy predictor, time and status as response columns.
class SurvivalData : public ranger::DataDouble {
 public:
  SurvivalData(const std::vector<double>& time, const std::vector<double>& status) {
    set_shape({"x"}, time.size());
    reserve_memory(2);
    bool rounded = false;
    for (std::size_t r = 0; r < time.size(); ++r) {
      set_x_at(0, r, 0, rounded);
      set_y_at(0, r, time[r], rounded);
      set_y_at(1, r, status[r], rounded);
    }
  }
};

using velmor::testing::kNaN;

// Equal doubles, NaN equal to NaN.
void expect_same(const std::vector<double>& expected, const std::vector<double>& actual,
                 const std::string& what) {
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (std::isnan(expected[i])) EXPECT_TRUE(std::isnan(actual[i])) << what << " " << i;
    else EXPECT_EQ(expected[i], actual[i]) << what << " " << i;
  }
}

struct LogrankCase {
  const char* label;
  std::vector<double> time, status, scores;
};

TEST(LogrankScores, HandDerived) {
  // Times 1, 2, 2, 3 with statuses 1, 1, 0, 1 (n = 4): the run {1} ends at
  // position 0 and adds 1/4; the run {2, 2} ends at 2 and adds 1/2 + 0/2;
  // {3} adds 1/1. Sums 0.25, 0.75, 1.75: scores 0.75, 0.25, -0.75, -0.75.
  const std::vector<LogrankCase> cases = {
      {"sorted", {1, 2, 2, 3}, {1, 1, 0, 1}, {0.75, 0.25, -0.75, -0.75}},
      {"shuffled", {2, 3, 1, 2}, {0, 1, 1, 1}, {-0.75, -0.75, 0.75, 0.25}},
      {"all censored", {5, 1, 3}, {0, 0, 0}, {0, 0, 0}},
      // One run of three events: each adds 1 / (3 - 2), sum 3.
      {"one time", {4, 4, 4}, {1, 1, 1}, {-2, -2, -2}},
      {"empty", {}, {}, {}},
  };
  for (const auto& c : cases)
    expect_same(c.scores, ranger::logrank_scores(c.time, c.status), c.label);
}

TEST(LogrankScores, RefusesUnequalLengthsAndMissingTimes) {
  EXPECT_THROW(ranger::logrank_scores({1, 2}, {1}), std::invalid_argument);
  EXPECT_THROW(ranger::logrank_scores({1, kNaN, 2}, {1, 1, 0}), std::invalid_argument);
}

struct ConcordanceCase {
  const char* label;
  std::vector<double> time, status, sums;
  std::vector<std::size_t> rows;
  double index;
  std::vector<double> per_row;
};

TEST(ConcordanceIndex, HandDerived) {
  // Rows (time, status, sum): (1, 1, 3), (2, 1, 2), (2, 0, 2), (3, 0, 5).
  // Pairs: 0-1 usable, the shorter (0) has the larger sum: 1; 0-2: 1; 0-3: 0;
  // 1-2 equal times, statuses differ, equal sums: 0.5; 1-3: 0; 2-3 the
  // shorter is censored: not usable. 2.5 of 5. Per row 1 - 2/3, 1 - 1.5/3,
  // 1 - 1.5/2, 1 - 0/2.
  const std::vector<double> time = {1, 2, 2, 3};
  const std::vector<double> status = {1, 1, 0, 0};
  const std::vector<ConcordanceCase> cases = {
      {"all rows", time, status, {3, 2, 2, 5}, {}, 0.5, {1 - 2.0 / 3, 0.5, 0.25, 1}},
      // Sums by position of the row list: row 3 (sum 5), row 0 (sum 3); the
      // shorter time (row 0) has the smaller sum.
      {"row list", time, status, {5, 3}, {3, 0}, 0, {1, 1}},
      // Equal times and equal statuses: no usable pair at all.
      {"no usable pair", {1, 1}, {1, 1}, {3, 5}, {}, kNaN, {kNaN, kNaN}},
      {"equal sums", time, status, {1, 1, 1, 1}, {}, 0.5, {0.5, 0.5, 0.5, 0.5}},
      // Equal times, an event and a censored row: the event is the shorter
      // time, so its larger sum scores 1 and its smaller sum 0, in either
      // row order.
      {"tie event larger", {2, 2}, {1, 0}, {5, 3}, {}, 1, {0, 0}},
      {"tie event smaller", {2, 2}, {1, 0}, {3, 5}, {}, 0, {1, 1}},
      {"tie censored first", {2, 2}, {0, 1}, {3, 5}, {}, 1, {0, 0}},
  };
  for (const auto& c : cases) {
    SurvivalData data(c.time, c.status);
    std::vector<double> per_row;
    double index = ranger::concordance_index(data, c.sums, c.rows, &per_row);
    expect_same({c.index}, {index}, c.label);
    expect_same(c.per_row, per_row, c.label);
    expect_same({c.index}, {ranger::concordance_index(data, c.sums, c.rows)}, c.label);
  }
}

TEST(ConcordanceIndex, RefusesMismatchedSumsAndRowsOutOfRange) {
  SurvivalData data({1, 2, 3}, {1, 1, 1});
  EXPECT_THROW(ranger::concordance_index(data, {1, 2}, {0, 1, 2}), std::invalid_argument);
  EXPECT_THROW(ranger::concordance_index(data, {1, 2}, {0, 3}), std::out_of_range);
  EXPECT_THROW(ranger::concordance_index(data, {1, 2, 3, 4}, {}), std::out_of_range);
}

// R's lung data: the same formulas written in R, compared bit for bit (the
// sums add terms that are equal within each run, and 1 and 0.5 per pair).
TEST(SurvivalStatistics, EqualRComputationOnLung) {
  auto rows = ranger_test::read_csv("survival_rows.csv");
  auto subset = ranger_test::read_csv("survival_subset.csv");
  auto index = ranger_test::read_csv("survival_index.csv");
  const std::vector<double>& time = rows["time"];
  const std::vector<double>& status = rows["status"];
  ASSERT_EQ(time.size(), 228u);
  expect_same(rows["logrank"], ranger::logrank_scores(time, status), "logrank");

  SurvivalData data(time, status);
  std::vector<double> per_row;
  EXPECT_EQ(ranger::concordance_index(data, rows["sum"], {}, &per_row), index["all"][0]);
  expect_same(rows["per_row"], per_row, "per row");

  std::vector<std::size_t> list;
  std::vector<double> sums;
  for (double r : subset["row"]) {
    list.push_back(static_cast<std::size_t>(r));
    sums.push_back(rows["sum"][static_cast<std::size_t>(r)]);
  }
  EXPECT_EQ(ranger::concordance_index(data, sums, list, &per_row), index["subset"][0]);
  expect_same(subset["per_row"], per_row, "subset per row");
}

TEST(MajorityValue, LargestCountAndTiesDrawnOnACopyOfTheGenerator) {
  ranger::Generator g(42);
  ranger::Generator fresh(42);
  const std::uint64_t first_output = ranger::Generator(42)();

  // One largest count: no draw.
  EXPECT_EQ(ranger::majority_value(std::map<double, std::size_t>{{5, 9}, {7, 1}}, g), 5);

  // Two tied values (2 and 3 in the map's order): uniform_index(0, 1) takes the
  // lowest bit of one output of the copy.
  std::map<double, std::size_t> two = {{1, 3}, {2, 5}, {3, 5}, {4, 1}};
  EXPECT_EQ(ranger::majority_value(two, g), (first_output & 1) == 0 ? 2 : 3);

  // Three tied: the two lowest bits of the copy's outputs, 3 rejected.
  std::map<double, std::size_t> three = {{10, 2}, {20, 2}, {30, 2}};
  ranger::Generator probe(42);
  std::uint64_t v = probe() & 3;
  while (v == 3) v = probe() & 3;
  EXPECT_EQ(ranger::majority_value(three, g), 10 + 10 * static_cast<double>(v));

  // The caller's stream has not moved.
  EXPECT_EQ(g(), fresh());

  // Any map type; an empty one is refused.
  std::unordered_map<double, std::size_t> unordered = {{1.5, 4}, {2.5, 2}};
  EXPECT_EQ(ranger::majority_value(unordered, g), 1.5);
  EXPECT_THROW(ranger::majority_value(std::map<double, std::size_t>{}, g), std::invalid_argument);
}

}  // namespace
