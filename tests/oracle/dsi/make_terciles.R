# R's type-7 terciles of a few pooled value lists ("|" separates the models'
# values, "NA" and "Inf" are skipped as the builder skips them).
# Run from this directory: Rscript make_terciles.R
f17 <- function(x) sprintf("%.17g", x)
cases <- list(c(0.1, 0.5, 0.2, 0.9, -0.3, 0.4, 0.7), c(1, 2, 3), c(0.25, 0.25, 0.25, 0.25),
              c(-0.2, 0.8, 0.05, 0.33, 0.66, 0.1, 0.9, 0.45, 0.12, 0.51))
lines <- sapply(cases, function(v) paste(paste(f17(v), collapse = " "), paste(f17(quantile(v, c(1/3, 2/3), type = 7)),
                                                                              collapse = " "), sep = ";"))
writeLines(lines, "terciles.txt")
