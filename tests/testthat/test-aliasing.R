# One R object passed in two positions. Claims then write into whatever else
# the object stands for, and one vector given for both bound vectors receives
# both sets of writes. Every call must give what the routines' step-by-step
# definitions give, reading and writing each element when they say so: the
# reference implementations in helper-reference.R, at every thread count.

# Runs `routine` on fresh copies of `args` in which position `to` holds the
# very object of position `from`; returns the result (or the error message)
# and every argument object afterwards.
aliasedRun <- function(routine, args, from, to) {
  args <- lapply(args, function(x) x[seq_along(x)])
  args[[to]] <- args[[from]]
  value <- tryCatch(suppressWarnings(do.call(routine, args)),
                    error = function(e) conditionMessage(e))
  list(value = value, args = args)
}

# Every ordered pair of positions when the vectors hold a single point (a
# vector and a scalar can then be one object); otherwise the pairs of vector
# positions (two scalars that are one object are one value, read before
# anything is written).
aliasPairs <- function(args, vectors) {
  onePoint <- all(lengths(args[vectors]) == 1L)
  pairs <- utils::combn(if (onePoint) length(args) else max(vectors), 2, simplify = FALSE)
  c(pairs, lapply(pairs, rev))
}

aliasCloud <- function(n) {
  primary <- sort(runif(n, 0, 20))
  list(intensity = rexp(n, 1 / 100), primary = primary, secondary = runif(n, 0, 60))
}

test_that("FindPeak gives the defined result for every pair of aliased arguments", {
  set.seed(31)
  for (n in c(1L, 2L, 40L, 120L)) {
    cloud <- aliasCloud(n)
    for (flags in list(integer(n), rep(1, n))) {
      args <- list(cloud$intensity, cloud$primary, cloud$secondary, flags,
                   8, 12, 0.5, 6, quantile(cloud$intensity, 0.5, names = FALSE))
      for (pair in aliasPairs(args, 1:4)) {
        expected <- referenceAliasedRun("FindPeak", args, pair[1], pair[2])
        for (threads in threadCounts()) {
          old <- setThreads(threads)
          got <- aliasedRun(callFindPeak, args, pair[1], pair[2])
          setThreads(old)
          expect_identical(got, expected, label = sprintf(
            "n = %d, %s flags, argument %d passed as %d, %d threads", n, typeof(flags),
            pair[1], pair[2], threads))
        }
      }
    }
  }
})

test_that("FindPeak with intensity given as a coordinate keeps the extents as they were read", {
  # The five-point cloud: claims write -1 into the secondary coordinates, so
  # the first region's high-secondary extent, 2, is what its side read
  # before the claim, not what its point holds at the end.
  v <- c(2, 3, 1, 5, 5) + 0
  expect_identical(callFindPeak(v, c(0, 0.5, 1.5, 3, 3), v, integer(5), 2, 2, 0.5, 1, 3),
                   c(4, 3, 2, 0, 0, 0, 0, 1.5, 0, 0))
  # Smooth profiles keep sides growing long enough to meet moved points.
  set.seed(33)
  for (trial in 1:6) {
    n <- sample(60:160, 1)
    primary <- sort(runif(n, 0, 10))
    a <- 90 * exp(-(primary - runif(1, 2, 8))^2 / 4) + runif(n, 0, 5)
    args <- list(a, primary, a, integer(n), sample(c(1, 3, 8), 1), sample(c(40, 150), 1),
                 0.2, 6, 1)
    for (pair in list(c(1, 3), c(3, 1))) {
      expect_identical(aliasedRun(callFindPeak, args, pair[1], pair[2]),
                       referenceAliasedRun("FindPeak", args, pair[1], pair[2]),
                       label = sprintf("trial %d, argument %d passed as %d", trial,
                                       pair[1], pair[2]))
    }
  }
})

test_that("calculateDensity gives the defined result for aliased vectors at every thread count", {
  d <- threadsDriver()
  set.seed(32)
  for (n in c(2L, 40L, 120L)) {
    cloud <- aliasCloud(n)
    # The pairs among the six vectors; the scalars are read before anything
    # is written and never change.
    for (lower in list(rep(1L, n), rep(1, n))) {
      args <- list(sample(cloud$primary), cloud$secondary, cloud$intensity, integer(n), lower,
                   integer(n), 0, 0.1, 3, 20, 8, 5, 6, 1, 1L)
      for (pair in aliasPairs(args[1:6], 1:6)) {
        expected <- referenceAliasedRun("calculateDensity", args, pair[1], pair[2])
        what <- sprintf("n = %d, %s lowerBound, argument %d passed as %d", n, typeof(lower),
                        pair[1], pair[2])
        expect_identical(aliasedRun(callDensity, args, pair[1], pair[2]), expected,
                         label = what)
        # The threaded stages on chunks of 7 points; the driver takes the
        # vectors as the entry does (same type: shared; other type: a copy).
        for (threads in threadCounts()) {
          threaded <- function(...) d$densityThreaded(..., threads, 7L)
          expect_identical(aliasedRun(threaded, args, pair[1], pair[2]), expected,
                           label = sprintf("%s, %d threads", what, threads))
        }
      }
    }
  }
})

test_that("one vector as both bound vectors gets the writes in their defined order", {
  # Clouds large enough for the window sweep to run in chunks on the
  # threads of the entry itself.
  cloud <- withSeed(34, simulateCloud(1e5))
  n <- nrow(cloud)
  run <- function() {
    bounds <- rep(1L, n)
    flags <- integer(n)
    table <- callDensity(cloud$primary, cloud$secondary, cloud$intensity, bounds, bounds,
                         flags, 0, 0.001, 5, 0.02, 15, 0.005, 6, 50, 2L)
    list(table, bounds, flags)
  }
  reference <- {
    old <- setThreads(1)
    on.exit(setThreads(old))
    run()
  }
  for (threads in setdiff(threadCounts(), 1L)) {
    setThreads(threads)
    expect_identical(run(), reference, label = sprintf("%d threads", threads))
  }
  # The bounds as the single walk leaves them in one vector.
  x <- sort(cloud$primary)
  expected <- rep(1L, n)
  q <- 1L
  for (j in seq_len(n) - 1L) {
    reach <- (x[j + 1L]^0.5 + 0.001)^2
    while (q < n - 1L && x[q + 1L] <= reach) q <- q + 1L
    expected[j + 1L] <- q
    expected[q + 1L] <- j + 1L
  }
  for (i in seq_len(n - 1L)) {
    if (expected[i + 1L] == 1L && expected[i] != 1L) expected[i + 1L] <- expected[i]
  }
  expect_identical(reference[[2]], expected)
})
