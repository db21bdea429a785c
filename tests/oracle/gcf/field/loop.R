# Base-R reference of the GCF variable loop on 200 points: every operator of
# the sweep, every local quantile, the variogram exponents and every GCF
# variable. Two covariates (one with a NaN, one with ties), buffers 1.5, 3, 5,
# variogram buffers 3, 5, locations 0 and 1 at one coordinate.
# Writes loop_points.csv, loop_sweep.csv and loop_values.csv (one row per
# location, columns named as the engine names them).
set.seed(27)
n <- 200
x <- round(runif(n, 0, 20), 3); y <- round(runif(n, 0, 20), 3)
x[2] <- x[1]; y[2] <- y[1]
a <- round(rnorm(n, 10, 3), 2); a[11] <- NaN
b <- sample(1:6, n, replace = TRUE) * 1.0
f <- function(v) sprintf("%.17g", v)
write.csv(data.frame(x = f(x), y = f(y), a = f(a), b = f(b)), "loop_points.csv", row.names = FALSE, quote = FALSE)

buffers <- c(1.5, 3, 5); vb <- c(3, 5); probs <- c(0.1, 0.25, 0.5, 0.75, 0.9)
fine <- c(1.5, 3); broad <- 5; dnorm <- 4; theta <- 1.5; bins <- 10; k <- 23
raw <- list(a = a, b = b)
clean <- function(v) { m <- median(v[is.finite(v)]); v[!is.finite(v)] <- m; v }
cols <- lapply(raw, clean)
D <- as.matrix(dist(cbind(x, y)))  # sqrt of dx^2 + dy^2

source("field_common.R")
lists <- neighbour_lists()
vario <- function(v, i, vt) {
  C <- c(i, which(D[i, ] > 0 & D[i, ] <= max(vb)))
  S <- C[D[i, C] <= vt]
  if (length(S) < 6) return(0)
  e <- seq(0, vt, length.out = 5)
  pr <- t(combn(length(S), 2)); pa <- S[pr[, 1]]; pc <- S[pr[, 2]]
  h <- sqrt((x[pc] - x[pa])^2 + (y[pc] - y[pa])^2)
  keep <- h > 0; pa <- pa[keep]; pc <- pc[keep]; h <- h[keep]
  fit <- h >= e[1] & h <= e[5]
  if (length(h) < 4 || sum(fit) < 4) return(0)
  bin <- cut(h[fit], e, include.lowest = TRUE, labels = FALSE)
  g <- (v[pc[fit]] - v[pa[fit]])^2 * 0.5
  hm <- tapply(h[fit], bin, mean); gm <- tapply(g, bin, mean); cnt <- tapply(g, bin, length)
  ok <- gm > 0 & is.finite(gm) & hm > 0 & is.finite(hm)
  if (sum(ok) < 2) return(0)
  X <- log(hm[ok]); Y <- log(gm[ok] + 1e-9); W <- cnt[ok]
  if (var(X) == 0) return(0)
  unname(coef(lm(Y ~ X, weights = W))[2])
}
ops <- function(v, rc, u, cvar, tol, i, bf) {
  ALL <- which(D[i, ] <= bf); NB <- ALL[D[i, ALL] > 0]; kk <- length(NB)
  r <- c(lisa = 0, geary = 0, lvar = 0, qentropy = 0, pz = 0, nz = 0, pm = 0, nm = 0)
  if (kk >= 1) {
    L <- u[i] * mean(u[NB]); r["lisa"] <- if (is.finite(L)) L else 0
    m <- mean((v[i] - v[NB])^2); r["geary"] <- if (cvar > 0 && cvar < Inf) m / cvar else m
  }
  if (kk >= 2) {
    w <- v[NB]; s2 <- var(w); r["lvar"] <- log1p(if (is.finite(s2)) s2 else 0)
    tb <- tabulate(rc[NB], bins); p <- tb[tb > 0] / kk
    E <- -sum(p * log(p)) / log(bins); r["qentropy"] <- if (is.finite(E)) E else 0
    if (s2 > 0 && is.finite(sqrt(s2))) {
      z <- (w - mean(w)) / sqrt(s2); r["pz"] <- sum(abs(z[z > theta])); r["nz"] <- sum(abs(z[z < -theta]))
    }
    M <- median(w); S <- mad(w); if (S < tol) S <- tol
    q <- (w - M) / S; r["pm"] <- sum(abs(q[q > theta])); r["nm"] <- sum(abs(q[q < -theta]))
  }
  list(ops = r, q = quantile(v[ALL], probs, type = 7, names = FALSE))
}

