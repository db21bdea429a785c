// libFuzzer target for the methods on dirty table values. The input's bytes
// choose a public method and one of its base requests that succeeds on the
// clean tables, then rewrite the request's tables: a row count from 1 to a
// few thousand, and numeric columns filled, alone or mixed, from a table of
// dirty values (NoData sentinels, near-overflow values, denormals, signed
// zeros, NaN, NA, infinities, columns with 1, 2 or 3 distinct values, mostly
// zeros, all rows equal, coincident points, points on one line, coordinates
// in metres where degrees are expected, values spread over 1e-300..1e300),
// and set numeric parameters at and beyond their bounds (each end of the
// parameter reference's range and one step past it, the row count and one
// either side of it, the ends of a 32-bit integer, huge and tiny numbers).
//
// The project is its own oracle: each input runs in run mode 0 on 1 thread,
// run mode 0 on 8 threads and run mode 1, and the three result records must
// be equal byte for byte as the worker writes them (or, for a failure, carry
// the same status and texts). Each run must end within a bound of CPU time
// set from the method and the input's size (time_bound_ms below; CPU time, so
// that other work on the machine does not stretch it) and keep the process's
// resident memory under VELMOR_FUZZ_RSS_MB (default 1536). A mismatch, a run
// past its bound or memory above the cap writes a reproducer folder
// (dirty-<method>-<n>/: the request, the options, every table as CSV, the
// input bytes, a README with the commands that replay it) and ends the run.
//
// Environment: VELMOR_FUZZ_SEEDS=DIR writes the seeds (a sweep of every dirty
// case over every base request) into DIR/<method>/ and exits;
// VELMOR_FUZZ_METHOD=NAME runs only that method (the first byte is then
// ignored); VELMOR_FUZZ_COUNTS=FILE keeps the runs per method in FILE,
// rewritten every 50 runs; VELMOR_FUZZ_SHOW=1 prints each input's request
// and sizes before it runs; VELMOR_FUZZ_REPRO=DIR is where reproducers go
// (default: the working folder); VELMOR_FUZZ_DUMP=DIR writes the reproducer
// of every input run into DIR without running it (replaying a crash file
// from the memory limits of the driver); VELMOR_FUZZ_TIME_SCALE multiplies
// the time bounds (default 1, 4 under AddressSanitizer).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/number_text.hpp"
#include "core/param_table.hpp"
#include "tests/fuzz/method_sets.hpp"
#include "process_clock.hpp"

