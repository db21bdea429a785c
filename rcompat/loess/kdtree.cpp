// The k-d tree of the interpolate surface: bounding box, cell splits, the
// vertex table, descent, cubic Hermite interpolation with blending in two
// dimensions, and the saved form of a tree with its rebuild.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/fma_clones.hpp"
#include "rcompat/loess/kernel.hpp"
#include "rcompat/loess/runtime.hpp"

namespace {

// Sizes the path array of ehg128_: a descent that reaches kMaxPath cells warns, and one cell
// deeper stops fatally before the array is written past its end.
constexpr int kMaxPath = 20;    // cells on a root-to-leaf path
constexpr int kMaxStack = 20;   // pending cells of a leaf search
constexpr int kMaxCorners = 256;

void warn(int code) { loesswarn_(&code); }

// Column-major views with 1-based indices.
struct VertexTable {
  double* v;
  long nvmax;
  // Coordinate j of vertex i sits at (j-1)*nvmax + (i-1). With nvmax 100, vertex 1's second
  // coordinate is v[100], and the coordinates of one vertex lie nvmax apart.
  double& operator()(int i, int j) const { return v[(j - 1) * nvmax + (i - 1)]; }
};
struct Corners {
  int* c;
  int vc;
  int& operator()(int m, int p) const { return c[static_cast<long>(p - 1) * vc + (m - 1)]; }
};

// Cubic Hermite weights at a relative position h, where 0 and 1 are the interval's ends: phi0 and
// phi1 weight the end values, and psi0 and psi1 weight the end slopes. At h = 0.5 they are 0.5,
// 0.5, 0.125 and -0.125. At h = 0 only phi0 is nonzero.
struct Hermite {
  double phi0, phi1, psi0, psi1;
  VELMOR_INLINE explicit Hermite(double h) {
    double one_minus = 1.0 - h;
    phi0 = std::fma(2.0, h, 1.0) * (one_minus * one_minus);
    phi1 = (h * h) * std::fma(-2.0, h, 3.0);
    psi0 = h * (one_minus * one_minus);
    psi1 = (h * h) * (h - 1.0);
  }
  // Value weights of a pair: phi0*a + phi1*b.
  VELMOR_INLINE double value(double a, double b) const { return std::fma(phi0, a, phi1 * b); }
  // Value and slope pair over an interval of the given width.
  VELMOR_INLINE double curve(double a, double b, double slope_a, double slope_b, double width) const {
    return std::fma(std::fma(psi0, slope_a, psi1 * slope_b), width, value(a, b));
  }
};

}  // namespace

// Sets vertex 1 to the lowest value and vertex vc to the highest value in each coordinate, each
// pushed out by 0.5% of the spread, then fills the corners between them from those two.
void ehg126_(int* d, int* n, int* vc, double* x, double* v, int* nvmax) {
  const int D = *d, N = *n, VC = *vc;
  VertexTable V{v, *nvmax};
  for (int k = 1; k <= D; ++k) {
    double lower = DBL_MAX, upper = -DBL_MAX;
    for (int i = 1; i <= N; ++i) {
      double t = x[static_cast<long>(k - 1) * N + (i - 1)];
      if (t < lower) lower = t;
      if (t > upper) upper = t;
    }
    double spread = upper - lower;
    // Keeps the margin positive when every value is equal. All values 100 give spread 0 and a
    // floor of about 1e-8, so each side moves out by about 5e-11.
    double floor_width = std::fma(1e-10, std::fmax(std::fabs(lower), std::fabs(upper)), 1e-30);
    double margin = 0.005 * (spread > floor_width ? spread : floor_width);
    V(1, k) = lower - margin;
    V(VC, k) = upper + margin;
  }
  // Binary digit k-1 of i-1 picks the upper (1) or lower (0) bound in coordinate k. For d = 2 and
  // vc = 4, vertex 2 is (upper, lower) and vertex 3 is (lower, upper).
  for (int i = 2; i <= VC - 1; ++i) {
    int j = i - 1;
    for (int k = 1; k <= D; ++k) {
      V(i, k) = V(1 + (j % 2) * (VC - 1), k);
      j /= 2;
    }
  }
}

