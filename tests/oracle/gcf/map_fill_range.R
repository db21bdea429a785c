# Expected fill-scale ends of the maps of selected variables: R's type-7
# quantiles at 1% and 99% of the finite values of a small fixture.
# Run: Rscript map_fill_range.R > map_fill_range.txt
x <- c(((0:36) * 7) %% 13 / 3 - 1.5, 4.25, NA, NaN, Inf, -Inf)
f <- x[is.finite(x)]
q <- quantile(f, c(0.01, 0.99), type = 7, names = FALSE)
cat(sprintf("%.17g", x), sep = "\n", file = "map_fill_values.txt")
cat(sprintf("%.17g", q), sep = "\n")
