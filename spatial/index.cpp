/*
 * Answers k-nearest and within-radius queries over two caller-owned coordinate columns, which are
 * held as spans and must outlive the index. SpatialIndex builds a k-d tree over the points
 * embedded in the plane, or, for longitude/latitude metrics, as unit vectors in 3D. Queries first
 * bound candidates by distance in that embedding, then decide with metric_distance on the original
 * coordinates. When a point or the query cannot be embedded, every point is scanned instead.
 * GridHash buckets planar points into a uniform grid stored as per-cell ranges of one id array.
 * Query buffers live in per-thread scratch, so a thread reuses them across queries.
 */
#include "spatial/index.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/huge_pages.hpp"
#include "core/thread_pool.hpp"

namespace velmor::spatial {

namespace {

constexpr double kDeg = 0.017453292519943295;
// Exact geographic distances are at least this many km per unit of chord on
// the unit sphere (the WGS84 equatorial radius less 1%).
constexpr double kChordKm = 6314.35563;
// Ranges of at most this many points become leaves.
constexpr int kLeafSize = 8;
constexpr double kInf = std::numeric_limits<double>::infinity();

using DistId = std::pair<double, int>;

// Per-thread query scratch: grows once, then repeated queries allocate nothing.
struct Scratch {
  // Candidate (exact distance, id) pairs for knn.
  std::vector<DistId> c;
  // The ids from the first, embedding-only knn pass.
  std::vector<int> first;
  // Range-query ids, used by knn and by within.
  std::vector<int> cand;
  // A max-heap under (squared embedded distance, id) holding the best k so far.
  std::vector<DistId> heap;
  std::vector<int> knn_stack;
  std::vector<int> range_stack;
  // The bitmap used by sort_distinct_ids.
  std::vector<std::uint64_t> bits;
};

Scratch& scratch() {
  // thread_local gives each thread its own buffers, so concurrent queries on different threads do
  // not share them.
  thread_local Scratch s;
  return s;
}

[[noreturn]] void throw_length_mismatch() {
  throw_error(VELMOR_E_INVALID_INPUT, "Coordinate columns differ in length.", "坐标列的长度不一致。");
}

// Unit vector on the sphere; the straight-line (chord) distance between two such vectors grows
// with their angle, so tree bounds in 3D limit geographic distances.
void embed_lonlat(double lon, double lat, double* out) {
  const double lam = lon * kDeg, phi = lat * kDeg;
  const double cl = std::cos(lam), sl = std::sin(lam);
  const double cp = std::cos(phi), sp = std::sin(phi);
  out[0] = cl * cp;
  out[1] = sl * cp;
  out[2] = sp;
}

// Keeps the k smallest finite pairs under (distance, index), sorted.
void select_nearest(std::vector<DistId>& c, int k, std::vector<int>& ids, std::vector<double>& dists) {
  // Points at a NaN or infinite distance are never returned.
  c.erase(std::remove_if(c.begin(), c.end(), [](const DistId& p) { return !std::isfinite(p.first); }), c.end());
  if (c.size() > static_cast<std::size_t>(k)) {
    // Pairs compare by distance and then by id, so ties keep the lower ids; with k = 2, (1,5),
    // (1,3) and (2,0) keep (1,3) and (1,5).
    std::nth_element(c.begin(), c.begin() + k, c.end());
    c.resize(static_cast<std::size_t>(k));
  }
  std::sort(c.begin(), c.end());
  ids.resize(c.size());
  dists.resize(c.size());
  for (std::size_t t = 0; t < c.size(); ++t) {
    ids[t] = c[t].second;
    dists[t] = c[t].first;
  }
}

// Sorts the distinct ids (each below n) of a range query ascending. When
// they fill a fair share of the points, marking them in a bitmap of the n
// points and reading it back is cheaper than comparisons; distinct values
// have only one ascending order, so both give the same list.
void sort_distinct_ids(std::vector<int>& ids, long long n, std::vector<std::uint64_t>& bits) {
  const std::size_t words = static_cast<std::size_t>((n + 63) / 64);
  // Short lists, or bitmaps more than four words per id, are sorted. For example, n = 10000 needs
  // 157 words, so 64 ids use the bitmap (157 <= 256), while n = 100000 needs 1563 words and is
  // sorted.
  if (ids.size() < 64 || words > ids.size() * 4) {
    std::sort(ids.begin(), ids.end());
    return;
  }
  bits.assign(words, 0);
  for (const int id : ids) bits[static_cast<std::size_t>(id) >> 6] |= std::uint64_t{1} << (id & 63);
  std::size_t out = 0;
  for (std::size_t w = 0; w < words; ++w) {
    // b &= b - 1 clears the lowest set bit, and countr_zero gives that bit's position in the word.
    for (std::uint64_t b = bits[w]; b != 0; b &= b - 1) {
      ids[out++] = static_cast<int>(w * 64 + static_cast<std::size_t>(std::countr_zero(b)));
    }
  }
}

// Nodes of the tree over m points: its shape depends on m alone.
std::size_t subtree_nodes(std::int64_t m) {
  // For example, m = 20 gives 1 + 3 + 3 = 7, since each half of 10 is one node over two leaves of
  // 5.
  return m > kLeafSize ? 1 + subtree_nodes(m / 2) + subtree_nodes(m - m / 2) : 1;
}

// A range [begin, end) of perm and the node slot that its subtree's root takes.
struct Subtree {
  std::int32_t begin;
  std::int32_t end;
  std::size_t index;
};

// Points from which the tree is built on the pool, and the levels built
// before the subtrees are handed out (2^6 subtrees).
constexpr std::size_t kParallelBuild = 32768;
// Six levels give at most 64 subtrees.
constexpr int kTopLevels = 6;

}  // namespace

struct SpatialIndex::Impl {
  // Exact distances are always computed from these original columns, never from the embedding.
  std::span<const double> x;
  std::span<const double> y;
  Metric metric = Metric::kEuclidean;
  int dim = 2;
  // Set when the tree is not built; every query then scans all points.
  bool exhaustive = false;
  // Embedded coordinates in perm order, so a leaf's points are contiguous and indexed by tree
  // position t.
  std::vector<double> pts;
  // Maps a tree position to the input index.
  std::vector<std::int32_t> perm;
  // Preorder tree with slot 0 as the root, sized exactly subtree_nodes(n).
  std::vector<Node> nodes;
  // Non-null only while building, for cancellation checks.
  Context* context = nullptr;

