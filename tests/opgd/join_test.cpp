// The joint stratification of two factors, on its dense and hashed paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.hpp"
#include "gd/detectors.hpp"
#include "methods/opgd/engine.hpp"
#include "methods/opgd/labels.hpp"

#include "support/errors.hpp"

namespace {

using velmor::na_integer;
using velmor::gd::Velmor;
using velmor::methods::opgd::intersect_stratifications;

// K is the number of labels, so codes must lie in 1..K.
Velmor strat(std::vector<std::int32_t> codes, std::vector<std::string> labels) {
  Velmor s;
  s.codes = std::move(codes);
  s.K = static_cast<std::int32_t>(labels.size());
  s.labels = std::move(labels);
  return s;
}

// The reference join, built with paste_velmor ordered by label_less; each case expects it to match
// intersect_stratifications exactly.
Velmor shared_join(const Velmor& a, const Velmor& b) {
  return velmor::gd::paste_velmor(
      a, b, [](const std::string& l, const std::string& r) { return velmor::methods::opgd::label_less(l, r); });
}

void expect_same(const Velmor& got, const Velmor& want) {
  EXPECT_EQ(got.codes, want.codes);
  EXPECT_EQ(got.K, want.K);
  EXPECT_EQ(got.labels, want.labels);
}

struct JoinCase {
  const char* what;
  Velmor a, b;
  std::vector<std::int32_t> codes;
  std::vector<std::string> labels;
};

TEST(IntersectStratifications, LabelsInCollationOrderWhateverTheRowOrder) {
  const std::vector<JoinCase> cases = {
      {"three combinations", strat({2, 1, 1, 2}, {"a", "b"}), strat({2, 1, 2, 2}, {"x", "y"}), {3, 1, 2, 3},
       {"a_x", "a_y", "b_y"}},
      {"missing codes become NA", strat({na_integer, 1, 2}, {"b", "c"}), strat({1, 1, 1}, {"x"}), {3, 1, 2},
       {"b_x", "c_x", "NA_x"}},
      {"equal labels of two keys share a stratum", strat({1, 2, 2}, {"1_2", "1"}), strat({1, 2, 1}, {"3", "2_3"}),
       {1, 1, 2}, {"1_2_3", "1_3"}},
      {"lower case first", strat({1, 2}, {"A", "a"}), strat({1, 1}, {"x"}), {2, 1}, {"a_x", "A_x"}},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Velmor j = intersect_stratifications(c.a, c.b);
    EXPECT_EQ(j.codes, c.codes);
    EXPECT_EQ(j.labels, c.labels);
    EXPECT_EQ(j.K, static_cast<std::int32_t>(c.labels.size()));
    expect_same(shared_join(c.a, c.b), j);
  }
}

TEST(IntersectStratifications, HashedPathNumbersAsTheDensePath) {
  // Key space 31 x 31 = 961 <= 4n + 1024 takes the dense table; the same rows
  // with 200 unused labels on each side (201 x 201 > 4n + 1024) take the hash map.
  std::vector<std::int32_t> ca, cb;
  // ca runs 1..30 twice; cb is NA on every seventh row, from row 0.
  for (int r = 0; r < 60; ++r) {
    ca.push_back(r % 30 + 1);
    cb.push_back(r % 7 == 0 ? na_integer : (r * 13) % 30 + 1);
  }
  std::vector<std::string> la, lb, la_wide, lb_wide;
  for (int k = 0; k < 200; ++k) {
    la_wide.push_back("a" + std::to_string(k));
    lb_wide.push_back("B" + std::to_string(k));
    // The narrow label lists are the first 30 of the wide ones, so both runs give the same joined
    // labels.
    if (k < 30) {
      la.push_back(la_wide.back());
      lb.push_back(lb_wide.back());
    }
  }
  const Velmor dense = intersect_stratifications(strat(ca, la), strat(cb, lb));
  const Velmor hashed = intersect_stratifications(strat(ca, la_wide), strat(cb, lb_wide));
  expect_same(hashed, dense);
  expect_same(dense, shared_join(strat(ca, la), strat(cb, lb)));
}

TEST(IntersectStratifications, KeysPastThirtyTwoBitsStayDistinct) {
  // (KA + 1) * (KB + 1) is about 4.9e9: a 32-bit key would wrap and merge rows.
  const std::int32_t big = 70000;
  std::vector<std::string> labels(static_cast<std::size_t>(big));
  for (std::int32_t k = 0; k < big; ++k) labels[static_cast<std::size_t>(k)] = std::to_string(k);
  const Velmor a = strat({big, 1, big, 2}, labels);
  const Velmor b = strat({big, big, 1, na_integer}, labels);
  const Velmor j = intersect_stratifications(a, b);
  EXPECT_EQ(j.K, 4);
  // Row 1 (1, 70000) gives "0_69999" and row 3 (2, NA) gives "1_NA"; sorted order yields codes 4,
  // 1, 3, 2.
  const std::vector<std::string> want = {"0_69999", "1_NA", "69999_0", "69999_69999"};
  EXPECT_EQ(j.labels, want);
  EXPECT_EQ(j.codes, (std::vector<std::int32_t>{4, 1, 3, 2}));
}

TEST(IntersectStratifications, RejectsMismatchAndCodesWithoutLabel) {
  // Unequal lengths fail with code 2.
  EXPECT_VELMOR_ERROR((void)intersect_stratifications(strat({1, 1}, {"a"}), strat({1}, {"x"})), 2,
                      "The two stratifications differ in length.", "两个分层变量的长度不同。");
  // 0, a code above K = 2 and a negative code are all rejected.
  for (std::int32_t bad : {0, 3, -5}) {
    SCOPED_TRACE(bad);
    EXPECT_VELMOR_ERROR((void)intersect_stratifications(strat({1, bad}, {"a", "b"}), strat({1, 1}, {"x"})), 2,
                        "Stratum code without a label.", "层编码没有对应的标签。");
  }
}

}  // namespace