void ehg129_(int* l, int* u, int* d, double* x, int* pi, int* n, double* sigma) {
  const long N = *n;
  for (int k = 1; k <= *d; ++k) {
    double lower = DBL_MAX, upper = -DBL_MAX;
    for (int i = *l; i <= *u; ++i) {
      double t = x[(k - 1) * N + (pi[i - 1] - 1)];
      if (t < lower) lower = t;
      if (t > upper) upper = t;
    }
    sigma[k - 1] = upper - lower;
  }
}

// Cells are handled in number order while each split appends two children at nc+1 and nc+2, so the
// loop goes breadth-first and ends after the last cell created. Until a cell is split, lo and hi
// hold the first and last positions of its points in pi. A split overwrites them with the
// children's cell numbers.
void ehg124_(int* ll, int* uu, int* d, int* n, int* nv, int* nc, int* ncmax, int* vc, double* x, int* pi, int* a,
             double* xi, int* lo, int* hi, int* c, double* v, int* vhit, int* nvmax, int* fc, double* fd, int* dd) {
  const int N = *n, VC = *vc, D = *d, DD = *dd;
  VertexTable V{v, *nvmax};
  Corners C{c, VC};
  auto X = [&](int i, int k) { return x[static_cast<long>(k - 1) * N + (i - 1)]; };
  int one = 1;
  int p = 1, l = *ll, u = *uu;
  lo[0] = l;
  hi[0] = u;
  while (p <= *nc) {
    double diam = 0.0;
    for (int i = 1; i <= DD; ++i) {
      double t = V(C(VC, p), i) - V(C(1, p), i);
      diam += t * t;
    }
    diam = std::sqrt(diam);
    // A cell stays a leaf when it holds at most fc points, when its diagonal over the first dd
    // coordinates is at most fd, or when the cell table or vertex table may lack room for the
    // split.
    bool leaf = (u - l) + 1 <= *fc || diam <= *fd || *ncmax < *nc + 2 ||
                static_cast<double>(*nvmax) < *nv + static_cast<double>(VC) / 2.0;
    int m = 0, k = 0;
    if (!leaf) {
      velmor_loess_poll();
      double sigma[8];
      ehg129_(&l, &u, dd, x, pi, n, sigma);
      // The cut crosses the coordinate with the widest range; when ranges are equal, the lowest
      // coordinate wins.
      k = 1;
      for (int i = 2; i <= DD; ++i)
        if (sigma[i - 1] > sigma[k - 1]) k = i;
      double* column = &x[static_cast<long>(k - 1) * N];
      m = (l + u) / 2;
      ehg106_(&l, &u, &m, &one, column, pi, n);
      // Move the cut to a boundary between different values nearby, so
      // that equal values stay on one side.
      if (l <= m && m < u) {
        // Offsets are tried in the order 0, 1, -1, 2, -2, and so on, each testing whether
        // positions m+offset and m+offset+1 hold different values. The first such pair sets the
        // cut. If the offset leaves l..u-1 first, m is kept.
        int offset = 0;
        while (l <= m + offset && m + offset < u) {
          int lower, upper, check;
          if (offset < 0) {
            lower = l;
            check = m + offset;
            upper = check;
          } else {
            lower = m + offset + 1;
            check = lower;
            upper = u;
          }
          ehg106_(&lower, &upper, &check, &one, column, pi, n);
          if (X(pi[m + offset - 1], k) == X(pi[m + offset], k)) {
            offset = -offset;
            if (offset >= 0) offset += 1;
          } else {
            m += offset;
            break;
          }
        }
      }
      // A cut equal to the cell's bound in coordinate k would leave a child of zero width, so the
      // cell stays a leaf.
      double cut = X(pi[m - 1], k);
      leaf = V(C(1, p), k) == cut || V(C(VC, p), k) == cut;
    }
    if (leaf) {
      a[p - 1] = 0;
    } else {
      if (*nc + 2 > *ncmax) velmor_loess_error("nc>ncmax in ehg124.");
      a[p - 1] = k;
      xi[p - 1] = X(pi[m - 1], k);
      *nc += 1;
      lo[p - 1] = *nc;
      lo[*nc - 1] = l;
      hi[*nc - 1] = m;
      *nc += 1;
      hi[p - 1] = *nc;
      lo[*nc - 1] = m + 1;
      hi[*nc - 1] = u;
      // The vc corners are read as r by 2 by s blocks, with the middle index giving the side of
      // coordinate k. For d = 2, a cut on coordinate 1 gives r = 1 and s = 2, and either cut adds
      // r*s = 2 vertices.
      int r = 1 << (k - 1), s = 1 << (D - k);
      ehg125_(&p, nv, v, vhit, nvmax, d, &k, &xi[p - 1], &r, &s, &C(1, p), &C(1, lo[p - 1]), &C(1, hi[p - 1]));
    }
    p += 1;
    if (p <= *nc) {
      l = lo[p - 1];
      u = hi[p - 1];
    }
  }
}

