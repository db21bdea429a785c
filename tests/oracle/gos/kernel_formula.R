# Expected predictions and uncertainties of the gos similarity kernel, written
# from the kernel's formulas in base R: per covariate the spread over training
# and prediction values, the bandwidth from the summed squared differences,
# the minimum similarity over covariates, the type-7 threshold at 1 - kappa,
# the weighted mean of the kept samples and 1 - quantile of the kept ones.
# Writes kernel_train.csv, kernel_points.csv and kernel_expected.csv.
set.seed(47)
n <- 200; m <- 50
train <- data.frame(x1 = runif(n, 0, 10), x2 = rnorm(n, 5, 2), x3 = rexp(n, 0.5))
train$y <- 3 * train$x1 - 2 * train$x2 + train$x3^1.5 + rnorm(n)
pts <- data.frame(x1 = runif(m, 0, 10), x2 = rnorm(m, 5, 2), x3 = rexp(m, 0.5))
covs <- c("x1", "x2", "x3")
zeta <- c(0.9, 0.95, 0.99, 0.995, 0.999, 1)
kappas <- c(0.01, 0.05, 0.2, 1)

gos_formula <- function(train, y, pts, kappa) {
  sigma <- sapply(covs, function(v) sd(c(train[[v]], pts[[v]])))
  out <- matrix(NA_real_, nrow(pts), 7)
  for (p in seq_len(nrow(pts))) {
    s <- rep(Inf, nrow(train))
    for (v in covs) {
      d <- pts[[v]][p] - train[[v]]
      S <- sum(d^2)
      h <- 2 * (sigma[[v]]^2 / sqrt(S / nrow(pts)))^2
      s <- pmin(s, exp(-d^2 / h))
    }
    q <- quantile(s, 1 - kappa, type = 7, names = FALSE)
    keep <- s >= q
    out[p, 1] <- sum(s[keep] * y[keep]) / sum(s[keep])
    out[p, 2:7] <- 1 - quantile(s[keep], zeta, type = 7, names = FALSE)
  }
  out
}

write17 <- function(d, file) {
  write.csv(as.data.frame(lapply(d, function(v) sprintf("%.17g", v))), file, row.names = FALSE, quote = FALSE)
}
write17(train, "kernel_train.csv")
write17(pts, "kernel_points.csv")
rows <- NULL
for (k in kappas) {
  r <- gos_formula(train, train$y, pts, k)
  rows <- rbind(rows, data.frame(kappa = k, point = seq_len(m), pred = r[, 1], u90 = r[, 2], u95 = r[, 3],
                                 u99 = r[, 4], u995 = r[, 5], u999 = r[, 6], u100 = r[, 7]))
}
write17(rows, "kernel_expected.csv")
