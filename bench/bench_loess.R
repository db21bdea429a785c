# R's loess on the data of bench_loess.cpp: Rscript bench/bench_loess.R
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "bench_common.R"))
repeats <- 3L
set.seed(3)
x <- runif(20000); y <- sin(2 * pi * x) + rnorm(20000, sd = 0.3)
x1 <- runif(5000); x2 <- runif(5000); y2 <- sin(2 * pi * x1) * cos(3 * x2) + rnorm(5000, sd = 0.3)
cases <- list(
  loess_1d_gaussian = function() loess(y ~ x),
  loess_2d_gaussian = function() loess(y2 ~ x1 + x2),
  loess_2d_symmetric = function() loess(y2 ~ x1 + x2, family = "symmetric"))
cat(sprintf("%-20s %8s %10s %12s %12s\n", "kernel", "n", "best s", "enp", "s"))
for (kernel in names(cases)) {
  seconds <- best_elapsed(repeats, function() fit <<- cases[[kernel]]())
  cat(sprintf("%-20s %8d %10.4f %12.6f %12.6f\n", kernel, fit$n, seconds, fit$enp, fit$s))
  peer(kernel, fit$n, seconds)
}
