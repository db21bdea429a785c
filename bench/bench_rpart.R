# R's rpart on the data of bench_rpart.cpp: Rscript bench/bench_rpart.R
suppressPackageStartupMessages(library(rpart))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "bench_common.R"))
n <- 10000; p <- 10; repeats <- 7
set.seed(1)
x <- matrix(runif(n * p), n)
noise <- rnorm(n, sd = 0.5)
y <- 2 * (x[, 1] > 0.5) + 3 * x[, 2] + sin(6 * x[, 3]) + x[, 4] * x[, 5] + noise
d <- data.frame(y, x)
names(d) <- c("y", paste0("x", 1:p))

# Times one fit (folds drawn after set.seed(2), as the C++ side draws them)
# and prints its figures and its peer line.
time_fit <- function(label, kernel, formula, data, method) {
  seconds <- numeric(repeats)
  for (r in 1:repeats) {
    set.seed(2)
    seconds[r] <- system.time(fit <- rpart(formula, data = data, method = method))[["elapsed"]]
  }
  cat(sprintf("R rpart %-6s median %.4f s, min %.4f s\n", label, median(seconds), min(seconds)))
  peer(kernel, sprintf("%dx%d", n, p), min(seconds))
  last <- fit$cptable[nrow(fit$cptable), ]
  cat(sprintf("nodes %d, cp rows %d, last row: cp %.6g nsplit %d xerror %.6g xstd %.6g\n",
              nrow(fit$frame), nrow(fit$cptable), last[1], last[2], last[4], last[5]))
}

time_fit("anova", "rpart_anova_xval10", y ~ ., d, "anova")

# The classification tree of the same response cut into three classes.
d3 <- data.frame(y3 = factor(ifelse(y < 1.5, 1, ifelse(y < 3, 2, 3))), x)
names(d3) <- c("y3", paste0("x", 1:p))
time_fit("class", "rpart_class_xval10", y3 ~ ., d3, "class")
