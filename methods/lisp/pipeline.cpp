// The lisp pipeline in its two run modes.
#include "methods/lisp/pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cmath>
#include <optional>
#include <utility>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/number_text.hpp"
#include "core/stage_progress.hpp"
#include "core/thread_pool.hpp"
#include "methods/lisp/distances.hpp"
#include "methods/lisp/local_measures.hpp"
#include "methods/lisp/tables.hpp"
#include "methods/lisp/variogram_auto.hpp"
#include "methods/lisp/variogram_grid.hpp"
#include "methods/lisp/windows.hpp"
#include "rcompat/order.hpp"
#include "spatial/albers.hpp"

namespace velmor::methods::lisp {
namespace {

constexpr std::int64_t kPointGrain = 8;
constexpr std::int64_t kMaxKeptPairs = 16777216;
constexpr std::int32_t kSerialXval = 10;
constexpr char kSingleText[] = "local q of individual variables";
constexpr char kPairsText[] = "local q of variable pairs";
constexpr char kTreesText[] = "local interaction of all variables (regression trees)";
constexpr char kPairsTreesText[] = "local q of variable pairs and of all variables (regression trees)";

std::string km_text(double v) {
  return format_limited(64, "%.1f km", v);
}

double largest(const std::vector<double>& m) {
  double best = 0.0;
  for (double d : m) {
    if (d > best) best = d;
  }
  return best;
}

void release(std::vector<double>& m) { std::vector<double>().swap(m); }

// The calculator: the planar largest distance, the empirical variogram and
// its grid fit.
void calculator_variogram(Context& ctx, bool serial, const std::vector<double>& X, const std::vector<double>& Y,
                          std::span<const double> y, const Settings& s, PipelineResult& r) {
  r.diagonal = velmor_na_real();
  EmpiricalVariogram v;
  if (serial) {
    std::vector<double> P = planar_distance_matrix(X, Y, &ctx);
    r.max_dist_projected = largest(P);
    r.cutoff = r.max_dist_projected / s.vario_cutoff;
    ctx.progress(0.06, "semivariogram");
    v = variogram_from_matrix(y, P, s.vario_bins, &ctx, r.cutoff);
  } else {
    r.max_dist_projected = max_dist_fast(ctx, X, Y, Space::kPlanar);
    r.cutoff = r.max_dist_projected / s.vario_cutoff;
    ctx.progress(0.06, "semivariogram");
    v = empirical_variogram_fast(ctx, X, Y, y, s.vario_bins, r.cutoff, kMaxKeptPairs, Space::kPlanar);
  }
  r.vario_dist = std::move(v.dist);
  r.vario_gamma = std::move(v.gamma);
  r.vario_np = std::move(v.np);
  if (r.vario_dist.size() < 4) throw_too_few_variogram_bins();
  EmpiricalVariogram kept{r.vario_dist, r.vario_gamma, r.vario_np};
  r.fit = fit_exponential_grid(kept);
  if (!r.fit.ok) {
    throw_error(VELMOR_E_INVALID_INPUT,
                "The exponential variogram fit failed — the response may carry no spatial structure at these "
                "distances.",
                "指数变异函数拟合失败——在这些距离上因变量可能没有空间结构。");
  }
}

// The automatic fit, converted to km; its warnings become information.
void automatic_variogram(Context& ctx, bool serial, const std::vector<double>& X, const std::vector<double>& Y,
                         std::span<const double> y, PipelineResult& r) {
  AutomapFit a = fit_variogram_automap(ctx, X, Y, y, serial, true);
  for (const auto& w : a.warnings) ctx.log("automap / gstat: " + w.en, "automap / gstat:" + w.zh);
  r.vario_dist = std::move(a.dist);
  for (double& d : r.vario_dist) d /= 1000.0;
  r.vario_gamma = std::move(a.gamma);
  r.vario_np = std::move(a.np);
  r.cutoff = a.boundaries.empty() ? velmor_na_real() : a.boundaries.back() / 1000.0;
  r.diagonal = a.diagonal / 1000.0;
  r.max_dist_projected = velmor_na_real();
  r.fit.ok = true;
  r.fit.c0 = a.nugget;
  r.fit.c = a.psill;
  r.fit.a_par = a.range / 1000.0;
  r.fit.rss = a.sserr;
  r.fit.sill = r.fit.c0 + r.fit.c;
  r.fit.range = 3.0 * a.range / 1000.0;
}

void size_lists(PipelineResult& r, std::size_t n, std::size_t nx) {
  r.n_window.assign(n, 0);
  r.q.assign(nx, std::vector<double>(n, 0.0));
  r.p.assign(nx, std::vector<double>(n, 1.0));
}

// Run mode 0: the class breaks of every variable in every window, made by the
// first pass and read by the second, whose windows hold the same values in
// the same order, so the codes are the same without the quantiles. Kept only
// while they take at most kMaxKeptBreaksBytes; otherwise absent.
constexpr std::int64_t kMaxKeptBreaksBytes = std::int64_t{64} << 20;

class KeptBreaks {
 public:
  // Null when n x nx slots of discnum + 2 doubles exceed the bound.
  static std::optional<KeptBreaks> make(std::size_t n, std::size_t nx, std::int32_t discnum) {
    const auto stride = static_cast<std::size_t>(std::max(discnum, 2)) + 2;
    const double bytes = static_cast<double>(n) * static_cast<double>(nx) * static_cast<double>(stride) * 8.0;
    if (bytes > static_cast<double>(kMaxKeptBreaksBytes)) return std::nullopt;
    return KeptBreaks(n * nx, nx, stride);
  }

