# R's Mersenne-Twister stream and sampling: values and .Random.seed after
# each call. One line per case: id, values (space-separated, %.17g for
# doubles), .Random.seed after the call (626 integers, space-separated).
RNGkind("Mersenne-Twister", "Inversion", "Rejection")
f <- function(v) paste(sprintf("%.17g", v), collapse = " ")
lines <- character()
add <- function(id, values) {
  lines <<- c(lines, paste(id, f(values), paste(.Random.seed, collapse = " "), sep = ","))
}
for (s in c(1L, 42L, 123L, -7L, 0L, 2147483647L)) {
  set.seed(s); add(paste0("runif-", s), runif(5))
  set.seed(s); add(paste0("rnorm-", s), rnorm(5))
  set.seed(s); add(paste0("runifab-", s), runif(3, -2, 5))
  set.seed(s); add(paste0("rnormms-", s), rnorm(3, 10, 0.5))
}
# 700 uniforms cross the regeneration of the state after 624 words.
set.seed(99); add("runif700", runif(700))
set.seed(42); add("sample-42-10", sample.int(10))
set.seed(1); add("sample-1-100-5", sample.int(100, 5))
set.seed(123); add("sample-123-100-5", sample.int(100, 5))
set.seed(1); add("sample-1-10-3", sample.int(10, 3))
set.seed(1); add("sample-1-1-1", sample.int(1, 1))
set.seed(1); add("sample-1-5-6-replace", sample.int(5, 6, replace = TRUE))
set.seed(8); add("sample-8-70000-3", sample.int(70000, 3))
set.seed(8); add("sample-8-1e7-5", sample.int(1e7, 5))
set.seed(8); add("sample-8-10000001-5-hash", sample.int(10000001, 5))
set.seed(9); add("sample-9-3e9-5-hash", sample.int(3e9, 5))
set.seed(9); add("sample-9-3e9-4-replace", sample.int(3e9, 4, replace = TRUE))
set.seed(9); add("sample-9-5e4-7-replace", sample.int(5e4, 7, replace = TRUE))
# Weighted: Walker's alias (more than 200 large probabilities), the
# cumulative search and sampling without replacement.
set.seed(1); add("walker", sample.int(300, 12, TRUE, prob = ((0:299 * 7) %% 11) + 1))
set.seed(4); add("walker2", sample.int(1000, 20, TRUE, prob = sqrt(1:1000)))
set.seed(2); add("cumulative", sample.int(10, 15, TRUE, prob = c(5, 1, 0, 2, 2, 8, 1, 3, 0.5, 2)))
set.seed(2); add("cumulative-one", sample.int(1, 3, TRUE, prob = 7))
set.seed(3); add("noreplace-prob", sample.int(10, 6, FALSE, prob = c(5, 1, 0.25, 2, 2, 8, 1, 3, 0.5, 2)))
set.seed(3); add("noreplace-prob-all", sample.int(6, 6, FALSE, prob = c(1, 1, 2, 2, 3, 3)))
writeLines(c("id,values,seed", lines), "random.csv")

# The hashing boundary: a population of 10000001 with a size of half of it
# takes the hashing path, one more takes the permutation path. Written as the
# first ten values, the sum of all values and .Random.seed after the call.
big <- character()
for (size in c(5000000L, 5000001L)) {
  set.seed(11); x <- sample.int(10000001, size)
  big <- c(big, paste(sprintf("%d", size), f(head(x, 10)), sprintf("%.17g", sum(as.numeric(x))),
                      paste(.Random.seed, collapse = " "), sep = ","))
}
writeLines(c("size,head,sum,seed", big), "random_boundary.csv")
