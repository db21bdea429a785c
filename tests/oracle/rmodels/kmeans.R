# Expected kmeans results from R (Rscript kmeans.R in this folder).
# One line per item: case id, field, values (space-separated; doubles with 17
# digits). Each case lists its data (x, m, p), its call and R's result,
# warnings and errors (texts with commas replaced by ';').
source("fixture.R")

run <- function(id, x, k, seed, iter.max, nstart, alg, centers = NULL) {
  put(id, "m", nrow(x)); put(id, "p", ncol(x)); put(id, "x", f(as.vector(x)))
  put(id, "call", paste(k, seed, iter.max, nstart, alg))
  if (!is.null(centers)) put(id, "given", f(as.vector(centers)))
  km <- catching(id, {
    set.seed(seed)
    if (is.null(centers)) kmeans(x, k, iter.max = iter.max, nstart = nstart, algorithm = alg)
    else kmeans(x, centers, iter.max = iter.max, algorithm = alg)
  })
  if (is.null(km)) return(invisible())
  put(id, "cluster", f(km$cluster)); put(id, "centers", f(as.vector(km$centers)))
  put(id, "withinss", f(km$withinss)); put(id, "totss", f(km$totss))
  put(id, "tot_withinss", f(km$tot.withinss)); put(id, "betweenss", f(km$betweenss))
  put(id, "size", f(km$size)); put(id, "iter", f(km$iter))
  put(id, "ifault", if (is.null(km$ifault)) "none" else f(km$ifault))
  put(id, "next_unif", f(runif(1)))  # where the stream stands afterwards
}

algs <- c("Hartigan-Wong", "Lloyd", "Forgy", "MacQueen")
set.seed(11)
blobs <- rbind(matrix(rnorm(40, 0, 1), 20), matrix(rnorm(40, 4, 1), 20), matrix(rnorm(40, c(0, 5), 1.2), 20, byrow = TRUE))
set.seed(12)
wide <- matrix(round(rnorm(600) * 100) / 16, 200, 3)
for (a in algs) {
  run(paste0("blobs3-", a), blobs, 3, 1, 10, 25, a)
  run(paste0("blobs5-", a), blobs, 5, 7, 10, 25, a)
  run(paste0("wide6-", a), wide, 6, 3, 10, 25, a)
  run(paste0("k1-", a), blobs, 1, 2, 10, 25, a)
}
# Repeated rows with nstart = 1: a first draw that repeats a row is followed
# by a draw over the distinct rows.
rep_x <- cbind(c(1, 1, 1, 1, 2, 2, 3, 5), c(0, 0, 0, 0, 1, 1, 2, 2))
for (s in 1:6) run(paste0("repeat-", s), rep_x, 3, s, 10, 1, "Hartigan-Wong")
# Three distinct rows among ten, four centres.
few <- cbind(rep(c(1, 2, 3), length.out = 10), rep(c(0, 5, 1), length.out = 10))
run("few-distinct", few, 4, 1, 10, 25, "Lloyd")
# Lloyd stopped after one pass.
run("lloyd-iter1", blobs, 3, 5, 1, 1, "Lloyd")
run("macqueen-iter1", wide, 6, 5, 1, 3, "MacQueen")
run("hw-iter1", wide, 6, 5, 1, 1, "Hartigan-Wong")
# A given centre that no row is near: an empty cluster.
far <- rbind(c(0, 0), c(4, 4), c(100, 100))
run("empty-Lloyd", blobs, 3, 1, 10, 1, "Lloyd", far)
run("empty-MacQueen", blobs, 3, 1, 10, 1, "MacQueen", far)
run("empty-Hartigan-Wong", blobs, 3, 1, 10, 1, "Hartigan-Wong", far)
# k = m: Hartigan-Wong refuses, Lloyd puts each row in its own cluster.
small <- cbind(c(1, 2, 4, 8), c(1, 3, 2, 0))
run("km-Hartigan-Wong", small, 4, 1, 10, 1, "Hartigan-Wong")
run("km-Lloyd", small, 4, 1, 10, 1, "Lloyd")
write_fixture("kmeans.csv")
