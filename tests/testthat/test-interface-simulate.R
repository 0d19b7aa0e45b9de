# The simulated clouds that examples, the demo and the benchmarks rely on.

test_that("the default cloud has the documented peaks and background", {
  cloud <- simulateCloud(1000, seed = 3)
  truth <- attr(cloud, "peaks")
  expect_identical(names(cloud), c("primary", "secondary", "intensity"))
  expect_identical(nrow(cloud), 1000L)
  expect_identical(nrow(truth), 13L)  # floor(1000 * 0.5 / 36)
  expect_true(all(truth$primary >= 100 & truth$primary <= 1000))
  expect_true(all(truth$secondary >= 20 & truth$secondary <= 1180))

  # Each peak: 36 points 0.5 apart from -9 to 8.5 around its centre, primary
  # within a few parts per million, intensity amplitude times the profile.
  for (k in seq_len(nrow(truth))) {
    mine <- abs(cloud$primary / truth$primary[k] - 1) < 2e-5 &
      abs(cloud$secondary - truth$secondary[k]) <= 9 + 1e-9
    offsets <- sort(cloud$secondary[mine] - truth$secondary[k])
    expect_equal(offsets, seq(-9, 8.5, by = 0.5))
    expect_equal(sort(cloud$intensity[mine]),
                 sort(truth$amplitude[k] * exp(-offsets^2 / 18)))
  }
  expect_true(all(cloud$primary >= 100 * (1 - 1e-4) & cloud$primary <= 1000 * (1 + 1e-4)))
  expect_true(all(cloud$secondary >= 0 & cloud$secondary <= 1200))
  expect_true(all(cloud$intensity > 0))
})

test_that("a seed reproduces the cloud and leaves the caller's random numbers alone", {
  set.seed(99)
  before <- .Random.seed
  first <- simulateCloud(500, seed = 8)
  expect_identical(.Random.seed, before)
  expect_identical(simulateCloud(500, seed = 8), first)
  expect_false(identical(simulateCloud(500, seed = 9), first))

  # Without a seed, the session's stream is used (and advances).
  set.seed(99)
  streamed <- simulateCloud(500)
  expect_false(identical(.Random.seed, before))
  set.seed(99)
  expect_identical(simulateCloud(500), streamed)
})

test_that("a fresh session without random state gets none from a seeded call", {
  script <- "library(Tolvek); invisible(simulateCloud(50, seed = 1)); cat(exists('.Random.seed', globalenv()))"
  expect_identical(tail(runInFreshSession(script), 1), "FALSE")
})

test_that("parameters derived from the cloud find its peaks and little else", {
  # A seed matches a true peak within 10 parts per million of its primary
  # centre and half its secondary extent of its secondary centre.
  matched <- function(peaks, truth) {
    vapply(seq_len(nrow(truth)), function(i) {
      any(abs(peaks$primary - truth$primary[i]) <= 1e-5 * truth$primary[i] &
            abs(peaks$secondary - truth$secondary[i]) <= 8.75)
    }, logical(1))
  }
  shapes <- list(list(), list(primaryRange = c(300, 2000), peakShare = 0.2))
  for (shape in shapes) {
    cloud <- do.call(simulateCloud, c(list(20000, seed = 4), shape))
    truth <- attr(cloud, "peaks")
    density <- do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud)))
    expect_gt(mean(matched(density, truth)), 0.95)
    expect_lt(nrow(density), 1.05 * nrow(truth))
    regions <- do.call(peakRegions, c(list(cloud), suggestedParameters(cloud, "peakRegions")))
    expect_gt(mean(matched(regions, truth)), 0.85)
    expect_lt(nrow(regions), 1.1 * nrow(truth))
  }
})

test_that("suggested parameters follow the cloud's units and leave the random state alone", {
  cloud <- simulateCloud(5000, seed = 2)
  set.seed(9)
  before <- .Random.seed
  parameters <- suggestedParameters(cloud)
  expect_identical(.Random.seed, before)
  expect_identical(suggestedParameters(cloud), parameters)
  expect_identical(names(parameters), names(formals(densityPeaks))[5:13])
  # Twice the secondary units: the secondary widths double, the threshold
  # of the density (counted in log-weighted points) stays about the same.
  stretched <- suggestedParameters(transform(cloud, secondary = 2 * secondary))
  expect_equal(stretched$secondaryHalfWidth, 2 * parameters$secondaryHalfWidth,
               tolerance = 0.2)
  expect_equal(stretched$maxSecondaryRadius, 2 * parameters$maxSecondaryRadius,
               tolerance = 0.2)
  # A spread in parts per million chooses the square-root scale; a constant
  # one the primary coordinate itself.
  expect_identical(parameters$transformPower, 2)
  constant <- cloud
  constant$primary <- 500 * log(cloud$primary)
  expect_identical(suggestedParameters(constant)$transformPower, 1)
  expect_error(suggestedParameters(), "`points` is missing")
  expect_error(suggestedParameters(cloud[1:5, ]), "at least 10 points")
})

test_that("bad simulation settings are refused", {
  expect_error(simulateCloud(-1), "`n` must be a whole number")
  expect_error(simulateCloud(10, peakShare = 2), "`peakShare` must lie from 0 to 1")
  expect_error(simulateCloud(10, secondaryRange = c(0, 30)), "`secondaryRange` must be wider than 40")
  expect_identical(nrow(simulateCloud(0, seed = 1)), 0L)
})
