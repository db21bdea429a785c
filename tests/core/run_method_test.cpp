/*
 * Drives methods through run_method and reads back the C result record: status, texts in both
 * languages, outputs, documents, log lines and progress. Most tests run the hidden __example_mean
 * on a five-column C table. run_test goes through run_method_in with a local entry table, so test
 * methods that log, throw, cancel or return bad outputs meet the same handlers. ProgressLog
 * captures each callback and supplies the answer that can cancel a run, and reports_of removes
 * heartbeats before comparing. Statuses seen are 0 success, 1 bad request or parameters, 2 bad
 * input, 3 unknown method, 4 not built, 5 cancelled, 6 computation error and 7 internal error.
 */
#include "core/run_method.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/registry.hpp"
#include "core/thread_pool.hpp"
#include "support/result_wire.hpp"

namespace {

using velmor::na_integer;

using ResultPtr = velmor::testing::OwnedResult;

// The example table: integer a = (1, 2, NA), double b = (1.5, 2.5, 3.5), and
// text, logical and categorical columns that the example method skips.
struct ExampleInput {
  std::vector<std::int32_t> a = {1, 2, na_integer};
  std::vector<double> b = {1.5, 2.5, 3.5};
  // A null pointer is a missing text.
  std::vector<const char*> s = {"x", nullptr, "z"};
  std::vector<std::int32_t> logic = {1, 0, na_integer};
  // Codes index labels from 1: 1 is lo, 2 is hi.
  std::vector<std::int32_t> codes = {1, 2, 1};
  std::vector<const char*> labels = {"lo", "hi"};
  // The column records below point into the vectors above, so their data lives as long as this
  // struct.
  velmor_column cols[5] = {};
  // Table name data, five columns, three rows.
  velmor_table table{"data", cols, 5, 3};

