// The plain records the gos method passes between its parts: the tested
// parameters, the samples as modelled, the usable grid rows and the results.
// All are built by the run function and read by the output builders.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmor::methods::gos {

// The uncertainty levels, in the order of every uncertainty vector and column.
// Defined once in kernel.cpp so that the executable exports it.
extern const std::array<double, 6> kZeta;

// A dense covariate matrix, column-major: covariate c of point r sits at
// values[c * rows + r].
struct Matrix {
  std::size_t rows = 0;
  std::int32_t cols = 0;
  std::vector<double> values;

  double at(std::size_t r, std::int32_t c) const { return values[static_cast<std::size_t>(c) * rows + r]; }
};

// The parameters after testing (set by the run function).
struct Settings {
  std::string samples;                  // samples table name
  std::string grid;                     // grid table name; empty in hold-out mode
  std::string y;                        // response field
  std::vector<std::string> covariates;  // request order, without y and repeats
  bool dolog = false;
  bool dooutlier = false;
  double outcoef = 2.5;
  std::vector<double> kappas;  // ascending, distinct
  std::int32_t nrepeat = 3;
  double nsplit = 0.5;
  double zeta = 0.9;
  std::size_t zeta_index = 0;  // position of zeta in kZeta
};

// The samples as modelled (set by the run function).
struct SampleData {
  Matrix covariates;              // one row per used sample, in table order
  std::vector<double> response;   // natural log when dolog is set
  std::vector<std::size_t> rows;  // samples-table row of each used sample
  std::int64_t table_rows = 0;
  std::int64_t incomplete = 0;  // response or a covariate missing
  std::int64_t outliers = 0;
};

// The usable grid rows (grid mode only; set by the run function).
struct GridData {
  Matrix covariates;              // one row per usable grid row, in table order
  std::vector<std::size_t> rows;  // grid-table row of each usable row
  std::int64_t table_rows = 0;
  std::int64_t incomplete = 0;  // a covariate missing
};

// What the cross-validation and the final prediction found.
struct GosResult {
  std::vector<double> cv_rmse;                     // per κ, in list order
  std::vector<std::vector<double>> rmse_by_repeat; // [κ][repeat]
  std::int64_t lambda_index = 0;
  double lambda = 0.0;
  double gos_mae = 0.0, gos_rmse = 0.0;  // at λ
  double bcs_mae = 0.0, bcs_rmse = 0.0;  // at κ = 1
  double mlr_mae = 0.0, mlr_rmse = 0.0;  // linear baseline
  std::vector<double> predictions;  // modelling scale
  std::array<std::vector<double>, 6> uncertainties;  // per kZeta level
  std::vector<std::size_t> rows;    // grid row, or samples-table row in hold-out mode
  std::vector<double> observed;     // hold-out mode: modelled response; else empty
};

}  // namespace velmor::methods::gos