  long long n() const { return static_cast<long long>(x.size()); }

  double exact(double qx, double qy, long long j) const {
    return metric_distance(metric, qx, qy, x[static_cast<std::size_t>(j)], y[static_cast<std::size_t>(j)]);
  }

  // Whether a query location can be embedded so that the tree's bounds hold.
  bool embeddable(double qx, double qy) const {
    if (!std::isfinite(qx) || !std::isfinite(qy)) return false;
    // Latitudes beyond 90 degrees are refused for the sphere, as in the constructor's check.
    return !(dim == 3 && std::fabs(qy) > 90.0);
  }

  void embed(double qx, double qy, double* q) const {
    if (dim == 3) {
      embed_lonlat(qx, qy, q);
    } else {
      q[0] = qx;
      q[1] = qy;
      // In 2D the unused third component is zero.
      q[2] = 0.0;
    }
  }

  // Squared distance from q to the node's box, zero inside it; no point in the box is closer.
  double box_dist2(const Node& node, const double* q) const {
    double s = 0.0;
    for (int a = 0; a < dim; ++a) {
      double g = 0.0;
      if (q[a] < node.lo[a]) {
        g = node.lo[a] - q[a];
      } else if (q[a] > node.hi[a]) {
        g = q[a] - node.hi[a];
      }
      s += g * g;
    }
    return s;
  }

  double point_dist2(std::size_t t, const double* q) const {
    double s = 0.0;
    const double* p = &pts[t * static_cast<std::size_t>(dim)];
    for (int a = 0; a < dim; ++a) {
      const double g = p[a] - q[a];
      s += g * g;
    }
    return s;
  }

