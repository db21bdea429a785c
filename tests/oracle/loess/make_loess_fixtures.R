# Expected values of loess fits and predictions, written for the C++ tests
# of the loess kernel and front end. Run: Rscript make_loess_fixtures.R
# Output: loess_cases.txt, one line per item: "<case>.<field> v1 v2 ...",
# doubles as %.17g, R's NA as NA; loess_warnings.txt, one line per warning
# of a fit or a prediction: "<case>.<fit|predict><TAB><text>".
out <- file("loess_cases.txt", "w")
wout <- file("loess_warnings.txt", "w")
collect <- function(case, what, expr) {
  value <- withCallingHandlers(expr, warning = function(w) {
    writeLines(paste0(case, ".", what, "\t", conditionMessage(w)), wout)
    invokeRestart("muffleWarning")
  })
  value
}
put <- function(case, field, v) {
  s <- if (is.integer(v)) sprintf("%d", v) else sprintf("%.17g", as.double(v))
  s[is.na(v)] <- "NA"
  writeLines(paste(c(paste0(case, ".", field), s), collapse = " "), out)
}

# Data sets: one predictor (n = 60) and two predictors (n = 100), with ties
# in the first so that the tree's tie shift is exercised.
set.seed(20240611)
x1 <- sort(round(runif(60, 0, 10), 1))
y1 <- sin(x1) + 0.3 * x1 + rnorm(60, sd = 0.3)
y1[c(7, 33)] <- y1[c(7, 33)] + c(4, -5)     # outliers for the symmetric family
w1 <- round(runif(60, 0.5, 2), 2)
u1 <- c(-1, 0.05, 0.1, 2.5, 5, 7.25, 9.9, 10.5, x1[c(1, 60)])

x2a <- runif(100, 0, 4); x2b <- runif(100, -2, 2) * 3
y2 <- cos(x2a) * x2b / 3 + 0.5 * x2a + rnorm(100, sd = 0.2)
y2[c(11, 50)] <- y2[c(11, 50)] + c(3, -3)
u2 <- cbind(c(0.5, 1, 2, 3.5, 2, -1, 0.2), c(-3, 0, 4, 1, -5.9, 0, 20))

# Three and four predictors: the tree's 8 and 16 corners and, with degree 2
# in four predictors, the largest local model (15 parameters).
x3 <- matrix(runif(120 * 3, 0, 1), ncol = 3)
y3 <- x3[, 1] * 2 + sin(3 * x3[, 2]) - x3[, 3]^2 + rnorm(120, sd = 0.1)
u3 <- cbind(c(0.5, 0.2, 0.9, 1.5), c(0.5, 0.7, 0.1, 0.5), c(0.5, 0.3, 0.6, 0.5))
x4 <- matrix(runif(200 * 4, 0, 1), ncol = 4)
y4 <- x4[, 1] - x4[, 2] * x4[, 3] + cos(2 * x4[, 4]) + rnorm(200, sd = 0.1)
u4 <- cbind(c(0.5, 0.3, -1), c(0.5, 0.6, 0.5), c(0.5, 0.2, 0.5), c(0.5, 0.8, 0.5))

cases <- list(
  list(name = "d1_interp_exact", d = 1, args = list(span = 0.75, degree = 2)),
  list(name = "d1_interp_approx", d = 1, args = list(span = 0.75, degree = 2, control = loess.control(trace.hat = "approximate"))),
  list(name = "d1_interp_stat_exact", d = 1, args = list(span = 0.5, degree = 1, control = loess.control(statistics = "exact"))),
  list(name = "d1_direct_deg1", d = 1, args = list(span = 0.5, degree = 1, control = loess.control(surface = "direct"))),
  list(name = "d1_direct_deg0", d = 1, args = list(span = 0.4, degree = 0, control = loess.control(surface = "direct"))),
  list(name = "d1_direct_exact", d = 1, args = list(span = 0.6, degree = 2, control = loess.control(surface = "direct", statistics = "exact"))),
  list(name = "d1_symmetric", d = 1, args = list(span = 0.75, degree = 2, family = "symmetric")),
  list(name = "d1_symmetric_direct", d = 1, args = list(span = 0.6, degree = 1, family = "symmetric", control = loess.control(surface = "direct"))),
  list(name = "d1_weights", d = 1, w = TRUE, args = list(span = 0.3, degree = 2)),
  list(name = "d1_deg0_interp", d = 1, args = list(span = 0.5, degree = 0)),
  list(name = "d2_interp", d = 2, args = list(span = 0.75, degree = 2)),
  list(name = "d2_interp_deg1_approx", d = 2, args = list(span = 0.5, degree = 1, control = loess.control(trace.hat = "approximate"))),
  list(name = "d2_interp_exact", d = 2, args = list(span = 0.6, degree = 2, control = loess.control(statistics = "exact"))),
  list(name = "d2_direct_exact", d = 2, args = list(span = 0.5, degree = 1, control = loess.control(surface = "direct", statistics = "exact"))),
  list(name = "d2_direct_raw", d = 2, args = list(span = 0.5, degree = 2, normalize = FALSE, control = loess.control(surface = "direct"))),
  list(name = "d2_symmetric", d = 2, args = list(span = 0.75, degree = 2, family = "symmetric")),
  list(name = "d2_dropsq", d = 2, args = list(span = 0.75, degree = 2, drop.square = c(FALSE, TRUE))),
  list(name = "d2_parametric", d = 2, args = list(span = 0.75, degree = 2, parametric = c(FALSE, TRUE), drop.square = c(FALSE, TRUE))),
  list(name = "d2_interp_raw", d = 2, args = list(span = 0.75, degree = 2, normalize = FALSE)),
  # nf = 3 neighbours for 3 parameters: singular local fits and their warnings
  list(name = "d1_tiny_span", d = 1, args = list(span = 0.05, degree = 2, control = loess.control(surface = "direct"))),
  # leaves of one observation wanted: the tree stops at its capacity of 200
  list(name = "d2_memory", d = 2, args = list(span = 0.3, degree = 2, normalize = FALSE, control = loess.control(cell = 0.01))),
  list(name = "d3_interp", d = 3, args = list(span = 0.8, degree = 2)),
  list(name = "d3_direct_exact", d = 3, args = list(span = 0.8, degree = 1, control = loess.control(surface = "direct", statistics = "exact"))),
  list(name = "d4_interp", d = 4, args = list(span = 0.9, degree = 2)),
  list(name = "d4_interp_exact", d = 4, args = list(span = 0.9, degree = 1, parametric = c(FALSE, FALSE, FALSE, TRUE), control = loess.control(statistics = "exact"))),
  list(name = "d2_collinear", d = 2, collinear = TRUE, args = list(span = 0.2, degree = 1, normalize = FALSE))
)

