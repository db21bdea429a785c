#include "gd/breaks.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/stage_progress.hpp"
#include "core/thread_pool.hpp"
#include "rcompat/order.hpp"
#include "rcompat/rinterface.hpp"
#include "rcompat/sequence.hpp"
#include "rcompat/summary.hpp"

namespace velmor::gd {
namespace {

// The largest single-precision value widened to double: the "no split yet"
// cost of the Jenks programme.
constexpr double kNoCost = 3.4028234663852886e38;

[[noreturn]] void throw_natural_backtracking() {
  throw_error(VELMOR_E_COMPUTATION, "Natural breaks: invalid class boundaries (jenksBrks backtracking).",
              "自然断点法：类别边界无效（jenksBrks 回溯失败）。");
}

// The number of classes for nbreaks breaks over u distinct values.
std::int32_t jenks_classes(std::int64_t nbreaks, std::int64_t distinct) {
  if (nbreaks < 2) {
    throw_error(VELMOR_E_INVALID_PARAMS, "Natural breaks need at least two breaks (one interval).",
                "自然断点法至少需要两个断点（一个区间）。");
  }
  if (distinct == 0) {
    throw_error(VELMOR_E_INVALID_INPUT, "Natural breaks: the variable has no non-missing values.",
                "自然断点法：变量没有非缺失值。");
  }
  return static_cast<std::int32_t>(std::min(distinct, nbreaks - 1));
}

// The Jenks lower-class-limit table for d classes over sorted values, stored
// class by class: lower[c * n + (l - 1)] for class c + 1 and row l.
//
// Each cell (row l, class c) takes the smallest first row i whose cost
// ssd(i..l) + cost(rows 1..i-1, c - 1 classes) is least, where ssd(i..l) is
// formed from row l downwards with a fused square accumulation, and a cost
// must not exceed kNoCost. Comparing candidates from row l downwards and
// letting an equal cost replace the best (the programme's own rule) selects
// exactly that row, and so does any other visiting order that keeps the least
// (cost, first row) pair; the minimum of exactly rounded costs involves no
// further arithmetic. That freedom is used twice:
// - the rows run in blocks of kLanes: the sums of one block advance together
//   (independent chains, one division per lane), and each candidate first row
//   i up to the block's first row is scored for every lane at once. A row's
//   remaining candidates (first rows inside its own block) need the costs of
//   the rows before it in the block and are scored afterwards, class by class;
// - on the pool, the rows are cut into bands that advance behind each other.
//   A band scores the candidates whose previous row lies in an earlier band
//   as soon as that band is final, resuming the downward sums from states it
//   recorded beforehand (the same additions in the same order), and scores its
//   own candidates once the band before it is final.
constexpr std::size_t kChunk = 256;

// Lane vectors of 2 or 4 doubles and their comparison masks.
template <int kLanes>
struct LaneTypes;
template <>
struct LaneTypes<2> {
  typedef double Lanes __attribute__((vector_size(16)));
  typedef long long Mask __attribute__((vector_size(16)));
};
template <>
struct LaneTypes<4> {
  typedef double Lanes __attribute__((vector_size(32)));
  typedef long long Mask __attribute__((vector_size(32)));
};

// The sums of a downward walk from each lane's row: rows row[b] down to the
// last row added. Plain arrays, so the bands can keep many of them without
// depending on the alignment of lane vectors.
template <int kLanes>
struct Walk {
  double s1[kLanes] = {}, s2[kLanes] = {}, w[kLanes] = {};
};

// Best (cost, first row) of every class and lane, as plain arrays.
struct BestRows {
  std::vector<double> cost;
  std::vector<long long> first;
  BestRows(std::size_t classes, int lanes)
      : cost(classes * static_cast<std::size_t>(lanes)), first(classes * static_cast<std::size_t>(lanes)) {}
  void reset() {
    std::fill(cost.begin(), cost.end(), std::numeric_limits<double>::infinity());
    std::fill(first.begin(), first.end(), 1LL);
  }
  // Keeps the least (cost, first row) pair of this and o in every slot.
  void merge(const BestRows& o) {
    for (std::size_t s = 0; s < cost.size(); ++s) {
      if (o.cost[s] < cost[s] || (o.cost[s] == cost[s] && o.first[s] < first[s])) {
        cost[s] = o.cost[s];
        first[s] = o.first[s];
      }
    }
  }
};

// Scores the candidate first rows hi, hi - 1, ..., lo (lo >= 1) for the
// lanes: continues the walk `wk` (which holds the rows above hi), keeping in
// `best` the least cost per class and lane with an equal cost moving to the
// smaller row. First row 1 is no candidate: with lo = 1 its sums give
// `whole`, the cost of one class.
template <int kLanes>
[[gnu::always_inline]] inline void scan_down(const std::vector<double>& x, std::size_t n, std::size_t classes,
                                             const double* cost, std::size_t hi, std::size_t lo,
                                             Walk<kLanes>& wk, BestRows& best, std::vector<double>& chunk,
                                             typename LaneTypes<kLanes>::Lanes& whole) {
  using Lanes = typename LaneTypes<kLanes>::Lanes;
  using LaneMask = typename LaneTypes<kLanes>::Mask;
  Lanes s1, s2, w;
  std::memcpy(&s1, wk.s1, sizeof s1);
  std::memcpy(&s2, wk.s2, sizeof s2);
  std::memcpy(&w, wk.w, sizeof w);
  // Rows in chunks, so each chunk of sums is read from cache by every class.
  for (std::size_t top = hi; top >= lo;) {
    const std::size_t len = std::min(kChunk, top - lo + 1);
    for (std::size_t t = 0; t < len; ++t) {
      const double xi = x[top - t - 1];
      for (int b = 0; b < kLanes; ++b) s2[b] = __builtin_fma(xi, xi, s2[b]);
      s1 = s1 + xi;
      w = w + 1.0;
      const Lanes v = s2 - (s1 * s1) / w;
      std::memcpy(&chunk[t * kLanes], &v, sizeof v);
    }
    const std::size_t scored = top - len + 1 == 1 ? len - 1 : len;  // first row 1 is no candidate
    if (scored < len) std::memcpy(&whole, &chunk[(len - 1) * kLanes], sizeof whole);
    for (std::size_t c = 1; c <= classes; ++c) {
      const double* prev = &cost[(c - 1) * n];  // prev[i - 2]: rows 1..i-1 in c classes
      // Four accumulators break the compare-and-select dependency; each
      // sees its first rows downwards and they merge by (cost, first row).
      Lanes bv[4];
      LaneMask bi[4];
      std::memcpy(&bv[0], &best.cost[(c - 1) * kLanes], sizeof bv[0]);
      std::memcpy(&bi[0], &best.first[(c - 1) * kLanes], sizeof bi[0]);
      for (int a = 1; a < 4; ++a) {
        bv[a] = Lanes{} + std::numeric_limits<double>::infinity();
        bi[a] = LaneMask{} + 1;
      }
      const auto score = [&](int a, std::size_t t) {
        const std::size_t i = top - t;
        Lanes v;
        std::memcpy(&v, &chunk[t * kLanes], sizeof v);
        const Lanes cand = v + prev[i - 2];
        const LaneMask take = cand <= bv[a];  // downwards: an equal cost moves to the smaller row
        bv[a] = take ? cand : bv[a];
        bi[a] = take ? LaneMask{} + static_cast<long long>(i) : bi[a];
      };
      std::size_t t = 0;
      for (; t + 4 <= scored; t += 4) {
        score(0, t);
        score(1, t + 1);
        score(2, t + 2);
        score(3, t + 3);
      }
      for (; t < scored; ++t) score(0, t);
      const auto merge = [&](int a, int b) {
        const LaneMask take = (bv[b] < bv[a]) | ((bv[b] == bv[a]) & (bi[b] < bi[a]));
        bv[a] = take ? bv[b] : bv[a];
        bi[a] = take ? bi[b] : bi[a];
      };
      merge(0, 1);
      merge(2, 3);
      merge(0, 2);
      std::memcpy(&best.cost[(c - 1) * kLanes], &bv[0], sizeof bv[0]);
      std::memcpy(&best.first[(c - 1) * kLanes], &bi[0], sizeof bi[0]);
    }
    if (top - len + 1 == lo) break;
    top -= len;
  }
  std::memcpy(wk.s1, &s1, sizeof s1);
  std::memcpy(wk.s2, &s2, sizeof s2);
  std::memcpy(wk.w, &w, sizeof w);
}

// The rows of the lane block that starts at row l0 (the last block repeats
// row n in its spare lanes).
template <int kLanes>
struct LaneRows {
  std::size_t row[kLanes];
  LaneRows(std::size_t l0, std::size_t n) {
    for (int b = 0; b < kLanes; ++b) row[b] = std::min(l0 + static_cast<std::size_t>(b), n);
  }
};

// The walk over each lane's rows above l0 (at most kLanes - 1 rows), and the
// ssd of those first rows in `own`.
template <int kLanes>
[[gnu::always_inline]] inline Walk<kLanes> walk_own_rows(const std::vector<double>& x, std::size_t l0,
                                                         const LaneRows<kLanes>& lr, std::vector<double>& own) {
  Walk<kLanes> wk;
  for (int b = 0; b < kLanes; ++b) {
    double a1 = 0.0, a2 = 0.0, aw = 0.0;
    for (std::size_t i = lr.row[b]; i > l0; --i) {
      const double xi = x[i - 1];
      a2 = __builtin_fma(xi, xi, a2);
      a1 = a1 + xi;
      aw = aw + 1.0;
      own[static_cast<std::size_t>(b) * kLanes + (i - l0 - 1)] = a2 - (a1 * a1) / aw;
    }
    wk.s1[b] = a1;
    wk.s2[b] = a2;
    wk.w[b] = aw;
  }
  return wk;
}

// Writes the lane block's cells: one class from `whole`, then every further
// class from `best` and the candidates inside the block, which have larger
// first rows than every one scored before and so win only with a strictly
// smaller cost.
template <int kLanes>
[[gnu::always_inline]] inline void finish_lane_rows(std::size_t n, std::size_t classes, std::size_t l0,
                                                    const LaneRows<kLanes>& lr,
                                                    const typename LaneTypes<kLanes>::Lanes& whole,
                                                    const BestRows& best, const std::vector<double>& own,
                                                    double* cost, double* lower) {
  for (int b = 0; b < kLanes; ++b) {
    cost[lr.row[b] - 1] = whole[b];
    lower[lr.row[b] - 1] = 1.0;
  }
  for (std::size_t c = 1; c <= classes; ++c) {
    const double* prev = &cost[(c - 1) * n];
    for (int b = 0; b < kLanes; ++b) {
      double bv = best.cost[(c - 1) * kLanes + static_cast<std::size_t>(b)];
      long long bi = best.first[(c - 1) * kLanes + static_cast<std::size_t>(b)];
      for (std::size_t i = l0 + 1; i <= lr.row[b]; ++i) {
        const double cand = own[static_cast<std::size_t>(b) * kLanes + (i - l0 - 1)] + prev[i - 2];
        if (cand < bv) {
          bv = cand;
          bi = static_cast<long long>(i);
        }
      }
      // No candidate within kNoCost leaves the cell as the programme starts
      // it: cost kNoCost, first row 1.
      const bool found = bv <= kNoCost;
      cost[c * n + lr.row[b] - 1] = found ? bv : kNoCost;
      lower[c * n + lr.row[b] - 1] = found ? static_cast<double>(bi) : 1.0;
    }
  }
}

// Bands of rows 2..n: band k holds rows band_first(k) .. band_first(k + 1) - 1.
// The candidates of a row split by the band of their previous row (i - 1):
// the base rows {1, 2} (previous row 1, whose costs are fixed), then
// segment k = first rows band_first(k) + 1 .. band_first(k + 1), scored once
// band k is final.
struct Bands {
  std::size_t n, size, count;
  std::size_t first(std::size_t k) const { return std::min(2 + k * size, n + 1); }
};

// Signals between the bands of one table: how many bands are final (they
// end in order), and whether one failed, so the others stop waiting.
struct BandSignals {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t final_bands = 0;
  bool failed = false;
};

// Band k of the table. Band 0, or a band on its own (no pool), walks every
// candidate down to row 1 at once.
template <int kLanes>
[[gnu::always_inline]] inline void jenks_band(const std::vector<double>& x, std::size_t classes, const Bands& bands,
                                              std::size_t k, double* cost, double* lower,
                                              Context* ctx, BandSignals* signals, StageProgress* progress) {
  using Lanes = typename LaneTypes<kLanes>::Lanes;
  const std::size_t n = x.size();
  const std::size_t r0 = bands.first(k), r_end = bands.first(k + 1);  // rows r0 .. r_end - 1
  BestRows best(classes, kLanes), part(classes, kLanes);
  std::vector<double> chunk(kChunk * kLanes), own(static_cast<std::size_t>(kLanes) * kLanes);
  const std::size_t lane_blocks = (r_end - r0 + kLanes - 1) / kLanes;
  const auto poll = [&](std::size_t l0) {
    if (ctx == nullptr) return;
    for (std::size_t l = l0; l < l0 + kLanes; ++l) {
      if (l % 16 == 0) ctx->check_cancel();
    }
    // A band alone is the whole table: its rows done tell the share of the
    // work (row r costs about r).
    if (progress != nullptr && signals == nullptr && l0 % 64 == 0) {
      const double share = static_cast<double>(l0) / static_cast<double>(n);
      progress->report(share * share);
    }
  };

  // Earlier bands. Those already final when this band starts are scored at
  // once, in one walk from the top of their rows down to row 1 (which also
  // gives `whole`). For the bands still running, the walk records its sums
  // at the top of each one's segment on the way down (additions only); each
  // segment is scored from its record once its band is final, lowest first,
  // merging by (cost, first row).
  std::size_t done = 0;  // bands final when this one starts
  if (k > 0) {
    std::lock_guard<std::mutex> lock(signals->mutex);
    done = std::min(signals->final_bands, k);
  }
  const std::size_t running = k - done;
  std::vector<Walk<kLanes>> states(lane_blocks * running);  // [lane block * running + segment - done]
  std::vector<BestRows> earlier;
  std::vector<double> wholes(lane_blocks * kLanes);  // lane vectors, copied in and out
  if (k > 0) {
    earlier.assign(lane_blocks, BestRows(classes, kLanes));
    for (std::size_t m = 0; m < lane_blocks; ++m) {
      const std::size_t l0 = r0 + m * kLanes;
      poll(l0);
      const LaneRows<kLanes> lr(l0, n);
      Walk<kLanes> wk = walk_own_rows<kLanes>(x, l0, lr, own);
      // The sums stay in lane vectors while they run down the rows.
      Lanes s1, s2, w;
      std::memcpy(&s1, wk.s1, sizeof s1);
      std::memcpy(&s2, wk.s2, sizeof s2);
      std::memcpy(&w, wk.w, sizeof w);
      const auto add_rows = [&](std::size_t from, std::size_t above) {  // rows from, from - 1, ..., above + 1
        for (std::size_t i = from; i > above; --i) {
          const double xi = x[i - 1];
          for (int b = 0; b < kLanes; ++b) s2[b] = __builtin_fma(xi, xi, s2[b]);
          s1 = s1 + xi;
          w = w + 1.0;
        }
      };
      const auto record = [&](Walk<kLanes>& to) {
        std::memcpy(to.s1, &s1, sizeof s1);
        std::memcpy(to.s2, &s2, sizeof s2);
        std::memcpy(to.w, &w, sizeof w);
      };
      add_rows(l0, r0);
      for (std::size_t s = k; s-- > done;) {
        record(states[m * running + (s - done)]);
        add_rows(bands.first(s + 1), bands.first(s));
      }
      record(wk);
      // The final segments and the base rows {1, 2}; `earlier` holds nothing yet.
      earlier[m].reset();
      Lanes whole{};
      scan_down<kLanes>(x, n, classes, cost, bands.first(done), 1, wk, earlier[m], chunk, whole);
      std::memcpy(&wholes[m * kLanes], &whole, sizeof whole);
    }
    for (std::size_t s = done; s < k; ++s) {
      {
        // Segment s needs band s final.
        std::unique_lock<std::mutex> lock(signals->mutex);
        while (signals->final_bands <= s) {
          if (signals->failed) throw Cancelled();
          signals->changed.wait_for(lock, std::chrono::milliseconds(20));
          if (ctx != nullptr && !signals->failed && signals->final_bands <= s) {
            lock.unlock();
            ctx->check_cancel();
            lock.lock();
          }
        }
      }
      for (std::size_t m = 0; m < lane_blocks; ++m) {
        poll(r0 + m * kLanes);
        Walk<kLanes> wk = states[m * running + (s - done)];
        part.reset();
        Lanes unused{};
        scan_down<kLanes>(x, n, classes, cost, bands.first(s + 1), bands.first(s) + 1, wk, part, chunk, unused);
        earlier[m].merge(part);
      }
    }
  }

  // The band's own candidates, lane block by lane block in row order.
  for (std::size_t m = 0; m < lane_blocks; ++m) {
    const std::size_t l0 = r0 + m * kLanes;
    poll(l0);
    const LaneRows<kLanes> lr(l0, n);
    Walk<kLanes> wk = walk_own_rows<kLanes>(x, l0, lr, own);
    best.reset();
    Lanes whole{};
    if (k == 0) {
      scan_down<kLanes>(x, n, classes, cost, l0, 1, wk, best, chunk, whole);
    } else {
      if (l0 > r0) scan_down<kLanes>(x, n, classes, cost, l0, r0 + 1, wk, best, chunk, whole);
      best.merge(earlier[m]);
      std::memcpy(&whole, &wholes[m * kLanes], sizeof whole);
    }
    finish_lane_rows<kLanes>(n, classes, l0, lr, whole, best, own, cost, lower);
  }
}

// Band k of the table, compiled for lanes of 4 with fused multiply-add
// instructions or for lanes of 2 without.
using BandFn = void (*)(const std::vector<double>& x, std::size_t classes, const Bands& bands, std::size_t k,
                        double* cost, double* lower, Context* ctx, BandSignals* signals, StageProgress* progress);

[[gnu::target("avx2,fma")]] void jenks_band_fma(const std::vector<double>& x, std::size_t classes,
                                                const Bands& bands, std::size_t k, double* cost, double* lower,
                                                Context* ctx, BandSignals* signals, StageProgress* progress) {
  jenks_band<4>(x, classes, bands, k, cost, lower, ctx, signals, progress);
}

void jenks_band_plain(const std::vector<double>& x, std::size_t classes, const Bands& bands, std::size_t k,
                      double* cost, double* lower, Context* ctx, BandSignals* signals, StageProgress* progress) {
  jenks_band<2>(x, classes, bands, k, cost, lower, ctx, signals, progress);
}

// True when the Context's pool may share out work from this thread.
bool pooled(const Context* ctx) {
  return ctx != nullptr && ctx->mode() == Mode::normal && ctx->threads() > 1 && !ThreadPool::inside_task();
}

// The side work alone, on the pool where allowed.
void run_side(Context* ctx, const SideWork& side) {
  if (side.count < 1) return;
  if (pooled(ctx)) {
    ctx->pool().run(side.count, [&](long long i) { side.run(i); });
  } else {
    for (std::int64_t i = 0; i < side.count; ++i) side.run(i);
  }
}

// The whole table: bands on the Context's pool where it pays, else one band;
// the side work joins the same pool job after the bands, so it fills the
// threads that the last bands, waiting on each other, leave idle.
void jenks_table(const std::vector<double>& x, std::size_t dd, double* cost, double* lower, Context* ctx,
                 BandFn band, std::size_t lanes, const SideWork& side, StageProgress* progress) {
  const std::size_t n = x.size();
  const std::size_t classes = dd - 1;  // classes scored against a previous one
  if (!pooled(ctx)) {
    const Bands one{n, n, 1};
    band(x, classes, one, 0, cost, lower, ctx, nullptr, progress);
    run_side(ctx, side);
    return;
  }
  Bands bands{n, n, 1};
  if (n >= 4096) {
    // Bands short enough that the chain of bands waiting on each other stays
    // well below the table's work shared out, long enough to keep the
    // recorded sums and the waits few.
    const auto threads = static_cast<std::size_t>(ctx->threads());
    std::size_t size = (n / (16 * threads) + lanes - 1) / lanes * lanes;
    size = std::clamp<std::size_t>(size, 64, 256);
    bands = Bands{n, size, (n - 1 + size - 1) / size};
  }
  const auto band_tasks = static_cast<std::int64_t>(bands.count);
  BandSignals signals;
  ctx->pool().run(band_tasks + std::max<std::int64_t>(side.count, 0), [&](long long k) {
    if (k >= band_tasks) {
      side.run(k - band_tasks);
      return;
    }
    try {
      ctx->check_cancel();
      band(x, classes, bands, static_cast<std::size_t>(k), cost, lower, ctx, &signals, nullptr);
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(signals.mutex);
        signals.failed = true;
      }
      signals.changed.notify_all();
      throw;
    }
    {
      std::lock_guard<std::mutex> lock(signals.mutex);
      signals.final_bands = static_cast<std::size_t>(k) + 1;
    }
    signals.changed.notify_all();
    if (progress != nullptr) {
      const double share = static_cast<double>(bands.first(static_cast<std::size_t>(k) + 1)) / static_cast<double>(n);
      progress->report(share * share);
    }
  });
}

// The lower-class-limit table, lower[c * n + (row - 1)]. Nothing is filled
// beforehand: the bands write every cell of their rows, row 1 is set here.
std::unique_ptr<double[]> jenks_lower_limits(const std::vector<double>& x, std::int32_t d, Context* ctx,
                                             const SideWork& side = {}, StageProgress* progress = nullptr) {
  const std::size_t n = x.size();
  const auto dd = static_cast<std::size_t>(d);
  auto lower = std::make_unique_for_overwrite<double[]>(n * dd);
  // One class needs no table: its only boundary is the last row.
  if (n < 2 || d < 2) {
    std::fill(lower.get(), lower.get() + n * dd, 1.0);
    run_side(ctx, side);
    return lower;
  }
  // cost[c * n + (row - 1)]; row 1 costs 0 in every class.
  auto cost = std::make_unique_for_overwrite<double[]>(n * dd);
  for (std::size_t c = 0; c < dd; ++c) {
    cost[c * n] = 0.0;
    lower[c * n] = 1.0;
  }
  // Both builds give the same bits (a fused multiply-add is exact either way);
  // the first one only runs faster.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    jenks_table(x, dd, cost.get(), lower.get(), ctx, jenks_band_fma, 4, side, progress);
  } else {
    jenks_table(x, dd, cost.get(), lower.get(), ctx, jenks_band_plain, 2, side, progress);
  }
  return lower;
}

