# Expected trees for test_rpart: four data sets, each grown with R's rpart
# without cross-validation (xval = 0) and with 10 folds (xval = 10).
# Run from this directory: Rscript make_fixtures.R
suppressPackageStartupMessages(library(rpart))

source("fit_tables.R")

# Data sets: y and the predictors; factors are written as their codes and
# their level counts go to <name>_categories.csv.
make_data <- function(name) {
  if (name == "numeric") {
    set.seed(101)
    n <- 240
    x1 <- runif(n); x2 <- rnorm(n); x3 <- runif(n, -2, 2); x4 <- rexp(n)
    y <- ifelse(x1 > 0.5, 3, 0) + 2 * (x2 > 0.3) + x3^2 + rnorm(n, sd = 0.6)
    data.frame(y, x1, x2, x3, x4)
  } else if (name == "missing") {
    set.seed(202)
    n <- 260
    z <- rnorm(n)
    x1 <- z + rnorm(n, sd = 0.3)
    x2 <- z + rnorm(n, sd = 0.5)
    x3 <- runif(n)
    x4 <- round(z * 2 + rnorm(n, sd = 0.8))
    y <- 2 * (z > 0) + 1.5 * (x3 > 0.6) + rnorm(n, sd = 0.5)
    x1[sample(n, 40)] <- NA
    x2[sample(n, 25)] <- NA
    x3[sample(n, 20)] <- NA
    x4[sample(n, 15)] <- NA
    y[c(7, 90)] <- NA                       # dropped: no response
    x1[c(13, 14)] <- NA; x2[c(13, 14)] <- NA
    x3[c(13, 14)] <- NA; x4[c(13, 14)] <- NA  # dropped: every predictor missing
    data.frame(y, x1, x2, x3, x4)
  } else if (name == "ties") {
    set.seed(303)
    n <- 220
    x1 <- sample(1:5, n, replace = TRUE)
    x2 <- sample(c(0, 0.5, 1), n, replace = TRUE)
    x3 <- round(runif(n), 1)
    y <- x1 + 2 * x2 + rnorm(n, sd = 0.7)
    y <- round(y, 1)
    data.frame(y, x1, x2, x3)
  } else if (name == "categorical") {
    set.seed(404)
    n <- 230
    g <- factor(sample(c("a", "b", "c", "d", "e", "f"), n, replace = TRUE,
                       prob = c(0.2, 0.2, 0.15, 0.15, 0.3, 0)),
                levels = c("a", "b", "c", "d", "e", "f"))  # "f" never occurs
    x1 <- rnorm(n)
    x2 <- runif(n)
    eff <- c(a = 1, b = 3, c = 0, d = 2.5, e = 1.2, f = 0)
    y <- eff[as.character(g)] + 1.5 * (x1 > 0) + rnorm(n, sd = 0.5)
    g[sample(n, 12)] <- NA
    data.frame(y = as.numeric(y), g, x1, x2)
  }
}

seeds <- c(numeric = 11, missing = 22, ties = 33, categorical = 44)

for (name in names(seeds)) {
  d <- make_data(name)
  codes <- as.data.frame(lapply(d, function(col) if (is.factor(col)) as.integer(col) else col))
  write_table(codes, paste0(name, "_data.csv"))
  cats <- sapply(d[-1], function(col) if (is.factor(col)) nlevels(col) else 0L)
  write.table(data.frame(variable = names(cats), categories = cats), paste0(name, "_categories.csv"),
              sep = ",", quote = FALSE, row.names = FALSE)

  for (xval in c(0, 10)) {
    set.seed(seeds[[name]])
    fit <- rpart(y ~ ., data = d, method = "anova",
                 control = rpart.control(cp = .01, maxcompete = 4, maxsurrogate = 5,
                                         usesurrogate = 2, xval = xval, surrogatestyle = 0,
                                         maxdepth = 30))
    stem <- paste0(name, "_xval", xval)
    write_fit(fit, stem)
    if (xval > 0) {
      # The permutation rpart drew for its folds: sample.int(n) after set.seed.
      set.seed(seeds[[name]])
      write_table(data.frame(p = sample.int(length(fit$where))), paste0(stem, "_perm.csv"))
    }
  }
}

# Settling minsplit and minbucket: the numeric data grown deep (cp = 0.001)
# with each way of giving them; and case weights.
d <- make_data("numeric")
controls <- list(defaults = list(), minbucket5 = list(minbucket = 5),
                 minsplit10 = list(minsplit = 10), minsplit11 = list(minsplit = 11))
for (label in names(controls)) {
  ctl <- do.call(rpart.control, c(list(cp = 0.001, xval = 0), controls[[label]]))
  write_fit(rpart(y ~ ., data = d, method = "anova", control = ctl), paste0("controls_", label))
}
set.seed(55)
w <- runif(nrow(d), 0.5, 2)
write.table(data.frame(w = num(w)), "weighted_weights.csv", quote = FALSE, row.names = FALSE)
write_fit(rpart(y ~ ., data = d, weights = w, method = "anova",
                control = rpart.control(cp = 0.01, xval = 0)), "weighted")

# Rows missing a split variable under the other surrogate settings, with
# 10 folds: the missing-value data again.
d <- make_data("missing")
variants <- list(use0 = list(usesurrogate = 0), use1 = list(usesurrogate = 1),
                 nosurrogates = list(maxsurrogate = 0), style1 = list(surrogatestyle = 1))
for (label in names(variants)) {
  ctl <- do.call(rpart.control, c(list(cp = 0.01, xval = 10), variants[[label]]))
  set.seed(22)
  fit <- rpart(y ~ ., data = d, method = "anova", control = ctl)
  write_fit(fit, paste0("missing_", label))
  if (label %in% c("use0", "use1")) {
    # A held-out row that stops at a node (it misses the split variable and no
    # surrogate may send it) adds to R's cptable the errors of the previous
    # held-out row. The errors of R's own cross-validated predictions (same
    # folds) are the sound values: xerror and xstd from them.
    n <- length(fit$where)
    set.seed(22)
    groups <- ((sample.int(n) - 1) %% 10) + 1
    yy <- d$y[as.integer(names(fit$where))]
    e <- (yy - xpred.rpart(fit, xval = groups))^2
    root <- fit$frame$dev[1]
    write_table(data.frame(xerror = colSums(e) / root,
                           xstd = sqrt(colSums(e^2) - colSums(e)^2 / n) / root),
                paste0("missing_", label, "_xpred_errors.csv"))
  }
}
