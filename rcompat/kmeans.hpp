// R's kmeans(x, centers, iter.max, nstart, algorithm): the same checks and
// messages, the same draws from the random stream for the initial centres,
// the same restarts and the same three algorithms, so that a clustering made
// here equals R's for the same data and seed.
//
// Matrices are stored column by column: x(i, j) at i + m * j, centre (l, j)
// at l + k * j.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "rcompat/random.hpp"
#include "rcompat/rwarning.hpp"

namespace velmor {
class Context;
}

extern "C" {
// Polled by the quick-transfer stage after each full pass; non-zero cancels.
typedef int (*velmor_kmns_hook)(void* arg);

// Hartigan and Wong's algorithm AS 136 as R's kmns runs it. Arrays are the
// caller's: a (m*p), c (k*p, initial centres in, final centres out), ic1, ic2,
// d (m), nc, an1, an2, ncp, itran, live, wss (k). itran[0] carries the step
// limit of the quick-transfer stage in; *iter the iteration limit in and the
// iterations used out. *ifault: 0 converged, 1 empty cluster after the
// initial assignment, 2 iteration limit, 3 k <= 1 or k >= m, 4 step limit,
// 99 cancelled through the hook (which may be null).
void velmor_kmns(const double* a, int m, int p, double* c, int k, int* ic1, int* ic2, int* nc, double* an1,
                 double* an2, int* ncp, double* d, int* itran, int* live, int* iter, double* wss, int* ifault,
                 velmor_kmns_hook hook, void* hook_arg);
}

namespace velmor::models {

enum class KmeansAlgorithm : std::int32_t {
  kHartiganWong = 0,
  kLloyd = 1,
  kForgy = 2,  // the same algorithm as Lloyd
  kMacQueen = 3,
};

// One run of one algorithm from one set of initial centres.
struct KmeansRun {
  std::vector<double> centers;
  std::vector<std::int32_t> cluster;
  std::vector<std::int32_t> size;
  std::vector<double> withinss;
  std::int32_t iter = 0;
  std::optional<std::int32_t> ifault;
};

// R's kmeans object.
struct KmeansResult {
  std::int32_t k = 0;
  std::int32_t p = 0;
  std::vector<std::int32_t> cluster;
  std::vector<double> centers;
  double totss = 0.0;
  std::vector<double> withinss;
  double tot_withinss = 0.0;
  double betweenss = 0.0;
  std::vector<std::int32_t> size;
  std::int32_t iter = 0;  // iter_max + 1 when the algorithm did not converge
  std::optional<std::int32_t> ifault;
  std::vector<RWarning> warnings;  // of all starts, in order
};

// kmeans(x, k, iter.max, nstart, algorithm) with centres drawn through the
// sampler (R's sample.int on the caller's stream). context may be null.
KmeansResult kmeans(const double* x, std::size_t x_count, std::int32_t m, std::int32_t p, std::int32_t k,
                    const velmor::r::SampleIntFn& sampler, std::int32_t iter_max, std::int32_t nstart,
                    KmeansAlgorithm algorithm, Context* context);

// kmeans(x, centers, iter.max, algorithm) from the given k initial centres.
KmeansResult kmeans_with_centers(const double* x, std::size_t x_count, std::int32_t m, std::int32_t p,
                                 const double* centers, std::size_t centers_count, std::int32_t k,
                                 std::int32_t iter_max, KmeansAlgorithm algorithm, Context* context);

// The steps of the front end, in the order it takes them.
void check_kmeans_matrix(std::size_t x_count, std::int32_t m, std::int32_t p);
void check_iter_max(std::int32_t iter_max);
// k 0-based row numbers of n rows from one call of the sampler.
std::vector<std::int64_t> draw_centers(const velmor::r::SampleIntFn& sampler, std::int64_t n, std::int64_t k);
// 0-based numbers of the first occurrence of each distinct row, in row order.
std::vector<std::int64_t> unique_rows(const double* x, std::size_t x_count, std::int32_t m, std::int32_t p);

// The restarts: one run on `centers`, then nstart - 1 runs from centres drawn
// from `distinct` (mm rows, column by column) when that table is given.
KmeansResult kmeans_starts(KmeansAlgorithm method, const double* x, std::int32_t m, std::int32_t p,
                           std::vector<double> centers, std::int32_t k, std::int32_t iter_max, std::int32_t nstart,
                           const std::vector<double>* distinct, std::int32_t mm,
                           const velmor::r::SampleIntFn* sampler, Context* context);

// R's do_one: one run of the method, its warnings appended to `warnings`.
KmeansRun kmeans_run(KmeansAlgorithm method, const double* x, std::int32_t m, std::int32_t p,
                     std::vector<double> centers, std::int32_t k, std::int32_t iter_max,
                     std::vector<RWarning>& warnings, Context* context);

// R's C routines kmeans_Lloyd and kmeans_MacQueen on run.centers; they fill
// run.cluster, run.size, run.withinss and run.iter.
void kmeans_Lloyd(const double* x, std::int32_t m, std::int32_t p, std::int32_t k, std::int32_t iter_max,
                  KmeansRun& run);
void kmeans_MacQueen(const double* x, std::int32_t m, std::int32_t p, std::int32_t k, std::int32_t iter_max,
                     KmeansRun& run);

void warn_empty_cluster(std::vector<RWarning>& warnings);

// The Hartigan-Wong hook: arg is the run's Context; asks its poll_cancel.
int kmeans_cancel_hook(void* context);

}  // namespace velmor::models
