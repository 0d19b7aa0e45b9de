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
  # Drawn by their region boxes, not by their members' extents.
  for (side in c("memberPrimaryMin", "memberPrimaryMax", "memberSecondaryMin",
                 "memberSecondaryMax")) {
    peaks[[side]] <- NULL
  }
  # The first region has no width at all.
  expect_identical(peaks$primaryMin[1], peaks$primaryMax[1])
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  plot(peaks, cloud = ninePoints(), minBoxPixels = 6)
  calls <- lapply(grDevices::recordPlot()[[1]], function(call) call[[2]])
  rects <- Filter(function(call) is.list(call[[1]]) && call[[1]]$name == "C_rect" &&
                    identical(unique(call$border), "#D7301F"), calls)
  expect_length(rects, 1L)
  box <- rects[[1]]
  widths <- abs(grconvertX(box[[4]], "user", "device") - grconvertX(box[[2]], "user", "device"))
  expect_length(widths, nrow(peaks))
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

# The arguments of a recorded points() call: its coordinates, symbols,
# colours, fills, sizes and line width.
pointsCall <- function(call) {
  a <- call$arguments
  list(x = a[[1]]$x, y = a[[1]]$y, pch = a[[3]], col = a[[5]], bg = a[[6]], cex = a[[7]],
       lwd = a[[8]])
}

test_that("seeds, boxes and persistent traces are drawn above the image, over white halos", {
  cloud <- bigCloud()
  peaks <- bigPeaks(cloud)
  densest <- order(peaks$density, decreasing = TRUE)[1:2]
  peaks$persistent <- seq_len(nrow(peaks)) %in% densest
  calls <- recordedCalls(function() plot(peaks, cloud = cloud, maxSeeds = 50))
  image <- match("C_raster", vapply(calls, `[[`, "", "name"))
  marks <- which(vapply(calls, function(call) call$name %in% c("C_plotXY", "C_segments"),
                        logical(1)))
  expect_true(all(marks > image))
  seedCalls <- lapply(callsNamed(calls, "C_plotXY"), pointsCall)
  halo <- Filter(function(call) identical(call$col, "white"), seedCalls)
  expect_length(halo, 1L)
  # The ring drawn on the halo (the key draws symbols of its own).
  ring <- Filter(function(call) !identical(call$col, "white") &&
                   identical(call$x, halo[[1]]$x), seedCalls)
  expect_length(ring, 1L)
  expect_true(all(ring[[1]]$col == "#D7301F"))
  expect_identical(halo[[1]][c("x", "y", "cex")], ring[[1]][c("x", "y", "cex")])
  expect_gt(halo[[1]]$lwd, ring[[1]]$lwd)
  # The persistent traces are lines along them, in their own colour and
  # without a circle; the densest of the others fill the 50 circles.
  traces <- Filter(function(call) length(call$arguments$col) == 2L &&
                     all(startsWith(call$arguments$col, "#AE017E")),
                   callsNamed(calls, "C_segments"))
  expect_length(traces, 1L)
  # Each along its trace: inside the extent of its peak's members (or box).
  low <- if (is.null(peaks$memberPrimaryMin)) peaks$primaryMin else peaks$memberPrimaryMin
  high <- if (is.null(peaks$memberPrimaryMax)) peaks$primaryMax else peaks$memberPrimaryMax
  lines <- sort(traces[[1]]$arguments[[1]])
  expect_true(all(lines >= sort(low[densest]) & lines <= sort(high[densest])))
  expect_length(ring[[1]]$x, 50L)
  expect_false(any(peaks$primary[densest] %in% ring[[1]]$x))
  expect_true("persistent" %in% drawnText(calls))

  # A result without the column has no such traces and no such key.
  peaks$persistent <- NULL
  plain <- recordedCalls(function() plot(peaks, cloud = cloud, maxSeeds = 50))
  expect_false("persistent" %in% drawnText(plain))
})

test_that("a close view rings the members of peaks in their peak's colour", {
  cloud <- twelvePoints()
  peaks <- searchTwelve(cloud)
  peaks$persistent <- c(TRUE, FALSE, FALSE)
  labels <- peakLabels(peaks, cloud)
  calls <- recordedCalls(function() plot(peaks, cloud = cloud))
  drawn <- Filter(function(call) length(call$x) == nrow(cloud),
                  lapply(callsNamed(calls, "C_plotXY"), pointsCall))[[1]]
  # The points come faint first: match them back by their coordinates.
  order <- match(paste(drawn$x, drawn$y), paste(cloud$primary, cloud$secondary))
  member <- labels[order] > 0L
  expect_identical(drawn$pch == 21, member)
  expect_identical(drawn$col[member],
                   c("#AE017E", "#D7301F", "#D7301F")[labels[order][member]])
  expect_true("member point" %in% drawnText(calls))
})

