# What every R peer script prints for bench/run-all.sh: one line per timed
# kernel, `PEER kernel=<id> size=<text> seconds=<s>` (threads=<n> too when
# the peer itself runs on several threads), with the kernel and size of the
# C++ benchmark it pairs with. seconds is the best elapsed time of the
# repeats, as on the C++ side.
best_elapsed <- function(runs, f) {
  min(vapply(seq_len(runs), function(i) system.time(f())[["elapsed"]], numeric(1)))
}

peer <- function(kernel, size, seconds, threads = NA) {
  cat(sprintf("PEER kernel=%s size=%s%s seconds=%.6f\n", kernel, size,
              if (is.na(threads)) "" else sprintf(" threads=%d", as.integer(threads)), seconds))
}