  // Slot 0 holds the number of breaks, 0 when the variable has no classes.
  void put(std::size_t i, std::size_t k, bool ok, const std::vector<double>& breaks) {
    if (ok && breaks.size() >= stride_) {
      throw_error(VELMOR_E_INTERNAL, "Internal error: more class breaks than classes asked for.",
                  "内部错误:分类断点多于所要求的类数。");
    }
    double* slot = &slots_[(i * nx_ + k) * stride_];
    slot[0] = ok ? static_cast<double>(breaks.size()) : 0.0;
    if (ok) std::copy(breaks.begin(), breaks.end(), slot + 1);
  }

  // False when the variable had no classes in the window.
  bool get(std::size_t i, std::size_t k, std::span<const double>& breaks) const {
    const double* slot = &slots_[(i * nx_ + k) * stride_];
    breaks = std::span<const double>(slot + 1, static_cast<std::size_t>(slot[0]));
    return slot[0] > 0.0;
  }

 private:
  KeptBreaks(std::size_t slots, std::size_t nx, std::size_t stride)
      : slots_(slots * stride, 0.0), nx_(nx), stride_(stride) {}
  std::vector<double> slots_;
  std::size_t nx_;
  std::size_t stride_;
};

// The measures of point i from its gathered window; with `kept`, each
// variable's breaks are kept for the second pass (the same values as
// local_q_single).
void single_measures(const WindowData& d, std::size_t i, std::int32_t discnum, KeptBreaks* kept,
                     PipelineResult& r) {
  if (kept == nullptr) {
    for (std::size_t k = 0; k < d.xs.size(); ++k) {
      const gd::FactorQ qp = local_q_single(d.y, d.xs[k], discnum);
      r.q[k][i] = qp.q;
      r.p[k][i] = qp.p;
    }
    return;
  }
  thread_local std::vector<double> breaks;
  thread_local std::vector<std::int32_t> codes;
  for (std::size_t k = 0; k < d.xs.size(); ++k) {
    gd::FactorQ qp{0.0, 1.0};
    const bool ok = class_breaks(d.xs[k], discnum, breaks);
    kept->put(i, k, ok, breaks);
    if (ok) {
      std::int32_t K = 0;
      codes_from_breaks(d.xs[k], breaks, codes, K);
      qp = sanitize_q_p(gd::gd_q_lisp(d.y, codes, K));
    }
    r.q[k][i] = qp.q;
    r.p[k][i] = qp.p;
  }
}

// The class codes of each variable of the pairs, made once per window (the
// top variable is in every pair), from the kept breaks when given; the same
// values as local_q_pair.
void pair_measures(const WindowData& d, std::size_t i, std::int32_t discnum, const KeptBreaks* kept,
                   PipelineResult& r) {
  struct Classes {
    bool made = false;
    bool ok = false;
    std::int32_t K = 0;
    std::vector<std::int32_t> codes;
  };
  thread_local std::vector<Classes> classes;
  classes.resize(d.xs.size());
  for (Classes& c : classes) c.made = false;
  const auto of = [&](std::int32_t v) -> const Classes& {
    Classes& c = classes[static_cast<std::size_t>(v)];
    if (!c.made) {
      c.made = true;
      const std::span<const double> x = d.xs[static_cast<std::size_t>(v)];
      std::span<const double> breaks;
      if (kept == nullptr) {
        c.ok = class_codes(x, discnum, c.codes, c.K);
      } else if ((c.ok = kept->get(i, static_cast<std::size_t>(v), breaks))) {
        codes_from_breaks(x, breaks, c.codes, c.K);
      }
    }
    return c;
  };
  for (std::size_t j = 0; j < r.pairs.size(); ++j) {
    const VariablePair& pr = r.pairs[j];
    gd::FactorQ qp{0.0, 1.0};
    const Classes& a = of(pr.a);
    if (a.ok) {
      const Classes& b = of(pr.b);
      if (b.ok) qp = local_q_crossed(d.y, a.codes, a.K, b.codes, b.K);
    }
    r.pair_q[j][i] = qp.q;
    r.pair_p[j][i] = qp.p;
  }
}

void omega_measure(const WindowData& d, std::size_t i, const std::vector<std::string>& names, std::int32_t xval,
                   Context& ctx, PipelineResult& r) {
  const std::vector<std::span<const double>> spans(d.xs.begin(), d.xs.end());
  const gd::FactorQ qp = local_omega(d.y, spans, names, xval, &ctx);
  r.omega0[i] = qp.q;
  r.omega0_p[i] = qp.p;
}


// Run mode 1: the points in order over their stored windows, each after a
// cancellation check; with a text, progress after points 25, 50, ... (point
// 0 would repeat the stage's first record).
template <class Body>
void serial_points(Context& ctx, const std::vector<std::vector<std::int32_t>>& windows, std::span<const double> y,
                   const std::vector<std::span<const double>>& xs, const char* text, double from, double width,
                   Body&& body) {
  const double dn = static_cast<double>(windows.size());
  StageProgress stage(ctx, from, from + width, text ? text : "");
  WindowData d;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    ctx.check_cancel();
    gather_window(y, xs, windows[i], d);
    body(i, windows[i].size(), d);
    if (text && i % 25 == 0) stage.report(static_cast<double>(i), dn);
  }
}

// The windows of the first pass over the points, kept for the second while
// they take at most as much memory as `max_entries` plain ids would (each
// query costs its great-circle distances); past that the second pass queries
// them again. Whether they are all kept depends only on their total size,
// never on the order of the chunks. A window is kept in the smaller of two
// forms: the differences of its successive ids, zigzag-folded (the
// nearest-points case is not ascending) and written in 7-bit groups, or, for
// an ascending window, a bitmap of all points (windows that hold a large share
// of the points take an eighth of a byte per point).
class KeptWindows {
 public:
  KeptWindows(std::size_t n, std::int64_t max_entries)
      : windows_(n),
        limit_(max_entries > kMaxBytes / 4 ? kMaxBytes : std::max<std::int64_t>(max_entries, 0) * 4),
        bitmap_bytes_((n + 7) / 8) {}

