# Writes opgd.csv: 300 rows of a response driven by two continuous factors and
# a text factor, with some missing values. Run: Rscript make_opgd_csv.R
set.seed(42)
n <- 300
elev <- round(runif(n, 100, 900), 2)
rain <- round(rgamma(n, shape = 3, scale = 200), 1)
soil <- sample(c("clay", "loam", "Sand", "silt"), n, replace = TRUE)
y <- 0.01 * elev + 0.004 * rain + c(clay = 1, loam = 2, Sand = 0.5, silt = 1.5)[soil] + rnorm(n, sd = 1.5)
y <- round(y, 3)
y[c(5, 77, 150)] <- NA
elev[c(12, 200)] <- NA
soil[c(33, 250)] <- NA
d <- data.frame(y = y, elev = elev, rain = rain, soil = soil)
write.csv(d, "opgd.csv", row.names = FALSE, na = "NA", quote = FALSE)
