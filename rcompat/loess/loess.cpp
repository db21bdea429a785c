/*
 * Fits a local regression surface and predicts from it through the loess kernel, with input checks
 * on the way in. fit() validates the data and copies it into a Fit. It may scale the predictors by
 * a trimmed standard deviation and puts them in kernel column order, non-parametric first. It then
 * calls loess_raw once per iteration, with lowesw_ updating the robustness weights between passes,
 * and lowesp_ pseudovalues give the residual scale when there is more than one pass. predict() and
 * predict_se() reopen a Fit through open_prediction(), which rechecks it and arranges the new data
 * the same way. Each public call runs under a CallScope over the shared run-time state.
 */
#include "rcompat/loess/loess.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <string>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/huge_pages.hpp"
#include "rcompat/loess/kernel.hpp"
#include "rcompat/loess/runtime.hpp"

namespace velmor::loess {

namespace {

// Every front-end call starts with an empty run-time state bound to the
// caller's Context and leaves nothing allocated, whether it returns or throws.
class CallScope {
 public:
  // The state is one shared object from detail::state(), so it is released first: a call that
  // follows a thrown one still starts with nothing held and no old warnings.
  explicit CallScope(velmor::Context* context) : state_(detail::state()) {
    state_.release();
    state_.warnings.clear();
    state_.context = context;
  }
  // Runs on normal return and during unwinding alike, and also clears the kernel state's iv and v
  // pointers, so nothing from this call stays reachable through the shared states.
  ~CallScope() {
    state_.release();
    state_.context = nullptr;
    LoessKernelState& ks = loess_kernel_state();
    ks.iv = nullptr;
    ks.v = nullptr;
  }
  // A copy would release the same shared state a second time when it is destroyed.
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  // A reference into the shared state: callers copy it before returning, because the next
  // CallScope clears it.
  std::vector<std::string>& warnings() { return state_.warnings; }

