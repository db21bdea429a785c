# gstat's fit on hand-made bins that fall with distance: the exponential part
# takes a negative range, which the automatic fit refuses.
# Run from this directory: Rscript make_variogram_negative_range.R > variogram_negative_range.txt
suppressPackageStartupMessages({ library(sp); library(gstat) })
k <- 1:8
v <- data.frame(np = rep(50.0, 8), dist = as.numeric(k), gamma = 10 + 0.01 * (1 - exp(k / 5)),
                dir.hor = 0.0, dir.ver = 0.0, id = factor("var1"))
class(v) <- c("gstatVariogram", "data.frame")
n0 <- min(v$gamma); p0 <- mean(c(max(v$gamma), median(v$gamma))) - n0; r0 <- 0.1 * 20
f <- fit.variogram(v, vgm(p0, "Exp", r0, n0), fit.method = 7)
cat(sprintf("start %.6g %.6g %.6g\nfit %.17g %.17g %.17g\n", n0, p0, r0, f$psill[1], f$psill[2], f$range[2]))
