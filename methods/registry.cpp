// The method table: every method's name and run function. It lives with the
// methods so that the core (which looks names up here) includes none of them.
#include "core/registry.hpp"
#include "methods/dsi/run_dsi.hpp"
#include "methods/example_mean/example_mean.hpp"
#include "methods/gc/run_gc.hpp"
#include "methods/gcf/run_gcf.hpp"
#include "methods/gos/run_gos.hpp"
#include "methods/lisp/run_lisp.hpp"
#include "methods/opgd/run_opgd.hpp"
#include "methods/sie/run_sie.hpp"

namespace velmor {

namespace {

// A public method whose code is not in this build yet. Each such row gets the
// method's own run function when the method lands.
#define VELMOR_PENDING(NAME) \
  [](const Params&, const Inputs&, Context&) -> Result { not_implemented(NAME); }

constexpr MethodEntry kMethods[] = {
    {"gcf", methods::run_gcf, false},
    {"opgd", methods::run_opgd, false},
    {"gc", methods::run_gc, false},
    {"lisp", methods::run_lisp, false},
    {"dsi", methods::run_dsi, false},
    {"gos", methods::run_gos, false},
    {"sie", methods::run_sie, false},
    {"sda", VELMOR_PENDING("sda"), false},
    {"sdo", VELMOR_PENDING("sdo"), false},
    {"__example_mean", methods::run_example_mean, true},
};

#undef VELMOR_PENDING

}  // namespace

std::span<const MethodEntry> method_table() { return kMethods; }

}  // namespace velmor
