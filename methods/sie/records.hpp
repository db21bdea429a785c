// The plain records the sie method passes between its parts: the settings and
// the data read by the run function, the groups of models that share rows,
// and what the run paths compute for every model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmor::methods::sie {

// Set by the run function from the parameters.
struct SieSettings {
  std::int32_t nbins = 20;                        // equal-frequency bins of response and residuals
  std::vector<std::int32_t> scales{4, 6, 8, 10};  // grid sizes g (g x g), request order, repeats kept
  double tau = 1.0;                               // temperature of the softmax over scales
};

// One value of the fold field: its label and its rows (0-based, ascending).
struct Fold {
  std::string label;
  std::vector<std::size_t> rows;
};

// Every row of the layer, as the run function read it.
struct SieInput {
  std::vector<double> y;
  std::vector<double> coord_x;
  std::vector<double> coord_y;
  std::vector<std::vector<double>> predictions;  // one per model, request order
  std::vector<std::string> models;               // prediction field names, request order
  std::vector<Fold> folds;                       // empty without a fold field
};

// One scale of a model's information profile.
struct ProfileRow {
  double scale = 0.0;        // grid size g
  std::int32_t n_cells = 0;  // occupied cells
  double I_Y = 0.0;          // information of the cells about the response bins (nats)
  double I_e = 0.0;          // the same for the residual bins
  double E_r = 0.0;          // the scale's SIE
  double bias = 0.0;         // first-order bias of an information estimate of this size (reported only)
  double weight = 0.0;       // softmax weight, set once all scales are done
};

struct ModelProfile {
  double E = 0.0;
  std::vector<ProfileRow> rows;  // one per scale, in the order of the settings
};

// Everything computed for one model; the run paths fill all but the fold
// labels and sizes, which store_results appends.
struct ModelResult {
  double E = 0.0;                   // SIE over all rows of the model's group
  std::vector<ProfileRow> profile;  // one row per scale
  double R2 = 0.0;                  // R² over all rows of the group
  std::vector<double> fold_E;       // per fold of the group, in fold order
  std::vector<double> fold_R2;
  std::vector<std::string> fold_labels;
  std::vector<std::int32_t> fold_sizes;
};

// What all models of one data unit share: the response bins, the cells and
// the response information per scale, and the scale weights.
struct ScaleInfo {
  std::size_t n = 0;
  std::vector<std::int32_t> y_bins;
  std::vector<std::vector<std::int32_t>> cells;  // per scale
  std::vector<std::int32_t> n_cells;             // per scale
  std::vector<double> I_Y;                       // per scale
  std::vector<double> weights;                   // softmax of I_Y
};

// The rows one ScaleInfo is computed on: a group (whose own vectors are read
// in place, so these stay empty) or one fold of it (gathered copies).
struct DataUnit {
  std::vector<double> y;
  std::vector<double> coord_x;
  std::vector<double> coord_y;
  ScaleInfo info;
};

// The statistics of one model in the "sie" table; NA where not defined.
struct ModelStats {
  double E = 0.0;
  double E_se = 0.0;       // sd of the fold E / sqrt(folds); NA without folds or with one
  double R2 = 0.0;         // mean fold R², or R2_pooled without folds
  double R2_se = 0.0;
  double R2_pooled = 0.0;  // R² over all rows of the model
};

// The local SIE of one model, at the scale whose E_r lies nearest to its E.
struct LocalSie {
  std::int32_t g = 0;
  std::vector<double> values;  // one per layer row; NA outside the model's rows or cells without a value
  std::int32_t n_cells = 0;    // occupied cells
  std::int32_t n_empty = 0;    // occupied cells without a local value
  // Of those, the cells whose window holds fewer than kMinWindowRows
  // observations, and those whose window, large enough, has no other
  // occupied cell; the rest carry no information about the response bins.
  std::int32_t n_few = 0;
  std::int32_t n_alone = 0;
};

// What the figure is drawn from; per-model vectors in request order.
struct SieChartData {
  std::vector<std::string> models;
  std::vector<std::int32_t> scales;  // the settings' scales, repeats included
  std::vector<double> E;
  std::vector<double> R2;
  std::vector<double> E_se;
  std::vector<double> R2_se;
  bool has_folds = false;
  std::vector<std::vector<double>> E_r;  // per model, in scale order
};

// Models whose predictions are missing in exactly the same rows, with the
// data at those rows (ascending row order).
struct Data {
  std::vector<double> y;
  std::vector<double> coord_x;
  std::vector<double> coord_y;
  std::vector<std::vector<double>> predictions;  // the group's models, request order
  std::vector<std::string> models;
  std::vector<sie::Fold> folds;          // the input's folds as positions within the group; empty ones left out
  std::vector<std::size_t> model_index;  // request-order number of each model
  std::size_t dropped = 0;               // layer rows not in the group
};

}  // namespace velmor::methods::sie
