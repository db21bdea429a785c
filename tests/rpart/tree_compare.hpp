// A tree in R's terms (frame, splits, csplit, cptable, where) and its
// comparison with the R fixtures.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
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

// A value formed as a difference of larger ones (a deviance below the root's,
// a complexity or an improvement): relative to the larger of itself and
// `scale`, the size of what was subtracted. The same as expect_close when tol
// is 0.
inline void expect_close_scaled(double expected, double actual, double tol, double scale,
                                const std::string& what) {
  if (tol == 0 || std::isnan(expected) || std::isnan(actual) ||
      !(std::fabs(expected) < std::fabs(scale))) {
    expect_close(expected, actual, tol, what);
    return;
  }
  EXPECT_LE(std::fabs(expected - actual), tol * std::fabs(scale))
      << what << ": R " << expected << " ours " << actual << " (scale " << scale << ")";
}

// R's tables of one fit.
struct RTables {
  Csv frame, splits, csplit, cptable, where;
};

// The rows of a table of many fits whose `case` column equals `id`, without
// that column. Columns that other fits have and this one lacks (a cptable
// without folds, the estimates of fewer classes) are NA throughout: dropped.
inline Csv rows_of_case(const Csv& all, const std::string& id) {
  Csv out;
  out.found = all.found;
  const int key = all.column("case");
  for (std::size_t c = 0; c < all.header.size(); ++c)
    if (static_cast<int>(c) != key) out.header.push_back(all.header[c]);
  for (const auto& row : all.rows) {
    if (key < 0 || row[static_cast<std::size_t>(key)] != id) continue;
    std::vector<std::string> cells;
    for (std::size_t c = 0; c < row.size(); ++c)
      if (static_cast<int>(c) != key) cells.push_back(row[c]);
    out.rows.push_back(cells);
  }
  for (std::size_t c = out.header.size(); c-- > 0;) {
    bool all_na = !out.rows.empty();
    for (const auto& row : out.rows) all_na = all_na && c < row.size() && row[c] == "NA";
    if (!all_na) continue;
    out.header.erase(out.header.begin() + static_cast<std::ptrdiff_t>(c));
    for (auto& row : out.rows) row.erase(row.begin() + static_cast<std::ptrdiff_t>(c));
  }
  return out;
}

inline void expect_tree_equals_tables(const Tree& t, const RTables& tables,
                                      const std::string& stem, double xtol, double tol);

// Compares with <stem>_{frame,splits,csplit,cptable,where}.csv. The
// cross-validated columns are compared with `xtol` (not at all when it is
// negative), the other doubles with `tol`.
inline void expect_tree_equals_r(const Tree& t, const std::string& stem, double xtol,
                                 double tol = kTol) {
  RTables tables{read_csv(stem + "_frame.csv"), read_csv(stem + "_splits.csv"),
                 read_csv(stem + "_csplit.csv"), read_csv(stem + "_cptable.csv"),
                 read_csv(stem + "_where.csv")};
  ASSERT_TRUE(tables.frame.found) << stem;
  expect_tree_equals_tables(t, tables, stem, xtol, tol);
}

// Deviances, improvements and complexities are compared relative to the
// root's deviance (complexities and cp values are already fractions of it).
inline void expect_tree_equals_tables(const Tree& t, const RTables& tables,
                                      const std::string& stem, double xtol, double tol) {
  const Csv& frame = tables.frame;
  ASSERT_EQ(t.frame.size(), frame.rows.size()) << stem << " frame rows";
  const double root_risk = frame.rows.empty() ? 0 : frame.number(0, "dev");
  for (std::size_t r = 0; r < frame.rows.size(); ++r) {
    const FrameRow& f = t.frame[r];
    std::string at = stem + " frame row " + std::to_string(r + 1);
    EXPECT_EQ(f.node, static_cast<int>(frame.number(r, "node"))) << at;
    EXPECT_EQ(f.var, frame.text(r, "var")) << at;
    EXPECT_EQ(f.n, static_cast<int>(frame.number(r, "n"))) << at;
    EXPECT_EQ(f.ncompete, static_cast<int>(frame.number(r, "ncompete"))) << at;
    EXPECT_EQ(f.nsurrogate, static_cast<int>(frame.number(r, "nsurrogate"))) << at;
    expect_close(frame.number(r, "wt"), f.wt, tol, at + " wt");
    expect_close_scaled(frame.number(r, "dev"), f.dev, tol, root_risk, at + " dev");
    expect_close(frame.number(r, "yval"), f.yval, tol, at + " yval");
    expect_close_scaled(frame.number(r, "complexity"), f.complexity, tol, 1, at + " complexity");
  }

  const Csv& splits = tables.splits;
  ASSERT_EQ(t.splits.size(), splits.rows.size()) << stem << " split rows";
  for (std::size_t r = 0; r < splits.rows.size(); ++r) {
    const SplitRow& s = t.splits[r];
    std::string at = stem + " split row " + std::to_string(r + 1);
    EXPECT_EQ(s.var, splits.text(r, "var")) << at;
    EXPECT_EQ(s.count, static_cast<int>(splits.number(r, "count"))) << at;
    EXPECT_EQ(s.ncat, static_cast<int>(splits.number(r, "ncat"))) << at;
    expect_close_scaled(splits.number(r, "improve"), s.improve, tol, root_risk, at + " improve");
    expect_close(splits.number(r, "index"), s.index, tol, at + " index");
    expect_close(splits.number(r, "adj"), s.adj, tol, at + " adj");
  }

  const Csv& csplit = tables.csplit;
  ASSERT_EQ(t.csplit.size(), csplit.rows.size()) << stem << " csplit rows";
  for (std::size_t r = 0; r < csplit.rows.size(); ++r) {
    ASSERT_EQ(t.csplit[r].size(), csplit.header.size()) << stem << " csplit columns";
    for (std::size_t c = 0; c < csplit.header.size(); ++c)
      EXPECT_EQ(t.csplit[r][c], static_cast<int>(csplit.number(r, static_cast<int>(c))))
          << stem << " csplit " << r + 1 << "," << c + 1;
  }

  const Csv& cp = tables.cptable;
  ASSERT_EQ(t.cptable.size(), cp.rows.size()) << stem << " cptable rows";
  for (std::size_t r = 0; r < cp.rows.size(); ++r) {
    ASSERT_EQ(t.cptable[r].size(), cp.header.size()) << stem << " cptable columns";
    std::string at = stem + " cptable row " + std::to_string(r + 1);
    expect_close_scaled(cp.number(r, "CP"), t.cptable[r][0], tol, 1, at + " CP");
    EXPECT_EQ(cp.number(r, "nsplit"), t.cptable[r][1]) << at;
    expect_close(cp.number(r, "rel_error"), t.cptable[r][2], tol, at + " rel error");
    if (cp.header.size() == 5 && xtol >= 0) {
      expect_close(cp.number(r, "xerror"), t.cptable[r][3], xtol, at + " xerror");
      expect_close(cp.number(r, "xstd"), t.cptable[r][4], xtol, at + " xstd");
    }
  }

  const Csv& where = tables.where;
  ASSERT_EQ(t.where.size(), where.rows.size()) << stem << " where";
  ASSERT_EQ(t.rows.size(), where.rows.size()) << stem << " rows";
  for (std::size_t r = 0; r < where.rows.size(); ++r) {
    EXPECT_EQ(t.rows[r], static_cast<long long>(where.number(r, "row"))) << stem << " row " << r;
    EXPECT_EQ(t.where[r], static_cast<int>(where.number(r, "where"))) << stem << " where " << r;
  }
}

}  // namespace rpart_test
