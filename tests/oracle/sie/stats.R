# Fold statistics (Rscript stats.R in this folder): mean and sd(x) / sqrt(k)
# of fold values, as the "sie" table reports them.
source("../rmodels/fixture.R")
set.seed(4)
vals <- list(c(0.31, 0.28, 0.35), runif(10), c(0.5, NA, 0.2), c(-0.25, 0.75))
for (k in seq_along(vals)) {
  v <- vals[[k]]
  id <- paste0("s", k)
  put(id, "x", f(v)); put(id, "mean", f(mean(v))); put(id, "se", f(sd(v) / sqrt(length(v))))
}
write_fixture("stats.csv")
