# Three traces along the secondary coordinate, each at one primary
# coordinate: one tailing (cut into pieces by a small secondary radius), two
# peaks with a deep valley between them, and a trace over the whole
# secondary range whose intensity rises and falls.
threeTraces <- function() {
  s <- 0:40
  tailing <- data.frame(primary = 500 + 1e-6 * sin(s), secondary = s,
                        intensity = 1000 * exp(-s / 12) + 10)
  s <- 0:36
  twin <- data.frame(primary = 600 + 1e-6 * cos(s), secondary = s,
                     intensity = 1000 * exp(-(s - 10)^2 / 8) +
                       1000 * exp(-(s - 26)^2 / 8) + 1)
  s <- 0:100
  persistent <- data.frame(primary = 700 + 1e-6 * sin(2 * s), secondary = s,
                           intensity = 100 + 50 * sin(s / 3))
  rbind(tailing, twin, persistent)
}
threeTraceParameters <- list(maxPrimaryRadius = 0.01, maxSecondaryRadius = 6,
                             primaryStep = 0.02, maxSecondaryStep = 2,
                             seedThreshold = 5)

# The member columns recomputed from the labels, point by point.
membersByLabel <- function(peaks, cloud) {
  label <- peakLabels(peaks, cloud)
  rows <- lapply(seq_len(nrow(peaks)), function(k) {
    p <- cloud[label == k, ]
    if (!nrow(p)) return(data.frame(members = 0L, area = NA_real_))
    apex <- which.max(p$intensity)
    data.frame(members = nrow(p),
               centroidPrimary = sum(p$intensity * p$primary) / sum(p$intensity),
               centroidSecondary = sum(p$intensity * p$secondary) / sum(p$intensity),
               apexPrimary = p$primary[apex], apexSecondary = p$secondary[apex],
               area = sum(p$intensity),
               memberPrimaryMin = min(p$primary), memberPrimaryMax = max(p$primary),
               memberSecondaryMin = min(p$secondary),
               memberSecondaryMax = max(p$secondary))
  })
  list(label = label, table = do.call(rbind, lapply(rows, function(r) {
    r[setdiff(names(rows[[1]]), names(r))] <- NA_real_
    r[names(rows[[1]])]
  })))
}

test_that("the members' columns summarise exactly the points peakLabels() gives them", {
  cloud <- simulateCloud(4000, seed = 7)
  cases <- list(
    list(method = "densityPeaks", cloud = cloud),
    list(method = "peakRegions", cloud = cloud),
    list(method = "peakRegions", cloud = threeTraces(), parameters = threeTraceParameters))
  for (case in cases) {
    parameters <- if (is.null(case$parameters)) {
      suggestedParameters(case$cloud, case$method)
    } else case$parameters
    for (merge in c(TRUE, FALSE)) {
      what <- paste(case$method, nrow(case$cloud), "merge", merge)
      peaks <- do.call(case$method, c(list(case$cloud), parameters, merge = merge))
      expected <- membersByLabel(peaks, case$cloud)
      # Every point belongs to at most one peak, so labels and counts agree.
      expect_identical(tabulate(expected$label, nrow(peaks)), peaks$members, label = what)
      columns <- names(expected$table)
      expect_equal(as.data.frame(peaks)[columns], expected$table, label = what)
      # The same labels whatever the order of the points.
      shuffled <- withSeed(1, sample.int(nrow(case$cloud)))
      expect_identical(peakLabels(peaks, case$cloud[shuffled, ]), expected$label[shuffled],
                       label = what)
    }
  }
})

