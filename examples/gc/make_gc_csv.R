# Writes gc.csv (500 points in WGS-84 degrees with two variables, some
# missing) and boundary.csv (the study area as well-known text).
# Run: Rscript make_gc_csv.R
set.seed(36)
n <- 500
lon <- round(runif(n, 113.5, 115.5), 5)
lat <- round(runif(n, 22.4, 23.8), 5)
elev <- round(300 * exp(-((lon - 114.3)^2 + (lat - 23.1)^2) / 0.15) + rnorm(n, 0, 25), 1)
ndvi <- round(0.5 + 0.2 * sin(3 * lon) * cos(4 * lat) + rnorm(n, 0, 0.05), 4)
elev[c(17, 203, 388)] <- NA
ndvi[c(54, 203, 420, 477)] <- NA
write.csv(data.frame(lon = lon, lat = lat, elev = elev, ndvi = ndvi), "gc.csv", row.names = FALSE, na = "NA",
          quote = FALSE)
geom <- "POLYGON ((113.4 22.3, 115.6 22.3, 115.6 23.9, 114.5 24.0, 113.4 23.9, 113.4 22.3))"
write.csv(data.frame(name = "study area", .geom = geom, check.names = FALSE), "boundary.csv", row.names = FALSE)
