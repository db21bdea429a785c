/*
 * Performs spatial stability selection over model variables. draw_training_sets turns each
 * training set into B subsamples of its distinct spatial blocks, using a freshly seeded R stream
 * per set. select_many then fits one ranger importance forest per subsample, as tasks and on the
 * pool when asked. Each forest marks the ktop most important candidates through top_candidates,
 * and tally_selection turns each set's B hit lists into frequencies, group fire rates and one
 * representative per group that fires often enough. spatial_block_ids supplies the block labels,
 * select wraps select_many for a single set, and report_selection logs the counts.
 */
#include "gcf/model/selection.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "core/error.hpp"
#include "core/stage_progress.hpp"
#include "gcf/model/arith.hpp"
#include "gcf/model/fit.hpp"
#include "learners/forest.hpp"

namespace velmor::gcf {

namespace {

// floor(v) as int64, saturating at the limits; NaN gives 0.
std::int64_t block_index(double v) {
  // 0x1p63 is 2^63, the first double above the int64 range. -2^63 itself fits, hence the strict <
  // test. For example, 2.7 gives 2, and +infinity saturates at the maximum.
  const double f = std::floor(v);
  if (std::isnan(f)) return 0;
  if (f >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  if (f < -0x1p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

// Empty input gives 0. A NaN at v[0] is kept, because no comparison with it is true; any later NaN
// is passed over.
double first_min(const std::vector<double>& v) {
  if (v.empty()) return 0.0;
  double m = v[0];
  for (double d : v) {
    if (d < m) m = d;
  }
  return m;
}

[[noreturn]] void internal_sample_error() {
  throw_error(VELMOR_E_INTERNAL, "Internal error: a training entry lies outside the samples.",
              "内部错误:训练样本超出样本范围。");
}

}  // namespace

std::vector<std::string> spatial_block_ids(const std::vector<double>& x, const std::vector<double>& y,
                                           double size) {
  if (x.size() != y.size()) {
    throw_error(VELMOR_E_INTERNAL, "Internal error: block coordinates differ in length.",
                "内部错误:块坐标长度不一致。");
  }
  // Measuring from the minima puts the lowest point in block 0. With x = {10, 35, 60} and size 25,
  // the x indices are 0, 1 and 2, so y = {0, 0, 0} gives "bx0_by0", "bx1_by0" and "bx2_by0".
  const double mx = first_min(x);
  const double my = first_min(y);
  std::vector<std::string> ids;
  ids.reserve(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    // A size of 0 sends the point at the minimum to 0/0 = NaN, hence index 0, and every other
    // point to the saturated maximum.
    ids.push_back("bx" + std::to_string(block_index((x[i] - mx) / size)) + "_by" +
                  std::to_string(block_index((y[i] - my) / size)));
  }
  return ids;
}

std::vector<std::string> distinct_in_order(const std::vector<std::string>& values) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  for (const std::string& v : values) {
    if (seen.insert(v).second) out.push_back(v);
  }
  return out;
}

std::vector<std::string> sample_blocks(r::RRandom& stream, const std::vector<std::string>& D, std::int64_t m) {
  // sample_int returns indices from 1, as R does, hence the i - 1 below.
  const std::vector<long long> drawn = stream.sample_int(static_cast<double>(D.size()), m, false);
  std::vector<std::string> out;
  out.reserve(drawn.size());
  for (long long i : drawn) out.push_back(D[static_cast<std::size_t>(i - 1)]);
  return out;
}

std::vector<std::int64_t> candidate_positions(const std::vector<std::string>& categories) {
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < categories.size(); ++i) {
    if (categories[i] != "X") out.push_back(static_cast<std::int64_t>(i));
  }
  return out;
}

std::vector<std::uint8_t> top_candidates(const std::vector<double>& importance,
                                         const std::vector<std::int64_t>& candidates, std::int32_t ktop) {
  const std::size_t nc = candidates.size();
  std::vector<double> score(nc);
  for (std::size_t c = 0; c < nc; ++c) {
    const std::size_t pos = static_cast<std::size_t>(candidates[c]);
    // A candidate position beyond the importance vector scores 0.
    const double v = pos < importance.size() ? importance[pos] : 0.0;
    // NaN and infinite importances rank together with the zeros.
    score[c] = std::isfinite(v) ? v : 0.0;
  }
  std::vector<std::size_t> order(nc);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // A total order (score, then candidate position), so the sort is free to be unstable.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (score[a] != score[b]) return score[a] > score[b];
    return a < b;
  });
  std::vector<std::uint8_t> hits(nc, 0);
  // A negative ktop marks nothing, and ktop above nc marks every candidate. Scores {0.3, 0.5, 0.5}
  // with ktop 2 sort to 1, 2, 0, giving hits {0, 1, 1}.
  const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int32_t>(ktop, 0)), nc);
  for (std::size_t i = 0; i < k; ++i) hits[order[i]] = 1;
  return hits;
}

