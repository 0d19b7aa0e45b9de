# The methods an analyst reaches for: lean results that still summarise and
# plot, subsets that stay peaks, printing of edge cases, batches with failed
# samples, tidy tables and ggplot2.

test_that("results are lean by default and keep everything with details = TRUE", {
  cloud <- simulateCloud(20000, seed = 7)
  lean <- do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud)))
  full <- do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud), list(details = TRUE)))
  # The table (27 columns, about one peak per 70 points here) is a small
  # fraction of the cloud.
  expect_lte(as.numeric(object.size(lean)), as.numeric(object.size(cloud)) / 5)
  expect_lte(length(serialize(lean, NULL)), length(serialize(cloud, NULL)) / 5)
  # No attribute of the lean result grows with the cloud.
  expect_true(all(vapply(attributes(lean)[-match(c("names", "row.names"), names(attributes(lean)))],
                         function(a) length(unlist(a)) < nrow(cloud) / 10, logical(1))))
  expect_null(attr(lean, "cloud", exact = TRUE))
  expect_null(attr(lean, "raw"))
  expect_identical(as.data.frame(lean), as.data.frame(full))
  expect_identical(nrow(attr(full, "cloud")), nrow(cloud))
  expect_false(is.null(attr(full, "raw")))
  expect_identical(attr(lean, "extent")$primary, range(cloud$primary))

  # The call names the function and the arguments, with the data summarised.
  call <- attr(lean, "call")
  expect_identical(call[[1]], as.name("densityPeaks"))
  expect_identical(call$seedThreshold, suggestedParameters(cloud)$seedThreshold)
  expect_identical(as.character(call$points), "<data.frame of 20,000 rows>")
  direct <- peakRegions(cloud, maxPrimaryRadius = 0.02, maxSecondaryRadius = 15,
                        primaryStep = 0.005, maxSecondaryStep = 6, seedThreshold = 5000)
  expect_identical(attr(direct, "call")$points, as.name("cloud"))
  expect_identical(attr(direct, "version"), as.character(utils::packageVersion("Tolvek")))
})

test_that("boxPoints counts the cloud's points inside each box, edges included", {
  cloud <- simulateCloud(3000, seed = 8)
  cases <- list(density = do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud))),
                regions = do.call(peakRegions, c(list(cloud), suggestedParameters(cloud, "peakRegions"))))
  for (name in names(cases)) {
    peaks <- cases[[name]]
    expected <- vapply(seq_len(nrow(peaks)), function(k) {
      sum(cloud$primary >= peaks$primaryMin[k] & cloud$primary <= peaks$primaryMax[k] &
            cloud$secondary >= peaks$secondaryMin[k] & cloud$secondary <= peaks$secondaryMax[k])
    }, integer(1))
    expect_identical(peaks$boxPoints, expected, label = name)
  }
  # Worked by hand; the first box is the single row secondary = 4, which only
  # counts because edges do.
  expect_identical(searchTwelve()$boxPoints, c(1L, 3L, 5L))
})

test_that("summary() reports points, peaks, parameters and distributions", {
  peaks <- searchNine(primaryStep = 2, maxPrimaryRadius = 5.2)
  s <- summary(peaks)
  expect_s3_class(s, "summary.tolvek_peaks")
  expect_identical(c(s$points, s$peaks), c(9L, 2L))
  expect_identical(rownames(s$distribution),
                   c("intensity", "density", "boxWidth", "boxHeight", "boxPoints", "members",
                     "area"))
  expect_identical(s$pointsInPeaks, sum(as.numeric(peaks$members)))
  expect_match(capture.output(print(s)), sprintf("The peaks' members are %d points",
                                                 sum(peaks$members)), all = FALSE)
  expect_identical(s$distribution["boxWidth", "max"], max(peaks$primaryMax - peaks$primaryMin))
  expect_identical(s$distribution["boxWidth", "max"], 8)
  text <- capture.output(print(s))
  expect_match(text[1], "Tolvek density peaks: 2 peaks in 9 points", fixed = TRUE)
  expect_true(any(grepl("^Call: densityPeaks\\(", text)))
  none <- capture.output(print(summary(searchTwelve(seedThreshold = 100))))
  expect_false(any(grepl("Over the peaks", none)))
})

