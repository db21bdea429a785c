# Local SIE by the window rule (Rscript local_sie.R in this folder), in base
# R: each occupied cell of a g x g grid over the model's rows pools itself and
# its occupied neighbours (labels in window order), needs 30 rows and two
# cells, bins responses and residuals into max(2, floor(sqrt(N / 5))) bins (at
# most nbins), and gets 1 - I_e / I_Y limited to [0, 1]; tied breaks or
# I_Y < 1e-10 give NA. Data as in sie_by_scale.R with seed 21 and n 800;
# model "m2" lacks its first 100 predictions.
source("../rmodels/fixture.R")

bins <- function(v, b) {
  br <- quantile(v, seq(0, 1, length.out = b + 1), type = 7, names = FALSE)
  if (anyDuplicated(br)) stop("tied breaks")
  as.integer(cut(v, br, include.lowest = TRUE))
}
info <- function(a, b) {
  p <- table(a, b) / length(a)
  e <- outer(rowSums(p), colSums(p))
  k <- p > 0
  sum(p[k] * log(p[k] / e[k]))
}
local_r <- function(y, res, x, yc, g, nbins) {
  cx <- cut(x, seq(min(x), max(x), length.out = g + 1), include.lowest = TRUE, labels = FALSE)
  cy <- cut(yc, seq(min(yc), max(yc), length.out = g + 1), include.lowest = TRUE, labels = FALSE)
  out <- rep(NA_real_, length(y))
  for (r in 1:g) for (c in 1:g) {
    centre <- which(cy == r & cx == c)
    if (!length(centre)) next
    pool <- integer(0); lab <- integer(0); K <- 0
    for (rr in max(r - 1, 1):min(r + 1, g)) for (cc in max(c - 1, 1):min(c + 1, g)) {
      w <- which(cy == rr & cx == cc)
      if (length(w)) { K <- K + 1; pool <- c(pool, w); lab <- c(lab, rep(K, length(w))) }
    }
    N <- length(pool)
    if (N < 30 || K <= 1) next
    b <- min(max(floor(sqrt(N / 5)), 2), nbins)
    out[centre] <- tryCatch({
      IY <- info(bins(y[pool], b), lab); Ie <- info(bins(res[pool], b), lab)
      if (IY < 1e-10) NA else max(min(1 - Ie / IY, 1), 0)
    }, error = function(e) NA)
  }
  out
}

set.seed(21)
n <- 800
x <- runif(n, 0, 100); yc <- runif(n, 0, 60); e1 <- rnorm(n); e2 <- rnorm(n)
y <- 0.05 * x + 0.03 * yc + e1
yhat <- y - (0.5 * e2 + 0.01 * x)
for (m in 1:2) {
  keep <- if (m == 1) 1:n else 101:n
  g <- c(5, 10)[m]
  v <- rep(NA_real_, n)
  v[keep] <- local_r(y[keep], y[keep] - yhat[keep], x[keep], yc[keep], g, 20)
  id <- paste0("m", m)
  put(id, "g", g); put(id, "values", f(v))
}
write_fixture("local_sie.csv")
