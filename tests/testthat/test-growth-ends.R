# Growth ends once no later cycle can examine a point, also when one axis has
# stopped growing (capped or switched off) and the other's limit is huge. The
# full scan runs on to the limits; wherever it finishes, both agree.

fullScanDriver <- local({
  driver <- NULL
  function() {
    if (is.null(driver)) driver <<- compileDriver("fullscan_driver.cpp")
    driver
  }
})

# The table and the written vectors of one call on fresh copies.
findPeakRun <- function(routine, cloud, limits) {
  intensity <- cloud$intensity + 0
  flags <- integer(length(intensity))
  table <- do.call(routine, c(list(intensity, cloud$primary, cloud$secondary, flags),
                              unname(limits)))
  list(table = table, intensity = intensity, flags = flags)
}

test_that("a capped axis beside a huge limit ends where the cloud ends", {
  cloud <- list(primary = c(-10, 0, 0.5), secondary = c(0, 0, 100), intensity = c(1, 10, 1))
  full <- fullScanDriver()$findPeakFullScan
  # Primary limit 1e9 beside a secondary radius capped at 5 (step 6); the
  # cloud's extent ends growth long before a limit of 1000.
  huge <- findPeakRun(callFindPeak, cloud, list(1e9, 5, 1, 6, 5))
  expect_identical(huge, findPeakRun(full, cloud, list(1000, 5, 1, 6, 5)))
  expect_identical(huge, findPeakRun(callFindPeak, cloud, list(1e308, 5, 1, 6, 5)))
  # The same through the high-level function.
  regions <- peakRegions(as.data.frame(cloud), maxPrimaryRadius = 1e9, maxSecondaryRadius = 5,
                         primaryStep = 1, maxSecondaryStep = 6, seedThreshold = 5,
                         minMembers = 1)
  expect_identical(regions$seedIndex, 2L)
  # calculateDensity with a primary limit of 1e308 and a step of 1e300.
  density <- function(maxPrimaryRadius, primaryStep) {
    upper <- integer(3); lower <- rep(1L, 3); flags <- integer(3)
    table <- callDensity(c(1, 2, 3), c(0, 0, 100), c(1, 10, 1), upper, lower, flags,
                         0, 1, 1, maxPrimaryRadius, 5, primaryStep, 6, 0, 1L)
    list(table = table, upper = upper, lower = lower, flags = flags)
  }
  expect_identical(density(1e308, 1e300), density(1e301, 1e300))
  # Secondary limit huge beside a capped or switched-off primary axis.
  expect_identical(findPeakRun(callFindPeak, cloud, list(0.7, 1e300, 1, 1e290, 5)),
                   findPeakRun(full, cloud, list(0.7, 1e292, 1, 1e290, 5)))
  expect_identical(findPeakRun(callFindPeak, cloud, list(-1, 1e9, 1, 1, 5)),
                   findPeakRun(full, cloud, list(-1, 1000, 1, 1, 5)))
})

test_that("random clouds with one axis stopped and the other huge match the full scan", {
  full <- fullScanDriver()$findPeakFullScan
  set.seed(13)
  # Coordinates within 0..10, so radii past 60 reach nothing new: the full
  # scan with a limit of 60 gives what any larger limit gives.
  axes <- list(
    primaryCapped = list(huge = list(2, 1e9), finite = list(2, 60)),
    primaryOff = list(huge = list(-1, 1e9), finite = list(-1, 60)),
    secondaryCapped = list(huge = list(1e9, 1.5), finite = list(60, 1.5)),
    secondaryOff = list(huge = list(1e9, -1), finite = list(60, -1)),
    bothHuge = list(huge = list(1e300, 1e300), finite = list(60, 60))
  )
  for (trial in 1:60) {
    n <- sample(c(3:40, 150, 400), 1)
    primary <- sort(round(runif(n, 0, 10), sample(0:2, 1)))
    secondary <- round(runif(n, 0, 10), sample(0:2, 1))
    intensity <- round(rexp(n, 1 / 50), 1)
    if (trial %% 5 == 0) secondary[sample(n, 1)] <- sample(c(NaN, Inf, -Inf), 1)
    cloud <- list(primary = primary, secondary = secondary, intensity = intensity)
    steps <- list(runif(1, 0.2, 2), runif(1, 0.2, 2))
    threshold <- quantile(intensity, 0.6, names = FALSE)
    for (name in names(axes)) {
      limits <- function(which) c(axes[[name]][[which]][1], axes[[name]][[which]][2], steps, threshold)
      label <- sprintf("trial %d (n = %d), %s", trial, n, name)
      indexed <- findPeakRun(callFindPeak, cloud, limits("huge"))
      expect_identical(indexed, findPeakRun(full, cloud, limits("finite")), label = label)
      expect_identical(indexed, findPeakRun(callFindPeak, cloud, limits("finite")), label = label)
    }
  }
})

test_that("a seed without a finite secondary coordinate ends growth at once, as the full scan would", {
  d <- fullScanDriver()
  set.seed(14)
  n <- 2000
  primary <- sort(runif(n, 0, 40))
  secondary <- runif(n, 0, 40)
  intensity <- rexp(n)
  seeds <- order(-intensity)[1:3]
  threshold <- sort(intensity, decreasing = TRUE)[4]
  for (value in c(NaN, Inf, -Inf)) {
    cloud <- list(primary = primary, secondary = replace(secondary, seeds, value),
                  intensity = intensity)
    label <- sprintf("seeds with secondary %g", value)
    # The full scan walks every cycle up to its limit, whose radius already
    # reaches the whole cloud; the indexed scans stop after one cycle whatever
    # the limit, having tested no point.
    indexed <- findPeakRun(callFindPeak, cloud, list(1e300, 5, 0.02, 6, threshold))
    expect_identical(indexed, findPeakRun(d$findPeakFullScan, cloud, list(50, 5, 0.02, 6, threshold)),
                     label = label)
    expect_identical(nrow(matrix(indexed$table, ncol = 5)), 3L, label = label)
    expect_identical(d$findPeakScannedPoints(intensity + 0, cloud$primary, cloud$secondary,
                                             integer(n), 1e300, 5, 0.02, 6, threshold),
                     0, label = label)
  }
})