test_that("summary() counts a point in overlapping boxes once", {
  # Two of the twelve points' boxes overlap: 9 memberships, 7 distinct points.
  cloud <- twelvePoints()
  peaks <- searchTwelve(cloud)
  inBox <- vapply(seq_len(nrow(peaks)), function(k) {
    cloud$primary >= peaks$primaryMin[k] & cloud$primary <= peaks$primaryMax[k] &
      cloud$secondary >= peaks$secondaryMin[k] & cloud$secondary <= peaks$secondaryMax[k]
  }, logical(nrow(cloud)))
  expect_identical(c(sum(inBox), sum(rowSums(inBox) > 0)), c(9L, 7L))
  s <- summary(peaks)
  expect_identical(c(s$pointsInBoxes, s$boxEntries), c(7, 9))
  expect_match(capture.output(print(s)), "The boxes hold 7 points \\(58.3% of the cloud\\)",
               all = FALSE)
  # A selection of the peaks counts again from its cloud, or gives a bound.
  kept <- searchTwelve(cloud, details = TRUE)
  expect_identical(summary(kept[2:3, ])$pointsInBoxes, as.numeric(sum(rowSums(inBox[, 2:3]) > 0)))
  expect_identical(summary(kept[3:1, ])$pointsInBoxes, 7)
  expect_true(is.na(summary(peaks[2:3, ])$pointsInBoxes))
  expect_match(capture.output(print(summary(peaks[2:3, ]))), "The boxes hold at most 8 points",
               all = FALSE)
})

test_that("subsets stay peaks; columns give plain tables; printing handles 0 rows", {
  peaks <- searchNine(primaryStep = 2, maxPrimaryRadius = 5.2)
  for (chosen in list(subset(peaks, density > 400), peaks[peaks$density > 400, ],
                      utils::head(peaks, 1))) {
    expect_s3_class(chosen, "tolvek_peaks")
    expect_identical(nrow(chosen), 1L)
    expect_identical(attr(chosen, "parameters"), attr(peaks, "parameters"))
    expect_output(print(chosen), "1 peak in 9 points")
  }
  expect_identical(nrow(subset(peaks, density > 1e9)), 0L)
  expect_identical(nrow(subset(peaks, c(NA, TRUE))), 1L)
  plain <- subset(peaks, density > 400, select = c(primary, secondary))
  expect_identical(class(plain), "data.frame")
  expect_identical(names(plain), c("primary", "secondary"))
  expect_error(subset(peaks, "yes"), "`subset` must be a logical condition")

  zero <- capture.output(print(peaks, rows = 0))
  expect_length(zero, 4L)
  expect_false(any(grepl("<0 rows>|more peak", zero)))
  expect_true(any(grepl("... and 1 more peak", capture.output(print(peaks, rows = 1)), fixed = TRUE)))
  expect_error(print(peaks, rows = -1), "`rows` must be a whole number")
  big <- peaks
  attr(big, "nPoints") <- 500000L
  expect_output(print(big), "2 peaks in 500,000 points")
})

