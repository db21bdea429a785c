# Fold labels of the gcf cross-validation as R deals them, and R's mean and
# sd over small lists of fold metrics. Writes cv_folds.txt:
#   spatial <case> <k> <seed> : <labels>
#   random <n> <k> <seed> : <labels>
#   summary <case> : <mean> <sd>   (%.17g)
# Run: Rscript cv_folds.R > cv_folds.txt
spatial_ids <- function(blocks, k, seed) {
  set.seed(seed)
  u <- unique(blocks)
  sh <- u[sample.int(length(u))]
  f <- setNames(rep_len(1:k, length(sh)), sh)
  unname(f[blocks])
}
random_ids <- function(n, k, seed) {
  set.seed(seed)
  sample(rep_len(1:k, n))
}
blocks <- list(
  three = rep(c("b1", "b2", "b3"), each = 10),
  mixed = c("c", "a", "c", "b", "d", "a", "e", "f", "b", "g", "h", "e", "i", "j", "k", "d"),
  many = sprintf("blk%02d", c(7, 3, 12, 1, 9, 4, 11, 2, 8, 5, 10, 6, 3, 7, 1, 12, 9, 2))
)
for (nm in names(blocks)) for (k in c(2L, 3L, 5L)) for (seed in c(36L, 7L)) {
  cat("spatial", nm, k, seed, ":", spatial_ids(blocks[[nm]], k, seed), "\n")
}
for (n in c(1L, 11L, 12L, 30L, 57L)) for (k in c(2L, 5L, 7L)) for (seed in c(1L, 99L)) {
  cat("random", n, k, seed, ":", random_ids(n, k, seed), "\n")
}
vals <- list(
  three = c(0.41, 0.38, 0.47),
  five = c(1.25, 1.31, 0.98, 1.12, 1.4),
  neg = c(-0.2, -0.1, -0.35, 0.05)
)
for (nm in names(vals)) cat("summary", nm, ":", sprintf("%.17g", mean(vals[[nm]])), sprintf("%.17g", sd(vals[[nm]])), "\n")
