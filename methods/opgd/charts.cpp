#include "methods/opgd/tables.hpp"

namespace velmor::opgd {

void add_charts(Result&, const RunView&, const ChartOptions&, const Params&, const Inputs&, Context&) {}

}  // namespace velmor::opgd
