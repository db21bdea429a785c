// One randomForest regression on chosen model variables (fit on training
// rows, predict other rows) and the scores of predictions against
// observations. Cross-validation and the sd methods build on these.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gcf/model/model_data.hpp"

namespace velmor::gcf {

// The column-major |rows| x |cols| matrix of the given columns at the given
// model rows; a row outside a column fails with status 7.
std::vector<double> model_matrix(const std::vector<const std::vector<double>*>& cols,
                                 const std::vector<std::int64_t>& rows);

// Fits on the columns of `vars` (unknown names skipped, repeated names taken
// twice) at `train_rows` with responses `y`, and returns one prediction per
// entry of `test_rows`. mtry is R's default max(1, floor(p / 3)), node size 5,
// the response centred by R's two-pass mean of y. Forest failures pass
// through; a row outside the columns fails with status 7.
template <class P>
std::vector<double> fit_predict(const ModelData<P>& data, const std::vector<std::string>& vars,
                                const std::vector<std::int64_t>& train_rows, const std::vector<double>& y,
                                const std::vector<std::int64_t>& test_rows, std::int32_t trees, std::int32_t seed);

// (R², RMSE) of the first |observed| predictions. The swift policy takes a
// one-pass mean of the observations and SSE / n; the R policies take R's
// two-pass means of the observations and of the squared residuals. Fewer
// predictions than observations fail with status 7.
// Refuses (status 2, naming the response) responses that no forest can model
// soundly: all equal, or so large that the sums of squares of the forests and
// their scores overflow. `y` holds the responses of the samples in use.
void check_response(const std::vector<double>& y, const std::string& name);

template <class P>
std::pair<double, double> metrics(const std::vector<double>& observed, const std::vector<double>& predicted);

}  // namespace velmor::gcf
