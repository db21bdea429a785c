/*
 * Forwards each velmor::rmath call to the libRmath routine of the same meaning, passing the bool
 * flags where the C functions take int; MATHLIB_STANDALONE is defined before <Rmath.h> so the
 * header declares the standalone library.
 */
#include "rcompat/rmath.hpp"

#define MATHLIB_STANDALONE 1
#include <Rmath.h>

// Rmath.h maps these names to pnorm5/qnorm5 by macro; our wrappers keep R's names.
#undef pnorm
#undef qnorm

namespace velmor::rmath {

// The suffixed names are called directly because the undefs above removed the macros that would
// map pnorm and qnorm to them.
double pnorm(double x, double mu, double sigma, bool lower_tail, bool log_p) {
  return ::pnorm5(x, mu, sigma, lower_tail, log_p);
}

double qnorm(double p, double mu, double sigma, bool lower_tail, bool log_p) {
  return ::qnorm5(p, mu, sigma, lower_tail, log_p);
}

// The call is qualified with :: so it reaches the C function rather than this namespace's own pt,
// which would call itself.
double pt(double x, double df, bool lower_tail, bool log_p) { return ::pt(x, df, lower_tail, log_p); }

double qt(double p, double df, bool lower_tail, bool log_p) { return ::qt(p, df, lower_tail, log_p); }

double pf(double x, double df1, double df2, bool lower_tail, bool log_p) {
  return ::pf(x, df1, df2, lower_tail, log_p);
}

double qf(double p, double df1, double df2, bool lower_tail, bool log_p) {
  return ::qf(p, df1, df2, lower_tail, log_p);
}

double pnf(double x, double df1, double df2, double ncp, bool lower_tail, bool log_p) {
  return ::pnf(x, df1, df2, ncp, lower_tail, log_p);
}

}  // namespace velmor::rmath