// Splits cell p's corner list f on coordinate k at t. Each of the r*s low-side corners gives a
// vertex on the cutting plane. The lower child l keeps f's low side and takes the new vertices as
// its high side; the upper child u does the reverse.
void ehg125_(int* p, int* nv, double* v, int* vhit, int* nvmax, int* d, int* k, double* t, int* r, int* s, int* f,
             int* l, int* u) {
  const int R = *r, S = *s, D = *d, K = *k, NV = *nv;
  VertexTable V{v, *nvmax};
  auto at = [R](int* list, int i, int b, int j) -> int& { return list[(i - 1) + b * R + (j - 1) * 2 * R]; };
  if (D > 8) loess_fatal_code(101);
  int h = NV;
  double candidate[8];
  for (int i = 1; i <= R; ++i) {
    for (int j = 1; j <= S; ++j) {
      // The new vertex is formed aside and enters the table only when no
      // existing vertex lies at the same place: a restored tree's table has
      // exactly nv rows, so a vertex that is reused must not be written first.
      for (int c = 1; c <= D; ++c) candidate[c - 1] = V(at(f, i, 0, j), c);
      candidate[K - 1] = *t;
      int m = 0;
      // Searches only the nv vertices present at entry, so a vertex already made by a neighbour's
      // split is reused.
      for (int cand = 1; cand <= NV && m == 0; ++cand) {
        bool same = true;
        for (int c = 1; c <= D && same; ++c) same = V(cand, c) == candidate[c - 1];
        if (same) m = cand;
      }
      if (m == 0) {
        h += 1;
        if (h > *nvmax) loess_fatal_code(180);
        for (int c = 1; c <= D; ++c) V(h, c) = candidate[c - 1];
        m = h;
        // When vhit[0] is nonnegative, vhit records for each new vertex the cell whose split made
        // it.
        if (vhit[0] >= 0) vhit[m - 1] = *p;
      }
      at(l, i, 0, j) = at(f, i, 0, j);
      at(l, i, 1, j) = m;
      at(u, i, 0, j) = m;
      at(u, i, 1, j) = at(f, i, 1, j);
    }
  }
  *nv = h;
}