 private:
  detail::State& state_;
};

// The predictors' column order (non-parametric first, stable) and the kernel's
// per-predictor square codes in that order (1 dropped, 2 kept).
struct Layout {
  // order[j] is the original index of the predictor that goes in arranged column j.
  std::vector<int> order;
  // One code per arranged column, not per original predictor.
  std::vector<int> drop_code;
  int sum_drop_sqr = 0;
  int nonparametric = 0;
};

// Two stable passes: the first takes non-parametric predictors, the second parametric ones.
// Example: parametric = {true, false, true} gives order {1, 0, 2}.
Layout layout_of(const Options& options, int d) {
  Layout layout;
  for (int j = 0; j < d; ++j) {
    if (options.drop_square[j]) layout.sum_drop_sqr += 1;
    if (!options.parametric[j]) layout.nonparametric += 1;
  }
  for (int pass = 0; pass < 2; ++pass)
    for (int j = 0; j < d; ++j)
      if (options.parametric[j] == (pass == 1)) layout.order.push_back(j);
  // Built through order so that the codes follow the arranged columns.
  for (int j = 0; j < d; ++j) layout.drop_code.push_back(options.drop_square[layout.order[j]] ? 1 : 2);
  return layout;
}

// Divides each column by its divisor (when any differs from 1) and puts the
// columns in the layout's order.
std::vector<double> arrange(std::span<const double> x, std::int64_t rows, int d, const std::vector<double>& divisor,
                            const Layout& layout) {
  // With every divisor 1 the columns are copied unchanged, with no division.
  const bool scale = std::any_of(divisor.begin(), divisor.end(), [](double v) { return v != 1.0; });
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(rows * d));
  for (int j = 0; j < d; ++j) {
    const int from = layout.order[j];
    // x is column-major: predictor from takes rows consecutive values starting at from * rows.
    const auto column = x.subspan(static_cast<std::size_t>(from * rows), static_cast<std::size_t>(rows));
    if (!scale) {
      out.insert(out.end(), column.begin(), column.end());
      continue;
    }
    for (const double v : column) out.push_back(v / divisor[from]);
  }
  return out;
}

// True when arrange() would return the columns as they are (no divisor other
// than 1, predictors already in the layout's order), so callers read x itself.
bool arranged_as_is(const std::vector<double>& divisor, const Layout& layout) {
  // A reordering alone is enough to need a copy, even when every divisor is 1.
  for (std::size_t j = 0; j < layout.order.size(); ++j)
    if (layout.order[j] != static_cast<int>(j)) return false;
  return std::all_of(divisor.begin(), divisor.end(), [](double v) { return v == 1.0; });
}

// Takes the rows listed in keep, in column-major order with m rows. Example: rows = 5, d = 2, keep
// = {1, 3} gives {x[1], x[3], x[6], x[8]}.
std::vector<double> select_rows(const std::vector<double>& x, std::int64_t rows, int d,
                                const std::vector<std::int64_t>& keep) {
  const std::int64_t m = static_cast<std::int64_t>(keep.size());
  std::vector<double> out(static_cast<std::size_t>(m * d));
  for (int j = 0; j < d; ++j)
    for (std::int64_t k = 0; k < m; ++k)
      out[static_cast<std::size_t>(j * m + k)] = x[static_cast<std::size_t>(j * rows + keep[k])];
  return out;
}

// Rows of newdata inside the data's range in every column (no NaN).
std::vector<std::int64_t> inside_rows(const std::vector<double>& nd, std::int64_t m, const std::vector<double>& x,
                                      std::int64_t n, int d) {
  // Both callers pass x and nd after the same scaling and order, so bounds and values are compared
  // in one space.
  std::vector<double> lower(d), upper(d);
  for (int j = 0; j < d; ++j) {
    auto first = x.begin() + j * n;
    lower[j] = *std::min_element(first, first + n);
    upper[j] = *std::max_element(first, first + n);
  }
  std::vector<std::int64_t> keep;
  for (std::int64_t i = 0; i < m; ++i) {
    bool inside = true;
    for (int j = 0; j < d && inside; ++j) {
      double v = nd[static_cast<std::size_t>(j * m + i)];
      // The bounds are inclusive, so a point at a column's minimum or maximum counts as inside.
      inside = !std::isnan(v) && v >= lower[j] && v <= upper[j];
    }
    if (inside) keep.push_back(i);
  }
  return keep;
}

// The tree arrays have room for max(n, 200) cells and vertices but the
// kernel writes only the nc and nv it built: they are left unset (their
// untouched pages cost nothing), as is the diagonal when the mode does not
// compute it.
struct RawResult {
  std::vector<double> fitted;
  // Index 3 holds the cell count nc and index 4 the vertex count nv; check_saved_tree reads the
  // rest.
  int parameter[7] = {0, 0, 0, 0, 0, 0, 0};
  std::unique_ptr<int[]> a;
  // xi has one value per cell. vval has d + 1 values per vertex, sized for cap vertices.
  std::unique_ptr<double[]> xi, vval;
  std::vector<double> vert, diagonal;
  double trL = 0.0, delta1 = 0.0, delta2 = 0.0;
};

// Only these four modes get a diagonal of length n; the others get a single element.
bool mode_fills_diagonal(const std::string& surf_stat) {
  return surf_stat == "interpolate/1.approx" || surf_stat == "direct/approximate" ||
         surf_stat == "interpolate/exact" || surf_stat == "direct/exact";
}

// Element-wise product; b must be at least as long as a.
std::vector<double> product_of(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] * b[i];
  return out;
}

}  // namespace

// k appears only in the message, as the position of the checked argument.
void check_finite_arg(const double* values, std::int64_t count, int k) {
  for (std::int64_t i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) {
      throw_error(VELMOR_E_COMPUTATION, "loess: NA/NaN/Inf in foreign function call (arg " + std::to_string(k) + ").",
                  "loess:外部函数调用中有 NA/NaN/Inf(参数 " + std::to_string(k) + ")。");
    }
  }
}

