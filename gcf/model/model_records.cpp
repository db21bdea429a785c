/*
 * Fixed labels of the three methods; only sda and sdo annotate the R² change.
 */
#include "gcf/model/model_records.hpp"

namespace velmor::gcf {

ChartLabels gcf_chart_labels() { return ChartLabels{"GCF", "gcf", "GCF", false}; }

ChartLabels sda_chart_labels() { return ChartLabels{"SDA", "sda", "X + SDA", true}; }

ChartLabels sdo_chart_labels() { return ChartLabels{"SDO", "sdo", "X + SDO", true}; }

}  // namespace velmor::gcf