  // Node `index` over perm[b, e): its box, then, when it splits, the median
  // on its widest axis; returns the split (or e for a leaf). The children
  // follow in preorder: left at index + 1, right after the left subtree.
  std::int32_t make_node(const std::vector<double>& emb, std::int32_t b, std::int32_t e, std::size_t index) {
    // Cancellation is checked only on ranges of at least 4096 points.
    if (context != nullptr && e - b >= 4096) context->check_cancel();
    Node node{};
    for (int a = 0; a < 3; ++a) {
      node.lo[a] = kInf;
      node.hi[a] = -kInf;
    }
    if (dim == 2) node.lo[2] = node.hi[2] = 0.0;
    for (std::int32_t t = b; t < e; ++t) {
      const double* p = &emb[static_cast<std::size_t>(perm[t]) * dim];
      for (int a = 0; a < dim; ++a) {
        node.lo[a] = std::min(node.lo[a], p[a]);
        node.hi[a] = std::max(node.hi[a], p[a]);
      }
    }
    node.begin = b;
    node.end = e;
    node.left = node.right = -1;
    if (e - b <= kLeafSize) {
      nodes[index] = node;
      return e;
    }
    int axis = 0;
    for (int a = 1; a < dim; ++a) {
      // The widest axis is chosen; on equal widths the lower axis wins.
      if (node.hi[a] - node.lo[a] > node.hi[axis] - node.lo[axis]) axis = a;
    }
    const std::int32_t mid = b + (e - b) / 2;
    const auto less = [&](std::int32_t u, std::int32_t v) {
      const double cu = emb[static_cast<std::size_t>(u) * dim + axis];
      const double cv = emb[static_cast<std::size_t>(v) * dim + axis];
      // Ties on the axis are broken by input index, so the order is strict and total, and which
      // points fall left of mid depends only on the data.
      return cu < cv || (cu == cv && u < v);
    };
    std::nth_element(perm.begin() + b, perm.begin() + mid, perm.begin() + e, less);
    node.left = static_cast<std::int32_t>(index + 1);
    // The right child follows the whole left subtree; for 20 points at slot 0, left is 1 and right
    // is 1 + 3 = 4.
    node.right = static_cast<std::int32_t>(index + 1 + subtree_nodes(mid - b));
    nodes[index] = node;
    return mid;
  }

  void build(const std::vector<double>& emb, std::int32_t b, std::int32_t e, std::size_t index) {
    const std::int32_t mid = make_node(emb, b, e, index);
    if (mid == e) return;
    build(emb, b, mid, static_cast<std::size_t>(nodes[index].left));
    build(emb, mid, e, static_cast<std::size_t>(nodes[index].right));
  }

  // The top `depth` levels, level by level, the nodes of a level on the
  // pool; returns the subtrees below them, to be built in any order. The
  // nodes of a level, like the subtrees, own disjoint ranges of perm and of
  // nodes, so the tree is the same as when built depth first.
  std::vector<Subtree> build_top(Context& ctx, const std::vector<double>& emb, std::int32_t count, int depth) {
    std::vector<Subtree> level{Subtree{0, count, 0}};
    for (int l = 0; l < depth && !level.empty(); ++l) {
      std::vector<std::int32_t> mids(level.size());
      // The nodes of a level touch disjoint slots and perm ranges, so they can be built
      // concurrently.
      parallel_for(ctx, static_cast<std::int64_t>(level.size()), 1, [&](std::int64_t f) {
        const Subtree& s = level[static_cast<std::size_t>(f)];
        mids[static_cast<std::size_t>(f)] = make_node(emb, s.begin, s.end, s.index);
      });
      std::vector<Subtree> next;
      for (std::size_t f = 0; f < level.size(); ++f) {
        const Subtree& s = level[f];
        if (mids[f] == s.end) continue;  // a leaf
        next.push_back(Subtree{s.begin, mids[f], static_cast<std::size_t>(nodes[s.index].left)});
        next.push_back(Subtree{mids[f], s.end, static_cast<std::size_t>(nodes[s.index].right)});
      }
      level = std::move(next);
    }
    return level;
  }

