/*
 * Forwards each velmor_loess_ routine to the reference BLAS routine of the same name, passing
 * every argument through unchanged, so the loess kernel's LINPACK copies reach the BLAS only under
 * these names.
 */
#include "rcompat/loess/blas.hpp"

extern "C" {

void velmor_loess_daxpy_(const int* n, const double* a, const double* x, const int* incx, double* y, const int* incy) {
  daxpy_(n, a, x, incx, y, incy);
}

void velmor_loess_dcopy_(const int* n, const double* x, const int* incx, double* y, const int* incy) {
  dcopy_(n, x, incx, y, incy);
}

double velmor_loess_ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy) {
  return ddot_(n, x, incx, y, incy);
}

void velmor_loess_dscal_(const int* n, const double* a, double* x, const int* incx) { dscal_(n, a, x, incx); }

double velmor_loess_dnrm2_(const int* n, const double* x, const int* incx) { return dnrm2_(n, x, incx); }

void velmor_loess_dswap_(const int* n, double* x, const int* incx, double* y, const int* incy) {
  dswap_(n, x, incx, y, incy);
}

void velmor_loess_drot_(const int* n, double* x, const int* incx, double* y, const int* incy, const double* c,
                        const double* s) {
  drot_(n, x, incx, y, incy, c, s);
}

void velmor_loess_drotg_(double* a, double* b, double* c, double* s) { drotg_(a, b, c, s); }

// The index is returned exactly as idamax_ gives it, 1-based by the BLAS convention.
int velmor_loess_idamax_(const int* n, const double* x, const int* incx) { return idamax_(n, x, incx); }

}  // extern "C"