  ExampleInput() {
    // Record layout: name, type code, length, then doubles, ints, strings and labels pointers and
    // the label count; each column sets only the slots its type uses, and categorical c keeps its
    // codes in the ints slot.
    cols[0] = {"a", 1, 3, nullptr, a.data(), nullptr, nullptr, 0};
    cols[1] = {"b", 0, 3, b.data(), nullptr, nullptr, nullptr, 0};
    cols[2] = {"s", 4, 3, nullptr, nullptr, s.data(), nullptr, 0};
    cols[3] = {"l", 2, 3, nullptr, logic.data(), nullptr, nullptr, 0};
    cols[4] = {"c", 3, 3, nullptr, codes.data(), nullptr, labels.data(), 2};
  }
};

// One callback: its fraction and its text, with nullopt when the callback passed a null text.
struct Progress {
  double fraction;
  std::optional<std::string> text;
};

struct ProgressLog {
  std::vector<Progress> records;
  int answer = 0;  // what the callback returns
  // Static with a void* user argument so it can be passed as a C callback. The user pointer is the
  // log itself, and the returned answer reaches run_method unchanged; 1 makes the run end with
  // status 5 in the tests below.
  static int callback(void* user, double fraction, const char* text) {
    auto* self = static_cast<ProgressLog*>(user);
    // A null text stays distinct from an empty one.
    self->records.push_back({fraction, text ? std::optional<std::string>(text) : std::nullopt});
    return self->answer;
  }
};

// The method's own reports: heartbeats left out. A heartbeat re-sends the last
// record unchanged ((0, no text) before the first report), and a slow machine
// may send one between any two reports.
std::vector<Progress> reports_of(const ProgressLog& log) {
  std::vector<Progress> out;
  for (const auto& p : log.records) {
    // Seeding with (0, no text) drops heartbeats sent before the first report; a record equal to
    // the last kept one is skipped, including a real report that repeats the previous one exactly.
    const Progress& last = out.empty() ? Progress{0.0, std::nullopt} : out.back();
    if (p.fraction == last.fraction && p.text == last.text) continue;
    out.push_back(p);
  }
  return out;
}

// Hands the raw record to OwnedResult so it is freed after the test. The callback is passed only
// when a log is given, and the log goes with it as the user pointer.
ResultPtr run(const char* method, const char* params, const velmor_table* tables, int n,
              const velmor_options* options = nullptr, ProgressLog* progress = nullptr) {
  return ResultPtr(velmor::run_method(method, params, tables, n, options,
                                      progress ? &ProgressLog::callback : nullptr, progress));
}

// Column of output number output, as laid out in the C record.
const velmor_column& col(const velmor_result& r, int output, int column) {
  return r.outputs[output].table.columns[column];
}

TEST(ExampleMean, MeansTableDocumentMessageAndProgress) {
  ExampleInput in;
  ProgressLog progress;
  // Empty params select every numeric column, here a and b, with na_rm false; s, l and c are
  // skipped.
  auto r = run("__example_mean", "{}", &in.table, 1, nullptr, &progress);
  ASSERT_EQ(r->status, 0) << r->message_en;
  EXPECT_STREQ(r->message_en, "");
  EXPECT_STREQ(r->message_zh, "");

  ASSERT_EQ(r->n_outputs, 1);
  const velmor_output& out = r->outputs[0];
  EXPECT_STREQ(out.id, "means");
  EXPECT_EQ(out.kind, 0);
  EXPECT_STREQ(out.input, "");
  EXPECT_STREQ(out.table.name, "means");
  ASSERT_EQ(out.table.n_columns, 3);
  // One row per selected column, so two rows.
  EXPECT_EQ(out.table.n_rows, 2);
  EXPECT_STREQ(col(*r, 0, 0).name, "column");
  EXPECT_EQ(col(*r, 0, 0).type, 4);
  EXPECT_STREQ(col(*r, 0, 0).strings[0], "a");
  EXPECT_STREQ(col(*r, 0, 0).strings[1], "b");
  EXPECT_STREQ(col(*r, 0, 1).name, "mean");
  EXPECT_EQ(col(*r, 0, 1).type, 0);
  // a holds an NA and na_rm is false: R's mean is NA. b: 7.5 / 3 = 2.5 exactly.
  EXPECT_TRUE(velmor_is_na_real(col(*r, 0, 1).doubles[0]));
  EXPECT_EQ(col(*r, 0, 1).doubles[1], 2.5);
  EXPECT_STREQ(col(*r, 0, 2).name, "n");
  EXPECT_EQ(col(*r, 0, 2).type, 1);
  // With na_rm false, n counts every row, including the NA in a: 3 for both columns.
  EXPECT_EQ(col(*r, 0, 2).ints[0], 3);
  EXPECT_EQ(col(*r, 0, 2).ints[1], 3);

  ASSERT_EQ(r->n_documents, 1);
  EXPECT_STREQ(r->documents[0].key, "means_chart");
  // The NA mean of a is written as null in the chart's y values.
  EXPECT_STREQ(r->documents[0].json, R"({"type":"bar","x":["a","b"],"y":[null,2.5]})");

  ASSERT_EQ(r->n_messages, 1);
  EXPECT_EQ(r->messages[0].kind, 0);
  EXPECT_STREQ(r->messages[0].en, "Computed 2 column means.");
  EXPECT_STREQ(r->messages[0].zh, "已计算 2 个字段的均值。");

  // The method reports before each column with that column's name, at fraction i/2 for column i,
  // then 1 with no text: (0, a), (0.5, b), (1).
  const std::vector<Progress> reports = reports_of(progress);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].fraction, 0.0);
  EXPECT_EQ(reports[0].text, "a");
  EXPECT_EQ(reports[1].fraction, 0.5);
  EXPECT_EQ(reports[1].text, "b");
  EXPECT_EQ(reports[2].fraction, 1.0);
  EXPECT_FALSE(reports[2].text.has_value());
}