  // The (up to) k nearest by embedded distance, excluding input index exclude;
  // unsorted.
  void emb_knn(const double* q, int k, long long exclude, std::vector<int>& out) const {
    Scratch& s = scratch();
    auto& heap = s.heap;
    auto& st = s.knn_stack;
    heap.clear();
    st.clear();
    st.push_back(0);
    const std::size_t cap = static_cast<std::size_t>(k);
    while (!st.empty()) {
      const Node& node = nodes[static_cast<std::size_t>(st.back())];
      st.pop_back();
      // heap.front() is the current k-th best; a box that is farther away cannot improve the
      // result.
      if (heap.size() == cap && box_dist2(node, q) > heap.front().first) continue;
      if (node.left < 0) {
        for (std::int32_t t = node.begin; t < node.end; ++t) {
          const int id = perm[static_cast<std::size_t>(t)];
          // A negative exclude matches no id.
          if (id == exclude) continue;
          const double d2 = point_dist2(static_cast<std::size_t>(t), q);
          if (heap.size() < cap) {
            heap.emplace_back(d2, id);
            std::push_heap(heap.begin(), heap.end());
          } else if (d2 < heap.front().first) {
            std::pop_heap(heap.begin(), heap.end());
            heap.back() = {d2, id};
            std::push_heap(heap.begin(), heap.end());
          }
        }
      } else {
        const double dl = box_dist2(nodes[static_cast<std::size_t>(node.left)], q);
        const double dr = box_dist2(nodes[static_cast<std::size_t>(node.right)], q);
        // The nearer child is pushed last so it pops first; this tightens the heap bound sooner
        // and prunes more.
        if (dr < dl) {
          st.push_back(node.left);
          st.push_back(node.right);
        } else {
          st.push_back(node.right);
          st.push_back(node.left);
        }
      }
    }
    out.clear();
    for (const DistId& p : heap) out.push_back(p.second);
  }

  // Input indices whose embedded squared distance to q is at most r2, in visiting order.
  void emb_range(const double* q, double r2, std::vector<int>& out) const {
    auto& st = scratch().range_stack;
    out.clear();
    st.clear();
    st.push_back(0);
    while (!st.empty()) {
      const Node& node = nodes[static_cast<std::size_t>(st.back())];
      st.pop_back();
      if (box_dist2(node, q) > r2) continue;
      if (node.left < 0) {
        for (std::int32_t t = node.begin; t < node.end; ++t) {
          // Both tests use <=, so points exactly at the radius are kept.
          if (point_dist2(static_cast<std::size_t>(t), q) <= r2) out.push_back(perm[static_cast<std::size_t>(t)]);
        }
      } else {
        st.push_back(node.left);
        st.push_back(node.right);
      }
    }
  }

  // Radius in the embedding that holds every point within exact distance r;
  // a negative value means "use a full scan".
  double embedding_radius(double r) const {
    double rho;
    if (is_lonlat(metric)) {
      // By kChordKm, a point within exact distance r lies within chord r / kChordKm. A chord above
      // 1 gives -1 here, and callers then scan every point.
      rho = r / kChordKm;
      if (rho > 1.0) return -1.0;
      // The small relative and absolute widening keeps points that rounding in the embedding would
      // put just past the edge.
      rho = rho * 1.000000001 + 1e-12;
    } else if (metric == Metric::kSquaredEuclidean) {
      // Squared Euclidean distances need a square root; r = 4 gives about 2.000000002.
      rho = std::sqrt(r) * 1.000000001;
    } else {
      rho = r * 1.000000001;
    }
    // A negative r, or a NaN from sqrt or from a NaN r, yields -1.
    return rho >= 0.0 ? rho : -1.0;
  }