test_that("a peak narrower than the primary step gets its points, not only its seed", {
  # Every peak of the simulated cloud is narrower than the step, so the
  # routine's boxes have no primary width; the members hold nearly all of a
  # peak's 36 points and little background.
  cloud <- simulateCloud(20000, seed = 3, peakShare = 0.3)
  truth <- attr(cloud, "peaks")
  for (method in c("densityPeaks", "peakRegions")) {
    peaks <- do.call(method, c(list(cloud), suggestedParameters(cloud, method)))
    expect_gt(mean(peaks$primaryMax - peaks$primaryMin == 0), 0.25, label = method)
    label <- peakLabels(peaks, cloud)
    nearest <- vapply(seq_len(nrow(truth)), function(t) {
      onPeak <- abs(cloud$primary / truth$primary[t] - 1) < 2e-5 &
        abs(cloud$secondary - truth$secondary[t]) <= 9
      held <- label[onPeak]
      if (!any(held > 0L)) return(0)
      max(tabulate(held[held > 0L])) / sum(onPeak)
    }, numeric(1))
    expect_gt(stats::median(nearest), 0.95, label = method)
    expect_gt(sum(peaks$members), 0.9 * 0.3 * nrow(cloud), label = method)
    expect_lt(sum(peaks$members), 1.2 * 0.3 * nrow(cloud), label = method)
    # Along the primary coordinate, where a peak's points scatter, the
    # centroid sits closer to the true centre than the seed does.
    strong <- seq_len(min(50, nrow(peaks)))
    t <- vapply(strong, function(k) {
      which.min(abs(truth$primary / peaks$centroidPrimary[k] - 1) +
                  abs(truth$secondary - peaks$centroidSecondary[k]) / 1e4)
    }, integer(1))
    expect_lt(mean(abs(peaks$centroidPrimary[strong] - truth$primary[t])),
              0.5 * mean(abs(peaks$primary[strong] - truth$primary[t])), label = method)
  }
})

test_that("pieces of one feature merge; a clear valley keeps peaks apart; a persistent trace is one peak", {
  cloud <- threeTraces()
  pieces <- do.call(peakRegions, c(list(cloud), threeTraceParameters, merge = FALSE,
                                   minMembers = 1))
  merged <- do.call(peakRegions, c(list(cloud), threeTraceParameters, minMembers = 1))
  onTrace <- function(peaks, at) round(peaks$primary) == at
  # Without merging the small radius cuts the tailing and persistent traces.
  expect_gt(sum(onTrace(pieces, 500)), 2)
  expect_gt(sum(onTrace(pieces, 700)), 5)
  expect_true(all(pieces$pieces == 1L) && !any(pieces$persistent))
  # Merged: one peak per tailing trace, holding all its points; the twin
  # peaks stay two; the persistent trace is one flagged peak.
  expect_identical(sum(onTrace(merged, 500)), 1L)
  expect_identical(merged$members[onTrace(merged, 500)], 41L)
  expect_identical(merged$pieces[onTrace(merged, 500)], sum(onTrace(pieces, 500)))
  expect_false(merged$persistent[onTrace(merged, 500)])
  expect_identical(sum(onTrace(merged, 600)), 2L)
  expect_identical(merged$members[onTrace(merged, 600)], pieces$members[onTrace(pieces, 600)])
  expect_identical(sum(onTrace(merged, 700)), 1L)
  expect_true(merged$persistent[onTrace(merged, 700)])
  expect_identical(merged$members[onTrace(merged, 700)], 101L)
  # The routine's columns of a merged peak are those of its strongest piece.
  routine <- c("seedIndex", "primary", "secondary", "intensity", "primaryMin",
               "primaryMax", "secondaryMin", "secondaryMax", "boxPoints")
  expect_identical(as.data.frame(merged)[routine],
                   as.data.frame(pieces)[match(merged$seedIndex, pieces$seedIndex), routine],
                   ignore_attr = TRUE)
  expect_identical(sum(merged$pieces), nrow(pieces))
  # Every point labelled by the pieces is labelled by the merged peaks too.
  expect_true(all(peakLabels(merged, cloud)[peakLabels(pieces, cloud) > 0L] > 0L))
})