namespace {

using namespace velmor_fuzz;
using velmor::Column;
using velmor::TableBuffer;

// ---------------------------------------------------------------------------
// Time bounds. A run may take base_ms + per_kilo_row_ms × (rows / 1000)²
// milliseconds of CPU time, rows being the most rows of any table of the input: the
// methods' neighbourhood, discretisation, tree and cross-validation work grows
// up to the square of the rows. The figures are four to ten times the slowest
// run of the seeds (every dirty case over every base request, at the base
// tables' rows and at 100 to 3000 rows) in the optimised build on a loaded
// machine; VELMOR_FUZZ_TIME_SCALE (default 4 under AddressSanitizer)
// stretches them. max_rows caps the rows an input may ask for (the largest
// tables of gcf and lisp take minutes); VELMOR_FUZZ_MAX_ROWS lowers it.
struct Bound {
  double base_ms;
  double per_kilo_row_ms;  // per (1000 rows)²
  std::int64_t max_rows;
};
// Same order as kMethods: gcf, opgd, gc, lisp, dsi, gos, sie, sda, sdo.
const Bound kBounds[kMethodCount] = {{2000, 150000, 300}, {1500, 300, 3000}, {1500, 1000, 3000},
                                     {2000, 30000, 1000}, {2000, 2000, 3000}, {2000, 4000, 3000},
                                     {1500, 500, 3000},  {3000, 3000, 3000},  {3000, 3000, 3000}};

// Row counts an input may ask for (0: keep the base table's).
const std::int64_t kRows[] = {0, 1, 2, 3, 4, 5, 8, 13, 30, 100, 300, 1000, 2000, 3000};

// ---------------------------------------------------------------------------
// The dirty values.
enum Case : std::uint8_t {
  kMinDouble,      // -1.7976931348623157e308, a common NoData
  kMaxDouble,      // +1.7976931348623157e308
  kPlus1e308,
  kMinus1e308,
  kMinFloat,       // -3.4028234663852886e38, the float NoData
  kMinus9999,
  kDenormalMin,    // 4.9e-324
  kDenormal,       // -2.2e-310
  kZero,
  kMinusZero,
  kNaN,
  kNA,             // R's NA
  kInf,
  kMinusInf,
  kOneValue,       // every row the first row's value
  kTwoValues,      // 0 and 1
  kThreeValues,    // 0, 1 and 2
  kMostlyZero,     // 99 % zeros and a few large values
  kWideRange,      // 1e-300 .. 1e300, either sign
  kCodes,          // class codes stored as numbers: 1..7 and 99
  kMixed,          // each row a value of the first fourteen cases or its own
  kCaseCount
};
const char* const kCaseNames[kCaseCount] = {
    "-DBL_MAX", "DBL_MAX", "1e308", "-1e308", "-FLT_MAX", "-9999", "4.9e-324", "-2.2e-310", "0", "-0", "NaN",
    "NA", "Inf", "-Inf", "one value", "two values", "three values", "99% zeros", "1e-300..1e300", "codes",
    "mixed"};

// Rewrites of a whole table rather than of one column.
enum Shape : std::uint8_t {
  kAllRowsEqual,     // every row a copy of the first
  kSharedPoint,      // some rows take another row's coordinates
  kOnALine,          // every point on one line
  kMetres,           // coordinates in metres where degrees are expected
  kShapeCount
};
const char* const kShapeNames[kShapeCount] = {"all rows equal", "shared coordinates", "points on a line",
                                              "metres for degrees"};

// How many rows of the column a case rewrites.
enum Pattern : std::uint8_t { kAll, kOne, kEveryThird, kTenth, kFirstHalf, kPatternCount };
const char* const kPatternNames[kPatternCount] = {"all rows", "one row", "every third row", "a tenth of rows",
                                                  "first half"};

std::uint64_t mix(std::uint64_t z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

double na_real() { return std::bit_cast<double>(std::uint64_t{0x7FF00000000007A2ULL}); }

double case_value(Case c, std::int64_t row, double own, double first, std::uint64_t salt) {
  const std::uint64_t h = mix(salt * 1000003ULL + static_cast<std::uint64_t>(row));
  switch (c) {
    case kMinDouble: return -std::numeric_limits<double>::max();
    case kMaxDouble: return std::numeric_limits<double>::max();
    case kPlus1e308: return 1e308;
    case kMinus1e308: return -1e308;
    case kMinFloat: return -3.4028234663852886e38;
    case kMinus9999: return -9999;
    case kDenormalMin: return std::numeric_limits<double>::denorm_min();
    case kDenormal: return -2.2e-310;
    case kZero: return 0.0;
    case kMinusZero: return -0.0;
    case kNaN: return std::numeric_limits<double>::quiet_NaN();
    case kNA: return na_real();
    case kInf: return std::numeric_limits<double>::infinity();
    case kMinusInf: return -std::numeric_limits<double>::infinity();
    case kOneValue: return first;
    case kTwoValues: return static_cast<double>(row % 2);
    case kThreeValues: return static_cast<double>(row % 3);
    case kMostlyZero: return h % 100 == 0 ? std::ldexp(1.0, 10 + static_cast<int>(h >> 40) % 60) : 0.0;
    case kWideRange: {
      const double e = -300.0 + static_cast<double>((h >> 8) % 601);
      return ((h & 1) ? -1.0 : 1.0) * std::pow(10.0, e);
    }
    case kCodes: return h % 9 == 8 ? 99.0 : static_cast<double>(1 + h % 7);
    case kMixed: {
      const std::uint64_t pick = (h >> 16) % 16;
      return pick < 14 ? case_value(static_cast<Case>(pick), row, own, first, salt) : own;
    }
    default: return own;
  }
}

std::int32_t case_int(Case c, std::int64_t row, std::int32_t own, std::int32_t first, std::uint64_t salt) {
  const std::uint64_t h = mix(salt * 1000003ULL + static_cast<std::uint64_t>(row));
  switch (c) {
    case kMinDouble: case kMinus1e308: case kNaN: case kNA: return std::numeric_limits<std::int32_t>::min();
    case kMaxDouble: case kPlus1e308: case kInf: return std::numeric_limits<std::int32_t>::max();
    case kMinFloat: case kMinusInf: return -std::numeric_limits<std::int32_t>::max();
    case kMinus9999: return -9999;
    case kOneValue: return first;
    case kTwoValues: return static_cast<std::int32_t>(row % 2);
    case kThreeValues: return static_cast<std::int32_t>(row % 3);
    case kMostlyZero: return h % 100 == 0 ? 1 << 20 : 0;
    case kCodes: return h % 9 == 8 ? 99 : static_cast<std::int32_t>(1 + h % 7);
    case kMixed: return (h >> 16) % 3 == 0 ? std::numeric_limits<std::int32_t>::min() : own;
    default: return c <= kMinusZero ? 0 : own;
  }
}

bool rewritten(Pattern p, std::int64_t row, std::int64_t rows, std::int64_t one, std::uint64_t salt) {
  switch (p) {
    case kAll: return true;
    case kOne: return row == one % std::max<std::int64_t>(rows, 1);
    case kEveryThird: return row % 3 == 0;
    case kTenth: return mix(salt + static_cast<std::uint64_t>(row) * 7919ULL) % 10 == 0;
    default: return row < (rows + 1) / 2;
  }
}

// ---------------------------------------------------------------------------
// Tables as columns that can be rewritten.
struct Table {
  std::string name;
  std::vector<Column> columns;
  std::int64_t rows = 0;
};

Table to_table(const TableBuffer& b) { return Table{b.name(), b.columns(), b.table().n_rows}; }

bool numeric(const Column& c) { return c.type == 0 || c.type == 1; }

// The coordinate columns of a table: lon/lat, else .x/.y, else x/y.
std::optional<std::pair<std::size_t, std::size_t>> coordinates(const Table& t) {
  const char* const pairs[][2] = {{"lon", "lat"}, {".x", ".y"}, {"x", "y"}};
  for (const auto& p : pairs) {
    std::optional<std::size_t> a, b;
    for (std::size_t j = 0; j < t.columns.size(); ++j) {
      if (t.columns[j].type != 0) continue;
      if (t.columns[j].name == p[0]) a = j;
      if (t.columns[j].name == p[1]) b = j;
    }
    if (a && b) return std::make_pair(*a, *b);
  }
  return std::nullopt;
}

// Copies row `from` of every column to row `to` (to may be the end).
void copy_row(Table& t, std::int64_t from, std::int64_t to) {
  const auto f = static_cast<std::size_t>(from), d = static_cast<std::size_t>(to);
  for (Column& c : t.columns) {
    switch (c.type) {
      case 0: if (d == c.double_values.size()) c.double_values.push_back(c.double_values[f]); else c.double_values[d] = c.double_values[f]; break;
      case 4: if (d == c.string_values.size()) c.string_values.push_back(c.string_values[f]); else c.string_values[d] = c.string_values[f]; break;
      default: if (d == c.int_values.size()) c.int_values.push_back(c.int_values[f]); else c.int_values[d] = c.int_values[f]; break;
    }
  }
}

// New row count: the first rows, or the rows repeated, with the coordinates of
// each repetition moved a little so that the points stay apart and the other
// numbers varied a little, so that a large table is not only copies.
void resize(Table& t, std::int64_t rows) {
  const std::int64_t base = t.rows;
  if (base == 0 || rows == base) return;
  if (rows < base) {
    for (Column& c : t.columns) {
      c.double_values.resize(c.type == 0 ? static_cast<std::size_t>(rows) : 0);
      c.string_values.resize(c.type == 4 ? static_cast<std::size_t>(rows) : 0);
      c.int_values.resize(c.type != 0 && c.type != 4 ? static_cast<std::size_t>(rows) : 0);
    }
    t.rows = rows;
    return;
  }
  const auto xy = coordinates(t);
  double span_x = 0, span_y = 0;
  if (xy) {
    const auto& xs = t.columns[xy->first].double_values;
    const auto& ys = t.columns[xy->second].double_values;
    span_x = *std::max_element(xs.begin(), xs.end()) - *std::min_element(xs.begin(), xs.end());
    span_y = *std::max_element(ys.begin(), ys.end()) - *std::min_element(ys.begin(), ys.end());
  }
  const double copies = std::ceil(static_cast<double>(rows) / static_cast<double>(base));
  for (std::int64_t r = base; r < rows; ++r) {
    copy_row(t, r % base, r);
    const double k = static_cast<double>(r / base);
    for (std::size_t j = 0; j < t.columns.size(); ++j) {
      Column& c = t.columns[j];
      if (c.type != 0) continue;
      double& v = c.double_values[static_cast<std::size_t>(r)];
      if (xy && j == xy->first) v += span_x * 0.5 * k / copies / std::sqrt(static_cast<double>(base));
      else if (xy && j == xy->second) v += span_y * 0.37 * k / copies / std::sqrt(static_cast<double>(base));
      else v *= 1.0 + 1e-3 * static_cast<double>(mix(static_cast<std::uint64_t>(r)) % 1000) / 1000.0;
    }
  }
  t.rows = rows;
}

void apply_shape(Table& t, Shape s, std::uint64_t salt) {
  const auto xy = coordinates(t);
  switch (s) {
    case kAllRowsEqual:
      for (std::int64_t r = 1; r < t.rows; ++r) copy_row(t, 0, r);
      break;
    case kSharedPoint:
      if (!xy || t.rows < 2) break;
      for (std::int64_t r = 0; r < t.rows; ++r) {
        if (mix(salt + static_cast<std::uint64_t>(r)) % 4 != 0) continue;
        const auto from = static_cast<std::size_t>(mix(salt ^ static_cast<std::uint64_t>(r)) % static_cast<std::uint64_t>(t.rows));
        for (std::size_t j : {xy->first, xy->second}) {
          t.columns[j].double_values[static_cast<std::size_t>(r)] = t.columns[j].double_values[from];
        }
      }
      break;
    case kOnALine: {
      if (!xy) break;
      auto& xs = t.columns[xy->first].double_values;
      auto& ys = t.columns[xy->second].double_values;
      const double y0 = ys.empty() ? 0.0 : ys[0];
      const bool flat = salt & 1;
      for (std::size_t r = 0; r < ys.size(); ++r) ys[r] = flat ? y0 : y0 + 0.5 * (xs[r] - xs[0]);
      break;
    }
    default:
      if (!xy) break;
      for (std::size_t j : {xy->first, xy->second}) {
        for (double& v : t.columns[j].double_values) v *= 111320.0;
      }
      break;
  }
}

void apply_case(Table& t, std::size_t column, Case c, Pattern p, std::int64_t one, std::uint64_t salt) {
  Column& col = t.columns[column];
  if (col.type == 0) {
    if (col.double_values.empty()) return;
    const double first = col.double_values[0];
    for (std::int64_t r = 0; r < t.rows; ++r) {
      if (!rewritten(p, r, t.rows, one, salt)) continue;
      double& v = col.double_values[static_cast<std::size_t>(r)];
      v = case_value(c, r, v, first, salt);
    }
  } else if (col.type == 1) {
    if (col.int_values.empty()) return;
    const std::int32_t first = col.int_values[0];
    for (std::int64_t r = 0; r < t.rows; ++r) {
      if (!rewritten(p, r, t.rows, one, salt)) continue;
      std::int32_t& v = col.int_values[static_cast<std::size_t>(r)];
      v = case_int(c, r, v, first, salt);
    }
  }
}

// ---------------------------------------------------------------------------
// Parameters at and beyond their bounds: the numeric keys of the request's
// method (and step) in the parameter reference, and the values to try for
// one of them in a request over tables of `rows` rows.
std::string step_of(const std::string& params) {
  try {
    const Json j = Json::parse(params);
    const Json* s = j.find("step");
    if (s && s->kind == Json::Kind::string) return s->text;
  } catch (...) {
  }
  return "";
}

std::vector<const velmor::ParamSpec*> numeric_params(std::size_t method, const std::string& params) {
  const std::string step = step_of(params);
  std::vector<const velmor::ParamSpec*> out;
  for (const velmor::ParamTable& t : velmor::parameter_tables()) {
    if (t.method != kMethods[method] || (!t.step.empty() && t.step != step)) continue;
    for (const velmor::ParamSpec& p : t.params) {
      if (p.type == "integer" || p.type == "integers" || p.type == "number" || p.type == "numbers") out.push_back(&p);
    }
  }
  return out;
}

std::vector<double> bound_values(const velmor::ParamSpec& p, std::int64_t rows) {
  const bool integer = p.type == "integer" || p.type == "integers";
  std::vector<double> v;
  for (const double end : {p.bounds.min, p.bounds.max}) {
    if (!std::isfinite(end)) continue;
    if (integer) {
      v.insert(v.end(), {end - 1, end, end + 1});
    } else {
      v.insert(v.end(), {std::nextafter(end, -HUGE_VAL), end, std::nextafter(end, HUGE_VAL)});
    }
  }
  if (integer) {
    const auto r = static_cast<double>(rows);
    v.insert(v.end(), {r - 1, r, r + 1, 2147483647.0, 2147483648.0, -2147483648.0, 0.0});
  } else {
    v.insert(v.end(), {0.0, 5e-324, 1e308, -1e308});
  }
  std::vector<double> unique;
  for (const double x : v) {
    if (std::find(unique.begin(), unique.end(), x) == unique.end()) unique.push_back(x);
  }
  return unique;
}

// The request with `key` set to the value (a list of it for a list key).
std::string with_param(const std::string& params, const velmor::ParamSpec& p, double value) {
  try {
    Json j = Json::parse(params);
    const bool list = p.type == "integers" || p.type == "numbers";
    Json v(value);
    if (list) {
      v = Json::array();
      v.push(Json(value));
    }
    j.set(std::string(p.key), std::move(v));
    return j.dump();
  } catch (...) {
    return params;
  }
}

// ---------------------------------------------------------------------------
// The methods, their base requests that succeed on the clean tables, and the
// state of the run for the watchdog.
struct Dirty {
  MethodSet set;
  std::vector<std::size_t> good;  // base requests with status 0 on the clean tables
};

std::vector<Dirty>* g_methods = nullptr;
int g_only = -1;
std::uint64_t g_runs[kMethodCount] = {};
const char* g_counts = nullptr;
bool g_show = false;
double g_scale = 1.0;
std::int64_t g_max_rows[kMethodCount] = {};
long long g_rss_cap_mb = 1536;
std::string g_repro_dir = ".";
const char* g_dump = nullptr;

// What the watchdog needs to write a reproducer while a run is under way.
struct Current {
  std::size_t method = 0;
  std::string params;
  std::string description;
  const std::vector<TableBuffer>* tables = nullptr;
  std::vector<std::uint8_t> input;
  velmor_options options{};
};
std::mutex g_current_lock;
Current g_current;
std::atomic<long long> g_deadline_ms{0};  // 0: no run under way
std::atomic<long long> g_bound_ms{0};
std::atomic<long long> g_inputs{0};

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Writes the reproducer folder of the current input and returns its path.
std::string write_reproducer(const Current& c, const std::string& why, const std::string& detail) {
  const fs::path dir = fs::path(g_repro_dir) / ("dirty-" + std::string(kMethods[c.method]) + "-" +
                                               std::to_string(g_inputs.load()));
  std::error_code ec;
  fs::create_directories(dir, ec);
  write_file(dir / "params.json", c.params);
  write_file(dir / "input", std::string(c.input.begin(), c.input.end()));
  std::string tables;
  if (c.tables) {
    for (const TableBuffer& t : *c.tables) {
      write_file(dir / (t.name() + ".csv"), velmor::table_to_csv(t.table()));
      tables += " " + t.name() + "=" + (dir / (t.name() + ".csv")).string();
    }
  }
  std::string readme = "fuzz_dirty: " + why + "\n" + detail + "\nmethod " + kMethods[c.method] + "; " +
                       c.description + "\n\nReplay the input (all three runs):\n  VELMOR_FUZZ_METHOD=" + kMethods[c.method] +
                       " fuzz_dirty " + (dir / "input").string() + "\nOne run with the release tool (run mode 0 at 1 and 8 threads, run mode 1):\n";
  for (const velmor_options o : {velmor_options{1, 0}, velmor_options{8, 0}, velmor_options{1, 1}}) {
    readme += "  velmor-run " + std::string(kMethods[c.method]) + " \"$(cat " + (dir / "params.json").string() +
              ")\" --threads " + std::to_string(o.threads) + " --mode " + std::to_string(o.run_mode) + tables + "\n";
  }
  write_file(dir / "README", readme);
  return dir.string();
}

[[noreturn]] void fail_now(const std::string& why, const std::string& detail, int code) {
  std::string where;
  {
    std::lock_guard<std::mutex> lock(g_current_lock);
    where = write_reproducer(g_current, why, detail);
  }
  std::fprintf(stderr, "fuzz_dirty: %s (%s)\nfuzz_dirty: reproducer in %s\n", why.c_str(), detail.c_str(),
               where.c_str());
  std::fflush(stderr);
  if (code == 0) std::abort();
  std::_Exit(code);
}

void watchdog() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const long long deadline = g_deadline_ms.load();
    velmor_options o{};
    {
      std::lock_guard<std::mutex> lock(g_current_lock);
      o = g_current.options;
    }
    if (deadline != 0 && cpu_ms() > deadline) {
      fail_now(std::string("run past its time bound of ") + std::to_string(g_bound_ms.load()) + " ms",
               "threads " + std::to_string(o.threads) + ", run mode " + std::to_string(o.run_mode), 70);
    }
    if (deadline != 0 && resident_mb() > g_rss_cap_mb) {
      fail_now("resident memory above " + std::to_string(g_rss_cap_mb) + " MB",
               "threads " + std::to_string(o.threads) + ", run mode " + std::to_string(o.run_mode), 71);
    }
  }
}

