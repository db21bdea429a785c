# R's type-7 quantiles at the levels seq(0, 1, 0.05) of a random, a tied and
# a one-value sample. Writes quantile.csv (set, level, q) and
# quantile_values.csv (set, x).
set.seed(26)
sets <- list(rnorm(37, 3, 2), c(rep(2, 5), rep(3.5, 4), 7, 7, -1), 42.125)
lv <- seq(0, 1, 0.05)
f <- function(v) sprintf("%.17g", v)
q <- do.call(rbind, lapply(seq_along(sets), function(s)
  data.frame(set = s - 1, level = f(lv), q = f(quantile(sets[[s]], lv, type = 7, names = FALSE)))))
write.csv(q, "quantile.csv", row.names = FALSE, quote = FALSE)
v <- do.call(rbind, lapply(seq_along(sets), function(s) data.frame(set = s - 1, x = f(sets[[s]]))))
write.csv(v, "quantile_values.csv", row.names = FALSE, quote = FALSE)
