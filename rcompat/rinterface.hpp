// The part of R's C interface that libRmath and the R-derived code are written
// against: R's special values, the tests for them, the power functions and the
// entry points for errors, warnings, printing, interrupts and allocation.
//
// Everything here has C linkage and R's own names and signatures, and is
// exported from the executable so that a shared libRmath can bind to it.
#pragma once

#include <cstddef>

#define VELMOR_R_EXPORT __attribute__((visibility("default")))

extern "C" {

// R's NA for doubles: a NaN whose low 32-bit word is 1954 (0x7FF00000000007A2).
VELMOR_R_EXPORT extern double R_NaReal;
// A quiet NaN (0x7FF8000000000000).
VELMOR_R_EXPORT extern double R_NaN;
VELMOR_R_EXPORT extern double R_PosInf;
VELMOR_R_EXPORT extern double R_NegInf;
// R's integer NA, the same value as velmor::na_integer.
VELMOR_R_EXPORT extern int R_NaInt;

VELMOR_R_EXPORT int R_IsNA(double x);
VELMOR_R_EXPORT int R_IsNaN(double x);
VELMOR_R_EXPORT int R_finite(double x);
VELMOR_R_EXPORT int R_isnancpp(double x);

VELMOR_R_EXPORT double R_pow(double x, double y);
VELMOR_R_EXPORT double R_pow_di(double x, int n);

// Throws velmor::Error (status 6) with "R math library: " and the message.
[[noreturn]] VELMOR_R_EXPORT void Rf_error(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
// Warnings and printouts are dropped: nothing of R's reaches the user's streams.
VELMOR_R_EXPORT void Rf_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
VELMOR_R_EXPORT void Rprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
VELMOR_R_EXPORT void REprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
VELMOR_R_EXPORT void R_CheckUserInterrupt(void);
VELMOR_R_EXPORT void R_CheckStack(void);

// Zero-filled memory; a count or size of 0 is raised to 1, failure is Rf_error.
VELMOR_R_EXPORT void* R_chk_calloc(std::size_t count, std::size_t size);
VELMOR_R_EXPORT void R_chk_free(void* p);

}  // extern "C"
