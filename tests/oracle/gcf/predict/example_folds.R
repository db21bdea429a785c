# Fold labels of the predict example's 120 sampled cells as R deals them:
# the spatial folds from the cells' block ids (example_blocks.txt, in sample
# order, as the step's "oof" table lists them) with the default seed 36, and
# the random folds with the default seed 1, both with the default 5 folds.
# Writes example_folds.txt: one line "spatial : <labels>", one "random : <labels>".
# Run: Rscript example_folds.R > example_folds.txt
blocks <- readLines("example_blocks.txt")
k <- 5L
set.seed(36L)
u <- unique(blocks)
shuffled <- u[sample.int(length(u))]
fold_of <- setNames(rep_len(1:k, length(shuffled)), shuffled)
cat("spatial :", unname(fold_of[blocks]), "\n")
set.seed(1L)
cat("random :", sample(rep_len(1:k, length(blocks))), "\n")
