# Properties that every valid cloud must show, over a few hundred random
# clouds of up to 3000 points (sizes around 500 and 1000 included, where the
# secondary step changes its rule). Every cloud is drawn from its own seed,
# which labels each expectation, so a failing cloud can be rebuilt alone.

sameBits <- function(a, b) identical(a, b, num.eq = FALSE)

kSizes <- c(1L, 2L, 3L, 12L, 499L, 500L, 501L, 502L, 999L, 1000L, 1001L, 1002L,
            1500L, 2500L, 3000L)
cloudSize <- function(i) if (i <= length(kSizes)) kSizes[i] else sample.int(1200L, 1)

# Coordinates and intensities in one of three shapes: uniform scatter,
# Gaussian blobs (regions grow and meet), and a coarse grid with many equal
# coordinates and intensities.
drawCloud <- function(n) {
  shape <- sample(c("uniform", "blobs", "grid"), 1)
  if (shape == "grid") {
    primary <- sample(0:60, n, replace = TRUE) / 2
    secondary <- sample(0:20, n, replace = TRUE) / 4
    intensity <- as.double(sample(1:6, n, replace = TRUE))
  } else if (shape == "blobs") {
    k <- sample.int(8, 1)
    centre <- sample.int(k, n, replace = TRUE)
    cp <- runif(k, 0, 30)
    cs <- runif(k, 0, 5)
    primary <- cp[centre] + rnorm(n, sd = 1)
    secondary <- cs[centre] + rnorm(n, sd = 0.5)
    intensity <- runif(k, 5, 50)[centre] *
      exp(-((primary - cp[centre])^2 + (secondary - cs[centre])^2)) + runif(n)
  } else {
    primary <- runif(n, 0, 30)
    secondary <- runif(n, 0, 5)
    intensity <- rexp(n)
  }
  list(primary = primary, secondary = secondary, intensity = intensity, shape = shape)
}

# Radius limits and steps under which growth ends: positive steps, finite
# limits (negative ones switch an axis off), and above 500 points a
# maxSecondaryStep over 5, so that every derived secondary step is at least 5.
drawGrowth <- function(n, primaryScale) {
  maxPrimaryRadius <- if (runif(1) < 0.1) -1 else runif(1, 0, primaryScale)
  maxSecondaryRadius <- if (runif(1) < 0.1) -1 else runif(1, 0, 3)
  list(maxPrimaryRadius = maxPrimaryRadius,
       maxSecondaryRadius = maxSecondaryRadius,
       primaryStep = max(maxPrimaryRadius, 0.1) / sample.int(10, 1),
       maxSecondaryStep = if (n > 500) runif(1, 5.5, 30) else runif(1, 0.2, 6))
}

findPeakOn <- function(cloud, growth, threshold) {
  intensity <- cloud$intensity + 0
  flags <- integer(length(intensity))
  table <- callFindPeak(intensity, cloud$primary, cloud$secondary, flags,
                        growth$maxPrimaryRadius, growth$maxSecondaryRadius,
                        growth$primaryStep, growth$maxSecondaryStep, threshold)
  list(table = table, intensity = intensity, flags = flags)
}

densityOn <- function(cloud, p) {
  n <- length(cloud$primary)
  upper <- integer(n)
  lower <- rep(1L, n)
  flags <- integer(n)
  table <- callDensity(cloud$primary, cloud$secondary, cloud$intensity, upper,
                       lower, flags, p$logNormalizer, p$primaryHalfWidth,
                       p$secondaryHalfWidth, p$maxPrimaryRadius,
                       p$maxSecondaryRadius, p$primaryStep, p$maxSecondaryStep,
                       p$seedThreshold, p$transformPower)
  list(table = table, upper = upper, lower = lower, flags = flags)
}

kFindPeakClouds <- 200L
kDensityClouds <- 120L

