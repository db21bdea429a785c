# E and the per-scale profile of one model (Rscript sie_by_scale.R in this
# folder), in base R: type-7 quantile bins, seq/cut grid cells, table and the
# information sum, the softmax over scales. The data come from R's stream
# after set.seed(seed), drawn in this order: x = runif(n, 0, 100),
# yc = runif(n, 0, 60), e1 = rnorm(n), e2 = rnorm(n); then
# y = 0.05 * x + 0.03 * yc + e1 and yhat = y - (0.5 * e2 + 0.01 * x).
source("../rmodels/fixture.R")

bins <- function(v, nbins) {
  br <- quantile(v, seq(0, 1, length.out = nbins + 1), type = 7, names = FALSE)
  stopifnot(!anyDuplicated(br))
  as.integer(cut(v, br, include.lowest = TRUE))
}
cells <- function(x, y, g) {
  cx <- cut(x, seq(min(x), max(x), length.out = g + 1), include.lowest = TRUE, labels = FALSE)
  cy <- cut(y, seq(min(y), max(y), length.out = g + 1), include.lowest = TRUE, labels = FALSE)
  key <- cy * (g + 1) + cx
  match(key, sort(unique(key)))
}
info <- function(a, b) {
  p <- table(a, b) / length(a)
  e <- outer(rowSums(p), colSums(p))
  k <- p > 0
  sum(p[k] * log(p[k] / e[k]))
}
sie_r <- function(y, yhat, x, yc, nbins, scales, tau) {
  yb <- bins(y, nbins); eb <- bins(y - yhat, nbins)
  rows <- lapply(scales, function(g) {
    cl <- cells(x, yc, g)
    IY <- info(yb, cl); Ie <- info(eb, cl)
    Er <- if (IY < 1e-10) 0 else 1 - Ie / IY
    Er <- max(min(Er, 1), 0)
    nc <- length(unique(cl))
    c(g, nc, IY, Ie, Er, (nbins - 1) * (nc - 1) / (2 * length(y)))
  })
  m <- do.call(rbind, rows)
  w <- exp((m[, 3] - max(m[, 3])) / tau); w <- w / sum(w)
  list(E = sum(w * m[, 5]), m = cbind(m, w))
}

cases <- list(list(seed = 1, n = 500, nbins = 20, scales = c(4, 6, 8, 10), tau = 1),
              list(seed = 2, n = 5000, nbins = 20, scales = c(6, 4, 6), tau = 0.05),
              list(seed = 3, n = 5000, nbins = 10, scales = c(4, 6, 8, 10), tau = 0.05))
for (k in seq_along(cases)) {
  cs <- cases[[k]]
  set.seed(cs$seed)
  x <- runif(cs$n, 0, 100); yc <- runif(cs$n, 0, 60); e1 <- rnorm(cs$n); e2 <- rnorm(cs$n)
  y <- 0.05 * x + 0.03 * yc + e1
  yhat <- y - (0.5 * e2 + 0.01 * x)
  r <- sie_r(y, yhat, x, yc, cs$nbins, cs$scales, cs$tau)
  id <- paste0("sie", k)
  put(id, "seed", cs$seed); put(id, "n", cs$n); put(id, "nbins", cs$nbins)
  put(id, "scales", f(cs$scales)); put(id, "tau", f(cs$tau))
  put(id, "head", f(c(x[1:2], yc[1:2], y[1:2], yhat[1:2])))  # shows the stream was reproduced
  put(id, "E", f(r$E))
  for (s in seq_along(cs$scales)) put(id, "row", f(r$m[s, ]))
}
write_fixture("sie_by_scale.csv")
