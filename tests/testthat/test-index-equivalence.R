# The indexed routines (the .Call entries) against the full-scan reference
# variants: identical results to the bit, including every vector written in
# place, on random clouds across the 500- and 1000-point rules of the
# secondary step, with ties, NaN coordinates and degenerate parameters.

reference <- local({
  driver <- NULL
  function() {
    if (is.null(driver)) driver <<- compileDriver("fullscan_driver.cpp")
    driver
  }
})

# Runs one path on fresh copies of the written vectors and returns what it
# produced: the table (or the message of the condition it raised) and the
# vectors it wrote.
peakPath <- function(routine, cloud, params, flagsInit = 0L) {
  out <- list(intensity = cloud$intensity + 0,
              flags = rep(as.integer(flagsInit), length(cloud$intensity)))
  out$table <- tryCatch(
    do.call(routine, c(list(out$intensity, cloud$primary, cloud$secondary, out$flags),
                       unname(as.list(params)))),
    error = function(e) conditionMessage(e))
  out
}

densityPath <- function(routine, cloud, params, lower = NULL) {
  n <- length(cloud$primary)
  out <- list(upper = integer(n), lower = if (is.null(lower)) rep(1L, n) else lower + 0L,
              flags = integer(n))
  params <- as.list(params)
  params[[9]] <- as.integer(params[[9]])
  out$table <- tryCatch(
    do.call(routine, c(list(cloud$primary, cloud$secondary, cloud$intensity,
                            out$upper, out$lower, out$flags), unname(params))),
    error = function(e) conditionMessage(e))
  out
}

bothPeakPaths <- function(cloud, params, flagsInit = 0L) {
  list(indexed = peakPath(callFindPeak, cloud, params, flagsInit),
       fullScan = peakPath(reference()$findPeakFullScan, cloud, params, flagsInit))
}

bothDensityPaths <- function(cloud, params, lower = NULL) {
  list(indexed = densityPath(callDensity, cloud, params, lower),
       fullScan = densityPath(reference()$densityFullScan, cloud, params, lower))
}

expectSamePaths <- function(paths, label) {
  expect_identical(paths$indexed, paths$fullScan, label = label)
}

sizes <- c(1, 2, 3, 40, 499, 500, 501, 502, 999, 1000, 1001, 1002, 1700)

# Distinct coordinates, tied coordinates, and 5% NaN coordinates.
cloudVariants <- list(list(ties = FALSE, nan = 0), list(ties = TRUE, nan = 0),
                      list(ties = FALSE, nan = 0.05))

test_that("peak finding is identical on random clouds of every size, with ties and NaN", {
  set.seed(61)
  params <- list(c(0.5, 8, 0.1, 6, 150), c(2, 20, 0.25, 5.5, 80), c(0.05, 3, 0.02, 2, 200))
  for (n in sizes) {
    for (variant in cloudVariants) {
      cloud <- randomCloud(n, variant$ties, variant$nan)
      for (p in params) {
        expectSamePaths(bothPeakPaths(cloud, p),
                        sprintf("n=%d ties=%s nan=%g params=%s", n, variant$ties,
                                variant$nan, paste(p, collapse = ",")))
      }
    }
  }
})

test_that("peak finding is identical on degenerate parameters and awkward clouds", {
  set.seed(62)
  cloud <- randomCloud(700, ties = TRUE)
  cases <- list(
    c(-1, -1, 0.1, 6, 100),         # no growth at all
    c(1, -1, 0.1, 6, 100),          # secondary radius held at 0
    c(-1, 10, 0.1, 6, 100),         # primary radius held at 0
    c(0.3, 5, 0.1, 6, -Inf),        # every point queued, claimed ones skipped
    c(0.3, 5, 0.1, 6, -50),         # thresholds below the claim mark
    c(0.3, 5, 0.1, 0.5, 100),       # steps below 5: some seeds refused
    c(0.3, 5, 0, 6, 100),           # refused step
    c(25, 90, 0.5, 6, 100))         # radii past the cloud's extent
  for (p in cases) {
    expectSamePaths(bothPeakPaths(cloud, p, flagsInit = 7L), paste(p, collapse = ","))
  }
  # A NaN limit is refused for every seed but one at index 0, whose single
  # cycle reaches as far as the step: its claims must still fit.
  line <- list(intensity = c(9, 1, 1, 1, 1), primary = c(0, 0.1, 0.2, 0.3, 0.4),
               secondary = c(0, 0, 0.5, 0, 0))
  for (p in list(c(NaN, 5, 1, 6, 0.5), c(NaN, 5, 1, 6, 10))) {
    expectSamePaths(bothPeakPaths(line, p), paste(p, collapse = ","))
  }
  # NaN and equal primary coordinates (unsorted, as .Call allows), infinite
  # secondary coordinates and a constant secondary coordinate.
  awkward <- randomCloud(600)
  awkward$primary[c(10, 300, 301)] <- NaN
  awkward$secondary[c(5, 50)] <- c(Inf, -Inf)
  flat <- randomCloud(600); flat$secondary[] <- 3
  shuffled <- randomCloud(600, sorted = FALSE)
  for (cloud in list(awkward, flat, shuffled)) {
    for (p in list(c(0.5, 8, 0.1, 6, 150), c(30, 90, 0.5, 6, 150))) {
      expectSamePaths(bothPeakPaths(cloud, p), paste(p, collapse = ","))
    }
  }
})