long long time_bound_ms(std::size_t method, std::int64_t rows) {
  const double k = static_cast<double>(rows) / 1000.0;
  return static_cast<long long>(g_scale * (kBounds[method].base_ms + kBounds[method].per_kilo_row_ms * k * k));
}

struct Outcome {
  int status = 0;
  std::string en, zh;
  std::vector<std::uint8_t> bytes;
};

Outcome run_once(std::size_t method, const std::string& params, const std::vector<velmor_table>& tables,
                 velmor_options options) {
  velmor_result* r = velmor::run_method(kMethods[method], params.c_str(), tables.data(),
                                        static_cast<int>(tables.size()), &options, nullptr, nullptr);
  Outcome o{r->status, r->message_en, r->message_zh, check_record(r, kMethods[method])};
  velmor_result_free(r);
  return o;
}

// ---------------------------------------------------------------------------
// The input's plan: method, base request, row count, then rewrites.
struct Plan {
  std::size_t method = 0;
  std::string params;
  std::vector<TableBuffer> tables;
  std::string description;
  std::int64_t rows = 0;  // most rows of any table
};

Plan make_plan(Bytes& in) {
  Plan plan;
  const std::size_t first = in.next() % kMethodCount;
  plan.method = g_only >= 0 ? static_cast<std::size_t>(g_only) : first;
  const Dirty& d = (*g_methods)[plan.method];
  const std::size_t base = d.good[in.next() % d.good.size()];
  plan.params = d.set.requests[base];
  std::vector<Table> tables;
  for (const TableBuffer& b : d.set.buffers) tables.push_back(to_table(b));
  plan.description = "base request " + std::to_string(base);

  // Row count: of one table or of all.
  const std::uint8_t rows_byte = in.next();
  const std::int64_t rows = std::min(kRows[rows_byte % std::size(kRows)], g_max_rows[plan.method]);
  const std::uint8_t which = in.next();
  if (rows > 0) {
    for (std::size_t t = 0; t < tables.size(); ++t) {
      if ((which & 0x80) || t == which % tables.size()) resize(tables[t], rows);
    }
    plan.description += "; rows " + std::to_string(rows) +
                        ((which & 0x80) ? " in every table" : " in " + tables[which % tables.size()].name);
  }

  // Up to eight rewrites: a case over a column, or a shape of a table.
  for (int op = 0; op < 8 && !in.done(); ++op) {
    const std::uint8_t kind = in.next();
    Table& t = tables[in.next() % tables.size()];
    const std::uint64_t salt = in.next16();
    if (kind % 8 == 7) {
      const auto s = static_cast<Shape>(in.next() % kShapeCount);
      apply_shape(t, s, salt);
      plan.description += "; " + t.name + ": " + kShapeNames[s];
      continue;
    }
    if (kind % 8 == 6) {
      const std::uint8_t key_byte = in.next(), value_byte = in.next();
      const auto keys = numeric_params(plan.method, plan.params);
      if (keys.empty()) continue;
      const velmor::ParamSpec& p = *keys[key_byte % keys.size()];
      std::int64_t most = 0;
      for (const Table& u : tables) most = std::max(most, u.rows);
      const std::vector<double> values = bound_values(p, most);
      const double value = values[value_byte % values.size()];
      plan.params = with_param(plan.params, p, value);
      plan.description += "; " + std::string(p.key) + " = " + Json(value).dump();
      continue;
    }
    std::vector<std::size_t> cols;
    for (std::size_t j = 0; j < t.columns.size(); ++j) {
      if (numeric(t.columns[j])) cols.push_back(j);
    }
    const std::uint8_t col_byte = in.next();
    const auto c = static_cast<Case>(in.next() % kCaseCount);
    const auto p = static_cast<Pattern>(in.next() % kPatternCount);
    const std::int64_t one = in.next16();
    if (cols.empty()) continue;
    const std::size_t j = cols[col_byte % cols.size()];
    apply_case(t, j, c, p, one, salt);
    plan.description += "; " + t.name + "." + t.columns[j].name + ": " + kCaseNames[c] + " in " +
                        kPatternNames[p];
  }
  for (Table& t : tables) {
    plan.rows = std::max(plan.rows, t.rows);
    plan.tables.emplace_back(t.name, std::move(t.columns));
  }
  return plan;
}