// Breaks for d classes from a table of at least d classes.
std::vector<double> jenks_backtrack(const std::vector<double>& x, const double* lower, std::int32_t d) {
  const std::size_t n = x.size();
  std::vector<std::int64_t> c(static_cast<std::size_t>(d) + 1, 0);
  c[static_cast<std::size_t>(d)] = static_cast<std::int64_t>(n);
  for (std::int32_t j = d; j >= 2; --j) {
    const std::int64_t cj = c[static_cast<std::size_t>(j)];
    if (cj < 1) throw_natural_backtracking();
    c[static_cast<std::size_t>(j) - 1] =
        static_cast<std::int64_t>(lower[static_cast<std::size_t>(j - 1) * n + static_cast<std::size_t>(cj - 1)]) - 1;
  }
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(d) + 1);
  out.push_back(x.empty() ? R_NaReal : x[0]);
  for (std::int32_t j = 1; j <= d; ++j) {
    const std::int64_t cj = c[static_cast<std::size_t>(j)];
    if (cj < 1) throw_natural_backtracking();
    out.push_back(x[static_cast<std::size_t>(cj - 1)]);
  }
  return out;
}

// The values sorted increasingly (missing values removed) and the number of
// distinct values. Sorted, equal values are neighbours, so counting the
// changes between neighbours counts what hashing would (-0 and 0 compare
// equal); only a NaN, which the sort drops, sends the count to hashing.
struct SortedValues {
  std::vector<double> sorted;
  std::int32_t distinct = 0;
};

