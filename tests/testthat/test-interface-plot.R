# What the plot draws, read back from the recorded display list: an image for
# big clouds, never one symbol per point, and a box per peak in view.

recordedCalls <- function(draw) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  draw()
  calls <- grDevices::recordPlot()[[1]]
  data.frame(
    name = vapply(calls, function(call) {
      routine <- call[[2]][[1]]
      if (is.list(routine)) routine$name else "other"
    }, character(1)),
    size = vapply(calls, function(call) {
      arguments <- call[[2]]
      if (length(arguments) < 2L) return(0L)
      first <- arguments[[2]]
      if (is.list(first) && !is.null(first$x)) length(first$x) else length(first)
    }, integer(1)))
}

test_that("a big cloud is drawn as an image and its peaks as boxes and seeds", {
  cloud <- simulateCloud(30000, seed = 1)
  peaks <- do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud)))
  calls <- recordedCalls(function() plot(peaks))
  expect_true("C_raster" %in% calls$name)
  expect_lte(max(calls$size[calls$name == "C_plotXY"]), nrow(peaks))
  expect_identical(calls$size[calls$name == "C_rect"][1], nrow(peaks))
})

test_that("a small view is drawn point by point, with only the peaks inside it", {
  cloud <- simulateCloud(30000, seed = 1)
  peaks <- do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud)))
  top <- peaks[1, ]
  xlim <- top$primary + c(-0.5, 0.5)
  ylim <- top$secondary + c(-50, 50)
  inView <- sum(cloud$primary >= xlim[1] & cloud$primary <= xlim[2] &
                  cloud$secondary >= ylim[1] & cloud$secondary <= ylim[2])
  calls <- recordedCalls(function() plot(peaks, xlim = xlim, ylim = ylim, legend = FALSE))
  expect_false("C_raster" %in% calls$name)
  expect_true(inView %in% calls$size[calls$name == "C_plotXY"])
  boxes <- calls$size[calls$name == "C_rect"]
  expect_gte(boxes, 1L)
  expect_lt(boxes, nrow(peaks))
})

test_that("peaks plot without their cloud, and a cloud can be given afterwards", {
  cloud <- twelvePoints()
  peaks <- searchTwelve(cloud, details = FALSE)
  alone <- recordedCalls(function() plot(peaks))
  expect_identical(alone$size[alone$name == "C_rect"][1], 3L)
  withCloud <- recordedCalls(function() plot(peaks, cloud = cloud))
  expect_true(12L %in% withCloud$size[withCloud$name == "C_plotXY"])
  expect_error(plot(peaks, xlim = c(2, 1)), "`xlim` must be two finite numbers")
})
