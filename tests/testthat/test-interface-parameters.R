# Parameters by default: the suggestion for the cloud, a list given as
# `parameters` (or second), named arguments over both; the suggestion on
# clouds without clear peaks; results that do not depend on the units.

tableOf <- function(peaks) {
  table <- as.data.frame(peaks)
  rownames(table) <- NULL
  table
}

# A cloud like a measured LC-MS run: scans one second apart, a background
# ion in every scan, short features, and noise at random primary values.
tracedCloud <- function() {
  withSeed(11, {
    scans <- seq(0, 600, by = 1)
    persistent <- data.frame(primary = 400 * (1 + stats::rnorm(length(scans), 0, 2e-7)),
                             secondary = scans,
                             intensity = 2e4 * stats::runif(length(scans), 0.8, 1.2))
    features <- data.frame(primary = stats::runif(15, 300, 800),
                           secondary = seq(30, 570, length.out = 15))
    featurePoints <- do.call(rbind, lapply(seq_len(nrow(features)), function(k) {
      offset <- -6:6
      data.frame(primary = features$primary[k] * (1 + stats::rnorm(13, 0, 2e-7)),
                 secondary = features$secondary[k] + offset,
                 intensity = 1e4 * exp(-offset^2 / 18))
    }))
    noise <- data.frame(primary = stats::runif(20 * length(scans), 300, 800),
                        secondary = sample(scans, 20 * length(scans), replace = TRUE),
                        intensity = stats::rexp(20 * length(scans), 1 / 200))
    list(cloud = rbind(persistent, featurePoints, noise), features = features)
  })
}

test_that("the suggestion holds finite parameters on clouds without clear peaks, and the searches run on them", {
  simulated <- simulateCloud(1e5, seed = 1)
  noise <- function(n) withSeed(n, data.frame(primary = stats::runif(n, 100, 1000),
                                              secondary = stats::runif(n, 0, 1200),
                                              intensity = stats::rexp(n, 0.01)))
  clouds <- list(noise1e3 = noise(1e3), noise1e5 = noise(1e5),
                 first10 = simulated[1:10, ], first50 = simulated[1:50, ],
                 first2000 = simulated[1:2000, ],
                 fewPeaks = simulateCloud(1000, peakShare = 0.02, seed = 1),
                 noPeaks = simulateCloud(5000, peakShare = 0, seed = 2),
                 zeroIntensities = transform(simulated[1:500, ], intensity = 0))
  for (name in names(clouds)) {
    cloud <- clouds[[name]]
    for (method in c("densityPeaks", "peakRegions")) {
      parameters <- suggestedParameters(cloud, method)
      expect_s3_class(parameters, "tolvek_parameters")
      expect_true(all(vapply(parameters, is.finite, logical(1))), label = paste(name, method))
      if (name == "noise1e5" && method == "densityPeaks") {
        # Its spreads are as wide as its ranges, so each kernel holds much of
        # the cloud: the threshold is measured at fewer points.
        reason <- attr(parameters, "reasons")[["seedThreshold"]]
        measured <- as.numeric(gsub(",", "", sub(".*\\(([0-9,]+) points\\).*", "\\1", reason)))
        expect_true(measured >= 1000 && measured < 1e5, label = reason)
      }
      if (name == "noise1e5" && method == "peakRegions") {
        expect_match(attr(parameters, "reasons")[["seedThreshold"]],
                     "neighbours counted at [0-9,]+ points")
      }
      peaks <- get(method)(cloud, parameters)
      expect_s3_class(peaks, "tolvek_peaks")
    }
  }
})

test_that("clouds the suggestion cannot read are refused in plain words", {
  cases <- list(
    list(cloud = simulateCloud(9, seed = 1), message = "at least 10 points.*holds 9 points"),
    list(cloud = data.frame(primary = 1:20, secondary = 5, intensity = 1),
         message = "single value of a coordinate"))
  for (case in cases) {
    expect_error(suggestedParameters(case$cloud), case$message)
    expect_error(densityPeaks(case$cloud), paste("not given, and the cloud cannot suggest them:.*",
                                                 case$message))
  }
  # With every parameter given, no suggestion is needed.
  expect_s3_class(peakRegions(simulateCloud(9, seed = 1), maxPrimaryRadius = 1,
                              maxSecondaryRadius = 1, primaryStep = 1,
                              maxSecondaryStep = 1, seedThreshold = 0), "tolvek_peaks")
})

