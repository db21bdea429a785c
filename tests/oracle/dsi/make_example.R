# The expected "dsi" table of examples/dsi (k = 8, great-circle neighbours,
# the regression tree of y on elev and rain), from spdep's moran.test,
# rpart's leaves and the q, eta and theta formulas written out.
# Run from this directory: Rscript make_example.R  (needs spdep, rpart)
suppressPackageStartupMessages({ library(spdep); library(rpart) })
f17 <- function(x) ifelse(is.na(x), "NA", sprintf("%.17g", x))
d <- read.csv("../../../examples/dsi/dsi.csv")
d <- d[complete.cases(d), ]
lw <- nb2listw(knn2nb(knearneigh(cbind(d$lon, d$lat), k = 8, longlat = TRUE, use_kd_tree = FALSE)), style = "W")
ctl <- rpart.control(cp = 0.01, maxcompete = 4, maxsurrogate = 5, usesurrogate = 2, xval = 0,
                     surrogatestyle = 0, maxdepth = 30)
g <- rpart(y ~ elev + rain, data = d, method = "anova", control = ctl)$where
moran <- function(v) { m <- moran.test(v, lw, randomisation = TRUE, alternative = "greater"); c(m$estimate[[1]], m$p.value) }
qstat <- function(v) 1 - sum(tapply(v, g, function(u) sum((u - mean(u))^2))) / sum((v - mean(v))^2)
share <- function(a, b) if (is.na(a) || is.na(b) || abs(a) < 1e-8) NA else (a - b) / a
m0 <- moran(d$y); q0 <- qstat(d$y)
rows <- lapply(c(lm = "error_lm", rf = "error_rf", gbm = "residual_gbm"), function(col) {
  mr <- moran(d[[col]]); qr <- qstat(d[[col]])
  ea <- share(m0[1], mr[1]); eh <- share(q0, qr)
  L <- c(ea, eh); L <- L[!is.na(L)]
  c(m0[1], mr[1], m0[2], mr[2], q0, qr, ea, eh, min(L), max(L), 1 - prod(1 - L))
})
tab <- do.call(rbind, rows)
colnames(tab) <- c("delta0_moran", "deltar_moran", "moran_p_data", "moran_p_resid", "delta0_q", "deltar_q",
                   "eta_autocorrelation", "eta_heterogeneity", "theta_min", "theta_probable", "theta_max")
tab <- tab[order(-tab[, "theta_max"], -tab[, "theta_probable"]), , drop = FALSE]
out <- data.frame(model = rownames(tab), apply(tab, 2, f17))
write.csv(out, "example_dsi.csv", row.names = FALSE, quote = FALSE)
writeLines(sprintf("%d,%d,%d", nrow(d), 400 - nrow(d), length(unique(g))), "example_summary.txt")
