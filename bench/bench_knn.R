# spdep's knearneigh (k = 8) on the points bench_knn wrote to
# $VELMOR_BENCH_DIR/knn_points.csv (columns x, y in degrees, %.17g), planar
# and great-circle. Run by bench/run-all.sh after bench_knn.
suppressMessages(library(spdep))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "bench_common.R"))
points <- as.matrix(read.csv(file.path(Sys.getenv("VELMOR_BENCH_DIR"), "knn_points.csv")))
for (metric in c("planar", "lonlat")) {
  seconds <- best_elapsed(1, function() knearneigh(points, k = 8, longlat = metric == "lonlat"))
  peer(paste0("knn8_build_and_query_", metric), nrow(points), seconds)
}
