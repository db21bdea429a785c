// The per-factor and per-pair work of the opgd engine.
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/context.hpp"
#include "core/error.hpp"
#include "gd/detectors.hpp"
#include "methods/opgd/engine.hpp"
#include "methods/opgd/labels.hpp"
#include "rcompat/rinterface.hpp"
#include "rcompat/summary.hpp"

namespace velmor::methods::opgd {

// Fills slot i of the gdverse q, factor q, stratum statistics and risk detector. It writes nothing
// outside index i, so calls for different factors can run on different threads.
void detect_factor(EngineWork& work, std::size_t i) {
  CoreResult& out = work.result;
  const gd::Velmor& s = out.stratifications[i];
  const FactorInput& f = work.factors[i];
  const std::span<const std::int32_t> codes = s.codes;
  const std::int32_t K = s.K;

  // When the factor carries its own integer codes, the gdverse q is taken from them and not from
  // the stratification.
  out.q_gdverse[i] = f.integer_codes.empty() ? gd::factor_q_gdverse(work.y, codes, K)
                                             : gd::factor_q_gdverse(work.y, f.integer_codes, f.integer_count);
  work.ctx.check_cancel();

  out.factor[i] = gd::factor_q(work.y, codes, K);
  work.ctx.check_cancel();

  const std::vector<double> means = gd::risk_mean(work.y, codes, K);
  const std::size_t k = K > 0 ? static_cast<std::size_t>(K) : 0;
  std::vector<std::vector<double>> groups(k);
  // Rows whose code lies outside 1..K, such as missing codes, are left out of every group.
  for (std::size_t r = 0; r < codes.size(); ++r) {
    const std::int32_t c = codes[r];
    if (c >= 1 && c <= K) groups[static_cast<std::size_t>(c) - 1].push_back(work.y[r]);
  }
  std::vector<StratumStats> stats(k);
  for (std::size_t h = 0; h < k; ++h) {
    stats[h].n = static_cast<std::int32_t>(groups[h].size());
    stats[h].mean = means[h];
    // A stratum of fewer than two rows has no sample sd and gets R's NA.
    stats[h].sd = groups[h].size() >= 2 ? r::sd(groups[h], false) : R_NaReal;
  }
  out.stratum_stats[i] = std::move(stats);
  work.ctx.check_cancel();

  out.risk[i] = gd::risk_detector(work.y, codes, K);
}

namespace {

// Numbers the distinct keys of the rows in order of first appearance. Small
// key spaces use a dense table, larger ones a hash map; both number alike.
std::vector<std::uint64_t> number_keys(const std::vector<std::uint64_t>& keys, std::uint64_t key_space,
                                       std::vector<std::size_t>& row_number) {
  std::vector<std::uint64_t> distinct;
  row_number.resize(keys.size());
  // The dense table costs one slot per possible key, so it is used only while the key space stays
  // within four slots per row plus 1024. For example, 100 rows allow a key space of up to 1424.
  const std::uint64_t dense_limit = 4 * static_cast<std::uint64_t>(keys.size()) + 1024;
  if (key_space <= dense_limit) {
    constexpr std::size_t kUnseen = SIZE_MAX;
    std::vector<std::size_t> table(static_cast<std::size_t>(key_space), kUnseen);
    for (std::size_t r = 0; r < keys.size(); ++r) {
      std::size_t& slot = table[static_cast<std::size_t>(keys[r])];
      if (slot == kUnseen) {
        slot = distinct.size();
        distinct.push_back(keys[r]);
      }
      row_number[r] = slot;
    }
  } else {
    std::unordered_map<std::uint64_t, std::size_t> map;
    map.max_load_factor(1.0f);
    for (std::size_t r = 0; r < keys.size(); ++r) {
      const auto [it, inserted] = map.try_emplace(keys[r], distinct.size());
      if (inserted) distinct.push_back(keys[r]);
      row_number[r] = it->second;
    }
  }
  return distinct;
}

// A code outside 1..K (and not NA) would index past the key table; the
// shared label lookup rejects it with its own error.
void check_code(const gd::Velmor& s, std::int32_t code) {
  if (code != na_integer && (code < 1 || code > s.K)) (void)gd::stratum_label(s, code);
}

// Key part x back to its code: K stands for the missing code.
std::int32_t code_of(std::uint64_t x, std::uint64_t K) {
  return x == K ? na_integer : static_cast<std::int32_t>(x) + 1;
}

}  // namespace

// Joins two stratifications row by row into a joint one labelled "a_b". Its codes are numbered
// 1..K in label_less order of the distinct labels, so they do not follow the order of first
// appearance.
gd::Velmor intersect_stratifications(const gd::Velmor& a, const gd::Velmor& b) {
  if (a.codes.size() != b.codes.size()) {
    throw_error(VELMOR_E_INVALID_INPUT, "The two stratifications differ in length.", "两个分层变量的长度不同。");
  }
  const std::size_t n = a.codes.size();
  // Keys in 64 bits: (KA + 1) * (KB + 1) can pass 2^31 for two large counts.
  const std::uint64_t ka = static_cast<std::uint64_t>(std::max(a.K, 0));
  const std::uint64_t kb = static_cast<std::uint64_t>(std::max(b.K, 0));
  const std::uint64_t width = kb + 1;
  std::vector<std::uint64_t> keys(n);
  for (std::size_t r = 0; r < n; ++r) {
    check_code(a, a.codes[r]);
    check_code(b, b.codes[r]);
    // A missing code maps to the extra value ka (or kb), one past the last real code. For example,
    // with ka = 3 and kb = 2 the width is 3, and a = 2 with b missing gives key 1 * 3 + 2 = 5.
    // Decoding gives 5 / 3 = 1, which is code 2, and 5 % 3 = 2, which equals kb and so is missing.
    const std::uint64_t x = a.codes[r] == na_integer ? ka : static_cast<std::uint64_t>(a.codes[r] - 1);
    const std::uint64_t y = b.codes[r] == na_integer ? kb : static_cast<std::uint64_t>(b.codes[r] - 1);
    keys[r] = x * width + y;
  }
  std::vector<std::size_t> row_number;
  // The key space is (ka + 1) * (kb + 1), which covers every x, including the missing value.
  const std::vector<std::uint64_t> distinct = number_keys(keys, (ka + 1) * width, row_number);

  std::vector<std::string> key_label(distinct.size());
  for (std::size_t d = 0; d < distinct.size(); ++d) {
    const std::uint64_t x = distinct[d] / width;
    const std::uint64_t y = distinct[d] % width;
    key_label[d] = gd::stratum_label(a, code_of(x, ka)) + "_" + gd::stratum_label(b, code_of(y, kb));
  }
  std::vector<std::string> sorted = key_label;
  std::sort(sorted.begin(), sorted.end(),
            [](const std::string& l, const std::string& r) { return label_less(l, r); });
  // std::unique merges only adjacent equal strings, so it needs the sort above to place them
  // together.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());

  // Equal labels of different keys share one stratum.
  std::vector<std::int32_t> key_code(distinct.size());
  for (std::size_t d = 0; d < distinct.size(); ++d) {
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), key_label[d],
                                     [](const std::string& l, const std::string& r) { return label_less(l, r); });
    key_code[d] = static_cast<std::int32_t>(it - sorted.begin()) + 1;
  }
  gd::Velmor joint;
  joint.codes.resize(n);
  for (std::size_t r = 0; r < n; ++r) joint.codes[r] = key_code[row_number[r]];
  joint.K = static_cast<std::int32_t>(sorted.size());
  joint.labels = std::move(sorted);
  return joint;
}

