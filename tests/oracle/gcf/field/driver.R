# Working data of the field driver on 300 lattice points (duplicate locations,
# tied values, some NaN): column variance, tolerance, rank classes, scale
# variance, local z-scores, neighbour lists and geocomplexity, all in base R.
# Parameters: buffers 1, 2, 4; dNorm 2.5; bins 10; 23 neighbours.
set.seed(25)
n <- 300
x <- sample(0:19, n, replace = TRUE)
y <- sample(0:14, n, replace = TRUE)
a <- round(rnorm(n, 50, 10), 1)
b <- sample(1:5, n, replace = TRUE) * 1.0
a[c(7, 100, 201)] <- NaN
f <- function(v) sprintf("%.17g", v)
write.csv(data.frame(x = x, y = y, a = f(a), b = f(b)), "driver_points.csv", row.names = FALSE, quote = FALSE)

buffers <- c(1, 2, 4); dnorm <- 2.5; bins <- 10; k <- 23
clean <- function(v) { m <- median(v[is.finite(v)]); v[!is.finite(v)] <- m; v }
cols <- list(a = clean(a), b = clean(b))

source("field_common.R")
D <- as.matrix(dist(cbind(x, y)))
# Squared distances of lattice points are exact, so ties are exact.
lists <- neighbour_lists()
writeLines(sapply(lists, function(l) paste(l - 1, collapse = " ")), "driver_knn.txt")

rows <- do.call(rbind, lapply(seq_along(cols), function(c) {
  v <- cols[[c]]
  data.frame(cov = c - 1, i = 0:(n - 1),
             rankclass = cut(rank(v) / n, seq(0, 1, length.out = bins + 1), include.lowest = TRUE, labels = FALSE),
             scalevar = f(scalevar(v)), localz = f(localz(v)), gc = f(geocomplexity(v, lists)))
}))
write.csv(rows, "driver_locations.csv", row.names = FALSE, quote = FALSE)
stats <- data.frame(cov = 0:1, var = f(sapply(cols, var)), tol = f(sapply(cols, function(v) mad(v) * 0.001 + 1e-9)))
write.csv(stats, "driver_columns.csv", row.names = FALSE, quote = FALSE)
