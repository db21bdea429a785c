# Empirical semivariogram and exponential grid fit of the lisp "calculator"
# path, written out in base R: pairs from dist(), R's breaks and .bincode,
# mean per bin, then 400 log-even ranges with weighted lsfit.
set.seed(38)
n <- 80
x <- runif(n, 0, 60000)
y <- runif(n, 0, 40000)
z <- sin(x / 2500) + cos(y / 2000) + rnorm(n, sd = 0.3)
write.csv(data.frame(x = sprintf("%.17g", x), y = sprintf("%.17g", y), z = sprintf("%.17g", z)),
          "variogram_points.csv", row.names = FALSE, quote = FALSE)

nbins <- 12
d_all <- as.vector(dist(cbind(x, y))) / 1000
cutoff <- max(d_all) / 4
ij <- which(lower.tri(matrix(0, n, n)), arr.ind = TRUE)
g_all <- 0.5 * (z[ij[, 1]] - z[ij[, 2]])^2
keep <- d_all > 0 & d_all <= cutoff
d <- d_all[keep]
g <- g_all[keep]
breaks <- seq(0, cutoff, length.out = nbins + 1)
code <- .bincode(d, breaks, TRUE, TRUE)
vd <- c(); vg <- c(); vn <- c()
for (b in seq_len(nbins)) {
  s <- code == b
  if (any(s)) {
    gm <- mean(g[s])
    if (!is.nan(gm)) { vd <- c(vd, mean(d[s])); vg <- c(vg, gm); vn <- c(vn, sum(s)) }
  }
}
write.csv(data.frame(cutoff = sprintf("%.17g", cutoff), nbins = nbins), "variogram_setup.csv",
          row.names = FALSE, quote = FALSE)
write.csv(data.frame(dist = sprintf("%.17g", vd), gamma = sprintf("%.17g", vg), np = vn),
          "variogram_bins.csv", row.names = FALSE, quote = FALSE)

fit_grid <- function(dist, gamma, np) {
  w <- np / dist^2
  maxd <- max(dist)
  a_grid <- exp(seq(log(maxd / 500), log(maxd), length.out = 400))
  best <- NULL
  for (a in a_grid) {
    X <- cbind(1, 1 - exp(-dist / a))
    cf <- lsfit(X, gamma, wt = w, intercept = FALSE, tolerance = 1e-7)$coefficients
    c0 <- cf[1]; cc <- cf[2]
    if (cc > 0) {
      if (c0 < 0) c0 <- 0
      rss <- sum(w * (gamma - X %*% c(c0, cc))^2)
      if (is.null(best) || rss < best$rss) best <- list(c0 = c0, c = cc, a = a, rss = rss)
    }
  }
  best
}
f <- fit_grid(vd, vg, vn)
write.csv(data.frame(c0 = sprintf("%.17g", f$c0), c = sprintf("%.17g", f$c), a_par = sprintf("%.17g", f$a),
                     rss = sprintf("%.17g", f$rss)), "variogram_fit.csv", row.names = FALSE, quote = FALSE)