std::string quoted(const std::string& s) { return Json(s).dump(); }

// The numeric columns a request names (all numeric columns when it names
// none), as (table, index among the table's numeric columns).
std::vector<std::pair<std::size_t, std::size_t>> named_columns(const MethodSet& set, const std::string& params) {
  std::vector<std::string> names;
  std::vector<const Json*> todo;
  Json parsed;
  try {
    parsed = Json::parse(params);
    todo.push_back(&parsed);
  } catch (...) {
  }
  while (!todo.empty()) {
    const Json* j = todo.back();
    todo.pop_back();
    if (j->kind == Json::Kind::string) names.push_back(j->text);
    if (j->kind == Json::Kind::array) {
      for (const Json& e : j->elements()) todo.push_back(&e);
    }
    if (j->kind == Json::Kind::object) {
      for (const auto& m : j->members()) todo.push_back(&m.second);
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> named, all;
  for (std::size_t t = 0; t < set.buffers.size(); ++t) {
    std::size_t k = 0;
    for (const Column& c : set.buffers[t].columns()) {
      if (!numeric(c)) continue;
      all.emplace_back(t, k);
      if (std::find(names.begin(), names.end(), c.name) != names.end()) named.emplace_back(t, k);
      ++k;
    }
  }
  return named.empty() ? all : named;
}

// The seeds: for every base request, each dirty case over the numeric
// columns the request names in turn: once at the base tables' row count in
// the first half of the column, once at 100, 1000 or 3000 rows in every table
// (3000 for the cases of few distinct values) in a tenth of the column (the
// whole column for the cases of few distinct values); and each shape of a
// table. So every case meets every base request before
// any mutation.
void write_seeds(const char* dir) {
  const std::uint8_t larger[] = {9, 11, 13};  // indices into kRows: 100, 1000, 3000
  for (std::size_t m = 0; m < kMethodCount; ++m) {
    const Dirty& d = (*g_methods)[m];
    const fs::path out = fs::path(dir) / kMethods[m];
    fs::create_directories(out);
    // Named so that a run of the first seeds in name order meets every case
    // over every base request at the base rows first, then the shapes, then
    // the larger tables.
    const auto save = [&](const std::vector<std::uint8_t>& s, int order, int k, std::size_t b) {
      char name[64];
      std::snprintf(name, sizeof name, "%s-%d-%02d-%02zu", kMethods[m], order, k, b);
      std::ofstream(out / name, std::ios::binary).write(reinterpret_cast<const char*>(s.data()),
                                                        static_cast<std::streamsize>(s.size()));
    };
    for (std::size_t b = 0; b < d.good.size(); ++b) {
      const auto columns = named_columns(d.set, d.set.requests[d.good[b]]);
      if (columns.empty()) continue;
      const auto head = [&](std::uint8_t rows) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(b), rows, 0x80};
      };
      for (int k = 0; k < kCaseCount; ++k) {
        const auto [table, col] = columns[static_cast<std::size_t>(k) % columns.size()];
        const bool whole = k >= kOneValue && k != kWideRange && k != kMixed;
        // Few distinct values matter most over many rows.
        const bool few = whole && k != kOneValue;
        for (int variant = 0; variant < 2; ++variant) {
          std::vector<std::uint8_t> s = head(variant == 0 ? 0 : few ? 13 : larger[static_cast<std::size_t>(k) % 3]);
          const Pattern p = whole ? kAll : variant == 0 ? kFirstHalf : kTenth;
          s.insert(s.end(), {0, static_cast<std::uint8_t>(table), static_cast<std::uint8_t>(k), 0,
                             static_cast<std::uint8_t>(col), static_cast<std::uint8_t>(k),
                             static_cast<std::uint8_t>(p), 7, 0});
          save(s, variant == 0 ? 0 : 2, k, b);
        }
      }
      for (int k = 0; k < kShapeCount; ++k) {
        for (std::size_t t = 0; t < d.set.buffers.size(); ++t) {
          if (!coordinates(to_table(d.set.buffers[t]))) continue;
          std::vector<std::uint8_t> s = head(0);
          s.insert(s.end(), {7, static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(k), 0,
                             static_cast<std::uint8_t>(k)});
          save(s, 1, k * 10 + static_cast<int>(t), b);
        }
      }
    }
    // Every numeric parameter of the first base request at and beyond its
    // bounds, over 1000 rows in every table (or the method's cap), clean
    // values: into DIR/<method>-bounds/, a corpus of its own.
    const fs::path bounds = fs::path(dir) / (std::string(kMethods[m]) + "-bounds");
    fs::create_directories(bounds);
    const std::string& request = d.set.requests[d.good[0]];
    const auto keys = numeric_params(m, request);
    const std::int64_t rows = std::min<std::int64_t>(1000, g_max_rows[m]);
    for (std::size_t key = 0; key < keys.size() && key < 256; ++key) {
      const std::size_t values = bound_values(*keys[key], rows).size();
      for (std::size_t v = 0; v < values && v < 256; ++v) {
        const std::vector<std::uint8_t> s{static_cast<std::uint8_t>(m), 0, 11, 0x80, 6, 0, 0, 0,
                                          static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(v)};
        char name[96];
        std::snprintf(name, sizeof name, "%s-bounds-%02zu-%02zu", kMethods[m], key, v);
        std::ofstream(bounds / name, std::ios::binary).write(reinterpret_cast<const char*>(s.data()),
                                                             static_cast<std::streamsize>(s.size()));
      }
    }
  }
}