SortedValues sort_and_count(std::span<const double> values) {
  SortedValues out{r::sort(values, false, r::NaLast::remove), 0};
  if (out.sorted.size() < values.size()) {
    out.distinct = static_cast<std::int32_t>(r::unique(values).size());
    return out;
  }
  std::size_t distinct = out.sorted.empty() ? 0 : 1;
  for (std::size_t i = 1; i < out.sorted.size(); ++i) {
    if (out.sorted[i] != out.sorted[i - 1]) ++distinct;
  }
  out.distinct = static_cast<std::int32_t>(distinct);
  return out;
}

struct Range {
  double min;
  double max;
};

Range range_of(const std::vector<double>& v) {
  Range r{v[0], v[0]};
  for (double a : v) {
    if (a < r.min) r.min = a;
    if (a > r.max) r.max = a;
  }
  return r;
}

// Ordinals that grow with the doubles; both zeros map to 0.
double ordinal(double v) {
  std::int64_t bits;
  const double a = std::fabs(v);
  std::memcpy(&bits, &a, sizeof bits);
  return static_cast<double>(v < 0 ? -bits : bits);
}

// The number of distinct values GD's widening loop can ever produce: every
// double between the finite extremes, each infinite extreme once, and NaN
// when -Inf and +Inf are neighbours (no finite value between them).
double reachable_quantile_values(const std::vector<double>& v) {
  bool finite = false, neg_inf = false, pos_inf = false;
  double fmin = 0.0, fmax = 0.0;
  for (double a : v) {
    if (std::isfinite(a)) {
      if (!finite || a < fmin) fmin = a;
      if (!finite || a > fmax) fmax = a;
      finite = true;
    } else if (a < 0) {
      neg_inf = true;
    } else {
      pos_inf = true;
    }
  }
  double count = finite ? ordinal(fmax) - ordinal(fmin) + 1.0 : 0.0;
  count += static_cast<double>(neg_inf) + static_cast<double>(pos_inf);
  if (!finite && neg_inf && pos_inf) count += 1.0;
  return count;
}