// The kernel's loess_raw.
RawResult run_loess_raw(const std::vector<double>& y, const std::vector<double>& x, const std::vector<double>& weights,
                        const std::vector<double>& robust, int d, int n, int degree, int nonparametric, double span,
                        double cell, const std::vector<int>& drop_code, int sum_drop_sqr, const std::string& surf_stat,
                        bool setLf) {
  // All the checks run before anything is allocated; span and cell are checked through their
  // addresses as one-element arrays.
  check_finite_arg(y.data(), n, 1);
  check_finite_arg(x.data(), static_cast<std::int64_t>(n) * d, 2);
  check_finite_arg(weights.data(), n, 3);
  check_finite_arg(robust.data(), n, 4);
  check_finite_arg(&span, 1, 7);
  check_finite_arg(&cell, 1, 12);
  // The kernel only reads these four (its pointers are not const).
  double* yc = const_cast<double*>(y.data());
  double* xc = const_cast<double*>(x.data());
  double* wc = const_cast<double*>(weights.data());
  double* rc = const_cast<double*>(robust.data());
  // A copy, because the kernel takes a non-const int pointer.
  std::vector<int> drop = drop_code;
  RawResult r;
  // At least 200. For example n = 50 gives room for 200 cells, the same cap that check_saved_tree
  // uses to rebuild the workspace lengths.
  const std::size_t cap = static_cast<std::size_t>(std::max(n, 200));
  reserve_huge(r.fitted, static_cast<std::size_t>(n));
  r.fitted.assign(n, 0.0);
  r.a.reset(new int[cap]);
  r.xi.reset(new double[cap]);
  r.vert.assign(2 * static_cast<std::size_t>(d), 0.0);
  r.vval.reset(new double[static_cast<std::size_t>(d + 1) * cap]);
  // A single element stands in for the diagonal in modes that leave it unfilled.
  r.diagonal.assign(mode_fills_diagonal(surf_stat) ? static_cast<std::size_t>(n) : 1, 0.0);
  int D = d, N = n, deg = degree, np = nonparametric, sds = sum_drop_sqr, lf = setLf ? 1 : 0;
  double sp = span, ce = cell;
  const char* mode = surf_stat.c_str();
  // Fills fitted, the tree arrays, the diagonal and trL, delta1 and delta2 in r.
  loess_raw(yc, xc, wc, rc, &D, &N, &sp, &deg, &np, drop.data(), &sds, &ce, &mode,
            r.fitted.data(), r.parameter, r.a.get(), r.xi.get(), r.vert.data(), r.vval.get(), r.diagonal.data(),
            &r.trL, &r.delta1, &r.delta2, &lf);
  return r;
}

