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

test_that("the suggested parameters find the simulated peaks and little else", {
  cloud <- simulateCloud(20000, seed = 4)
  truth <- attr(cloud, "peaks")
  matches <- function(peaks, i) {
    abs(peaks$primary - truth$primary[i]) < 0.01 &
      abs(peaks$secondary - truth$secondary[i]) < 10
  }
  density <- do.call(densityPeaks, c(list(cloud), suggestedParameters()))
  found <- vapply(seq_len(nrow(truth)), function(i) any(matches(density, i)), logical(1))
  expect_gt(mean(found), 0.95)
  expect_lt(nrow(density), 1.1 * nrow(truth))

  # The region search seeds only above 5000, so it misses the faint peaks.
  regions <- do.call(peakRegions, c(list(cloud), suggestedParameters("peakRegions")))
  strong <- truth$amplitude > 6000
  found <- vapply(which(strong), function(i) any(matches(regions, i)), logical(1))
  expect_gt(mean(found), 0.95)
})

test_that("bad simulation settings are refused", {
  expect_error(simulateCloud(-1), "`n` must be a whole number")
  expect_error(simulateCloud(10, peakShare = 2), "`peakShare` must lie from 0 to 1")
  expect_error(simulateCloud(10, secondaryRange = c(0, 30)), "`secondaryRange` must be wider than 40")
  expect_identical(nrow(simulateCloud(0, seed = 1)), 0L)
})