test_that("a weak trace present all along, in gapped pieces, is one persistent peak; peaks lined up over nothing stay apart", {
  # A strong trace over the whole secondary range, a weak one beside it
  # present in every scan but above the threshold only in three bumps, and
  # the same three bumps at a third primary coordinate with no points between.
  s <- 0:100
  bumps <- 1 + 40 * (exp(-(s - 10)^2 / 6) + exp(-(s - 50)^2 / 6) + exp(-(s - 90)^2 / 6))
  weak <- data.frame(primary = 701 + 1e-6 * cos(s), secondary = s, intensity = bumps)
  lined <- data.frame(primary = 702, secondary = s, intensity = bumps)[bumps > 3, ]
  cloud <- rbind(data.frame(primary = 700 + 1e-6 * sin(2 * s), secondary = s,
                            intensity = 100 + 50 * sin(s / 3)),
                 weak, lined)
  pieces <- do.call(peakRegions, c(list(cloud), threeTraceParameters, merge = FALSE))
  merged <- do.call(peakRegions, c(list(cloud), threeTraceParameters))
  onTrace <- function(peaks, at) round(peaks$primary) == at
  # The weak trace's pieces lie far apart, much further than the growth step.
  weakPieces <- pieces[onTrace(pieces, 701), ]
  weakPieces <- weakPieces[order(weakPieces$secondary), ]
  expect_identical(nrow(weakPieces), 3L)
  expect_true(all(weakPieces$secondaryMin[-1] - weakPieces$secondaryMax[-3] >
                    5 * threeTraceParameters$maxSecondaryStep))
  # Merged, they are one persistent peak holding the trace from its first
  # piece to its last, gaps included.
  expect_identical(sum(onTrace(merged, 701)), 1L)
  one <- merged[onTrace(merged, 701), ]
  expect_true(one$persistent)
  expect_identical(one$pieces, 3L)
  expect_true(one$memberSecondaryMin <= min(weakPieces$secondary) &&
                one$memberSecondaryMax >= max(weakPieces$secondary))
  spanned <- weak$secondary >= one$memberSecondaryMin &
    weak$secondary <= one$memberSecondaryMax
  expect_identical(one$members, sum(spanned))
  labels <- peakLabels(merged, cloud)[nrow(cloud) - nrow(lined) - nrow(weak) + which(spanned)]
  expect_true(all(labels == which(onTrace(merged, 701))))
  # Lined-up peaks with nothing between them stay three peaks, not persistent.
  expect_identical(sum(onTrace(merged, 702)), 3L)
  expect_false(any(merged$persistent[onTrace(merged, 702)]))
  expect_identical(sort(merged$members[onTrace(merged, 702)]),
                   sort(pieces$members[onTrace(pieces, 702)]))
})

test_that("a faint trace present all run long but above the threshold once is one persistent peak; in a background as dense, it is not", {
  # Beside a strong trace, a faint one in four scans of five that rises
  # above the threshold in one bump only, and the same bump alone.
  s <- 0:100
  bump <- 1 + 40 * exp(-(s - 50)^2 / 6)
  faint <- data.frame(primary = 701 + 1e-6 * cos(s), secondary = s,
                      intensity = bump)[s %% 5 != 0 | s == 50, ]
  alone <- data.frame(primary = 702, secondary = s, intensity = bump)[bump > 3, ]
  strong <- data.frame(primary = 700 + 1e-6 * sin(2 * s), secondary = s,
                       intensity = 100 + 50 * sin(s / 3))
  cloud <- rbind(strong, faint, alone)
  peaks <- do.call(peakRegions, c(list(cloud), threeTraceParameters))
  onTrace <- function(peaks, at) round(peaks$primary) == at
  one <- peaks[onTrace(peaks, 701), ]
  expect_identical(nrow(one), 1L)
  expect_true(one$persistent)
  expect_identical(one$pieces, 1L)
  expect_identical(one$members, nrow(faint))
  expect_equal(c(one$memberSecondaryMin, one$memberSecondaryMax), c(1, 99))
  expect_true(all(peakLabels(peaks, cloud)[nrow(strong) + seq_len(nrow(faint))] ==
                    which(onTrace(peaks, 701))))
  lone <- peaks[onTrace(peaks, 702), ]
  expect_false(lone$persistent)
  expect_identical(lone$members, nrow(alone))
  # Background points in every scan, as many per window beside the trace as
  # on it: the trace no longer stands out, and its peak keeps to its bump.
  background <- expand.grid(primary = 701 + seq(-0.095, 0.095, by = 0.01), secondary = s)
  crowded <- rbind(cloud, data.frame(background, intensity = 1))
  peaks <- do.call(peakRegions, c(list(crowded), threeTraceParameters))
  one <- peaks[onTrace(peaks, 701), ]
  expect_false(one$persistent)
  expect_lt(one$memberSecondaryMax - one$memberSecondaryMin, 20)
  # In a cloud of one secondary coordinate no trace lasts a run.
  flat <- data.frame(primary = c(701 + 1e-4 * sin(1:50), 702 + 1e-4 * cos(1:50)),
                     secondary = 5, intensity = 10 + 1:100)
  peaks <- do.call(peakRegions, c(list(flat), threeTraceParameters))
  expect_identical(nrow(peaks), 2L)
  expect_false(any(peaks$persistent))
})