Fit fit(std::span<const double> x, int d, std::span<const double> y, std::span<const double> weights,
        const Options& options, velmor::Context* context) {
  CallScope scope(context);
  // The range 1..4 is also what keeps check_saved_tree's vertex count 1 << d small.
  if (d < 1 || d > 4) {
    throw_error(VELMOR_E_INVALID_PARAMS, "loess: only 1-4 predictors are allowed.", "loess:只允许 1–4 个自变量。");
  }
  // n must fit the kernel's int counts, and x must hold exactly d columns of n values.
  if (y.empty() || y.size() > static_cast<std::size_t>(INT_MAX) || x.size() != static_cast<std::size_t>(d) * y.size()) {
    throw_error(VELMOR_E_INVALID_PARAMS, "loess: invalid 'x' or 'y'.", "loess:x 或 y 无效。");
  }
  const int n = static_cast<int>(y.size());
  if (!weights.empty() && weights.size() != y.size()) {
    throw_error(VELMOR_E_INVALID_PARAMS, "loess: weights differ in length from y.", "loess:权重与 y 的长度不一致。");
  }
  if (!std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); })) {
    throw_error(VELMOR_E_INVALID_INPUT, "loess: x contains missing or infinite values.",
                "loess:x 含有缺失值或无穷值。");
  }
  if (!std::all_of(y.begin(), y.end(), [](double v) { return std::isfinite(v); })) {
    throw_error(VELMOR_E_INVALID_INPUT, "loess: y contains missing or infinite values.",
                "loess:y 含有缺失值或无穷值。");
  }
  // A negative degree becomes a large unsigned value, so one test rejects both ends.
  if (static_cast<std::uint32_t>(options.degree) > 2) {
    throw_error(VELMOR_E_INVALID_PARAMS, "loess: 'degree' must be 0, 1 or 2.", "loess:degree 必须为 0、1 或 2。");
  }

  Fit f;
  f.n = n;
  f.d = d;
  f.options = options;
  // The copies of a large fit take huge pages (core/huge_pages.hpp).
  reserve_huge(f.x, x.size());
  reserve_huge(f.y, y.size());
  reserve_huge(f.weights, y.size());
  reserve_huge(f.robust, y.size());
  reserve_huge(f.residuals, y.size());
  f.x.assign(x.begin(), x.end());
  f.y.assign(y.begin(), y.end());
  if (weights.empty()) f.weights.assign(n, 1.0);
  else f.weights.assign(weights.begin(), weights.end());
  Options& opt = f.options;
  // An empty vector means one false per predictor: non-parametric, with squares kept. The size
  // test below then catches any other length.
  if (opt.parametric.empty()) opt.parametric.assign(d, false);
  if (opt.drop_square.empty()) opt.drop_square.assign(d, false);
  if (opt.parametric.size() != static_cast<std::size_t>(d) || opt.drop_square.size() != static_cast<std::size_t>(d)) {
    throw_error(VELMOR_E_INVALID_PARAMS, "loess: 'parametric' and 'drop.square' need one value per predictor.",
                "loess:parametric 与 drop.square 需要每个自变量一个值。");
  }
  if (opt.surface != 0 && opt.surface != 1) {
    throw_error(VELMOR_E_INVALID_PARAMS, "loess: 'surface' must be \"interpolate\" or \"direct\".",
                "loess:surface 必须为 \"interpolate\" 或 \"direct\"。");
  }
  // With family 0 the options' iteration count is ignored and one pass is made.
  const int iterations = opt.family != 0 ? opt.iterations : 1;
  if (iterations < 1) throw_error(VELMOR_E_INVALID_PARAMS, "loess: invalid 'iterations'.", "loess:iterations 无效。");
  f.iterations = iterations;

  // Scale several predictors by a trimmed standard deviation (10% off each end).
  f.divisor.assign(d, 1.0);
  if (d > 1 && opt.normalize) {
    // Example: n = 25 gives trim = ceil(2.5) = 3 and m = 19, using sorted positions 3 through 21.
    const int trim = static_cast<int>(std::ceil(0.1 * n));
    const int m = n - 2 * trim;
    for (int j = 0; j < d; ++j) {
      std::vector<double> col(f.x.begin() + static_cast<std::ptrdiff_t>(j) * n,
                              f.x.begin() + static_cast<std::ptrdiff_t>(j + 1) * n);
      std::sort(col.begin(), col.end());
      double sum = 0.0;
      for (int i = trim; i <= n - trim - 1; ++i) sum += col[i];
      double mean = sum / m;
      // A second pass adds the mean deviation to correct rounding in the first mean; it is skipped
      // when that mean is not finite.
      if (std::isfinite(mean)) {
        double t = 0.0;
        for (int i = trim; i <= n - trim - 1; ++i) t += col[i] - mean;
        mean += t / m;
      }
      double ss = 0.0;
      for (int i = trim; i <= n - trim - 1; ++i) ss += (col[i] - mean) * (col[i] - mean);
      // The trimmed sample standard deviation of the column becomes its divisor.
      f.divisor[j] = std::sqrt(ss / (m - 1));
    }
  }
  const Layout layout = layout_of(opt, d);
  // When no copy is needed, xw refers to f.x itself.
  const bool as_is = arranged_as_is(f.divisor, layout);
  const std::vector<double> arranged = as_is ? std::vector<double>() : arrange(f.x, n, d, f.divisor, layout);
  const std::vector<double>& xw = as_is ? f.x : arranged;
  // These checks need the layout's counts, so they come after layout_of.
  if (opt.degree == 1 && layout.sum_drop_sqr > 0) {
    throw_error(VELMOR_E_INVALID_PARAMS,
                "loess: specified the square of a factor predictor to be dropped when degree = 1.",
                "loess:degree = 1 时不能去掉自变量的平方项。");
  }
  if (d == 1 && layout.sum_drop_sqr > 0) {
    throw_error(VELMOR_E_INVALID_PARAMS,
                "loess: specified the square of a predictor to be dropped with only one numeric predictor.",
                "loess:只有一个自变量时不能去掉其平方项。");
  }
  if (layout.nonparametric == 0) {
    throw_error(VELMOR_E_INVALID_PARAMS, "loess: specified parametric for all predictors.",
                "loess:不能所有自变量都设为参数项。");
  }

  // Codes 0 and 1 map to approximate and exact, and any other code maps to none. For interpolate,
  // approximate becomes 1.approx or 2.approx by trace_hat, which gives for example
  // "interpolate/2.approx".
  std::string statistics = opt.statistics == 0 ? "approximate" : opt.statistics == 1 ? "exact" : "none";
  const std::string surface = opt.surface == 0 ? "interpolate" : "direct";
  if (opt.surface == 0 && statistics == "approximate") statistics = opt.trace_hat == 0 ? "1.approx" : "2.approx";
  std::string surf_stat = surface + "/" + statistics;

  f.robust.assign(n, 1.0);
  // A vector of ones apart from the robustness weights only when they change
  // or the weights are replaced by ones (a single gaussian fit reads neither).
  const bool ones_needed = iterations > 1 || statistics == "none";
  // Copied while f.robust is still all ones, so ones stays all ones after lowesw_ rewrites
  // f.robust.
  const std::vector<double> ones = ones_needed ? f.robust : std::vector<double>();
  RawResult raw;
  for (int j = 1; j <= iterations; ++j) {
    if (context != nullptr) context->check_cancel();
    const bool no_st = statistics == "none";
    // With statistics "none", the weight argument gets ones and the robustness argument gets
    // weights times robustness weights. Otherwise they get the weights and the robustness weights
    // (or ones).
    const std::vector<double> product = no_st ? product_of(f.weights, f.robust) : std::vector<double>();
    const std::vector<double>& unit = ones_needed ? ones : f.robust;
    raw = run_loess_raw(f.y, xw, no_st ? unit : f.weights, no_st ? product : unit, d, n, opt.degree,
                        layout.nonparametric, opt.span, opt.span * opt.cell, layout.drop_code, layout.sum_drop_sqr,
                        surf_stat, surf_stat == "interpolate/exact");
    f.fitted = std::move(raw.fitted);
    // Filled as computed: a resize would first write n zeros.
    f.residuals.clear();
    f.residuals.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) f.residuals.push_back(f.y[i] - f.fitted[i]);
    // The last pass leaves the robustness weights as they are; earlier ones recompute them from
    // this pass's residuals for the next.
    if (j < iterations) {
      check_finite_arg(f.residuals.data(), n, 1);
      std::vector<int> pi(n);
      int N = n;
      lowesw_(f.residuals.data(), &N, f.robust.data(), pi.data());
    }
    // trace_hat and the deltas come from the first pass only. Later passes run with "none", which
    // also switches the argument order.
    if (j == 1) {
      f.trace_hat = raw.trL;
      f.one_delta = raw.delta1;
      f.two_delta = raw.delta2;
      if (iterations != 1) {
        statistics = "none";
        surf_stat = surface + "/none";
      }
    }
  }
  // Only interpolate saves a tree, and only the nc cells and (d + 1) nv vertex values that the
  // kernel wrote.
  if (opt.surface == 0) {
    std::copy(raw.parameter, raw.parameter + 7, f.kd.parameter);
    const int nc = raw.parameter[3], nv = raw.parameter[4];
    f.kd.a.assign(raw.a.get(), raw.a.get() + nc);
    f.kd.xi.assign(raw.xi.get(), raw.xi.get() + nc);
    f.kd.vert = raw.vert;
    f.kd.vval.assign(raw.vval.get(), raw.vval.get() + static_cast<std::ptrdiff_t>(d + 1) * nv);
  }

  double sum_squares = 0.0;
  // A single pass takes the weighted residual sum of squares directly. Iterated fits instead
  // smooth lowesp_ pseudovalues again, with the weights in both weight slots, and sum those
  // residuals.
  if (iterations == 1) {
    for (int i = 0; i < n; ++i) sum_squares += f.weights[i] * (f.residuals[i] * f.residuals[i]);
  } else {
    if (context != nullptr) context->check_cancel();
    check_finite_arg(f.y.data(), n, 2);
    check_finite_arg(f.fitted.data(), n, 3);
    check_finite_arg(f.weights.data(), n, 4);
    check_finite_arg(f.robust.data(), n, 5);
    std::vector<double> pseudo(n);
    std::vector<int> pi(n);
    int N = n;
    lowesp_(&N, f.y.data(), f.fitted.data(), f.weights.data(), f.robust.data(), pi.data(), pseudo.data());
    RawResult again = run_loess_raw(pseudo, xw, f.weights, f.weights, d, n, opt.degree, layout.nonparametric,
                                    opt.span, opt.span * opt.cell, layout.drop_code, layout.sum_drop_sqr, surf_stat,
                                    false);
    for (int i = 0; i < n; ++i) {
      double r = pseudo[i] - again.fitted[i];
      sum_squares += f.weights[i] * (r * r);
    }
  }
  // Example: one_delta = 90, trace_hat = 6, n = 100 gives enp = 90 + 12 - 100 = 2.
  f.enp = (f.one_delta + 2.0 * f.trace_hat) - n;
  // The residual scale divides by one_delta, not by n.
  f.s = std::sqrt(sum_squares / f.one_delta);
  // Copied before the scope's destructor runs; the next call would clear them.
  f.warnings = scope.warnings();
  return f;
}

