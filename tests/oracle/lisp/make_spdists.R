# Great-circle distance matrix of a few longitude/latitude points with sp's
# spDists(longlat = TRUE): the oracle of the lisp distance matrix.
suppressMessages(library(sp))
set.seed(37)
lon <- c(runif(8, -20, 40), 179.5, -179.5, 0, 0, 12.25)
lat <- c(runif(8, -60, 70), 10, 10, 89.9, -89.9, 45.5)
m <- cbind(lon, lat)
d <- spDists(m, longlat = TRUE)
write.csv(data.frame(lon = sprintf("%.17g", lon), lat = sprintf("%.17g", lat)), "spdists_points.csv",
          row.names = FALSE, quote = FALSE)
out <- expand.grid(j = seq_along(lon), i = seq_along(lon))[, c("i", "j")]
out$d <- sprintf("%.17g", d[cbind(out$i, out$j)])
write.csv(out, "spdists_matrix.csv", row.names = FALSE, quote = FALSE)
