/*
 * Checks add_member_columns, which appends one output column per (name, member pointer) pair of a
 * record type. Records are read in vector order or through a list of row indices that may skip
 * rows and reorder them, and an empty record list still yields a column with no values.
 */
#include "core/record_columns.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Row {
  std::string name;
  std::int32_t count = 0;
  double value = 0.0;
};

const std::vector<Row> kRows = {{"a", 1, 0.5}, {"b", 2, -0.0}, {"c", 3, 2.5}};

TEST(RecordColumns, OneColumnPerMemberInRecordOrderOrInTheGivenOrder) {
  velmor::Output t;
  velmor::add_member_columns<std::string>(t, kRows, {{"name", &Row::name}});
  // Row indices 2 then 0: count reads (3, 1) and value reads (2.5, 0.5), while row 1 with its -0.0
  // is never read.
  const std::vector<std::int64_t> order = {2, 0};
  velmor::add_member_columns<std::int32_t>(t, kRows, order, {{"count", &Row::count}});
  // Two entries naming the same member make two columns, which brings the total to four.
  velmor::add_member_columns<double>(t, kRows, order, {{"value", &Row::value}, {"again", &Row::value}});
  ASSERT_EQ(t.columns.size(), 4u);
  EXPECT_EQ(t.columns[0].name, "name");
  EXPECT_EQ(t.columns[0].string_values,
            (std::vector<std::optional<std::string>>{std::string("a"), std::string("b"), std::string("c")}));
  EXPECT_EQ(t.columns[1].int_values, (std::vector<std::int32_t>{3, 1}));
  EXPECT_EQ(t.columns[2].double_values, (std::vector<double>{2.5, 0.5}));
  EXPECT_EQ(t.columns[3].name, "again");
}

TEST(RecordColumns, NoRecordsGiveEmptyColumns) {
  velmor::Output t;
  velmor::add_member_columns<double>(t, std::vector<Row>{}, {{"value", &Row::value}});
  ASSERT_EQ(t.columns.size(), 1u);
  EXPECT_TRUE(t.columns[0].double_values.empty());
}

}  // namespace
