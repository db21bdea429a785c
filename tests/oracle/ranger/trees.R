# Expected single trees of R's ranger for a given in-bag sample, mtry = p:
# the tree structure and the impurity importance.
# Run from this folder: Rscript trees.R
suppressMessages(library(ranger))

f17 <- function(v) ifelse(is.na(v), "NA", sprintf("%.17g", v))

write_case <- function(name, X, y, inbag, nodesize = 5, rule = "variance") {
  p <- ncol(X)
  colnames(X) <- paste0("x", seq_len(p))
  fit <- function(seed) {
    ranger(x = X, y = y, num.trees = 1, mtry = p, min.node.size = nodesize,
           splitrule = rule, num.threads = 1, inbag = list(inbag),
           importance = "impurity", replace = TRUE, seed = seed)
  }
  rf <- fit(1)
  # Equal decreases of different variables are won by the earlier candidate,
  # and the candidate order comes from ranger's own random draws. A fixture
  # must not depend on that: its splits must be the same for every seed (the
  # terminal means may differ in the last bits, as the rows are summed in
  # another order).
  splits <- function(model) treeInfo(model, 1)[, c("leftChild", "rightChild", "splitvarID", "splitval")]
  for (seed in 2:8) {
    if (!identical(splits(fit(seed)), splits(rf))) {
      stop("case ", name, ": the tree depends on the candidate order")
    }
  }
  d <- data.frame(y = f17(y), inbag = inbag)
  for (j in seq_len(p)) d[[paste0("x", j)]] <- f17(X[, j])
  write.csv(d, paste0(name, "_data.csv"), row.names = FALSE, quote = FALSE)
  ti <- treeInfo(rf, 1)
  t <- data.frame(node = ti$nodeID,
                  left = ifelse(is.na(ti$leftChild), 0, ti$leftChild),
                  right = ifelse(is.na(ti$rightChild), 0, ti$rightChild),
                  var = ifelse(is.na(ti$splitvarID), 0, ti$splitvarID),
                  value = f17(ifelse(ti$terminal, ti$prediction, ti$splitval)),
                  terminal = as.integer(ti$terminal))
  write.csv(t, paste0(name, "_tree.csv"), row.names = FALSE, quote = FALSE)
  writeLines(f17(unname(rf$variable.importance)), paste0(name, "_importance.txt"))
}

set.seed(1)
few_repeats <- function(n) sample(c(0L, 1L, 1L, 1L, 2L), n, replace = TRUE)

n <- 80
X <- cbind(rnorm(n), round(runif(n) * 10) / 2)
y <- 2 * X[, 1] + (X[, 2] > 2.5) * 3 + 0.5 * rnorm(n)
write_case("smooth", X, y, few_repeats(n))

# Four variables: larger nodes keep two variables from cutting a node alike.
n <- 100
X <- cbind(rnorm(n), round(runif(n) * 10) / 2, rnorm(n), sample(1:4, n, replace = TRUE))
y <- 2 * X[, 1] + (X[, 2] > 2.5) * 3 + X[, 4] + 0.5 * rnorm(n)
write_case("wide", X, y, few_repeats(n), nodesize = 12)

# Heavy ties in both columns and in the response; several rows out of bag.
n <- 60
X <- cbind(sample(1:6, n, replace = TRUE), round(rnorm(n), 1))
y <- round(X[, 1] * 1.5 + X[, 2] * 2 + rnorm(n), 0)
inbag <- few_repeats(n)
write_case("ties", X, y, inbag)

# A constant response makes the root terminal with that value.
write_case("constant", X, rep(2.5, n), inbag)

# A node size larger than the sample: the root is terminal with the mean.
write_case("big_nodesize", X, y, inbag, nodesize = 60)

# Node size 1 grows the tree down to single values (one variable, so no two
# variables can tie).
write_case("nodesize1", X[1:40, 2, drop = FALSE], y[1:40], inbag[1:40], nodesize = 1)

# The maxstat and beta rules on the same kind of data (neither draws random
# numbers itself, so R's trees are comparable; this ranger has no poisson rule).
n <- 80
X <- cbind(rnorm(n), round(runif(n) * 10) / 2)
inbag <- few_repeats(n)
write_case("maxstat", X, 2 * X[, 1] + (X[, 2] > 2.5) * 3 + 0.5 * rnorm(n), inbag, rule = "maxstat")
write_case("beta", X, plogis(X[, 1] + 0.3 * X[, 2] + 0.3 * rnorm(n)), inbag, nodesize = 10,
           rule = "beta")