  void keep(std::size_t i, const std::vector<std::int32_t>& w) {
    if (!complete_.load(std::memory_order_relaxed)) return;
    std::vector<std::uint8_t>& code = windows_[i];
    code.push_back(kDifferences);
    bool ascending = true;
    std::int64_t prev = -1;
    for (const std::int32_t id : w) {
      const std::int64_t delta = static_cast<std::int64_t>(id) - prev;
      ascending = ascending && delta > 0;
      prev = id;
      auto folded = static_cast<std::uint64_t>(delta < 0 ? ~(delta * 2) : delta * 2);
      for (; folded >= 0x80; folded >>= 7) code.push_back(static_cast<std::uint8_t>(folded | 0x80));
      code.push_back(static_cast<std::uint8_t>(folded));
    }
    if (ascending && code.size() > bitmap_bytes_ + 1) {
      code.assign(bitmap_bytes_ + 1, 0);
      code[0] = kBitmap;
      for (const std::int32_t id : w) {
        code[1 + static_cast<std::size_t>(id) / 8] |= static_cast<std::uint8_t>(1u << (id % 8));
      }
    }
    const auto bytes = static_cast<std::int64_t>(code.size());
    if (bytes_.fetch_add(bytes) + bytes > limit_) {
      complete_.store(false);
      std::vector<std::uint8_t>().swap(code);
    } else {
      code.shrink_to_fit();
    }
  }

