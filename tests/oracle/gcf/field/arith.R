# Expected ranks (ties averaged) and scaled median absolute deviations of a few
# samples with ties, odd and even counts. Writes arith.csv (set, x, rank) and
# arith_mad.csv (set, mad).
set.seed(24)
sets <- list(
  round(rnorm(41, 10, 3), 1),
  round(runif(40, -5, 5), 0),
  c(rexp(7), -rexp(6)),
  c(3.5, 3.5, 3.5, 3.5, 1e-3, 2e5)
)
f <- function(v) sprintf("%.17g", v)
rows <- do.call(rbind, lapply(seq_along(sets), function(s)
  data.frame(set = s - 1, x = f(sets[[s]]), rank = f(rank(sets[[s]])))))
write.csv(rows, "arith.csv", row.names = FALSE, quote = FALSE)
m <- data.frame(set = seq_along(sets) - 1, mad = f(sapply(sets, mad)))
write.csv(m, "arith_mad.csv", row.names = FALSE, quote = FALSE)