test_that("no parameters, a list as second or `parameters =` argument, and do.call give one result; names override the list", {
  cloud <- simulateCloud(20000, seed = 5)
  for (method in c("densityPeaks", "peakRegions")) {
    search <- get(method)
    p <- suggestedParameters(cloud, method)
    reference <- tableOf(do.call(search, c(list(cloud), p)))
    expect_gt(nrow(reference), 0)
    expect_identical(tableOf(search(cloud)), reference)
    expect_identical(tableOf(search(cloud, p)), reference)
    expect_identical(tableOf(search(cloud, parameters = unclass(p))), reference)
    raised <- p
    raised$seedThreshold <- 3 * p$seedThreshold
    expect_identical(tableOf(search(cloud, p, seedThreshold = raised$seedThreshold)),
                     tableOf(do.call(search, c(list(cloud), raised))))
    # A part of a list: the rest comes from the suggestion.
    expect_identical(tableOf(search(cloud, parameters = p["seedThreshold"])), reference)
    expect_identical(attr(search(cloud), "parameters"), unclass(p)[names(p)],
                     ignore_attr = TRUE)
  }
  vectors <- densityPeaks(cloud$primary, cloud$secondary, cloud$intensity,
                          suggestedParameters(cloud))
  expect_identical(tableOf(vectors), tableOf(densityPeaks(cloud)))
})

test_that("a parameter list that does not fit the search is refused", {
  cloud <- simulateCloud(2000, seed = 5)
  expect_error(densityPeaks(cloud, suggestedParameters(cloud, "peakRegions")),
               "suggested for peakRegions\\(\\)")
  expect_error(peakRegions(cloud, list(seedTreshold = 1)),
               "`seedTreshold`, which is not a parameter of peakRegions\\(\\); did you mean `seedThreshold`")
  expect_error(densityPeaks(cloud, parameters = list(1, 2)), "named list")
  expect_error(densityPeaks(cloud, list(seedThreshold = 1), parameters = list()),
               "given twice")
})

test_that("printing the suggestion gives every value with its reason; it stays a plain list", {
  cloud <- simulateCloud(20000, seed = 7)
  for (method in c("densityPeaks", "peakRegions")) {
    p <- suggestedParameters(cloud, method)
    text <- capture.output(print(p))
    expect_match(text[1], sprintf("Parameters for %s\\(\\), suggested from all 20,000 points", method))
    reasons <- attr(p, "reasons")
    expect_setequal(names(reasons), names(p))
    for (name in names(p)) {
      line <- grep(paste0("^", name, " "), text, value = TRUE)
      expect_length(line, 1)
      expect_true(grepl(reasons[[name]], line, fixed = TRUE))
    }
    expect_true(is.list(p))
    expect_identical(p$seedThreshold, p[["seedThreshold"]])
  }
})

test_that("a search that finds nothing says how the threshold compares with the densest candidate", {
  cloud <- simulateCloud(5000, seed = 3)
  density <- densityPeaks(cloud, seedThreshold = 1e6)
  expect_equal(nrow(density), 0)
  text <- gsub("\\s+", " ", paste(capture.output(print(density)), collapse = " "))
  expect_match(text, "No peak: no point's log-weighted density exceeds `seedThreshold` = 1e\\+06")
  densest <- as.numeric(sub(".*densest point has ([0-9.e+-]+) .*", "\\1", text))
  expect_equal(densest, max(densityPeaks(cloud, logDensity = TRUE)$logDensity),
               tolerance = 1e-3)
  regions <- peakRegions(cloud, seedThreshold = 2 * max(cloud$intensity))
  expect_match(gsub("\\s+", " ", paste(capture.output(print(regions)), collapse = " ")),
               sprintf("most intense point has %s", format(max(cloud$intensity), digits = 4)),
               fixed = TRUE)
})

