# Expected equal and quantile breaks (R's seq and quantile) and the cut of a
# variable by its breaks (R's cut with include.lowest = TRUE, dig.lab = 3).
# Run from this directory: Rscript make_breaks.R
f17 <- function(x) ifelse(is.na(x) & !is.nan(x), "NA", sprintf("%.17g", x))
set.seed(99)
data <- list(
  normal = round(rnorm(200, 50, 12), 3),
  skewed = round(rexp(150, 0.2), 4),
  zeros = c(rep(0, 1000), 1),                 # quantile widening case
  ties = rep(c(1, 2, 2, 3, 5, 5, 5, 8), 9),
  negative = round(runif(120, -7, 3), 2)
)
rows <- list()
add <- function(key, v) rows[[length(rows) + 1]] <<- data.frame(key = key, i = seq_along(v) - 1, value = f17(v))
labels <- list()
for (nm in names(data)) {
  x <- data[[nm]]
  add(paste0("x_", nm), x)
  for (k in 1:8) {
    add(sprintf("equal_%s_%d", nm, k), seq(min(x), max(x), length.out = k + 1))
    # The quantile rule: type-7 quantiles, widened while they repeat.
    q <- quantile(x, seq(0, 1, length.out = k + 1), names = FALSE)
    if (length(unique(q)) < k + 1) {
      N <- length(unique(q))
      repeat {
        N <- N + 1
        m <- quantile(x, seq(0, 1, length.out = N), names = FALSE)
        if (length(unique(m)) >= k + 1) break
      }
      q <- unique(m)
    }
    add(sprintf("quantile_%s_%d", nm, k), q)
    if (length(unique(q)) >= 2) {
      ct <- cut(x, unique(q), include.lowest = TRUE, dig.lab = 3)
      add(sprintf("codes_%s_%d", nm, k), as.integer(ct))
      labels[[length(labels) + 1]] <- data.frame(key = sprintf("%s_%d", nm, k), i = seq_along(levels(ct)) - 1,
                                                 label = levels(ct))
    }
  }
}
write.csv(do.call(rbind, rows), "breaks_r.csv", row.names = FALSE, quote = FALSE)
# Labels contain commas: written one per line as key<TAB>index<TAB>label.
write.table(do.call(rbind, labels), "cut_labels.tsv", sep = "\t", row.names = FALSE, col.names = FALSE, quote = FALSE)
