# Expected class codes and regression-tree leaves of lisp windows, from R.
# Run from this directory: Rscript make_local.R
library(rpart)
f17 <- function(x) ifelse(is.na(x) & !is.nan(x), "NA", sprintf("%.17g", x))

# Class codes: type-7 quantile breaks, or min/median/max when they collapse.
class_codes <- function(x, k) {
  b <- unique(quantile(x, seq(0, 1, length.out = k + 1), na.rm = TRUE, names = FALSE))
  if (length(b) <= 2) {
    if (length(unique(x)) <= 1) return(NULL)
    b <- unique(c(min(x), median(x), max(x)))
    if (length(b) <= 2) return(NULL)
  }
  b <- sort(b)
  list(codes = cut(x, b, include.lowest = TRUE, labels = FALSE), K = length(b) - 1)
}

set.seed(7)
windows <- list(
  random = rnorm(40),
  uniform = runif(33, -5, 5),
  tied = sample(1:4, 30, replace = TRUE) + 0.5,
  heavy_ties = c(rep(2, 18), rnorm(12)),
  few3 = rep(c(-1, 0, 3), c(10, 12, 8)),
  half = rep(c(0, 1), c(15, 15)),
  skew = rep(c(0, 1), c(20, 10)),
  two_then_one = c(rep(0, 25), 1, 2, 3, 4, 5),
  constant = rep(2.5, 30),
  small = c(3, 1, 2)
)

# Three windows for the regression trees: two, three and five variables.
make_window <- function(n, nx, seed) {
  set.seed(seed)
  x <- lapply(seq_len(nx), function(k) round(runif(n, 0, 10), 2))
  y <- 2 * (x[[1]] > 5) + 1.5 * (x[[2]] > 3) * (x[[1]] > 2) + rnorm(n, sd = 0.4)
  if (nx >= 3) y <- y + 0.8 * (x[[3]] > 7)
  names(x) <- paste0("x", seq_len(nx))
  data.frame(y = y, x)
}
trees <- list(tree2 = make_window(60, 2, 11), tree3 = make_window(90, 3, 12), tree5 = make_window(120, 5, 13))
for (w in names(trees)) {
  d <- trees[[w]]
  for (v in setdiff(names(d), "y")) windows[[paste0(w, "_", v)]] <- d[[v]]
}

win_rows <- do.call(rbind, lapply(names(windows), function(w) {
  data.frame(window = w, i = seq_along(windows[[w]]) - 1, value = f17(windows[[w]]))
}))
write.csv(win_rows, "local_class_windows.csv", row.names = FALSE, quote = FALSE)

code_rows <- do.call(rbind, lapply(names(windows), function(w) {
  do.call(rbind, lapply(3:10, function(k) {
    r <- class_codes(windows[[w]], k)
    if (is.null(r)) data.frame(window = w, k = k, ok = 0, K = 0, codes = "")
    else data.frame(window = w, k = k, ok = 1, K = r$K, codes = paste(r$codes, collapse = " "))
  }))
}))
write.csv(code_rows, "local_class_codes.csv", row.names = FALSE, quote = FALSE)

# The trees: leaves ("where") and the zones they get from the text order of
# the leaf numbers (digits only, so C-locale order is that order).
ctl <- function(xval) rpart.control(cp = 0.01, xval = xval, maxcompete = 4, maxsurrogate = 5,
                                    usesurrogate = 2, surrogatestyle = 0, maxdepth = 30)
tree_data <- do.call(rbind, lapply(names(trees), function(w) {
  d <- trees[[w]]
  do.call(rbind, lapply(names(d), function(v) data.frame(window = w, column = v, i = seq_len(nrow(d)) - 1,
                                                       value = f17(d[[v]]))))
}))
write.csv(tree_data, "local_tree_data.csv", row.names = FALSE, quote = FALSE)
tree_rows <- do.call(rbind, lapply(names(trees), function(w) {
  d <- trees[[w]]
  do.call(rbind, lapply(c(0, 10), function(xv) {
    set.seed(1)
    fit <- rpart(y ~ ., data = d, method = "anova", control = ctl(xv))
    ids <- sort(unique(as.character(fit$where)), method = "radix")
    data.frame(window = w, xval = xv, i = seq_len(nrow(d)) - 1, where = fit$where,
               zone = match(as.character(fit$where), ids))
  }))
}))
write.csv(tree_rows, "local_tree_where.csv", row.names = FALSE, quote = FALSE)
