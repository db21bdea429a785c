// The field driver up to the local normalisation: parameter checks, cleaning,
// column statistics, geocomplexity, scale variance and local z-scores.
#include <gtest/gtest.h>

#include <algorithm>

#include <cfloat>
#include <cstdio>
#include <cstring>

#include "field_support.hpp"
#include "methods/gcf/field/field_work.hpp"
#include "methods/gcf/field/geocomplexity.hpp"

namespace {

using namespace velmor::gcf;
using namespace velmor::gcf::testing;

// Tests prepare_field, which checks parameters, cleans covariate columns and builds the
// per-location working data held in FieldWork. That data covers variances, tolerances, rank
// classes, geocomplexity, scale variance and local z-scores. ok_params and tiny give a minimal
// valid input that each check case edits once. prepare runs it with a chosen policy, thread count
// and parallel flag. Results are checked against recorded R oracle files, against hand-worked
// small cases and across thread counts for bit-identical work. Further tests cover progress
// stages, cancellation, the sweep memory guard, IndexSet order and the worker library's exported
// symbols.
FieldParams ok_params() {
  FieldParams p;
  p.buffers = {5, 10};
  p.probs = {0.5};
  p.d_norm = 10;
  p.fine_band = {5};
  p.broad_band = {10};
  return p;
}

const Covariates& tiny() {
  // Four locations and one column. The object is static, so cases copy it before editing.
  static const Covariates c{{0, 1, 2, 3}, {0, 0, 1, 1}, {{1, 2, 3, 5}}, {"v"}};
  return c;
}

template <class P = RArm64Arith>
FieldWork prepare(const Covariates& c, const FieldParams& p, bool parallel = false, int threads = 1) {
  velmor::Context ctx(threads, velmor::Mode::normal);
  // The sweep flag is always off here, so sweep-only checks never run through prepare.
  return prepare_field<P>(c.x, c.y, c.columns, c.names, p, false, parallel, ctx);
}

TEST(GcfFieldDriver, ChecksInOrder) {
  struct Case {
    const char* what;
    std::function<void(FieldParams&, Covariates&)> edit;
    int status;
    const char* en;
  };
  const double nan = NAN, inf = INFINITY;
  const Case cases[] = {
      {"no buffers", [](FieldParams& p, Covariates&) { p.buffers.clear(); }, 1, "Buffer radii must be positive numbers."},
      {"zero buffer", [](FieldParams& p, Covariates&) { p.buffers.push_back(0); }, 1, "Buffer radii must be positive numbers."},
      {"NaN buffer", [&](FieldParams& p, Covariates&) { p.buffers.push_back(nan); }, 1, "Buffer radii must be positive numbers."},
      {"no probs", [](FieldParams& p, Covariates&) { p.probs.clear(); }, 1, "Quantile levels must lie in [0, 1]."},
      {"NaN level", [&](FieldParams& p, Covariates&) { p.probs = {nan}; }, 1, "Quantile levels must lie in [0, 1]."},
      {"level above 1", [](FieldParams& p, Covariates&) { p.probs = {0.5, 1.0000001}; }, 1, "Quantile levels must lie in [0, 1]."},
      {"dNorm inf", [&](FieldParams& p, Covariates&) { p.d_norm = inf; }, 1, "The normalisation distance must be a positive number."},
      {"theta NaN", [&](FieldParams& p, Covariates&) { p.theta = nan; }, 1, "The outlier threshold must be a finite number."},
      {"bins 1", [](FieldParams& p, Covariates&) { p.bins = 1; }, 1, "Entropy bins must be between 2 and 200."},
      {"bins 201", [](FieldParams& p, Covariates&) { p.bins = 201; }, 1, "Entropy bins must be between 2 and 200."},
      {"empty fine band", [](FieldParams& p, Covariates&) { p.fine_band.clear(); }, 1, "The fine band must contain at least one buffer radius."},
      {"fine band {5, 1000}", [](FieldParams& p, Covariates&) { p.fine_band = {5, 1000}; }, 0, ""},
      {"broad band off the radii", [](FieldParams& p, Covariates&) { p.broad_band = {10.0001}; }, 1, "The broad band must contain at least one buffer radius."},
      {"bad variogram buffer", [](FieldParams& p, Covariates&) { p.vario_buffers = {3, -1}; }, 1, "Variogram buffers must be positive numbers."},
      {"bad variogram buffer, exponent off", [](FieldParams& p, Covariates&) { p.vario_buffers = {-1}; p.vario_exp = false; }, 0, ""},
      {"gcK 0", [](FieldParams& p, Covariates&) { p.gc_k = 0; }, 1, "The geocomplexity neighbour count must be at least 1."},
      {"bad params before 2 locations", [](FieldParams& p, Covariates& c) { p.bins = 0; c.x.resize(2); c.y.resize(2); c.columns[0].resize(2); }, 1, "Entropy bins must be between 2 and 200."},
      {"2 locations", [](FieldParams&, Covariates& c) { c.x.resize(2); c.y.resize(2); c.columns[0].resize(2); }, 2, "At least 3 locations are needed."},
      {"NaN coordinate", [&](FieldParams&, Covariates& c) { c.y[3] = nan; }, 2, "Coordinates must be finite numbers."},
      {"-Inf coordinate", [&](FieldParams&, Covariates& c) { c.x[1] = -inf; }, 2, "Coordinates must be finite numbers."},
      {"+Inf coordinate", [&](FieldParams&, Covariates& c) { c.x[0] = inf; }, 2, "Coordinates must be finite numbers."},
      {"constant covariate", [](FieldParams&, Covariates& c) { c.columns[0] = {2, 2, 2, 2}; }, 2, "Stage-1 cleaning dropped all covariate columns (all constant)."},
      {"no covariates", [](FieldParams&, Covariates& c) { c.columns.clear(); c.names.clear(); }, 2, "Stage-1 cleaning dropped all covariate columns (all constant)."},
      {"0 and -0", [](FieldParams&, Covariates& c) { c.columns[0] = {0, -0.0, 0, -0.0}; }, 2, "Stage-1 cleaning dropped all covariate columns (all constant)."},
  };
  for (const Case& c : cases) {
    FieldParams p = ok_params();
    Covariates cov = tiny();
    c.edit(p, cov);
    const velmor::Error e = error_of([&] { prepare(cov, p); });
    // A table status of 0 means no error is expected, and error_of then reports -1. Parameter
    // errors give status 1 and data errors give status 2.
    EXPECT_EQ(e.status(), c.status == 0 ? -1 : c.status) << c.what;
    EXPECT_EQ(e.en(), c.en) << c.what;
  }
  const velmor::Error zh = error_of([] {
    FieldParams p = ok_params();
    p.bins = 500;
    // check_field_params can be called on its own. This reaches the same bins rule, to read its
    // second-language text.
    check_field_params(p);
  });
  EXPECT_EQ(zh.zh(), "熵的分箱数必须在 2 到 200 之间。");
}

TEST(GcfFieldDriver, Cleaning) {
  Covariates c;
  c.x = {0, 1, 2, 3, 4};
  c.y = {0, 0, 0, 0, 0};
  c.names = {"zeros", "holes", "empty", "keep"};
  c.columns = {{0, -0.0, 0, 0, -0.0}, {NAN, 1, 4, INFINITY, -8}, {NAN, NAN, NAN, NAN, NAN}, {1, 2, 3, 4, 5}};
  const FieldWork w = prepare<SwiftArith>(c, ok_params());
  EXPECT_EQ(w.result.covariates, (std::vector<std::string>{"holes", "keep"}));
  // A column of 0 and -0 counts as constant, and an all-NaN column is dropped too. Both the NaN
  // and the infinity count as missing, and the dropped empty column is still reported with its 5.
  EXPECT_EQ(w.result.dropped, (std::vector<std::string>{"zeros", "empty"}));
  using Missing = std::vector<std::pair<std::string, std::int64_t>>;
  EXPECT_EQ(w.result.missing, (Missing{{"holes", 2}, {"empty", 5}}));
  // Finite values -8, 1, 4: median 1. The raw copy keeps its holes.
  EXPECT_EQ(w.cleaned[0], (std::vector<double>{1, 1, 4, 1, -8}));
  EXPECT_TRUE(std::isnan(w.raw[0][0]));
  EXPECT_EQ(w.raw[0][3], INFINITY);
  // An even count takes the policy's pair mean of the two middle values.
  c.columns = {{NAN, 1, 2, 4, 7}};
  c.names = {"even"};
  // The finite values are 1, 2, 4 and 7. The middle pair 2 and 4 gives 3.
  EXPECT_EQ(prepare<RLinuxArith>(c, ok_params()).cleaned[0][0], 3.0);
  // A median that overflows fills with 0.
  c.columns = {{NAN, -DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX}};
  // The middle pair is DBL_MAX twice, and its pair mean overflows to infinity.
  EXPECT_EQ(prepare<SwiftArith>(c, ok_params()).cleaned[0][0], 0.0);
  // Unsorted, repeated buffers and levels are normalised.
  FieldParams p = ok_params();
  p.buffers = {10, 5, 10, 5, 7};
  p.probs = {0.9, 0.1, 0.9};
  const FieldWork n = prepare(tiny(), p);
  EXPECT_EQ(n.params.buffers, (std::vector<double>{5, 7, 10}));
  EXPECT_EQ(n.params.probs, (std::vector<double>{0.1, 0.9}));
  // With the three normalised buffers the offset at index 11 is 29, the same as sweep_offsets(3,
  // 3) gives below.
  EXPECT_EQ(n.offsets[11], 8 * 3 + 3 + 2);
}

TEST(GcfFieldDriver, SweepGuard) {
  const SweepOffsets o = sweep_offsets(3, 3);
  EXPECT_EQ(o[11], 29);
  // The two counts straddle 6e9 bytes if each location takes (29 + 3 * 5) doubles of 8 bytes. Then
  // 17045454 * 352 = 5999999808 passes and 17045455 * 352 = 6000000160 fails.
  EXPECT_EQ(error_of([&] { check_sweep_size(1, o[11], 3, 5, 17045454); }).status(), -1);
  const velmor::Error e = error_of([&] { check_sweep_size(1, o[11], 3, 5, 17045455); });
  EXPECT_EQ(e.status(), 1);
  EXPECT_EQ(e.en(), "The full sweep would need 6.0 GB of memory; turn it off (sweep) or use fewer buffers/probs.");
  EXPECT_EQ(e.zh(), "完整扫描需要 6.0 GB 内存;请关闭它(sweep),或减少缓冲半径(buffers)/分位水平(probs)。");
}

TEST(GcfFieldDriver, ProgressRecords) {
  std::vector<std::pair<double, std::string>> seen;
  // The callback returns false, so the run is never cancelled. It only records each fraction and
  // stage text.
  velmor::Context ctx(1, velmor::Mode::normal, [&](double f, const char* t) {
    seen.emplace_back(f, t ? t : "");
    return false;
  });
  const Covariates& c = tiny();
  prepare_field<SwiftArith>(c.x, c.y, c.columns, c.names, ok_params(), false, false, ctx);
  std::vector<std::pair<double, std::string>> stages;
  // Repeated heartbeats and empty texts are folded away, which leaves one entry per stage change.
  for (const auto& s : seen)
    if (!s.second.empty() && (stages.empty() || stages.back() != s)) stages.push_back(s);
  using Stages = std::vector<std::pair<double, std::string>>;
  EXPECT_EQ(stages, (Stages{{0.0, "Preparing"}, {0.02, "Geocomplexity"}, {0.05, "Local normalisation"}}));
}

template <class P>
void expect_driver_matches_r(bool check_gc) {
  const Covariates c = driver_points();
  ASSERT_EQ(c.x.size(), 300u);
  const FieldWork w = prepare<P>(c, driver_params(), true, 2);
  const auto cols = velmor::testing::read_csv("gcf/field/driver_columns.csv");
  for (std::size_t g = 0; g < 2; ++g) {
    // Row g of the columns file holds the variance in field 1 and the tolerance in field 2.
    EXPECT_PRED2(near12, w.variances[g], velmor::testing::to_double(cols[g][1]));
    EXPECT_PRED2(near12, w.tolerances[g], velmor::testing::to_double(cols[g][2]));
  }
  for (const auto& r : velmor::testing::read_csv("gcf/field/driver_locations.csv")) {
    const auto g = static_cast<std::size_t>(std::stoi(r[0])), i = static_cast<std::size_t>(std::stoi(r[1]));
    // ASSERT stops at the first wrong rank class, since the later values depend on it.
    ASSERT_EQ(w.rank_classes[g][i], std::stoi(r[2])) << g << " " << i;
    EXPECT_PRED2(near12, w.scale_variance[g][i], velmor::testing::to_double(r[3])) << g << " " << i;
    // local_norm is flat, with covariate g's 300 locations starting at g * 300.
    EXPECT_PRED2(near12, w.local_norm[g * 300 + i], velmor::testing::to_double(r[4])) << g << " " << i;
    if (check_gc) {
      EXPECT_PRED2(near12, w.geocomplexity[g][i], velmor::testing::to_double(r[5])) << g << " " << i;
    }
  }
  std::ifstream knn(velmor::testing::oracle_path("gcf/field/driver_knn.txt"));
  std::string line;
  // Line i lists the expected 23 nearest neighbours of location i, in order.
  for (std::int64_t i = 0; std::getline(knn, line); ++i) {
    std::istringstream ss(line);
    std::vector<std::int32_t> want;
    for (std::int32_t v; ss >> v;) want.push_back(v);
    ASSERT_EQ(knn_query<P>(*w.grid, i, 23), want) << i;
  }
}

TEST(GcfFieldDriver, WorkingDataAgainstR) {
  expect_driver_matches_r<RLinuxArith>(true);
  expect_driver_matches_r<RArm64Arith>(true);
  expect_driver_matches_r<SwiftArith>(true);
}

TEST(GcfFieldDriver, HashSetOrder) {
  struct Case {
    std::vector<std::int32_t> insert, order;
  } cases[] = {{{3, 1, 2}, {2, 1, 3}},
               {{0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}},
               {{5, 10, 15, 20}, {20, 15, 10, 5}},
               {{7, 3, 12, 5}, {5, 3, 12, 7}},
               {{4, 4, 9, 4}, {9, 4}}};
  // The set is reused and cleared between cases, so clear must reset it fully.
  IndexSet s;
  for (const Case& c : cases) {
    s.clear();
    for (std::int32_t v : c.insert) s.insert(v);
    std::vector<std::int32_t> got;
    s.for_each([&](std::int32_t v) { got.push_back(v); });
    // The expected order is neither insertion nor sorted. The test pins it exactly, and a repeated
    // insert keeps a single entry.
    EXPECT_EQ(got, c.order);
    for (std::int32_t v : c.insert) EXPECT_TRUE(s.contains(v));
    EXPECT_FALSE(s.contains(1000));
  }
  s.clear();
  std::vector<std::int64_t> counts;
  for (std::int32_t v = 0; v < 23; ++v) {
    s.insert(v * 7);
    if (counts.empty() || counts.back() != s.bucket_count()) counts.push_back(s.bucket_count());
  }
  // Inserting 23 distinct values grows the bucket count through 2, 5, 11 and 23.
  EXPECT_EQ(counts, (std::vector<std::int64_t>{2, 5, 11, 23}));
}

template <class P>
std::vector<std::vector<double>> gc_of(const std::vector<std::vector<double>>& z,
                                       const std::vector<std::vector<std::int32_t>>& lists, std::int32_t k) {
  velmor::Context ctx(1, velmor::Mode::serial);
  return geocomplexity<P>(z, lists, k, false, ctx);
}

TEST(GcfFieldDriver, GeocomplexityCases) {
  // Three locations: each neighbour shares the third location.
  // g(0) = -(z0 (z1 + z2)/2 + (z2/2)(z1/2) + (z1/2)(z2/2)) / 2.
  const std::vector<std::vector<std::int32_t>> three = {{1, 2}, {0, 2}, {0, 1}};
  const std::vector<std::vector<double>> z = {{1.0, -0.5, 2.0}};
  // Worked: -(1 * 1.5 / 2 + 1 * -0.25 * 2) / 2 = -(0.75 - 0.5) / 2 = -0.125.
  const double want0 = -(1.0 * (-0.5 + 2.0) / 2 + (2.0 / 2) * (-0.5 / 2) * 2) / 2;
  for (const auto& g : {gc_of<SwiftArith>(z, three, 2), gc_of<RLinuxArith>(z, three, 2), gc_of<RArm64Arith>(z, three, 2)})
    EXPECT_DOUBLE_EQ(g[0][0], want0);
  // No shared neighbours: g(a) = -z_a * sum(c z_j) / L.
  const std::vector<std::vector<std::int32_t>> apart = {{1}, {2}, {0}};
  // Each location has one neighbour and none are shared, so g(0) = -(1 * -0.5) = 0.5.
  EXPECT_EQ(gc_of<RArm64Arith>(z, apart, 1)[0][0], -(1.0 * -0.5));
  EXPECT_EQ(gc_of<SwiftArith>(z, apart, 1)[0][0], -(1.0 * -0.5));

  // Constant raw values, and columns whose variance underflows or overflows,
  // give values in [0, 1] and no failure.
  Covariates c;
  for (int i = 0; i < 12; ++i) {
    c.x.push_back(i % 4);
    c.y.push_back(i / 4);
  }
  c.names = {"tiny", "huge"};
  // Subnormal values make the variance underflow. Values near plus and minus 1e308 make it
  // overflow.
  c.columns = {{0, 5e-324, 0, 5e-324, 0, 0, 5e-324, 0, 0, 0, 5e-324, 0},
               {1e308, -1e308, 1e308, 1e308, -1e308, 0, 1e308, -1e308, 1e308, 0, 0, -1e308}};
  FieldParams p = ok_params();
  p.buffers = {1, 2};
  p.fine_band = {1};
  p.broad_band = {2};
  p.gc_k = 3;
  const FieldWork w = prepare<RArm64Arith>(c, p);
  for (const auto& col : w.geocomplexity)
    for (double v : col) EXPECT_TRUE(v >= 0.0 && v <= 1.0) << v;
  // A grid where every location sees the same pattern: constant raw values.
  Covariates ring;
  // Eight points evenly spaced on a circle with alternating values, so each location has the same
  // neighbour layout.
  for (int i = 0; i < 8; ++i) {
    ring.x.push_back(std::cos(i * M_PI / 4) * 1e6);
    ring.y.push_back(std::sin(i * M_PI / 4) * 1e6);
  }
  ring.names = {"alt"};
  ring.columns = {{1, 0, 1, 0, 1, 0, 1, 0}};
  p.gc_k = 1;
  const FieldWork rw = prepare<SwiftArith>(ring, p);
  for (double v : rw.geocomplexity[0]) EXPECT_EQ(v, 0.0);
}

TEST(GcfFieldDriver, LocalZScoreCases) {
  // Location 0 at the origin, value 4; neighbours 1 and 3 at distance 1 and
  // exactly dNorm = 2; location 3 duplicates location 0's place; location 4
  // lies beyond dNorm.
  Covariates c;
  c.x = {0, 1, 0, 0, 5};
  c.y = {0, 0, 2, 0, 0};
  c.names = {"v"};
  c.columns = {{4, 1, 3, 100, 7}};
  FieldParams p = ok_params();
  p.d_norm = 2;
  for (const FieldWork& w : {prepare<SwiftArith>(c, p), prepare<RLinuxArith>(c, p), prepare<RArm64Arith>(c, p)}) {
    // Trace for location 0: co-located location 3 is left out and location 2, at exactly d_norm,
    // is kept. That leaves values 1 and 3, with mean 2 and sample standard deviation sqrt(2),
    // giving (4 - 2) / sqrt(2).
    EXPECT_EQ(w.local_norm[0], 2 / std::sqrt(2.0));
    // Location 3 sees the same two (0 is at its own place): (100 - 2) / sqrt(2).
    EXPECT_EQ(w.local_norm[3], 98 / std::sqrt(2.0));
    // Location 4 has no neighbour within 2; location 1 has 0, 3 and 2 (at sqrt 5 > 2: no).
    EXPECT_EQ(w.local_norm[4], 0.0);
  }
}

void expect_same_work(const FieldWork& a, const FieldWork& b, const std::string& what) {
  EXPECT_EQ(a.cleaned, b.cleaned) << what;
  EXPECT_EQ(a.variances, b.variances) << what;
  EXPECT_EQ(a.tolerances, b.tolerances) << what;
  EXPECT_EQ(a.rank_classes, b.rank_classes) << what;
  EXPECT_EQ(a.geocomplexity, b.geocomplexity) << what;
  EXPECT_EQ(a.scale_variance, b.scale_variance) << what;
  // memcmp requires bit equality, so NaN entries and signed zeros must match too. EXPECT_EQ on the
  // vectors would fail on NaN.
  EXPECT_EQ(std::memcmp(a.local_norm.data(), b.local_norm.data(), a.local_norm.size() * 8), 0) << what;
}

template <class P>
void expect_thread_independent() {
  const Covariates c = driver_points();
  // The serial run is the reference. Each parallel run, with 1, 2 or 8 threads, must reproduce it
  // exactly.
  const FieldWork serial = prepare<P>(c, driver_params(), false, 1);
  for (int threads : {1, 2, 8}) expect_same_work(serial, prepare<P>(c, driver_params(), true, threads), std::to_string(threads));
}

TEST(GcfFieldDriver, ThreadCountAndSerialModeGiveIdenticalWork) {
  expect_thread_independent<SwiftArith>();
  expect_thread_independent<RLinuxArith>();
  expect_thread_independent<RArm64Arith>();
}

TEST(GcfFieldDriver, CancellationInsideEachLoop) {
  const Covariates c = driver_points();
  struct Case {
    const char* stage;
    int count;
  // Serially the neighbour lists hold checks 2 to 303, geocomplexity 304 to
  // 605, the scale variance the few after.
  } cases[] = {{"Preparing", 2}, {"Geocomplexity", 5}, {"Geocomplexity", 450}, {"Geocomplexity", 607},
               {"Local normalisation", 5}};
  for (const Case& k : cases) {
    for (bool parallel : {false, true}) {
      // On the pool a busy progress lock can skip a heartbeat, so the exact
      // count is only reached serially; in parallel an early check of the
      // same stage must cancel it.
      const int count = parallel ? std::min(k.count, 3) : k.count;
      // Four threads on the pool and one serially. Each case is expected to end with status 5
      // whether run serially or in parallel.
      velmor::Context ctx(parallel ? 4 : 1, velmor::Mode::normal, cancel_at(k.stage, count), fast_clock);
      const velmor::Error e = error_of(
          [&] { prepare_field<RArm64Arith>(c.x, c.y, c.columns, c.names, driver_params(), false, parallel, ctx); });
      EXPECT_EQ(e.status(), 5) << k.stage << " " << k.count << " parallel " << parallel;
    }
  }
}

TEST(GcfFieldDriver, WorkerExportsTheThreeInstantiations) {
  // popen succeeds whenever the shell starts, so a missing nm shows up as empty output and the
  // test is skipped.
  FILE* nm = popen("nm -DC " VELMOR_WORKER_PATH " 2>/dev/null", "r");
  if (nm == nullptr) GTEST_SKIP() << "nm is not available";
  std::string out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, nm) != nullptr) {
    if (std::strstr(buf, "compute_field") != nullptr) out += buf;
  }
  pclose(nm);
  if (out.empty()) GTEST_SKIP() << "nm found no symbols";
  EXPECT_NE(out.find("compute_field<velmor::gcf::SwiftArith>"), std::string::npos) << out;
  // The two R policies are found by their RArith template spellings as nm demangles them.
  EXPECT_NE(out.find("compute_field<velmor::gcf::RArith<long double, false"), std::string::npos) << out;
  EXPECT_NE(out.find("compute_field<velmor::gcf::RArith<double, true"), std::string::npos) << out;
}

}  // namespace
