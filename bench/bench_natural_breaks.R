# classInt's Jenks natural breaks (style = "jenks") on the 3000 values of
# bench_natural_breaks.cpp: Rscript bench/bench_natural_breaks.R
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "bench_common.R"))
suppressPackageStartupMessages(library(classInt))
x <- read.csv(file.path(Sys.getenv("VELMOR_BENCH_DIR"), "jenks.csv"))$x
seconds <- best_elapsed(3, function() classIntervals(x, n = 10, style = "jenks"))
cat(sprintf("classInt jenks, n = %d: %.4f s\n", length(x), seconds))
peer("natural_breaks_10_classes", as.character(length(x)), seconds)