SelectionResult tally_selection(const std::vector<std::string>& names, const std::vector<std::string>& groups,
                                const std::vector<std::string>& categories,
                                const std::vector<std::vector<std::uint8_t>>& hits, std::size_t first,
                                std::int32_t B, double pi) {
  SelectionResult res;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (categories[i] == "X") res.raw.push_back(names[i]);
  }
  const std::vector<std::int64_t> cand = candidate_positions(categories);
  const std::size_t nc = cand.size();
  // A negative B reads no hit lists.
  const std::size_t nb = static_cast<std::size_t>(std::max<std::int32_t>(B, 0));
  const double d_b = static_cast<double>(B);

  std::vector<double> freq(nc);
  for (std::size_t c = 0; c < nc; ++c) {
    std::int64_t count = 0;
    // Counts draw b's hit in hits[first + b]. With B = 80, a candidate hit in 60 draws has
    // frequency 0.75.
    for (std::size_t b = 0; b < nb; ++b) count += hits[first + b][c] != 0 ? 1 : 0;
    freq[c] = static_cast<double>(count) / d_b;
  }

  // Groups by first appearance; members in ascending candidate order.
  std::vector<std::string> keys;
  std::vector<std::vector<std::size_t>> members;
  std::unordered_map<std::string, std::size_t> at;
  for (std::size_t c = 0; c < nc; ++c) {
    const std::size_t pos = static_cast<std::size_t>(cand[c]);
    // The group key joins group and category with one space. add_selection_tables looks it up by
    // the same key.
    std::string key = groups[pos] + " " + categories[pos];
    auto [it, fresh] = at.emplace(key, keys.size());
    if (fresh) {
      keys.push_back(std::move(key));
      members.emplace_back();
    }
    members[it->second].push_back(c);
  }
  // A group fires in a draw when any of its members was hit; the break counts each draw once. With
  // B = 4, member a hit in draws 0 and 1 and member b in draws 1 and 2, three draws fire, giving
  // 0.75.
  for (std::size_t g = 0; g < keys.size(); ++g) {
    std::int64_t fired = 0;
    for (std::size_t b = 0; b < nb; ++b) {
      for (std::size_t c : members[g]) {
        if (hits[first + b][c] != 0) {
          ++fired;
          break;
        }
      }
    }
    const double fire = static_cast<double>(fired) / d_b;
    res.group_fire.emplace_back(keys[g], fire);
    // The representative is the member with the highest frequency. The strict > keeps the earliest
    // candidate on ties.
    if (fire >= pi) {
      std::size_t rep = members[g].front();
      for (std::size_t c : members[g]) {
        if (freq[c] > freq[rep]) rep = c;
      }
      // chosen is filled in group first-appearance order, before any sorting.
      res.chosen.push_back(names[static_cast<std::size_t>(cand[rep])]);
    }
  }
  for (std::size_t c = 0; c < nc; ++c) res.frequency.emplace_back(names[static_cast<std::size_t>(cand[c])], freq[c]);
  const auto by_value = [](const auto& a, const auto& b) { return a.second > b.second; };
  // The stable sorts put higher values first and keep candidate order, or group first-appearance
  // order, among ties.
  std::stable_sort(res.frequency.begin(), res.frequency.end(), by_value);
  std::stable_sort(res.group_fire.begin(), res.group_fire.end(), by_value);
  // Raw names come first, then the chosen representatives; report_selection counts both parts.
  res.selected = res.raw;
  res.selected.insert(res.selected.end(), res.chosen.begin(), res.chosen.end());
  return res;
}

