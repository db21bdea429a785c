# Expected values of the sda generator and of the great-circle distance.
# Distances use the same operations in the same order as the worker, so they
# agree bit for bit; quantiles are R's own quantile(type = 7).
# Run from this folder: Rscript sda_oracle.R
set.seed(53)
k <- 0.017453292519943295
gc_km <- function(lon1, lat1, lon2, lat2) {
  l1 <- lon1 * k; p1 <- lat1 * k; l2 <- lon2 * k; p2 <- lat2 * k
  s1 <- sin((p2 - p1) * 0.5); s2 <- sin((l2 - l1) * 0.5)
  h <- s1 * s1 + (s2 * s2) * (cos(p1) * cos(p2))
  h <- pmin(h, 1)
  d <- 2 * atan2(sqrt(h), sqrt(1 - h))
  d * 6378137 / 1000
}
num <- function(v) ifelse(is.na(v) & !is.nan(v), "NA", sprintf("%.17g", v))

# 300 samples, 5000 cells over about 1.5 x 1.5 degrees.
ns <- 300; nc <- 5000
sx <- runif(ns, 100, 101.5); sy <- runif(ns, 30, 31.5)
gx <- runif(nc, 99.9, 101.6); gy <- runif(nc, 29.9, 31.6)
gx[1] <- sx[1]; gy[1] <- sy[1]                 # a cell at the first sample itself
a <- round(rnorm(nc, 100, 20), 1)              # ties are frequent
b <- rexp(nc) * 10
a[sample(nc, 150)] <- NaN
b[sample(nc, 100)] <- NA
b[sample(nc, 40)] <- Inf
b[sample(nc, 40)] <- -Inf
# Third radius: exactly the distance from sample 1 to cell 2.
radii <- c(5, 20, gc_km(sx[1], sy[1], gx[2], gy[2]))
taus <- (0:10) * 0.1
write.csv(data.frame(x = num(sx), y = num(sy)), "sda_samples.csv", row.names = FALSE, quote = FALSE)
write.csv(data.frame(x = num(gx), y = num(gy), a = num(a), b = num(b)), "sda_cells.csv", row.names = FALSE,
          quote = FALSE)
writeLines(num(radii), "sda_radii.txt")

rows <- list()
for (i in seq_len(ns)) {
  d <- gc_km(sx[i], sy[i], gx, gy)
  for (cv in c("a", "b")) {
    v <- get(cv)
    for (r in seq_along(radii)) {
      w <- v[d < radii[r] & !is.na(v)]
      q <- if (length(w)) quantile(w, taus, type = 7, names = FALSE) else rep(NA_real_, length(taus))
      rows[[length(rows) + 1]] <- data.frame(sample = i - 1, covariate = cv, radius = r - 1,
                                             tau = 0:10, value = num(q))
    }
  }
}
write.csv(do.call(rbind, rows), "sda_expected.csv", row.names = FALSE, quote = FALSE)

# Distances: the same operations (bit for bit) and geosphere's haversine.
library(geosphere)
px <- c(0, 10, -179.9, 179.9, 359, 0, 45, 100.25)
py <- c(0, 20, 10, -10, 89.9, -90, 90, 30.5)
qx <- c(0, 11, 179.9, -179.9, -1, 0, -135, 100.26)
qy <- c(0.5, 21, 10.1, -10, 89.9, 90, 90, 30.5)
write.csv(data.frame(x1 = num(px), y1 = num(py), x2 = num(qx), y2 = num(qy),
                     same_ops = num(gc_km(px, py, qx, qy)),
                     geosphere = num(distHaversine(cbind(px, py), cbind(qx, qy), r = 6378137) / 1000)),
          "great_circle.csv", row.names = FALSE, quote = FALSE)
