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

searchTwelve <- function(points = twelvePoints(), ...) {
  do.call(peakRegions, c(list(points), modifyList(twelvePointParameters, list(...))))
}
searchNine <- function(points = ninePoints(), ...) {
  do.call(densityPeaks, c(list(points), modifyList(ninePointParameters, list(...))))
}

# Evaluates `expression` under a fixed seed and leaves the session's
# random-number state as it was.
withSeed <- function(seed, expression) {
  restoreRandomState <- Tolvek:::saveRandomState()
  on.exit(restoreRandomState(), add = TRUE)
  set.seed(seed)
  expression
}
