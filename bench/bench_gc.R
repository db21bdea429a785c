# R's loess on the data of the gc curve step (no packaged peer computes the
# geocomplexity itself): the GC of each of the two variables against the
# variable, as bench_gc.cpp wrote them, with the settings of the curve on all
# points and the prediction on its 200-point grid. Rscript bench/bench_gc.R
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "bench_common.R"))
dir <- Sys.getenv("VELMOR_BENCH_DIR")
ctl <- loess.control(surface = "interpolate", statistics = "approximate", trace.hat = "approximate", cell = 0.2)
curve <- function(x, g) {
  fit <- loess(g ~ x, span = 0.75, degree = 2, family = "gaussian", control = ctl)
  predict(fit, data.frame(x = seq(min(x), max(x), length.out = 200)))
}
for (n in c(200000L, 1000000L)) {
  path <- file.path(dir, sprintf("gc_curve_%d.csv", n))
  if (!file.exists(path)) next
  d <- read.csv(path)
  seconds <- best_elapsed(1, function() {
    curve(d$x1, d$gc1)
    curve(d$x2, d$gc2)
  })
  cat(sprintf("loess curves of two variables, n = %d: %.3f s\n", n, seconds))
  peer("gc_curve_package", n, seconds)
}
