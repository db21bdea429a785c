# Expected q statistics with their noncentral-F p values, Welch tests and the
# ecological thresholds, from R.  Run from this directory: Rscript make_detectors.R
f17 <- function(x) ifelse(is.na(x) & !is.nan(x), "NA", sprintf("%.17g", x))
rows <- list()
add <- function(key, v) rows[[length(rows) + 1]] <<- data.frame(key = key, i = seq_along(v) - 1, value = f17(v))

# The factor detector written out from its formula: one-row groups dropped
# (N and L taken before), p = 1 - pf(F, L - 1, N - L, ncp = lambda).
factor_q <- function(y, codes, K) {
  valid <- !is.na(codes) & codes >= 1 & codes <= K
  N <- length(y)
  tab <- tabulate(codes[valid], K)
  L <- sum(tab > 0)
  cc <- ifelse(valid, codes, NA)
  if (any(tab == 1)) {
    keep <- !valid | tab[ifelse(valid, codes, 1)] >= 2
    y <- y[keep]
    cc <- match(cc[keep], which(tab >= 2))
    K <- sum(tab >= 2)
    tab <- tab[tab >= 2]
  }
  ssw <- sapply(seq_len(K), function(h) { v <- y[which(cc == h)]; if (length(v) == 0) NA else (length(v) - 1) * var(v) })
  m <- sapply(seq_len(K), function(h) { v <- y[which(cc == h)]; if (length(v) == 0) NA else mean(v) })
  V <- var(y)
  q <- 1 - sum(ssw) / ((length(y) - 1) * V)
  F <- ((N - L) * q) / ((L - 1) * (1 - q))
  lambda <- (sum(m^2) - sum(sqrt(tab) * m)^2 / N) / (((N - 1) * V) / N)
  p <- 1 - pf(F, L - 1, N - L, ncp = lambda)
  c(q, p)
}

set.seed(2024)
n <- 80
y <- round(rnorm(n, 20, 4), 3)
codes_a <- sample(1:4, n, replace = TRUE)
y_strong <- y + codes_a * 1.5
codes_b <- sample(1:6, n, replace = TRUE)
codes_b[c(3, 17)] <- NA               # rows in no stratum
codes_b[codes_b == 6] <- 5
codes_b[40] <- 6                      # a one-row group
cases <- list(
  list("weak", y, codes_a, 4),
  list("strong", y_strong, codes_a, 4),
  list("onerow", y_strong, codes_b, 6),
  list("twogroups", y, ifelse(y > 20, 2L, 1L), 2)
)
for (cs in cases) {
  add(paste0("y_", cs[[1]]), cs[[2]])
  add(paste0("codes_", cs[[1]]), ifelse(is.na(cs[[3]]), -2147483648, cs[[3]]))
  add(paste0("K_", cs[[1]]), cs[[4]])
  add(paste0("fq_", cs[[1]]), factor_q(cs[[2]], cs[[3]], cs[[4]]))
}

# Welch's two-sample t test.
set.seed(8)
pairs <- list(
  list(rnorm(12, 5, 1), rnorm(20, 5.5, 3)),
  list(c(1, 2, 3, 4, 100), c(2, 2.5, 3)),
  list(rnorm(40, 0, 1), rnorm(7, 2, 0.5))
)
for (j in seq_along(pairs)) {
  a <- round(pairs[[j]][[1]], 4); b <- round(pairs[[j]][[2]], 4)
  tt <- t.test(a, b, var.equal = FALSE)
  add(sprintf("welch_a_%d", j), a)
  add(sprintf("welch_b_%d", j), b)
  add(sprintf("welch_%d", j), c(tt$statistic, tt$parameter, tt$p.value))
}

# Ecological thresholds.
for (n in c(2, 5, 30, 1000)) {
  add(sprintf("qf09_%d", n), qf(0.9, n - 1, n - 1))
  add(sprintf("pfupper_%d", n), pf((1 - 0.3) / (1 - 0.45), n - 1, n - 1, lower.tail = FALSE))
}
write.csv(do.call(rbind, rows), "detectors_r.csv", row.names = FALSE, quote = FALSE)