void write_counts() {
  std::ofstream out(g_counts);
  for (std::size_t m = 0; m < kMethodCount; ++m) out << kMethods[m] << ' ' << g_runs[m] << '\n';
}

}  // namespace

// The request with a relative catalog path made absolute (the runs go on in
// a build folder).
std::string with_catalog_path(const std::string& params) {
  try {
    Json j = Json::parse(params);
    const Json* c = j.find("catalog");
    if (c && c->kind == Json::Kind::string && !c->text.empty() && c->text[0] != '/') {
      j.set("catalog", Json((fs::path(VELMOR_SOURCE_DIR) / c->text).string()));
      return j.dump();
    }
  } catch (...) {
  }
  return params;
}

// The table without the rows that hold a missing value.
TableBuffer without_missing(const TableBuffer& b) {
  Table t = to_table(b);
  Table kept{t.name, {}, 0};
  for (const Column& c : t.columns) {
    Column e = c;
    e.double_values.clear();
    e.int_values.clear();
    e.string_values.clear();
    kept.columns.push_back(e);
  }
  for (std::int64_t r = 0; r < t.rows; ++r) {
    const auto u = static_cast<std::size_t>(r);
    bool missing = false;
    for (const Column& c : t.columns) {
      if (c.type == 0) missing = missing || std::isnan(c.double_values[u]);
      else if (c.type == 4) missing = missing || !c.string_values[u];
      else missing = missing || c.int_values[u] == std::numeric_limits<std::int32_t>::min();
    }
    if (missing) continue;
    for (std::size_t j = 0; j < t.columns.size(); ++j) {
      const Column& c = t.columns[j];
      Column& e = kept.columns[j];
      if (c.type == 0) e.double_values.push_back(c.double_values[u]);
      else if (c.type == 4) e.string_values.push_back(c.string_values[u]);
      else e.int_values.push_back(c.int_values[u]);
    }
  }
  return TableBuffer(kept.name, std::move(kept.columns));
}

