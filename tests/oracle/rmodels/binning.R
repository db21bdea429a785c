# Expected equal-frequency bins, grid cells, tables, mutual information,
# entropies and softmax weights from R (Rscript binning.R in this folder).
# Inputs first (op and its arguments), then R's result.
source("fixture.R")

set.seed(31)
for (case in 1:8) {
  n <- sample(c(7, 30, 101), 1)
  x <- round(rnorm(n) * 50) / 8
  x[sample(n, case %% 3)] <- c(NA, NaN)[1 + case %% 2]
  b <- c(2, 3, 4, 5, 10, 2, 7, 4)[case]
  id <- paste0("efb", case)
  put(id, "op", "bins"); put(id, "x", f(x)); put(id, "g", b)
  br <- quantile(x, seq(0, 1, length.out = b + 1), na.rm = TRUE, names = FALSE)
  put(id, "codes", f(as.integer(cut(x, br, include.lowest = TRUE))))
}

axis_bins <- function(v, g) as.integer(cut(v, seq(min(v), max(v), length.out = g + 1), include.lowest = TRUE))
for (case in 1:6) {
  n <- sample(c(5, 40, 200), 1)
  x <- round(runif(n, -10, 30), 2); y <- round(rnorm(n, 100, 20), 1)
  g <- c(1, 2, 3, 7, 16, 5)[case]
  id <- paste0("grid", case)
  put(id, "op", "grid"); put(id, "x", f(x)); put(id, "y", f(y)); put(id, "g", g)
  xb <- axis_bins(x, g); yb <- axis_bins(y, g)
  ux <- sort(unique(xb)); key <- (match(xb, ux) - 1) + length(ux) * (match(yb, sort(unique(yb))) - 1)
  put(id, "x_bin", f(xb)); put(id, "y_bin", f(yb))
  put(id, "cell", f(match(key, sort(unique(key))))); put(id, "n_cells", length(unique(key)))
}

H <- function(...) { t <- table(...); p <- t[t > 0] / sum(t); -sum(p * log(p)) }
for (case in 1:6) {
  n <- c(1, 12, 300, 300, 40, 12)[case]
  x <- sample(c(1L, 3L, 7L, -4L, NA), n, replace = TRUE)
  y <- sample(c(-2L, 5L, 9L, NA), n, replace = TRUE, prob = c(0.5, 0.2, 0.2, 0.1))
  id <- paste0("table", case)
  put(id, "op", "table"); put(id, "x", f(x)); put(id, "y", f(y))
  t <- table(x, y)
  put(id, "x_levels", f(as.integer(rownames(t)))); put(id, "y_levels", f(as.integer(colnames(t))))
  put(id, "counts", f(as.vector(t(t)))); put(id, "n", sum(t))
  ok <- !is.na(x) & !is.na(y)
  # By the identity I = H(x) + H(y) - H(x, y) on the complete pairs.
  put(id, "mi", f(if (sum(ok) == 0) 0 else H(x[ok]) + H(y[ok]) - H(x[ok], y[ok])))
  put(id, "entropy", f(if (all(is.na(x))) -0 else H(x)))
  put(id, "entropy_mm", f(H(x) + (length(unique(x[!is.na(x)])) - 1) / (2 * sum(!is.na(x)))))
}

for (case in 1:4) {
  v <- list(c(0.2, 0.5, 0.1), rnorm(9, 0, 3), c(1e300, 0, -1e300), c(5, 5 + 1e-9, 5 - 3e-9, 4))[[case]]
  tau <- c(1, 0.3, 1, 0.01)[case]
  id <- paste0("softmax", case)
  put(id, "op", "softmax"); put(id, "x", f(v)); put(id, "g", f(tau))
  e <- exp((v - max(v)) / tau); put(id, "weights", f(e / sum(e)))
}
write_fixture("binning.csv")