  void knn(double qx, double qy, int k, long long exclude, std::vector<int>& ids, std::vector<double>& dists) const {
    Scratch& s = scratch();
    auto& c = s.c;
    c.clear();
    // No k, no points, or the only point excluded all give empty results.
    if (k < 1 || n() == 0 || (n() == 1 && exclude >= 0)) {
      ids.clear();
      dists.clear();
      return;
    }
    bool full_scan = exhaustive || !embeddable(qx, qy);
    if (!full_scan) {
      double q[3];
      embed(qx, qy, q);
      emb_knn(q, k, exclude, s.first);
      double r = 0.0;
      // The largest exact distance among the k embedded nearest is at least the true k-th nearest
      // distance. A range query at that radius therefore holds every true neighbour.
      for (int id : s.first) {
        const double d = exact(qx, qy, id);
        // A non-finite exact distance leaves no bound, so the full scan decides instead.
        if (!std::isfinite(d)) {
          full_scan = true;
          break;
        }
        r = std::max(r, d);
      }
      const double rho = full_scan ? -1.0 : embedding_radius(r);
      if (rho < 0.0) {
        full_scan = true;
      } else {
        emb_range(q, rho * rho, s.cand);
        for (int id : s.cand) {
          if (id != exclude) c.emplace_back(exact(qx, qy, id), id);
        }
      }
    }
    if (full_scan) {
      c.clear();
      for (long long j = 0; j < n(); ++j) {
        if (j != exclude) c.emplace_back(exact(qx, qy, j), static_cast<int>(j));
      }
    }
    select_nearest(c, k, ids, dists);
  }

  // The ids that within() computes exact distances for, ascending; all
  // points when the tree cannot bound them, none for a negative or NaN r.
  void candidates(double qx, double qy, double r, std::vector<int>& out) const {
    out.clear();
    // Infinite r, an unembeddable query, or an exhaustive index falls through to all points.
    if (!exhaustive && embeddable(qx, qy) && r >= 0.0 && std::isfinite(r)) {
      const double rho = embedding_radius(r);
      if (rho >= 0.0) {
        double q[3];
        embed(qx, qy, q);
        emb_range(q, rho * rho, out);
        sort_distinct_ids(out, n(), scratch().bits);
        return;
      }
    }
    // A negative or NaN r gives no candidates.
    if (!(r >= 0.0)) return;
    for (long long j = 0; j < n(); ++j) out.push_back(static_cast<int>(j));
  }

