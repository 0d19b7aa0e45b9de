# The worked clouds of helper-calls.R as tables, with the parameters under
# which their results are known.
twelvePoints <- function() {
  as.data.frame(twelvePointCloud()[c("primary", "secondary", "intensity")])
}
twelvePointParameters <- list(maxPrimaryRadius = 2, maxSecondaryRadius = 2,
                              primaryStep = 0.5, maxSecondaryStep = 1,
                              seedThreshold = 3)

ninePoints <- function() as.data.frame(ninePointCloud())

# The primary radius and step in the cloud's units: the routine's 10 and
# about 3.85 on its 0 to 100 scale of the primary range 60 to 112. They give
# two peaks, the second box overlapping the first.
ninePointParameters <- list(logNormalizer = 0, primaryHalfWidth = 2,
                            secondaryHalfWidth = 2, maxPrimaryRadius = 5.2,
                            maxSecondaryRadius = 3, primaryStep = 2,
                            maxSecondaryStep = 6, seedThreshold = 0.5,
                            transformPower = 1)

# The worked clouds' known results are the routine's own peaks, so these
# keep them unmerged.
searchTwelve <- function(points = twelvePoints(), merge = FALSE, ...) {
  do.call(peakRegions, c(list(points), modifyList(twelvePointParameters, list(...)),
                         merge = list(merge), minMembers = 1))
}
searchNine <- function(points = ninePoints(), merge = FALSE, ...) {
  do.call(densityPeaks, c(list(points), modifyList(ninePointParameters, list(...)),
                          merge = list(merge)))
}

# Evaluates `expression` under a fixed seed and leaves the session's
# random-number state as it was.
withSeed <- function(seed, expression) {
  restoreRandomState <- Tolvek:::saveRandomState()
  on.exit(restoreRandomState(), add = TRUE)
  set.seed(seed)
  expression
}

# A random cloud for path and thread comparisons: optional ties, a share of
# NaN coordinates and intensities (in the primary coordinate too on request),
# ordered by the primary coordinate unless asked otherwise.
randomCloud <- function(n, ties = FALSE, nanShare = 0, nanPrimary = FALSE, sorted = TRUE) {
  primary <- runif(n, 100, 110)
  secondary <- runif(n, 0, 60)
  intensity <- rexp(n, 1 / 100)
  if (ties) {
    primary <- round(primary, 1)
    secondary <- round(secondary)
    intensity <- round(intensity / 50) * 50
  }
  if (nanShare > 0) {
    if (nanPrimary) primary[runif(n) < nanShare / 4] <- NaN
    secondary[runif(n) < nanShare] <- NaN
    intensity[runif(n) < nanShare / 2] <- NaN
  }
  if (sorted) {
    o <- order(primary)
    primary <- primary[o]; secondary <- secondary[o]; intensity <- intensity[o]
  }
  list(primary = primary, secondary = secondary, intensity = intensity)
}


# The density routine's call for a cloud and parameters in the caller's
# units, worked out from the documented internal scale: the secondary
# coordinate times 9 / secondaryHalfWidth, the primary one times 1e-4 over
# the window's span at the median primary coordinate, logNormalizer moved by
# half the logarithm of that factor, and the growth's primary radius and
# step on the routine's 0 to 100 scale of the roots.
internalDensityCall <- function(cloud, parameters) {
  n <- nrow(cloud)
  m <- parameters$transformPower
  canonical <- order(cloud$primary, cloud$secondary, cloud$intensity)
  x <- cloud$primary[canonical]
  median <- x[(n + 1L) %/% 2L]
  primaryFactor <- 1e-4 / ((median^(1 / m) + parameters$primaryHalfWidth)^m - median)
  rootFactor <- primaryFactor^(1 / m)
  secondaryFactor <- 9 / parameters$secondaryHalfWidth
  x <- x * primaryFactor
  roots <- range(x)^(1 / m)
  factor <- 100 / (roots[2] - roots[1])
  low <- calculateDensity(
    x, cloud$secondary[canonical] * secondaryFactor, cloud$intensity[canonical],
    integer(n), rep(1L, n), integer(n),
    logNormalizer = parameters$logNormalizer + 0.5 * log(primaryFactor),
    primaryHalfWidth = parameters$primaryHalfWidth * rootFactor,
    secondaryHalfWidth = parameters$secondaryHalfWidth * secondaryFactor,
    maxPrimaryRadius = parameters$maxPrimaryRadius * rootFactor * factor,
    maxSecondaryRadius = parameters$maxSecondaryRadius * secondaryFactor,
    primaryStep = parameters$primaryStep * rootFactor * factor,
    maxSecondaryStep = parameters$maxSecondaryStep * secondaryFactor,
    seedThreshold = parameters$seedThreshold, transformPower = m)
  back <- low$peaks
  back[, c("primaryRoot", "lowPrimary", "highPrimary")] <-
    back[, c("primaryRoot", "lowPrimary", "highPrimary")] / rootFactor
  back[, c("secondary", "lowSecondary", "highSecondary")] <-
    back[, c("secondary", "lowSecondary", "highSecondary")] / secondaryFactor
  list(low = low, back = back, canonical = canonical)
}
