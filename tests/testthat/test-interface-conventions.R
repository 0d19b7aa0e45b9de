# R habits: columns by role or by position, the caller's names kept,
# misspelt arguments named, update() and predict(), batches of either search.

renamedNine <- function() setNames(ninePoints(), c("mz", "rt", "height"))

test_that("columns given unnamed, in role order, work wherever named ones do", {
  run <- renamedNine()
  named <- c(primary = "mz", secondary = "rt", intensity = "height")
  unnamed <- c("mz", "rt", "height")
  parameters <- ninePointParameters
  for (columns in list(named, unnamed)) {
    label <- paste(names(columns), collapse = ",")
    peaks <- do.call(densityPeaks, c(list(run, columns = columns, merge = FALSE), parameters))
    expect_identical(setNames(as.data.frame(peaks), NULL),
                     setNames(as.data.frame(searchNine()), NULL), label = label)
    regions <- do.call(peakRegions, c(list(setNames(twelvePoints(), unnamed), columns = columns,
                                           merge = FALSE, minMembers = 1),
                                      twelvePointParameters))
    expect_identical(regions$seedIndex, searchTwelve()$seedIndex, label = label)
    expect_identical(peakLabels(peaks, run, columns = columns),
                     peakLabels(searchNine(), ninePoints()), label = label)
    expect_identical(as.data.frame(peaks, what = "cloud", cloud = run, columns = columns,
                                   cells = c(3, 3))$points,
                     as.data.frame(searchNine(), what = "cloud", cloud = ninePoints(),
                                   cells = c(3, 3))$points, label = label)
  }
  simulated <- setNames(simulateCloud(800, seed = 3), unnamed)
  expect_identical(suggestedParameters(simulated, columns = unnamed),
                   suggestedParameters(simulated, columns = named))
  for (bad in list(c("mz", "rt"), c(primary = "mz", "rt", "height"),
                   c(primary = "mz", primary = "rt"), character())) {
    expect_error(densityPeaks(run, columns = bad), "^`columns` ", label = deparse(bad))
  }
})

test_that("the caller's column names reach the print, the tables, the summary and the kept cloud", {
  run <- renamedNine()
  peaks <- do.call(densityPeaks, c(list(run, columns = c("mz", "rt", "height"), details = TRUE,
                                        merge = FALSE), ninePointParameters))
  # The result keeps its own names, so that code on it does not depend on the cloud's.
  expect_identical(names(peaks), names(searchNine()))
  expect_identical(attr(peaks, "columns"), c(primary = "mz", secondary = "rt", intensity = "height"))
  expect_identical(names(as.data.frame(peaks)),
                   c("seedIndex", "mz", "rt", "height", "density", "lowMz",
                     "highMz", "lowRt", "highRt", "mzMin", "mzMax", "rtMin", "rtMax",
                     "boxPoints", "members", "centroidMz", "centroidRt", "apexMz", "apexRt",
                     "area", "memberMzMin", "memberMzMax", "memberRtMin", "memberRtMax",
                     "pieces", "persistent"))
  expect_match(capture.output(print(peaks))[5], "seedIndex\\s+mz\\s+rt\\s+height")
  expect_identical(rownames(summary(peaks)$distribution)[1], "height")
  expect_identical(names(as.data.frame(peaks, what = "cloud", cells = c(2, 2))),
                   c("mz", "rt", "points", "sumHeight", "maxHeight"))
  expect_identical(names(attr(peaks, "cloud")), c("mz", "rt", "height"))
  # Conditions may use either name.
  expect_identical(subset(peaks, mz > 100)$seedIndex, subset(peaks, primary > 100)$seedIndex)
  expect_identical(names(subset(peaks, select = c(mz, secondary))), c("mz", "rt"))
  # data.frame() and cbind() pass their own arguments to as.data.frame().
  expect_identical(names(cbind(peaks, note = "x"))[c(2, 27)], c("mz", "note"))
  expect_identical(dim(data.frame(peaks)), c(nrow(peaks), 26L))
  stacked <- do.call(densityPeaksBatch, c(list(list(a = run)), columns = list(c("mz", "rt", "height")),
                                          ninePointParameters))
  expect_identical(names(as.data.frame(stacked))[3:4], c("mz", "rt"))
  # Methods read the cloud by the names the search was given.
  expect_identical(predict(peaks, run), peakLabels(searchNine(), ninePoints()))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(peaks, cloud = run))
  expect_silent(plot(peaks))
  # Names that would clash with the table's own keep the table's.
  clash <- setNames(ninePoints(), c("x", "y", "density"))
  clashing <- do.call(densityPeaks, c(list(clash, columns = c("x", "y", "density")),
                                      ninePointParameters))
  expect_identical(names(as.data.frame(clashing))[2:5], c("x", "y", "intensity", "density"))
})