// The remaining behaviours of the example method, one row each.
TEST(ExampleMean, EdgeCases) {
  struct Case {
    const char* what;
    const char* params;
    int status;
    const char* text;                     // English result text (status != 0)
    std::vector<std::string> names;       // rows of "means" (status 0)
    std::vector<std::optional<double>> means;  // nullopt: NA
    std::vector<std::int32_t> counts;
    const char* chart;
  };
  // columns takes one text or an array, and duplicates and the given order are kept; null selects
  // all columns, and a _host key is accepted beside it. Parameter errors give status 1, and field
  // problems give status 2. With na_rm true, the NA in a is left out, so the mean is (1 + 2) / 2 =
  // 1.5 and n is 2.
  const Case cases[] = {
      {"na_rm true", R"({"na_rm":true})", 0, "", {"a", "b"}, {1.5, 2.5}, {2, 3},
       R"({"type":"bar","x":["a","b"],"y":[1.5,2.5]})"},
      {"one text selects one column", R"({"columns":"b"})", 0, "", {"b"}, {2.5}, {3},
       R"({"type":"bar","x":["b"],"y":[2.5]})"},
      {"a name given twice", R"({"columns":["b","b"]})", 0, "", {"b", "b"}, {2.5, 2.5}, {3, 3},
       R"({"type":"bar","x":["b","b"],"y":[2.5,2.5]})"},
      {"given order is kept", R"({"columns":["b","a"],"na_rm":true})", 0, "", {"b", "a"}, {2.5, 1.5},
       {3, 2}, R"({"type":"bar","x":["b","a"],"y":[2.5,1.5]})"},
      {"null columns select all", R"({"columns":null,"_host":1})", 0, "", {"a", "b"}, {std::nullopt, 2.5},
       {3, 3}, nullptr},
      {"unknown key", R"({"column":"b"})", 1, "Unknown parameter 'column'.", {}, {}, {}, nullptr},
      {"na_rm not boolean", R"({"na_rm":1})", 1, nullptr, {}, {}, {}, nullptr},
      {"columns not text", R"({"columns":[1]})", 1, nullptr, {}, {}, {}, nullptr},
      {"missing field", R"({"columns":"zz"})", 2, "Field 'zz' not found in 'data'.", {}, {}, {}, nullptr},
      {"text field", R"({"columns":"s"})", 2, "Field 's' must be numeric (it is string).", {}, {}, {}, nullptr},
      {"categorical field", R"({"columns":["b","c"]})", 2, "Field 'c' must be numeric (it is categorical).",
       {}, {}, {}, nullptr},
  };
  for (const auto& c : cases) {
    ExampleInput in;
    auto r = run("__example_mean", c.params, &in.table, 1);
    ASSERT_EQ(r->status, c.status) << c.what << ": " << r->message_en;
    // A failing run must leave no outputs. Its text is compared only where the case gives one,
    // since some parameter errors carry texts these cases do not fix.
    if (c.status != 0) {
      if (c.text) {
        EXPECT_STREQ(r->message_en, c.text) << c.what;
      }
      EXPECT_EQ(r->n_outputs, 0) << c.what;
      continue;
    }
    const velmor_table& t = r->outputs[0].table;
    // One row per requested name, duplicates included.
    ASSERT_EQ(t.n_rows, static_cast<std::int64_t>(c.names.size())) << c.what;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_STREQ(t.columns[0].strings[i], c.names[i].c_str()) << c.what;
      if (c.means[i]) {
        EXPECT_EQ(t.columns[1].doubles[i], *c.means[i]) << c.what;
      } else {
        EXPECT_TRUE(velmor_is_na_real(t.columns[1].doubles[i])) << c.what;
      }
      EXPECT_EQ(t.columns[2].ints[i], c.counts[i]) << c.what;
    }
    // A null chart leaves the document unchecked.
    if (c.chart) {
      EXPECT_STREQ(r->documents[0].json, c.chart) << c.what;
    }
  }
}

