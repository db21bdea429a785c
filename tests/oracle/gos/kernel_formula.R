# Expected predictions and uncertainties of the gos similarity kernel from
# its base-R formulas (gos_formula.R): 200 training samples with 3
# covariates, 50 points, four kappa values. Writes kernel_train.csv, kernel_points.csv and kernel_expected.csv.
source("gos_formula.R")
set.seed(47)
n <- 200; m <- 50
train <- data.frame(x1 = runif(n, 0, 10), x2 = rnorm(n, 5, 2), x3 = rexp(n, 0.5))
train$y <- 3 * train$x1 - 2 * train$x2 + train$x3^1.5 + rnorm(n)
pts <- data.frame(x1 = runif(m, 0, 10), x2 = rnorm(m, 5, 2), x3 = rexp(m, 0.5))
covs <- c("x1", "x2", "x3")
kappas <- c(0.01, 0.05, 0.2, 1)

write17 <- function(d, file) {
  write.csv(as.data.frame(lapply(d, function(v) sprintf("%.17g", v))), file, row.names = FALSE, quote = FALSE)
}
write17(train, "kernel_train.csv")
write17(pts, "kernel_points.csv")
rows <- NULL
for (k in kappas) {
  r <- gos_formula(train, train$y, pts, k, covs)
  rows <- rbind(rows, data.frame(kappa = k, point = seq_len(m), pred = r[, 1], u90 = r[, 2], u95 = r[, 3],
                                 u99 = r[, 4], u995 = r[, 5], u999 = r[, 6], u100 = r[, 7]))
}
write17(rows, "kernel_expected.csv")
