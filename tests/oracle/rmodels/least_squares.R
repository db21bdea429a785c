# Expected lm.fit and lsfit results from R (Rscript least_squares.R here).
# One line per item: case id, field, values (space-separated; doubles with 17
# digits, R's NA as NA). Inputs first (op, n, p, x, y, wt, intercept), then
# R's result, warnings and errors (texts with commas replaced by ';').
source("fixture.R")

put_qr <- function(id, q) {
  put(id, "qr", f(as.vector(q$qr))); put(id, "qraux", f(q$qraux))
  put(id, "pivot", f(q$pivot)); put(id, "rank", f(q$rank))
}

lmfit <- function(id, x, y) {
  put(id, "op", "lm_fit"); put(id, "n", nrow(x)); put(id, "p", ncol(x))
  put(id, "x", f(as.vector(x))); put(id, "y", f(y))
  z <- catching(id, lm.fit(x, y, tol = 1e-7))
  if (is.null(z)) return(invisible())
  put(id, "coefficients", f(unname(z$coefficients))); put(id, "residuals", f(unname(z$residuals)))
  put(id, "effects", f(unname(z$effects))); put(id, "fitted", f(unname(z$fitted.values)))
  put(id, "df_residual", f(z$df.residual)); put_qr(id, z$qr)
}

ls <- function(id, x, y, wt = NULL, intercept = TRUE) {
  put(id, "op", "lsfit"); put(id, "n", nrow(x)); put(id, "p", ncol(x))
  put(id, "x", f(as.vector(x))); put(id, "y", f(y)); put(id, "wt", if (is.null(wt)) "" else f(wt))
  put(id, "intercept", as.integer(intercept))
  z <- catching(id, lsfit(x, y, wt = wt, intercept = intercept, tolerance = 1e-7))
  if (is.null(z)) return(invisible())
  put(id, "coefficients", f(unname(z$coefficients))); put(id, "residuals", f(unname(z$residuals)))
  put(id, "wt_out", if (is.null(z$wt)) "" else f(unname(z$wt)))
  put_qr(id, z$qr)
}

lmfit("issue", cbind(1:5, 1:5, c(2, 1, 4, 3, 7)), c(1, 3, 2, 5, 4))
lmfit("zero-first", cbind(0, 1:5, c(2, 1, 4, 3, 7)), c(1, 3, 2, 5, 4))
lmfit("zero-middle", cbind(1, 0, c(2, 1, 4, 3, 7)), c(1, 3, 2, 5, 4))
lmfit("identical-pair", cbind(c(1, 2, 3), c(1, 2, 3)), c(2, 4, 7))
lmfit("n1", matrix(3, 1, 1), 7)
lmfit("n-below-p", matrix(c(1, 2, 3, 5, 8, 13), 2, 3), c(1, -1))
lmfit("all-zero", matrix(0, 3, 2), c(1, 2, 3))
set.seed(21)
big <- cbind(1, matrix(rnorm(120), 40, 3))
lmfit("random40x4", big, as.vector(big %*% c(1, -2, 0.5, 3)) + rnorm(40))
near <- cbind(1, 1:20, (1:20) * 3 + 1e-9 * rnorm(20), rnorm(20))
lmfit("nearly-collinear", near, rnorm(20))

set.seed(22)
xv <- matrix(rnorm(24), 12, 2)
yv <- as.vector(xv %*% c(2, -1)) + rnorm(12)
ls("plain", xv, yv)
ls("no-intercept", xv, yv, intercept = FALSE)
ls("missing-y", matrix(c(1, 2, 3, 4), 4, 1), c(1, NA, 3, 4))
ymiss <- yv; ymiss[c(2, 5)] <- NA; xmiss <- xv; xmiss[7, 2] <- NaN
ls("missing-three", xmiss, ymiss)
w <- c(1, 2, 0, 0.5, 3, 1, 1, 0, 2, 2, 1, 4)
ls("weights-with-zeros", xv, yv, wt = w)
ls("weights-no-intercept", xv, yv, wt = w, intercept = FALSE)
wneg <- w; wneg[2] <- -1; yneg <- yv; yneg[2] <- NA
ls("negative-weight-deleted", xv, yneg, wt = wneg)
ls("negative-weight", xv, yv, wt = wneg)
ls("collinear", cbind(xv[, 1], xv[, 1], xv[, 2]), yv)
ls("collinear-weights", cbind(xv[, 1], 2 * xv[, 1], xv[, 2]), yv, wt = w)
ls("two-rows", matrix(c(1, 3), 2, 1), c(2, 5))
ls("one-row", matrix(c(1, NA), 2, 1), c(2, 5))
ls("inf-x", matrix(c(1, Inf, 3), 3, 1), c(1, 2, 3))
write_fixture("least_squares.csv")