test_that("neighbouring peaks in a staircase across the run stay apart and take in no background", {
  # Ten short peaks, each a little further along the primary coordinate than
  # the last (further than a member window, within the whole reach) and
  # touching the next along the secondary one, with no valley between them:
  # a crowded cloud's neighbours, chained across the run. Faint background
  # points lie between the steps, outside every peak's window.
  s <- 0:10
  steps <- do.call(rbind, lapply(0:9, function(j) {
    data.frame(primary = 800 + 0.012 * j, secondary = 10 * j + s,
               intensity = 100 + 10 * exp(-(s - 5)^2 / 8))
  }))
  between <- data.frame(primary = 800 + 0.012 * (0:8) + 0.006,
                        secondary = 10 * (0:8) + 5, intensity = 1)
  cloud <- rbind(steps, between)
  peaks <- do.call(peakRegions, c(list(cloud), threeTraceParameters))
  step <- round((peaks$primary - 800) / 0.012)
  expect_identical(sort(step), as.numeric(0:9))
  expect_false(any(peaks$persistent))
  # Each peak holds points of its own step only, and no background point.
  expect_true(all(peaks$memberPrimaryMax - peaks$memberPrimaryMin < 1e-9))
  label <- peakLabels(peaks, cloud)
  expect_true(all(label[nrow(steps) + seq_len(nrow(between))] == 0L))
})

test_that("the members are the same whatever the secondary unit", {
  # Secondary coordinates on a scan grid put points exactly on box edges;
  # brought back to the caller's units an edge can round past such a point,
  # differently in seconds than in minutes.
  seconds <- simulateCloud(3000, seed = 1)
  seconds$secondary <- round(seconds$secondary / 0.73) * 0.73
  minutes <- seconds
  minutes$secondary <- minutes$secondary / 60
  inSeconds <- suggestedParameters(seconds, "peakRegions")
  inMinutes <- inSeconds
  for (name in c("maxSecondaryRadius", "maxSecondaryStep")) {
    inMinutes[[name]] <- inSeconds[[name]] / 60
  }
  for (merge in c(FALSE, TRUE)) {
    a <- peakRegions(seconds, inSeconds, merge = merge)
    b <- peakRegions(minutes, inMinutes, merge = merge)
    expect_identical(b$seedIndex, a$seedIndex)
    expect_identical(b$members, a$members)
    expect_identical(b$area, a$area)
    expect_identical(peakLabels(b, minutes), peakLabels(a, seconds))
  }
})

test_that("merge must be TRUE or FALSE", {
  for (bad in list(NA, "yes", c(TRUE, FALSE), 1)) {
    expect_error(searchTwelve(merge = bad), "`merge` must be TRUE or FALSE")
    expect_error(searchNine(merge = bad), "`merge` must be TRUE or FALSE")
  }
})

test_that("the members hold a peak's scatter but not the background its reach spans", {
  # One trace at primary 500, scattered by up to 0.001, whose apex lies off
  # its centre, and two faint points beside the apex: one four tenths of the
  # search's primary reach away (inside the first window, well outside the
  # trace's scatter), one three quarters of it away.
  s <- 0:20
  trace <- data.frame(primary = 500 + 1e-3 * sin(s), secondary = s,
                      intensity = 1000 * exp(-(s - 10)^2 / 18))
  beside <- data.frame(primary = 500 + c(0.4, 3 / 4) * 0.01, secondary = 10,
                       intensity = 1)
  cloud <- rbind(trace, beside)
  peaks <- peakRegions(cloud, maxPrimaryRadius = 0.01, maxSecondaryRadius = 12,
                       primaryStep = 0.005, maxSecondaryStep = 2, seedThreshold = 5)
  expect_identical(nrow(peaks), 1L)
  expect_identical(peakLabels(peaks, cloud), c(rep(1L, 21), 0L, 0L))
  expect_identical(peaks$members, 21L)
  expect_identical(c(peaks$memberPrimaryMin, peaks$memberPrimaryMax),
                   range(trace$primary))
})