// Compiled with and without the fused multiply-add instruction
// (core/fma_clones.hpp): its Hermite weights are fused.
VELMOR_FMA_CLONES double ehg128_(double* z, int* d, int* ncmax, int* vc, int* a, double* xi, int* lo, int* hi, int* c,
                                 double* v, int* nvmax, double* vval) {
  (void)ncmax;
  const int D = *d, VC = *vc;
  VertexTable V{v, *nvmax};
  Corners C{c, VC};
  auto VV = [&](int j, int i) { return vval[static_cast<long>(i - 1) * (D + 1) + j]; };
  int path[kMaxPath];
  int nt = 1;
  path[0] = 1;
  int j = 1;
  // From the root, z goes to lo when its coordinate is at most the cut and to hi otherwise. path
  // keeps the cells passed, root first.
  while (a[j - 1] != 0) {
    nt += 1;
    if (nt > kMaxPath) loess_fatal_code(181);
    if (nt >= kMaxPath) warn(181);
    j = z[a[j - 1] - 1] <= xi[j - 1] ? lo[j - 1] : hi[j - 1];
    path[nt - 1] = j;
  }
  const int leaf = j;

  double g[9][kMaxCorners];
  for (int m = 1; m <= VC; ++m)
    for (int q = 0; q <= D; ++q) g[q][m - 1] = VV(q, C(m, leaf));
  const int ll = C(1, leaf), ur = C(VC, leaf);
  int lg = VC;
  // Merges corners one coordinate at a time, highest first; after halving, the corners that are
  // low and high in coordinate i lie lg apart. For d = 2, coordinate 2 merges corner 1 with 3 and
  // corner 2 with 4, then coordinate 1 merges the two results. Slopes along coordinates below i
  // are blended by value.
  for (int i = D; i >= 1; --i) {
    double width = V(ur, i) - V(ll, i);
    double h = (z[i - 1] - V(ll, i)) / width;
    int count = D, one = 1, stride = *nvmax;
    if (h < -0.001) {
      ehg184_("eval ", z, &count, &one, 5);
      ehg184_("lowerlimit ", &V(ll, 1), &count, &stride, 11);
    } else if (h > 1.001) {
      ehg184_("eval ", z, &count, &one, 5);
      ehg184_("upperlimit ", &V(ur, 1), &count, &stride, 11);
    }
    if (!(h >= -0.001 && h <= 1.001)) warn(122);  // a NaN h included
    lg /= 2;
    Hermite w(h);
    for (int ig = 0; ig < lg; ++ig) {
      g[0][ig] = w.curve(g[0][ig], g[0][ig + lg], g[i][ig], g[i][ig + lg], width);
      for (int q = 1; q <= i - 1; ++q) g[q][ig] = w.value(g[q][ig], g[q][ig + lg]);
    }
  }
  double s = g[0][0];
  if (D != 2) return s;

  // Blending in two dimensions: each edge of the leaf is interpolated along
  // its own length, using the finer neighbour's corners where the neighbour
  // across the edge is split more finely.
  struct Edge {
    int at_pred;     // predictor whose coordinate the edge lies at
    double at;       // that coordinate
    int corner0, corner1;  // the leaf's corners at the ends
    bool far_is_hi;  // the neighbour lies in the hi child of the ancestor
    int ncorner0, ncorner1;  // the neighbour's corners used
  };
  const Edge edges[4] = {
      {2, V(ur, 2), C(3, leaf), C(4, leaf), true, 1, 2},   // north
      {2, V(ll, 2), C(1, leaf), C(2, leaf), false, 3, 4},  // south
      {1, V(ur, 1), C(2, leaf), C(4, leaf), true, 1, 3},   // east
      {1, V(ll, 1), C(1, leaf), C(3, leaf), false, 2, 4},  // west
  };
  double value[4], cross[4];
  for (int e = 0; e < 4; ++e) {
    const Edge& edge = edges[e];
    const int along = 3 - edge.at_pred;
    double t0 = V(ll, along), t1 = V(ur, along);
    int g0 = edge.corner0, g1 = edge.corner1;
    int ancestor = 0;
    // Walks up from the parent to the nearest ancestor whose split on the edge's coordinate lies
    // exactly on the edge. If there is none, the edge lies on the bounding box.
    for (int i = nt - 1; i >= 1; --i) {
      int cell = path[i - 1];
      if (a[cell - 1] == edge.at_pred && xi[cell - 1] == edge.at) {
        ancestor = cell;
        break;
      }
    }
    if (ancestor != 0) {
      int m = edge.far_is_hi ? hi[ancestor - 1] : lo[ancestor - 1];
      // children are numbered above their parent, so the descent ends
      while (a[m - 1] != 0) m = z[a[m - 1] - 1] <= xi[m - 1] ? lo[m - 1] : hi[m - 1];
      int n0 = C(edge.ncorner0, m), n1 = C(edge.ncorner1, m);
      // Where the neighbour's corners lie inside the leaf's edge, the edge shrinks to them. For
      // example, an edge over [0, 4] beside a neighbour spanning [2, 3] is interpolated over [2,
      // 3] from the neighbour's vertices.
      if (V(n0, along) > t0) {
        t0 = V(n0, along);
        g0 = n0;
      }
      if (V(n1, along) < t1) {
        t1 = V(n1, along);
        g1 = n1;
      }
    }
    Hermite w((z[along - 1] - t0) / (t1 - t0));
    value[e] = w.curve(VV(0, g0), VV(0, g1), VV(along, g0), VV(along, g1), t1 - t0);
    cross[e] = w.value(VV(edge.at_pred, g0), VV(edge.at_pred, g1));
  }
  enum { north, south, east, west };
  Hermite wx((z[0] - V(ll, 1)) / (V(ur, 1) - V(ll, 1)));
  Hermite wy((z[1] - V(ll, 2)) / (V(ur, 2) - V(ll, 2)));
  double across_x = wx.curve(value[west], value[east], cross[west], cross[east], V(ur, 1) - V(ll, 1));
  double across_y = wy.curve(value[south], value[north], cross[south], cross[north], V(ur, 2) - V(ll, 2));
  // Adds the Hermite curves between opposite edges in both directions and subtracts the tensor
  // value. If every edge curve agrees with the tensor product, across_x and across_y both equal s,
  // and the result is s.
  return (across_x + across_y) - s;
}