test_that("a misspelt or extra argument of any function is named with the closest match", {
  run <- ninePoints()
  peaks <- searchNine()
  cases <- list(
    list(quote(densityPeaks(run, seedThreshld = 1)), "densityPeaks(): unknown argument `seedThreshld`; did you mean `seedThreshold`?"),
    list(quote(peakRegions(run, maxPrimaryRadus = 1)), "peakRegions(): unknown argument `maxPrimaryRadus`; did you mean `maxPrimaryRadius`?"),
    list(quote(do.call(densityPeaks, list(run, colums = "x"))), "densityPeaks(): unknown argument `colums`; did you mean `columns`?"),
    list(quote(Tolvek::suggestedParameters(run, methd = "peakRegions")), "suggestedParameters(): unknown argument `methd`; did you mean `method`?"),
    list(quote(peakLabels(peaks, run, secondry = 1)), "peakLabels(): unknown argument `secondry`; did you mean `secondary`?"),
    list(quote(simulateCloud(10, sed = 1)), "simulateCloud(): unknown argument `sed`; did you mean `seed`?"),
    list(quote(FindPeak(1, 1, 1, 0L, 1, 1, 1, 1, 1, seedThreshhold = 2)), "FindPeak(): unknown argument `seedThreshhold`; did you mean `seedThreshold`?"),
    list(quote(calculateDensity(1, 1, 1, 0L, 1L, 0L, 0, 1, 1, 1, 1, 1, 1, 1, 1, tranformPower = 1)), "calculateDensity(): unknown argument `tranformPower`; did you mean `transformPower`?"),
    list(quote(getThreads(2)), "getThreads(): 1 unnamed argument more than it takes"),
    list(quote(summary(peaks, digts = 3)), "summary.tolvek_peaks(): unknown argument `digts`"),
    list(quote(as.data.frame(peaks, wat = "cloud")), "unknown argument `wat`; did you mean `what`?"),
    list(quote(predict(peaks, run, colmns = "x")), "unknown argument `colmns`; did you mean `columns`?"),
    list(quote(update(peaks, points = run, seedTreshold = 1)), "update(): unknown argument `seedTreshold`; did you mean `seedThreshold`?"),
    list(quote(peakRegionsBatch(list(run), maxPrimaryRadus = 1)), "unknown parameter `maxPrimaryRadus`; did you mean `maxPrimaryRadius`?"),
    list(quote(peakRegionsBatch(list(run), primaryHalfWidth = 1)), "unknown parameter `primaryHalfWidth`"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, label = deparse(case[[1]]))
  }
})

test_that("update() runs the search again with changed arguments on the same or a given cloud", {
  cloud <- simulateCloud(3000, seed = 4)
  parameters <- suggestedParameters(cloud)
  stricter <- modifyList(parameters, list(seedThreshold = 2 * parameters$seedThreshold))
  expected <- do.call(densityPeaks, c(list(cloud), stricter))
  withoutCall <- function(x) structure(x, call = NULL)

  # The cloud went in as data through do.call(): it is given again.
  peaks <- do.call(densityPeaks, c(list(cloud), parameters))
  expect_error(update(peaks, seedThreshold = 1), "keeps no cloud.*<data.frame of 3,000 rows>")
  again <- update(peaks, points = cloud, seedThreshold = stricter$seedThreshold)
  expect_identical(withoutCall(again), withoutCall(expected))
  expect_identical(attr(again, "call")$points, quote(cloud))
  expect_identical(attr(again, "call")$seedThreshold, quote(stricter$seedThreshold))

  # A kept cloud, or a call that names its cloud, serve without it.
  kept <- do.call(densityPeaks, c(list(cloud), parameters, details = TRUE))
  expect_identical(as.data.frame(update(kept, seedThreshold = stricter$seedThreshold)),
                   as.data.frame(expected))
  p <- suggestedParameters(cloud, "peakRegions")
  regions <- peakRegions(cloud, maxPrimaryRadius = p$maxPrimaryRadius,
                         maxSecondaryRadius = p$maxSecondaryRadius, primaryStep = p$primaryStep,
                         maxSecondaryStep = p$maxSecondaryStep, seedThreshold = p$seedThreshold)
  wider <- update(regions, maxSecondaryRadius = 3 * p$maxSecondaryRadius)
  expect_identical(withoutCall(wider),
                   withoutCall(do.call(peakRegions, c(list(cloud), modifyList(p, list(
                     maxSecondaryRadius = 3 * p$maxSecondaryRadius))))))
  # Updates chain, and evaluate = FALSE gives the call that would run.
  expect_identical(update(wider, seedThreshold = 1e9, evaluate = FALSE)$seedThreshold, 1e9)
  expect_identical(nrow(update(update(wider, seedThreshold = 1e9), seedThreshold = 0)),
                   nrow(update(wider, seedThreshold = 0)))
  # The caller's object is left as it was.
  expect_identical(attr(regions, "parameters"), p[names(attr(regions, "parameters"))])

  rm(cloud)
  expect_error(update(regions, seedThreshold = 1), "cannot be found again")
})