namespace {

std::int64_t new_rows(const Fit& fit, std::span<const double> newdata) {
  // newdata is column-major with fit.d columns, so its length must be a multiple of d.
  if (newdata.size() % static_cast<std::size_t>(fit.d) != 0) {
    throw_error(VELMOR_E_INVALID_PARAMS, "loess: new data have the wrong number of columns.",
                "loess:新数据的列数不对。");
  }
  const std::size_t m = newdata.size() / static_cast<std::size_t>(fit.d);
  // the kernel counts points in 32-bit integers
  if (m > static_cast<std::size_t>(INT_MAX)) {
    throw_error(VELMOR_E_INVALID_PARAMS, "loess: too many new data points.", "loess:新数据的点数过多。");
  }
  return static_cast<std::int64_t>(m);
}

// A saved tree must match the counts it carries before the kernel reads it.
void check_saved_tree(const Fit& fit) {
  // Checks the saved tree against the fit's counts and array sizes.
  const SavedTree& kd = fit.kd;
  const int nc = kd.parameter[3], nv = kd.parameter[4];
  // the workspace lengths are those of the fitting set-up: 49 + (vc + 3)
  // ncmax integers and 49 + (2d + 1) nvmax + ncmax doubles, nvmax = ncmax
  const std::int64_t cap = std::max(fit.n, 200), vc = std::int64_t{1} << fit.d;  // d is 1..4 (prepare)
  const bool ok = kd.parameter[0] == fit.d && kd.parameter[1] == fit.n && kd.parameter[2] == vc && nc >= 1 &&
                  nv >= 1 && kd.parameter[5] == 49 + (vc + 3) * cap && kd.parameter[6] == 49 + (2 * fit.d + 2) * cap &&
                  kd.a.size() == static_cast<std::size_t>(nc) && kd.xi.size() == static_cast<std::size_t>(nc) &&
                  kd.vert.size() == 2 * static_cast<std::size_t>(fit.d) &&
                  kd.vval.size() == static_cast<std::size_t>(fit.d + 1) * static_cast<std::size_t>(nv);
  // Any mismatch goes to loess_fatal_code with code 193 before the kernel sees the tree.
  if (!ok) loess_fatal_code(193);
}

// New data and the fit's predictors, scaled and ordered as the fit's kernel
// saw them.
struct NewData {
  std::int64_t m = 0;
  Layout layout;
  std::vector<double> nd, arranged;
  // Points either at the fit's own x or at this struct's arranged.
  const std::vector<double>* xw = nullptr;  // the fit's x itself, or arranged
};

// The opening of every prediction, under the caller's CallScope: the
// cancellation check, then the new data arranged for the kernel.
NewData open_prediction(const Fit& fit, std::span<const double> newdata, velmor::Context* context) {
  if (context != nullptr) context->check_cancel();
  // A Fit is built by fit() alone; one whose parts disagree in size is
  // refused before anything is read through them.
  const auto n = static_cast<std::size_t>(fit.n), d = static_cast<std::size_t>(fit.d);
  // Rechecks every size the kernels rely on, plus the degree and surface codes that fit()
  // validated.
  const bool whole = fit.d >= 1 && fit.d <= 4 && fit.n >= 1 && fit.x.size() == n * d && fit.y.size() == n &&
                     fit.weights.size() == n && fit.robust.size() == n && fit.divisor.size() == d &&
                     fit.options.parametric.size() == d && fit.options.drop_square.size() == d &&
                     static_cast<std::uint32_t>(fit.options.degree) <= 2 &&
                     (fit.options.surface == 0 || fit.options.surface == 1);
  if (!whole) throw_error(VELMOR_E_INVALID_PARAMS, "loess: invalid fit object.", "loess:拟合对象无效。");
  NewData p;
  p.layout = layout_of(fit.options, fit.d);
  // the kernel sizes its local model by the degree and needs a predictor
  // for the distances
  if (p.layout.nonparametric == 0) {
    throw_error(VELMOR_E_INVALID_PARAMS, "loess: invalid fit object.", "loess:拟合对象无效。");
  }
  p.m = new_rows(fit, newdata);
  // Scaled by the fit's divisors and put in the fit's column order, so that new points and data
  // share one space.
  p.nd = arrange(newdata, p.m, fit.d, fit.divisor, p.layout);
  // Same test as in fit(), so xw is the same data the fit's kernel was given.
  if (arranged_as_is(fit.divisor, p.layout)) {
    p.xw = &fit.x;
  } else {
    p.arranged = arrange(fit.x, fit.n, fit.d, fit.divisor, p.layout);
    p.xw = &p.arranged;
  }
  return p;
}

}  // namespace