void ehg133_(int* /*n*/, int* d, int* vc, int* nvmax, int* /*nc*/, int* ncmax, int* a, int* c, int* hi, int* lo,
             double* v, double* vval, double* xi, int* m, double* z, double* s) {
  const int M = *m, D = *d;
  double point[8];
  for (int i = 1; i <= M; ++i) {
    if (i % 4096 == 0) velmor_loess_poll();
    for (int j = 1; j <= D; ++j) point[j - 1] = z[static_cast<long>(j - 1) * M + (i - 1)];
    s[i - 1] = ehg128_(point, d, ncmax, vc, a, xi, lo, hi, c, v, nvmax, vval);
  }
}

// Evaluates only when iv(28) is 173. Any other state warns and leaves s untouched, and 172 gives
// both warnings. iv(7) to iv(10) locate a, c, hi and lo in iv, while iv(11), iv(13) and iv(12)
// locate the vertices, vval and xi in v.
void lowese_(int* iv, double* v, int* m, double* z, double* s) {
  auto IV = [iv](int i) -> int& { return iv[i - 1]; };
  if (IV(28) == 172) warn(172);
  if (IV(28) != 173) {
    warn(173);
    return;  // no tree to evaluate
  }
  if (IV(2) > 8) loess_fatal_code(101);
  ehg133_(&IV(3), &IV(2), &IV(4), &IV(14), &IV(5), &IV(17), &IV(IV(7)), &IV(IV(8)), &IV(IV(9)), &IV(IV(10)),
          &v[IV(11) - 1], &v[IV(13) - 1], &v[IV(12) - 1], m, z, s);
}

// Lists every leaf whose closed cell holds z. Where z lies exactly on a cut, both children are
// visited: lo first, with hi pushed for later.
void ehg137_(double* z, int* leaf, int* nleaf, int* /*d*/, int* /*ncmax*/, int* a, double* xi, int* lo, int* hi) {
  int stack[kMaxStack];
  int depth = 0;
  int p = 1;
  *nleaf = 0;
  while (p > 0) {
    if (a[p - 1] == 0) {
      if (*nleaf == kMaxLeaves) loess_fatal_code(185);
      leaf[(*nleaf)++] = p;
      p = depth > 0 ? stack[--depth] : 0;
    } else if (z[a[p - 1] - 1] == xi[p - 1]) {
      if (depth == kMaxStack) loess_fatal_code(187);
      stack[depth++] = hi[p - 1];
      p = lo[p - 1];
    } else if (z[a[p - 1] - 1] <= xi[p - 1]) {
      p = lo[p - 1];
    } else {
      p = hi[p - 1];
    }
  }
}

