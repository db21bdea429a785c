# Expected order, rank, partial sort, unique and match results from R.
# One line per case: id, op, arguments, x, y, value (values space-separated;
# doubles with 17 digits, R's NA as NA, NaN as NaN).
f <- function(v) paste(vapply(v, function(x) {
  if (is.na(x) && !is.nan(x)) "NA" else if (is.nan(x)) "NaN" else sprintf("%.17g", x)
}, ""), collapse = " ")
lines <- character()
add <- function(id, op, args, x, y, value) lines <<- c(lines, paste(id, op, args, f(x), f(y), f(value), sep = ","))
set.seed(2)
nas <- list("TRUE" = TRUE, "FALSE" = FALSE, "NA" = NA)
for (case in 1:12) {
  n <- sample(c(0, 1, 5, 12, 40), 1)
  x <- sample(c(-2, -0, 0, 0.5, 1, 3, 3, 7, NA, NaN), n, replace = TRUE)
  k2 <- sample(c(1, 2, 2.5, NA), n, replace = TRUE)
  for (nl in names(nas)) for (dec in c(FALSE, TRUE)) {
    add(sprintf("order%d-%s-%d", case, nl, dec), "order", paste(nl, as.integer(dec)), x, numeric(0),
        order(x, na.last = nas[[nl]], decreasing = dec))
    add(sprintf("order2k%d-%s-%d", case, nl, dec), "order2", paste(nl, as.integer(dec)), x, k2,
        order(x, k2, na.last = nas[[nl]], decreasing = dec))
  }
  for (nl in c("TRUE", "FALSE", "NA", "keep")) for (ties in c("average", "first", "last", "max", "min")) {
    nav <- if (nl == "keep") "keep" else nas[[nl]]
    add(sprintf("rank%d-%s-%s", case, nl, ties), "rank", paste(nl, ties), x, numeric(0),
        rank(x, na.last = nav, ties.method = ties))
  }
  add(sprintf("unique%d", case), "unique", "", x, numeric(0), unique(x))
  add(sprintf("match%d", case), "match", "", x, k2, match(x, k2))
}
# Partial sorts: positions (written as y), the whole vector after R's sort.
for (case in 1:10) {
  n <- sample(c(2, 9, 30, 101), 1)
  x <- round(rnorm(n) * 10) / 4
  x[sample(n, min(n, 3))] <- sample(c(-0, 0), min(n, 3), replace = TRUE)
  np <- sample(c(1, 2, 5, 10, 11, 15), 1)
  np <- min(np, n)
  p <- sort(sample(n, np))
  add(sprintf("psort%d", case), "psort", "", x, p, sort(x, partial = p))
}
x <- round(rnorm(300) * 100) / 8
x[sample(300, 40)] <- -0
add("psort-full-zeros", "psort", "", x, 1:11 * 20, sort(x, partial = 1:11 * 20))
add("psort-ends", "psort", "", x, c(1, 300), sort(x, partial = c(1, 300)))
writeLines(c("id,op,args,x,y,value", lines), "order.csv")
