# gstat's sample variogram and exponential fit (the automatic fit's peer) on
# the projected points bench_lisp_pipeline wrote to
# $VELMOR_BENCH_DIR/lisp_points_<n>.csv (x, y in metres, z the response).
suppressMessages(library(gstat))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "bench_common.R"))
for (n in c(5000, 20000)) {
  path <- file.path(Sys.getenv("VELMOR_BENCH_DIR"), sprintf("lisp_points_%d.csv", n))
  if (!file.exists(path)) next
  d <- read.csv(path)
  seconds <- best_elapsed(3, function() {
    v <- variogram(z ~ 1, locations = ~ x + y, data = d)
    fit.variogram(v, vgm(var(d$z), "Exp", max(v$dist) / 3, 0))
  })
  peer("lisp_variogram_automap", n, seconds)
}
