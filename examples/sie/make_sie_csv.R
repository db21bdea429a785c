# Writes sie.csv: 3000 sample points with a spatially structured response,
# the predictions of three models and a five-fold field. Run: Rscript make_sie_csv.R
#   trend    a plane in x and y: leaves the spatial pattern in its residuals;
#   smooth   the pattern with noise: leaves little;
#   patchy   like smooth, but missing at 150 points (a model that could not
#            predict there).
set.seed(2026)
n <- 3000
x <- round(runif(n, 0, 200), 3)
y <- round(runif(n, 0, 120), 3)
pattern <- 3 * sin(x / 25) * cos(y / 20) + 0.02 * x
obs <- round(10 + pattern + rnorm(n, sd = 0.8), 4)
trend <- round(fitted(lm(obs ~ x + y)), 4)
smooth <- round(10 + pattern + rnorm(n, sd = 0.5), 4)
patchy <- round(10 + 0.8 * pattern + rnorm(n, sd = 0.6), 4)
patchy[sample(n, 150)] <- NA
fold <- sample(rep(1:5, length.out = n))
d <- data.frame(x = x, y = y, obs = obs, trend = trend, smooth = smooth, patchy = patchy, fold = fold)
write.csv(d, "sie.csv", row.names = FALSE, na = "NA", quote = FALSE)
