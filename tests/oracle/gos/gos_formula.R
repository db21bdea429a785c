# The gos kernel in base R, from its formulas: per covariate the spread over
# training and prediction values together, the bandwidth from the summed
# squared differences, the minimum similarity over covariates, the type-7
# threshold at 1 - kappa, the similarity-weighted mean of the kept samples
# and 1 - the type-7 quantiles of the kept similarities at the six levels.
# Returns one row per point: the prediction, then the six uncertainties.
zeta <- c(0.9, 0.95, 0.99, 0.995, 0.999, 1)
gos_formula <- function(train, y, pts, kappa, covs) {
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