TrainingDraws draw_training_sets(const std::vector<std::string>& block_ids,
                                 const std::vector<std::vector<std::int64_t>>& train_sets,
                                 const SelectParams& params, Context& ctx) {
  const std::size_t nsamples = block_ids.size();
  const std::size_t nsets = train_sets.size();
  const std::size_t B = static_cast<std::size_t>(std::max<std::int32_t>(params.B, 0));
  TrainingDraws out;
  out.draws.resize(nsets * B);
  out.blocks.resize(nsets);
  for (std::size_t j = 0; j < nsets; ++j) {
    const std::vector<std::int64_t>& set = train_sets[j];
    std::vector<std::string> ids;
    ids.reserve(set.size());
    for (std::int64_t s : set) {
      // Set entries are sample indices and must lie inside block_ids.
      if (s < 0 || static_cast<std::uint64_t>(s) >= nsamples) internal_sample_error();
      ids.push_back(block_ids[static_cast<std::size_t>(s)]);
    }
    // D keeps first-appearance order, so the same draw indices pick the same blocks for the same
    // set.
    const std::vector<std::string> D = distinct_in_order(ids);
    // With frac 0.7, 12 blocks give floor(8.4) = 8 blocks per draw. A single block gives 0, which
    // is rejected. The !(>=) form also rejects a NaN frac.
    const double mf = std::floor(params.frac * static_cast<double>(D.size()));
    if (!(mf >= 1.0)) {
      const std::string n = std::to_string(D.size());
      throw_error(VELMOR_E_INVALID_INPUT,
                  "Too few spatial blocks (" + n + ") for the stability resampling \u2014 use a smaller block size.",
                  "空间块太少(" + n + " 个),无法做稳定性重抽样——请减小块大小。");
    }
    // Caps m at |D| when frac exceeds 1.
    const std::int64_t m = static_cast<std::int64_t>(std::min(mf, static_cast<double>(D.size())));
    std::unordered_map<std::string, std::size_t> pos;
    for (std::size_t d = 0; d < D.size(); ++d) pos.emplace(D[d], d);
    std::vector<std::size_t> entry_block(set.size());
    for (std::size_t k = 0; k < set.size(); ++k) entry_block[k] = pos.at(ids[k]);
    // Each set restarts the stream from the same seed, so one set's draws do not depend on the
    // others.
    r::RRandom stream(params.seed);
    std::vector<std::uint8_t> in_draw(D.size());
    for (std::size_t b = 0; b < B; ++b) {
      ctx.check_cancel();
      // in_draw is reused across draws and must be cleared before each one.
      std::fill(in_draw.begin(), in_draw.end(), std::uint8_t{0});
      for (const std::string& blk : sample_blocks(stream, D, m)) in_draw[pos.at(blk)] = 1;
      std::vector<std::int64_t>& draw = out.draws[j * B + b];
      // Keeps set order, including any repeated sample index.
      for (std::size_t k = 0; k < set.size(); ++k) {
        if (in_draw[entry_block[k]] != 0) draw.push_back(set[k]);
      }
    }
    out.blocks[j] = static_cast<std::int64_t>(D.size());
  }
  return out;
}

template <class P>
std::vector<SelectionResult> select_many(const ModelData<P>& data, const std::vector<std::int64_t>& rows,
                                         const std::vector<double>& y, const std::vector<std::string>& block_ids,
                                         const std::vector<std::vector<std::int64_t>>& train_sets,
                                         const SelectParams& params, bool parallel, Context& ctx, double lo,
                                         double hi) {
  const std::size_t p = data.names.size();
  if (data.groups.size() != p || data.categories.size() != p || data.columns.size() != p) {
    throw_error(VELMOR_E_INTERNAL, "Internal error: the model data lists differ in length.",
                "内部错误:模型数据各列表长度不一致。");
  }
  const std::vector<std::int64_t> cand = candidate_positions(data.categories);
  if (cand.empty()) {
    if (params.label == "GCF") {
      throw_error(VELMOR_E_INVALID_INPUT, "The catalogue lists no GCF (P or D) variables to select from.",
                  "变量目录中没有可供选择的 GCF(P 或 D)变量。");
    }
    throw_error(VELMOR_E_INVALID_INPUT, "The catalogue lists no " + params.label + " variables to select from.",
                "变量目录中没有可供选择的 " + params.label + " 变量。");
  }
  // rows, y and block_ids must be parallel, because draw entries index all three.
  if (y.size() != rows.size() || block_ids.size() != rows.size()) internal_sample_error();

  const std::size_t nsets = train_sets.size();
  const std::size_t B = static_cast<std::size_t>(std::max<std::int32_t>(params.B, 0));
  const std::size_t T = nsets * B;
  // All draws are made on this thread before any forest runs, so the R stream's consumption is the
  // same whether or not the forests run in parallel.
  const TrainingDraws made = draw_training_sets(block_ids, train_sets, params, ctx);
  const std::vector<std::vector<std::int64_t>>& draws = made.draws;

  std::vector<std::vector<std::uint8_t>> hits(T);
  // Shares W threads between draws and each forest: inner = W / min(W, T). With W = 8 and T = 80,
  // inner is 1; with T = 3, it is 2.
  const std::int64_t W = parallel ? std::max(1, ctx.threads()) : 1;
  const std::int64_t outer = std::max<std::int64_t>(1, std::min<std::int64_t>(W, static_cast<std::int64_t>(T)));
  const std::int32_t inner = static_cast<std::int32_t>(std::max<std::int64_t>(1, W / outer));
  // Pointers into data.columns, so data must outlive the tasks.
  std::vector<const std::vector<double>*> design;
  for (const std::vector<double>& c : data.columns) design.push_back(&c);
  const forest::StopPredicate stop = [&ctx] { return ctx.poll_cancel(); };
  // On the pool the subsamples finish in any order: their count moves the
  // records, short of `hi`, which is reported once all are done.
  StageProgress selecting(ctx, lo, hi, "Selecting variables");
  std::atomic<std::int64_t> finished{0};

  // Each task writes only hits[t], so the tasks share no mutable data except the atomic counter.
  for_tasks(ctx, static_cast<std::int64_t>(T), parallel, [&](std::int64_t t) {
    const std::vector<std::int64_t>& draw = draws[static_cast<std::size_t>(t)];
    const std::size_t n = draw.size();
    std::vector<double> yy(n);
    std::vector<std::int64_t> model_rows(n);
    for (std::size_t k = 0; k < n; ++k) {
      yy[k] = y[static_cast<std::size_t>(draw[k])];
      model_rows[k] = rows[static_cast<std::size_t>(draw[k])];
    }
    const std::vector<double> x = model_matrix(design, model_rows);
    // Every forest uses the same seed; only the draw differs between tasks.
    const std::vector<double> imp = forest::compute_ranger_importance(
        x.data(), x.size(), yy.data(), yy.size(), static_cast<std::int64_t>(n), static_cast<std::int64_t>(p),
        params.select_trees, 0, static_cast<std::uint32_t>(params.seed), inner, &stop);
    hits[static_cast<std::size_t>(t)] = top_candidates(imp, cand, params.ktop);
    // Sequential progress is lo + (hi - lo)(t + 1) / T. With lo 0.1, hi 0.5 and T 80, task 39
    // reports 0.3.
    if (!parallel) ctx.progress(((hi - lo) * static_cast<double>(t + 1)) / static_cast<double>(T) + lo,
                                "Selecting variables");
    const std::int64_t done = ++finished;
    // The last task skips the report, so that hi is reported exactly once after the loop.
    if (parallel && static_cast<std::size_t>(done) < T) {
      selecting.report(static_cast<double>(done), static_cast<double>(T));
    }
  });
  if (parallel) ctx.progress(hi, "Selecting variables");

  std::vector<SelectionResult> results(nsets);
  for (std::size_t j = 0; j < nsets; ++j) {
    // Set j reads hits[j * B] through hits[j * B + B - 1], the order in which draw_training_sets
    // laid out its draws.
    SelectionResult tally = tally_selection(data.names, data.groups, data.categories, hits, j * B, params.B,
                                            params.pi);
    tally.blocks = made.blocks[j];
    // rows is the size of the training set, not of any one draw.
    tally.rows = static_cast<std::int64_t>(train_sets[j].size());
    results[j] = std::move(tally);
  }
  return results;
}