test_that("a density peak's members reach three of its spreads, as the suggestion's kernel allows", {
  # One trace whose primary scatter is Gaussian with spread 0.001 (its
  # outermost points 2.4 spreads out), searched with a kernel of four
  # spreads as the suggestion makes it and a threshold that only the apex
  # passes. Its window, three quarters of the kernel, holds every point of
  # the trace, where half the kernel left the outermost two out.
  spread <- 1e-3
  s <- 0:60
  # The apex lies on the centre, the widest scatter beside it.
  quantiles <- qnorm(ppoints(61))
  byDistance <- quantiles[order(abs(quantiles), quantiles)]
  offset <- numeric(61)
  offset[order(abs(s - 30), s)] <- spread * c(0, rev(byDistance[-1]))
  trace <- data.frame(primary = 500 + offset, secondary = s,
                      intensity = 1000 * exp(-(s - 30)^2 / 200) + 10)
  peaks <- densityPeaks(trace, logNormalizer = 0, primaryHalfWidth = 4 * spread,
                        secondaryHalfWidth = 30, transformPower = 1, seedThreshold = 1000,
                        maxPrimaryRadius = 0.01, maxSecondaryRadius = 60,
                        primaryStep = 0.005, maxSecondaryStep = 6, merge = FALSE)
  expect_identical(peaks$primary[1], 500)
  expect_identical(peaks$members[1], 61L)
  expect_identical(peakLabels(peaks, trace), rep(1L, 61))
  expect_identical(c(peaks$memberPrimaryMin[1], peaks$memberPrimaryMax[1]),
                   range(trace$primary))
})

test_that("where peaks crowd, background stays out of the members and the peaks' points stay in", {
  # As many peaks and background points per unit of area as 10^6 points
  # over primary 500 to 600 and secondary 0 to 1200. Windows of the whole
  # reach labelled 8 % (densityPeaks) and 10 % (peakRegions) of this
  # background; the members' windows of three spreads 3.4 % for either.
  cloud <- simulateCloud(5e4, seed = 7, primaryRange = c(500, 510),
                         secondaryRange = c(0, 600))
  truth <- attr(cloud, "peaks")
  # A true peak's 36 points lie at its secondary centre plus whole steps of
  # 0.5, close to its primary centre.
  steps <- (0:35 - 18) * 0.5
  truePeak <- integer(nrow(cloud))
  for (t in seq_len(nrow(truth))) {
    near <- which(abs(cloud$primary / truth$primary[t] - 1) < 2e-5)
    truePeak[near[cloud$secondary[near] %in% (truth$secondary[t] + steps)]] <- t
  }
  expect_identical(sum(truePeak > 0L), 36L * nrow(truth))
  for (method in c("densityPeaks", "peakRegions")) {
    label <- peakLabels(get(method)(cloud), cloud)
    onPeak <- truePeak > 0L
    held <- tapply(label[onPeak], truePeak[onPeak], function(l) {
      if (any(l > 0L)) max(tabulate(l)) / length(l) else 0
    })
    expect_lt(mean(label[!onPeak] > 0L), if (method == "densityPeaks") 0.06 else 0.07,
              label = method)
    expect_gt(mean(held), 0.9, label = method)
  }
})

test_that("pieces chained along a whole run join into one group, each at its smallest piece", {
  connectedGroups <- getFromNamespace("connectedGroups", "Tolvek")
  # Breadth-first components as the reference.
  reference <- function(k, a, b) {
    group <- integer(k)
    neighbours <- split(c(b, a), factor(c(a, b), levels = seq_len(k)))
    for (start in seq_len(k)) {
      if (group[start]) next
      queue <- start
      group[start] <- start
      while (length(queue)) {
        near <- unlist(neighbours[queue], use.names = FALSE)
        queue <- near[!group[near]]
        queue <- unique(queue)
        group[queue] <- start
      }
    }
    group
  }
  set.seed(11)
  for (trial in 1:40) {
    k <- sample(1:60, 1)
    m <- sample(0:80, 1)
    a <- sample.int(k, m, TRUE)
    b <- sample.int(k, m, TRUE)
    expect_identical(connectedGroups(k, a, b), reference(k, a, b))
  }
  # A chain of 20,000 pieces linked in shuffled order: hooking one link per
  # round would take a round per piece.
  k <- 20000L
  chain <- sample.int(k)
  expect_identical(connectedGroups(k, chain[-k], chain[-1L]), rep.int(1L, k))
})