// The most rounds of the quantile widening loop.
constexpr int kWideningRounds = 5000;

[[noreturn]] void throw_widening_exhausted(int k) {
  const std::string ks = std::to_string(k), rs = std::to_string(kWideningRounds);
  throw_error(VELMOR_E_COMPUTATION,
              "Quantile discretization: " + ks + " intervals not reached within " + rs +
                  " widening rounds (too few distinct values among the rows).",
              "分位数离散化：扩展 " + rs + " 轮后仍未得到 " + ks + " 个区间（各行的不同取值太少）。");
}

std::vector<double> probs(double count) { return r::seq_default_length_out(0.0, 1.0, count); }

std::vector<double> quantile_breaks(const std::vector<double>& v, int k, Context* ctx) {
  const double need = static_cast<double>(k) + 1.0;
  std::vector<double> q = r::quantile7(v, probs(need), false);
  std::vector<double> distinct = r::unique(q);
  if (static_cast<double>(distinct.size()) >= need) return q;
  if (reachable_quantile_values(v) < need) {
    const std::string ks = std::to_string(k);
    throw_error(VELMOR_E_INVALID_INPUT,
                "Quantile discretization: too few distinct values for " + ks +
                    " intervals (GD's loop would not terminate).",
                "分位数离散化：不同取值太少，无法分成 " + ks + " 个区间（GD 的循环不会结束）。");
  }
  // GD's loop raises the probability count by one per round; with few
  // distinct values among many rows it would need about k times the row count
  // rounds. Here it runs for at most kWideningRounds rounds on values sorted
  // once; a variable that needs more fails as a candidate.
  std::vector<double> sorted(v.begin(), v.end());
  std::sort(sorted.begin(), sorted.end());
  std::vector<double> m;
  std::vector<std::uint64_t> seen;
  double N = static_cast<double>(distinct.size());
  for (int round = 0; round < kWideningRounds; ++round) {
    if (ctx != nullptr) ctx->check_cancel();
    N = N + 1.0;
    m = probs(N);
    seen.clear();
    for (double& p : m) {
      p = r::quantile7_sorted(sorted, std::clamp(p, 0.0, 1.0));
      const std::uint64_t key = r::value_key(p);
      if (seen.size() < static_cast<std::size_t>(need) && std::find(seen.begin(), seen.end(), key) == seen.end())
        seen.push_back(key);
    }
    if (static_cast<double>(seen.size()) >= need) return r::unique(m);
  }
  throw_widening_exhausted(k);
}