template <class P>
SelectionResult select(const ModelData<P>& data, const std::vector<std::int64_t>& rows,
                       const std::vector<double>& y, const std::vector<std::string>& block_ids,
                       const std::vector<std::int64_t>& train, const SelectParams& params, bool parallel,
                       Context& ctx, double lo, double hi) {
  std::vector<SelectionResult> all =
      select_many(data, rows, y, block_ids, std::vector<std::vector<std::int64_t>>{train}, params, parallel, ctx, lo,
                  hi);
  // The single set's result is the only element.
  return std::move(all.front());
}

void report_selection(const SelectionResult& result, Context& ctx, const ChartLabels& labels) {
  // selected holds the raw names followed by the chosen ones, so n = r + k.
  const std::string n = std::to_string(result.selected.size());
  const std::string r = std::to_string(result.raw.size());
  const std::string k = std::to_string(result.chosen.size());
  const std::string b = std::to_string(result.blocks);
  ctx.log("Selected " + n + " variables (" + r + " raw + " + k + " " + labels.label + ") using " + b +
              " spatial blocks.",
          "选出 " + n + " 个变量(" + r + " 个原始 + " + k + " 个 " + labels.label + "),共 " + b + " 个空间块。");
}

// The templates are defined in this file, so only the arithmetic types instantiated below are
// available to other files.
#define VELMOR_GCF_SELECT(P)                                                                                    \
  template std::vector<SelectionResult> select_many<P>(                                                         \
      const ModelData<P>&, const std::vector<std::int64_t>&, const std::vector<double>&,                        \
      const std::vector<std::string>&, const std::vector<std::vector<std::int64_t>>&, const SelectParams&, bool, \
      Context&, double, double);                                                                                \
  template SelectionResult select<P>(const ModelData<P>&, const std::vector<std::int64_t>&,                     \
                                     const std::vector<double>&, const std::vector<std::string>&,               \
                                     const std::vector<std::int64_t>&, const SelectParams&, bool, Context&,     \
                                     double, double);
VELMOR_GCF_SELECT(SwiftArith)
VELMOR_GCF_SELECT(RLinuxArith)
VELMOR_GCF_SELECT(RArm64Arith)
#undef VELMOR_GCF_SELECT

}  // namespace velmor::gcf
