# Writes the gos example: samples.csv (200 samples: response y, covariates
# a, b, c, coordinates .x and .y, two rows with a missing covariate) and
# grid.csv (a regular 50 x 50 grid of 2 500 cells with .x, .y, a, b, c, where
# 40 cells miss a covariate). Run from this folder: Rscript make_gos_csv.R
set.seed(2026)
field <- function(x, y) {
  data.frame(a = sin(x / 9) * 4 + y / 12,
             b = cos(y / 7) * 3 + x / 20,
             c = sqrt((x - 25)^2 + (y - 30)^2) / 6)
}
n <- 200
sx <- runif(n, 0, 49); sy <- runif(n, 0, 49)
s <- field(sx, sy)
s$a <- s$a + rnorm(n, 0, 0.3)
s$b <- s$b + rnorm(n, 0, 0.3)
samples <- data.frame(y = round(20 + 3 * s$a - 2 * s$b + s$c^1.3 + rnorm(n, 0, 1), 6),
                      a = round(s$a, 6), b = round(s$b, 6), c = round(s$c, 6),
                      .x = round(sx, 4), .y = round(sy, 4), check.names = FALSE)
samples$a[c(17, 88)] <- NA
g <- expand.grid(.x = 0:49, .y = 0:49)
gv <- field(g$.x, g$.y)
grid <- data.frame(.x = g$.x, .y = g$.y, a = round(gv$a, 6), b = round(gv$b, 6), c = round(gv$c, 6),
                   check.names = FALSE)
miss <- sample.int(nrow(grid), 40)
grid$b[miss[1:20]] <- NA
grid$c[miss[21:40]] <- NA
write.csv(samples, "samples.csv", row.names = FALSE, na = "NA")
write.csv(grid, "grid.csv", row.names = FALSE, na = "NA")
