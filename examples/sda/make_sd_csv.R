# Writes the example layers of the sda and sdo field steps: 300 samples and a
# 200 x 100 grid (20000 cells) with two covariates, elev and rain.
# sda: longitude/latitude over 2 x 1 degrees, radii in km.
# sdo: the same layout in planar units (1 unit = 1 km), radii in those units.
# Run from examples/sda: Rscript make_sd_csv.R
set.seed(2026)
nx <- 200; ny <- 100
gx <- rep(seq(0, by = 0.01, length.out = nx), times = ny)
gy <- rep(seq(0, by = 0.01, length.out = ny), each = nx)
elev <- round(500 + 300 * sin(gx * 3) * cos(gy * 4) + rnorm(nx * ny, 0, 20), 1)
rain <- round(800 + 200 * gy - 50 * gx + rnorm(nx * ny, 0, 30), 1)
spikes <- sample(nx * ny, 200); elev[spikes] <- elev[spikes] + 400
rain[sample(nx * ny, 100)] <- NA
sx <- runif(300, 0, 1.99); sy <- runif(300, 0, 0.99)
se <- round(500 + 300 * sin(sx * 3) * cos(sy * 4), 1)
fmt <- function(v) ifelse(is.na(v), "NA", trimws(format(v, digits = 15)))
write.csv(data.frame(x = fmt(110 + gx), y = fmt(30 + gy), elev = fmt(elev), rain = fmt(rain)),
          "grid.csv", row.names = FALSE, quote = FALSE)
write.csv(data.frame(x = fmt(110 + sx), y = fmt(30 + sy), elev = fmt(se)), "samples.csv", row.names = FALSE,
          quote = FALSE)
write.csv(data.frame(x = fmt(gx * 100), y = fmt(gy * 100), elev = fmt(elev), rain = fmt(rain)),
          "../sdo/grid.csv", row.names = FALSE, quote = FALSE)
write.csv(data.frame(x = fmt(sx * 100), y = fmt(sy * 100), elev = fmt(se)), "../sdo/samples.csv",
          row.names = FALSE, quote = FALSE)