put("data1", "x", x1); put("data1", "y", y1); put("data1", "w", w1); put("data1", "new", u1)
put("data2", "x", c(x2a, x2b)); put("data2", "y", y2); put("data2", "new", as.vector(u2))
put("data3", "x", as.vector(x3)); put("data3", "y", y3); put("data3", "new", as.vector(u3))
put("data4", "x", as.vector(x4)); put("data4", "y", y4); put("data4", "new", as.vector(u4))

for (cs in cases) {
  if (cs$d == 1) {
    df <- data.frame(x = x1, y = y1); fo <- y ~ x; nd <- data.frame(x = u1)
  } else if (cs$d == 3) {
    df <- data.frame(a = x3[, 1], b = x3[, 2], c = x3[, 3], y = y3); fo <- y ~ a + b + c
    nd <- data.frame(a = u3[, 1], b = u3[, 2], c = u3[, 3])
  } else if (cs$d == 4) {
    df <- data.frame(a = x4[, 1], b = x4[, 2], c = x4[, 3], e = x4[, 4], y = y4); fo <- y ~ a + b + c + e
    nd <- data.frame(a = u4[, 1], b = u4[, 2], c = u4[, 3], e = u4[, 4])
  } else {
    df <- data.frame(a = x2a, b = x2b, y = y2); fo <- y ~ a + b; nd <- data.frame(a = u2[, 1], b = u2[, 2])
    if (isTRUE(cs$collinear)) df$b <- round(df$a)   # neighbourhoods on a line
  }
  args <- c(list(formula = fo, data = df), cs$args)
  if (isTRUE(cs$w)) args$weights <- w1
  fit <- collect(cs$name, "fit", do.call(loess, args))
  nm <- cs$name
  p <- fit$pars
  put(nm, "options", c(p$span, p$degree, if (p$family == "gaussian") 0 else 1, as.numeric(p$normalize),
                        if (p$surface == "interpolate") 0 else 1,
                        { st <- if (is.null(cs$args$control)) "approximate" else cs$args$control$statistics; if (st == "approximate") 0 else if (st == "exact") 1 else 2 },
                        if (p$trace.hat == "exact") 0 else 1, p$cell, p$iterations))
  put(nm, "parametric", as.numeric(rep_len(p$parametric, cs$d)))
  put(nm, "drop_square", as.numeric(rep_len(p$drop.square, cs$d)))
  put(nm, "weighted", as.numeric(isTRUE(cs$w)))
  put(nm, "collinear", as.numeric(isTRUE(cs$collinear)))
  put(nm, "fitted", fit$fitted)
  put(nm, "stats", c(fit$enp, fit$s, fit$one.delta, fit$two.delta, fit$trace.hat))
  put(nm, "robust", rep_len(fit$robust, length(fit$fitted)))
  put(nm, "divisor", rep_len(fit$divisor, cs$d))
  if (p$surface == "interpolate") {
    put(nm, "kd_parameter", fit$kd$parameter)
    put(nm, "kd_a", fit$kd$a)
    put(nm, "kd_xi", fit$kd$xi)
    put(nm, "kd_vert", fit$kd$vert)
    put(nm, "kd_vval", fit$kd$vval)
    pr <- collect(nm, "predict", predict(fit, nd, se = TRUE))
    put(nm, "predict", as.vector(pr$fit))
    put(nm, "predict_se", as.vector(pr$se.fit))
    put(nm, "predict_scale_df", c(pr$residual.scale, pr$df))
  } else {
    put(nm, "predict", as.vector(collect(nm, "predict", predict(fit, nd))))
  }
}
close(out)
close(wout)
