// Layers for whole lisp runs and the run helper.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"
#include "core/table_file.hpp"
#include "lisp/lisp_a_support.hpp"
#include "methods/lisp/run_lisp.hpp"
#include "support/clocks.hpp"
#include "support/method_run.hpp"
#include "support/result_bits.hpp"
#include "support/result_lookup.hpp"

namespace velmor::testing {

// Columns of a layer under construction; NaN marks a missing double.
struct LayerSpec {
  std::string name = "data";
  std::vector<double> lon, lat, y;
  std::vector<std::pair<std::string, std::vector<double>>> xs;

  TableBuffer build() const {
    std::vector<Column> cols;
    cols.push_back(Column::doubles("lon", lon));
    cols.push_back(Column::doubles("lat", lat));
    cols.push_back(Column::doubles("y", y));
    for (const auto& [n, v] : xs) cols.push_back(Column::doubles(n, v));
    return TableBuffer(name, std::move(cols));
  }
  std::size_t size() const { return lon.size(); }
};

// n points in a 2 x 1.5 degree box, a response with a structure of some
// 50 km, and three explanatory variables a, b, c tied to it.
inline LayerSpec regional_layer(std::size_t n, std::uint64_t seed = 5) {
  std::mt19937_64 g(seed);
  LayerSpec s;
  std::vector<double> a, b, c;
  for (std::size_t i = 0; i < n; ++i) {
    const double lon = uniform(g, 110, 112), lat = uniform(g, 30, 31.5);
    const double wave = std::sin(lon / 0.15) + std::cos(lat / 0.12);
    s.lon.push_back(lon);
    s.lat.push_back(lat);
    a.push_back(wave + uniform(g, -0.5, 0.5));
    b.push_back(lat * 3 + uniform(g, -1, 1));
    c.push_back(uniform(g, 0, 10));
    s.y.push_back(2 * wave + 0.3 * c.back() + uniform(g, -0.3, 0.3));
  }
  s.xs = {{"a", a}, {"b", b}, {"c", c}};
  return s;
}

// A run with every progress report it made.
struct LispRun : MethodRun {
  std::vector<std::pair<double, std::string>> progress;
};

// Runs the method on the tables; a thrown Error becomes status and texts.
inline LispRun run_lisp_on(const std::vector<const velmor_table*>& tables, const std::string& params, int threads = 2,
                           Mode mode = Mode::normal, std::function<bool(double, const char*)> cancel = {},
                           ClockFn clock = monotonic_ns) {
  return run_recorded<LispRun>(methods::lisp::run_lisp, records_of(tables), params,
                               {threads, mode, std::move(cancel), clock});
}

inline LispRun run_lisp_on(const TableBuffer& layer, const std::string& params, int threads = 2,
                           Mode mode = Mode::normal) {
  return run_lisp_on(std::vector<const velmor_table*>{&layer.table()}, params, threads, mode);
}

inline const Column& col(const Result& r, const std::string& id, const std::string& name) {
  return column(output(r, id), name);
}

inline bool same_logs(const std::vector<LogLine>& a, const std::vector<LogLine>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].en != b[i].en || a[i].zh != b[i].zh) return false;
  }
  return true;
}

}  // namespace velmor::testing