std::vector<double> geometric_breaks(const Range& r, int k) {
  if (r.min >= 0.0) return geometric_sequence(r.min, r.max, k);
  const double a = std::fabs(r.min), b = std::fabs(r.max);
  if (a == b) {
    throw_error(VELMOR_E_INVALID_INPUT,
                "Geometric discretization is undefined when |min| equals |max| (GD stops with an error).",
                "当 |最小值| 等于 |最大值| 时几何间隔离散化无定义（GD 会报错停止）。");
  }
  const double large = std::max(a, b), small = std::min(a, b);
  const double J = std::floor((static_cast<double>(k) + 1.0) / (small / large + 1.0));
  std::vector<double> s_small = geometric_sequence(0.0, small, static_cast<int>(static_cast<double>(k) + 2.0 - J));
  std::vector<double> s_large = geometric_sequence(0.0, large, static_cast<int>(J + 1.0));
  if (!s_small.empty()) s_small.erase(s_small.begin());
  if (!s_large.empty()) s_large.erase(s_large.begin());
  std::vector<double>& neg = a > b ? s_large : s_small;
  std::vector<double>& pos = a > b ? s_small : s_large;
  std::vector<double> out;
  for (auto it = neg.rbegin(); it != neg.rend(); ++it) out.push_back(-*it);
  out.insert(out.end(), pos.begin(), pos.end());
  return out;
}

