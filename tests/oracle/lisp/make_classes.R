# Class breaks of the lisp maps: the distinct type-7 quintiles of the values,
# else the distinct values of six even steps from the smallest to the largest,
# else v and v + 1e-9. Writes classes_values.csv (case, value) and
# classes_breaks.csv (case, class break in order), all with 17 digits.
# Run: Rscript make_classes.R
set.seed(43)
breaks_of <- function(x) {
  q <- unique(quantile(x, seq(0, 1, by = 0.2), names = FALSE, type = 7))
  if (length(q) > 2) return(q)
  s <- unique(seq(min(x), max(x), length.out = 6))
  if (length(s) > 1) return(s)
  c(x[1], x[1] + 1e-9)
}
cases <- list(
  spread = runif(40),
  ties = rep(c(0.1, 0.2, 0.3, 0.5), each = 10),
  negative = rnorm(35),
  three = c(5, 1, 3),
  mostly_zero = c(rep(0, 45), runif(5, 0, 0.8)),
  two_values = c(rep(1, 20), rep(3, 20)),
  one_ulp = c(rep(1, 29), 1 + .Machine$double.eps),
  all_zero = rep(0, 30),
  constant = rep(0.37, 30)
)
f17 <- function(v) sprintf("%.17g", v)
values <- do.call(rbind, lapply(names(cases), function(k) data.frame(case = k, value = f17(cases[[k]]))))
breaks <- do.call(rbind, lapply(names(cases), function(k) data.frame(case = k, value = f17(breaks_of(cases[[k]])))))
write.csv(values, "classes_values.csv", row.names = FALSE, quote = FALSE)
write.csv(breaks, "classes_breaks.csv", row.names = FALSE, quote = FALSE)
