# Shared by the fixture scripts of this folder: lines of "case,field,values"
# with values space-separated, doubles with 17 digits, R's NA as NA.
f <- function(v) paste(vapply(v, function(x) {
  if (is.na(x) && !is.nan(x)) "NA" else if (is.nan(x)) "NaN" else sprintf("%.17g", x)
}, ""), collapse = " ")
txt <- function(s) gsub(",", ";", s)  # commas would split a field
lines <- character()
put <- function(id, field, value) lines <<- c(lines, paste(id, field, value, sep = ","))
# Evaluates expr; its warnings and error become "warning" and "error" lines.
catching <- function(id, expr) {
  warns <- character()
  r <- tryCatch(withCallingHandlers(expr, warning = function(w) {
    warns <<- c(warns, conditionMessage(w)); invokeRestart("muffleWarning")
  }), error = function(e) e)
  for (w in warns) put(id, "warning", txt(w))
  if (inherits(r, "error")) { put(id, "error", txt(conditionMessage(r))); return(NULL) }
  r
}
write_fixture <- function(name) writeLines(c("id,field,value", lines), name)
