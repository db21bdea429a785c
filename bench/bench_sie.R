# E of one model on 100k rows in base R (quantile bins, seq/cut grid cells,
# table, the information sum, the softmax over scales 4, 6, 8, 10), on the
# data bench_sie draws (same seed and order). Run by bench/run-all.sh.
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "bench_common.R"))
set.seed(1)
n <- 100000
x <- runif(n, 0, 100); yc <- runif(n, 0, 60); e <- rnorm(n)
y <- 0.05 * x + 0.03 * yc + e
m1 <- y - (0.2 * rnorm(n) + 0.01 * x)
bins <- function(v, nb) {
  as.integer(cut(v, quantile(v, seq(0, 1, length.out = nb + 1), type = 7, names = FALSE), include.lowest = TRUE))
}
info <- function(a, b) {
  p <- table(a, b) / length(a)
  ex <- outer(rowSums(p), colSums(p))
  k <- p > 0
  sum(p[k] * log(p[k] / ex[k]))
}
sie_E <- function(y, yhat, x, yc, nbins = 20, scales = c(4, 6, 8, 10), tau = 1) {
  yb <- bins(y, nbins); eb <- bins(y - yhat, nbins)
  r <- sapply(scales, function(g) {
    cx <- cut(x, seq(min(x), max(x), length.out = g + 1), include.lowest = TRUE, labels = FALSE)
    cy <- cut(yc, seq(min(yc), max(yc), length.out = g + 1), include.lowest = TRUE, labels = FALSE)
    cell <- cy * (g + 1) + cx
    IY <- info(yb, cell); Ie <- info(eb, cell)
    c(IY, if (IY < 1e-10) 0 else max(min(1 - Ie / IY, 1), 0))
  })
  w <- exp((r[1, ] - max(r[1, ])) / tau)
  sum(w / sum(w) * r[2, ])
}
E <- NA
seconds <- best_elapsed(3, function() E <<- sie_E(y, m1, x, yc))
cat(sprintf("E = %.12f\n", E))
peer("sie_E_one_model", "100000", seconds)