test_that("a trace present in every scan does not lift the threshold above short features", {
  traced <- tracedCloud()
  for (method in c("densityPeaks", "peakRegions")) {
    peaks <- get(method)(traced$cloud)
    found <- vapply(seq_len(nrow(traced$features)), function(k) {
      feature <- traced$features[k, ]
      any(abs(peaks$primary - feature$primary) <= 1e-5 * feature$primary &
            abs(peaks$secondary - feature$secondary) <= 6)
    }, logical(1))
    expect_true(all(found), label = method)
  }
})

test_that("where peaks crowd, the density suggestion narrows its kernel and finds the peaks a wider one merges", {
  # 1,388 true peaks within one unit of the primary coordinate, and the same
  # cloud's peaks spread over four units.
  crowded <- simulateCloud(1e5, seed = 1, primaryRange = c(500, 501))
  spread <- simulateCloud(1e5, seed = 1, primaryRange = c(500, 504))
  truth <- attr(crowded, "peaks")
  foundShare <- function(peaks) {
    mean(vapply(seq_len(nrow(truth)), function(k) {
      any(abs(peaks$centroidPrimary - truth$primary[k]) <= 3e-6 * truth$primary[k] &
            abs(peaks$centroidSecondary - truth$secondary[k]) <= 6)
    }, logical(1)))
  }
  p <- suggestedParameters(crowded)
  reasons <- attr(p, "reasons")
  expect_match(reasons[["primaryHalfWidth"]], "^2 primary spreads of the widest peaks.*: peaks crowd \\([0-9.]+ % of [0-9,]+ peaks")
  expect_match(reasons[["maxPrimaryRadius"]], "^3 primary spreads")
  expect_match(reasons[["primaryStep"]], "^1 primary spread per cycle")
  expect_match(reasons[["seedThreshold"]], "exceeds at most 10 % as often as the cloud itself, as peaks crowd")
  # A check whose kernels would together hold more points than its budget
  # (a cloud of noise) is not made.
  ordered <- crowded[order(crowded$primary), ]
  sample <- list(x = ordered$primary, y = ordered$secondary, v = ordered$intensity)
  expect_true(Tolvek:::sampleCrowding(sample, unclass(p))$crowded)
  expect_identical(Tolvek:::sampleCrowding(sample, unclass(p), pairBudget = 0),
                   list(crowded = FALSE, share = NA_real_, peaks = 0L))
  narrow <- densityPeaks(crowded)
  wide <- densityPeaks(crowded, p, primaryHalfWidth = 2 * p$primaryHalfWidth,
                       maxPrimaryRadius = 2 * p$maxPrimaryRadius, primaryStep = 2 * p$primaryStep)
  expect_gt(foundShare(narrow), 0.8)
  expect_gt(foundShare(narrow), foundShare(wide) + 0.1)
  # The region search's regions narrow too: their centroids lie nearer the
  # true peaks', and they take in less of the background between them.
  regions <- suggestedParameters(crowded, "peakRegions")
  expect_match(attr(regions, "reasons")[["maxPrimaryRadius"]], "^3 primary spreads.*: peaks crowd")
  narrowRegions <- peakRegions(crowded)
  wideRegions <- peakRegions(crowded, regions, maxPrimaryRadius = 2 * regions$maxPrimaryRadius,
                             primaryStep = 2 * regions$primaryStep)
  expect_gt(foundShare(narrowRegions), foundShare(wideRegions) + 0.05)
  expect_lt(mean(peakLabels(narrowRegions, crowded) > 0L),
            mean(peakLabels(wideRegions, crowded) > 0L))
  # Peaks that do not crowd keep the widths of the widest peaks.
  for (method in c("densityPeaks", "peakRegions")) {
    expect_false(any(grepl("crowd", attr(suggestedParameters(spread, method), "reasons"))))
  }
  expect_match(attr(suggestedParameters(spread), "reasons")[["primaryHalfWidth"]],
               "^4 primary spreads of the widest peaks, on the root scale$")
})

