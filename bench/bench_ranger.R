# R's ranger on the data bench_ranger wrote to $VELMOR_BENCH_DIR/ranger.csv
# (columns y, x1 ... xp, %.17g): impurity importance of a regression forest,
# 500 trees, at 1 and 8 threads. Run by bench/run-all.sh after bench_ranger.
suppressMessages(library(ranger))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "bench_common.R"))
trees <- 500L
d <- as.matrix(read.csv(file.path(Sys.getenv("VELMOR_BENCH_DIR"), "ranger.csv")))
x <- d[, -1]; y <- d[, 1]
size <- sprintf("%dx%d_%dtrees", nrow(x), ncol(x), trees)
for (threads in c(1L, 8L)) {
  seconds <- best_elapsed(2, function() {
    ranger(x = x, y = y, num.trees = trees, importance = "impurity", num.threads = threads, seed = 1,
           min.node.size = 5, replace = TRUE, write.forest = FALSE)
  })
  peer("ranger_importance", size, seconds, threads)
}
