// The committed gc fixtures, layers made from them, a run of the method that
// keeps its messages and progress, and a Context that cancels at a chosen poll.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"
#include "core/table_file.hpp"
#include "methods/gc/run_gc.hpp"
#include "methods/gc/records.hpp"
#include "spatial/knn.hpp"
#include "support/result_bits.hpp"
#include "support/clocks.hpp"
#include "support/method_run.hpp"
#include "support/oracle_csv.hpp"
#include "support/result_lookup.hpp"

namespace velmor::testing {

// tests/oracle/gc/points.csv: 200 lon/lat points, v (five NA) and w.
struct GcPoints {
  std::vector<double> lon, lat, v, w;
};

inline GcPoints gc_points() {
  const auto rows = read_csv("gc/points.csv");
  return {column(rows, 0), column(rows, 1), column(rows, 2), column(rows, 3)};
}

// spdep's knearneigh table of the points (k = 6), rows nearest first.
inline spatial::KnnResult gc_knn() {
  const auto rows = read_csv("gc/knn.csv");
  spatial::KnnResult t;
  t.n = static_cast<std::int64_t>(rows.size());
  t.k = rows.empty() ? 0 : static_cast<std::int32_t>(rows[0].size());
  for (const auto& r : rows) {
    for (const auto& f : r) t.ids.push_back(std::stoi(f) - 1);
  }
  t.dists.assign(t.ids.size(), 0.0);
  return t;
}

inline methods::gc::Neighbourhood hood_of(const spatial::KnnResult& knn, bool calculator) {
  methods::gc::Neighbourhood h;
  h.calculator = calculator ? 1 : 0;
  h.knn = knn;
  if (!calculator) h.neighbours = spatial::knn2nb(knn);
  return h;
}

// A Context whose host asks to cancel on its n-th record. Its clock moves a
// second per reading, so every poll sends a record.
class CancelAt {
 public:
  CancelAt(int n, int threads = 1, Mode mode = Mode::normal)
      : calls_(std::make_shared<std::atomic<int>>(0)),
        ctx_(threads, mode,
             [calls = calls_, n](double, const char*) { return calls->fetch_add(1) + 1 >= n; }, racing_clock) {}
  Context& ctx() { return ctx_; }
  int records() const { return calls_->load(); }

 private:
  std::shared_ptr<std::atomic<int>> calls_;
  Context ctx_;
};


// The fixture points as a layer "pts": .x, .y, v (five NA) and w; the first
// `rows` rows, and `edit` may change the columns before the table is made.
inline TableBuffer gc_layer(std::size_t rows = 200, const std::function<void(std::vector<Column>&)>& edit = {}) {
  const GcPoints p = gc_points();
  const auto head = [rows](const std::vector<double>& v) {
    return std::vector<double>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(rows, v.size())));
  };
  std::vector<Column> cols = {Column::doubles(".x", head(p.lon)), Column::doubles(".y", head(p.lat)),
                              Column::doubles("v", head(p.v)), Column::doubles("w", head(p.w))};
  if (edit) edit(cols);
  return TableBuffer("pts", std::move(cols));
}

inline Column& column_named(std::vector<Column>& cols, const std::string& name) {
  for (Column& c : cols) {
    if (c.name == name) return c;
  }
  throw std::runtime_error("no column " + name);
}

struct GcRun : ProgressRun {  // progress: std::to_string(fraction) + " " + text

  bool has_log(int kind, const std::string& en_text) const {
    for (const LogLine& l : logs) {
      if (l.kind == kind && l.en == en_text) return true;
    }
    return false;
  }
  const LogLine* find_log(const std::string& en_text) const {
    for (const LogLine& l : logs) {
      if (l.en == en_text) return &l;
    }
    return nullptr;
  }
  const Output& output(const std::string& id) const { return velmor::testing::output(result, id); }
  const std::string& document(const std::string& key) const {
    for (const Document& d : result.documents) {
      if (d.key == key) return d.json;
    }
    throw std::runtime_error("no document " + key);
  }
};

// cancel_on: the host's answer to a report's text (true asks to cancel); a
// thrown Error becomes status and texts.
inline GcRun run_gc_on(const std::vector<const TableBuffer*>& tables, const std::string& params, int threads = 2,
                       Mode mode = Mode::normal, std::function<bool(const std::string&)> cancel_on = {}) {
  return run_recorded<GcRun>(methods::gc::run_gc, records_of(tables), params,
                             {threads, mode, cancel_with_text(std::move(cancel_on))});
}

inline GcRun run_gc_on(const TableBuffer& layer, const std::string& params, int threads = 2,
                       Mode mode = Mode::normal) {
  return run_gc_on(std::vector<const TableBuffer*>{&layer}, params, threads, mode);
}

}  // namespace velmor::testing
