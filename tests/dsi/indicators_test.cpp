// q, η, θ, accuracy, the model orders, labels and diagnostics.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "core/context.hpp"
#include "dsi_support.hpp"
#include "methods/dsi/indicators.hpp"
#include "methods/dsi/labels.hpp"
#include "methods/dsi/neighbours.hpp"
#include "methods/dsi/stratify.hpp"
#include "rcompat/rinterface.hpp"
#include "support/numbers.hpp"

namespace velmor::methods::dsi {
namespace {

using velmor::testing::dsi_points;
using velmor::testing::near_rel;
using velmor::testing::same_bits;
using velmor::testing::status_of;

using velmor::testing::kNaN;

// Scans the whole oracle file on every call and returns the second field of the first row whose
// first field equals the key. A missing key records a non-fatal failure and returns 0.0, so the
// test goes on and fails on the comparison instead of aborting.
double oracle(const std::string& what) {
  for (const auto& r : velmor::testing::read_csv("dsi/q_accuracy.csv")) {
    if (r.at(0) == what) return velmor::testing::to_double(r.at(1));
  }
  ADD_FAILURE() << "no oracle value " << what;
  return 0.0;
}

// Column 1 of each kmeans.csv row is read as a cluster id, and stratum_codes fills v from the ids
// in row order.
Velmor seed42_clusters() {
  Velmor v;
  std::vector<std::int32_t> ids;
  for (const auto& r : velmor::testing::read_csv("dsi/kmeans.csv")) ids.push_back(std::stoi(r.at(1)));
  stratum_codes(ids, v);
  return v;
}

// Each q and each accuracy metric must agree with the oracle value to a relative 1e-12, using
// near_rel.
TEST(DsiIndicators, QAndAccuracyEqualRFormulas) {
  const auto d = dsi_points();
  const Velmor v = seed42_clusters();
  EXPECT_TRUE(near_rel(q_statistic_of(d.y, v), oracle("q_y"), 1e-12));
  EXPECT_TRUE(near_rel(q_statistic_of(d.r1, v), oracle("q_r1"), 1e-12));
  EXPECT_TRUE(near_rel(q_statistic_of(d.r2, v), oracle("q_r2"), 1e-12));

  // Every oracle key is built as "acc_<tag>_<metric>", so the "ra" case reads the values computed
  // for this altered copy of r1.
  std::vector<double> ra = d.r1;  // two NA and one infinite pair left out
  ra[2] = R_NaReal;
  ra[49] = R_NaReal;
  ra[6] = std::numeric_limits<double>::infinity();
  struct Case {
    const char* tag;
    const std::vector<double>* r;
  };
  // The cases hold pointers, so d.r2 and ra are not copied for each loop pass.
  for (const Case& c : {Case{"r2", &d.r2}, Case{"ra", &ra}}) {
    SCOPED_TRACE(c.tag);
    const std::string pre = std::string("acc_") + c.tag + "_";
    const ModelAccuracy a = accuracy_metrics(d.y, *c.r);
    // n is stored in the oracle file as a double and is cast before the exact comparison.
    EXPECT_EQ(a.n, static_cast<std::int32_t>(oracle(pre + "n")));
    EXPECT_TRUE(near_rel(a.r2, oracle(pre + "r2"), 1e-12));
    EXPECT_TRUE(near_rel(a.rmse, oracle(pre + "rmse"), 1e-12));
    EXPECT_TRUE(near_rel(a.mae, oracle(pre + "mae"), 1e-12));
  }
}

TEST(DsiIndicators, AccuracyEdgeCases) {
  // Each pair has one NaN side, so no pair is kept; n is 0 and all three metrics come out NaN.
  const ModelAccuracy none = accuracy_metrics(std::vector<double>{kNaN, 1.0}, std::vector<double>{1.0, kNaN});
  EXPECT_EQ(none.n, 0);
  EXPECT_TRUE(std::isnan(none.r2) && std::isnan(none.rmse) && std::isnan(none.mae));
  // A constant kept response: SST = 0, so R² is -Inf, or NaN with SSE = 0 too.
  const ModelAccuracy flat = accuracy_metrics(std::vector<double>{2, 2, 2}, std::vector<double>{1, 0, -1});
  EXPECT_EQ(flat.r2, -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(accuracy_metrics(std::vector<double>{2, 2}, std::vector<double>{0, 0}).r2));
  // The lengths 2 and 1 differ, and status_of must report status 2 for the thrown error.
  EXPECT_EQ(status_of([] { accuracy_metrics(std::vector<double>{1, 2}, std::vector<double>{1}); }), 2);
}

// The reference runs in Mode::serial on one thread with the last flag true. Normal mode at 1, 2
// and 8 threads with the flag false must then reproduce every Moran pair and every q bit for bit,
// so the thread count cannot change the results.
TEST(DsiIndicators, LoopGivesTheSameBitsSeriallyAndAtAnyThreadCount) {
  const auto d = dsi_points();
  const Velmor v = seed42_clusters();
  const std::vector<std::span<const double>> vars{d.y, d.r1, d.r2};
  Context serial(1, Mode::serial);
  // The k = 8 great-circle table is built once and shared by every run, so only
  // variable_indicators varies.
  const auto table = knn_neighbors(serial, d.lon, d.lat, 8, Distance::kGreatCircle, true);
  const VariableIndicators want = variable_indicators(serial, vars, table, v, true);
  for (int threads : {1, 2, 8}) {
    Context ctx(threads, Mode::normal);
    const VariableIndicators got = variable_indicators(ctx, vars, table, v, false);
    for (std::size_t i = 0; i < vars.size(); ++i) {
      EXPECT_TRUE(same_bits(got.moran[i].first, want.moran[i].first));
      EXPECT_TRUE(same_bits(got.moran[i].second, want.moran[i].second));
      EXPECT_TRUE(same_bits(got.q[i], want.q[i]));
    }
  }
  // The q from the loop must also equal the standalone q_statistic_of bit for bit.
  EXPECT_TRUE(same_bits(want.q[0], q_statistic_of(d.y, v)));
}

TEST(DsiIndicators, CancellationInTheLoop) {
  const auto d = dsi_points();
  const Velmor v = seed42_clusters();
  Context plain(2, Mode::normal);
  // The table is built on a context that does not cancel, so cancellation can only happen inside
  // variable_indicators.
  const auto table = knn_neighbors(plain, d.lon, d.lat, 4, Distance::kGreatCircle, false);
  for (Mode mode : {Mode::serial, Mode::normal}) {
    auto ctx = velmor::testing::cancelling_context(mode);
    // In both modes the host answers true at the first question, and the call must end with status
    // 5.
    EXPECT_EQ(status_of([&] { variable_indicators(*ctx, {d.y, d.r1}, table, v, mode == Mode::serial); }), 5);
  }
}

TEST(DsiIndicators, ExplainedShareAndTheta) {
  struct Share {
    double a, b, eta;  // NaN eta: NA expected
  };
  // The expected eta is (a − b) / a: 0.5 and 0.1 give 0.8, and −0.5 and 0.1 give 1.2. An NA on
  // either side gives NA, and so does a = 5e-9 with b = 0.
  const Share shares[] = {{0.5, 0.1, 0.8}, {0.5, 0.7, (0.5 - 0.7) / 0.5}, {5e-9, 0.0, kNaN},
                          {R_NaReal, 0.1, kNaN}, {0.5, R_NaReal, kNaN}, {-0.5, 0.1, (-0.5 - 0.1) / -0.5}};
  for (const Share& s : shares) {
    const double got = explained_share(s.a, s.b);
    if (std::isnan(s.eta)) {
      EXPECT_TRUE(R_IsNA(got)) << s.a << " " << s.b;
    } else {
      EXPECT_EQ(got, s.eta) << s.a << " " << s.b;
    }
  }
  struct Theta {
    double ea, eh, lo, probable, hi;
  };
  // In the first row, lo is min(0.6, 0.2) = 0.2, probable is max = 0.6, and hi is 1 − (1 − 0.6)(1
  // − 0.2) = 0.68. When one side is NA, all three bounds reduce to the other value. When both are
  // NA, all three are NA.
  const Theta thetas[] = {
      {0.6, 0.2, 0.2, 0.6, 1.0 - 0.4 * 0.8},
      {R_NaReal, 0.3, 0.3, 0.3, 1.0 - (1.0 - 0.3)},
      {0.3, R_NaReal, 0.3, 0.3, 1.0 - (1.0 - 0.3)},
      {-0.2, 0.5, -0.2, 0.5, 1.0 - 1.2 * 0.5},
      {R_NaReal, R_NaReal, kNaN, kNaN, kNaN},
  };
  for (const Theta& t : thetas) {
    ModelResult m;
    // The sentinel shows that theta_bounds writes only the theta fields.
    m.delta0_q = 7.0;  // not touched
    theta_bounds(m, t.ea, t.eh);
    EXPECT_EQ(m.delta0_q, 7.0);
    if (std::isnan(t.lo)) {
      EXPECT_TRUE(R_IsNA(m.theta_min) && R_IsNA(m.theta_probable) && R_IsNA(m.theta_max));
    } else {
      // EXPECT_EQ compares exactly, so the bounds must come out of the same arithmetic as the
      // table expressions.
      EXPECT_EQ(m.theta_min, t.lo);
      EXPECT_EQ(m.theta_probable, t.probable);
      EXPECT_EQ(m.theta_max, t.hi);
    }
  }
}

// Only the label, theta_max, theta_probable and moran_p_data are set; every other field keeps its
// default.
ModelResult model(const std::string& label, double hi, double probable) {
  ModelResult m;
  m.label = label;
  m.theta_max = hi;
  m.theta_probable = probable;
  m.moran_p_data = 0.01;
  return m;
}

TEST(DsiIndicators, ModelOrders) {
  struct Case {
    const char* what;
    std::vector<ModelResult> models;
    std::vector<std::int64_t> by_theta, by_theta_label;
  };
  // In the first case, m1 and m3 tie on theta_max 0.5. By theta, m3 comes first because its
  // probable of 0.4 is higher, and NaN goes last. With labels, the tie is broken as m1 before m3.
  // In the second case, b comes before a by probable but after a by label. Full ties keep the
  // input order, and an empty input gives an empty order.
  const Case cases[] = {
      {"NaN last, ties by probable", {model("m1", 0.5, 0.2), model("m2", kNaN, 0.9), model("m3", 0.5, 0.4)},
       {2, 0, 1}, {0, 2, 1}},
      {"ties by label", {model("b", 0.3, 0.9), model("a", 0.3, 0.1), model("c", 0.5, 0.0)}, {2, 0, 1}, {2, 1, 0}},
      {"full ties keep model order", {model("x", kNaN, kNaN), model("x", kNaN, kNaN)}, {0, 1}, {0, 1}},
      {"none", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(order_by_theta(c.models), c.by_theta);
    EXPECT_EQ(order_by_theta_then_label(c.models), c.by_theta_label);
  }
}

// Every pair is checked in both directions, and each item is checked against itself, so
// collate_less must be a strict order. For example, "abc" < "ABC" < "abcd" shows that case only
// breaks ties between otherwise equal strings.
TEST(DsiLabels, Collation) {
  // Each list is in collation order.
  const std::vector<std::vector<std::string>> lists = {
      {"a_x", "a-x", "ax", "b10", "B2"},
      {"abc", "ABC", "abcd"},
      {" ", "_", "$", "\x01", "0", "9", "a", "A", "z", "\x80", "\xff"},
      {"aB", "Ab", "AB"},
      {"", "a"},
  };
  for (const auto& list : lists) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_FALSE(collate_less(list[i], list[i])) << list[i];
      for (std::size_t j = i + 1; j < list.size(); ++j) {
        EXPECT_TRUE(collate_less(list[i], list[j])) << list[i] << " < " << list[j];
        EXPECT_FALSE(collate_less(list[j], list[i])) << list[j] << " !< " << list[i];
      }
    }
  }
}

TEST(DsiLabels, ModelLabels) {
  struct Case {
    std::vector<std::string> columns;
    bool predictions;
    std::vector<std::string> labels;
  };
  // The prediction prefixes Pred_ and predicted_ are stripped, and the bare name "prediction"
  // becomes "model". For residual columns, error_ and Residual_ are stripped and the bare names
  // become "model". "error_" leaves an empty label, and repeated labels get ".1".
  const Case cases[] = {
      {{"Pred_rf", "prediction", "predicted_gbm", "predictor"}, true, {"rf", "model", "gbm", "predictor"}},
      {{"error_lm", "Residual_lm", "error"}, false, {"lm", "lm.1", "model"}},
      {{"error_", "errorx", "RESIDUAL", "pred_a"}, false, {"", "errorx", "model", "pred_a"}},
      {{"res", "res"}, false, {"res", "res.1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(model_labels(c.columns, c.predictions), c.labels);
}

TEST(DsiLabels, MakeUniqueEqualsR) {
  std::ifstream in(velmor::testing::oracle_path("dsi/make_unique.txt"));
  // The split keeps empty fields, so "a||b" yields three names, the middle one empty.
  auto split = [](const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char ch : s) {
      if (ch == '|') {
        out.push_back(cur);
        cur.clear();
      } else {
        cur += ch;
      }
    }
    out.push_back(cur);
    return out;
  };
  int cases = 0;
  for (std::string line; std::getline(in, line);) {
    const auto semi = line.find(';');
    // Each line holds the input names, a ';', then the names R returned; both sides are split on
    // '|'.
    EXPECT_EQ(make_unique_names(split(line.substr(0, semi))), split(line.substr(semi + 1))) << line;
    ++cases;
  }
  // The count guards against a missing or empty oracle file, which would otherwise pass with no
  // checks.
  EXPECT_GT(cases, 0);
}

ModelResult diag(const std::string& label, double p, double ea, double eh) {
  ModelResult m;
  m.label = label;
  m.moran_p_data = p;
  m.eta_autocorrelation = ea;
  m.eta_heterogeneity = eh;
  // The theta fields are derived from the same eta values, so the wide-theta check sees consistent
  // bounds.
  theta_bounds(m, ea, eh);
  return m;
}

TEST(DsiLabels, Diagnostics) {
  const std::string neg_en =
      ". These models leave residuals with more spatial structure than the response itself — a substantive finding, "
      "not an error.";
  const std::string neg_zh = "。这些模型的残差比因变量本身保留了更多空间结构——这是实质性的结论,不是错误。";
  const std::string wide_en = ". Each of these models handles one spatial characteristic well and the other poorly.";
  const std::string wide_zh = "。这些模型对一种空间特征处理得好,对另一种处理得差。";
  const DiagnosticRow none{"none", "", "No diagnostic flags raised.", "没有诊断提示。"};
  const DiagnosticRow no_auto{
      "no_autocorrelation", "",
      "The response shows no significant spatial autocorrelation (p > 0.05). eta for autocorrelation is not "
      "interpretable; rely on the heterogeneity component alone.",
      "因变量没有显著的空间自相关(p > 0.05)。自相关的 η 无法解释;请只依据异质性部分。"};
  struct Case {
    const char* what;
    std::vector<ModelResult> models;
    std::vector<DiagnosticRow> rows;
  };
  // An NA Moran p, or both etas NA, raises no flag, and a p above 0.05 raises no_autocorrelation.
  // Negative etas list the models joined by ", ". Model x has theta from −0.2 to 0.4 and raises
  // all three flags, in the order no_autocorrelation, negative_eta, wide_theta.
  const Case cases[] = {
      {"nothing to flag", {diag("m", R_NaReal, 0.3, 0.4)}, {none}},
      {"constant residual never flagged", {diag("c", 0.01, R_NaReal, R_NaReal)}, {none}},
      {"p above 0.05", {diag("m", 0.2, 0.3, 0.4)}, {no_auto}},
      {"two negative", {diag("lm", 0.01, -0.1, 0.2), diag("rf", 0.01, 0.2, -0.3)},
       {{"negative_eta", "lm, rf", "Negative eta for: lm, rf" + neg_en, "η 为负的模型:lm, rf" + neg_zh}}},
      {"negative and wide", {diag("x", 0.5, -0.2, 0.5)},
       {no_auto,
        {"negative_eta", "x", "Negative eta for: x" + neg_en, "η 为负的模型:x" + neg_zh},
        {"wide_theta", "x", "Wide theta range for: x" + wide_en, "θ 范围很宽的模型:x" + wide_zh}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto rows = diagnose_models(c.models);
    // ASSERT stops the case before indexing past the shorter list.
    ASSERT_EQ(rows.size(), c.rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].flag, c.rows[i].flag);
      EXPECT_EQ(rows[i].models, c.rows[i].models);
      EXPECT_EQ(rows[i].en, c.rows[i].en);
      EXPECT_EQ(rows[i].zh, c.rows[i].zh);
    }
  }
  // join_labels gives an empty string for no labels and ", " between labels otherwise.
  EXPECT_EQ(join_labels({}), "");
  EXPECT_EQ(join_labels({"a", "b", "c"}), "a, b, c");
}

}  // namespace
}  // namespace velmor::methods::dsi