std::vector<double> predict(const Fit& fit, std::span<const double> newdata, std::vector<std::string>* warnings,
                            velmor::Context* context) {
  CallScope scope(context);
  const NewData data = open_prediction(fit, newdata, context);
  // Every row starts as NA; rows the kernel is not given keep that value.
  std::vector<double> result(static_cast<std::size_t>(data.m), velmor_na_real());
  const Options& opt = fit.options;
  // For direct, a row is skipped only for a NaN in some column; interpolate also drops rows
  // outside the data's range in any column.
  if (opt.surface == 1) {
    std::vector<std::int64_t> keep;
    for (std::int64_t i = 0; i < data.m; ++i) {
      bool ok = true;
      for (int j = 0; j < fit.d && ok; ++j) ok = !std::isnan(data.nd[static_cast<std::size_t>(j * data.m + i)]);
      if (ok) keep.push_back(i);
    }
    if (!keep.empty()) {
      std::vector<double> rows = select_rows(data.nd, data.m, fit.d, keep);
      // The kernel takes one weight vector, weights times robustness weights.
      std::vector<double> product = product_of(fit.weights, fit.robust);
      // A copy, because the kernel takes non-const pointers.
      std::vector<double> y = fit.y;
      double span = opt.span;
      check_finite_arg(y.data(), fit.n, 1);
      check_finite_arg(data.xw->data(), static_cast<std::int64_t>(fit.n) * fit.d, 2);
      check_finite_arg(rows.data(), static_cast<std::int64_t>(rows.size()), 3);
      check_finite_arg(product.data(), fit.n, 4);
      check_finite_arg(&span, 1, 5);
      std::vector<int> drop = data.layout.drop_code;
      int degree = opt.degree, np = data.layout.nonparametric, sds = data.layout.sum_drop_sqr, D = fit.d, N = fit.n;
      int M = static_cast<int>(keep.size());
      std::vector<double> out(keep.size());
      // the kernel reads x only (its pointers are not const)
      loess_dfit(y.data(), const_cast<double*>(data.xw->data()), rows.data(), product.data(), &span, &degree, &np, drop.data(), &sds, &D, &N, &M,
                 out.data());
      // Scatters the kernel's packed results back to their original rows.
      for (std::size_t k = 0; k < keep.size(); ++k) result[static_cast<std::size_t>(keep[k])] = out[k];
    }
  } else {
    std::vector<std::int64_t> keep = inside_rows(data.nd, data.m, *data.xw, fit.n, fit.d);
    if (!keep.empty()) {
      // Validated before anything from the tree is copied or read.
      check_saved_tree(fit);
      std::vector<double> rows = select_rows(data.nd, data.m, fit.d, keep);
      // A copy, so the kernel's non-const pointers do not reach into the const Fit.
      SavedTree kd = fit.kd;
      check_finite_arg(kd.xi.data(), static_cast<std::int64_t>(kd.xi.size()), 3);
      check_finite_arg(kd.vert.data(), static_cast<std::int64_t>(kd.vert.size()), 4);
      check_finite_arg(kd.vval.data(), static_cast<std::int64_t>(kd.vval.size()), 5);
      check_finite_arg(rows.data(), static_cast<std::int64_t>(rows.size()), 7);
      int M = static_cast<int>(keep.size());
      std::vector<double> out(keep.size());
      loess_ifit(kd.parameter, kd.a.data(), kd.xi.data(), kd.vert.data(), kd.vval.data(), &M, rows.data(), out.data());
      for (std::size_t k = 0; k < keep.size(); ++k) result[static_cast<std::size_t>(keep[k])] = out[k];
    }
  }
  if (warnings != nullptr) *warnings = scope.warnings();
  return result;
}

