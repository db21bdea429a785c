# R's side of bench_randomforest: the same data, fit and prediction.
# Usage: Rscript bench_randomforest.R [n [p [ntree]]]
suppressMessages(library(randomForest))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "bench_common.R"))
a <- as.integer(commandArgs(TRUE))
n <- if (length(a) >= 1) a[1] else 10000L
p <- if (length(a) >= 2) a[2] else 20L
ntree <- if (length(a) >= 3) a[3] else 500L
mtry <- max(floor(p / 3), 1)
set.seed(42)
x <- matrix(runif(n * p), n, p)
y <- 3 * x[, 1] + sin(6 * x[, 2]) + x[, 3]^2 + rnorm(n, sd = 0.3)
fit_t <- system.time({ set.seed(7); rf <- randomForest(x, y, ntree = ntree, mtry = mtry, nodesize = 5) })
predict_t <- system.time(pred <- predict(rf, x))
cpu <- function(t) t[["user.self"]] + t[["sys.self"]]
cat(sprintf("%-8s %8s %4s %6s %5s %10s %10s %12s\n", "kernel", "n", "p", "ntree", "mtry", "wall s", "cpu s",
            "mean nodes"))
cat(sprintf("%-8s %8d %4d %6d %5d %10.3f %10.3f %12.1f\n", "fit", n, p, ntree, mtry, fit_t[["elapsed"]], cpu(fit_t),
            mean(rf$forest$ndbigtree)))
cat(sprintf("%-8s %8d %4d %6d %5d %10.3f %10.3f\n", "predict", n, p, ntree, mtry, predict_t[["elapsed"]],
            cpu(predict_t)))
size <- sprintf("%dx%d_%dtrees", n, p, ntree)
peer("randomforest_fit", size, fit_t[["elapsed"]])
peer("randomforest_predict", size, predict_t[["elapsed"]])
cat(sprintf("final OOB MSE %.6f, first prediction %.6f\n", rf$mse[ntree], pred[1]))