  // After the first pass: whether every window was kept.
  bool complete() const { return complete_.load(); }

  // The window of point i, as it was kept.
  void read(std::size_t i, std::vector<std::int32_t>& w) const {
    w.clear();
    const std::vector<std::uint8_t>& code = windows_[i];
    if (code.empty()) return;
    if (code[0] == kBitmap) {
      for (std::size_t t = 1; t < code.size(); ++t) {
        for (unsigned b = code[t]; b != 0; b &= b - 1) {
          w.push_back(static_cast<std::int32_t>((t - 1) * 8 + static_cast<std::size_t>(std::countr_zero(b))));
        }
      }
      return;
    }
    std::int64_t prev = -1;
    for (std::size_t t = 1; t < code.size();) {
      std::uint64_t folded = 0;
      for (int shift = 0;; shift += 7) {
        const std::uint8_t b = code[t++];
        folded |= static_cast<std::uint64_t>(b & 0x7f) << shift;
        if ((b & 0x80) == 0) break;
      }
      const auto half = static_cast<std::int64_t>(folded >> 1);
      prev += (folded & 1) != 0 ? ~half : half;
      w.push_back(static_cast<std::int32_t>(prev));
    }
  }

 private:
  static constexpr std::int64_t kMaxBytes = std::int64_t{1} << 60;
  static constexpr std::uint8_t kDifferences = 0;
  static constexpr std::uint8_t kBitmap = 1;
  std::vector<std::vector<std::uint8_t>> windows_;
  std::int64_t limit_;
  std::size_t bitmap_bytes_;
  std::atomic<std::int64_t> bytes_{0};
  std::atomic<bool> complete_{true};
};

// Run mode 0: chunks of 8 points on the pool, each window queried (or read
// from `from`, when it holds the windows of every point), then handed to
// `keep` when given. A chunk reports the share of points claimed by the
// chunks before it, unless a later chunk has already reported more
// (records never go back).
template <class Body>
void indexed_points(Context& ctx, const WindowIndex& index, std::int32_t min_window, double kappa,
                    std::span<const double> y, const std::vector<std::span<const double>>& xs, const char* text,
                    double from_progress, double width, const KeptWindows* from, KeptWindows* keep, Body&& body) {
  const std::int64_t n = static_cast<std::int64_t>(index.lon.size());
  std::atomic<std::int64_t> claimed{0};
  StageProgress stage(ctx, from_progress, from_progress + width, text);
  parallel_for(ctx, n, kPointGrain, [&](std::int64_t b, std::int64_t e) {
    const std::int64_t c = claimed.fetch_add(e - b);
    stage.report(static_cast<double>(c), static_cast<double>(n));
    // Reused by the thread's later chunks (a loop inside a task runs in
    // that task's thread, so no other chunk runs here meanwhile).
    thread_local std::vector<std::int32_t> w;
    thread_local WindowData d;
    for (std::int64_t i = b; i < e; ++i) {
      ctx.check_cancel();
      const auto ui = static_cast<std::size_t>(i);
      if (from != nullptr) {
        from->read(ui, w);
      } else {
        window_query(index, i, min_window, w, kappa);
        if (keep != nullptr) keep->keep(ui, w);
      }
      gather_window(y, xs, w, d);
      body(ui, w.size(), d);
    }
  });
}

}  // namespace