  void within(double qx, double qy, double r, std::vector<int>& ids, std::vector<double>& dists) const {
    ids.clear();
    dists.clear();
    auto& cand = scratch().cand;
    candidates(qx, qy, r, cand);
    for (int id : cand) {
      const double d = exact(qx, qy, id);
      // Written as r >= d so NaN distances are dropped.
      if (r >= d) {
        ids.push_back(id);
        dists.push_back(d);
      }
    }
  }
};

SpatialIndex::SpatialIndex(std::span<const double> x, std::span<const double> y, Metric metric, Context* ctx)
    : impl_(std::make_unique<Impl>()) {
  if (x.size() != y.size()) throw_length_mismatch();
  // Ids and tree ranges are stored as int32.
  if (x.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw_error(VELMOR_E_INVALID_INPUT, "Too many points for the neighbour index.", "点数过多,无法建立邻域索引。");
  }
  Impl& m = *impl_;
  m.x = x;
  m.y = y;
  m.metric = metric;
  m.dim = is_lonlat(metric) ? 3 : 2;
  const std::size_t n = x.size();
  // Any non-finite coordinate, any latitude beyond 90 on the sphere, or no points at all leaves
  // the index exhaustive.
  bool embeddable = n > 0;
  for (std::size_t i = 0; i < n && embeddable; ++i) {
    embeddable = std::isfinite(x[i]) && std::isfinite(y[i]) && !(m.dim == 3 && std::fabs(y[i]) > 90.0);
  }
  if (!embeddable) {
    m.exhaustive = true;
    return;
  }
  const std::size_t dim = static_cast<std::size_t>(m.dim);
  // The pool is used only with a context and at least kParallelBuild points.
  const bool pooled = ctx != nullptr && n >= kParallelBuild;
  // The large arrays take huge pages: their first touch is the most of a
  // build's serial time otherwise (core/huge_pages.hpp).
  std::vector<double> emb;
  reserve_huge(emb, n * dim);
  emb.resize(n * dim);
  const auto embed_range = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      // Cancellation is checked every 65536 points.
      if (ctx != nullptr && i % 65536 == 0) ctx->check_cancel();
      if (m.dim == 3) {
        embed_lonlat(x[i], y[i], &emb[i * 3]);
      } else {
        emb[i * 2] = x[i];
        emb[i * 2 + 1] = y[i];
      }
    }
  };
  if (pooled) {
    parallel_for(*ctx, static_cast<std::int64_t>(n), 16384, [&](std::int64_t b, std::int64_t e) {
      embed_range(static_cast<std::size_t>(b), static_cast<std::size_t>(e));
    });
  } else {
    embed_range(0, n);
  }
  m.perm.resize(n);
  for (std::size_t i = 0; i < n; ++i) m.perm[i] = static_cast<std::int32_t>(i);
  // The node count depends on n alone, so every slot exists before any thread writes to it by
  // index.
  reserve_huge(m.nodes, static_cast<std::size_t>(subtree_nodes(static_cast<std::int64_t>(n))));
  m.nodes.resize(subtree_nodes(static_cast<std::int64_t>(n)));
  m.context = ctx;
  const auto count = static_cast<std::int32_t>(n);
  if (pooled) {
    const std::vector<Subtree> frontier = m.build_top(*ctx, emb, count, kTopLevels);
    parallel_for(*ctx, static_cast<std::int64_t>(frontier.size()), 1, [&](std::int64_t f) {
      const Subtree& sub = frontier[static_cast<std::size_t>(f)];
      m.build(emb, sub.begin, sub.end, sub.index);
    });
  } else {
    m.build(emb, 0, count, 0);
  }
  // Cleared so that later queries never check cancellation.
  m.context = nullptr;
  reserve_huge(m.pts, n * dim);
  m.pts.resize(n * dim);
  const auto gather = [&](std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t) {
      // Copies each point into its tree position so point_dist2 can read pts[t * dim].
      std::copy_n(&emb[static_cast<std::size_t>(m.perm[t]) * dim], dim, &m.pts[t * dim]);
    }
  };
  if (pooled) {
    parallel_for(*ctx, static_cast<std::int64_t>(n), 16384, [&](std::int64_t b, std::int64_t e) {
      gather(static_cast<std::size_t>(b), static_cast<std::size_t>(e));
    });
  } else {
    gather(0, n);
  }
}

SpatialIndex::~SpatialIndex() = default;
SpatialIndex::SpatialIndex(SpatialIndex&& other) noexcept = default;
SpatialIndex& SpatialIndex::operator=(SpatialIndex&& other) noexcept {
  // The current Impl is released before the other's is taken.
  impl_.reset();
  impl_ = std::move(other.impl_);
  return *this;
}

long long SpatialIndex::size() const { return impl_->n(); }
Metric SpatialIndex::metric() const { return impl_->metric; }

void SpatialIndex::knn(long long i, int k, bool include_self, std::vector<int>& ids, std::vector<double>& dists) const {
  if (i < 0 || i >= impl_->n()) {  // not a point of the index: nothing is near it
    ids.clear();
    dists.clear();
    return;
  }
  const auto at = static_cast<std::size_t>(i);
  // Excluding i drops the point itself; -1 keeps it.
  impl_->knn(impl_->x[at], impl_->y[at], k, include_self ? -1 : i, ids, dists);
}

void SpatialIndex::knn_point(double x, double y, int k, std::vector<int>& ids, std::vector<double>& dists) const {
  impl_->knn(x, y, k, -1, ids, dists);
}

