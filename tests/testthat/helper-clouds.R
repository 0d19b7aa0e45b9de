# The worked clouds of helper-calls.R as tables, with the parameters under
# which their results are known.
twelvePoints <- function() {
  as.data.frame(twelvePointCloud()[c("primary", "secondary", "intensity")])
}
twelvePointParameters <- list(maxPrimaryRadius = 2, maxSecondaryRadius = 2,
                              primaryStep = 0.5, maxSecondaryStep = 1,
                              seedThreshold = 3)

ninePoints <- function() as.data.frame(ninePointCloud())

# The primary radius and step in the cloud's units: the routine's 40 and 10
# on its 0 to 100 scale of the primary range 60 to 112.
ninePointParameters <- list(logNormalizer = 0, primaryHalfWidth = 2,
                            secondaryHalfWidth = 2, maxPrimaryRadius = 20.8,
                            maxSecondaryRadius = 3, primaryStep = 5.2,
                            maxSecondaryStep = 6, seedThreshold = 0.5,
                            transformPower = 1)

# The worked clouds' known results are the routine's own peaks, so these
# keep them unmerged.
searchTwelve <- function(points = twelvePoints(), merge = FALSE, ...) {
  do.call(peakRegions, c(list(points), modifyList(twelvePointParameters, list(...)),
                         merge = list(merge)))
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

