# Expected forests for tests/randomforest: R's randomForest on a small data set
# with tied values and a constant column, five seeds with different mtry.
# Run from this folder: Rscript make_fixtures.R
suppressMessages(library(randomForest))
f17 <- function(v) ifelse(is.na(v), "NA", sprintf("%.17g", v))

set.seed(20261214)
n <- 150
x <- cbind(
  runif(n),                         # continuous
  round(runif(n), 1),               # many ties
  sample(0:4, n, replace = TRUE),   # few distinct values
  rnorm(n),
  round(rnorm(n, 10, 3), 2),
  rep(2.5, n))                      # constant: never split on
y <- 2 * x[, 1] + sin(3 * x[, 4]) + 0.3 * x[, 3] + rnorm(n, sd = 0.4)
n_new <- 40
xnew <- cbind(runif(n_new), round(runif(n_new), 1), sample(0:4, n_new, replace = TRUE),
              rnorm(n_new), round(rnorm(n_new, 10, 3), 2), rep(2.5, n_new))
# Split points of the fit are exact midpoints of training values: a new value
# equal to one must go left.
xnew[1, 1] <- sort(x[, 1])[75]
xnew[2, 2] <- 0.45

write.csv(data.frame(apply(cbind(x, y), 2, f17)), "data.csv", row.names = FALSE, quote = FALSE)
write.csv(data.frame(apply(xnew, 2, f17)), "newdata.csv", row.names = FALSE, quote = FALSE)

seeds <- c(1, 17, 123, 2024, 99999)
mtrys <- c(1, 2, 3, 6, 4)
centre <- mean(y)
trees <- list(); oob <- list(); mse <- list(); pred <- list()
for (s in seq_along(seeds)) {
  set.seed(seeds[s])
  rf <- randomForest(x, y, ntree = 50, mtry = mtrys[s], nodesize = 5)
  # What getTree(rf, k) shows, read from the forest directly: getTree fails
  # on a tree that is a single node.
  fo <- rf$forest
  for (k in 1:50) {
    r <- seq_len(fo$ndbigtree[k])
    trees[[length(trees) + 1]] <- data.frame(seed = seeds[s], tree = k, node = r,
      left = fo$leftDaughter[r, k], right = fo$rightDaughter[r, k], var = fo$bestvar[r, k],
      point = f17(fo$xbestsplit[r, k]), status = fo$nodestatus[r, k], value = f17(fo$nodepred[r, k]))
  }
  oob[[s]] <- data.frame(seed = seeds[s], case = 1:n, oob = f17(rf$predicted))
  mse[[s]] <- data.frame(seed = seeds[s], tree = 1:50, mse = f17(rf$mse))
  pred[[s]] <- data.frame(seed = seeds[s], row = 1:n_new, pred = f17(predict(rf, xnew)))
}
write.csv(do.call(rbind, trees), "trees.csv", row.names = FALSE, quote = FALSE)
write.csv(do.call(rbind, oob), "oob.csv", row.names = FALSE, quote = FALSE)
write.csv(do.call(rbind, mse), "mse.csv", row.names = FALSE, quote = FALSE)
write.csv(do.call(rbind, pred), "pred.csv", row.names = FALSE, quote = FALSE)
writeLines(c("seed,mtry", paste(seeds, mtrys, sep = ",")), "seeds.csv")
writeLines(f17(centre), "centre.txt")
