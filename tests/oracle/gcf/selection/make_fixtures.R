# Expected numbers for the stability-selection and forest-fit tests.
# Run from this folder: Rscript make_fixtures.R
suppressMessages(library(randomForest))
f17 <- function(v) ifelse(is.na(v), "NA", sprintf("%.17g", v))

# Block draws: every training set restarts from set.seed(seed), then B calls
# of sample.int(length(D), m) over 40 blocks.
draws <- NULL
for (cfg in list(c(1, 28, 5), c(36, 12, 4), c(2024, 40, 3))) {
  set.seed(cfg[1])
  for (b in seq_len(cfg[3])) {
    d <- sample.int(40, cfg[2])
    draws <- rbind(draws, data.frame(seed = cfg[1], m = cfg[2], b = b - 1, idx = paste(d, collapse = " ")))
  }
}
write.csv(draws, "draws.csv", row.names = FALSE, quote = FALSE)

# Forest fit and prediction: 60 model rows, 6 variables; 45 training rows
# and 15 test rows in a shuffled order.
set.seed(7)
n <- 60
X <- cbind(a = runif(n), b = round(runif(n), 1), c = rnorm(n), d = sample(0:3, n, replace = TRUE),
           e = rnorm(n, 5, 2), f = runif(n, -1, 1))
y_all <- 3 * X[, 1] + sin(2 * X[, 3]) + 0.5 * X[, 4] + rnorm(n, sd = 0.3)
write.csv(data.frame(apply(cbind(X, y = y_all), 2, f17)), "fit_data.csv", row.names = FALSE, quote = FALSE)
perm <- sample.int(n) - 1
train <- perm[1:45]
test <- perm[46:60]
writeLines(c(paste(train, collapse = " "), paste(test, collapse = " ")), "fit_rows.txt")
out <- NULL
for (cfg in list(list(vars = c("a", "b", "c", "d", "e", "f"), trees = 3, seed = 3),
                 list(vars = c("a", "b", "c", "d", "e"), trees = 40, seed = 11))) {
  p <- length(cfg$vars)
  x <- X[train + 1, cfg$vars, drop = FALSE]
  z <- X[test + 1, cfg$vars, drop = FALSE]
  set.seed(cfg$seed)
  rf <- randomForest(x, y_all[train + 1], ntree = cfg$trees, mtry = max(floor(p / 3), 1), nodesize = 5)
  out <- rbind(out, data.frame(p = p, trees = cfg$trees, seed = cfg$seed, row = test,
                               pred = f17(predict(rf, z))))
}
write.csv(out, "fit_pred.csv", row.names = FALSE, quote = FALSE)