test_that("predict() labels another cloud by the first member extent that holds each point", {
  cloud <- simulateCloud(3000, seed = 4)
  peaks <- do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud)))
  other <- simulateCloud(2000, seed = 5)
  other$primary[1:5] <- peaks$primary[1:5]
  other$secondary[1:5] <- peaks$secondary[1:5]
  firstBox <- vapply(seq_len(nrow(other)), function(k) {
    inside <- which(other$primary[k] >= peaks$memberPrimaryMin &
                      other$primary[k] <= peaks$memberPrimaryMax &
                      other$secondary[k] >= peaks$memberSecondaryMin &
                      other$secondary[k] <= peaks$memberSecondaryMax)
    if (length(inside)) inside[1] else 0L
  }, integer(1))
  expect_identical(predict(peaks, other), firstBox)
  expect_identical(predict(peaks, other)[1:5], 1:5)
  expect_error(predict(peaks), "`newdata` is needed")
  kept <- do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud), details = TRUE))
  expect_identical(predict(kept), peakLabels(peaks, cloud))
})

test_that("peakRegionsBatch() runs peakRegions() per sample and prints counts in full", {
  # 1,200 isolated points above the threshold: as many peaks.
  many <- data.frame(primary = seq_len(1200), secondary = 0, intensity = 10)
  clouds <- list(many = many, twelve = twelvePoints())
  parameters <- list(maxPrimaryRadius = -1, maxSecondaryRadius = -1, primaryStep = 1,
                     maxSecondaryStep = 1, seedThreshold = 3, minMembers = 1)
  batch <- do.call(peakRegionsBatch, c(list(clouds), parameters))
  for (sample in names(clouds)) {
    alone <- do.call(peakRegions, c(list(clouds[[sample]]), parameters))
    expect_identical(structure(batch[[sample]], sample = NULL, call = NULL),
                     structure(alone, call = NULL), label = sample)
  }
  text <- capture.output(print(batch))
  expect_identical(text[1], "Tolvek peak regions of 2 samples")
  expect_match(text, "many\\s+1,200\\s+1,200$", all = FALSE)
  expect_match(capture.output(print(summary(batch))), "many\\s+1,200\\s+1,200\\s", all = FALSE)
  expect_identical(summary(batch)$medianDensity, c(NA_real_, NA_real_))
  # A batch runs again with changed parameters, on its own clouds or others.
  expect_error(update(batch, seedThreshold = 20), "given as data: <list of length 2>")
  named <- peakRegionsBatch(clouds, maxPrimaryRadius = -1, maxSecondaryRadius = -1,
                            primaryStep = 1, maxSecondaryStep = 1, seedThreshold = 3)
  stricter <- update(named, seedThreshold = 20)
  expect_identical(vapply(stricter, nrow, integer(1)), c(many = 0L, twelve = 0L))
  expect_identical(attr(stricter, "call")$seedThreshold, 20)
  expect_identical(names(update(batch, clouds = clouds["twelve"])), "twelve")
})

test_that("rows beyond the table or NA rows are refused instead of filled with NA", {
  peaks <- searchTwelve()
  expect_identical(nrow(peaks), 3L)
  expect_error(peaks[1:10, ], "`i` selects 7 rows that hold no peak \\(the result has 3 peaks\\)")
  expect_error(peaks[c(TRUE, NA, TRUE), ], "selects 1 row that holds no peak")
  expect_error(peaks["7", ], "selects 1 row")
  expect_identical(peaks[3:1, ]$seedIndex, rev(peaks$seedIndex))
  expect_identical(nrow(peaks[-1, ]), 2L)
  expect_identical(nrow(utils::head(peaks, 10)), 3L)
  expect_identical(peaks[peaks$intensity > 1e9, ]$seedIndex, integer())
})

test_that("update() of a result with suggested parameters changes only what it names", {
  cloud <- simulateCloud(3000, seed = 4)
  peaks <- densityPeaks(cloud)
  threshold <- 1.5 * attr(peaks, "parameters")$seedThreshold
  withoutCall <- function(x) structure(x, call = NULL)
  expect_identical(withoutCall(update(peaks, seedThreshold = threshold)),
                   withoutCall(densityPeaks(cloud, seedThreshold = threshold)))
  # A new list of parameters replaces the kept ones; named changes still win.
  other <- suggestedParameters(simulateCloud(3000, seed = 9))
  replaced <- update(peaks, parameters = other, transformPower = 1)
  expect_identical(attr(replaced, "parameters"),
                   modifyList(unclass(other)[names(attr(replaced, "parameters"))],
                              list(transformPower = 1)))
})

test_that("ggplot2 pictures of results with renamed columns are built", {
  skip_if_not_installed("ggplot2")
  run <- setNames(simulateCloud(2000, seed = 4), c("mz", "rt", "height"))
  batch <- densityPeaksBatch(list(a = run, b = run), columns = c("mz", "rt", "height"))
  for (picture in list(ggplot2::autoplot(batch, cloud = list(a = run, b = run)),
                       ggplot2::autoplot(batch$a, cloud = run))) {
    expect_s3_class(ggplot2::ggplot_build(picture), "ggplot_built")
  }
  expect_identical(names(ggplot2::fortify(batch$a))[2:4], c("mz", "rt", "height"))
})
