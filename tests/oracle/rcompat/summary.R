# Expected sums, means, variances, covariances and correlations from R.
# One line per case: id, op, use, na_rm, x, y, value.
#   x and y are column lists: columns separated by "|", values by spaces;
#   value is the result (a matrix column by column), values by spaces.
# Numbers are written with 17 significant digits, R's NA as "NA", NaN as "NaN".
f <- function(v) vapply(v, function(x) {
  if (is.na(x) && !is.nan(x)) "NA" else if (is.nan(x)) "NaN" else
  if (is.infinite(x)) (if (x > 0) "Inf" else "-Inf") else sprintf("%.17g", x)
}, "")
cols <- function(m) if (is.null(m)) "" else {
  m <- as.matrix(m); paste(apply(m, 2, function(c) paste(f(c), collapse = " ")), collapse = "|")
}
lines <- character()
add <- function(id, op, use, na_rm, x, y, value) {
  lines <<- c(lines, paste(id, op, use, as.integer(na_rm), cols(x), cols(y),
                           paste(f(as.vector(value)), collapse = " "), sep = ","))
}
uses <- c("all.obs", "complete.obs", "pairwise.complete.obs", "everything", "na.or.complete")

set.seed(7)
big <- .Machine$double.xmax
# sum and mean of doubles
for (case in list(
  list("sum-empty", numeric(0)), list("sum-negzero", -0), list("sum-na", c(1, NA, 3)),
  list("mean-plain", c(0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7)),
  list("mean-overflow", c(big, big)), list("mean-overflow3", c(big, big, -big / 3)),
  list("mean-inf", c(1, Inf, 3)), list("mean-empty", numeric(0)), list("mean-na", c(1, NA, 3)),
  list("mean-random", round(rnorm(25) * 1000, 3)), list("mean-tiny", c(1e-300, 3e-300, 2.5e-300)))) {
  x <- case[[2]]
  for (na_rm in c(FALSE, TRUE)) {
    add(paste0(case[[1]], "-s", as.integer(na_rm)), "sum", "", na_rm, x, NULL, sum(x, na.rm = na_rm))
    add(paste0(case[[1]], "-m", as.integer(na_rm)), "mean", "", na_rm, x, NULL, mean(x, na.rm = na_rm))
  }
}
# integer means (values written as doubles, NA as NA)
for (case in list(list("imean-empty", integer(0)), list("imean-na", c(1L, NA)),
                  list("imean-allna", NA_integer_), list("imean-big", c(.Machine$integer.max, .Machine$integer.max, 7L)),
                  list("imean-plain", c(3L, -8L, 11L, 2L)),
                  # shares whose long double quotient rounds to another double than c / n
                  list("imean-115of2051", rep(1:0, c(115L, 1936L))), list("imean-1999of2055", rep(1:0, c(1999L, 56L))),
                  list("imean-41of2067", c(rep(1L, 41L), NA, rep(0L, 2026L))))) {
  x <- case[[2]]
  for (na_rm in c(FALSE, TRUE))
    add(paste0(case[[1]], "-", as.integer(na_rm)), "imean", "", na_rm, as.double(x), NULL, mean(x, na.rm = na_rm))
}
# var and sd, n around the block size of eight
for (n in c(1, 2, 7, 8, 9, 17)) {
  x <- round(rnorm(n, 10, 3), 4)
  for (na_rm in c(FALSE, TRUE)) {
    add(paste0("var-n", n, "-", as.integer(na_rm)), "var", "", na_rm, x, NULL, var(x, na.rm = na_rm))
    add(paste0("sd-n", n, "-", as.integer(na_rm)), "sd", "", na_rm, x, NULL, sd(x, na.rm = na_rm))
  }
}
for (case in list(list("var-1234", c(1, 2, 3, 4)), list("var-nan", c(1, NaN, 3)),
                  list("var-allna", c(NA, NaN)), list("sd-const", c(2.5, 2.5, 2.5)))) {
  for (na_rm in c(FALSE, TRUE)) {
    add(paste0(case[[1]], "-", as.integer(na_rm)), "var", "", na_rm, case[[2]], NULL, var(case[[2]], na.rm = na_rm))
    add(paste0(case[[1]], "-sd", as.integer(na_rm)), "sd", "", na_rm, case[[2]], NULL, sd(case[[2]], na.rm = na_rm))
  }
}
# cov and cor matrices in the five modes, with and without y, with NA
m <- matrix(round(rnorm(12 * 4), 3), 12, 4)
m[3, 2] <- NA; m[7, 4] <- NaN; m[10, 2] <- NA
yy <- matrix(round(rnorm(12 * 2), 3), 12, 2)
yy[5, 1] <- NA
clean <- matrix(round(rnorm(10 * 3), 3), 10, 3)
clean[, 3] <- 4  # a constant column
for (u in uses) {
  for (op in c("cov", "cor")) {
    fn <- if (op == "cov") cov else cor
    r <- tryCatch(suppressWarnings(fn(m, use = u)), error = function(e) NULL)
    if (!is.null(r)) add(paste0(op, "m-", u), paste0(op, "m"), u, FALSE, m, NULL, r)
    r <- tryCatch(suppressWarnings(fn(m, yy, use = u)), error = function(e) NULL)
    if (!is.null(r)) add(paste0(op, "xy-", u), paste0(op, "xy"), u, FALSE, m, yy, r)
    add(paste0(op, "clean-", u), paste0(op, "m"), u, FALSE, clean, NULL, suppressWarnings(fn(clean, use = u)))
    add(paste0(op, "cleanxy-", u), paste0(op, "xy"), u, FALSE, clean[, 1:2], clean[, 3, drop = FALSE],
        suppressWarnings(fn(clean[, 1:2], clean[, 3, drop = FALSE], use = u)))
  }
}
# one column pairs
for (n in c(7, 8, 9, 30)) {
  a <- round(rnorm(n), 5); b <- round(a * 0.3 + rnorm(n), 5)
  for (u in uses) {
    add(paste0("cov1-n", n, "-", u), "cov", u, FALSE, a, b, cov(a, b, use = u))
    add(paste0("cor1-n", n, "-", u), "cor", u, FALSE, a, b, cor(a, b, use = u))
  }
}
# a perfectly correlated pair, clamped to 1
a <- c(0.1, 0.7, 0.2, 1.9, 3.3, 0.8, 2.2, 5.1, 0.4)
for (u in uses) add(paste0("corperfect-", u), "cor", u, FALSE, a, a * 3 + 1, cor(a, a * 3 + 1, use = u))
writeLines(c("id,op,use,na_rm,x,y,value", lines), "summary.csv")
