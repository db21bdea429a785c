# Expected sample variograms (gstat::variogram) and exponential fits
# (gstat::fit.variogram, fit.method 7) for the automatic variogram fit.
# automap is not installed: its steps (diagonal, twelve boundaries, merging of
# bins with fewer than 5 pairs, starting values) are written out here.
# Run from this directory: Rscript make_variogram_auto.R
suppressPackageStartupMessages({ library(sp); library(gstat) })
f17 <- function(x) ifelse(is.na(x) & !is.nan(x), "NA", sprintf("%.17g", x))

cases <- list()
set.seed(42)
n <- 150
px <- runif(n, 0, 1000); py <- runif(n, 0, 800)
cases$smooth <- data.frame(x = px, y = py, z = sin(px / 150) + cos(py / 200) + rnorm(n, sd = 0.3))
cases$noiseless <- data.frame(x = px, y = py, z = sin(px / 300) + cos(py / 250))
cases$noise <- data.frame(x = px, y = py, z = rnorm(n))
cases$trend <- data.frame(x = px, y = py, z = px / 100 + rnorm(n, sd = 0.2))
# Short ranges: the first pass ends on a negative nugget, refitted at 0.
cases$short40 <- data.frame(x = px, y = py, z = sin(px / 40) + cos(py / 40) + rnorm(n, sd = 0.3))
cases$short100 <- data.frame(x = px, y = py, z = sin(px / 100) + cos(py / 100) + rnorm(n, sd = 0.3))
# Alternating signs: the first pass ends on a negative partial sill, which
# the next pass holds at 0.
set.seed(4)
ax <- runif(150, 0, 1000); ay <- runif(150, 0, 800)
cases$alternating6 <- data.frame(x = ax, y = ay, z = sign(sin(ax / 6)))
cases$alternating12 <- data.frame(x = ax, y = ay, z = sign(sin(ax / 12)))
set.seed(5)
m <- 40
qx <- round(runif(m, 0, 100)); qy <- round(runif(m, 0, 100))
# Coincident points: the first five repeat points 6..10.
qx[1:5] <- qx[6:10]; qy[1:5] <- qy[6:10]
cases$coincident <- data.frame(x = qx, y = qy, z = qx / 10 + rnorm(m))
cases$few <- data.frame(x = c(0, 1, 2, 3, 10, 11, 30), y = c(0, 0, 1, 0, 2, 1, 0), z = c(1, 2, 1.5, 3, 2, 4, 1))
cases$sparse <- data.frame(x = c(0, 3, 7, 12, 30, 31, 60, 62, 90, 100), y = c(0, 1, 0, 2, 0, 3, 1, 0, 2, 5),
                           z = c(0.1, 0.5, 0.2, 0.9, 1.1, 1.5, 0.3, 0.8, 1.4, 0.2))

pts <- do.call(rbind, lapply(names(cases), function(k) {
  d <- cases[[k]]
  data.frame(case = k, i = seq_len(nrow(d)) - 1, x = f17(d$x), y = f17(d$y), z = f17(d$z))
}))
write.csv(pts, "variogram_auto_points.csv", row.names = FALSE, quote = FALSE)

automap_bounds <- function(diag) c(2, 4, 6, 9, 12, 15, 25, 35, 50, 65, 80, 100) * diag * 0.35 / 100
planar_vgm <- function(d, b) variogram(z ~ 1, locations = ~x + y, data = d, boundaries = b)

