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

# Neighbour lists: the k nearest by (distance, index); squared distances of
# lattice points are exact, so ties are exact.
lists <- lapply(1:n, function(i) {
  d2 <- (x - x[i])^2 + (y - y[i])^2
  o <- order(d2, 1:n)
  sort(setdiff(o, i)[1:k])
})
writeLines(sapply(lists, function(l) paste(l - 1, collapse = " ")), "driver_knn.txt")

geocomplexity <- function(v) {
  z <- (v - mean(v)) / sd(v); cw <- 1 / k
  g <- sapply(1:n, function(i) {
    N <- lists[[i]]
    s2 <- 0
    for (j in N) { S <- intersect(N, lists[[j]]); if (length(S)) s2 <- s2 + mean(cw * z[S]) * cw * z[j] }
    -(z[i] * sum(cw * z[N]) + s2) / length(N)
  })
  (g - min(g)) / (max(g) - min(g))
}
scalevar <- function(v) {
  M <- sapply(buffers, function(d) ave(v, floor(x / d), floor(y / d)))
  s <- apply(M, 1, var); s[!is.finite(s)] <- 0; log1p(s)
}
localz <- function(v) sapply(1:n, function(i) {
  d <- sqrt((x - x[i])^2 + (y - y[i])^2)
  S <- which(d > 0 & d <= dnorm)
  if (length(S) < 2) return(0)
  m <- mean(v[S]); s <- sd(v[S])
  if (s > 0 && is.finite(s)) (v[i] - m) / s else 0
})
rows <- do.call(rbind, lapply(seq_along(cols), function(c) {
  v <- cols[[c]]
  data.frame(cov = c - 1, i = 0:(n - 1),
             rankclass = cut(rank(v) / n, seq(0, 1, length.out = bins + 1), include.lowest = TRUE, labels = FALSE),
             scalevar = f(scalevar(v)), localz = f(localz(v)), gc = f(geocomplexity(v)))
}))
write.csv(rows, "driver_locations.csv", row.names = FALSE, quote = FALSE)
stats <- data.frame(cov = 0:1, var = f(sapply(cols, var)), tol = f(sapply(cols, function(v) mad(v) * 0.001 + 1e-9)))
write.csv(stats, "driver_columns.csv", row.names = FALSE, quote = FALSE)
