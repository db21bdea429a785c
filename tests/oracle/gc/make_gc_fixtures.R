# Fixtures of the gc numerics: 200 lon/lat points with two variables, spdep's
# k-nearest-neighbour table of them, the local complexity evaluated straight
# from its definition (both variants), and base R's curves, bins and bands.
# Run from this folder: Rscript make_gc_fixtures.R
suppressPackageStartupMessages(library(spdep))
set.seed(35)
n <- 200
k <- 6
lon <- round(runif(n, 100, 112), 4)
lat <- round(runif(n, 20, 31), 4)
w <- round(sin(lon / 2) + cos(lat / 3) + rnorm(n, 0, 0.3), 4)   # no missing value
v <- round(lon * 0.3 - lat * 0.2 + rnorm(n, 0, 1), 4)
v[c(7, 41, 99, 150, 188)] <- NA                                 # package variant skips these
f17 <- function(x) ifelse(is.na(x), "NA", sprintf("%.17g", x))
write.csv(data.frame(lon = lon, lat = lat, v = f17(v), w = f17(w)), "points.csv", row.names = FALSE, quote = FALSE)

nn <- knearneigh(cbind(lon, lat), k = k, longlat = TRUE)$nn
write.csv(as.data.frame(nn), "knn.csv", row.names = FALSE, quote = FALSE)

# The statistic from its definition; N(i) ascending for package, in distance
# order for calculator.
complexity <- function(z, package) {
  sapply(seq_len(n), function(i) {
    Ni <- if (package) sort(nn[i, ]) else nn[i, ]
    S <- if (package) sum(z[Ni], na.rm = TRUE) else sum(z[Ni])
    T <- 0
    for (t in Ni) {
      C <- Ni[Ni %in% nn[t, ]]
      if (length(C) == 0) next
      vals <- z[C]
      if (package) vals <- vals[!is.na(vals)]
      T <- T + z[t] * mean(vals)
    }
    -(1 / k) * z[i] * S - (1 / k) * T
  })
}
zv <- (v - mean(v, na.rm = TRUE)) / sd(v, na.rm = TRUE)
zw <- (w - mean(w)) / sd(w)
raw_pkg <- complexity(zv, TRUE)
raw_pkg_w <- complexity(zw, TRUE)
raw_calc <- complexity(zw, FALSE)
unit <- function(r) { lo <- min(r, na.rm = TRUE); hi <- max(r, na.rm = TRUE); (r - lo) / (hi - lo) }
gc_pkg <- unit(raw_pkg)
gc_calc <- unit(raw_calc)
write.csv(data.frame(raw_pkg = f17(raw_pkg), gc_pkg = f17(gc_pkg), raw_pkg_w = f17(raw_pkg_w),
                     raw_calc = f17(raw_calc), gc_calc = f17(gc_calc)),
          "complexity.csv", row.names = FALSE, quote = FALSE)

# Curves: GC of w against w, two GC values left out as missing.
y <- gc_calc
y[c(3, 50)] <- NA
grid <- seq(min(w), max(w), length.out = 200)
ctl <- function(th) loess.control(surface = "interpolate", statistics = "approximate", trace.hat = th, cell = 0.2,
                                  iterations = 4)
keep <- !is.na(y)
fit_exact <- loess(y ~ x, data = data.frame(x = w[keep], y = y[keep]), span = 0.75, degree = 2,
                   family = "gaussian", control = ctl("exact"))
fit_approx <- loess(y ~ x, data = data.frame(x = w[keep], y = y[keep]), span = 0.75, degree = 2,
                    family = "gaussian", control = ctl("approximate"))
write.csv(data.frame(x = f17(grid), exact = f17(predict(fit_exact, data.frame(x = grid))),
                     approx = f17(predict(fit_approx, data.frame(x = grid)))),
          "curve.csv", row.names = FALSE, quote = FALSE)

# Quantile bins of w with the mean GC per bin.
probs <- (0:20) * 0.05
br <- unique(sort(quantile(w, probs, na.rm = TRUE, names = FALSE)))
code <- .bincode(w, br, right = TRUE, include.lowest = TRUE)
bins <- NULL
for (j in seq_len(length(br) - 1)) {
  xs <- w[!is.na(code) & code == j]
  if (length(xs) == 0) next
  g <- y[!is.na(code) & code == j]
  g <- g[!is.na(g)]
  m <- if (length(g) > 0) mean(g) else NA
  hw <- if (length(g) >= 2) qt(0.975, length(g) - 1) * sd(g) / sqrt(length(g)) else NA
  bins <- rbind(bins, data.frame(bin = j, n = length(g), x = mean(xs), gc = m, half_width = hw))
}
write.csv(data.frame(bin = bins$bin, n = bins$n, x = f17(bins$x), gc = f17(bins$gc),
                     half_width = f17(bins$half_width)),
          "bins.csv", row.names = FALSE, quote = FALSE)

# The curve through the bin means with its band.
bgrid <- seq(min(bins$x), max(bins$x), length.out = 200)
bfit <- loess(gc ~ x, data = bins, span = 0.75, degree = 2, family = "gaussian", control = ctl("exact"))
p <- predict(bfit, data.frame(x = bgrid), se = TRUE)
tq <- qt(0.975, bfit$one.delta^2 / bfit$two.delta)
write.csv(data.frame(x = f17(bgrid), fit = f17(p$fit), lower = f17(p$fit - tq * p$se.fit),
                     upper = f17(tq * p$se.fit + p$fit), df = f17(p$df)),
          "bin_curve.csv", row.names = FALSE, quote = FALSE)

# Straight lines with confidence bands: the bin means, and a constant x
# (rank-deficient: the line is the intercept).
band <- function(x, y, grid) {
  fit <- lm(y ~ x)
  suppressWarnings(predict(fit, data.frame(x = grid), interval = "confidence", level = 0.95))
}
b1 <- band(bins$x, bins$gc, bgrid)
xc <- rep(2.5, 6)
yc <- c(0.1, 0.4, 0.35, 0.2, 0.6, 0.3)
cgrid <- seq(2, 3, length.out = 5)
b2 <- band(xc, yc, cgrid)
write.csv(data.frame(case = c(rep("bins", 200), rep("constant", 5)), x = f17(c(bgrid, cgrid)),
                     fit = f17(c(b1[, "fit"], b2[, "fit"])), lower = f17(c(b1[, "lwr"], b2[, "lwr"])),
                     upper = f17(c(b1[, "upr"], b2[, "upr"]))),
          "line_band.csv", row.names = FALSE, quote = FALSE)
