# Many small trees on tie-prone data, for test_rpart: whole-number predictors
# with few values and a factor, so that equal improvements between cut points,
# between variables and between categories of equal rate are common. One set
# of files per family ("small_class", "small_poisson"), every table with a
# leading `case` column: _cases.csv (method parameters and the core's eight
# options as ";"-separated lists, and whether folds are used), _data.csv
# (response columns first, then x1, x2, x3 and the factor g as codes),
# _groups.csv, the case weights as _weights.csv where a family has them, and
# the fit as _frame, _splits, _csplit, _cptable, _where.
# Run from this directory: Rscript make_small_trees.R
suppressPackageStartupMessages(library(rpart))

source("fit_tables.R")

# The tables of write_fit for one fit, as data frames.
fit_tables <- function(fit, est) {
  dir <- tempfile()
  dir.create(dir)
  write_fit(fit, file.path(dir, "t"), est)
  read <- function(name) {
    f <- file.path(dir, paste0("t_", name, ".csv"))
    if (file.exists(f)) read.csv(f, colClasses = "character") else NULL
  }
  out <- list(frame = read("frame"), splits = read("splits"), csplit = read("csplit"),
              cptable = read("cptable"), where = read("where"))
  unlink(dir, recursive = TRUE)
  out
}

family <- function(prefix, cases) {
  tabs <- list()
  add <- function(name, case, df) {
    if (is.null(df)) return()
    df <- cbind(case = case, df)
    old <- tabs[[name]]
    if (!is.null(old)) {
      # Frames of more classes have more estimate columns: pad with NA.
      for (col in setdiff(names(df), names(old))) old[[col]] <- NA
      for (col in setdiff(names(old), names(df))) df[[col]] <- NA
      df <- rbind(old, df[names(old)])
    }
    tabs[[name]] <<- df
  }
  for (cs in cases) {
    add("cases", cs$case, cs$row)
    add("data", cs$case, cs$data)
    add("groups", cs$case, data.frame(g = cs$groups))
    if (!is.null(cs$weights)) add("weights", cs$case, data.frame(w = num(cs$weights)))
    for (nm in names(cs$fit)) add(nm, cs$case, cs$fit[[nm]])
  }
  for (nm in names(tabs)) {
    df <- tabs[[nm]]
    df[is.na(df)] <- "NA"
    write.table(df, paste0(prefix, "_", nm, ".csv"), sep = ",", quote = FALSE,
                row.names = FALSE)
  }
}

one_case <- function(case, y, d, method, parms, control, xval, seed, wts = NULL) {
  n <- nrow(d)
  set.seed(seed)
  groups <- sample(rep(1:10, length.out = n))
  df <- d
  df$.y <- y
  ctl <- do.call(rpart.control, c(control, list(xval = if (xval) groups else 0)))
  fit <- if (is.null(wts)) rpart(.y ~ ., data = df, method = method, parms = parms, control = ctl)
         else rpart(.y ~ ., data = df, weights = wts, method = method, parms = parms, control = ctl)
  p <- fit$parms
  core_parms <- if (method == "poisson") c(p[["shrink"]], p[["method"]])
                else c(p$prior, as.vector(p$loss), p$split)
  cc <- fit$control
  options <- c(cc$minsplit, cc$minbucket, cc$cp, cc$maxcompete, cc$maxsurrogate,
               cc$usesurrogate, cc$surrogatestyle, cc$maxdepth)
  k <- if (method == "poisson") 2 else nlevels(y)
  est <- if (method == "poisson") 1:2 else c(1:(k + 1), 2 * k + 2)
  yy <- if (method == "poisson") data.frame(time = y[, 1], events = y[, 2])
        else data.frame(y = as.integer(y))
  codes <- as.data.frame(lapply(d, function(col) if (is.factor(col)) as.integer(col) else col))
  list(case = case,
       row = data.frame(parms = paste(num(core_parms), collapse = ";"),
                        options = paste(num(options), collapse = ";"),
                        xval = if (xval) 10 else 0, g_levels = nlevels(d$g)),
       data = as.data.frame(lapply(cbind(yy, codes), num)), groups = groups, weights = wts,
       fit = fit_tables(fit, est))
}

tie_data <- function(n) {
  data.frame(x1 = sample(1:4, n, replace = TRUE), x2 = sample(1:3, n, replace = TRUE),
             x3 = sample(0:5, n, replace = TRUE),
             g = factor(sample(c("a", "b", "c", "d", "e"), n, replace = TRUE),
                        levels = c("a", "b", "c", "d", "e")))
}

# Classification: 2 to 4 classes, both impurities, folds on every other case;
# a few cases with priors or a loss matrix.
cases <- list()
for (s in 1:48) {
  set.seed(1000 + s)
  n <- sample(30:80, 1)
  k <- c(2, 3, 4)[1 + s %% 3]
  d <- tie_data(n)
  y <- factor(sample(1:k, n, replace = TRUE), levels = 1:k)
  parms <- list(split = if (s %% 2 == 0) "gini" else "information")
  if (s %% 8 == 3) parms$prior <- rep(1 / k, k)
  if (s %% 8 == 5) { L <- matrix(1, k, k); L[1, ] <- 2; diag(L) <- 0; parms$loss <- L }
  ctl <- list(cp = 0, minsplit = 4, minbucket = 2, maxcompete = 4, maxsurrogate = 5,
              usesurrogate = 2, surrogatestyle = 0, maxdepth = 30)
  cases[[s]] <- one_case(s, y, d, "class", parms, ctl, s %% 2 == 1, 2000 + s)
}
family("small_class", cases)