// Fills interaction slot p and its GD ecological result for the pair (i, k).
void detect_pair(EngineWork& work, std::size_t p) {
  CoreResult& out = work.result;
  const auto [i, k] = out.pairs[p];
  const gd::Velmor& a = out.stratifications[i];
  const gd::Velmor& b = out.stratifications[k];
  const auto n = static_cast<std::int64_t>(work.y.size());
  if (work.ctx.mode() == Mode::serial) {
    // The exact path: the shared join and interaction detector, which
    // recompute q1 and q2 from the stratifications.
    work.ctx.check_cancel();
    const gd::Velmor joint =
        gd::paste_velmor(a, b, [](const std::string& l, const std::string& r) { return label_less(l, r); });
    work.ctx.check_cancel();
    out.interaction[p] = gd::interaction_detector(work.y, a, b, joint);
  } else {
    // This path reuses q1 and q2 from out.factor, so the factor detectors must have filled those
    // slots first. Only q12 is computed here, from the hashed join.
    const gd::Velmor joint = intersect_stratifications(a, b);
    work.ctx.check_cancel();
    gd::InteractionResult r{};
    r.q1 = out.factor[i].q;
    r.q2 = out.factor[k].q;
    r.q12 = gd::factor_q(work.y, joint.codes, joint.K).q;
    r.type = gd::classify_interaction(r.q1, r.q2, r.q12);
    out.interaction[p] = r;
  }
  // The ecological detector reads the pair's q1 and q2, whichever path produced them.
  out.gd_eco[p] = static_cast<std::int8_t>(gd::ecological_detector(out.interaction[p].q1, out.interaction[p].q2, n));
}

}  // namespace velmor::methods::opgd
