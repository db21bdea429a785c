// The BLAS level-1 routines: the reference BLAS in its Fortran calling
// convention, and the same routines under the loess kernel's own names, which
// its LINPACK copies call so that nothing else that links a BLAS can take
// their place inside the kernel.
#pragma once

extern "C" {
void daxpy_(const int* n, const double* a, const double* x, const int* incx, double* y, const int* incy);
void dcopy_(const int* n, const double* x, const int* incx, double* y, const int* incy);
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
void dscal_(const int* n, const double* a, double* x, const int* incx);
double dnrm2_(const int* n, const double* x, const int* incx);
void dswap_(const int* n, double* x, const int* incx, double* y, const int* incy);
void drot_(const int* n, double* x, const int* incx, double* y, const int* incy, const double* c,
           const double* s);
void drotg_(double* a, double* b, double* c, double* s);
int idamax_(const int* n, const double* x, const int* incx);
}

extern "C" {
void velmor_loess_daxpy_(const int* n, const double* a, const double* x, const int* incx, double* y, const int* incy);
void velmor_loess_dcopy_(const int* n, const double* x, const int* incx, double* y, const int* incy);
double velmor_loess_ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
void velmor_loess_dscal_(const int* n, const double* a, double* x, const int* incx);
double velmor_loess_dnrm2_(const int* n, const double* x, const int* incx);
void velmor_loess_dswap_(const int* n, double* x, const int* incx, double* y, const int* incy);
void velmor_loess_drot_(const int* n, double* x, const int* incx, double* y, const int* incy, const double* c,
                        const double* s);
void velmor_loess_drotg_(double* a, double* b, double* c, double* s);
int velmor_loess_idamax_(const int* n, const double* x, const int* incx);
}
