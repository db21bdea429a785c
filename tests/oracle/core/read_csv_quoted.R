# How R's read.csv (default na.strings "NA") reads the columns of
# read_csv_quoted.csv: per column its name and "number" or "text", and for a
# number column each value as %a (exact bits), NA, NaN, Inf or -Inf.
d <- read.csv("read_csv_quoted.csv")
text <- function(v) {
  if (is.na(v) && !is.nan(v)) return("NA")
  if (is.nan(v)) return("NaN")
  if (is.infinite(v)) return(if (v > 0) "Inf" else "-Inf")
  sprintf("%a", v)
}
lines <- vapply(names(d), function(n) {
  x <- d[[n]]
  if (is.numeric(x)) paste(n, "number", paste(vapply(as.double(x), text, ""), collapse = " "))
  else paste(n, "text")
}, "")
writeLines(lines, "read_csv_quoted.txt")
