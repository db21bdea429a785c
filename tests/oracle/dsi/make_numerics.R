# Expected numbers for the dsi numerics tests (neighbours, weights, Moran,
# tree and k-means stratification, q, accuracy, make.unique).
# Run from this directory: Rscript make_numerics.R  (needs spdep, sf, rpart)
suppressPackageStartupMessages({ library(spdep); library(sf); library(rpart) })
f17 <- function(x) ifelse(is.na(x), "NA", sprintf("%.17g", x))

set.seed(20261214)
n <- 300
lon <- round(runif(n, 113, 153), 6)
lat <- round(runif(n, -43, -11), 6)
y <- sin(lon / 4) + cos(lat / 3) + rnorm(n, 0, 0.3)
r1 <- y - (sin(lon / 4) + rnorm(n, 0, 0.1))      # keeps the latitude signal
r2 <- rnorm(n, 0, 0.5)                            # no structure left
p1 <- round(lon + rnorm(n, 0, 2), 3)
p2 <- round(lat * 2 + rnorm(n, 0, 3), 3)
pc <- rep(5, n)                                   # a constant predictor
write.csv(data.frame(lon = f17(lon), lat = f17(lat), y = f17(y), r1 = f17(r1), r2 = f17(r2),
                     p1 = f17(p1), p2 = f17(p2), pc = f17(pc)),
          "points.csv", row.names = FALSE, quote = FALSE)

# Neighbour ids (0-based) of the great-circle kinds and of EPSG:3577.
pts <- st_as_sf(data.frame(lon = lon, lat = lat), coords = c("lon", "lat"), crs = 4326)
xy3577 <- st_coordinates(st_transform(pts, 3577))
for (k in c(1, 8)) {
  nn <- knearneigh(cbind(lon, lat), k = k, longlat = TRUE, use_kd_tree = FALSE)$nn - 1L
  write.table(nn, sprintf("knn_lonlat_k%d.csv", k), sep = ",", row.names = FALSE, col.names = FALSE)
  nn <- knearneigh(xy3577, k = k, longlat = FALSE, use_kd_tree = FALSE)$nn - 1L
  write.table(nn, sprintf("knn_albers_k%d.csv", k), sep = ",", row.names = FALSE, col.names = FALSE)
}

# Weight constants and Moran's test on great-circle neighbours.
rows <- list()
for (k in c(4, 8)) {
  lw <- nb2listw(knn2nb(knearneigh(cbind(lon, lat), k = k, longlat = TRUE, use_kd_tree = FALSE)), style = "W")
  sc <- spweights.constants(lw)
  rows[[length(rows) + 1]] <- data.frame(k = k, what = c("S1", "S2"), value = f17(c(sc$S1, sc$S2)))
  for (v in c("y", "r1", "r2")) {
    mt <- moran.test(get(v), lw, randomisation = TRUE, alternative = "greater")
    rows[[length(rows) + 1]] <- data.frame(k = k, what = c(paste0("I_", v), paste0("p_", v)),
                                           value = f17(c(mt$estimate[[1]], mt$p.value)))
  }
}
write.csv(do.call(rbind, rows), "moran.csv", row.names = FALSE, quote = FALSE)

# Regression tree: leaf rows of rpart's frame, without and with 10-fold
# cross-validation (folds drawn after set.seed(42)).
ctl <- function(xval) rpart.control(cp = 0.01, maxcompete = 4, maxsurrogate = 5, usesurrogate = 2,
                                    xval = xval, surrogatestyle = 0, maxdepth = 30)
d <- data.frame(y = y, p1 = p1, p2 = p2)
w0 <- rpart(y ~ p1 + p2, data = d, method = "anova", control = ctl(0))$where
set.seed(42)
w10 <- rpart(y ~ p1 + p2, data = d, method = "anova", control = ctl(10))$where
codes <- match(w0, sort(unique(w0)))
write.csv(data.frame(where0 = w0, where10 = w10, code = codes), "rpart_where.csv", row.names = FALSE, quote = FALSE)
writeLines(paste(sort(unique(w0)), collapse = ","), "rpart_names.txt")

# k-means of the scaled predictors (the constant one scales to NaN, set to 0),
# k = min(max(floor(n / 10), 2), 6) = 6, for four seeds. Under seed 2026 two
# starts reach the best partition with totals equal in x86 R's arithmetic, so
# which labelling wins rests on the last bit of the within sums.
X <- scale(cbind(p1, p2, pc))
X[!is.finite(X)] <- 0
km <- sapply(c(1, 42, 99, 2026), function(s) { set.seed(s); kmeans(X, 6, iter.max = 50, nstart = 25)$cluster })
colnames(km) <- c("s1", "s42", "s99", "s2026")
write.csv(km, "kmeans.csv", row.names = FALSE, quote = FALSE)

# q over the seed-42 clustering, and accuracy with some pairs left out.
qstat <- function(v, g) 1 - sum(tapply(v, g, function(u) sum((u - mean(u))^2))) / sum((v - mean(v))^2)
acc <- function(yy, rr) {
  ok <- is.finite(yy) & is.finite(rr)
  yy <- yy[ok]; rr <- rr[ok]
  e <- yy - (yy - rr)
  c(sum(ok), 1 - sum(e^2) / sum((yy - mean(yy))^2), sqrt(mean(e^2)), mean(abs(e)))
}
ra <- r1; ra[c(3, 50)] <- NA; ra[7] <- Inf
rows <- list(data.frame(what = c("q_y", "q_r1", "q_r2"),
                        value = f17(c(qstat(y, km[, 2]), qstat(r1, km[, 2]), qstat(r2, km[, 2])))),
             data.frame(what = c("acc_r2_n", "acc_r2_r2", "acc_r2_rmse", "acc_r2_mae"), value = f17(acc(y, r2))),
             data.frame(what = c("acc_ra_n", "acc_ra_r2", "acc_ra_rmse", "acc_ra_mae"), value = f17(acc(y, ra))))
write.csv(do.call(rbind, rows), "q_accuracy.csv", row.names = FALSE, quote = FALSE)

# make.unique on a few name lists ("|" separates the names).
cases <- list(c("a", "a", "a"), c("a", "a", "a.1"), c("x", "x.1", "x", "x"), c("b", "", "", "b.2", "b", "b"),
              c("m", "m.1", "m.1", "m"))
writeLines(sapply(cases, function(v) paste(paste(v, collapse = "|"), paste(make.unique(v), collapse = "|"), sep = ";")),
           "make_unique.txt")
