# Expected local values of the dsi local phase on 60 points, written from
# the formulas of the local windows: window Moran's I with each member's lag
# over all its global neighbours, the normal test over the window's own
# links, q over the window, and the shares. Base R plus spdep's knearneigh
# for the neighbour ids. Run from this directory: Rscript make_local.R
suppressPackageStartupMessages(library(spdep))
f17 <- function(x) ifelse(is.na(x), "NA", sprintf("%.17g", x))
set.seed(60)
n <- 60
lon <- round(runif(n, 140, 150), 6)
lat <- round(runif(n, -35, -25), 6)
y <- sin(lon / 1.5) + 0.3 * cos(lat) + rnorm(n, 0, 0.05)
r <- 0.5 * sin(lon / 1.5) + rnorm(n, 0, 0.2)
y[c(7, 8)] <- c(2.5, 2.5)
g <- as.integer(cut(lon, c(-Inf, 142.5, 145, 147.5, Inf)))   # four strata along longitude
write.csv(data.frame(lon = f17(lon), lat = f17(lat), y = f17(y), r = f17(r), g = g), "local_points.csv",
          row.names = FALSE, quote = FALSE)

kk <- 5
nb <- lapply(seq_len(n), function(i) knearneigh(cbind(lon, lat), k = kk, longlat = TRUE, use_kd_tree = FALSE)$nn[i, ])
NB <- knearneigh(cbind(lon, lat), k = kk, longlat = TRUE, use_kd_tree = FALSE)$nn

wmoran <- function(x, W) {
  xm <- mean(x[W]); z <- x[W] - xm
  lag <- sapply(W, function(a) (1 / kk) * sum(x[NB[a, ]] - xm))
  zz <- sum(z * z)
  if (!(zz > 0) || all(abs(z) < 2^-26)) return(NA_real_)
  sum(z * lag) / zz
}
wp <- function(x, W) {
  m <- length(W); t <- 1 / kk; xm <- mean(x[W])
  S0 <- 0; S1 <- 0; C <- 0; rs <- setNames(numeric(m), W); cs <- rs
  for (a in W) for (b in NB[a, ]) if (b %in% W) {
    S0 <- S0 + t
    S1 <- S1 + t * (if (a %in% NB[b, ]) 2 * t else t)
    rs[as.character(a)] <- rs[as.character(a)] + t
    cs[as.character(b)] <- cs[as.character(b)] + t
    C <- C + (x[a] - xm) * (x[b] - xm)
  }
  Z <- sum((x[W] - xm)^2)
  if (!(S0 > 0 && Z > 0)) return(1)
  S2 <- sum((rs + cs)^2)
  I <- (m / S0) * (t * C) / Z; E <- -1 / (m - 1)
  V <- (m^2 * S1 - m * S2 + 3 * S0^2) / ((m^2 - 1) * S0^2) - E^2
  if (!(V > 0)) return(1)
  pnorm((I - E) / sqrt(V), lower.tail = FALSE)
}
wq <- function(x, W) {
  v <- x[W]; gg <- g[W]; sst <- sum((v - mean(v))^2)
  if (!(sst > 0)) return(NA_real_)
  1 - sum(tapply(v, gg, function(u) sum((u - mean(u))^2))) / sst
}
local_values <- function(W) {
  Iy <- wmoran(y, W); qy <- wq(y, W)
  ea <- NA_real_; eh <- NA_real_
  if (length(W) >= 4 && wp(y, W) < 0.05) {
    Ir <- wmoran(r, W)
    if (!is.na(Iy) && Iy > 1e-8 && !is.na(Ir)) ea <- (Iy - Ir) / Iy
  }
  if (!is.na(qy) && qy > 0.05) { qr <- wq(r, W); if (!is.na(qr)) eh <- (qy - qr) / qy }
  L <- c(ea, eh); L <- L[!is.na(L)]
  c(length(W), ea, eh, if (length(L)) max(L) else NA_real_)
}

local_n <- 12
kw <- local_n - 1
NBW <- knearneigh(cbind(lon, lat), k = kw, longlat = TRUE, use_kd_tree = FALSE)$nn
D <- spDists(cbind(lon, lat), longlat = TRUE)
rows <- list()
for (kappa in c(0, 300)) {
  for (i in seq_len(n)) {
    W <- integer(0)
    if (kappa > 0) { W <- which(seq_len(n) == i | D[i, ] <= kappa); if (length(W) < local_n) W <- integer(0) }
    if (!length(W)) W <- c(i, NBW[i, ])
    v <- local_values(W)
    rows[[length(rows) + 1]] <- data.frame(kappa = kappa, i = i - 1, window_n = v[1], eta_a = f17(v[2]),
                                           eta_h = f17(v[3]), dsi = f17(v[4]))
  }
}
write.csv(do.call(rbind, rows), "local_values.csv", row.names = FALSE, quote = FALSE)
