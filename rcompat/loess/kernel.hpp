// The loess kernel: the local-regression routines of Cleveland, Grosse and
// Shyu in the form R's loess calls them. Free functions under the routines'
// own names, every argument by address, column-major matrices, 1-based
// positions, and two flat per-thread workspaces (integers iv, doubles v)
// whose regions start at positions kept in iv.
#pragma once

#include <cstdint>

// The kernel's per-thread handles.
struct LoessKernelState {
  int* iv = nullptr;
  int liv = 0;
  double* v = nullptr;
  int lv = 0;
  int tau = 0;
};
LoessKernelState& loess_kernel_state();

// Workspace, set-up and messages.
void loess_setup(int* d, int* n, int* degree, int* nonparametric, int* drop_square, int* sum_drop_sqr, int* setLf,
                 double* span);
void lowesd_(int* iv, int* liv, int* lv, double* v, int* d, int* n, double* span, int* degree, int* nf, int* nvmax,
             int* setLf);
void loess_release();
void loesswarn_(int* code);
// A guard whose continuation would write outside its array: a fatal error
// with the code's text.
[[noreturn]] void loess_fatal_code(int code);
// floor(x) as a 32-bit integer, saturated at the type's limits (NaN gives 0)
// so that a huge span or cell cannot overflow the conversion.
int ifloor_(double* x);
// Numbered warnings: the first nc bytes of s, then n values (stride inc)
// each after a blank, then a newline. The thin variants take the text's
// length as a plain value.
void ehg183a_(const char* s, int* nc, int* i, int* n, int* inc);
void ehg184a_(const char* s, int* nc, double* x, int* n, int* inc);
void ehg183_(const char* s, int* i, int* n, int* inc, int nc);
void ehg184_(const char* s, double* x, int* n, int* inc, int nc);
// Stores value at the 1-based position of an integer array.
void ehg140_(int* array, int* position, int* value);

// Local regression and direct fits.
void ehg106_(int* il, int* ir, int* k, int* nk, double* p, int* pi, int* n);
void ehg127_(double* q, int* n, int* d, int* nf, double* f, double* x, int* psi, double* y, double* rw, int* kernel,
             int* k, double* dist, double* eta, double* b, int* od, double* w, double* rcond, int* sing,
             double* sigma, double* u, double* e, double* dgamma, double* qraux, double* work, double* tol, int* dd,
             int* tdeg, int* cdeg, double* s);
void ehg136_(double* u, int* lm, int* m, int* n, int* d, int* nf, double* f, double* x, int* psi, double* y,
             double* rw, int* kernel, int* k, double* dist, double* eta, double* b, int* od, double* o, int* ihat,
             double* w, double* rcond, int* sing, int* dd, int* tdeg, int* cdeg, double* s);
void lowesf_(double* xx, double* yy, double* ww, int* iv, double* v, int* m, double* z, double* l, int* ihat,
             double* s);
void velmor_loess_dqrdc_(double* x, int* ldx, int* n, int* p, double* qraux, int* jpvt, double* work, int* job);
void velmor_loess_dqrsl_(double* x, int* ldx, int* n, int* k, double* qraux, double* y, double* qy, double* qty,
                         double* b, double* rsd, double* xb, int* job, int* info);
void velmor_loess_dsvdc_(double* x, int* ldx, int* n, int* p, double* s, double* e, double* u, int* ldu, double* v,
                         int* ldv, double* work, int* job, int* info);

// k-d tree, vertices and interpolation.
void ehg126_(int* d, int* n, int* vc, double* x, double* v, int* nvmax);
void ehg124_(int* ll, int* uu, int* d, int* n, int* nv, int* nc, int* ncmax, int* vc, double* x, int* pi, int* a,
             double* xi, int* lo, int* hi, int* c, double* v, int* vhit, int* nvmax, int* fc, double* fd, int* dd);
void ehg125_(int* p, int* nv, double* v, int* vhit, int* nvmax, int* d, int* k, double* t, int* r, int* s, int* f,
             int* l, int* u);
void ehg129_(int* l, int* u, int* d, double* x, int* pi, int* n, double* sigma);
double ehg128_(double* z, int* d, int* ncmax, int* vc, int* a, double* xi, int* lo, int* hi, int* c, double* v,
               int* nvmax, double* vval);
void ehg133_(int* n, int* d, int* vc, int* nvmax, int* nc, int* ncmax, int* a, int* c, int* hi, int* lo, double* v,
             double* vval, double* xi, int* m, double* z, double* s);
