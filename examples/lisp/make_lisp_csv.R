# Writes lisp.csv: 400 points in south China (WGS84 degrees) with a response
# driven by three spatially varying variables, and missing values in six rows;
# and boundary.csv, the study area as well-known text.
# Run: Rscript make_lisp_csv.R
set.seed(41)
n <- 400
lon <- round(runif(n, 108, 116), 5)
lat <- round(runif(n, 22, 27), 5)
elev <- round(300 + 200 * sin(lon / 0.3) + 150 * cos(lat / 0.25) + rnorm(n, sd = 40), 1)
rain <- round(1400 + 60 * (lat - 22) + rnorm(n, sd = 80), 1)
slope <- round(abs(rnorm(n, 8, 4)), 2)
east <- lon > 112
y <- ifelse(east, 0.02 * elev, 0.004 * rain) + 0.3 * slope + rnorm(n, sd = 1)
y <- round(y, 3)
y[c(9, 120)] <- NA
elev[c(57, 300)] <- NA
slope[233] <- NA
lon[388] <- NA
d <- data.frame(lon = lon, lat = lat, y = y, elev = elev, rain = rain, slope = slope)
write.csv(d, "lisp.csv", row.names = FALSE, na = "NA", quote = FALSE)

# boundary.csv: the study area as well-known text, for lisp_boundary.json.
geom <- "POLYGON ((107.8 21.8, 116.2 21.8, 116.2 27.2, 112 27.6, 107.8 27.2, 107.8 21.8))"
write.csv(data.frame(name = "study area", .geom = geom, check.names = FALSE), "boundary.csv", row.names = FALSE)
