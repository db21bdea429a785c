# Expected values of the libRmath distribution functions, as R computes them.
# Columns: function, four arguments (NA where unused), lower.tail, log.p, value.
f <- function(x) if (is.na(x)) "NA" else sprintf("%.17g", x)
rows <- list(
  list("pnorm", 1.96, 0, 1, NA, TRUE, FALSE, pnorm(1.96)),
  list("pnorm", -3.5, 2, 0.5, NA, FALSE, FALSE, pnorm(-3.5, 2, 0.5, lower.tail = FALSE)),
  list("pnorm", -40, 0, 1, NA, TRUE, TRUE, pnorm(-40, log.p = TRUE)),
  list("qnorm", 0.975, 0, 1, NA, TRUE, FALSE, qnorm(0.975)),
  list("qnorm", 1e-10, 3, 2, NA, TRUE, FALSE, qnorm(1e-10, 3, 2)),
  list("qnorm", 0.3, 0, 1, NA, FALSE, FALSE, qnorm(0.3, lower.tail = FALSE)),
  list("pt", -2.5, 7, NA, NA, TRUE, FALSE, pt(-2.5, 7)),
  list("pt", 1.3, 2.5, NA, NA, FALSE, FALSE, pt(1.3, 2.5, lower.tail = FALSE)),
  list("qt", 0.975, 9, NA, NA, TRUE, FALSE, qt(0.975, 9)),
  list("qt", 0.975, 1, NA, NA, TRUE, FALSE, qt(0.975, 1)),
  list("qt", 0.975, 199, NA, NA, TRUE, FALSE, qt(0.975, 199)),
  list("pf", 3.2, 4, 25, NA, FALSE, FALSE, pf(3.2, 4, 25, lower.tail = FALSE)),
  list("pf", 0.8, 9, 9, NA, TRUE, FALSE, pf(0.8, 9, 9)),
  list("qf", 0.9, 29, 29, NA, TRUE, FALSE, qf(0.9, 29, 29)),
  list("qf", 0.95, 3, 40, NA, TRUE, FALSE, qf(0.95, 3, 40)),
  list("pnf", 2.7, 4, 95, 3.1, TRUE, FALSE, pf(2.7, 4, 95, ncp = 3.1)),
  list("pnf", 12.5, 2, 30, 0.75, TRUE, FALSE, pf(12.5, 2, 30, ncp = 0.75))
)
out <- vapply(rows, function(r) paste(r[[1]], f(r[[2]]), f(r[[3]]), f(r[[4]]), f(r[[5]]),
                                        as.integer(r[[6]]), as.integer(r[[7]]), f(r[[8]]), sep = ","), "")
writeLines(c("fn,a1,a2,a3,a4,lower,log,value", out), "rmath.csv")
