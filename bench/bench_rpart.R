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
seconds <- numeric(repeats)
for (r in 1:repeats) {
  set.seed(2)
  seconds[r] <- system.time(fit <- rpart(y ~ ., data = d, method = "anova"))[["elapsed"]]
}
cat(sprintf("R rpart    median %.4f s, min %.4f s\n", median(seconds), min(seconds)))
peer("rpart_anova_xval10", sprintf("%dx%d", n, p), min(seconds))
last <- fit$cptable[nrow(fit$cptable), ]
cat(sprintf("nodes %d, cp rows %d, last row: cp %.6g nsplit %d xerror %.6g xstd %.6g\n",
            nrow(fit$frame), nrow(fit$cptable), last[1], last[2], last[4], last[5]))