TEST(ExampleMean, NoNumericFieldNoInputAndEmptyColumn) {
  ExampleInput in;
  // Starts at cols[2] with three columns, so the view covers s, l and c only.
  velmor_table text_only{"t", &in.cols[2], 3, 3};  // s, l and c
  // Null params get past parameter reading: the failure is status 2 for the input, not status 1.
  auto r = run("__example_mean", nullptr, &text_only, 1);
  EXPECT_EQ(r->status, 2);
  EXPECT_STREQ(r->message_en, "The input has no numeric field.");
  EXPECT_STREQ(r->message_zh, "输入数据没有数值型字段。");

  // No tables at all is an input error as well.
  r = run("__example_mean", nullptr, nullptr, 0);
  EXPECT_EQ(r->status, 2);
  EXPECT_STREQ(r->message_en, "No input data.");

  // An empty double column: R's mean of nothing is NaN (not NA); the chart
  // writes it as null.
  velmor_column empty = {"e", 0, 0, nullptr, nullptr, nullptr, nullptr, 0};
  velmor_table t{"t", &empty, 1, 0};
  r = run("__example_mean", "", &t, 1);
  ASSERT_EQ(r->status, 0) << r->message_en;
  const double m = r->outputs[0].table.columns[1].doubles[0];
  EXPECT_TRUE(std::isnan(m));
  EXPECT_FALSE(velmor_is_na_real(m));
  // n is 0, and the mean is a plain NaN, which the chart writes as null.
  EXPECT_EQ(r->outputs[0].table.columns[2].ints[0], 0);
  EXPECT_STREQ(r->documents[0].json, R"({"type":"bar","x":["e"],"y":[null]})");
}

TEST(ExampleMean, ThreeColumnsReportThirds) {
  ExampleInput in;
  ProgressLog progress;
  // Three selected columns, with a repeated: reports fall at 0, 1/3 and 2/3, then 1, compared as
  // exact doubles.
  auto r = run("__example_mean", R"({"columns":["a","b","a"]})", &in.table, 1, nullptr, &progress);
  ASSERT_EQ(r->status, 0);
  std::vector<double> fractions;
  for (const auto& p : reports_of(progress)) fractions.push_back(p.fraction);
  EXPECT_EQ(fractions, (std::vector<double>{0.0, 1.0 / 3.0, 2.0 / 3.0, 1.0}));
}

