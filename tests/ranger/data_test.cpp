// Forest data: sorting and indexing, distinct values, permuted columns,
// genotype columns and the stores of the concrete classes.
#include <cmath>
#include <limits>
#include <stdexcept>

#include "tests/ranger/support.hpp"

namespace {

using velmor::forest::DataVelmor;

TEST(ForestData, BuildIndexGivesEachValuesPosition) {
  struct Case {
    const char* what;
    std::vector<double> column;
    std::vector<double> distinct;
    std::vector<std::size_t> index;
  };
  // Each case lists the column's sorted distinct values and, for each row, the position of that
  // row's value among them; in "ties and order" the distinct values are -1, 0.5, 3, so row 0
  // (value 3) gets 2 and row 4 (value -1) gets 0.
  const std::vector<Case> cases = {
      {"constant column", {4, 4, 4}, {4}, {0, 0, 0}},
      {"ties and order", {3, -1, 3, 0.5, -1}, {-1, 0.5, 3}, {2, 0, 2, 1, 0}},
      {"single row", {7}, {7}, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> y(c.column.size(), 0);
    // x is read column by column with n rows and p columns, here a single column; y stays zero
    // because only the index of x is checked.
    DataVelmor data(c.column.data(), y.data(), c.column.size(), 1);
    data.build_index();
    // ASSERT rather than EXPECT, because a wrong count would send the loop below to distinct
    // values that do not exist.
    ASSERT_EQ(data.distinct_count(0), c.distinct.size());
    EXPECT_EQ(data.max_distinct_count(), c.distinct.size());
    for (std::size_t k = 0; k < c.distinct.size(); ++k) {
      EXPECT_EQ(data.distinct_value(0, k), c.distinct[k]);
    }
    for (std::size_t row = 0; row < c.column.size(); ++row) {
      EXPECT_EQ(data.index_at(row, 0), c.index[row]);
    }
  }
}

TEST(ForestData, MissingValuesSortLastAndKeepOneNaN) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> x = {2, nan, 1, nan, 2};
  std::vector<double> y(5, 0);
  DataVelmor data(x.data(), y.data(), 5, 1);
  // Set before build_index so that NaN is kept as one distinct value sorted after every number:
  // the distinct values are 1, 2, NaN, the NaN rows 1 and 3 share index 2, and row 2 (value 1)
  // gets 0.
  data.set_missing_values(true);
  data.build_index();
  ASSERT_EQ(data.distinct_count(0), 3u);
  EXPECT_TRUE(std::isnan(data.distinct_value(0, 2)));
  EXPECT_EQ(data.index_at(1, 0), 2u);
  EXPECT_EQ(data.index_at(3, 0), 2u);
  EXPECT_EQ(data.index_at(2, 0), 0u);

  std::vector<double> out;
  std::vector<std::size_t> rows = {0, 1, 2, 3, 4};
  data.distinct_values(out, rows, 0, 0, 5);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  EXPECT_TRUE(std::isnan(out[2]));
  // less_nan puts a number before NaN and calls NaN less than neither a number nor NaN, which
  // keeps sorting with missing values a strict weak order.
  EXPECT_TRUE(ranger::less_nan(1.0, nan));
  EXPECT_FALSE(ranger::less_nan(nan, 1.0));
  EXPECT_FALSE(ranger::less_nan(nan, nan));
}

TEST(ForestData, DistinctValuesAndMinMaxOverARange) {
  std::vector<double> x = {5, 1, 3, 1, 9, 3};
  std::vector<double> y(6, 0);
  DataVelmor data(x.data(), y.data(), 6, 1);
  // The range [1, 5) of this row list picks rows 0, 2, 3, 1 with values 5, 3, 1, 1; rows 4 (value
  // 9) and 5 lie outside, so the distinct values are 1, 3, 5 and min_max gives 1 and 5.
  std::vector<std::size_t> rows = {4, 0, 2, 3, 1, 5};
  std::vector<double> out;
  data.distinct_values(out, rows, 0, 1, 5);  // rows 0, 2, 3, 1
  EXPECT_EQ(out, (std::vector<double>{1, 3, 5}));
  double lo = -100, hi = 100;
  data.min_max(lo, hi, rows, 0, 1, 5);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 5);
  std::vector<std::size_t> none;
  lo = -100;
  hi = 100;
  data.min_max(lo, hi, none, 0, 0, 0);  // an empty list keeps the caller's values
  EXPECT_EQ(lo, -100);
  EXPECT_EQ(hi, 100);
}

TEST(ForestData, PermutedColumnsReadThePermutedRow) {
  std::vector<double> x = {10, 11, 12, 20, 21, 22};
  std::vector<double> y = {0, 1, 2};
  DataVelmor data(x.data(), y.data(), 3, 2);
  data.build_index();
  // Columns p to 2p-1 are permuted copies: column p + c at row r reads column c at row
  // permuted_sample_id(r), so x_at(0, 2) is x_at(2, 0) = 12, and unpermuted_var_id(3) maps back to
  // 1.
  data.set_permuted_sample_ids({2, 0, 1});
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 2; ++c) {
      std::size_t permuted = data.permuted_sample_id(r);
      EXPECT_EQ(data.x_at(r, 2 + c), data.x_at(permuted, c));
      EXPECT_EQ(data.index_at(r, 2 + c), data.index_at(permuted, c));
    }
  }
  EXPECT_EQ(data.unpermuted_var_id(3), 1u);
  EXPECT_EQ(data.distinct_count(3), 3u);
}

