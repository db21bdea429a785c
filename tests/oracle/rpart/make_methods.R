# Expected trees of the poisson and classification split methods, driven in
# test_rpart through the tree core itself (the front end only fits anova).
# Each case writes its data (response columns first, factors as codes), the
# predictors' category counts, the fold of each row, the method's parameters
# as the core takes them, the core's eight options, the case weights where
# given, and the fit as <stem>_{frame,splits,csplit,cptable,where}.csv, its
# frame with the node estimates of the core (yval2 columns: poisson rate and
# events; class yval, the class counts and the node probability).
# Run from this directory: Rscript make_methods.R
suppressPackageStartupMessages(library(rpart))

source("fit_tables.R")

# One case: response columns y (a matrix or a factor), predictors d, a seed
# for the folds, rpart's method and parms, and the control; xval 0 fits
# without folds. Cases on the same rows may share one data file, named by
# `data_stem`.
run_case <- function(stem, y, d, seed, method, parms, control, weights = NULL, xval = 10,
                     data_stem = stem) {
  n <- nrow(d)
  set.seed(seed)
  groups <- sample(rep(1:10, length.out = n))
  yy <- if (is.factor(y)) data.frame(y = as.integer(y))
        else data.frame(time = y[, 1], events = y[, 2])
  codes <- as.data.frame(lapply(d, function(col) if (is.factor(col)) as.integer(col) else col))
  write_table(cbind(yy, codes), paste0(data_stem, "_data.csv"))
  cats <- sapply(d, function(col) if (is.factor(col)) nlevels(col) else 0L)
  write.table(data.frame(variable = names(cats), categories = cats),
              paste0(data_stem, "_categories.csv"), sep = ",", quote = FALSE, row.names = FALSE)
  write_table(data.frame(g = groups), paste0(stem, "_groups.csv"))
  if (!is.null(weights)) write_table(data.frame(w = weights), paste0(stem, "_weights.csv"))

  df <- d
  df$.y <- y
  ctl <- do.call(rpart.control, c(control, list(xval = if (xval > 0) groups else 0)))
  args <- list(.y ~ ., data = df, method = method, control = ctl)
  if (length(parms) > 0) args$parms <- parms
  if (!is.null(weights)) {
    df$.w <- weights
    args$data <- df
    args$weights <- quote(.w)
    args[[1]] <- .y ~ . - .w
  }
  fit <- do.call(rpart, args)
  p <- fit$parms
  core_parms <- if (method == "poisson") c(p[["shrink"]], p[["method"]])
                else c(p$prior, as.vector(p$loss), p$split)
  write_table(data.frame(p = core_parms), paste0(stem, "_parms.csv"))
  cc <- fit$control
  write_table(data.frame(o = c(cc$minsplit, cc$minbucket, cc$cp, cc$maxcompete, cc$maxsurrogate,
                               cc$usesurrogate, cc$surrogatestyle, cc$maxdepth)),
              paste0(stem, "_options.csv"))
  k <- if (method == "poisson") 2 else nlevels(y)
  est <- if (method == "poisson") 1:2 else c(1:(k + 1), 2 * k + 2)
  write_fit(fit, stem, est)
  invisible(fit)
}

defaults <- list(cp = 0.01, maxcompete = 4, maxsurrogate = 5, usesurrogate = 2,
                 surrogatestyle = 0, maxdepth = 30)
ctl <- function(...) modifyList(defaults, list(...))

# Poisson: breaks as events over a time of 1; the insect counts with a prior
# of coefficient of variation 0.5 and the square-root error; cancer cases of
# esoph over the people in each group (the age, alcohol and tobacco groups as
# numbers), once with no prior.
run_case("poisson_warpbreaks", cbind(1, warpbreaks$breaks), warpbreaks[c("wool", "tension")],
         61, "poisson", list(), ctl(cp = 0.001))
run_case("poisson_insects", cbind(1, InsectSprays$count), InsectSprays["spray"],
         62, "poisson", list(shrink = 0.5, method = "sqrt"), ctl(minsplit = 10))
eso <- data.frame(age = as.integer(esoph$agegp), alc = as.integer(esoph$alcgp),
                  tob = as.integer(esoph$tobgp))
