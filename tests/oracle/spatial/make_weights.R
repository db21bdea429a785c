# Expected spatial weights, constants, lags and Moran statistics from spdep.
# Run from this directory: Rscript make_weights.R
suppressPackageStartupMessages(library(spdep))
f17 <- function(x) ifelse(is.na(x), "NA", sprintf("%.17g", x))
set.seed(303)
n <- 40
xy <- cbind(runif(n, 0, 100), runif(n, 0, 100))
xy[40, ] <- c(500, 500)                      # an isolated location
x <- rnorm(n, 10, 3) + xy[, 1] / 20
lists <- list(band = dnearneigh(xy, 0, 22),              # distance band: irregular rows, some empty
              knn = knn2nb(knearneigh(xy, k = 4)))          # every location has neighbours
rows <- list()
add <- function(key, v) rows[[length(rows) + 1]] <<- data.frame(key = key, i = seq_along(v) - 1, value = f17(v))
add("x", x)
for (ln in names(lists)) {
nb <- lists[[ln]]
glist <- lapply(seq_len(n), function(i) if (nb[[i]][1] == 0L) numeric(0) else round(runif(length(nb[[i]]), 0.2, 2), 3))
pre <- function(k) paste0(ln, "_", k)
# The neighbour list (0-based, ascending) and general weights, link by link.
card0 <- card(nb)
add(pre("offsets"), c(0, cumsum(card0)))
add(pre("ids"), unlist(lapply(nb, function(r) if (r[1] == 0L) integer(0) else r - 1L)))
add(pre("glist"), unlist(glist))
for (style in c("W", "B", "C", "U", "S")) {
  for (g in c("none", "general")) {
    lw <- if (g == "none") nb2listw(nb, style = style, zero.policy = TRUE)
          else nb2listw(nb, glist = glist, style = style, zero.policy = TRUE)
    tag <- paste(ln, style, g, sep = "_")
    add(paste0("weights_", tag), unlist(lw$weights))
    for (adj in c(TRUE, FALSE)) {
      wc <- spweights.constants(lw, zero.policy = TRUE, adjust.n = adj)
      add(paste0("const_", tag, "_", adj), unlist(wc[c("n", "n1", "n2", "n3", "nn", "S0", "S1", "S2")]))
    }
    add(paste0("lag_", tag), lag.listw(lw, x, zero.policy = TRUE))
    wc <- spweights.constants(lw, zero.policy = TRUE, adjust.n = TRUE)
    m <- moran(x, lw, wc$n, wc$S0, zero.policy = TRUE)
    add(paste0("moran_", tag), c(m$I, m$K))
    for (alt in c("greater", "less", "two.sided")) {
      for (rnd in c(TRUE, FALSE)) {
        mt <- moran.test(x, lw, randomisation = rnd, alternative = alt, zero.policy = TRUE)
        add(paste0("test_", tag, "_", alt, "_", rnd), c(mt$estimate, mt$statistic, mt$p.value))
      }
    }
  }
}
}
out <- do.call(rbind, rows)
write.csv(out, "weights_spdep.csv", row.names = FALSE, quote = FALSE)