TEST(RunMethod, RequestLevelFailures) {
  ExampleInput in;
  // The second option field is the run mode; only 0 is accepted in these tests.
  velmor_options mode2{0, 2};
  velmor_options mode_neg{0, -1};
  struct Case {
    const char* what;
    const char* method;
    const char* params;
    const velmor_options* options;
    int status;
    const char* en;
    const char* zh;
  };
  const Case cases[] = {
      {"run mode 2, unknown method", "nope", "{}", &mode2, 1, "Unknown run mode.", "未知的运行模式。"},
      {"run mode -1", "__example_mean", "{}", &mode_neg, 1, "Unknown run mode.", "未知的运行模式。"},
      {"no method", nullptr, "{}", nullptr, 3, "No method given.", "未指定方法。"},
      {"GC", "GC", "{}", nullptr, 3, "Unknown method 'GC'.", "未知方法 'GC'。"},
      {"capital E", "__Example_mean", "{}", nullptr, 3, "Unknown method '__Example_mean'.",
       "未知方法 '__Example_mean'。"},
      {"params an array", "__example_mean", "[]", nullptr, 1, nullptr, nullptr},
      {"params not JSON", "__example_mean", "{", nullptr, 1, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto r = run(c.method, c.params, &in.table, 1, c.options);
    EXPECT_EQ(r->status, c.status) << c.what;
    if (c.en) {
      EXPECT_STREQ(r->message_en, c.en) << c.what;
    }
    if (c.zh) {
      EXPECT_STREQ(r->message_zh, c.zh) << c.what;
    }
    // A request-level failure leaves no outputs and no log messages.
    EXPECT_EQ(r->n_outputs, 0);
    EXPECT_EQ(r->n_messages, 0);
  }
}

TEST(RunMethod, BadInputTablesGiveStatus2) {
  for (int which = 0; which < 2; ++which) {
    ExampleInput in;
    // l and c are columns the method never reads, yet a bad value in either still fails the whole
    // input check with status 2.
    if (which == 0) in.logic[1] = 2;  // a logical value 2
    else in.codes[2] = 3;             // a code outside two labels
    auto r = run("__example_mean", "{}", &in.table, 1);
    EXPECT_EQ(r->status, 2);
    EXPECT_STREQ(r->message_en, which == 0 ? "Field 'l' of 'data' has a logical value other than TRUE/FALSE/NA."
                                           : "Field 'c' of 'data' has a category code outside its label table.");
  }
}

TEST(RunMethod, CallbackAskingToCancelEndsWithStatus5) {
  ExampleInput in;
  ProgressLog progress;
  // A non-zero answer to the first progress callback cancels the run: status 5 and no outputs.
  progress.answer = 1;
  auto r = run("__example_mean", "{}", &in.table, 1, nullptr, &progress);
  EXPECT_EQ(r->status, 5);
  EXPECT_STREQ(r->message_en, "Cancelled by the user.");
  EXPECT_STREQ(r->message_zh, "已被用户取消。");
  EXPECT_EQ(r->n_outputs, 0);
}

// Test methods run through the same handlers as the registry's.
velmor::Result logs_then_fails(const velmor::Params&, const velmor::Inputs&, velmor::Context& ctx) {
  // Writes one log line and one warning before failing, so the result can show whether messages
  // survive a failure.
  ctx.log("first", "第一");
  ctx.warn("second", "第二");
  // A computation error gives status 6 with this text, and both messages are kept.
  velmor::throw_error(velmor::VELMOR_E_COMPUTATION, "It diverged.", "不收敛。");
}
velmor::Result logs_then_bad_alloc(const velmor::Params&, const velmor::Inputs&, velmor::Context& ctx) {
  ctx.log("first", "第一");
  // bad_alloc gives status 7 with a fixed out-of-memory text, and the log line is dropped.
  throw std::bad_alloc();
}
velmor::Result logs_then_logic_error(const velmor::Params&, const velmor::Inputs&, velmor::Context& ctx) {
  ctx.log("first", "第一");
  // A logic_error gives status 7, keeps its what() text after the internal-error prefix and keeps
  // the log line.
  throw std::logic_error("index out of step");
}
velmor::Result throws_an_int(const velmor::Params&, const velmor::Inputs&, velmor::Context& ctx) {
  ctx.log("first", "第一");
  // A thrown non-exception value gives a bare internal error and no messages.
  throw 42;
}
velmor::Result invalid_output(const velmor::Params&, const velmor::Inputs&, velmor::Context& ctx) {
  ctx.log("first", "第一");
  velmor::Result r;
  // Logical value 2 fails output validation after the method has returned: status 7 with the
  // detail, and the log line is kept.
  r.add_table("t").columns.push_back(velmor::Column::logicals("flag", {0, 1, 2}));
  return r;
}
// A loop over 64 chunks whose chunk 5 reports progress; the callback cancels.
velmor::Result parallel_cancel(const velmor::Params&, const velmor::Inputs&, velmor::Context& ctx) {
  // Among 64 chunks, only the one starting at 5 reports progress. The callback's cancel answer,
  // given from inside the loop, ends the run with status 5.
  velmor::parallel_for(ctx, 64, 1, [&](std::int64_t b, std::int64_t) {
    if (b == 5) ctx.progress(0.5, "half");
  });
  return {};
}
velmor::Result fields_and_empty(const velmor::Params&, const velmor::Inputs& in, velmor::Context&) {
  velmor::Result r;
  r.add_table("empty");
  // Pushed straight into outputs with kind 0 and input data; the C record still shows an empty
  // input for it.
  r.outputs.push_back({"pushed", 0, "data", {}});  // a table with a stray input name
  // A fields output over data must match its 3 rows, so each column below has three values.
  auto& f = r.add_fields("f", "data");
  f.columns.push_back(velmor::Column::categorical("k", {2, na_integer, 1}, {"x", "y"}));
  f.columns.push_back(velmor::Column::strings("s", {"p", std::nullopt, ""}));
  f.columns.push_back(velmor::Column::logicals("l", {1, 0, na_integer}));
  (void)in;
  r.documents.push_back({"doc", "[1]"});
  return r;
}

// A row whose method is not built: the registry's reserved run path.
velmor::Result not_built(const velmor::Params&, const velmor::Inputs&, velmor::Context&) {
  // Gives status 4, with the name passed here at the start of both texts.
  velmor::not_implemented("pending");
}

// Each entry is name, function and hidden flag, looked up by name as in the registry.
const velmor::MethodEntry kTestMethods[] = {
    {"fails", logs_then_fails, false},       {"oom", logs_then_bad_alloc, false},
    {"logic", logs_then_logic_error, false}, {"int", throws_an_int, false},
    {"invalid", invalid_output, false},      {"cancel", parallel_cancel, false},
    {"fields", fields_and_empty, false},     {"pending", not_built, false},
};

ResultPtr run_test(const char* method, ProgressLog* progress = nullptr) {
  // Built once and shared by every call; only fields_and_empty depends on it, through its 3 rows
  // named data.
  static ExampleInput in;
  // Run mode 0 in the second field.
  velmor_options opts{8, 0};
  return ResultPtr(velmor::run_method_in(kTestMethods, method, "{}", &in.table, 1, &opts,
                                         progress ? &ProgressLog::callback : nullptr, progress));
}

TEST(RunMethod, AMethodNotBuiltAnswersStatus4) {
  const ResultPtr r = run_test("pending");
  EXPECT_EQ(r->status, 4);
  EXPECT_STREQ(r->message_en, "pending is not implemented yet in this build.");
  EXPECT_STREQ(r->message_zh, "pending 在此版本中尚未实现。");
  EXPECT_EQ(r->n_outputs, 0);
}

TEST(RunMethod, ExceptionsBecomeStatusesAndKeepOrDropMessages) {
  struct Case {
    const char* method;
    int status;
    const char* en;
    const char* zh;
    int messages;
  };
  const Case cases[] = {
      {"fails", 6, "It diverged.", "不收敛。", 2},
      {"oom", 7, "Out of memory.", "内存不足。", 0},
      {"logic", 7, "Internal error: index out of step", "内部错误:index out of step", 1},
      {"int", 7, "Internal error.", "内部错误。", 0},
      {"invalid", 7, "Internal error: invalid method output (logical value outside TRUE/FALSE/NA in flag).",
       "内部错误:方法输出无效(logical value outside TRUE/FALSE/NA in flag)。", 1},
  };
  for (const auto& c : cases) {
    auto r = run_test(c.method);
    EXPECT_EQ(r->status, c.status) << c.method;
    EXPECT_STREQ(r->message_en, c.en) << c.method;
    EXPECT_STREQ(r->message_zh, c.zh) << c.method;
    // Message counts per case: a computation error keeps both lines, a logic_error or an invalid
    // output keeps its one line, and out of memory or a thrown int keeps none.
    ASSERT_EQ(r->n_messages, c.messages) << c.method;
    EXPECT_EQ(r->n_outputs, 0);
  }
  // Log lines keep their order and kind: log gives kind 0, and warn gives kind 1.
  auto r = run_test("fails");
  EXPECT_EQ(r->messages[0].kind, 0);
  EXPECT_STREQ(r->messages[0].en, "first");
  EXPECT_EQ(r->messages[1].kind, 1);
  EXPECT_STREQ(r->messages[1].zh, "第二");
}

TEST(RunMethod, CancelInsideAParallelLoopEndsWithStatus5) {
  ProgressLog progress;
  progress.answer = 1;
  auto r = run_test("cancel", &progress);
  EXPECT_EQ(r->status, 5);
  EXPECT_STREQ(r->message_en, "Cancelled by the user.");
}

TEST(RunMethod, RecordCarriesFieldsTextsLabelsAndEmptyTables) {
  auto r = run_test("fields");
  ASSERT_EQ(r->status, 0) << r->message_en;
  ASSERT_EQ(r->n_outputs, 3);
  // An empty table output passes validation and arrives with zero columns and zero rows.
  EXPECT_EQ(r->outputs[0].table.n_columns, 0);
  EXPECT_EQ(r->outputs[0].table.n_rows, 0);
  EXPECT_STREQ(r->outputs[0].input, "");
  EXPECT_EQ(r->outputs[1].kind, 0);
  EXPECT_STREQ(r->outputs[1].input, "");  // a table output's input is always empty
  const velmor_output& f = r->outputs[2];
  EXPECT_EQ(f.kind, 1);
  EXPECT_STREQ(f.input, "data");
  // The fields output takes its row count from its columns: 3.
  EXPECT_EQ(f.table.n_rows, 3);
  const velmor_column& k = f.table.columns[0];
  EXPECT_EQ(k.type, 3);
  ASSERT_EQ(k.n_labels, 2);
  EXPECT_STREQ(k.labels[1], "y");
  // Categorical NA codes and missing texts keep their places: NA in the ints, a null pointer
  // beside an empty string.
  EXPECT_EQ(k.ints[1], na_integer);
  const velmor_column& s = f.table.columns[1];
  EXPECT_STREQ(s.strings[0], "p");
  EXPECT_EQ(s.strings[1], nullptr);
  EXPECT_STREQ(s.strings[2], "");
  EXPECT_EQ(f.table.columns[2].ints[2], na_integer);
  ASSERT_EQ(r->n_documents, 1);
  EXPECT_STREQ(r->documents[0].json, "[1]");
}

TEST(RunMethod, CEntryPoints) {
  ExampleInput in;
  // With a null out pointer the record is not handed back, and only the status is returned.
  EXPECT_EQ(velmor_run("__example_mean", nullptr, &in.table, 1, nullptr, nullptr, nullptr, nullptr), 0);
  velmor_result* out = nullptr;
  // An unknown method still fills out, and the record's owner points at itself.
  EXPECT_EQ(velmor_run("GC", nullptr, nullptr, 0, nullptr, nullptr, nullptr, &out), 3);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->owner, out);
  velmor_result_free(out);
  // velmor_result_free is also called on null and on a zero-initialised record whose owner is
  // null.
  velmor_result_free(nullptr);
  velmor_result unowned{};  // like the static out-of-memory record
  velmor_result_free(&unowned);

  // make_c_error copies its texts and keeps the messages.
  std::vector<velmor::LogLine> logs = {{1, "w", "警"}};
  // make_c_error copies both texts into the record and moves the log lines in as messages.
  ResultPtr e(velmor::make_c_error(6, "en", "zh", std::move(logs)));
  EXPECT_EQ(e->status, 6);
  EXPECT_STREQ(e->message_en, "en");
  ASSERT_EQ(e->n_messages, 1);
  EXPECT_EQ(e->messages[0].kind, 1);
}

