# Rough reference for bench_gos: the base-R formula script of the gos kernel
# (tests/oracle/gos/kernel_formula.R) predicting 5 000 points from 2 000
# training samples with 4 covariates at one κ (0.05). No packaged peer of the
# whole method is used.
source(file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))), "bench_common.R"))
set.seed(11)
n <- 2000; m <- 5000
covs <- c("a", "b", "c", "d")
mk <- function(k) as.data.frame(setNames(replicate(4, runif(k, 0, 5), simplify = FALSE), covs))
train <- mk(n); pts <- mk(m)
y <- rowSums(train) + rnorm(n)
zeta <- c(0.9, 0.95, 0.99, 0.995, 0.999, 1)
gos_formula <- function(kappa) {
  sigma <- sapply(covs, function(v) sd(c(train[[v]], pts[[v]])))
  out <- matrix(NA_real_, m, 7)
  for (p in seq_len(m)) {
    s <- rep(Inf, n)
    for (v in covs) {
      d <- pts[[v]][p] - train[[v]]
      h <- 2 * (sigma[[v]]^2 / sqrt(sum(d^2) / m))^2
      s <- pmin(s, exp(-d^2 / h))
    }
    q <- quantile(s, 1 - kappa, type = 7, names = FALSE)
    keep <- s >= q
    out[p, 1] <- sum(s[keep] * y[keep]) / sum(s[keep])
    out[p, 2:7] <- 1 - quantile(s[keep], zeta, type = 7, names = FALSE)
  }
  out
}
peer("gos_kernel_formula", "2000x4x5000", best_elapsed(1, function() gos_formula(0.05)))
