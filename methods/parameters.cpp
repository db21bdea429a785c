// Every method's and step's parameter table, in the order of the method table,
// with what each reads as input tables and coordinates. The reference
// (docs/parameters.md, `velmor-run METHOD --help`) is written from these.
#include "core/param_table.hpp"
#include "methods/dsi/params.hpp"
#include "methods/gc/params.hpp"
#include "methods/gcf/params.hpp"
#include "methods/gos/params.hpp"
#include "methods/lisp/params.hpp"
#include "methods/opgd/params.hpp"
#include "methods/sd/params.hpp"
#include "methods/sie/params.hpp"

namespace velmor {

namespace {

// Each entry gives the method name and the step name (empty for a single-step method), a one-line
// description, the text on input tables and coordinates, and the parameter list. Multi-step
// methods take one entry per step. sda and sdo share the select-step and cv-step parameter lists,
// so changing those lists changes both methods. Changing this text also changes the written
// reference.
constexpr ParamTable kTables[] = {
    {"gcf", "field",
     "GCF variables of covariates over a grid (fields and tables; no chart documents)",
     "the grid table (`grid`); coordinates from its columns `.x`/`.y` (a point geometry), else `x`/`y`, in the "
     "buffers' unit (projected)",
     methods::gcf::gcf_field_params},
    {"gcf", "select", "stability selection of GCF variables for a response",
     "the grid table (`grid`) and the samples table (`samples`); coordinates of both from `.x`/`.y`, else `x`/`y`; "
     "samples are matched to cells by `sampleId`/`gridId` or by coordinates",
     methods::gcf::gcf_select_params},
    {"gcf", "predict", "spatial and random cross-validation and the prediction over the grid",
     "as the select step; the maps use the grid's coordinates", methods::gcf::gcf_predict_params},
    {"opgd", "", "the geographical detector with optimal discretisation",
     "one table (`layer`); no coordinates are needed; maps are drawn from a `.geom` column (WKT) when the table has one",
     methods::opgd::kParams},
    {"gc", "", "geocomplexity of variables from their k nearest neighbours",
     "one table (`layer`); coordinates from the columns `.x`/`.y` (a point geometry), else `lon`/`lat`, in WGS84 "
     "degrees only, also from `.x`/`.y`: give a projected layer in longitude/latitude degrees; the column names are "
     "fixed, there is no parameter for them",
     methods::gc::kParams},
    {"lisp", "", "local q of variables and variable pairs, and the interaction ω0, in variogram-sized windows",
     "one table (`layer`); coordinates from the columns named by the parameters `lon` and `lat` (WGS84 degrees)",
     methods::lisp::kParams},
    {"dsi", "", "spatial interpretability of prediction models from their residuals",
     "one table (`layer`); coordinates from the columns named by the parameters `lon` and `lat` (WGS84 degrees)",
     methods::dsi::kParams},
    {"gos", "", "prediction by geographically optimal similarity",
     "the samples table (`samples`) and, in grid mode, the grid table (`grid`); the computation needs no "
     "coordinates; the maps use the grid's columns `.x`/`.y`",
     methods::gos::kParams},
    {"sie", "", "the multi-scale information measure (SIE) of prediction models",
     "one table (`layer`); coordinates from the columns named by the parameters `coord_x` and `coord_y`",
     methods::sie::kParams},
    {"sda", "field",
     "quantiles of covariates in the grid cells within buffers of samples (fields and tables; no chart documents)",
     "the samples and grid tables; coordinates of both from `.x`/`.y`, else `x`/`y` (longitude/latitude in degrees)",
     methods::sd::sda_field_params},
    {"sda", "select", "stability selection of the field step's variables",
     "the samples table with the field step's variables; coordinates from `.x`/`.y`, else `x`/`y` (degrees)",
     methods::sd::select_step_params},
    {"sda", "cv", "cross-validation and the prediction over the grid",
     "the samples and grid tables; coordinates from `.x`/`.y`, else `x`/`y` (degrees)", methods::sd::cv_step_params},
    {"sdo", "field",
     "outlier strengths of covariates in the grid cells within buffers of samples (fields and tables; no chart documents)",
     "the samples and grid tables; coordinates of both from `.x`/`.y`, else `x`/`y` (coordinate units)",
     methods::sd::sdo_field_params},
    {"sdo", "select", "stability selection of the field step's variables",
     "the samples table with the field step's variables; coordinates from `.x`/`.y`, else `x`/`y`",
     methods::sd::select_step_params},
    {"sdo", "cv", "cross-validation, the prediction over the grid and the outlier maps",
     "the samples and grid tables; coordinates from `.x`/`.y`, else `x`/`y`", methods::sd::cv_step_params},
};

}  // namespace

// The span views the static array, so it stays valid for the whole program.
std::span<const ParamTable> parameter_tables() { return kTables; }

}  // namespace velmor
