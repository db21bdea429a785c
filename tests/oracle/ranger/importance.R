# Impurity importance of R's ranger on a fixture with a clear signal: three
# informative predictors of decreasing strength and three noise columns.
# Run from this folder: Rscript importance.R
suppressMessages(library(ranger))
f17 <- function(v) sprintf("%.17g", v)
set.seed(7)
n <- 300
X <- matrix(runif(n * 6), n, 6)
colnames(X) <- paste0("x", 1:6)
y <- 4 * X[, 1] + 2 * X[, 2] + 1 * X[, 3] + 0.3 * rnorm(n)
d <- data.frame(y = f17(y))
for (j in 1:6) d[[paste0("x", j)]] <- f17(X[, j])
write.csv(d, "signal_data.csv", row.names = FALSE, quote = FALSE)
rf <- ranger(x = X, y = y, num.trees = 500, importance = "impurity", num.threads = 1,
             seed = 11)
writeLines(f17(unname(rf$variable.importance)), "signal_importance.txt")

# Statistics used by the maxstat rule, from R itself.
p <- c(0.01, 0.04, 0.03, 0.2, 0.04, 0.5)
v <- c(3, 1, 3, 2, 7, 3)
lines <- c(paste("bh", paste(f17(p.adjust(p, "BH")), collapse = " ")),
           paste("ranks", paste(f17(rank(v)), collapse = " ")),
           paste("dnorm", paste(f17(dnorm(c(-1.5, 0, 0.3, 2))), collapse = " ")),
           paste("pnorm", paste(f17(pnorm(c(-1.5, 0, 0.3, 2))), collapse = " ")))
writeLines(lines, "stats.txt")
