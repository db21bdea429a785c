# Expected outlier strengths of the sdo generator, by brute force in base R:
# for every sample and radius, the finite values of the cells closer than the
# radius, z = (v - mean(v)) / sd(v), and the outliers beyond +-s summed or
# counted. R's mean and sd accumulate in long double, so the worker is
# compared within 1e-12 relative.
# Run from this folder: Rscript sdo_oracle.R
set.seed(54)
num <- function(v) ifelse(is.na(v) & !is.nan(v), "NA", sprintf("%.17g", v))
ns <- 200; nc <- 3000
sx <- runif(ns, 0, 100); sy <- runif(ns, 0, 100)
gx <- runif(nc, -5, 105); gy <- runif(nc, -5, 105)
gx[1] <- sx[1]; gy[1] <- sy[1]
a <- rnorm(nc, 50, 10); a[sample(nc, 30)] <- rnorm(30, 120, 5)
b <- rexp(nc); b[sample(nc, 60)] <- NA; b[sample(nc, 20)] <- Inf; b[sample(nc, 20)] <- -Inf
gx[sample(nc, 25)] <- NaN
radii <- c(6, 12)
s <- 1.5; min_cells <- 10
write.csv(data.frame(x = num(sx), y = num(sy)), "sdo_samples.csv", row.names = FALSE, quote = FALSE)
write.csv(data.frame(x = num(gx), y = num(gy), a = num(a), b = num(b)), "sdo_cells.csv", row.names = FALSE,
          quote = FALSE)
strength <- function(v, stat) {
  if (length(v) < min_cells) return(c(0, 0))
  if (length(v) < 2) return(c(0, 0))
  m <- mean(v); sg <- sd(v)
  if (!is.finite(sg) || sg == 0) return(c(0, 0))
  e <- v - m; z <- e / sg
  p <- z > s; n <- z < -s
  if (stat == "count") return(c(sum(p), -sum(n)))
  if (stat == "rawsum") return(c(sum(e[p]), sum(e[n])))
  c(sum(z[p]), sum(z[n]))
}
rows <- list()
for (stat in c("zsum", "rawsum", "count")) for (i in seq_len(ns)) {
  d <- sqrt((gx - sx[i])^2 + (gy - sy[i])^2)
  for (cv in c("a", "b")) {
    v <- get(cv)
    for (r in seq_along(radii)) {
      w <- v[!is.na(d) & d < radii[r] & is.finite(v)]
      st <- strength(w, stat)
      rows[[length(rows) + 1]] <- data.frame(statistic = stat, sample = i - 1, covariate = cv, radius = r - 1,
                                             p = num(st[1]), n = num(st[2]))
    }
  }
}
write.csv(do.call(rbind, rows), "sdo_expected.csv", row.names = FALSE, quote = FALSE)

# The example 1, 1, 1, 1, 10 with s = 1.
v <- c(1, 1, 1, 1, 10); z <- (v - mean(v)) / sd(v); e <- v - mean(v)
write.csv(data.frame(zsum = num(sum(z[z > 1])), rawsum = num(sum(e[z > 1])), count = num(sum(z > 1))),
          "sdo_example.csv", row.names = FALSE, quote = FALSE)