# Sample variograms, planar, at the automap boundaries and at boundaries that
# fall on pair distances (integer coordinates: distances 1, 2, 5, ...).
sv_rows <- list()
add_sv <- function(key, v, b) {
  sv_rows[[length(sv_rows) + 1]] <<- data.frame(key = key, bin = seq_len(nrow(v)) - 1, np = v$np,
                                                 dist = f17(v$dist), gamma = f17(v$gamma))
  sv_rows[[length(sv_rows) + 1]] <<- data.frame(key = paste0(key, "#b"), bin = seq_along(b) - 1, np = 0,
                                                 dist = f17(b), gamma = "0")
}
for (k in c("smooth", "coincident", "few")) {
  d <- cases[[k]]
  diag <- sqrt(diff(range(d$x))^2 + diff(range(d$y))^2)
  b <- automap_bounds(diag)
  add_sv(paste0(k, "_planar"), planar_vgm(d, b), b)
}
b_int <- c(1, 2, 5, 10, 13, 20)
add_sv("coincident_onbounds", planar_vgm(cases$coincident, b_int), b_int)

# Great circle: the same points read as longitude/latitude.
set.seed(9)
g <- data.frame(x = runif(80, 100, 104), y = runif(80, 20, 23))
g$z <- sin(g$x * 3) + g$y / 2 + rnorm(80, sd = 0.2)
g_pts <- data.frame(case = "lonlat", i = seq_len(nrow(g)) - 1, x = f17(g$x), y = f17(g$y), z = f17(g$z))
write.csv(rbind(pts, g_pts), "variogram_auto_points.csv", row.names = FALSE, quote = FALSE)
sp_g <- g
coordinates(sp_g) <- ~x + y
proj4string(sp_g) <- CRS("+proj=longlat +datum=WGS84")
b_g <- c(20, 50, 90, 150, 220)
v_g <- variogram(z ~ 1, sp_g, boundaries = b_g)
add_sv("lonlat_gc", v_g, b_g)
# sp's spDists(longlat = TRUE) agrees with gstat's pair distances: the largest
# pair distance within the cutoff is checked against both.
dm <- spDists(as.matrix(g[, c("x", "y")]), longlat = TRUE)
write.csv(data.frame(i = c(0, 1, 5), j = c(1, 7, 60), d = f17(c(dm[1, 2], dm[2, 8], dm[6, 61]))),
          "variogram_auto_spdists.csv", row.names = FALSE, quote = FALSE)
write.csv(do.call(rbind, sv_rows), "variogram_auto_sample.csv", row.names = FALSE, quote = FALSE)

# Fits: automap's steps, then gstat's fit.
fit_rows <- list()
for (k in names(cases)) {
  d <- cases[[k]]
  diag <- sqrt(diff(range(d$x))^2 + diff(range(d$y))^2)
  b <- automap_bounds(diag)
  v <- planar_vgm(d, b)
  while (nrow(v) > 0 && any(v$np < 5) && length(b) > 1) {
    b <- b[-1]
    v <- planar_vgm(d, b)
  }
  nugget0 <- min(v$gamma)
  psill0 <- mean(c(max(v$gamma), median(v$gamma))) - nugget0
  range0 <- 0.1 * diag
  warns <- character(0)
  f <- withCallingHandlers(
    tryCatch(fit.variogram(v, vgm(psill0, "Exp", range0, nugget0), fit.method = 7), error = function(e) NULL),
    warning = function(w) { warns <<- c(warns, conditionMessage(w)); invokeRestart("muffleWarning") })
  fit_rows[[length(fit_rows) + 1]] <- data.frame(
    case = k, bins = nrow(v), nbounds = length(b), diagonal = f17(diag),
    nugget0 = f17(nugget0), psill0 = f17(psill0), range0 = f17(range0),
    nugget = if (is.null(f)) "NA" else f17(f$psill[1]), psill = if (is.null(f)) "NA" else f17(f$psill[2]),
    range = if (is.null(f)) "NA" else f17(f$range[2]), sserr = if (is.null(f)) "NA" else f17(attr(f, "SSErr")),
    singular = if (is.null(f)) NA else as.integer(attr(f, "singular")),
    warnings = paste(gsub(",", ";", warns), collapse = "|"))
}
write.csv(do.call(rbind, fit_rows), "variogram_auto_fits.csv", row.names = FALSE, quote = FALSE)