test_that("the crowding check counts neighbours beyond a feature's width, inside the points it searched", {
  share <- function(root, secondary, lower = 0, upper = 100) {
    Tolvek:::neighbouredShare(root, secondary, b = 0.5, c = 5, lower, upper)
  }
  root <- c(10, 10.3, 12, 14, 14.05, 20)
  # 10 and 10.3 are neighbours; 14 and 14.05 are pieces of one feature.
  expect_equal(share(root, numeric(6)), list(share = 2 / 6, peaks = 6L))
  expect_equal(share(root, c(0, 100, 0, 0, 0, 0))$share, 0)
  # A peak within two half-widths of the searched points' edge is not
  # counted: its neighbours beyond the edge were not searched.
  expect_equal(share(root, numeric(6), lower = 9.2), list(share = 1 / 5, peaks = 5L))
  expect_equal(share(root, numeric(6), lower = c(0, 13), upper = c(11.5, 100))$share, 2 / 5)
  # A large sample is searched in runs of consecutive points, each with its
  # extent; a run is cut where the sample's strips leave a gap.
  sample <- list(x = seq(0, 999), run = rep(1:2, c(340, 660)))
  part <- Tolvek:::crowdingPart(sample, limit = 100L, blocks = 4L)
  expect_false(is.unsorted(part$rows, strictly = TRUE))
  expect_length(part$rows, 100)
  expect_equal(part$lower, c(0, 325, 340, 650, 975))
  expect_equal(part$upper, c(24, 339, 349, 674, 999))
})

test_that("the peaks stay the same with the secondary coordinate in other units or the primary one scaled", {
  cloud <- simulateCloud(30000, seed = 9)
  minutes <- transform(cloud, secondary = secondary / 60)
  scaled <- transform(cloud, primary = primary * 1000)
  sameShare <- function(a, b) {
    length(intersect(a$seedIndex, b$seedIndex)) / max(nrow(a), nrow(b))
  }
  for (method in c("densityPeaks", "peakRegions")) {
    search <- get(method)
    reference <- search(cloud)
    expect_gte(sameShare(reference, search(minutes)), 0.95)
    expect_gte(sameShare(reference, search(scaled)), 0.95)
    # Parameters converted by hand rather than suggested anew.
    p <- suggestedParameters(cloud, method)
    converted <- p
    secondaryNames <- intersect(c("secondaryHalfWidth", "maxSecondaryRadius",
                                  "maxSecondaryStep"), names(p))
    converted[secondaryNames] <- lapply(p[secondaryNames], function(value) value / 60)
    expect_gte(sameShare(reference, search(minutes, converted)), 0.95)
  }
})

test_that("the suggestion's steps never fail on tied primary coordinates", {
  # 600 points share one primary coordinate: the local spacing there is 0.
  cloud <- withSeed(2, data.frame(
    primary = c(rep(500, 600), stats::runif(3000, 100, 1000)),
    secondary = c(seq(0, 1200, length.out = 600), stats::runif(3000, 0, 1200)),
    intensity = c(stats::rexp(600, 1e-3), stats::rexp(3000, 1e-2))))
  for (method in c("densityPeaks", "peakRegions")) {
    p <- suggestedParameters(cloud, method)
    expect_s3_class(get(method)(cloud, p), "tolvek_peaks")
    expect_s3_class(get(method)(cloud, p, maxSecondaryStep = 5), "tolvek_peaks")
  }
})

test_that("a sampled suggestion agrees with the one from the whole cloud", {
  cloud <- simulateCloud(4e5, seed = 4)
  readIn <- lapply(as.list(cloud), as.double)
  for (method in c("densityPeaks", "peakRegions")) {
    whole <- Tolvek:::suggestionFor(readIn, method)
    sampled <- Tolvek:::suggestionFor(readIn, method, sampleLimit = 1e5)
    used <- attr(sampled, "sample")
    expect_lt(used[["used"]], 2e5)
    expect_equal(unclass(sampled)[names(whole)], unclass(whole)[names(whole)],
                 tolerance = 0.2, ignore_attr = TRUE)
  }
})

test_that("a batch with no parameters takes each cloud's own suggestion", {
  clouds <- list(a = simulateCloud(3000, seed = 1), b = simulateCloud(4000, seed = 2))
  batch <- densityPeaksBatch(clouds)
  for (name in names(clouds)) {
    expect_identical(tableOf(batch[[name]]), tableOf(densityPeaks(clouds[[name]])))
  }
})