test_that("FindPeak: seeds, flags, extents and claim marks hold on random clouds", {
  for (i in seq_len(kFindPeakClouds)) {
    seed <- 5000L + i
    withSeed(seed, {
      n <- cloudSize(i)
      cloud <- drawCloud(n)
      o <- order(cloud$primary)
      cloud[1:3] <- lapply(cloud[1:3], `[`, o)
      growth <- drawGrowth(n, 5)
      threshold <- quantile(cloud$intensity, runif(1, 0.2, 0.95), names = FALSE)
    })
    label <- sprintf("cloud seed %d (n = %d, %s)", seed, n, cloud$shape)
    out <- findPeakOn(cloud, growth, threshold)
    table <- out$table

    expect_true(is.double(table) && is.null(attributes(table)) &&
                  length(table) %% 5 == 0, label = label)
    rows <- length(table) %/% 5
    peaks <- matrix(table, ncol = 5)
    seeds <- peaks[, 1]
    expect_true(all(seeds == floor(seeds) & seeds >= 0 & seeds < n) &&
                  !anyDuplicated(seeds), label = paste(label, "seed indices"))
    expect_identical(which(out$flags == 1L), sort(as.integer(seeds) + 1L),
                     label = paste(label, "flags at the seeds"))
    expect_true(all(out$flags %in% c(0L, 1L)), label = paste(label, "flags elsewhere"))
    extents <- peaks[, 2:5]
    expect_true(all(is.finite(extents) & extents >= 0), label = paste(label, "extents"))

    # -1 exactly where a point was claimed, the original bits elsewhere;
    # every queued point ends as a seed or claimed.
    claimed <- out$intensity == -1
    expect_true(sameBits(out$intensity[!claimed], cloud$intensity[!claimed]),
                label = paste(label, "unclaimed intensities"))
    expect_true(all(claimed[seeds + 1]), label = paste(label, "seeds claimed"))
    expect_true(all(claimed[cloud$intensity > threshold]),
                label = paste(label, "queued points claimed"))
    expect_false(is.unsorted(rev(cloud$intensity[seeds + 1])),
                 label = paste(label, "seeds by descending intensity"))

    again <- findPeakOn(cloud, growth, threshold)
    expect_true(sameBits(again, out), label = paste(label, "repeated call"))
  }
})

test_that("calculateDensity: table, bounds and flags agree and do not depend on input order", {
  for (i in seq_len(kDensityClouds)) {
    seed <- 9000L + i
    withSeed(seed, {
      n <- cloudSize(i)
      cloud <- drawCloud(n)
      cloud$primary <- cloud$primary + 1 + runif(n, 0, 1e-6)  # positive, distinct
      m <- sample(c(1L, 1L, 2L, 3L), 1)
      rootSpan <- diff(range(cloud$primary^(1 / m)))
      growth <- drawGrowth(n, 20)
      p <- c(list(logNormalizer = sample(c(0, 1.5), 1),
                  primaryHalfWidth = rootSpan * runif(1, 0.002, 0.05),
                  secondaryHalfWidth = runif(1, 0.2, 3),
                  seedThreshold = runif(1, 0, 0.5), transformPower = m),
             growth)
      perm <- sample.int(n)
    })
    label <- sprintf("cloud seed %d (n = %d, %s, m = %d)", seed, n, cloud$shape, m)
    expect_false(anyDuplicated(cloud$primary) > 0, label = label)
    inputs <- lapply(cloud[1:3], function(x) x + 0)
    out <- densityOn(cloud, p)
    table <- out$table

    expect_true(is.double(table) && is.null(attributes(table)) &&
                  length(table) %% 7 == 0, label = label)
    rows <- length(table) %/% 7
    expect_true(rows <= n, label = label)
    peaks <- matrix(table, ncol = 7)
    expect_true(all(is.finite(peaks[, 3:7]) & peaks[, 3:7] >= 0),
                label = paste(label, "extents and densities"))
    expect_true(sameBits(cloud[1:3], inputs), label = paste(label, "inputs untouched"))

    # The flags mark the seeds by sorted position; the rows report them.
    expect_true(all(out$flags %in% c(0L, 1L)) && sum(out$flags) == rows,
                label = paste(label, "one flag per row"))
    o <- order(cloud$primary)
    flagged <- which(out$flags == 1L)
    expect_true(sameBits(sort(peaks[, 2]), sort(cloud$secondary[o][flagged])),
                label = paste(label, "seed secondary coordinates"))
    expect_equal(sort(peaks[, 1]), sort(cloud$primary[o][flagged]^(1 / m)),
                 tolerance = 1e-9, label = paste(label, "seed positions on the root scale"))

    if (n >= 2) {
      expect_true(!is.unsorted(out$upper) && all(out$upper >= 1L & out$upper <= n - 1L),
                  label = paste(label, "window ends"))
      expect_true(all(out$lower >= 1L & out$lower <= n) && out$lower[n] == n,
                  label = paste(label, "lower marks"))
    }

    shuffled <- lapply(cloud[1:3], `[`, perm)
    permuted <- densityOn(shuffled, p)
    expect_true(sameBits(permuted, out), label = paste(label, "permuted input"))
    again <- densityOn(cloud, p)
    expect_true(sameBits(again, out), label = paste(label, "repeated call"))
  }
})

cat(sprintf("\ninvariants: %d clouds (%d FindPeak, %d calculateDensity)\n",
            kFindPeakClouds + kDensityClouds, kFindPeakClouds, kDensityClouds))