test_that("densities and density peaks are identical on random clouds, ties and NaN included", {
  set.seed(63)
  params <- list(c(0, 0.02, 3, 30, 8, 5, 6, 1, 1),
                 c(0.5, 0.05, 8, 10, 15, 2, 5.5, 2, 2),
                 c(0, 0.01, 0.5, 5, 4, 1, 6, 0.2, 3))
  for (n in sizes) {
    for (variant in cloudVariants) {
      cloud <- randomCloud(n, variant$ties, variant$nan, sorted = FALSE)
      for (p in params) {
        expectSamePaths(bothDensityPaths(cloud, p),
                        sprintf("n=%d ties=%s nan=%g params=%s", n, variant$ties,
                                variant$nan, paste(p, collapse = ",")))
      }
    }
  }
})

test_that("seed queues long enough to be ordered by buckets give the reference results", {
  # Queues past the length from which distinct keys are ordered by buckets:
  # about 36,000 of 40,000 distinct intensities above 10, and the densities
  # of 40,000 points, where 4,000 points of no intensity far off along the
  # secondary coordinate have a density of 0 and stay out. So the queue is
  # not every point in order. With ties it goes to the partition sort.
  withSeed(65, {
    sortedCloud <- randomCloud(40000)
    apart <- function(cloud) {
      extra <- randomCloud(4000, sorted = FALSE)
      list(primary = c(cloud$primary, extra$primary),
           secondary = c(cloud$secondary, extra$secondary + 1000),
           intensity = c(cloud$intensity, numeric(4000)))
    }
    cloud <- apart(randomCloud(40000, sorted = FALSE))
    tied <- apart(randomCloud(40000, ties = TRUE, sorted = FALSE))
  })
  old <- getThreads()
  on.exit(setThreads(old))
  for (threads in c(1L, 3L)) {
    setThreads(threads)
    expectSamePaths(bothPeakPaths(sortedCloud, c(0.5, 8, 0.1, 6, 10)),
                    paste("peaks,", threads, "threads"))
    for (name in c("distinct", "tied")) {
      expectSamePaths(bothDensityPaths(if (name == "tied") tied else cloud,
                                       c(0, 0.02, 3, 30, 8, 5, 6, 0, 2)),
                      paste("densities,", name, threads, "threads"))
    }
  }
})

test_that("densities are identical on degenerate widths, NaN primaries and odd lower marks", {
  set.seed(64)
  cloud <- randomCloud(800, ties = TRUE, sorted = FALSE)
  widths <- list(c(0, 0), c(0.02, 0), c(0.02, -1), c(0.02, NaN), c(0.02, Inf),
                 c(-0.01, 3), c(1e6, 1e6), c(0.02, 1e-300))
  for (wd in widths) {
    p <- c(0, wd[1], wd[2], 20, 8, 5, 6, 1, 1)
    expectSamePaths(bothDensityPaths(cloud, p), paste(wd, collapse = ","))
  }
  withNaN <- cloud
  withNaN$primary[c(3, 400)] <- NaN
  withNaN$secondary[c(7, 8)] <- c(Inf, -Inf)
  expectSamePaths(bothDensityPaths(withNaN, c(0, 0.02, 3, 20, 8, 5, 6, 1, 1)), "NaN primary")
  odd <- sample(c(-3L, 1L, 5L, 900L), 800, replace = TRUE)
  expectSamePaths(bothDensityPaths(cloud, c(0, 0.02, 3, 20, 8, 5, 6, 1, 1), lower = odd),
                  "lower marks")
})

test_that("a radius limit of 1e308 ends where the cloud ends and matches a limit past it", {
  set.seed(65)
  cloud <- randomCloud(1200, ties = TRUE)
  # Primary extent 10 and secondary extent 60: limits of 40 and 200 lie past
  # anything a region can reach, so the full scan runs on to them.
  full <- reference()$findPeakFullScan
  huge <- peakPath(callFindPeak, cloud, c(1e308, 1e308, 0.5, 6, 150))
  expect_identical(huge, peakPath(full, cloud, c(40, 200, 0.5, 6, 150)))
  expect_true(is.numeric(huge$table) && length(huge$table) > 0)
  # Only the primary limit huge: the secondary sides still stop at theirs.
  expect_identical(peakPath(callFindPeak, cloud, c(1e308, 12, 0.5, 6, 150)),
                   peakPath(full, cloud, c(40, 12, 0.5, 6, 150)))
  # Inside calculateDensity (radii on its 0 to 100 scale).
  unsorted <- randomCloud(1200, sorted = FALSE)
  expect_identical(densityPath(callDensity, unsorted, c(0, 0.02, 3, 1e308, 1e308, 5, 6, 1, 1)),
                   densityPath(reference()$densityFullScan, unsorted, c(0, 0.02, 3, 400, 200, 5, 6, 1, 1)))
})

test_that("growths whose scans outgrow their candidate lists go over to the index", {
  set.seed(66)
  # 12000 points over a primary extent of 10: a primary radius of 5 reaches
  # about 6000 points on a side, past the longest scan that keeps a list,
  # in a few cycles, so each scan lists its candidates and then changes to
  # the secondary index mid-growth.
  cloud <- randomCloud(12000)
  params <- c(5, 20, 1, 6, 600)
  paths <- bothPeakPaths(cloud, params)
  expect_gt(length(paths$indexed$table), 5 * 5)
  expectSamePaths(paths, "long scans")
  # On workers, whose growths read the index built for them beforehand.
  d <- threadsDriver()
  one <- peakPath(function(...) d$findPeakThreaded(..., 1L, 0L), cloud, params)
  expect_identical(one, paths$indexed)
  for (threads in c(2L, 3L)) {
    expect_identical(peakPath(function(...) d$findPeakThreaded(..., threads, 7L), cloud, params),
                     one, label = sprintf("%d threads", threads))
  }
})
