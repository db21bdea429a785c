# Expected seq, quantile, median, .bincode, findInterval, cut and scale
# results from R. One tab-separated line per case: id, op, arguments, x, y, value, labels
# (numbers space-separated with 17 digits, R's NA as NA; labels separated by "|").
f <- function(v) paste(vapply(v, function(x) {
  if (is.na(x) && !is.nan(x)) "NA" else if (is.nan(x)) "NaN" else
  if (is.infinite(x)) (if (x > 0) "Inf" else "-Inf") else sprintf("%.17g", x)
}, ""), collapse = " ")
lines <- character()
add <- function(id, op, args, x, y, value, labels = character()) {
  lines <<- c(lines, paste(id, op, args, f(x), f(y), f(value), paste(labels, collapse = "|"), sep = "\t"))
}
# .bincode and findInterval on a brute-force grid of values, every flag.
xs <- c(seq(-0.5, 6, by = 0.25), 1, 2, 3, 5, NA, NaN, -Inf, Inf)
breaks <- c(0, 1, 1.5, 3, 5)
for (right in c(TRUE, FALSE)) for (il in c(TRUE, FALSE))
  add(sprintf("bincode-%d%d", right, il), "bincode", paste(as.integer(right), as.integer(il)), xs, breaks,
      .bincode(xs, breaks, right, il))
add("bincode-two", "bincode", "1 1", xs, c(1, 2), .bincode(xs, c(1, 2), TRUE, TRUE))
vec <- c(1, 2, 2, 3, 5)
for (rc in c(FALSE, TRUE)) for (ai in c(FALSE, TRUE)) for (lo in c(FALSE, TRUE))
  add(sprintf("findint-%d%d%d", rc, ai, lo), "findInterval", paste(as.integer(rc), as.integer(ai), as.integer(lo)),
      xs, vec, findInterval(xs, vec, rightmost.closed = rc, all.inside = ai, left.open = lo))
add("findint-empty", "findInterval", "0 0 0", xs, numeric(0), findInterval(xs, numeric(0)))
# seq forms
for (a in list(c(0, 1, 11), c(0, 1, 5), c(1, 3, 5), c(1, 5, 3), c(-0, 7, 8), c(0.1, 0.7, 7), c(-3.3, 1e10, 6),
               c(-1.7e308, 1.7e308, 5), c(2, 2, 4), c(5, 1, 9), c(1, 2, 2.2), c(3, 9, 1), c(-2, 2, 2)))
  add(sprintf("seq-%g-%g-%g", a[1], a[2], a[3]), "seq", f(a[3]), a[1], a[2], seq(a[1], a[2], length.out = a[3]))
for (a in list(c(0, 1, 11), c(1, 3, 5), c(1, 5, 3), c(-0, 6, 4), c(0.1, 0.7, 7), c(-1.7e308, 1.7e308, 5),
               c(2.5, 2.5, 3), c(-4, 4, 9), c(3, 3, 1), c(1e9, 2e9, 3)))
  add(sprintf("seqint-%g-%g-%g", a[1], a[2], a[3]), "seqint", f(a[3]), a[1], a[2],
      seq.int(a[1], a[2], length.out = a[3]))
# quantile type 7
set.seed(5)
qx <- round(rnorm(37) * 10, 2)
pr <- c(0, 0.1, 0.25, 1/3, 0.5, 0.75, 0.9, 0.99, 1)
add("quantile-9", "quantile", "0", qx, pr, quantile(qx, pr, names = FALSE))
pr12 <- seq(0, 1, length.out = 13)[-7]
add("quantile-12", "quantile", "0", qx, pr12, quantile(qx, pr12, names = FALSE))
add("quantile-1234", "quantile", "0", c(1, 2, 3, 4), c(0, 0.25, 0.5, 1), quantile(c(1, 2, 3, 4), c(0, 0.25, 0.5, 1), names = FALSE))
add("quantile-narm", "quantile", "1", c(3, NA, 1, NaN, 2, 10), c(0.1, NA, 0.5, NaN, 0.9),
    quantile(c(3, NA, 1, NaN, 2, 10), c(0.1, NA, 0.5, NaN, 0.9), na.rm = TRUE, names = FALSE))