TEST(Registry, TableLookupAndPublicNames) {
  const auto table = velmor::method_table();
  // Ten entries in a fixed order; only the last one, __example_mean, is hidden.
  ASSERT_EQ(table.size(), 10u);
  const char* expected[] = {"gcf", "opgd", "gc", "lisp", "dsi", "gos", "sie", "sda", "sdo", "__example_mean"};
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_STREQ(table[i].name, expected[i]);
    EXPECT_EQ(table[i].hidden, i == 9);
    // find_method returns the address of the entry in the table itself.
    EXPECT_EQ(velmor::find_method(expected[i]), &table[i]);
  }
  // Lookup needs an exact match: no prefixes, no extensions and no case folding.
  for (const char* absent : {"", "g", "GC", "gcff", "__example_mea", "__example_meanx", "ope"}) {
    EXPECT_EQ(velmor::find_method(absent), nullptr) << absent;
  }
  // Bytes after an embedded NUL make a different name.
  EXPECT_EQ(velmor::find_method(std::string_view("gc\0", 3)), nullptr);

  // velmor_methods returns the same array on every call. It lists the nine public names in table
  // order and ends with a null pointer in place of the hidden method.
  const char* const* names = velmor_methods();
  EXPECT_EQ(names, velmor_methods());
  for (int i = 0; i < 9; ++i) EXPECT_STREQ(names[i], expected[i]);
  EXPECT_EQ(names[9], nullptr);
}

}  // namespace
