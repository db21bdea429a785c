# Grid cells of random coordinates (Rscript grid_cells.R in this folder):
# each axis cut into g equal intervals between its extremes, occupied cells
# numbered by y code, then x code. Coordinates are multiples of 1/8 with ties,
# plus points placed exactly on interior breaks.
source("../rmodels/fixture.R")

axis_code <- function(v, g) cut(v, seq(min(v), max(v), length.out = g + 1), include.lowest = TRUE, labels = FALSE)

set.seed(50)
gs <- c(2, 3, 7, 10, 64, 999, 1000)
for (case in seq_along(gs)) {
  g <- gs[case]
  n <- c(40, 90, 200, 300, 400, 250, 300)[case]
  x <- sample(0:4000, n, replace = TRUE) / 8
  y <- sample(0:800, n, replace = TRUE) / 8
  y[1:10] <- y[11:20]  # ties
  # Points exactly on interior breaks (never the extremes, so the breaks stay).
  bx <- seq(min(x), max(x), length.out = g + 1)[-c(1, g + 1)]
  by <- seq(min(y), max(y), length.out = g + 1)[-c(1, g + 1)]
  inner <- which(x != min(x) & x != max(x) & y != min(y) & y != max(y))
  on <- sample(inner, min(6, length(inner)))
  x[on] <- bx[sample(length(bx), length(on), replace = TRUE)]
  y[on[1:3]] <- by[sample(length(by), 3, replace = TRUE)]
  xb <- axis_code(x, g); yb <- axis_code(y, g)
  key <- yb * (g + 1) + xb
  id <- paste0("grid", case)
  put(id, "x", f(x)); put(id, "y", f(y)); put(id, "g", g)
  put(id, "x_bin", f(xb)); put(id, "y_bin", f(yb))
  put(id, "cell", f(match(key, sort(unique(key))))); put(id, "n_cells", length(unique(key)))
}
write_fixture("grid_cells.csv")
