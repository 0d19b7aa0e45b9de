# One R object passed in two positions. Claims then write into whatever else
# the object stands for; the entries must give exactly what the full scan
# gives, which reads every value as it stands.

aliasDriver <- local({
  driver <- NULL
  function() {
    if (is.null(driver)) driver <<- compileDriver("fullscan_driver.cpp")
    driver
  }
})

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

# The first four arguments of FindPeak are its vectors. A vector and a
# scalar can be one object only when the vectors hold a single point.
expectSameAliased <- function(indexed, reference, args, label) {
  onePoint <- all(lengths(args[1:4]) == 1L)
  for (pair in utils::combn(length(args), 2, simplify = FALSE)) {
    if (xor(pair[1] <= 4, pair[2] <= 4) && !onePoint) next
    what <- sprintf("%s, argument %d passed as %d", label, pair[1], pair[2])
    expect_identical(aliasedRun(indexed, args, pair[1], pair[2]),
                     aliasedRun(reference, args, pair[1], pair[2]), label = what)
    expect_identical(aliasedRun(indexed, args, pair[2], pair[1]),
                     aliasedRun(reference, args, pair[2], pair[1]), label = what)
  }
}

aliasCloud <- function(n) {
  primary <- sort(runif(n, 0, 20))
  list(intensity = rexp(n, 1 / 100), primary = primary, secondary = runif(n, 0, 60))
}

test_that("FindPeak gives the full-scan result for every pair of aliased arguments", {
  reference <- aliasDriver()$findPeakFullScan
  set.seed(31)
  for (n in c(1L, 2L, 40L, 700L, 1500L)) {
    cloud <- aliasCloud(n)
    for (flags in list(integer(n), rep(1, n))) {
      args <- list(cloud$intensity, cloud$primary, cloud$secondary, flags,
                   8, 12, 0.5, 6, quantile(cloud$intensity, 0.5, names = FALSE))
      expectSameAliased(callFindPeak, reference, args, sprintf("n = %d, %s flags", n, typeof(flags)))
    }
  }
  # Intensity passed as the secondary coordinates, as in a .Call on one
  # vector: claims write -1 into the coordinates the index was built from.
  # Smooth profiles keep sides growing long enough to meet the moved points.
  for (trial in 1:60) {
    n <- sample(200:1200, 1)
    primary <- sort(runif(n, 0, 10))
    a <- 90 * exp(-(primary - runif(1, 2, 8))^2 / 4) + runif(n, 0, 5)
    limits <- list(sample(c(1, 3, 8), 1), sample(c(150, 400), 1), 0.2, 6, 1)
    run <- function(routine) {
      v <- a + 0
      flags <- integer(n)
      list(do.call(routine, c(list(v, primary, v, flags), limits)), v, flags)
    }
    expect_identical(run(callFindPeak), run(reference), label = sprintf("trial %d", trial))
  }
})

test_that("calculateDensity gives the full-scan result when its vectors are aliased", {
  reference <- aliasDriver()$densityFullScan
  set.seed(32)
  for (n in c(2L, 60L, 900L)) {
    cloud <- aliasCloud(n)
    # The pairs among the six vectors; the scalars are read before anything
    # is written and never change.
    for (lower in list(rep(1L, n), rep(1, n))) {
      args <- list(sample(cloud$primary), cloud$secondary, cloud$intensity, integer(n), lower,
                   integer(n), 0, 0.1, 3, 20, 8, 5, 6, 1, 1L)
      vectors <- args[1:6]
      for (pair in utils::combn(6, 2, simplify = FALSE)) {
        for (direction in list(pair, rev(pair))) {
          what <- sprintf("n = %d, argument %d passed as %d", n, direction[1], direction[2])
          expect_identical(aliasedRun(callDensity, args, direction[1], direction[2]),
                           aliasedRun(reference, args, direction[1], direction[2]), label = what)
        }
      }
    }
  }
})
