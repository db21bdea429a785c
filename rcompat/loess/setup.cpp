// Workspace layout, set-up, release and the kernel's numbered warnings.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/huge_pages.hpp"
#include "rcompat/loess/kernel.hpp"
#include "rcompat/loess/runtime.hpp"

// One state per thread, so fits running on different threads never share iv and v; the pointers
// stay set until loess_release.
LoessKernelState& loess_kernel_state() {
  thread_local LoessKernelState state;
  return state;
}

// Sizes the workspaces in double, allocates them through velmor_loess_calloc so that a later throw
// still leaves them on the tracked list, has lowesd_ lay out the offsets, and then overwrites the
// per-predictor entries with the caller's choices.
void loess_setup(int* d, int* n, int* degree, int* nonparametric, int* drop_square, int* sum_drop_sqr, int* setLf,
                 double* span) {
  LoessKernelState& ks = loess_kernel_state();
  int D = *d, N = *n;
  int nvmax = N > 200 ? N : 200;
  // nf = floor(N*span + 1e-5), so N=100 and span=0.75 give 75. The small addition keeps a product
  // that lands a rounding step below an integer from losing one point. A NaN span floors to 0
  // through ifloor_ and fails on the next check.
  double nf_wanted = std::fma(static_cast<double>(N), *span, 1e-5);
  int nf = ifloor_(&nf_wanted);
  if (nf > N) nf = N;
  if (nf <= 0) velmor_loess_error("span is too small");
  // Parameters of the full local model: with degree 2 and d=2 there are (4*3)/2 = 6, and each
  // dropped square removes one.
  int tau0 = *degree > 1 ? ((D + 2) * (D + 1)) / 2 : D + 1;
  ks.tau = tau0 - *sum_drop_sqr;
  double vc = 1.0;
  for (int i = 0; i < D; ++i) vc *= 2.0;  // 2^d
  double dnv = nvmax, dnf = nf, dN = N, dd = D;
  // With N=1000, d=2, span 0.75 (nf=750, nvmax=1000): dlv = 50+9000+1000+6000 = 16050 and dliv =
  // 50+8000+2000 = 10050. They are computed in double so that an overflow is caught before the int
  // conversion below.
  double dlv = 50.0 + (3.0 * dd + 3.0) * dnv + dN + (tau0 + 2.0) * dnf;
  double dliv = 50.0 + (vc + 4.0) * dnv + 2.0 * dN;
  // The operator tables grow with nf*nvmax; the error text below names se = TRUE as the usual
  // cause.
  if (*setLf) {
    dlv += (dd + 1.0) * dnf * dnv;
    dliv += dnf * dnv;
  }
  if (dlv >= 2147483647.0 || dliv >= 2147483647.0) {
    velmor_loess_error("workspace required (%.0f) is too large%s.", dlv > dliv ? dlv : dliv,
                       *setLf ? " probably because of setting 'se = TRUE'" : "");
  }
  ks.liv = static_cast<int>(dliv);
  ks.lv = static_cast<int>(dlv);
  ks.iv = static_cast<int*>(velmor_loess_calloc(static_cast<std::uint64_t>(ks.liv), sizeof(int)));
  ks.v = static_cast<double*>(velmor_loess_calloc(static_cast<std::uint64_t>(ks.lv), sizeof(double)));
  lowesd_(ks.iv, &ks.liv, &ks.lv, ks.v, d, n, span, degree, &nf, &nvmax, setLf);
  // The regions every local fit runs through (distances, responses, design,
  // weights, and the point permutation) take huge pages; the vertex tables,
  // sized for n vertices and mostly unused, keep small ones (a huge page
  // would make their few used entries cost 2 MiB each).
  const auto doubles = [&](int from, std::int64_t count) {
    velmor::advise_huge_pages(ks.v + from - 1, static_cast<std::size_t>(count) * sizeof(double));
  };
  // This range spans the N-, nf- and k*nf-sized blocks that lowesd_ places between IV(15) and
  // IV(24). It only advises the kernel about page size and changes no values.
  doubles(ks.iv[14], static_cast<std::int64_t>(ks.iv[23]) - ks.iv[14]);  // v(IV(15)) .. v(IV(24) - 1)
  doubles(ks.iv[25], nf);                                                // w at v(IV(26))
  velmor::advise_huge_pages(ks.iv + ks.iv[21] - 1, static_cast<std::size_t>(N) * sizeof(int));  // psi at iv(IV(22))
  // IV(33) and IV(41..40+d) were filled by lowesd_ with D and the degree; they are replaced here.
  ks.iv[32] = *nonparametric;
  for (int i = 0; i < D; ++i) ks.iv[40 + i] = drop_square[i];
}