void SpatialIndex::within(long long i, double r, std::vector<int>& ids, std::vector<double>& dists) const {
  if (i < 0 || i >= impl_->n()) {
    ids.clear();
    dists.clear();
    return;
  }
  const auto at = static_cast<std::size_t>(i);
  impl_->within(impl_->x[at], impl_->y[at], r, ids, dists);
}

void SpatialIndex::within_point(double x, double y, double r, std::vector<int>& ids, std::vector<double>& dists) const {
  impl_->within(x, y, r, ids, dists);
}

void SpatialIndex::within_candidates(long long i, double r, std::vector<int>& ids) const {
  if (i < 0 || i >= impl_->n()) {
    ids.clear();
    return;
  }
  const auto at = static_cast<std::size_t>(i);
  impl_->candidates(impl_->x[at], impl_->y[at], r, ids);
}

// ---- GridHash ----

GridLayout grid_layout(double min_x, double max_x, double min_y, double max_y, double requested_cell,
                       std::size_t n) {
  // A span of finite values can still overflow; the largest double stands in.
  const double wx = std::min(std::max(max_x - min_x, 1e-12), std::numeric_limits<double>::max());
  const double wy = std::min(std::max(max_y - min_y, 1e-12), std::numeric_limits<double>::max());
  GridLayout out;
  // std::max returns a NaN first argument unchanged; the test below turns NaN or +infinity into
  // the largest double, which gives one cell.
  out.cell = std::max(requested_cell, 1e-12);
  if (!(out.cell <= std::numeric_limits<double>::max())) out.cell = std::numeric_limits<double>::max();
  double fx = wx / out.cell, fy = wy / out.cell;
  // The table is limited to max(4n, 1024) cells.
  const double limit = std::max(4.0 * static_cast<double>(n), 1024.0);
  if ((fx + 1.0) * (fy + 1.0) > limit) {
    // Square cells of area wx*wy/limit give about limit cells. For example, with wx = wy = 1000, n
    // = 100 and a requested cell of 1, the cell becomes 31.25 * 1.01 = 31.5625, floor(fx) = 31 and
    // the table is 32 by 32 = 1024.
    out.cell = std::max(out.cell, std::sqrt(wx * wy / limit) * 1.01);
    fx = wx / out.cell;
    fy = wy / out.cell;
  }
  // On a thin extent the square-cell estimate above still leaves one axis
  // with a huge number of columns; widen the cells until the table itself
  // fits the limit.
  while ((std::floor(fx) + 1.0) * (std::floor(fy) + 1.0) > limit) {
    out.cell *= 2.0;
    fx = wx / out.cell;
    fy = wy / out.cell;
  }
  out.nx = static_cast<long long>(std::floor(fx)) + 1;
  out.ny = static_cast<long long>(std::floor(fy)) + 1;
  return out;
}

long long grid_cell_coord(double v, double origin, double cell, long long count) {
  // Clamped while still a double: an infinite or huge offset never reaches
  // the integer conversion.
  const double c = std::floor((v - origin) / cell);
  // Negative and NaN offsets go to the first cell.
  if (!(c > 0.0)) return 0;
  // Offsets beyond the grid, including infinite ones, go to the last cell.
  if (c >= static_cast<double>(count - 1)) return count - 1;
  return static_cast<long long>(c);
}