# Poisson: small counts over a time of 1 or 2, so that categories often share
# a rate; with and without the prior.
cases <- list()
for (s in 1:48) {
  set.seed(3000 + s)
  n <- sample(30:80, 1)
  d <- tie_data(n)
  tm <- sample(1:2, n, replace = TRUE)
  ev <- rpois(n, tm * c(1, 1, 2, 1, 3)[as.integer(d$g)])
  parms <- list(shrink = if (s %% 3 == 0) 0 else 1)
  ctl <- list(cp = 0, minsplit = 4, minbucket = 2, maxcompete = 4, maxsurrogate = 5,
              usesurrogate = 2, surrogatestyle = 0, maxdepth = 30)
  cases[[s]] <- one_case(s, cbind(tm, ev), d, "poisson", parms, ctl, s %% 2 == 1, 4000 + s)
}
family("small_poisson", cases)

# Classification with more classes and factor levels: 3 to 5 classes, a
# factor of 3 to 7 levels, whole-number case weights on every third case,
# priors or a loss matrix on some, so that groups of equal mean class and
# subsets of equal improvement are common.
tie_data_levels <- function(n, levels) {
  data.frame(x1 = sample(1:4, n, replace = TRUE), x2 = sample(1:3, n, replace = TRUE),
             x3 = sample(0:5, n, replace = TRUE),
             g = factor(sample(letters[1:levels], n, replace = TRUE), levels = letters[1:levels]))
}
cases <- list()
for (s in 1:72) {
  set.seed(5000 + s)
  n <- sample(25:70, 1)
  k <- 3 + s %% 3
  d <- tie_data_levels(n, 3 + s %% 5)
  y <- factor(sample(1:k, n, replace = TRUE), levels = 1:k)
  wts <- if (s %% 3 == 0) sample(1:3, n, replace = TRUE) else NULL
  parms <- list(split = if (s %% 2 == 0) "gini" else "information")
  if (s %% 8 == 3) parms$prior <- (1:k) / sum(1:k)
  if (s %% 8 == 5) { L <- matrix(1, k, k); L[, k] <- 3; diag(L) <- 0; parms$loss <- L }
  ctl <- list(cp = 0, minsplit = 4, minbucket = 2, maxcompete = 4, maxsurrogate = 5,
              usesurrogate = 2, surrogatestyle = 0, maxdepth = 30)
  cases[[s]] <- one_case(s, y, d, "class", parms, ctl, s %% 2 == 1, 6000 + s, wts)
}
family("small_class_more", cases)

# Mixed settings on larger and dirtier data, one family per method: missing
# predictor values (so surrogates and the rows that no split sends decide
# where rows go), case weights, priors, loss matrices with entries up to 4,
# shrinkage other than 0 and 1, every usesurrogate and surrogatestyle, and
# minsplit from 4 to 8. Folds are used only with usesurrogate 2: with 0 or
# 1 a held-out row that stops at a node gets that node's own error, where
# R's table repeats the previous held-out row's.
mixed_data <- function(n, levels, missing) {
  d <- data.frame(x1 = sample(1:6, n, replace = TRUE), x2 = round(runif(n) * 10, 1),
                  x3 = sample(0:3, n, replace = TRUE),
                  g = factor(sample(letters[1:levels], n, replace = TRUE), levels = letters[1:levels]))
  if (missing) for (v in c("x1", "x2", "g")) d[[v]][sample(n, n %/% 8)] <- NA
  d
}
mixed_control <- function(s) {
  list(cp = 0, minsplit = 4 + s %% 5, minbucket = 2, maxcompete = 4, maxsurrogate = 5,
       usesurrogate = s %% 3, surrogatestyle = s %% 2, maxdepth = 30)
}
cases <- list()
for (s in 1:60) {
  set.seed(9000 + s)
  n <- sample(40:160, 1)
  k <- 2 + s %% 5
  d <- mixed_data(n, 2 + s %% 7, s %% 4 == 0)
  y <- factor(sample(c(1:k, sample(1:k, n - k, replace = TRUE, prob = runif(k) + 0.2))), levels = 1:k)
  wts <- if (s %% 3 == 0) sample(1:4, n, replace = TRUE) / 2 else NULL
  parms <- list(split = if (s %% 2 == 0) "gini" else "information")
  if (s %% 5 == 3) {
    p <- sample(1:4, k, replace = TRUE) / 8
    p[k] <- 0
    p[k] <- 1 - sum(p)
    parms$prior <- if (p[k] <= 0) rep(1 / k, k) else p
  }
  if (s %% 7 == 5) { L <- matrix(sample(1:4, k * k, replace = TRUE), k, k); diag(L) <- 0; parms$loss <- L }
  cases[[s]] <- one_case(s, y, d, "class", parms, mixed_control(s), s %% 3 == 2, 9500 + s, wts)
}
family("mixed_class", cases)
cases <- list()
for (s in 1:45) {
  set.seed(7000 + s)
  n <- sample(40:160, 1)
  d <- mixed_data(n, 2 + s %% 7, s %% 4 == 0)
  tm <- sample(1:3, n, replace = TRUE)
  rate <- c(1, 1, 2, 1, 3, 2, 1, 1)[as.integer(d$g)]
  ev <- rpois(n, tm * ifelse(is.na(rate), 1, rate))
  wts <- if (s %% 3 == 0) sample(1:4, n, replace = TRUE) / 2 else NULL
  parms <- list(shrink = c(0, 0.5, 2)[1 + s %% 3])
  cases[[s]] <- one_case(s, cbind(tm, ev), d, "poisson", parms, mixed_control(s), s %% 3 == 2,
                         8000 + s, wts)
}
family("mixed_poisson", cases)
