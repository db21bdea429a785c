# Rough reference for bench_gos: the base-R formulas of the gos kernel
# (tests/oracle/gos/gos_formula.R) predicting 5 000 points from 2 000 training
# samples with 4 covariates at one kappa (0.05). No packaged peer of the whole
# method exists.
here <- dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "bench_common.R"))
source(file.path(here, "..", "tests", "oracle", "gos", "gos_formula.R"))
set.seed(11)
n <- 2000; m <- 5000
covs <- c("a", "b", "c", "d")
mk <- function(k) as.data.frame(setNames(replicate(4, runif(k, 0, 5), simplify = FALSE), covs))
train <- mk(n); pts <- mk(m)
y <- rowSums(train) + rnorm(n)
peer("gos_kernel_formula", "2000x4x5000", best_elapsed(1, function() gos_formula(train, y, pts, 0.05, covs)))