void lowesd_(int* iv, int* liv, int* lv, double* v, int* d, int* n, double* span, int* degree, int* nf, int* nvmax,
             int* setLf) {
  // Gives 1-based access to iv, so IV(i) is iv[i-1].
  auto IV = [iv](int i) -> int& { return iv[i - 1]; };
  const int D = *d, N = *n, ncmax = *nvmax;
  IV(28) = 171;
  IV(2) = D;
  IV(3) = N;
  int vc = 1;
  for (int i = 0; i < D; ++i) vc *= 2;
  IV(4) = vc;
  // Written as !(span > 0) so that NaN warns as well. The code only warns and carries on.
  if (!(*span > 0.0)) {
    int code = 120;
    loesswarn_(&code);
  }
  IV(19) = *nf;
  IV(20) = 1;
  int k = 0;
  // A degree outside 0..2 leaves k at 0; the 195 warning below reports it but does not stop the
  // run.
  if (*degree == 0) k = 1;
  else if (*degree == 1) k = D + 1;
  else if (*degree == 2) k = (D * (D + 3) + 2) / 2;
  IV(29) = k;
  IV(14) = *nvmax;
  IV(17) = ncmax;
  IV(30) = 0;
  IV(32) = *degree;
  if (*degree < 0 || *degree > 2) {
    int code = 195;
    loesswarn_(&code);
  }
  IV(33) = D;
  for (int i = 41; i <= 49; ++i) IV(i) = *degree;
  // Integer blocks start at 50. The point permutation at IV(22) starts as 1..N.
  IV(7) = 50;
  IV(8) = IV(7) + ncmax;
  IV(9) = IV(8) + vc * ncmax;
  IV(10) = IV(9) + ncmax;
  IV(22) = IV(10) + ncmax;
  for (int i = 1; i <= N; ++i) IV(IV(22) + i - 1) = i;
  IV(23) = IV(22) + N;
  IV(25) = IV(23) + *nvmax;
  IV(27) = IV(25) + (*setLf ? *nvmax * *nf : 0);
  // The integer workspace ends at IV(27)+N-1 = 49+(vc+4)*nvmax+2N (+nvmax*nf). loess_setup's dliv
  // is exactly one entry larger, so that call never warns here.
  if (*liv < IV(27) + N - 1) {
    int code = 102;
    loesswarn_(&code);
  }
  IV(11) = 50;
  IV(13) = IV(11) + *nvmax * D;
  IV(12) = IV(13) + (D + 1) * *nvmax;
  IV(15) = IV(12) + ncmax;
  IV(16) = IV(15) + N;
  IV(18) = IV(16) + *nf;
  IV(24) = IV(18) + k * *nf;
  IV(34) = IV(24) + (D + 1) * *nvmax;
  IV(26) = IV(34) + (*setLf ? (D + 1) * *nvmax * *nf : 0);
  // The real workspace ends at IV(26)+nf-1 = 49+(3D+3)*nvmax+N+(k+2)*nf (+(D+1)*nvmax*nf). This is
  // covered by dlv because tau0 >= k for every degree.
  if (*lv < IV(26) + *nf - 1) {
    int code = 103;
    loesswarn_(&code);
  }
  v[0] = *span;
  v[1] = 0.05;
  v[2] = 0.0;
  v[3] = 1.0;
}

