# Model columns over 14 grid rows and R's cor(y, x) over the 9 sampled rows,
# for the description of the selected variables. Values in "%.17g" so the
# test reads back the same doubles.
rows <- c(12, 0, 3, 4, 7, 8, 9, 10, 13)          # 0-based grid rows of the samples
i <- 0:13
cols <- data.frame(
  a_P_lisa = sin(i * 0.7) * 3 + i / 5,
  a_D_med  = ifelse(i %in% rows, 4.25, i),        # constant at the samples
  b_P_gc   = ifelse(i == 7, NA, cos(i * 1.3)),    # missing at one sample
  b_D_iqr  = -(i^2) / 7 + 0.1 * i
)
y <- 0.5 + 0.3 * rows - sin(rows)
r <- sapply(cols, function(x) cor(y, x[rows + 1]))
fmt <- function(v) ifelse(is.na(v), "NA", sprintf("%.17g", v))
write.csv(data.frame(lapply(cols, fmt)), "columns.csv", row.names = FALSE, quote = FALSE)
write.csv(data.frame(row = rows, y = fmt(y)), "samples.csv", row.names = FALSE, quote = FALSE)
write.csv(data.frame(variable = names(r), r = fmt(r)), "r.csv", row.names = FALSE, quote = FALSE)