Prediction predict_se(const Fit& fit, std::span<const double> newdata, std::vector<std::string>* warnings,
                      velmor::Context* context) {
  // Checked before any work, including the call to predict.
  if (fit.options.surface != 0) {
    throw_error(VELMOR_E_INVALID_PARAMS, "loess: standard errors are available only for surface = \"interpolate\".",
                "loess:只有 surface = \"interpolate\" 时才能计算标准误。");
  }
  Prediction p;
  // predict runs and ends its own CallScope, writing its warnings to *warnings; this call's
  // warnings are appended below.
  p.fit = predict(fit, newdata, warnings, context);
  p.residual_scale = fit.s;
  // Example: one_delta = 90 and two_delta = 85 give df = 8100 / 85, about 95.3.
  p.df = (fit.one_delta * fit.one_delta) / fit.two_delta;

  // A second scope: the one in predict ended when it returned, leaving the state released.
  CallScope scope(context);
  const NewData data = open_prediction(fit, newdata, context);
  const std::vector<std::int64_t> keep = inside_rows(data.nd, data.m, *data.xw, fit.n, fit.d);
  p.se_fit.assign(static_cast<std::size_t>(data.m), velmor_na_real());
  if (!keep.empty()) {
    const Options& opt = fit.options;
    std::vector<double> rows = select_rows(data.nd, data.m, fit.d, keep);
    std::vector<double> y = fit.y, w = fit.weights;
    double span = opt.span, cell = opt.span * opt.cell;
    check_finite_arg(y.data(), fit.n, 1);
    check_finite_arg(data.xw->data(), static_cast<std::int64_t>(fit.n) * fit.d, 2);
    check_finite_arg(rows.data(), static_cast<std::int64_t>(rows.size()), 3);
    check_finite_arg(w.data(), fit.n, 4);
    check_finite_arg(&span, 1, 5);
    check_finite_arg(&cell, 1, 10);
    const std::int64_t m1 = static_cast<std::int64_t>(keep.size());
    // m1 by n doubles, zeroed; the kernel fills in the operator rows for the kept points.
    double* L = static_cast<double*>(velmor_loess_calloc(static_cast<std::uint64_t>(m1) * static_cast<std::uint64_t>(fit.n),
                                                         sizeof(double)));
    std::vector<int> drop = data.layout.drop_code;
    int degree = opt.degree, np = data.layout.nonparametric, sds = data.layout.sum_drop_sqr, D = fit.d, N = fit.n;
    int M = static_cast<int>(m1);
    double unused = 0.0;
    loess_ise(y.data(), const_cast<double*>(data.xw->data()), rows.data(), w.data(), &span, &degree, &np, drop.data(), &sds, &cell, &D, &N, &M,
              &unused, L);
    // L is column-major with m1 rows, so L[k + m1 * i] is the weight of observation i in
    // prediction k. The standard error is s times the square root of the sum of l squared over
    // w_i. Example: l = {0.5, 0.5} with unit weights gives s * sqrt(0.5).
    for (std::int64_t k = 0; k < m1; ++k) {
      double sum = 0.0;
      for (std::int64_t i = 0; i < fit.n; ++i) {
        double l = L[k + m1 * i];
        sum += (l * l) / w[static_cast<std::size_t>(i)];
      }
      p.se_fit[static_cast<std::size_t>(keep[k])] = fit.s * std::sqrt(sum);
    }
  }
  // Appended rather than assigned, so the warnings written by predict are kept.
  if (warnings != nullptr)
    warnings->insert(warnings->end(), scope.warnings().begin(), scope.warnings().end());
  return p;
}

}  // namespace velmor::loess