TEST(ForestData, NamesAndOrderedFlags) {
  std::vector<double> x = {1, 2, 3, 4};
  std::vector<double> y = {0, 0};
  // With no names given, the constructor names the columns x1 to xp.
  DataVelmor data(x.data(), y.data(), 2, 2);
  EXPECT_EQ(data.variable_names(), (std::vector<std::string>{"x1", "x2"}));
  EXPECT_EQ(data.variable_id("x2"), 1u);
  try {
    data.variable_id("x3");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Variable x3 not found.");
  }
  // Each variable not named as unordered becomes ordered: x1 ordered, x2 unordered.
  data.set_ordered_from_unordered_names({"x2"});
  EXPECT_TRUE(data.is_ordered(0));
  EXPECT_FALSE(data.is_ordered(1));
}

// A plain column and one genotype column of four samples packed in one byte.
class SnpData : public ranger::DataDouble {
 public:
  // set_shape and reserve_memory come before the set_x_at calls so there is storage for the four
  // rows; add_snp_data then adds the genotype column as column 1, giving num_cols 2.
  explicit SnpData(const unsigned char* bytes) {
    set_shape({"a"}, 4);
    reserve_memory(1);
    bool rounded = false;
    for (std::size_t r = 0; r < 4; ++r) {
      set_x_at(0, r, static_cast<double>(r), rounded);
      set_y_at(0, r, static_cast<double>(r), rounded);
    }
    add_snp_data(bytes, 1);
    set_permuted_sample_ids({0, 1, 2, 3});
  }
};

TEST(ForestData, GenotypeCodesFromPackedBytes) {
  // 0b10_01_00_11: codes 2-1, 1-1, 0 (stored 0 counts as 0), 3-1.
  const unsigned char bytes[1] = {0b10010011};
  SnpData data(bytes);
  EXPECT_EQ(data.num_cols(), 2u);
  EXPECT_EQ(data.x_at(0, 1), 1);
  EXPECT_EQ(data.x_at(1, 1), 0);
  EXPECT_EQ(data.x_at(2, 1), 0);
  EXPECT_EQ(data.x_at(3, 1), 2);
  EXPECT_EQ(data.distinct_count(1), 3u);
  EXPECT_EQ(data.max_distinct_count(), 3u);
  std::vector<double> out;
  std::vector<std::size_t> rows = {0, 1};
  // Rows 0 and 1 hold codes 1 and 0, yet all three codes come back, so for the genotype column the
  // list does not depend on the rows asked for.
  data.distinct_values(out, rows, 1, 0, 2);
  EXPECT_EQ(out, (std::vector<double>{0, 1, 2}));

  // Levels ordered by mean response: code 0 has rows 1, 2 (mean 1.5), code 1
  // row 0 (mean 0), code 2 row 3 (mean 3): the order list is {1, 0, 2}, and a
  // code c reads as entry c of it.
  data.order_snp_levels(false);
  EXPECT_EQ(data.x_at(0, 1), 0);  // code 1
  EXPECT_EQ(data.x_at(1, 1), 1);  // code 0
  EXPECT_EQ(data.x_at(3, 1), 2);  // code 2
}

TEST(ForestData, StoresOfTheConcreteClasses) {
  struct Case {
    double value;
    double stored;
    bool rounded;
  };
  const std::vector<Case> chars = {
      {2.7, 2, true}, {-2.7, -2, true}, {127, 127, false}, {128, 127, true}, {-128, -128, false},
      {-129, -128, true}};
  // DataChar keeps values as 8-bit integers: fractions drop their part toward zero and values
  // outside -128 to 127 go to the nearer end, with rounded set in just those cases, while 127 and
  // -128 fit exactly.
  for (const auto& c : chars) {
    ranger::DataChar data;
    data.set_shape({"a"}, 1);
    data.reserve_memory(1);
    bool rounded = false;
    data.set_x_at(0, 0, c.value, rounded);
    EXPECT_EQ(data.x_at(0, 0), c.stored) << c.value;
    EXPECT_EQ(rounded, c.rounded) << c.value;
  }
  ranger::DataFloat f;
  f.set_shape({"a"}, 1);
  f.reserve_memory(1);
  bool rounded = false;
  // The float store narrows 0.1 to 0.1f without setting rounded, so this narrowing is not reported
  // as rounding.
  f.set_y_at(0, 0, 0.1, rounded);
  EXPECT_EQ(f.y_at(0, 0), static_cast<double>(0.1f));
  EXPECT_FALSE(rounded);
}

}  // namespace
