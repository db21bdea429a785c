# Expected numbers for the spatial primitives tests.
# Run from this directory: Rscript make_fixtures.R  (needs sp, spdep; proj-bin)
suppressPackageStartupMessages({ library(sp); library(spdep) })
f17 <- function(x) ifelse(is.na(x), "NA", sprintf("%.17g", x))

set.seed(20261214)
n <- 40
lon <- round(runif(n, -179, 179), 6)
lat <- round(runif(n, -80, 80), 6)
# A few close and special pairs.
lon <- c(lon, 10, 10.000001, 0, 1, 0, 0)
lat <- c(lat, 45, 45, 0, 0, 0, 1)
pts <- data.frame(x = lon, y = lat)
write.csv(data.frame(x = f17(lon), y = f17(lat)), "points_lonlat.csv", row.names = FALSE, quote = FALSE)

# Great-circle distances of every pair by sp (kind 0 reference).
D <- spDists(as.matrix(pts), longlat = TRUE)
idx <- expand.grid(j = seq_len(nrow(pts)), i = seq_len(nrow(pts)))
write.csv(data.frame(i = idx$i - 1, j = idx$j - 1, d = f17(D[cbind(idx$i, idx$j)])),
          "spdists_lonlat.csv", row.names = FALSE, quote = FALSE)

# The separately rounded form with small-angle guards (kind 1), written out
# in R's vectorised arithmetic.
gc_guarded <- function(lon1, lat1, lon2, lat2) {
  deg <- 0.017453292519943295
  G <- ((lat1 - lat2) * 0.5) * deg
  F <- ((lat1 + lat2) * 0.5) * deg
  L <- ((lon1 - lon2) * 0.5) * deg
  gs <- function(t) ifelse(t == 0, 0, ifelse(abs(t) > 2.5809568279517847e-8, sin(t), t))
  gcs <- function(t) ifelse(t == 0, 1, ifelse(abs(t) < 2.2719845192922352e-4, (t * t) * -0.5 + 1, cos(t)))
  sG <- gs(G); cG <- gcs(G); sF <- gs(F); cF <- gcs(F); sL <- gs(L); cL <- gcs(L)
  sG2 <- sG * sG; cG2 <- cG * cG; sF2 <- sF * sF; cF2 <- cF * cF; sL2 <- sL * sL; cL2 <- cL * cL
  S <- cF2 * sL2 + sG2 * cL2
  C <- sF2 * sL2 + cG2 * cL2
  m <- sqrt(S / C)
  w <- ifelse(m == 0, 0, ifelse(abs(m) > 1.8250120749944284e-8, atan(m), m))
  R <- sqrt(S * C) / w
  D <- (w + w) * 6378.137
  R3 <- R * 3
  H1 <- (R3 - 1) / (C + C)
  H2 <- (R3 + 1) / (S + S)
  f <- 0.0033528106647474805
  T <- (cG2 * (sF2 * (H1 * f)) + 1) - sG2 * (cF2 * (H2 * f))
  d <- D * T
  ifelse(is.finite(d), d, 0)
}
g <- gc_guarded(lon[idx$i], lat[idx$i], lon[idx$j], lat[idx$j])
write.csv(data.frame(i = idx$i - 1, j = idx$j - 1, d = f17(g)), "gcdist_guarded.csv", row.names = FALSE, quote = FALSE)

# Planar distances: separately rounded Euclidean (kind 4) and its square (kind 5).
set.seed(7)
m <- 30
px <- c(runif(m, -1000, 1000), 3, 0)
py <- c(runif(m, -1e5, 1e5) / 7, 4, 0)
write.csv(data.frame(x = f17(px), y = f17(py)), "points_planar.csv", row.names = FALSE, quote = FALSE)
pidx <- expand.grid(j = seq_along(px), i = seq_along(px))
dx <- px[pidx$i] - px[pidx$j]; dy <- py[pidx$i] - py[pidx$j]
write.csv(data.frame(i = pidx$i - 1, j = pidx$j - 1, plain = f17(sqrt(dx * dx + dy * dy)),
                     sq = f17((px[pidx$j] - px[pidx$i])^2 + (py[pidx$j] - py[pidx$i])^2)),
          "dist_planar.csv", row.names = FALSE, quote = FALSE)

# spdep's knearneigh without the kd tree: planar (ties included) and longlat.
set.seed(11)
q <- 60
kx <- c(round(runif(q, 0, 20)), 5, 5, 5)   # integer grid: many tied distances
ky <- c(round(runif(q, 0, 20)), 5, 5, 6)
write.csv(data.frame(x = f17(kx), y = f17(ky)), "knn_planar_points.csv", row.names = FALSE, quote = FALSE)
for (k in c(1, 4, 9)) {
  nn <- knearneigh(cbind(kx, ky), k = k, longlat = FALSE, use_kd_tree = FALSE)$nn
  write.table(nn, sprintf("knn_planar_k%d.csv", k), sep = ",", row.names = FALSE, col.names = FALSE)
}
for (k in c(1, 5)) {
  nn <- knearneigh(cbind(lon[1:n], lat[1:n]), k = k, longlat = TRUE, use_kd_tree = FALSE)$nn
  write.table(nn, sprintf("knn_lonlat_k%d.csv", k), sep = ",", row.names = FALSE, col.names = FALSE)
}
