# The high-level tables against the routines' own tables, for the worked
# clouds and for shuffled, tied and duplicated points.

test_that("peak regions of the twelve-point cloud are the routine's table, 1-based", {
  cloud <- twelvePoints()
  peaks <- searchTwelve(cloud, details = TRUE)
  expect_identical(peaks$seedIndex, c(3L, 12L, 9L))
  expect_identical(peaks$highSecondary, c(0, 2, 2))
  expect_identical(peaks$lowSecondary, c(0, 0, 0))
  expect_identical(peaks$lowPrimary, c(0, 1, 1.5))
  expect_identical(peaks$highPrimary, c(2, 0, 1.5))
  expect_identical(peaks$intensity, c(8, 5, 4))
  expect_identical(peaks$primaryMin, c(1, 4.5, 2.5))
  expect_identical(peaks$primaryMax, c(3, 5.5, 5.5))
  expect_identical(peaks$secondaryMin, c(4, 1, 0))
  expect_identical(peaks$secondaryMax, c(4, 3, 2))
  expect_identical(unname(attr(peaks, "raw")[, "seed"]), c(2, 11, 8))
  written <- attr(peaks, "written")
  expect_identical(which(written$claimed), c(3L, 6:12))
  expect_identical(which(written$peakFlags == 1L), c(3L, 9L, 12L))
})

test_that("shuffled points give the same regions, seeds indexing the caller's order", {
  cloud <- twelvePoints()
  ordered <- searchTwelve(cloud, details = TRUE)
  for (seed in 1:3) {
    shuffle <- withSeed(seed, sample(nrow(cloud)))
    shuffled <- searchTwelve(cloud[shuffle, ], details = TRUE)
    expect_identical(shuffle[shuffled$seedIndex], ordered$seedIndex)
    expect_identical(as.data.frame(shuffled)[-1], as.data.frame(ordered)[-1])
    expect_identical(attr(shuffled, "written")$claimed,
                     attr(ordered, "written")$claimed[shuffle])
  }
})

test_that("density peaks are the routine's table on the internal scale, in the caller's units", {
  clouds <- list(nine = list(cloud = ninePoints(), parameters = ninePointParameters),
                 simulated = local({
                   cloud <- simulateCloud(3000, seed = 11)
                   list(cloud = cloud, parameters = unclass(suggestedParameters(cloud)))
                 }))
  for (name in names(clouds)) {
    cloud <- clouds[[name]]$cloud
    parameters <- clouds[[name]]$parameters
    peaks <- do.call(densityPeaks, c(list(cloud), parameters, details = TRUE, merge = FALSE))
    expected <- internalDensityCall(cloud, parameters)
    expect_gt(nrow(peaks), 0)
    expect_identical(attr(peaks, "raw"), expected$back, label = name)
    written <- attr(peaks, "written")
    expect_identical(written$upperBound, expected$low$upperBound)
    expect_identical(written$lowerBound, expected$low$lowerBound)
    expect_identical(written$peakFlags, expected$low$peakFlags)
    expect_identical(written$sortedPrimary, cloud$primary[expected$canonical])
    # Seeds are the caller's points, extents in the caller's units.
    expect_identical(cloud$primary[peaks$seedIndex], peaks$primary)
    expect_identical(cloud$secondary[peaks$seedIndex], peaks$secondary)
    expect_identical(peaks$highSecondary, unname(expected$back[, "highSecondary"]))
    expect_identical(peaks$lowPrimary, unname(expected$back[, "lowPrimary"]))
    m <- parameters$transformPower
    seedRoot <- peaks$primary^(1 / m)
    back <- unname(expected$back)
    expect_identical(peaks$primaryMin, pmin(pmax(seedRoot - back[, 6], 0)^m, peaks$primary))
    expect_identical(peaks$primaryMax, pmax((seedRoot + back[, 7])^m, peaks$primary))
    expect_equal(peaks$primary, back[, 1]^m, tolerance = 1e-12)
  }
})

