# R's power operator on doubles (R_pow) and on an integer exponent (R_pow_di
# via x^n with integer n), for the special cases that are R's own rules.
f <- function(x) if (is.na(x) && !is.nan(x)) "NA" else if (is.nan(x)) "NaN" else sprintf("%.17g", x)
x <- c(NaN, -Inf, 1, NaN, 0, -0, 0, 12, 2, NaN, 3, Inf, Inf, -Inf, -Inf, -Inf, -Inf, -Inf, 0.5, 2, 2, 0.5, 1.5, -2, -8, 13.7, -12.5)
y <- c(2, 2, NaN, 0, -1, 3, NaN, 3, 0.5, 3, NaN, -1, 0.5, 3, 4, -3, 0.5, Inf, Inf, Inf, -Inf, -Inf, -Inf, Inf, 1/3, 4, 3)
out <- sprintf("%s,%s,%s", vapply(x, f, ""), vapply(y, f, ""), vapply(x^y, f, ""))
writeLines(c("x,y,value", out), "rpow.csv")
