# R's print text of single numbers with 15 significant digits, for
# format_significant15. Each line: the number as %a (exact bits), then R's text.
set.seed(15)
x <- c(1, 2.5, 0.1, 1e-4, 1e5, 123456, 1/3, -2.5, 0.30000000000000004, 1000, 0.000123,
       2.5e-7, -0.5, 1e15, 1e22, 1e-300, 1e300, 5e-324, .Machine$double.xmax, 1234.5678,
       999999999999999, 1e16, 0.1 + 0.2, 100, 12345678901234567, -1e-5, 1e-5, 123456.7,
       10^(-20:20),
       signif(runif(300, -1, 1) * 10^sample(-12:12, 300, TRUE), sample(1:17, 300, TRUE)),
       runif(200) * 10^sample(-320:305, 200, TRUE))
x <- x[x != 0 & is.finite(x)]
lines <- sprintf("%s %s", sprintf("%a", x), vapply(x, function(v) format(v, digits = 15), ""))
writeLines(lines, "significant15.txt")