run_case("poisson_esoph", cbind(esoph$ncases + esoph$ncontrols, esoph$ncases), eso, 63, "poisson", list(), ctl(minsplit = 10))
run_case("poisson_esoph_noprior", cbind(esoph$ncases + esoph$ncontrols, esoph$ncases), eso, 64, "poisson", list(shrink = 0), ctl(minsplit = 10))

set.seed(65)
w <- runif(nrow(eso), 0.5, 2)
run_case("poisson_esoph_weighted", cbind(esoph$ncases + esoph$ncontrols, esoph$ncases), eso, 66,
         "poisson", list(shrink = 2), ctl(minsplit = 10), weights = w)

# Classification: iris with each impurity; kyphosis with default priors, a
# loss matrix (both impurities) and given priors; two classes with a factor
# (ordered walk) and three classes with factors (all subsets).
run_case("class_iris_gini", iris$Species, iris[1:4], 71, "class", list(split = "gini"), ctl())
run_case("class_iris_information", iris$Species, iris[1:4], 72, "class",
         list(split = "information"), ctl())
kd <- kyphosis[c("Age", "Number", "Start")]
run_case("class_kyphosis", kyphosis$Kyphosis, kd, 73, "class", list(), ctl(cp = 0.001))
run_case("class_kyphosis_loss_gini", kyphosis$Kyphosis, kd, 74, "class",
         list(loss = matrix(c(0, 3, 1, 0), 2)), ctl(cp = 0.001))
run_case("class_kyphosis_loss_information", kyphosis$Kyphosis, kd, 75, "class",
         list(loss = matrix(c(0, 3, 1, 0), 2), split = "information"), ctl(cp = 0.001))
run_case("class_kyphosis_prior", kyphosis$Kyphosis, kd, 76, "class",
         list(prior = c(0.5, 0.5)), ctl(cp = 0.001))
set.seed(80)
w <- runif(81, 0.5, 2)
run_case("class_kyphosis_weighted", kyphosis$Kyphosis, kd, 81, "class",
         list(loss = matrix(c(0, 2, 1, 0), 2)), ctl(cp = 0.001), weights = w)
tg <- data.frame(len = ToothGrowth$len, dose = factor(ToothGrowth$dose))
run_case("class_toothgrowth", ToothGrowth$supp, tg, 77, "class", list(),
         ctl(cp = 0.001, minsplit = 6, minbucket = 2))
mt <- data.frame(mpg = mtcars$mpg, hp = mtcars$hp, cyl = factor(mtcars$cyl),
                 carb = factor(mtcars$carb))
run_case("class_mtcars", factor(mtcars$gear), mt, 78, "class", list(),
         ctl(cp = 0.001, minsplit = 6, minbucket = 2))
run_case("class_mtcars_information", factor(mtcars$gear), mt, 79, "class",
         list(split = "information", loss = matrix(c(0, 1, 2, 1, 0, 1, 4, 1, 0), 3)),
         ctl(cp = 0.001, minsplit = 6, minbucket = 2))

# Larger and harder sets. Rows with a missing response are left out before
# fitting (R drops them too); missing predictors are kept and written as NA.
# Simulated predictors are whole numbers, which keeps the files small and
# makes ties between cut points common.
complete_y <- function(y, d) {
  keep <- !is.na(y)
  d <- d[keep, , drop = FALSE]
  rownames(d) <- NULL
  list(y = y[keep], d = d)
}

# rpart's solder data: skips over a time of 1, every predictor a factor. Many
# pads share a rate in the deeper nodes, so the walk over categories of equal
# rate decides which pads go right.
sd5 <- solder[c("Opening", "Solder", "Mask", "PadType", "Panel")]
run_case("poisson_solder", cbind(1, solder$skips), sd5, 82, "poisson", list(), ctl(cp = 0.001))
run_case("poisson_solder_xval0", cbind(1, solder$skips), sd5, 83, "poisson", list(shrink = 0),
         ctl(cp = 0.001, maxsurrogate = 0), xval = 0, data_stem = "poisson_solder")
# Ozone counts of airquality, Solar.R missing in places; the month as a
# factor.
aq <- complete_y(airquality$Ozone, data.frame(solar = airquality$Solar.R,
                                             wind = airquality$Wind, temp = airquality$Temp,
                                             month = factor(airquality$Month)))