fmt <- function(v) sub("\\.$", "", sub("0+$", "", ifelse(v == round(v), paste0(v, "."), format(v))))
bn <- c("1.5", "3", "5"); vbn <- c("3", "5"); lv <- sprintf("%.2f", probs)
sweep <- list(); qcols <- list(); values <- list()
band_mean <- function(m) if (ncol(m) == 1) m[, 1] else apply(m, 1, function(r) { r <- r[!is.na(r)]; sum(r) / length(r) })
for (g in names(cols)) {
  v <- cols[[g]]; u <- localz(v); cvar <- var(v); tol <- mad(v) * 0.001 + 1e-9
  rc <- cut(rank(v) / n, seq(0, 1, length.out = bins + 1), include.lowest = TRUE, labels = FALSE)
  res <- lapply(1:n, function(i) lapply(buffers, function(bf) ops(v, rc, u, cvar, tol, i, bf)))
  op <- function(name) sapply(1:3, function(j) sapply(1:n, function(i) res[[i]][[j]]$ops[[name]]))
  blk <- list(lisa = op("lisa"), geary = op("geary"), lvar = op("lvar"), qentropy = op("qentropy"))
  gcv <- geocomplexity(v, lists); sv <- scalevar(v)
  ve <- sapply(vb, function(vt) sapply(1:n, function(i) vario(v, i, vt)))
  outl <- list(poutlier_z = op("pz"), noutlier_z = op("nz"), poutlier_mad = op("pm"), noutlier_mad = op("nm"))
  for (j in 1:3) sweep[[paste0(g, "_lisa_b", bn[j], "_n4")]] <- blk$lisa[, j]
  for (o in c("geary", "lvar", "qentropy")) for (j in 1:3) sweep[[paste0(g, "_", o, "_b", bn[j])]] <- blk[[o]][, j]
  sweep[[paste0(g, "_gc_k23")]] <- gcv
  sweep[[paste0(g, "_scalevar_buffers1.5_5")]] <- sv
  for (t in 1:2) sweep[[paste0(g, "_vario_exp_b", vbn[t])]] <- ve[, t]
  for (o in names(outl)) for (j in 1:3) sweep[[paste0(g, "_", o, "_b", bn[j])]] <- outl[[o]][, j]
  Q <- array(0, c(n, 3, 5))
  for (i in 1:n) for (j in 1:3) Q[i, j, ] <- res[[i]][[j]]$q
  for (j in 1:3) for (l in 1:5) qcols[[paste0(g, "_b", bn[j], "_q", lv[l])]] <- Q[, j, l]
  # Variables in catalogue order.
  values[[g]] <- raw[[g]]
  for (band in list(list("fine", 1:2), list("broad", 3))) {
    pick <- function(l) band_mean(matrix(Q[, band[[2]], l], nrow = n))
    st <- list(med = pick(3), iqr = pick(4) - pick(2), lotail = pick(1), hitail = pick(5),
               skew = (pick(5) + pick(1)) - (pick(3) + pick(3)))
    for (s in names(st)) values[[paste0(g, "_D_", band[[1]], "_", s)]] <- st[[s]]
  }
  opcols <- c(blk, list(vario_exp = ve), outl)
  for (o in c("lisa", "geary", "lvar", "qentropy", "gc", "scalevar", "vario_exp", names(outl))) {
    if (o == "gc") { values[[paste0(g, "_P_gc")]] <- gcv; next }
    if (o == "scalevar") { values[[paste0(g, "_P_scalevar")]] <- sv; next }
    sel <- if (o == "vario_exp") list(fine = 1, broad = 2) else list(fine = 1:2, broad = 3)
    for (bd in names(sel)) values[[paste0(g, "_P_", o, "_", bd)]] <- band_mean(matrix(opcols[[o]][, sel[[bd]]], nrow = n))
  }
}
out <- function(l, file) { d <- as.data.frame(lapply(l, f), check.names = FALSE); write.csv(d, file, row.names = FALSE, quote = FALSE) }
out(c(sweep, qcols), "loop_sweep.csv")
out(values, "loop_values.csv")

# loglog_slope against lm on random bin tables: gamma means, lag means, counts.
set.seed(271)
rows <- NULL
for (s in 1:12) {
  cnt <- sample(0:5, 4, replace = TRUE); cnt[sample(4, 2)] <- pmax(cnt[sample(4, 2)], 1)
  hm <- sort(runif(4, 0.1, 3)); gm <- runif(4, 0.01, 5)
  ok <- cnt >= 1
  slope <- if (sum(ok) >= 2) unname(coef(lm(log(gm[ok] + 1e-9) ~ log(hm[ok]), weights = cnt[ok]))[2]) else 0
  rows <- rbind(rows, data.frame(g1 = f(gm[1]), g2 = f(gm[2]), g3 = f(gm[3]), g4 = f(gm[4]),
                                 h1 = f(hm[1]), h2 = f(hm[2]), h3 = f(hm[3]), h4 = f(hm[4]),
                                 c1 = cnt[1], c2 = cnt[2], c3 = cnt[3], c4 = cnt[4], slope = f(slope)))
}
write.csv(rows, "loop_slope.csv", row.names = FALSE, quote = FALSE)
