# R's kmeans on the data of bench_kmeans.cpp: Rscript bench/bench_kmeans.R
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "bench_common.R"))
m <- 100000L; p <- 4L; k <- 8L; nstart <- 5L; iter_max <- 50L; repeats <- 3L
set.seed(1)
centres <- matrix(runif(k * p, 0, 10), k, p)
g <- sample.int(k, m, replace = TRUE)
x <- centres[g, ] + matrix(rnorm(m * p), m, p)
size <- sprintf("%dx%d_k%d_nstart%d", m, p, k, nstart)
algorithms <- c(kmeans_hartigan_wong = "Hartigan-Wong", kmeans_lloyd = "Lloyd", kmeans_macqueen = "MacQueen")
cat(sprintf("%-22s %10s %16s %6s\n", "kernel", "best s", "tot.withinss", "iter"))
for (kernel in names(algorithms)) {
  seconds <- best_elapsed(repeats, function() {
    set.seed(2)
    fit <<- suppressWarnings(kmeans(x, k, iter.max = iter_max, nstart = nstart, algorithm = algorithms[[kernel]]))
  })
  cat(sprintf("%-22s %10.4f %16.6f %6d\n", kernel, seconds, fit$tot.withinss, fit$iter))
  peer(kernel, size, seconds)
}