void gather_window(std::span<const double> y, const std::vector<std::span<const double>>& xs,
                   std::span<const std::int32_t> window, WindowData& out) {
  out.y.resize(window.size());
  out.xs.resize(xs.size());
  for (std::size_t t = 0; t < window.size(); ++t) out.y[t] = y[static_cast<std::size_t>(window[t])];
  for (std::size_t k = 0; k < xs.size(); ++k) {
    std::vector<double>& col = out.xs[k];
    col.resize(window.size());
    for (std::size_t t = 0; t < window.size(); ++t) col[t] = xs[k][static_cast<std::size_t>(window[t])];
  }
}

std::vector<VariablePair> select_pairs(const std::vector<std::vector<double>>& q, const std::vector<std::string>& names,
                                       std::int32_t n_pairs) {
  const std::int64_t nx = static_cast<std::int64_t>(q.size());
  const std::int64_t m = std::min<std::int64_t>(nx - 1, n_pairs);
  std::vector<VariablePair> pairs;
  if (m < 1) return pairs;
  // One pass, no correction: the order only needs a ranking.
  std::vector<double> means(q.size());
  for (std::size_t k = 0; k < q.size(); ++k) {
    double s = 0.0;
    for (double v : q[k]) s += v;
    means[k] = s / static_cast<double>(q[k].size());
  }
  const std::vector<std::int32_t> ord = r::order(means, r::NaLast::last, true);
  const std::int32_t t = ord[0] - 1;
  for (std::int64_t j = 1; j <= m; ++j) {
    const std::int32_t b = ord[static_cast<std::size_t>(j)] - 1;
    pairs.push_back(VariablePair{t, b, names[static_cast<std::size_t>(t)] + " ∩ " + names[static_cast<std::size_t>(b)]});
  }
  return pairs;
}

