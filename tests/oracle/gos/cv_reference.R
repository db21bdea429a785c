# Expected splits and linear-baseline predictions of the gos cross-validation.
# splits.csv: for n, nsplit and repeat r, the training draws of
#   set.seed(r); sample.int(n, floor(nsplit * n)), in draw order.
# linear_expected.csv: lm.fit(cbind(1, X), y, tol = 1e-7) on the first 120
#   rows of kernel_train.csv, applied to kernel_points.csv over the columns of
#   the pivot's first rank entries; once with x1..x3 and once with the
#   collinear extra covariate x4 = x1 + 2 * x2.
write17 <- function(d, file) {
  write.csv(as.data.frame(lapply(d, function(v) if (is.numeric(v)) sprintf("%.17g", v) else v)), file,
            row.names = FALSE, quote = FALSE)
}
rows <- NULL
for (cfg in list(c(31, 0.5), c(30, 0.9), c(200, 0.5))) {
  for (r in 1:3) {
    set.seed(r)
    s <- sample.int(cfg[1], floor(cfg[2] * cfg[1]))
    rows <- rbind(rows, data.frame(n = cfg[1], nsplit = cfg[2], rep = r, draws = paste(s, collapse = " ")))
  }
}
write.csv(rows, "splits.csv", row.names = FALSE, quote = FALSE)

train <- read.csv("kernel_train.csv")[1:120, ]
pts <- read.csv("kernel_points.csv")
predict_over_pivot <- function(covs) {
  X <- cbind(1, as.matrix(train[, covs]))
  fit <- lm.fit(X, train$y, tol = 1e-7)
  piv <- fit$qr$pivot[seq_len(fit$rank)]
  Z <- cbind(1, as.matrix(pts[, covs]))
  list(pred = drop(Z[, piv, drop = FALSE] %*% fit$coefficients[piv]), rank = fit$rank)
}
train$x4 <- train$x1 + 2 * train$x2
pts$x4 <- pts$x1 + 2 * pts$x2
a <- predict_over_pivot(c("x1", "x2", "x3"))
b <- predict_over_pivot(c("x1", "x2", "x3", "x4"))
stopifnot(a$rank == 4, b$rank == 4)
write17(data.frame(point = seq_len(nrow(pts)), full = a$pred, collinear = b$pred), "linear_expected.csv")