// Descends from cell i and returns the first leaf, or the first split cell whose cut z lies
// exactly on.
int ehg138_(int* i, double* z, int* a, double* xi, int* lo, int* hi, int* /*ncmax*/) {
  int j = *i;
  while (a[j - 1] != 0 && z[a[j - 1] - 1] != xi[j - 1]) j = z[a[j - 1] - 1] <= xi[j - 1] ? lo[j - 1] : hi[j - 1];
  return j;
}

// Copies the tree out of the workspace. parameter gets d, n, vc, nc, nv and two further iv entries
// less one. vert gets the lower corner's d coordinates, then the upper corner's. a and xi get each
// cell's split, and vval gets d+1 values per vertex. This is what ehg169_ needs to rebuild the
// rest.
void loess_export_tree(int* parameter, int* a, double* xi, double* vert, double* vval) {
  LoessKernelState& ks = loess_kernel_state();
  int* iv = ks.iv;
  double* v = ks.v;
  auto IV = [iv](int i) -> int& { return iv[i - 1]; };
  const int d = IV(2), vc = IV(4), nc = IV(5), nv = IV(6);
  parameter[0] = d;
  parameter[1] = IV(3);
  parameter[2] = vc;
  parameter[3] = nc;
  parameter[4] = nv;
  parameter[5] = IV(22) - 1;
  parameter[6] = IV(15) - 1;
  VertexTable V{&v[IV(11) - 1], IV(14)};
  for (int j = 1; j <= d; ++j) {
    vert[j - 1] = V(1, j);
    vert[d + j - 1] = V(vc, j);
  }
  for (int p = 0; p < nc; ++p) {
    a[p] = IV(IV(7) + p);
    xi[p] = v[IV(12) - 1 + p];
  }
  const long count = static_cast<long>(d + 1) * nv;
  for (long i = 0; i < count; ++i) vval[i] = v[IV(13) - 1 + i];
}

// Rebuilds a saved tree's corners, children and vertices from vertex 1, vertex vc, a and xi. It
// replays every split in cell order through ehg125_, as ehg124_ did, so cells and vertices get the
// numbers they had in the fit. Totals that differ from nc or nv warn.
void ehg169_(int* d, int* vc, int* nc, int* ncmax, int* nv, int* nvmax, double* v, int* a, double* xi, int* c,
             int* hi, int* lo) {
  const int D = *d, VC = *vc, NC = *nc;
  VertexTable V{v, *nvmax};
  Corners C{c, VC};
  for (int i = 2; i <= VC - 1; ++i) {
    int j = i - 1;
    for (int k = 1; k <= D; ++k) {
      V(i, k) = V(1 + (j % 2) * (VC - 1), k);
      j = static_cast<int>(std::floor(static_cast<double>(j) / 2.0));
    }
  }
  int mc = 1, mv = VC;
  int no_owner = -1;
  for (int j = 1; j <= VC; ++j) C(j, 1) = j;
  for (int p = 1; p <= NC; ++p) {
    if (a[p - 1] == 0) continue;
    int k = a[p - 1];
    // A split cell that was never created, a split beyond the predictors or
    // children beyond the cell table cannot come from a real fit.
    if (p > mc || k < 1 || k > D || mc + 2 > *ncmax) loess_fatal_code(193);
    lo[p - 1] = ++mc;
    hi[p - 1] = ++mc;
    int r = 1 << (k - 1), s = 1 << (D - k);
    ehg125_(&p, &mv, v, &no_owner, nvmax, d, &k, &xi[p - 1], &r, &s, &C(1, p), &C(1, lo[p - 1]), &C(1, hi[p - 1]));
  }
  if (mc != NC) warn(193);
  if (mv != *nv) warn(193);
}
