# The opgd test layer and the risk-mean figures R gives for its categorical
# factors over the complete rows. Run here: Rscript make_layer.R
set.seed(7)
n <- 200
elev <- round(runif(n, 100, 900), 2)
rain <- round(rgamma(n, shape = 3, scale = 200), 1)
soil <- sample(c("clay", "loam", "Sand", "silt"), n, replace = TRUE)
zone <- sample(1:3, n, replace = TRUE)
y <- 0.01 * elev + 0.004 * rain + c(clay = 1, loam = 2, Sand = 0.5, silt = 1.5)[soil] + zone / 2 + rnorm(n, sd = 1.5)
y <- round(y, 3)
y[c(5, 77, 150)] <- NA
elev[c(12, 190)] <- NA
soil[c(33)] <- NA
zone[c(60)] <- NA
d <- data.frame(y = y, elev = elev, rain = rain, soil = soil, zone = zone)
write.csv(d, "layer.csv", row.names = FALSE, na = "NA", quote = FALSE)

ok <- complete.cases(d)
u <- d[ok, ]
f <- function(x) sprintf("%.17g", x)
rows <- NULL
for (v in c("soil", "zone")) {
  g <- as.character(u[[v]])
  m <- tapply(u$y, g, mean)
  s <- tapply(u$y, g, sd)
  k <- tapply(u$y, g, length)
  se <- s / sqrt(k)
  h <- se * qt(0.975, k - 1)
  rows <- rbind(rows, data.frame(variable = v, itv = names(m), n = k, mean = f(m), sd = f(s),
                                 se = f(se), ci_lower = f(m - h), ci_upper = f(m + h)))
}
write.csv(rows, "riskmean.csv", row.names = FALSE, quote = FALSE)
cat(sum(ok), "\n", file = "complete_rows.txt")