test_that("the secondary kernel's standard deviation is a third of its half-width, in any unit", {
  # Two points: the density at one is its own weight plus the other's,
  # weighed by the Gaussian at their secondary distance.
  for (unit in c(1, 60, 1e-3)) {
    cloud <- data.frame(primary = c(100, 100 + 1e-9, 200),
                        secondary = c(0, 1.5, 0) * unit, intensity = c(9, 99, 0))
    peaks <- densityPeaks(cloud, logNormalizer = 0, primaryHalfWidth = 1e-3,
                          secondaryHalfWidth = 3 * unit, maxPrimaryRadius = -1,
                          maxSecondaryRadius = -1, primaryStep = 1,
                          maxSecondaryStep = 1, seedThreshold = 0,
                          transformPower = 1, merge = FALSE, logDensity = TRUE)
    height <- 1 / sqrt(1e-3)
    expect_equal(peaks$logDensity[peaks$seedIndex == 1],
                 height * (log10(10) + log10(100) * exp(-0.5 * 1.5^2)),
                 tolerance = 1e-6)
  }
})

test_that("density seeds are traced to the caller's points despite ties and duplicates", {
  # Equal primary coordinates in groups of three, which the routine's sort may
  # reorder; the last point repeats the first exactly.
  primary <- rep(c(100, 101, 102, 103, 104), each = 3)
  secondary <- rep(c(0, 5, 10), times = 5)
  intensity <- c(900, 10, 10, 20, 20, 700, 10, 10, 10, 10, 800, 20, 20, 10, 600)
  points <- data.frame(primary = c(primary, 100), secondary = c(secondary, 0),
                       intensity = c(intensity, 900))
  parameters <- list(primaryHalfWidth = 0.5, secondaryHalfWidth = 1,
                     maxPrimaryRadius = 10, maxSecondaryRadius = 1,
                     primaryStep = 10, maxSecondaryStep = 6, seedThreshold = 0.1)
  peaks <- do.call(densityPeaks, c(list(points), parameters, details = TRUE, merge = FALSE))
  expect_gt(nrow(peaks), 1)
  expect_false(anyNA(peaks$seedIndex))
  expect_identical(points$primary[peaks$seedIndex], peaks$primary)
  expect_identical(points$secondary[peaks$seedIndex], peaks$secondary)
  # Of the two identical points the first is named.
  expect_false(16L %in% peaks$seedIndex)
  flagged <- attr(peaks, "written")$sortedPrimary[attr(peaks, "written")$peakFlags == 1L]
  expect_identical(sort(peaks$primary), flagged)

  for (seed in 1:3) {
    shuffle <- withSeed(seed, sample(nrow(points)))
    shuffled <- do.call(densityPeaks, c(list(points[shuffle, ]), parameters))
    expect_identical(points$primary[shuffle][shuffled$seedIndex], shuffled$primary)
    expect_identical(points$secondary[shuffle][shuffled$seedIndex], shuffled$secondary)
  }
})

test_that("unordered simulated clouds give the same peaks as ordered ones", {
  cloud <- simulateCloud(4000, seed = 5)
  byPrimary <- cloud[order(cloud$primary), ]
  regionParameters <- suggestedParameters(cloud, "peakRegions")
  regions <- do.call(peakRegions, c(list(cloud), regionParameters))
  regionsOrdered <- do.call(peakRegions, c(list(byPrimary), regionParameters))
  expect_identical(as.data.frame(regions)[-1], as.data.frame(regionsOrdered)[-1])
  densityParameters <- suggestedParameters(cloud)
  density <- do.call(densityPeaks, c(list(cloud), densityParameters))
  densityOrdered <- do.call(densityPeaks, c(list(byPrimary), densityParameters))
  expect_identical(as.data.frame(density)[-1], as.data.frame(densityOrdered)[-1])
  expect_identical(as.integer(rownames(byPrimary))[densityOrdered$seedIndex],
                   density$seedIndex)
})