std::vector<double> sd_breaks(const std::vector<double>& v, const Range& r, int k) {
  const double mu = r::mean(v, false);
  const double sigma = r::sd(v, false);
  const double n = static_cast<double>(v.size());
  const std::int64_t g_max = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(4.0 * std::sqrt(n))) + 16, 2003) + 1;
  std::vector<double> t, taken, out;
  for (std::int64_t G = static_cast<std::int64_t>(k) + 1;; ++G) {
    if (G > g_max) {
      const std::string ks = std::to_string(k);
      throw_error(VELMOR_E_INVALID_INPUT,
                  "Standard-deviation discretization cannot give " + ks +
                      " intervals for this variable (GD's loop would not terminate).",
                  "标准差离散化无法为该变量给出 " + ks + " 个区间（GD 的循环不会结束）。");
    }
    t.clear();
    for (std::int64_t j = 1000; j >= 1; --j) {
      const std::int64_t m = G - 1 - 2 * j;
      if (m >= 0) t.push_back(static_cast<double>(m));
    }
    const double divisor = G <= 7 ? 2.0 : 4.0;
    taken.clear();
    for (auto it = t.rbegin(); it != t.rend(); ++it) {
      const double b = mu - sigma * (*it / divisor);
      if (b > r.min) taken.push_back(b);
    }
    for (double m : t) {
      const double b = mu + sigma * (m / divisor);
      if (b < r.max) taken.push_back(b);
    }
    out.assign(1, r.min);
    const std::vector<double> distinct = r::unique(taken);
    out.insert(out.end(), distinct.begin(), distinct.end());
    out.push_back(r.max);
    if (out.size() >= static_cast<std::size_t>(k) + 1) return out;
  }
}

}  // namespace

