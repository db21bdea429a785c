# Writing an rpart fit as the CSV tables the rpart tests read (plain CSV,
# "NA" for missing values, numbers with 17 significant digits). Sourced by
# make_fixtures.R and make_methods.R.

num <- function(x) ifelse(is.na(x), "NA", sprintf("%.17g", x))

write_table <- function(df, file) {
  out <- as.data.frame(lapply(df, function(col) {
    if (is.numeric(col)) num(col) else ifelse(is.na(col), "NA", as.character(col))
  }), stringsAsFactors = FALSE)
  names(out) <- names(df)
  write.table(out, file, sep = ",", quote = FALSE, row.names = FALSE)
}

# frame, splits, csplit, cptable and where of a fit, as <stem>_*.csv. `est`
# picks columns of the frame's yval2 to add as est1, est2, ... (the node
# estimates the core hands back).
write_fit <- function(fit, stem, est = NULL) {
  fr <- fit$frame
  frame <- data.frame(node = as.integer(rownames(fr)), var = as.character(fr$var),
                      n = fr$n, wt = fr$wt, dev = fr$dev, yval = fr$yval,
                      complexity = fr$complexity, ncompete = fr$ncompete,
                      nsurrogate = fr$nsurrogate)
  if (!is.null(est)) {
    e <- as.data.frame(as.matrix(fr$yval2)[, est, drop = FALSE])
    names(e) <- paste0("est", seq_along(est))
    frame <- cbind(frame, e)
  }
  write_table(frame, paste0(stem, "_frame.csv"))
  if (!is.null(fit$splits)) {
    sp <- fit$splits
    write_table(data.frame(var = rownames(sp), count = sp[, "count"], ncat = sp[, "ncat"],
                           improve = sp[, "improve"], index = sp[, "index"], adj = sp[, "adj"]),
                paste0(stem, "_splits.csv"))
  }
  if (!is.null(fit$csplit)) {
    cs <- as.data.frame(fit$csplit)
    names(cs) <- paste0("c", seq_len(ncol(cs)))
    write_table(cs, paste0(stem, "_csplit.csv"))
  }
  cpt <- as.data.frame(fit$cptable)
  names(cpt) <- c("CP", "nsplit", "rel_error", if (ncol(cpt) == 5) c("xerror", "xstd"))
  write_table(cpt, paste0(stem, "_cptable.csv"))
  write_table(data.frame(row = as.integer(names(fit$where)) - 1L, where = unname(fit$where)),
              paste0(stem, "_where.csv"))
}
