# The example grid of the gcf field step: 40 x 40 cells 100 m apart, two
# covariates with a few missing values, and a land-use text column.
options(scipen = 100)
set.seed(30)
g <- expand.grid(i = 0:39, j = 0:39)
x <- 500000 + g$i * 100; y <- 4200000 + g$j * 100
elev <- round(300 + 80 * sin(g$i / 6) + 50 * cos(g$j / 9) + rnorm(nrow(g), 0, 5), 1)
rain <- round(600 + 3 * g$j - 2 * g$i + rnorm(nrow(g), 0, 20), 1)
elev[c(17, 400, 1201)] <- NA
rain[c(5, 900)] <- NA
landuse <- c("forest", "crop", "urban")[1 + (g$i %/% 14)]
write.csv(data.frame(x = x, y = y, elev = elev, rain = rain, landuse = landuse), "field.csv",
          row.names = FALSE, quote = FALSE, na = "NA")