void find_good_bases(std::size_t m) {
  Dirty& d = (*g_methods)[m];
  for (std::string& r : d.set.requests) r = with_catalog_path(r);
  for (int attempt = 0; attempt < 2 && d.good.empty(); ++attempt) {
    if (attempt == 1) {
      // No base request succeeds: the tables' missing cells are the reason
      // in some methods; start from the complete rows instead.
      for (TableBuffer& b : d.set.buffers) b = without_missing(b);
      d.set.tables.clear();
      for (const TableBuffer& b : d.set.buffers) d.set.tables.push_back(b.table());
    }
    for (std::size_t b = 0; b < d.set.requests.size(); ++b) {
      const Outcome o = run_once(m, d.set.requests[b], d.set.tables, velmor_options{1, 1});
      if (o.status == 0) d.good.push_back(b);
      if (std::getenv("VELMOR_FUZZ_SHOW")) {
        std::fprintf(stderr, "%s base request %zu: status %d %s\n", kMethods[m], b, o.status, o.en.c_str());
      }
    }
  }
  if (d.good.empty()) d.good.push_back(0);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_methods = new std::vector<Dirty>();
  for (const char* m : kMethods) g_methods->push_back(Dirty{load_set(m), {}});
  if (const char* only = std::getenv("VELMOR_FUZZ_METHOD")) {
    for (std::size_t m = 0; m < kMethodCount; ++m) {
      if (std::strcmp(only, kMethods[m]) == 0) g_only = static_cast<int>(m);
    }
    if (g_only < 0) {
      std::fprintf(stderr, "fuzz_dirty: no method '%s'\n", only);
      std::exit(2);
    }
  }
  // Base requests that fail on the clean tables (names of the examples'
  // own tables) would only test the same early check again.
  for (std::size_t m = 0; m < kMethodCount; ++m) {
    if (g_only < 0 || static_cast<std::size_t>(g_only) == m) find_good_bases(m);
    else (*g_methods)[m].good.push_back(0);
  }
  g_counts = std::getenv("VELMOR_FUZZ_COUNTS");
  g_show = std::getenv("VELMOR_FUZZ_SHOW") != nullptr;
  g_dump = std::getenv("VELMOR_FUZZ_DUMP");
#if defined(__SANITIZE_ADDRESS__)
  g_scale = 4.0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  g_scale = 4.0;
#endif
#endif
  if (const char* s = std::getenv("VELMOR_FUZZ_TIME_SCALE")) g_scale = std::atof(s);
  if (const char* s = std::getenv("VELMOR_FUZZ_RSS_MB")) g_rss_cap_mb = std::atoll(s);
  for (std::size_t m = 0; m < kMethodCount; ++m) g_max_rows[m] = kBounds[m].max_rows;
  if (const char* s = std::getenv("VELMOR_FUZZ_MAX_ROWS")) {
    for (std::int64_t& r : g_max_rows) r = std::max<std::int64_t>(1, std::min<std::int64_t>(r, std::atoll(s)));
  }
  if (const char* s = std::getenv("VELMOR_FUZZ_REPRO")) g_repro_dir = s;
  if (const char* dir = std::getenv("VELMOR_FUZZ_SEEDS")) {
    write_seeds(dir);
    std::exit(0);
  }
  std::thread(watchdog).detach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in{data, size};
  Plan plan = make_plan(in);
  std::vector<velmor_table> tables;
  for (const TableBuffer& t : plan.tables) tables.push_back(t.table());
  {
    std::lock_guard<std::mutex> lock(g_current_lock);
    g_current.method = plan.method;
    g_current.params = plan.params;
    g_current.description = plan.description;
    g_current.tables = &plan.tables;
    g_current.input.assign(data, data + size);
  }
  ++g_inputs;
  if (g_dump) {
    const std::string saved = g_repro_dir;
    g_repro_dir = g_dump;
    std::lock_guard<std::mutex> lock(g_current_lock);
    std::fprintf(stderr, "fuzz_dirty: written to %s\n",
                 write_reproducer(g_current, "dumped", "not run").c_str());
    g_repro_dir = saved;
    g_current.tables = nullptr;
    return 0;
  }
  const long long bound = time_bound_ms(plan.method, plan.rows);
  if (g_show) {
    std::fprintf(stderr, "%s rows %lld bound %lld ms: %s\n  %s\n", kMethods[plan.method],
                 static_cast<long long>(plan.rows), bound, plan.description.c_str(), plan.params.c_str());
  }

  const velmor_options configs[] = {{1, 0}, {8, 0}, {1, 1}};
  Outcome outcomes[3];
  long long took[3] = {};
  for (int i = 0; i < 3; ++i) {
    {
      std::lock_guard<std::mutex> lock(g_current_lock);
      g_current.options = configs[i];
    }
    g_bound_ms = bound;
    const long long start = cpu_ms();
    g_deadline_ms = start + bound;
    outcomes[i] = run_once(plan.method, plan.params, tables, configs[i]);
    g_deadline_ms = 0;
    took[i] = cpu_ms() - start;
  }
  if (g_show) {
    std::fprintf(stderr, "  status %d in %lld, %lld, %lld CPU ms: %s\n", outcomes[0].status, took[0], took[1], took[2],
                 outcomes[0].en.c_str());
  }

  for (int i = 1; i < 3; ++i) {
    const Outcome& a = outcomes[0];
    const Outcome& b = outcomes[i];
    const bool same_failure = a.status != 0 && a.status == b.status && a.en == b.en && a.zh == b.zh;
    if (a.bytes != b.bytes && !same_failure) {
      std::string detail = "threads 1 run mode 0: status " + std::to_string(a.status) + " " + quoted(a.en) +
                           ", " + std::to_string(a.bytes.size()) + " bytes; threads " +
                           std::to_string(configs[i].threads) + " run mode " + std::to_string(configs[i].run_mode) +
                           ": status " + std::to_string(b.status) + " " + quoted(b.en) + ", " +
                           std::to_string(b.bytes.size()) + " bytes";
      if (a.bytes.size() == b.bytes.size()) {
        std::size_t at = 0;
        while (a.bytes[at] == b.bytes[at]) ++at;
        detail += "; first difference at byte " + std::to_string(at);
      }
      fail_now("results differ between run configurations", detail, 0);
    }
  }
  {
    std::lock_guard<std::mutex> lock(g_current_lock);
    g_current.tables = nullptr;
  }
  if (g_counts && ++g_runs[plan.method] % 50 == 0) write_counts();
  return 0;
}
