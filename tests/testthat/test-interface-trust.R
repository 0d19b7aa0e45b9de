# Results that do not depend on the order of rows or on far-away points,
# boxes that hold their seeds, labels per point, the seeds' log-weighted
# densities, and errors that name the caller's rows.

test_that("shuffled rows of a cloud full of ties give the same density peaks", {
  cloud <- simulateCloud(20000, seed = 8)
  cloud$primary <- round(cloud$primary, 2)
  parameters <- suggestedParameters(cloud)
  reference <- do.call(densityPeaks, c(list(cloud), parameters, logDensity = TRUE))
  expect_gt(nrow(reference), 100)
  for (seed in 1:5) {
    shuffle <- withSeed(seed, sample(nrow(cloud)))
    shuffled <- do.call(densityPeaks, c(list(cloud[shuffle, ]), parameters,
                                        logDensity = TRUE))
    expect_identical(as.data.frame(shuffled)[-1], as.data.frame(reference)[-1])
    # Seeds name rows of the shuffled cloud with the seeds' coordinates.
    expect_identical(cloud$primary[shuffle][shuffled$seedIndex], reference$primary)
    expect_identical(cloud$secondary[shuffle][shuffled$seedIndex], reference$secondary)
  }
})

test_that("points far away leave the peaks of a local cloud almost unchanged", {
  cloud <- simulateCloud(20000, seed = 6, primaryRange = c(500, 510))
  parameters <- suggestedParameters(cloud)
  local <- do.call(densityPeaks, c(list(cloud), parameters, merge = FALSE))
  far <- rbind(cloud, data.frame(primary = c(100, 1000), secondary = c(600, 600),
                                 intensity = c(1, 1)))
  wider <- do.call(densityPeaks, c(list(far), parameters, merge = FALSE))
  seedKey <- function(peaks) paste(peaks$seedIndex, peaks$primaryMin, peaks$primaryMax,
                                   peaks$secondaryMin, peaks$secondaryMax)
  kept <- mean(seedKey(local) %in% seedKey(wider))
  expect_gt(kept, 0.9)
})

test_that("every seed lies inside its own box and belongs to its peak or an earlier one", {
  cloud <- simulateCloud(1e6, seed = 2, primaryRange = c(300, 2000))
  for (method in c("densityPeaks", "peakRegions")) {
    peaks <- do.call(method, c(list(cloud), suggestedParameters(cloud, method)))
    inside <- peaks$primaryMin <= peaks$primary & peaks$primary <= peaks$primaryMax &
      peaks$secondaryMin <= peaks$secondary & peaks$secondary <= peaks$secondaryMax
    expect_true(all(inside), label = method)
    label <- peakLabels(peaks, cloud)
    expect_length(label, nrow(cloud))
    seedLabel <- label[peaks$seedIndex]
    expect_true(all(seedLabel >= 1L & seedLabel <= seq_len(nrow(peaks))), label = method)
  }
})

test_that("a point's label is the first peak in table order whose member extent holds it", {
  cloud <- simulateCloud(3000, seed = 5)
  peaks <- do.call(peakRegions, c(list(cloud), suggestedParameters(cloud, "peakRegions"),
                                  details = TRUE))
  # Extents that overlap, the later one holding the earlier one's seed.
  boxes <- peaks[1:3, ]
  boxes$memberPrimaryMin[2] <- boxes$primary[1] - 10
  boxes$memberPrimaryMax[2] <- boxes$primary[1] + 10
  boxes$memberSecondaryMin[2] <- boxes$secondary[1] - 100
  boxes$memberSecondaryMax[2] <- boxes$secondary[1] + 100
  expected <- vapply(seq_len(nrow(cloud)), function(i) {
    holds <- which(cloud$primary[i] >= boxes$memberPrimaryMin &
                     cloud$primary[i] <= boxes$memberPrimaryMax &
                     cloud$secondary[i] >= boxes$memberSecondaryMin &
                     cloud$secondary[i] <= boxes$memberSecondaryMax)
    if (length(holds)) holds[1] else 0L
  }, integer(1))
  expect_true(any(expected == 2L))
  expect_identical(peakLabels(boxes), expected)
  expect_identical(peakLabels(boxes, cloud$primary, secondary = cloud$secondary), expected)
  lean <- do.call(peakRegions, c(list(cloud), suggestedParameters(cloud, "peakRegions"),
                                 details = FALSE))
  expect_error(peakLabels(lean), "`points` is needed")
  expect_identical(peakLabels(lean, cloud), peakLabels(peaks))
})