test_that("the caller's vectors and tables are left as they were", {
  twelve <- twelvePoints()
  intensity <- twelve$intensity
  primary <- twelve$primary
  before <- list(intensity = intensity * 1, primary = primary * 1, table = twelve)
  searchTwelve(primary, secondary = twelve$secondary, intensity = intensity)
  searchTwelve(twelve)
  expect_identical(intensity, before$intensity)
  expect_identical(primary, before$primary)
  expect_identical(twelve, before$table)
  # The registered routine, given the same double vector, does write into
  # it: the comparison above would see a write.
  do.call(.Call, c(list("_Tolvek_FindPeak", intensity, primary, twelve$secondary,
                        integer(12)), unname(twelvePointParameters),
                   PACKAGE = "Tolvek"))
  expect_false(identical(intensity, before$intensity))

  nine <- as.matrix(ninePoints())
  saved <- nine * 1
  searchNine(nine)
  expect_identical(nine, saved)
})

test_that("no peaks and no points give empty tables of the same shape", {
  none <- searchTwelve(twelvePoints(), seedThreshold = 100)
  empty <- expect_silent(searchNine(ninePoints()[0, ]))
  emptyRegions <- expect_silent(peakRegions(ninePoints()[0, ], maxPrimaryRadius = 1,
                                            maxSecondaryRadius = 1, primaryStep = 1,
                                            maxSecondaryStep = 1, seedThreshold = 1))
  for (peaks in list(none, empty, emptyRegions)) {
    expect_s3_class(peaks, "tolvek_peaks")
    expect_identical(nrow(peaks), 0L)
    expect_true(all(c("seedIndex", "primaryMin", "secondaryMax") %in% names(peaks)))
  }
  expect_output(print(none), "0 peaks in 12 points")
})

test_that("the result prints as a summary, subsets as peaks and converts to a plain table", {
  peaks <- searchNine(primaryStep = 2, maxPrimaryRadius = 5.2, details = TRUE)
  text <- capture.output(print(peaks))
  expect_match(text[1], "Tolvek density peaks: 2 peaks in 9 points", fixed = TRUE)
  expect_match(paste(text, collapse = " "), "transformPower = 1", fixed = TRUE)
  strongest <- peaks[peaks$density > 380, ]
  expect_s3_class(strongest, "tolvek_peaks")
  expect_identical(attr(strongest, "raw"), attr(peaks, "raw"))
  plain <- as.data.frame(peaks)
  expect_identical(class(plain), "data.frame")
  expect_null(attr(plain, "raw"))
  expect_identical(class(peaks[, 1:2]), "data.frame")
  expect_null(attr(searchNine(details = FALSE), "cloud"))
})

test_that("vectors, matrices, data frames and renamed columns give the same peaks", {
  cloud <- ninePoints()
  expected <- as.data.frame(searchNine(cloud))
  renamed <- setNames(cloud[c(3, 1, 2)], c("int", "mz", "rt"))
  integers <- transform(cloud, primary = as.integer(primary))
  forms <- list(
    vectors = searchNine(cloud$primary, secondary = cloud$secondary,
                         intensity = cloud$intensity),
    matrix = searchNine(as.matrix(cloud)),
    renamed = searchNine(renamed, columns = c(primary = "mz", secondary = "rt",
                                              intensity = "int")),
    integers = searchNine(integers))
  for (form in names(forms)) {
    expect_identical(setNames(as.data.frame(forms[[form]]), names(expected)), expected,
                     label = form)
  }
  # The caller's names stay with the result, for its tables and pictures.
  expect_identical(names(as.data.frame(forms$renamed))[c(2:4, 10)],
                   c("mz", "rt", "int", "mzMin"))
  expect_identical(attr(forms$renamed, "columns"),
                   c(primary = "mz", secondary = "rt", intensity = "int"))
})
