// Distribution and quantile functions of libRmath (R's nmath library), called
// as R calls them. Only rmath.cpp sees <Rmath.h>, whose short macros would
// otherwise leak into every file.
#pragma once

namespace velmor::rmath {

double pnorm(double x, double mu, double sigma, bool lower_tail, bool log_p);
double qnorm(double p, double mu, double sigma, bool lower_tail, bool log_p);
double pt(double x, double df, bool lower_tail, bool log_p);
double qt(double p, double df, bool lower_tail, bool log_p);
double pf(double x, double df1, double df2, bool lower_tail, bool log_p);
double qf(double p, double df1, double df2, bool lower_tail, bool log_p);
// The non-central F distribution function.
double pnf(double x, double df1, double df2, double ncp, bool lower_tail, bool log_p);

}  // namespace velmor::rmath
