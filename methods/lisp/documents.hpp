// The five chart documents of a lisp run, in this order: "qmaps" (local q of
// each variable and its p value), "omega0maps", "pairmaps" (only with
// pairs), "variogram_plot" and "localpower". This file chooses what each map
// shows, writes the titles and captions and lays the panels out; the single
// maps and charts come from charts.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "methods/lisp/pipeline.hpp"

namespace velmor::methods::lisp {

// Everything the documents are made of; nothing is owned.
struct ChartInputs {
  const PipelineResult& result;
  std::span<const std::string> names;      // explanatory names, one per list of result.q
  std::span<const double> curve_dist;      // the fitted model, as in the table "curve"
  std::span<const double> curve_value;
  std::span<const double> lon;             // the points of the per-point lists (degrees)
  std::span<const double> lat;
  std::span<const double> q_breaks;        // shared by the maps of every variable
  std::span<const double> omega_breaks;    // shared by the maps of the pairs
  std::span<const double> omega0_breaks;   // the maps of ω0 alone
  std::string_view boundary;               // boundary rings text; empty for none
  std::string_view units;                  // map units text, never empty
  std::span<const std::optional<std::string>> unit_rings;  // per point; empty: the maps draw points
};

// Panel columns of a map document with n variables or pairs: 1, 2 up to
// four, then 3.
std::int32_t map_page_columns(std::size_t n);

// The widest a map title may be (mm) in a document of n variables or pairs.
double title_limit_mm(std::size_t n);

// Appends the documents to out. A result whose lists do not match the names,
// the pairs or the points fails with status 7.
void build_lisp_charts(Result& out, const ChartInputs& in);

}  // namespace velmor::methods::lisp