test_that("a batch prints, summarises and plots, marking failed samples", {
  clouds <- list(a = simulateCloud(6000, seed = 1), b = simulateCloud(6000, seed = 2))
  batch <- do.call(densityPeaksBatch, c(list(clouds), suggestedParameters(clouds$a)))
  attr(batch$a, "nPoints") <- 500000
  failed <- structure(list(sample = "c", message = "`points$intensity` must be at least 0"),
                      class = "tolvek_failed_sample")
  mixed <- structure(c(unclass(batch), list(c = failed)), class = "tolvek_batch")
  text <- capture.output(print(mixed))
  expect_true(any(grepl("a 500,000", text, fixed = TRUE)))
  expect_true(any(grepl("^\\s*c\\s+NA\\s+NA$", text)))
  expect_true(any(grepl("Failed sample \"c\": `points$intensity` must be at least 0", text,
                        fixed = TRUE)))

  s <- summary(mixed)
  expect_identical(s$sample, c("a", "b", "c"))
  expect_identical(s$peaks[1:2], c(nrow(batch$a), nrow(batch$b)))
  expect_identical(s$error, c(NA, NA, failed$message))
  expect_true(is.na(s$points[3]))
  # Counts print in full, with separators, never as 5e+05.
  summaryText <- capture.output(print(s))
  expect_match(summaryText, "^1\\s+a\\s+500,000\\s", all = FALSE)
  expect_false(any(grepl("e+05", summaryText, fixed = TRUE)))

  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  textsDrawn <- function() {
    unlist(lapply(grDevices::recordPlot()[[1]], function(call) {
      routine <- call[[2]][[1]]
      measuring <- is.list(routine) && routine$name %in% c("C_strWidth", "C_strHeight")
      if (!measuring) Filter(is.character, as.list(call[[2]])[-1])
    }))
  }
  plot(mixed, clouds = c(clouds, list(c = NULL))[c("a", "b", "c")])
  drawn <- textsDrawn()
  expect_true(all(c("a", "b", "c") %in% drawn))
  expect_true(any(grepl("search failed: `points$intensity`", drawn, fixed = TRUE)))
  expect_identical(sum(grepl("points in view", drawn)), 2L)
  # A title of the user's goes over the panels, which keep their sample names;
  # with one sample it titles that panel.
  plot(mixed, main = "Two runs", cex.main = 0.9)
  drawn <- textsDrawn()
  expect_identical(sum(drawn == "Two runs"), 1L)
  expect_true(all(c("a", "b", "c") %in% drawn))
  plot(batch, clouds = clouds, sample = "b", main = "Run b")
  expect_true("Run b" %in% textsDrawn())
  expect_error(plot(batch, main = c("x", "y")), "`main` must be one string")
  plot(batch, clouds = clouds, sample = "b")
  expect_error(plot(batch, sample = "z"), "`sample` must name one of the samples: a, b")
  expect_error(plot(batch, clouds = clouds[1]), "`clouds` must be a list of 2 clouds")
})

test_that("the binned cloud table is exact, and ggplot2 gets tidy tables and a plot", {
  cloud <- simulateCloud(4000, seed = 9)
  peaks <- do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud)))
  cells <- as.data.frame(peaks, what = "cloud", cloud = cloud, cells = c(9, 4))
  expect_identical(sum(cells$points), nrow(cloud))
  width <- diff(range(cloud$primary)) / 9
  height <- diff(range(cloud$secondary)) / 4
  column <- pmin(floor((cloud$primary - min(cloud$primary)) / width), 8)
  row <- pmin(floor((cloud$secondary - min(cloud$secondary)) / height), 3)
  key <- paste(column, row)
  cellKey <- paste(round((cells$primary - min(cloud$primary)) / width - 0.5),
                   round((cells$secondary - min(cloud$secondary)) / height - 0.5))
  expect_identical(cells$maxIntensity, as.vector(tapply(cloud$intensity, key, max)[cellKey]))
  expect_equal(cells$sumIntensity, as.vector(tapply(cloud$intensity, key, sum)[cellKey]))
  expect_identical(cells$points, as.vector(table(key)[cellKey]))
  expect_error(as.data.frame(peaks, what = "cloud"), "`cloud` is needed")

  skip_if_not_installed("ggplot2")
  expect_identical(ggplot2::fortify(peaks), as.data.frame(peaks))
  plot <- ggplot2::autoplot(peaks, cloud = cloud)
  expect_s3_class(plot, "ggplot")
  built <- ggplot2::ggplot_build(plot)
  expect_identical(nrow(built$data[[1]]), nrow(as.data.frame(peaks, what = "cloud", cloud = cloud)))
  expect_identical(nrow(built$data[[length(built$data)]]), nrow(peaks))
  expect_match(plot$labels$subtitle, "points in view")
})