GridHash::GridHash(std::span<const double> x, std::span<const double> y, double cell, Metric metric)
    : x_(x), y_(y), metric_(metric) {
  if (x.size() != y.size()) throw_length_mismatch();
  // Planar only: cell distances in coordinate units do not bound lon/lat distances.
  if (is_lonlat(metric)) {
    throw_error(VELMOR_E_INVALID_PARAMS, "The grid index needs planar coordinates.", "格网索引需要平面坐标。");
  }
  if (x.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw_error(VELMOR_E_INVALID_INPUT, "Too many points for the neighbour index.", "点数过多,无法建立邻域索引。");
  }
  const std::size_t n = x.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) {
      // The reported row is 1-based.
      const std::string row = std::to_string(i + 1);
      throw_error(VELMOR_E_INVALID_INPUT, "Coordinates contain missing or infinite values (row " + row + ").",
                  "坐标含有缺失值或无穷值(第 " + row + " 行)。");
    }
  }
  double max_x = 0.0, max_y = 0.0;
  if (n > 0) {
    min_x_ = max_x = x[0];
    min_y_ = max_y = y[0];
    for (std::size_t i = 1; i < n; ++i) {
      min_x_ = std::min(min_x_, x[i]);
      max_x = std::max(max_x, x[i]);
      min_y_ = std::min(min_y_, y[i]);
      max_y = std::max(max_y, y[i]);
    }
  }
  const GridLayout layout = grid_layout(min_x_, max_x, min_y_, max_y, cell, n);
  cell_ = layout.cell;
  nx_ = layout.nx;
  ny_ = layout.ny;
  const auto cells = static_cast<std::size_t>(nx_ * ny_);
  cell_start_.assign(cells + 1, 0);
  std::vector<long long> cell_of(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Cells are numbered row-major: column + nx * row.
    const long long c = cell_coord(x[i], min_x_, nx_) + nx_ * cell_coord(y[i], min_y_, ny_);
    cell_of[i] = c;
    ++cell_start_[static_cast<std::size_t>(c) + 1];
  }
  // After the prefix sum, cell c's ids are in ids_[cell_start_[c], cell_start_[c + 1]).
  for (std::size_t c = 0; c < cells; ++c) cell_start_[c + 1] += cell_start_[c];
  ids_.resize(n);
  std::vector<long long> fill(cell_start_.begin(), cell_start_.end() - 1);
  for (std::size_t i = 0; i < n; ++i) {
    // Filling in input order leaves each cell's ids ascending.
    ids_[static_cast<std::size_t>(fill[static_cast<std::size_t>(cell_of[i])]++)] = static_cast<std::int32_t>(i);
  }
}

long long GridHash::cell_coord(double v, double origin, long long count) const {
  return grid_cell_coord(v, origin, cell_, count);
}

void GridHash::within_point(double x, double y, double r, std::vector<int>& ids, std::vector<double>& dists) const {
  ids.clear();
  dists.clear();
  if (!(r >= 0.0) || ids_.empty()) return;
  // h is the half-width of the search square; the 1e-300 keeps it positive when r is 0.
  const double h = (metric_ == Metric::kSquaredEuclidean ? std::sqrt(r) : r) * 1.000000001 + 1e-300;
  // Clamping in cell_coord means a query off the grid still reaches the border cells.
  const long long c0 = cell_coord(x - h, min_x_, nx_), c1 = cell_coord(x + h, min_x_, nx_);
  const long long r0 = cell_coord(y - h, min_y_, ny_), r1 = cell_coord(y + h, min_y_, ny_);
  std::vector<DistId> kept;
  for (long long row = r0; row <= r1; ++row) {
    for (long long col = c0; col <= c1; ++col) {
      const auto c = static_cast<std::size_t>(col + nx_ * row);
      for (long long t = cell_start_[c]; t < cell_start_[c + 1]; ++t) {
        const int id = ids_[static_cast<std::size_t>(t)];
        const double d = metric_distance(metric_, x, y, x_[static_cast<std::size_t>(id)], y_[static_cast<std::size_t>(id)]);
        // r >= d drops NaN distances.
        if (r >= d) kept.emplace_back(d, id);
      }
    }
  }
  // The ids are distinct, so sorting by id alone gives one fixed order.
  std::sort(kept.begin(), kept.end(), [](const DistId& a, const DistId& b) { return a.second < b.second; });
  for (const DistId& p : kept) {
    ids.push_back(p.second);
    dists.push_back(p.first);
  }
}

void GridHash::within(long long i, double r, std::vector<int>& ids, std::vector<double>& dists) const {
  if (i < 0 || i >= static_cast<long long>(x_.size())) {
    ids.clear();
    dists.clear();
    return;
  }
  within_point(x_[static_cast<std::size_t>(i)], y_[static_cast<std::size_t>(i)], r, ids, dists);
}

}  // namespace velmor::spatial
