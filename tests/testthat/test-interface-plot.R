# What the plot draws, read back from the recorded display list: one raster
# for big views, never one symbol per point, boxes only where they can be
# told apart, counts of what is in view in the title.

recordedCalls <- function(draw) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  draw()
  lapply(grDevices::recordPlot()[[1]], function(call) {
    routine <- call[[2]][[1]]
    list(name = if (is.list(routine)) routine$name else "other",
         arguments = as.list(call[[2]])[-1])
  })
}
callsNamed <- function(calls, name) Filter(function(call) call$name == name, calls)
# Points drawn by each points() call.
pointCounts <- function(calls) {
  vapply(callsNamed(calls, "C_plotXY"), function(call) length(call$arguments[[1]]$x),
         integer(1))
}
# Text drawn; measuring text (strwidth()) is recorded too, but draws nothing.
drawnText <- function(calls) {
  drawing <- Filter(function(call) !call$name %in% c("C_strWidth", "C_strHeight"), calls)
  unlist(lapply(drawing, function(call) Filter(is.character, call$arguments)))
}

bigCloud <- function() simulateCloud(30000, seed = 1)
bigPeaks <- function(cloud = bigCloud(), ...) {
  do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud), list(...)))
}

test_that("a big cloud is binned into one raster and only the densest seeds are circled", {
  cloud <- bigCloud()
  peaks <- bigPeaks(cloud)
  calls <- recordedCalls(function() plot(peaks, cloud = cloud, maxSeeds = 50))
  # The image, and the colour bar of the key.
  expect_length(callsNamed(calls, "C_raster"), 2L)
  expect_true(all(pointCounts(calls) <= 50L))
  expect_true(50L %in% pointCounts(calls))
  # Boxes far narrower than a pixel are not drawn; the key's frame is one rect.
  expect_true(all(vapply(callsNamed(calls, "C_rect"), function(call) length(call$arguments[[1]]),
                         integer(1)) == 1L))
  expect_true(any(grepl(sprintf("%s peaks and 30,000 points in view; the 50 densest circled",
                                format(nrow(peaks), big.mark = ",")), drawnText(calls), fixed = TRUE)))
  # The cloud kept with details = TRUE is drawn without being given.
  detailed <- recordedCalls(function() plot(bigPeaks(cloud, details = TRUE)))
  expect_length(callsNamed(detailed, "C_raster"), 2L)
})

test_that("a close view is drawn point by point, with only the peaks inside it", {
  cloud <- bigCloud()
  peaks <- bigPeaks(cloud)
  top <- peaks[which.max(peaks$density), ]
  calls <- recordedCalls(function() {
    plot(peaks, cloud = cloud, xlim = top$primary + c(-0.01, 0.01),
         ylim = top$secondary + c(-30, 30))
  })
  counts <- grep("points in view", drawnText(calls), value = TRUE)
  shownPoints <- as.integer(sub(".* and ([0-9]+) of 30,000 points.*", "\\1", counts))
  shownPeaks <- as.integer(sub("^([0-9]+) of .*", "\\1", counts))
  expect_gte(shownPoints, 36L)
  expect_true(shownPoints %in% pointCounts(calls))
  expect_true(shownPeaks >= 1L && shownPeaks < nrow(peaks))
  # The colour bar of the key is the only raster.
  expect_length(callsNamed(calls, "C_raster"), 1L)
})

test_that("boxes are widened to the minimum on screen, and later additions land on the data", {
  peaks <- searchNine(primaryStep = 3, maxPrimaryRadius = 5.2)
  # The first region has no width at all.
  expect_identical(peaks$primaryMin[1], peaks$primaryMax[1])
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  plot(peaks, cloud = ninePoints(), minBoxPixels = 6)
  calls <- lapply(grDevices::recordPlot()[[1]], function(call) call[[2]])
  rects <- Filter(function(call) is.list(call[[1]]) && call[[1]]$name == "C_rect" &&
                    identical(call$border, "#D7301F"), calls)
  expect_length(rects, 1L)
  box <- rects[[1]]
  widths <- abs(grconvertX(box[[4]], "user", "device") - grconvertX(box[[2]], "user", "device"))
  expect_length(widths, 3L)
  expect_equal(min(widths), 6, tolerance = 1e-6)
  # The seed, located again through the user coordinates left behind, falls
  # where the plot drew it: on the narrow box's centre line.
  centre <- (grconvertX(box[[2]], "user", "device") + grconvertX(box[[4]], "user", "device")) / 2
  expect_equal(grconvertX(peaks$primary[1], "user", "device"), centre[which.min(widths)],
               tolerance = 1e-6)
})