JenksTable::JenksTable(std::span<const double> values, int max_classes, Context* ctx)
    : JenksTable(values, max_classes, ctx, SideWork{}) {}

JenksTable::JenksTable(std::span<const double> values, int max_classes, Context* ctx, const SideWork& side,
                       StageProgress* progress) {
  SortedValues v = sort_and_count(values);
  distinct_ = v.distinct;
  classes_ = jenks_classes(static_cast<std::int64_t>(max_classes) + 1, distinct_);
  sorted_ = std::move(v.sorted);
  lower_ = jenks_lower_limits(sorted_, classes_, ctx, side, progress);
  lower_size_ = sorted_.size() * static_cast<std::size_t>(classes_);
}

std::vector<double> JenksTable::breaks(std::int64_t nbreaks) const {
  const std::int32_t d = jenks_classes(nbreaks, distinct_);
  if (d > classes_) {
    throw_error(VELMOR_E_INTERNAL, "JenksTable: more classes requested than computed.",
                "JenksTable：请求的类别数超过已计算的数目。");
  }
  return jenks_backtrack(sorted_, lower_.get(), d);
}

std::vector<double> jenks_breaks_reference(std::span<const double> values, std::int64_t nbreaks, Context* ctx) {
  const SortedValues v = sort_and_count(values);
  const std::int32_t d = jenks_classes(nbreaks, v.distinct);
  return jenks_backtrack(v.sorted, jenks_lower_limits(v.sorted, d, ctx).get(), d);
}