test_that("axes and keys carry the caller's column names", {
  cloud <- twelvePoints()
  peaks <- searchTwelve(cloud)
  renamed <- setNames(cloud, c("mz", "rt", "height"))
  calls <- recordedCalls(function() plot(peaks, cloud = renamed,
                                         columns = c("mz", "rt", "height")))
  expect_true(all(c("mz", "rt", "height") %in% drawnText(calls)))
  # Else the names the search was given, kept with the result, which also
  # name the cloud's columns.
  attr(peaks, "columns") <- c(primary = "m/z", secondary = "time", intensity = "counts")
  kept <- recordedCalls(function() plot(peaks, cloud = setNames(cloud, c("m/z", "time",
                                                                         "counts"))))
  expect_true(all(c("m/z", "time", "counts") %in% drawnText(kept)))
  expect_false("primary" %in% drawnText(kept))
})

test_that("autoplot() bins a big view into one image, cuts boxes to a zoom and rings members", {
  skip_if_not_installed("ggplot2")
  cloud <- bigCloud()
  peaks <- bigPeaks(cloud)
  full <- ggplot2::autoplot(peaks, cloud = cloud, cells = c(120, 90), maxSeeds = 50)
  geoms <- vapply(full$layers, function(layer) class(layer$geom)[1], "")
  expect_identical(geoms[1], "GeomRasterAnn")
  expect_identical(dim(full$layers[[1]]$geom_params$raster), c(90L, 120L))
  # No layer draws the points: beside the image, only the 50 densest seeds.
  places <- vapply(full$layers[-1], function(layer) {
    NROW(unique(layer$data[c("primary", "secondary")]))
  }, 0L)
  expect_identical(max(places), 50L)
  expect_match(full$labels$subtitle, "30,000 points in view")

  top <- peaks[which.max(peaks$density), ]
  xlim <- top$primary + c(-0.01, 0.01)
  ylim <- top$secondary + c(-5, 5)
  zoom <- ggplot2::autoplot(peaks, cloud = cloud, xlim = xlim, ylim = ylim)
  built <- ggplot2::ggplot_build(zoom)
  expect_equal(built$layout$panel_params[[1]]$x.range, xlim)
  expect_equal(built$layout$panel_params[[1]]$y.range, ylim)
  rects <- built$data[vapply(zoom$layers, function(l) inherits(l$geom, "GeomRect"), NA)]
  expect_gt(length(rects), 0L)
  for (box in rects) {
    expect_true(all(box$xmin >= xlim[1] & box$xmax <= xlim[2] &
                      box$ymin >= ylim[1] & box$ymax <= ylim[2]))
  }
  # The box of the zoomed peak reaches past the window: it was cut.
  expect_true(top$secondaryMax > ylim[2] || top$secondaryMin < ylim[1])
  inView <- cloud$primary >= xlim[1] & cloud$primary <= xlim[2] &
    cloud$secondary >= ylim[1] & cloud$secondary <= ylim[2]
  members <- sum(peakLabels(peaks, cloud[inView, ]) > 0L)
  ringed <- Filter(function(layer) inherits(layer$geom, "GeomPoint") &&
                     "fill" %in% names(layer$mapping) && "colour" %in% names(layer$mapping),
                   zoom$layers)
  expect_identical(nrow(ringed[[1]]$data), members)
})

test_that("autoplot() of a batch keeps its order, shows a failed sample and counts samples", {
  skip_if_not_installed("ggplot2")
  clouds <- list(zeta = simulateCloud(3000, seed = 1), alpha = simulateCloud(3000, seed = 2),
                 bad = simulateCloud(500, seed = 3))
  clouds$bad$intensity[2] <- NA
  batch <- suppressWarnings(do.call(densityPeaksBatch,
                                    c(list(clouds), suggestedParameters(clouds$zeta))))
  plot <- ggplot2::autoplot(batch, cloud = clouds)
  built <- ggplot2::ggplot_build(plot)
  expect_identical(as.character(built$layout$layout$sample), names(clouds))
  expect_identical(plot$labels$title, "Density peaks of 3 samples (1 failed)")
  texts <- built$data[vapply(plot$layers, function(l) inherits(l$geom, "GeomText"), NA)]
  expect_length(texts, 1L)
  expect_match(texts[[1]]$label, "search failed: `points$intensity` must be finite",
               fixed = TRUE)
  # The note sits in the failed sample's own facet.
  expect_identical(as.character(built$layout$layout$sample[texts[[1]]$PANEL]), "bad")
})