void lowese_(int* iv, double* v, int* m, double* z, double* s);
// Leaves whose closed cells contain z; leaf has room for kMaxLeaves.
constexpr int kMaxLeaves = 256;
void ehg137_(double* z, int* leaf, int* nleaf, int* d, int* ncmax, int* a, double* xi, int* lo, int* hi);
int ehg138_(int* i, double* z, int* a, double* xi, int* lo, int* hi, int* ncmax);
void loess_export_tree(int* parameter, int* a, double* xi, double* vert, double* vval);
void ehg169_(int* d, int* vc, int* nc, int* ncmax, int* nv, int* nvmax, double* v, int* a, double* xi, int* c,
             int* hi, int* lo);

// Vertex fits and the interpolated operator.
void ehg131_(double* x, double* y, double* rw, int* trL, double* diagl, int* kernel, int* k, int* n, int* d, int* nc,
             int* ncmax, int* vc, int* nv, int* nvmax, int* nf, double* f, int* a, int* c, int* hi, int* lo, int* pi,
             int* psi, double* v, int* vhit, double* vval, double* xi, double* dist, double* eta, double* b, int* fc,
             double* fd, double* w, double* vval2, double* rcond, int* sing, int* dd, int* tdeg, int* cdeg, int* lq,
             double* lf, int* setLf);
void ehg139_(double* v, int* nvmax, int* nv, int* n, int* d, int* nf, double* f, double* x, int* pi, int* psi,
             double* y, double* rw, int* trL, int* kernel, int* k, double* dist, double* phi, double* eta, double* b,
             int* od, double* w, double* diagl, double* vval2, int* ncmax, int* vc, int* a, double* xi, int* lo,
             int* hi, int* c, int* vhit, double* rcond, int* sing, int* dd, int* tdeg, int* cdeg, int* lq, double* lf,
             int* setLf, double* vval);
void lowesb_(double* xx, double* yy, double* ww, double* diagl, int* infl, int* iv, double* v);
void lowesl_(int* iv, double* v, int* m, double* z, double* l);
void lowesr_(double* yy, int* iv, double* v);
void ehg191_(int* m, double* z, double* l, int* d, int* n, int* nf, int* nv, int* ncmax, int* vc, int* a, double* xi,
             int* lo, int* hi, int* c, double* v, int* nvmax, double* vval2, double* lf, int* lq);
void ehg192_(double* y, int* d, int* n, int* nf, int* nv, int* nvmax, double* vval, double* lf, int* lq);

// Trace, deltas and robustness.
void ehg196_(int* tau, int* d, double* f, double* trl);
void ehg197_(int* deg, int* d, double* f, int* dk, double* trl);
void lowesa_(double* trl, int* n, int* d, int* tau, int* nsing, double* delta1, double* delta2);
void ehg141_(double* trl, int* n, int* deg, int* k, int* d, int* nsing, int* dk, double* d1, double* d2);
double ehg176_(double* z);
void lowesc_(int* n, double* l, double* ll, double* trl, double* delta1, double* delta2);
void lowesw_(double* res, int* n, double* rw, int* pi);
void lowesp_(int* n, double* y, double* yhat, double* pwgts, double* rwgts, int* pi, double* ytilde);

// Entry points.
void loess_raw(double* y, double* x, double* weights, double* robust, int* d, int* n, double* span, int* degree,
               int* nonparametric, int* drop_square, int* sum_drop_sqr, double* cell, const char** surf_stat,
               double* fitted, int* parameter, int* a, double* xi, double* vert, double* vval, double* diagonal,
               double* trL, double* one_delta, double* two_delta, int* setLf);
void loess_dfit(double* y, double* x, double* x_evaluate, double* weights, double* span, int* degree,
                int* nonparametric, int* drop_square, int* sum_drop_sqr, int* d, int* n, int* m, double* fit);
void loess_dfitse(double* y, double* x, double* x_evaluate, double* weights, double* robust, int* family,
                  double* span, int* degree, int* nonparametric, int* drop_square, int* sum_drop_sqr, int* d, int* n,
                  int* m, double* fit, double* L);
void loess_ifit(int* parameter, int* a, double* xi, double* vert, double* vval, int* m, double* x_evaluate,
                double* fit);
void loess_ise(double* y, double* x, double* x_evaluate, double* weights, double* span, int* degree,
               int* nonparametric, int* drop_square, int* sum_drop_sqr, double* cell, int* d, int* n, int* m,
               double* fit, double* L);
