# The exact permutation of the sorting kernels, equal and NaN keys included:
# both callers (seed order, density sweep order) depend on it.

sorter <- local({
  driver <- NULL
  function(keys, lo = 0L, hi = length(keys) - 1L, four = FALSE) {
    if (is.null(driver)) driver <<- compileDriver("sort_driver.cpp")
    driver$sortRows(keys, lo, hi, four)
  }
})

test_that("ties, signed zeros, sub-ranges and NaN keys end in the exact positions", {
  cases <- list(
    list(four = FALSE, keys = c(3, 1, 3, 2, 3), sorted = c(3, 3, 3, 2, 1), perm = c(2, 4, 0, 3, 1)),
    list(four = TRUE,  keys = c(2, 1, 2, 0),    sorted = c(0, 1, 2, 2),    perm = c(3, 1, 0, 2)),
    list(four = TRUE,  keys = c(5, 5, 1, 5, 3, 1), sorted = c(1, 1, 3, 5, 5, 5), perm = c(2, 5, 4, 0, 1, 3)),
    list(four = FALSE, keys = c(0, -0, 1, -0),  sorted = c(1, -0, 0, -0),  perm = c(2, 3, 0, 1)),
    list(four = FALSE, keys = c(1, NaN, 2),     sorted = c(2, NaN, 1),     perm = c(2, 1, 0)),
    list(four = FALSE, keys = c(NaN, 1, 2),     sorted = c(2, 1, NaN),     perm = c(2, 1, 0)),
    list(four = TRUE,  keys = c(NaN, 3, NaN, 1, 2), sorted = c(1, 2, NaN, NaN, 3), perm = c(3, 4, 2, 0, 1)),
    list(four = FALSE, keys = c(7, 7), sorted = c(7, 7), perm = c(1, 0)),
    list(four = TRUE,  keys = c(2, 1), sorted = c(1, 2), perm = c(1, 0)),
    list(four = TRUE,  keys = c(1, 2), sorted = c(1, 2), perm = c(0, 1))
  )
  for (case in cases) {
    out <- sorter(case$keys, four = case$four)
    label <- paste(case$keys, collapse = ",")
    expect_identical(out$keys, case$sorted, label = label)
    expect_identical(1 / out$keys, 1 / case$sorted, label = paste("signs of", label))
    expect_identical(out$companion1, case$perm, label = label)
    if (case$four) {
      expect_identical(out$companion2, case$perm)
      expect_identical(out$companion3, case$perm)
    }
  }
})

test_that("all-equal keys are exchanged from the outside in, for both kernels", {
  expected <- list(`3` = c(2, 1, 0), `4` = c(2, 3, 0, 1),
                   `5` = c(3, 4, 2, 0, 1), `6` = c(3, 4, 5, 0, 1, 2))
  for (n in names(expected)) {
    for (four in c(FALSE, TRUE)) {
      out <- sorter(rep(4.5, as.integer(n)), four = four)
      expect_identical(out$companion1, expected[[n]], label = paste(n, four))
    }
  }
})

test_that("a sub-range is sorted without touching the positions outside it", {
  out <- sorter(c(5, 1, 4, 2, 3, 0), lo = 1L, hi = 4L)
  expect_identical(out$keys, c(5, 4, 3, 2, 1, 0))
  expect_identical(out$companion1, c(0, 2, 4, 3, 1, 5))
  # Empty and one-element ranges leave everything alone.
  expect_identical(sorter(c(2, 1), lo = 0L, hi = -1L)$companion1, c(0, 1))
  expect_identical(sorter(c(2, 1), lo = 1L, hi = 1L)$companion1, c(0, 1))
})

test_that("orders that make every pivot extreme sort correctly at depth", {
  # Keys placed so that each middle element is the smallest of its range: the
  # descending sort then puts all but one key into one part at every level.
  n <- 20000L
  keys <- numeric(n)
  positions <- seq_len(n) - 1L
  for (value in seq_len(n)) {
    m <- positions[(length(positions) - 1L) %/% 2L + 1L]
    keys[m + 1L] <- value
    positions <- positions[positions != m]
  }
  out <- sorter(keys)
  expect_identical(out$keys, as.numeric(n:1))
  ascending <- sorter(rev(keys), four = TRUE)
  expect_false(is.unsorted(ascending$keys))
  # Random keys with many ties agree with a reference order of the keys.
  set.seed(3)
  keys <- sample(c(1:50, NaN), 5000, replace = TRUE) + 0
  keys[is.nan(keys)] <- 25
  out <- sorter(keys, four = TRUE)
  expect_identical(out$keys, sort(keys))
  expect_identical(keys[out$companion1 + 1], out$keys)
})

threadedSorter <- local({
  driver <- NULL
  function(keys, descending, method, threads = 1L, chunkLimit = 0L) {
    if (is.null(driver)) driver <<- compileDriver("sort_driver.cpp")
    driver$sortThreaded(keys, descending, method, threads, chunkLimit)
  }
})

test_that("the threaded sorts end in the reference permutation, ties and NaN included", {
  set.seed(11)
  n <- 40000L
  distinct <- runif(n, 100, 1000) + seq_len(n) * 1e-9
  oneTie <- distinct
  oneTie[30001L] <- oneTie[17L]
  fewValues <- sample(c(1:60, NaN), n, replace = TRUE) + 0
  withInf <- replace(distinct, 5L, Inf)
  clouds <- list(distinct = distinct, oneTie = oneTie, fewValues = fewValues,
                 withInf = withInf, short = distinct[1:500])
  for (name in names(clouds)) {
    keys <- clouds[[name]]
    for (descending in c(TRUE, FALSE)) {
      reference <- sorter(keys, four = !descending)
      for (method in c("positions", "either")) {
        for (threads in c(1L, 3L)) {
          out <- threadedSorter(keys, descending, method, threads, chunkLimit = 2048L)
          label <- paste(name, descending, method, threads)
          expect_identical(out$positions, 3L * as.integer(reference$companion1), label = label)
          # The seed queue's ordering may leave its keys as they were.
          if (method == "positions") expect_identical(out$keys, reference$keys, label = label)
        }
      }
    }
  }
})

test_that("the ordering by buckets takes distinct finite keys only, and moves no key", {
  set.seed(12)
  n <- 40000L
  distinct <- rnorm(n)
  # A tie that an even sample of the keys misses, NaN, an infinity and a
  # pair of signed zeros (equal keys) are all left to the partition sort.
  cases <- list(distinct = distinct, tie = replace(distinct, 30001L, distinct[17L]),
                nan = replace(distinct, 9L, NaN), inf = replace(distinct, 9L, -Inf),
                zeros = replace(distinct, c(3L, 30003L), c(0, -0)),
                short = distinct[1:1000])
  expected <- c(distinct = TRUE, tie = FALSE, nan = FALSE, inf = FALSE, zeros = FALSE,
                short = FALSE)
  for (name in names(cases)) {
    keys <- cases[[name]]
    for (threads in c(1L, 3L)) {
      out <- threadedSorter(keys, TRUE, "buckets", threads)
      expect_identical(out$sorted, expected[[name]], label = paste(name, threads))
      expect_identical(out$keys, keys, label = name)
      if (!out$sorted) {
        expect_identical(out$positions, 3L * (seq_len(length(keys)) - 1L), label = name)
      } else {
        expect_identical(keys[out$positions %/% 3L + 1L], sort(keys, decreasing = TRUE))
      }
    }
  }
})
