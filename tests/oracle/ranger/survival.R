# Log-rank scores and the concordance index of survival predictions, written
# out with the formulas the forest uses, on the lung data of the survival
# package: time, status (0 censored, 1 died) and, as predicted sums, the age
# in five-year steps (many equal sums). Expected values for test_ranger.
# Run from this directory: Rscript survival.R
suppressPackageStartupMessages(library(survival))

num <- function(x) ifelse(is.na(x), "NA", sprintf("%.17g", x))

time <- lung$time
status <- lung$status - 1
sums <- round(lung$age / 5)
n <- length(time)

# Scores: for each run of equal times, in ascending time, every row of the
# run adds status / (n - i) to a running sum, i the run's last position
# counted from 0; then each row of the run gets its status less the sum.
logrank <- function(time, status) {
  o <- order(time)
  scores <- numeric(length(time))
  cum <- 0
  i <- 1
  while (i <= length(o)) {
    j <- i
    while (j < length(o) && time[o[j + 1]] == time[o[i]]) j <- j + 1
    at_risk <- length(o) - j + 1
    for (k in i:j) cum <- cum + status[o[k]] / at_risk
    scores[o[i:j]] <- status[o[i:j]] - cum
    i <- j + 1
  }
  scores
}

# Concordance over the pairs a < b: usable when the shorter time is an event
# and time or status differ; 1 when the shorter time has the larger sum, 0.5
# for equal sums. At equal times the event is the shorter time against a
# censored row.
pair_concordance <- function(time, status, sums) {
  m <- length(time)
  ta <- outer(time, rep(1, m)); tb <- t(ta)
  sa <- outer(status, rep(1, m)); sb <- t(sa)
  ua <- outer(sums, rep(1, m)); ub <- t(ua)
  upper <- upper.tri(ta)
  usable <- upper & !(ta < tb & sa == 0) & !(tb < ta & sb == 0) & !(ta == tb & sa == sb)
  a_first <- ta < tb | (ta == tb & sb == 0)
  b_first <- tb < ta | (ta == tb & sa == 0)
  score <- ifelse((a_first & ua > ub) | (b_first & ub > ua), 1, ifelse(ua == ub, 0.5, 0))
  score[!usable] <- 0
  both_scores <- score + t(score)
  both_pairs <- usable + t(usable)
  list(index = sum(score) / sum(usable),
       per_row = 1 - rowSums(both_scores) / rowSums(both_pairs))
}

all <- pair_concordance(time, status, sums)
rows <- seq(1, n, by = 3)  # a row list: every third row
sub <- pair_concordance(time[rows], status[rows], sums[rows])

# The survival package's own concordance counts the same pairs the same way
# (statuses here are 0 and 1 only).
harrell <- function(time, status, sums)
  unname(concordance(Surv(time, status) ~ sums, reverse = TRUE)$concordance)
stopifnot(isTRUE(all.equal(all$index, harrell(time, status, sums), tolerance = 1e-14)),
          isTRUE(all.equal(sub$index, harrell(time[rows], status[rows], sums[rows]),
                           tolerance = 1e-14)))

write.table(data.frame(time = num(time), status = num(status), sum = num(sums),
                       logrank = num(logrank(time, status)), per_row = num(all$per_row)),
            "survival_rows.csv", sep = ",", quote = FALSE, row.names = FALSE)
write.table(data.frame(row = rows - 1, per_row = num(sub$per_row)),
            "survival_subset.csv", sep = ",", quote = FALSE, row.names = FALSE)
write.table(data.frame(all = num(all$index), subset = num(sub$index)),
            "survival_index.csv", sep = ",", quote = FALSE, row.names = FALSE)
