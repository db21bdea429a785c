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
#include "methods/sd/sd.hpp"
#include "methods/sie/run_sie.hpp"

namespace velmor {

namespace {

constexpr MethodEntry kMethods[] = {
    {"gcf", methods::gcf::run_gcf, false},
    {"opgd", methods::opgd::run_opgd, false},
    {"gc", methods::gc::run_gc, false},
    {"lisp", methods::lisp::run_lisp, false},
    {"dsi", methods::dsi::run_dsi, false},
    {"gos", methods::gos::run_gos, false},
    {"sie", methods::sie::run_sie, false},
    {"sda", methods::sd::run_sda, false},
    {"sdo", methods::sd::run_sdo, false},
    {"__example_mean", methods::example_mean::run_example_mean, true},
};

}  // namespace

std::span<const MethodEntry> method_table() { return kMethods; }

}  // namespace velmor
