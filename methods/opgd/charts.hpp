// The chart documents of the opgd method: Q surfaces and breaks of the
// continuous factors, factor, risk-mean and risk charts, risk-mean maps,
// interaction and ecological charts, and the feature figure that gathers the
// best factor's charts on one page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "methods/opgd/records.hpp"

namespace velmor::methods::opgd {

// What every chart builder reads; the pointers refer to the run's own data.
struct ChartInputs {
  const std::vector<FactorInput>* factors = nullptr;
  const CoreResult* result = nullptr;
  const std::vector<double>* response = nullptr;
  bool fct_sig = true;
  bool gdverse = false;
  std::span<const char* const> geometry;  // the layer's ".geom" texts, or empty
  const std::vector<std::size_t>* rows = nullptr;
  bool geographic = false;
  std::string boundary;   // ring text of the study-area boundary, or empty
  std::string map_units;  // empty, "degrees", "metres" or "km"
};

// Copies of documents for the feature figure, taken before their caption is set.
struct FeaturePanels {
  std::size_t best = 0;  // the factor count when no factor has a defined q
  Json qsurface, breaks, factor, riskmean, riskmean_map, risk, interaction, ecological;
  std::string notes_en, notes_zh;
};

struct FactorPalette {
  std::string name;
  std::int32_t skip = 0;
  bool cycle = false;
};

std::vector<FactorPalette> factor_palettes(const std::vector<FactorInput>& factors,
                                           const std::vector<gd::Velmor>& stratifications);

// {"name", "levels"[, "skip"][, "cycle"]}: the factor's palette over its levels.
Json palette_object(const FactorPalette& palette, const std::vector<std::string>& levels);
// The labels of the strata that hold rows.
std::vector<std::string> occupied_labels(const gd::Velmor& s, const std::vector<StratumStats>& stats);
const char* method_name_zh(std::string_view method);
void append_note(FeaturePanels& panels, std::string_view en, std::string_view zh);
// printf "%.4f", with "nan" for every NaN whatever its sign bit.
std::string format_q(double q);

// Every chart document, in order, then the feature figure.
void build_charts(Result& out, const ChartInputs& in, Context& ctx);
void build_chart_documents(Result& out, const ChartInputs& in, FeaturePanels& panels, Context& ctx);

// The panels document of one map per factor, or "" when the maps are left out.
std::string build_riskmean_maps(const ChartInputs& in, const std::vector<FactorPalette>& palettes,
                                FeaturePanels& panels, Context& ctx);

void build_feature_figure(Result& out, const std::string& name, std::size_t m, FeaturePanels& panels,
                          const std::string& boundary, const std::string& map_units, bool three_columns, double q);

}  // namespace velmor::methods::opgd
