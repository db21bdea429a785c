# Base-R forms of the field driver's stages, shared by driver.R and loop.R.
# They read the globals x, y, n, k, buffers, dnorm and D (the distance matrix).

# The k nearest of every location by (squared distance, index), ascending.
neighbour_lists <- function() lapply(1:n, function(i) {
  o <- order(D[i, ]^2, 1:n)
  sort(setdiff(o, i)[1:k])
})
# Geocomplexity over the lists, rescaled to [0, 1].
geocomplexity <- function(v, lists) {
  z <- (v - mean(v)) / sd(v); cw <- 1 / k
  g <- sapply(1:n, function(i) {
    N <- lists[[i]]; s2 <- 0
    for (j in N) { S <- intersect(N, lists[[j]]); if (length(S)) s2 <- s2 + mean(cw * z[S]) * cw * z[j] }
    -(z[i] * sum(cw * z[N]) + s2) / length(N)
  })
  (g - min(g)) / (max(g) - min(g))
}
# log1p of the variance, across the buffers, of each location's cell mean.
scalevar <- function(v) {
  M <- sapply(buffers, function(d) ave(v, floor(x / d), floor(y / d)))
  s <- apply(M, 1, var); s[!is.finite(s)] <- 0; log1p(s)
}
# z-score against the other locations within dnorm (0 below two of them).
localz <- function(v) sapply(1:n, function(i) {
  S <- which(D[i, ] > 0 & D[i, ] <= dnorm)
  if (length(S) < 2) return(0)
  m <- mean(v[S]); s <- sd(v[S])
  if (s > 0 && is.finite(s)) (v[i] - m) / s else 0
})
