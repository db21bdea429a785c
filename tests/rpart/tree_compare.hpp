// A tree in R's terms (frame, splits, csplit, cptable, where) and its
// comparison with the R fixtures.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/rpart/fixture.hpp"

namespace rpart_test {

struct FrameRow {
  int node;
  std::string var;
  int n;
  double wt, dev, yval, complexity;
  int ncompete, nsurrogate;
};

struct SplitRow {
  std::string var;
  int count, ncat;
  double improve, index, adj;
};

struct Tree {
  std::vector<long long> rows;  // 0-based input rows used
  std::vector<FrameRow> frame;
  std::vector<SplitRow> splits;
  std::vector<std::vector<int>> csplit;      // R's codes 1 left, 2 none, 3 right
  std::vector<std::vector<double>> cptable;  // R's columns
  std::vector<int> where;
};

// The tree is computed with R's operations in R's order (no long-double
// sums in these routines), so frame, splits and the complexity table are
// compared bit for bit.
inline constexpr double kTol = 0;

inline void expect_close(double expected, double actual, double tol, const std::string& what) {
  EXPECT_LE(rel_diff(expected, actual), tol) << what << ": R " << expected << " ours " << actual;
}

// Compares with <stem>_{frame,splits,csplit,cptable,where}.csv. The
// cross-validated columns are compared with `xtol` (not at all when it is
// negative), the other doubles with `tol`.
inline void expect_tree_equals_r(const Tree& t, const std::string& stem, double xtol,
                                 double tol = kTol) {
  Csv frame = read_csv(stem + "_frame.csv");
  ASSERT_TRUE(frame.found) << stem;
  ASSERT_EQ(t.frame.size(), frame.rows.size()) << stem << " frame rows";
  for (std::size_t r = 0; r < frame.rows.size(); ++r) {
    const FrameRow& f = t.frame[r];
    std::string at = stem + " frame row " + std::to_string(r + 1);
    EXPECT_EQ(f.node, static_cast<int>(frame.number(r, "node"))) << at;
    EXPECT_EQ(f.var, frame.text(r, "var")) << at;
    EXPECT_EQ(f.n, static_cast<int>(frame.number(r, "n"))) << at;
    EXPECT_EQ(f.ncompete, static_cast<int>(frame.number(r, "ncompete"))) << at;
    EXPECT_EQ(f.nsurrogate, static_cast<int>(frame.number(r, "nsurrogate"))) << at;
    expect_close(frame.number(r, "wt"), f.wt, tol, at + " wt");
    expect_close(frame.number(r, "dev"), f.dev, tol, at + " dev");
    expect_close(frame.number(r, "yval"), f.yval, tol, at + " yval");
    expect_close(frame.number(r, "complexity"), f.complexity, tol, at + " complexity");
  }

  Csv splits = read_csv(stem + "_splits.csv");
  ASSERT_EQ(t.splits.size(), splits.rows.size()) << stem << " split rows";
  for (std::size_t r = 0; r < splits.rows.size(); ++r) {
    const SplitRow& s = t.splits[r];
    std::string at = stem + " split row " + std::to_string(r + 1);
    EXPECT_EQ(s.var, splits.text(r, "var")) << at;
    EXPECT_EQ(s.count, static_cast<int>(splits.number(r, "count"))) << at;
    EXPECT_EQ(s.ncat, static_cast<int>(splits.number(r, "ncat"))) << at;
    expect_close(splits.number(r, "improve"), s.improve, tol, at + " improve");
    expect_close(splits.number(r, "index"), s.index, tol, at + " index");
    expect_close(splits.number(r, "adj"), s.adj, tol, at + " adj");
  }

  Csv csplit = read_csv(stem + "_csplit.csv");
  ASSERT_EQ(t.csplit.size(), csplit.rows.size()) << stem << " csplit rows";
  for (std::size_t r = 0; r < csplit.rows.size(); ++r) {
    ASSERT_EQ(t.csplit[r].size(), csplit.header.size()) << stem << " csplit columns";
    for (std::size_t c = 0; c < csplit.header.size(); ++c)
      EXPECT_EQ(t.csplit[r][c], static_cast<int>(csplit.number(r, static_cast<int>(c))))
          << stem << " csplit " << r + 1 << "," << c + 1;
  }

  Csv cp = read_csv(stem + "_cptable.csv");
  ASSERT_EQ(t.cptable.size(), cp.rows.size()) << stem << " cptable rows";
  for (std::size_t r = 0; r < cp.rows.size(); ++r) {
    ASSERT_EQ(t.cptable[r].size(), cp.header.size()) << stem << " cptable columns";
    std::string at = stem + " cptable row " + std::to_string(r + 1);
    expect_close(cp.number(r, "CP"), t.cptable[r][0], tol, at + " CP");
    EXPECT_EQ(cp.number(r, "nsplit"), t.cptable[r][1]) << at;
    expect_close(cp.number(r, "rel_error"), t.cptable[r][2], tol, at + " rel error");
    if (cp.header.size() == 5 && xtol >= 0) {
      expect_close(cp.number(r, "xerror"), t.cptable[r][3], xtol, at + " xerror");
      expect_close(cp.number(r, "xstd"), t.cptable[r][4], xtol, at + " xstd");
    }
  }

  Csv where = read_csv(stem + "_where.csv");
  ASSERT_EQ(t.where.size(), where.rows.size()) << stem << " where";
  ASSERT_EQ(t.rows.size(), where.rows.size()) << stem << " rows";
  for (std::size_t r = 0; r < where.rows.size(); ++r) {
    EXPECT_EQ(t.rows[r], static_cast<long long>(where.number(r, "row"))) << stem << " row " << r;
    EXPECT_EQ(t.where[r], static_cast<int>(where.number(r, "where"))) << stem << " where " << r;
  }
}

}  // namespace rpart_test