test_that("peaks plot without their cloud; renamed columns, log axes and bad arguments", {
  cloud <- twelvePoints()
  peaks <- searchTwelve(cloud)
  alone <- recordedCalls(function() plot(peaks))
  expect_true(any(grepl("3 peaks in view (no cloud given)", drawnText(alone), fixed = TRUE)))
  expect_length(callsNamed(alone, "C_raster"), 0L)

  renamed <- setNames(cloud, c("x", "y", "z"))
  withCloud <- recordedCalls(function() {
    plot(peaks, cloud = renamed, columns = c(primary = "x", secondary = "y", intensity = "z"))
  })
  expect_true(12L %in% pointCounts(withCloud))
  expect_error(plot(peaks, cloud = renamed), "`cloud` has no column \"primary\"")
  bad <- transform(renamed, z = replace(z, 4, NA))
  expect_error(plot(peaks, cloud = bad, columns = c("x", "y", "z")),
               "`cloud$z` must be finite, but element 4 is NA", fixed = TRUE)

  # Point 1 lies at primary 0: a log axis leaves it out of every layer.
  onLog <- recordedCalls(function() plot(peaks, cloud = cloud, log = "x"))
  expect_true(11L %in% pointCounts(onLog))
  expect_true(any(grepl("11 of 12 points in view", drawnText(onLog), fixed = TRUE)))

  cases <- list(
    list(list(xlim = c(2, 1)), "`xlim` must be two finite numbers"),
    list(list(log = "z"), "`log` must be"),
    list(list(log = "x", xlim = c(0, 3)), "`xlim` must be positive on a logarithmic axis"),
    list(list(cells = c(10, 0)), "`cells` must be two positive whole numbers"),
    list(list(intensityRange = c(5, 1)), "`intensityRange` must be two intensities"),
    list(list(maxPoints = 0), "`maxPoints` must be a positive whole number"))
  for (case in cases) {
    expect_error(do.call(plot, c(list(peaks, cloud = cloud), case[[1]])), case[[2]])
  }
})

test_that("the title counts what is in view, and an empty window says so", {
  cloud <- twelvePoints()
  peaks <- searchTwelve(cloud)
  zoomed <- recordedCalls(function() plot(peaks, cloud = cloud, xlim = c(0.9, 3.1),
                                          ylim = c(3.5, 4.5)))
  expect_true(any(grepl("1 of 3 peaks and 1 of 12 points in view", drawnText(zoomed),
                        fixed = TRUE)))
  empty <- recordedCalls(function() plot(peaks, cloud = cloud, xlim = c(100, 101)))
  expect_true(any(grepl("No peaks and no points in this window", drawnText(empty), fixed = TRUE)))
  expect_true(any(grepl("0 of 3 peaks and 0 of 12 points in view", drawnText(empty), fixed = TRUE)))
})

test_that("the image gives each cell the level of its most intense point", {
  set.seed(3)
  n <- 5000
  primary <- runif(n)
  secondary <- runif(n)
  intensity <- rexp(n, 0.01)
  usr <- c(0, 1, 0, 1)
  scale <- log10(1 + range(intensity))
  image <- Tolvek:::maximumLevels(primary, secondary, intensity, usr, c(7, 5), scale,
                                  clampLevels = FALSE)
  levels <- Tolvek:::levelCount
  cell <- pmin(floor(primary * 7), 6) + pmin(floor(secondary * 5), 4) * 7 + 1
  level <- pmin(floor((log10(1 + intensity) - scale[1]) / diff(scale) * levels), levels - 1) + 1
  expected <- integer(35)
  expected[as.integer(names(tapply(level, cell, max)))] <- tapply(level, cell, max)
  expect_identical(as.vector(image), as.integer(expected))
})