test_that("an empty piece joins the peak whose window holds its seed on the routine's secondary scale", {
  absorbEmptyPeaks <- getFromNamespace("absorbEmptyPeaks", "Tolvek")
  # Peak 2 has no members of its own; its seed lies in peak 1's window. The
  # windows' secondary ranges are on the routine's scale, the secondary
  # coordinate times 0.5 (caller's range 0 to 40 for peak 1).
  table <- data.frame(primary = c(500, 500.001), secondary = c(10, 30),
                      members = c(12L, 0L), pieces = c(1L, 1L), persistent = FALSE)
  windows <- list(primaryMin = c(499.99, 499.99), primaryMax = c(500.01, 500.01),
                  secondaryMin = c(0, 25), secondaryMax = c(40, 35),
                  secondaryKeyMin = c(0, 12.5), secondaryKeyMax = c(20, 17.5))
  kept <- absorbEmptyPeaks(table, windows, secondaryFactor = 0.5)
  expect_identical(attr(kept, "kept"), c(TRUE, FALSE))
  expect_identical(kept$pieces, 2L)
})

test_that("peaks of too few members are left out and their points go to later peaks", {
  # A trace of 20 points and, far from it, one bright lone point that seeds
  # first: with the default minMembers it is no peak.
  cloud <- data.frame(primary = c(rep(100, 20), 150),
                      secondary = c(seq(0, 19), 500),
                      intensity = c(100 + 10 * dnorm(seq(-9.5, 9.5), sd = 4), 1000))
  parameters <- list(maxPrimaryRadius = 0.01, maxSecondaryRadius = 30, primaryStep = 0.005,
                     maxSecondaryStep = 2, seedThreshold = 50)
  kept <- do.call(peakRegions, c(list(cloud), parameters, minMembers = 1))
  expect_identical(sort(kept$members), c(1L, 20L))
  filtered <- do.call(peakRegions, c(list(cloud), parameters))
  expect_identical(filtered$members, 20L)
  expect_identical(peakLabels(filtered, cloud), c(rep(1L, 20), 0L))
  expect_match(capture.output(print(summary(filtered))),
               "^1 peak with fewer than 5 members left out\\.$", all = FALSE)
  expect_false(any(grepl("left out", capture.output(print(summary(kept))))))
  # A crowded cloud where many bright background points seed regions, and
  # a point of one left out lies in a later peak's window and goes to it:
  # the members still are exactly the points that peakLabels() finds in the
  # member extents.
  crowded <- simulateCloud(1e5, seed = 8, primaryRange = c(500, 510))
  peaks <- peakRegions(crowded)
  expect_gt(summary(peaks)$fewMembers[["peaks"]], nrow(peaks))
  expect_identical(tabulate(peakLabels(peaks, crowded), nrow(peaks)), peaks$members)
  expect_true(all(peaks$members >= 5L))
  # A search whose every peak is left out says so, for either method.
  lone <- do.call(peakRegions, c(list(cloud[21, ]), parameters))
  expect_identical(nrow(lone), 0L)
  expect_match(capture.output(print(lone)), "the 1 peak found had fewer than 5 members",
               all = FALSE)
  density <- densityPeaks(cloud, logNormalizer = 0, primaryHalfWidth = 0.01,
                          secondaryHalfWidth = 5, maxPrimaryRadius = 0.01,
                          maxSecondaryRadius = 30, primaryStep = 0.005, maxSecondaryStep = 6,
                          seedThreshold = 0, transformPower = 1, minMembers = 50)
  expect_identical(nrow(density), 0L)
  expect_match(attr(density, "noPeak"), "^the [0-9]+ peaks? found had fewer than 50 members")
  for (bad in list(0, 2.5, NA, "3")) {
    expect_error(do.call(peakRegions, c(list(cloud), parameters, minMembers = list(bad))),
                 "minMembers")
  }
})
