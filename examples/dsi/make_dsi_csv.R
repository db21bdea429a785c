# Writes dsi.csv: 400 points in eastern Australia with a response, the
# residuals of three models and two predictors, some values missing.
# Run: Rscript make_dsi_csv.R
set.seed(7)
n <- 400
lon <- round(runif(n, 113, 153), 6)
lat <- round(runif(n, -43, -11), 6)
elev <- round(200 + 30 * (lon - 113) + rnorm(n, 0, 80), 2)
rain <- round(1500 + 40 * lat + rnorm(n, 0, 150), 1)
trend <- sin(lon / 4) + cos(lat / 3)
y <- round(trend + 0.002 * elev + 0.001 * rain + rnorm(n, 0, 0.3), 6)
error_lm <- round(residuals(lm(y ~ elev + rain, na.action = na.exclude)), 6)
error_rf <- round(0.4 * trend + rnorm(n, 0, 0.25), 6)
residual_gbm <- round(rnorm(n, 0, 0.3), 6)
y[c(5, 77, 150)] <- NA
elev[c(12, 200)] <- NA
error_rf[333] <- NA
d <- data.frame(lon = lon, lat = lat, y = y, error_lm = error_lm, error_rf = error_rf,
                residual_gbm = residual_gbm, elev = elev, rain = rain)
write.csv(d, "dsi.csv", row.names = FALSE, na = "NA", quote = FALSE)