std::optional<DiscMethod> parse_disc_method(std::string_view text) {
  for (std::int32_t m = 0; m <= 4; ++m) {
    if (text == disc_method_name(static_cast<DiscMethod>(m))) return static_cast<DiscMethod>(m);
  }
  return std::nullopt;
}

const char* disc_method_name(DiscMethod method) {
  switch (method) {
    case DiscMethod::kEqual: return "equal";
    case DiscMethod::kNatural: return "natural";
    case DiscMethod::kQuantile: return "quantile";
    case DiscMethod::kGeometric: return "geometric";
    case DiscMethod::kSd: return "sd";
  }
  return "?";
}

std::vector<double> geometric_sequence(double from, double to, int count) {
  std::vector<double> out;
  if (count < 1) return out;
  const double r = R_pow((to + 1.0) / (from + 1.0), 1.0 / (static_cast<double>(count) - 1.0));
  const double c = (from + 1.0) / r;
  out.reserve(static_cast<std::size_t>(count));
  for (int f = 1; f <= count; ++f) out.push_back(c * R_pow(r, static_cast<double>(f)) - 1.0);
  return out;
}

std::vector<double> disc(std::span<const double> x, int k, DiscMethod method, const JenksTable* table, Context* ctx) {
  if (k <= 0) {
    throw_error(VELMOR_E_INVALID_PARAMS, "The number of intervals must be at least 1.", "区间个数至少为 1。");
  }
  std::vector<double> v;
  v.reserve(x.size());
  for (double a : x) {
    if (!std::isnan(a)) v.push_back(a);
  }
  if (v.empty()) {
    throw_error(VELMOR_E_INVALID_INPUT, "Discretization: the variable has no non-missing values.",
                "离散化：变量没有非缺失值。");
  }
  const Range range = range_of(v);
  switch (method) {
    case DiscMethod::kEqual:
      return r::seq_default_length_out(range.min, range.max, static_cast<double>(k) + 1.0);
    case DiscMethod::kNatural:
      return table != nullptr ? table->breaks(std::int64_t{k} + 1) : jenks_breaks_reference(v, std::int64_t{k} + 1, ctx);
    case DiscMethod::kQuantile:
      return quantile_breaks(v, k, ctx);
    case DiscMethod::kGeometric:
      return geometric_breaks(range, k);
    case DiscMethod::kSd:
      return sd_breaks(v, range, k);
  }
  throw_error(VELMOR_E_INTERNAL, "Unknown discretization method.", "未知的离散化方法。");
}

Velmor stratify(std::span<const double> x, std::span<const double> breaks) {
  const std::vector<double> distinct = r::unique(breaks);
  r::CutResult cut = r::cut(x, distinct, true, true, 3);
  Velmor out;
  out.codes = std::move(cut.codes);
  out.labels = std::move(cut.labels);
  out.K = static_cast<std::int32_t>(out.labels.size());
  return out;
}

}  // namespace velmor::gd