run_case("poisson_airquality", cbind(1, aq$y), aq$d, 84, "poisson", list(), ctl(cp = 0.001))
# 5000 simulated rows with exposure times, a factor of eight levels of which
# several share a rate; once weighted without folds.
set.seed(85)
n <- 5000
ps <- data.frame(a = sample(0:99, n, replace = TRUE), b = round(rnorm(n) * 10),
                 g = factor(sample(letters[1:8], n, replace = TRUE)))
rate <- exp(-1 + 1.2 * (ps$a > 30) + 0.04 * ps$b * (ps$b > 0) +
            c(0, 0, 0.5, 0.5, 1, 0, 0.5, 1)[as.integer(ps$g)])
tm <- sample(1:6, n, replace = TRUE)
ev <- rpois(n, rate * tm)
run_case("poisson_sim5000", cbind(tm, ev), ps, 86, "poisson", list(), ctl(cp = 0.0005))
set.seed(87)
w <- sample(1:5, n, replace = TRUE) / 2
run_case("poisson_sim5000_weighted", cbind(tm, ev), ps, 88, "poisson", list(shrink = 0.7),
         ctl(cp = 0.001), weights = w, xval = 0, data_stem = "poisson_sim5000")

# Classification on 20 000 simulated rows of three classes, default priors
# (whose factors are exactly 1 in R), both impurities.
set.seed(89)
n <- 20000
cs <- data.frame(x1 = sample(0:99, n, replace = TRUE), x2 = round(rnorm(n) * 10),
                 x3 = sample(1:8, n, replace = TRUE), x4 = sample(0:10, n, replace = TRUE))
eta <- cbind(0, 1.5 * (cs$x1 > 40) + 0.05 * cs$x2, 0.3 * cs$x3 - 1 + cs$x4 / 10)
pr <- exp(eta) / rowSums(exp(eta))
u <- runif(n)
cls <- factor(1 + (u > pr[, 1]) + (u > pr[, 1] + pr[, 2]))
run_case("class_sim3_gini", cls, cs, 90, "class", list(split = "gini"), ctl(cp = 0.0005))
run_case("class_sim3_information", cls, cs, 91, "class", list(split = "information"),
         ctl(cp = 0.0005), xval = 0, data_stem = "class_sim3_gini")

# Six classes on 3000 rows: given priors, a factor of five levels; a loss
# matrix with the information impurity; weights with default priors.
set.seed(92)
n <- 3000
c6 <- data.frame(x1 = sample(0:99, n, replace = TRUE), x2 = sample(1:6, n, replace = TRUE),
                 f = factor(sample(c("p", "q", "r", "s", "t"), n, replace = TRUE)))
score <- 0.02 * c6$x1 + 0.4 * c6$x2 + c(0, 0.5, 1, 0.2, 0.7)[as.integer(c6$f)] +
  rnorm(n, sd = 0.6)
y6 <- factor(cut(score, quantile(score, 0:6 / 6), include.lowest = TRUE, labels = FALSE))
pri6 <- c(0.3, 0.2, 0.15, 0.15, 0.1, 0.1)
run_case("class_six_prior", y6, c6, 93, "class", list(prior = pri6), ctl(cp = 0.001))
loss6 <- outer(1:6, 1:6, function(i, j) abs(i - j))
run_case("class_six_prior_loss", y6, c6, 94, "class",
         list(prior = pri6, loss = loss6, split = "information"), ctl(cp = 0.001),
         xval = 0, data_stem = "class_six_prior")
set.seed(95)
w <- sample(1:8, n, replace = TRUE) / 4
run_case("class_six_weighted", y6, c6, 96, "class", list(), ctl(cp = 0.001), weights = w,
         data_stem = "class_six_prior")

# rpart's car90: the car type (six classes) from a few columns with missing
# values, the country a factor of ten levels (every subset is tried).
cd <- complete_y(car90$Type, car90[c("Price", "Country", "Reliability", "Mileage", "Weight",
                                     "Disp", "HP")])
cd$d$Reliability <- as.integer(cd$d$Reliability)
run_case("class_car90", droplevels(cd$y), cd$d, 97, "class", list(),
         ctl(cp = 0.001, minsplit = 6, minbucket = 2))