// NaN maps to 0. Values beyond int saturate at INT_MAX or INT_MIN instead of hitting the undefined
// conversion.
int ifloor_(double* x) {
  const double f = std::floor(*x);
  if (!(f == f)) return 0;
  if (f >= 2147483647.0) return 2147483647;
  if (f <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(f);
}

// Nulling the pointers makes a second call harmless, because velmor_loess_free returns at once on
// null.
void loess_release() {
  LoessKernelState& ks = loess_kernel_state();
  velmor_loess_free(ks.v);
  velmor_loess_free(ks.iv);
  ks.v = nullptr;
  ks.iv = nullptr;
}

namespace {

// Returns null for any code not listed, and each caller supplies its own fallback text.
const char* code_text(int code) {
  switch (code) {
    case 100: return "wrong version number in lowesd.   Probably typo in caller.";
    case 101: return "d>dMAX in ehg131.  Need to recompile with increased dimensions.";
    case 102: return "liv too small.    (Discovered by lowesd)";
    case 103: return "lv too small.     (Discovered by lowesd)";
    case 104: return "span too small.   fewer data values than degrees of freedom.";
    case 105: return "k>d2MAX in ehg136.  Need to recompile with increased dimensions.";
    case 106: return "lwork too small";
    case 107: return "invalid value for kernel";
    case 108: return "invalid value for ideg";
    case 109: return "lowstt only applies when kernel=1.";
    case 110: return "not enough extra workspace for robustness calculation";
    case 120: return "zero-width neighborhood. make span bigger";
    case 121: return "all data on boundary of neighborhood. make span bigger";
    case 122: return "extrapolation not allowed with blending";
    case 123: return "ihat=1 (diag L) in l2fit only makes sense if z=x (eval=data).";
    case 171: return "lowesd must be called first.";
    case 172: return "lowesf must not come between lowesb and lowese, lowesr, or lowesl.";
    case 173: return "lowesb must come before lowese, lowesr, or lowesl.";
    case 174: return "lowesb need not be called twice.";
    case 175: return "need setLf=.true. for lowesl.";
    case 180: return "nv>nvmax in cpvert.";
    case 181: return "nt>20 in eval.";
    case 182: return "svddc failed in l2fit.";
    case 183: return "didn't find edge in vleaf.";
    case 184: return "zero-width cell found in vleaf.";
    case 185: return "trouble descending to leaf in vleaf.";
    case 186: return "insufficient workspace for lowesf.";
    case 187: return "insufficient stack space";
    case 188: return "lv too small for computing explicit L";
    case 191: return "computed trace L was negative; something is wrong!";
    case 192: return "computed delta was negative; something is wrong!";
    case 193: return "workspace in loread appears to be corrupted";
    case 194: return "trouble in l2fit/l2tr";
    case 195: return "only constant, linear, or quadratic local models allowed";
    case 196: return "degree must be at least 1 for vertex influence matrix";
    case 999: return "not yet implemented";
    default: return nullptr;
  }
}

}  // namespace

// Only records a warning and returns. An unknown code gets an "Assert failed" text, whose trailing
// newline velmor_loess_warning strips.
void loesswarn_(int* code) {
  const char* text = code_text(*code);
  if (text != nullptr) {
    velmor_loess_warning("%s", text);
  } else {
    char buf[50];
    std::snprintf(buf, sizeof buf, "Assert failed; error code %d\n", *code);
    velmor_loess_warning("%s", buf);
  }
}

// Throws through velmor_loess_error and never returns.
void loess_fatal_code(int code) {
  const char* text = code_text(code);
  velmor_loess_error("%s", text != nullptr ? text : "internal error");
}

namespace {

// Message text, then each value with a leading blank, then a newline.
template <typename T>
void numbered_warning(const char* s, int nc, const T* values, int n, int inc, const char* fmt) {
  char buf[4000];
  // nc gives the message length, so s need not end in a NUL; a negative nc gives an empty prefix.
  std::string out(s, static_cast<std::size_t>(nc > 0 ? nc : 0));
  for (int j = 0; j < n; ++j) {
    // Reads every inc-th value, computing the index in long.
    std::snprintf(buf, sizeof buf, fmt, values[static_cast<long>(j) * inc]);
    out += buf;
  }
  out += '\n';
  // Caps the text at 3999 characters; velmor_loess_warning's 1024-byte buffer cuts it further.
  if (out.size() > sizeof buf - 1) out.resize(sizeof buf - 1);
  velmor_loess_warning("%s", out.c_str());
}

}  // namespace

void ehg183a_(const char* s, int* nc, int* i, int* n, int* inc) { numbered_warning(s, *nc, i, *n, *inc, " %d"); }

void ehg184a_(const char* s, int* nc, double* x, int* n, int* inc) { numbered_warning(s, *nc, x, *n, *inc, " %.5g"); }

// The string length comes as a trailing by-value argument here.
void ehg183_(const char* s, int* i, int* n, int* inc, int nc) { ehg183a_(s, &nc, i, n, inc); }

void ehg184_(const char* s, double* x, int* n, int* inc, int nc) { ehg184a_(s, &nc, x, n, inc); }

// position is 1-based.
void ehg140_(int* array, int* position, int* value) { array[*position - 1] = *value; }