add("quantile-empty", "quantile", "1", c(NA, NaN), c(0, 0.5), quantile(c(NA, NaN), c(0, 0.5), na.rm = TRUE, names = FALSE))
add("quantile-tol", "quantile", "0", qx, c(1 + 1e-15, -1e-15), quantile(qx, c(1 + 1e-15, -1e-15), names = FALSE))
add("quantile-zeros", "quantile", "0", c(-0, 0, -0, 1, 0), c(0, 0.3, 0.5), quantile(c(-0, 0, -0, 1, 0), c(0, 0.3, 0.5), names = FALSE))
for (x in list(c(3, 1, 2), c(4, 1, 3, 2), qx, c(1, NA), numeric(0), c(0.1, 0.7, 0.2, 1e300, -1e300, 3)))
  for (na_rm in c(FALSE, TRUE))
    add(sprintf("median-%d-%d", length(x), na_rm), "median", as.integer(na_rm), x, numeric(0), median(x, na.rm = na_rm))
# cut, right = TRUE, include.lowest = TRUE as the callers use it, and other flags
cutcase <- function(id, x, breaks, right = TRUE, il = TRUE, dig = 3) {
  r <- cut(x, breaks, right = right, include.lowest = il, dig.lab = dig)
  add(id, "cut", paste(as.integer(right), as.integer(il), dig), x, breaks, as.integer(r), levels(r))
}
cutcase("cut-1to10-3", 1:10, 3)
cutcase("cut-const5", c(5, 5), 2)
cutcase("cut-const0", c(0, 0, 0), 2)
cutcase("cut-digits", c(1, 1.00005, 1.5, 2), c(1, 1.0001, 2))
cutcase("cut-inf", c(-5, 0, 3, 1e6), c(-Inf, 0, Inf))
cutcase("cut-range", c(1, 2), c(1, 1 + 1e-14, 2))
cutcase("cut-unsorted-na", c(0.5, 2.5, 7, NA, -1, 9), c(8, NA, 0, 3, 1))
cutcase("cut-left", c(0, 1, 2, 3, 4), c(0, 2, 4), right = FALSE)
cutcase("cut-left-noil", c(0, 1, 2, 3, 4), c(0, 2, 4), right = FALSE, il = FALSE)
cutcase("cut-right-noil", c(0, 1, 2, 3, 4), c(0, 2, 4), il = FALSE)
cutcase("cut-rnorm-5", qx, 5)
cutcase("cut-rnorm-7-dig1", qx * 1000, 7, dig = 1)
cutcase("cut-small", c(0.000123, 0.000456, 0.000789), 2)
cutcase("cut-neg-zero", c(-1, 0, 1), c(-1, -0, 1))
cutcase("cut-big", c(1e15, 2e15, 3e15), 4)
# formatC prints at most 50 digits (R warns "'digits' reduced to 50")
cutcase("cut-dig60", c(0.1, 0.2, 0.3), c(0.1, 0.2, 0.3), dig = 60)
# scale
sm <- cbind(c(1, 2, 3, NA), c(0.5, 0.25, 4.75, 8), c(2, 2, 2, 2))
for (ce in c(TRUE, FALSE)) for (sc in c(TRUE, FALSE)) {
  s <- scale(sm, center = ce, scale = sc)
  add(sprintf("scale-%d%d", ce, sc), "scale", paste(as.integer(ce), as.integer(sc)), as.vector(sm),
      c(if (ce) attr(s, "scaled:center"), if (sc) attr(s, "scaled:scale")), as.vector(s))
}
writeLines(c("id\top\targs\tx\ty\tvalue\tlabels", lines), "sequence.tsv")