PipelineResult run_lisp_pipeline(Context& ctx, std::span<const double> lon, std::span<const double> lat,
                                 std::span<const double> y, const std::vector<std::span<const double>>& xs,
                                 const std::vector<std::string>& names, const Settings& s) {
  const std::size_t n = lon.size();
  const std::size_t nx = xs.size();
  if (lat.size() != n || y.size() != n || names.size() != nx ||
      std::any_of(xs.begin(), xs.end(), [&](std::span<const double> x) { return x.size() != n; })) {
    throw_error(VELMOR_E_INTERNAL, "Internal error: the lisp inputs differ in length.",
                "内部错误:lisp 的输入长度不一致。");
  }
  const bool serial = ctx.mode() == Mode::serial;
  PipelineResult r;

  ctx.progress(0.02, "distance matrix");
  std::vector<double> G;
  if (serial) {
    check_serial_memory(static_cast<std::int64_t>(n), s.automap ? kSerialBytesAutomap : kSerialBytesCalculator);
    G = gc_distance_matrix(lon, lat, &ctx);
    r.max_dist = largest(G);
  } else {
    r.max_dist = max_dist_fast(ctx, lon, lat, Space::kGreatCircle);
  }

  const spatial::AlbersProjection proj = spatial::auto_projection(lon.data(), n, lat.data(), n);
  r.crs = proj.proj;
  std::vector<double> X(n), Y(n);
  spatial::project_aea(lon.data(), n, lat.data(), proj, X.data(), Y.data());

  if (s.automap) {
    automatic_variogram(ctx, serial, X, Y, y, r);
  } else {
    calculator_variogram(ctx, serial, X, Y, y, s, r);
  }

  r.kappa_by_hand = s.kappa_km > 0.0;
  r.kappa = r.kappa_by_hand ? s.kappa_km : s.multiplier * r.fit.range;
  if (r.kappa_by_hand) {
    const std::string k = km_text(s.kappa_km);
    ctx.log("The local extent kappa = " + k + " is set by hand; the variogram's range is shown but not used.",
            "局部范围 κ = " + k + " 为手动指定;变异函数的变程仅作显示,未被使用。");
  }
  if (r.kappa >= r.max_dist) {
    const std::string k = km_text(r.kappa), d = km_text(r.max_dist);
    ctx.warn("The local extent kappa = " + k + " is at least the largest distance between points (" + d +
                 "): every window holds all points, so the local values do not vary much and the run is slow. The "
                 "variogram may have no clear range; consider a smaller multiplier or another cutoff.",
             "局部范围 κ = " + k + " 不小于点间最大距离(" + d +
                 "):每个窗口都包含全部点,局部值变化很小,计算也很慢。变异函数可能没有明确的变程;可减小倍数或换一个截断距离。");
  }

  std::vector<std::vector<std::int32_t>> W;
  std::optional<WindowIndex> index;
  if (serial) {
    W = windows_from_matrix(G, static_cast<std::int64_t>(n), s.min_window, &ctx, r.kappa);
    release(G);
  } else {
    index.emplace(make_window_index(lon, lat, &ctx));
  }

  size_lists(r, n, nx);

  // Local q of single variables.
  ctx.progress(0.10, kSingleText);
  std::optional<KeptBreaks> breaks;
  if (!serial) breaks = KeptBreaks::make(n, nx, s.discnum);
  KeptBreaks* const kept_breaks = breaks ? &*breaks : nullptr;
  auto single = [&](std::size_t i, std::size_t size, const WindowData& d) {
    r.n_window[i] = static_cast<std::int32_t>(size);
    single_measures(d, i, s.discnum, kept_breaks, r);
  };
  std::optional<KeptWindows> kept;
  if (serial) {
    serial_points(ctx, W, y, xs, kSingleText, 0.10, 0.25, single);
  } else {
    kept.emplace(n, s.kept_window_entries);
    indexed_points(ctx, *index, s.min_window, r.kappa, y, xs, kSingleText, 0.10, 0.25, nullptr, &*kept, single);
  }

  r.pairs = select_pairs(r.q, names, s.n_pairs);
  const std::size_t np = r.pairs.size();
  r.pair_q.assign(np, std::vector<double>(n, 0.0));
  r.pair_p.assign(np, std::vector<double>(n, 1.0));
  r.omega0.assign(n, 0.0);
  r.omega0_p.assign(n, 1.0);
  ctx.progress(0.35, kPairsText);

  if (serial) {
    serial_points(ctx, W, y, xs, nullptr, 0.0, 0.0,
                  [&](std::size_t i, std::size_t, const WindowData& d) { pair_measures(d, i, s.discnum, nullptr, r); });
    ctx.progress(0.55, kTreesText);
    serial_points(ctx, W, y, xs, kTreesText, 0.55, 0.4, [&](std::size_t i, std::size_t, const WindowData& d) {
      omega_measure(d, i, names, kSerialXval, ctx, r);
    });
  } else {
    // The loop's records move on from this one (its first chunk would repeat it).
    ctx.progress(0.35, kPairsTreesText);
    indexed_points(ctx, *index, s.min_window, r.kappa, y, xs, kPairsTreesText, 0.35, 0.6,
                   kept->complete() ? &*kept : nullptr, nullptr,
                   [&](std::size_t i, std::size_t, const WindowData& d) {
                     pair_measures(d, i, s.discnum, kept_breaks, r);
                     omega_measure(d, i, names, 0, ctx, r);
                   });
    kept.reset();
    breaks.reset();
  }

  ctx.progress(0.96, "global benchmark");
  BenchmarkInput in;
  in.y = y;
  in.xs = xs;
  in.names = names;
  for (const VariablePair& pr : r.pairs) {
    in.pair_a.push_back(pr.a);
    in.pair_b.push_back(pr.b);
    in.pair_labels.push_back(pr.label);
  }
  in.q.assign(r.q.begin(), r.q.end());
  in.p.assign(r.p.begin(), r.p.end());
  in.pair_q.assign(r.pair_q.begin(), r.pair_q.end());
  in.pair_p.assign(r.pair_p.begin(), r.pair_p.end());
  in.omega0 = r.omega0;
  in.omega0_p = r.omega0_p;
  in.n_velmor = s.n_velmor;
  in.alpha = s.alpha;
  in.xval = serial ? kSerialXval : 0;
  r.comparison = global_benchmark(in, &ctx);
  return r;
}

}  // namespace velmor::methods::lisp