test_that("the log-weighted density of every seed is the value the threshold saw", {
  # With growth off and no threshold every point is a seed, and with the log
  # weights as intensities the routine's intensity-weighted density is the
  # log-weighted density of the original cloud.
  cloud <- simulateCloud(20000, seed = 3)
  parameters <- suggestedParameters(cloud)
  peaks <- do.call(densityPeaks, c(list(cloud), parameters, details = TRUE,
                                   merge = FALSE, logDensity = TRUE))
  # Summed only on request; the rest of the table is the same either way.
  plain <- do.call(densityPeaks, c(list(cloud), parameters, merge = FALSE))
  expect_null(plain$logDensity)
  expect_identical(as.data.frame(plain), as.data.frame(peaks)[names(plain)])
  # On the internal scale, with the log weights as intensities, growth off
  # and no threshold.
  logWeighted <- transform(cloud, intensity = log10(intensity + 1))
  every <- internalDensityCall(logWeighted, modifyList(unclass(parameters), list(
    maxPrimaryRadius = -1, maxSecondaryRadius = -1, primaryStep = 1,
    seedThreshold = -Inf)))$back
  p <- parameters
  raw <- attr(peaks, "raw")
  row <- match(paste(raw[, "primaryRoot"], raw[, "secondary"]),
               paste(every[, "primaryRoot"], every[, "secondary"]))
  # Summed in R as the routine sums it; on the internal scale the last bits
  # can differ where a kernel term rounds differently.
  expect_equal(peaks$logDensity, unname(every[row, "density"]), tolerance = 1e-10)
  expect_true(all(peaks$logDensity > p$seedThreshold))
  expect_false(is.unsorted(rev(peaks$logDensity)))
})

test_that("an infinite radius limit means no limit in the high-level functions", {
  cloud <- simulateCloud(3000, seed = 9)
  for (method in c("densityPeaks", "peakRegions")) {
    parameters <- suggestedParameters(cloud, method)
    unlimited <- do.call(method, c(list(cloud), modifyList(parameters,
      list(maxSecondaryRadius = Inf))))
    largest <- do.call(method, c(list(cloud), modifyList(parameters,
      list(maxSecondaryRadius = .Machine$double.xmax))))
    expect_identical(as.data.frame(unlimited), as.data.frame(largest), label = method)
  }
})

test_that("steps the routine would make negative are no error for the region search", {
  # Dense points and a `maxSecondaryStep` below 5: the routine alone derives a
  # negative secondary step and refuses; on the internal scale every step is
  # `maxSecondaryStep`.
  n <- 1200
  intensity <- withSeed(1, stats::runif(n))
  intensity[700] <- 10
  points <- data.frame(primary = (1:n) * 1e-6, secondary = 0, intensity = intensity)
  shuffled <- points[withSeed(2, sample(n)), ]
  expect_error(FindPeak(intensity + 0, points$primary, points$secondary, integer(n),
                        1e-5, 1, 1e-5, 1, 0.5),
               "the secondary step of the seed at index 699 is")
  peaks <- peakRegions(shuffled, maxPrimaryRadius = 1e-5, maxSecondaryRadius = 1,
                       primaryStep = 1e-5, maxSecondaryStep = 1, seedThreshold = 0.5,
                       minMembers = 1)
  expect_identical(shuffled$intensity[peaks$seedIndex[1]], 10)
})

test_that("a growth error of the density search names a caller's row too", {
  # A block of densely packed points between two far ones: the 500 points
  # next to any seed span almost nothing on the routine's scale.
  n <- 1200
  points <- data.frame(primary = c(1 + (1:(n - 2)) * 1e-9, 0.5, 2), secondary = 0,
                       intensity = withSeed(3, stats::runif(n)))
  condition <- tryCatch(
    densityPeaks(points[withSeed(4, sample(n)), ], logNormalizer = 0,
                 primaryHalfWidth = 1e-8, secondaryHalfWidth = 1,
                 maxPrimaryRadius = 1e-8, maxSecondaryRadius = 1, primaryStep = 1e-8,
                 maxSecondaryStep = 0.3, seedThreshold = 0, transformPower = 1),
    error = identity)
  expect_s3_class(condition, "error")
  expect_match(conditionMessage(condition),
               "the secondary step of the seed at row [0-9]+ of `points` is")
  # The step and the hint are in the caller's units.
  expect_match(conditionMessage(condition),
               "below 5/9 of `secondaryHalfWidth` (0.555556 here)", fixed = TRUE)
})

