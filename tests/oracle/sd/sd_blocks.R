# Spatial block ids of 40 sample locations, as the sd select and cv steps
# form them. sda: the points are longitudes and latitudes, projected to an
# Albers equal-area projection whose parameters follow the extent (lat_0 and
# lon_0 at its centre, standard parallels a sixth of the latitude range
# inside it, all rounded to four decimals), in kilometres, blocks of 25 km.
# sdo: the same numbers as planar coordinates, blocks of 0.5.
# Run: Rscript sd_blocks.R  (writes sd_blocks.csv and sd_blocks_proj.txt)
suppressMessages(library(sf))
set.seed(7)
n <- 40
lon <- 100 + runif(n) * 3
lat <- 30 + runif(n) * 2

g <- (max(lat) - min(lat)) / 6
r4 <- function(v) round(v * 10000) / 10000
lat_1 <- r4(min(lat) + g)
lat_2 <- r4(max(lat) - g)
lat_0 <- r4((min(lat) + max(lat)) / 2)
lon_0 <- r4((min(lon) + max(lon)) / 2)
txt <- function(v) format(v, digits = 15)
proj <- paste0("+proj=aea +lat_0=", txt(lat_0), " +lon_0=", txt(lon_0), " +lat_1=", txt(lat_1),
               " +lat_2=", txt(lat_2), " +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs")

xy <- sf_project(from = "EPSG:4326", to = proj, pts = cbind(lon, lat)) / 1000
s <- 25
sda <- paste0("bx", floor((xy[, 1] - min(xy[, 1])) / s), "_by", floor((xy[, 2] - min(xy[, 2])) / s))
s2 <- 0.5
sdo <- paste0("bx", floor((lon - min(lon)) / s2), "_by", floor((lat - min(lat)) / s2))

out <- data.frame(lon = sprintf("%.17g", lon), lat = sprintf("%.17g", lat), sda = sda, sdo = sdo)
write.csv(out, "sd_blocks.csv", row.names = FALSE, quote = FALSE)
writeLines(proj, "sd_blocks_proj.txt")
cat(length(unique(sda)), "sda blocks,", length(unique(sdo)), "sdo blocks\n")
