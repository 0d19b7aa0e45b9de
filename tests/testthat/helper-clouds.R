# The worked clouds: twelve points for the peak regions, nine for the
# density peaks, with the parameters under which their results are known.
twelvePoints <- function() {
  data.frame(primary = 0.5 * (0:11),
             secondary = c(2, 1, 4, 1, 1, 1, 3, 2, 0, 2, 3, 1),
             intensity = c(1, 3, 8, 3, 3, 1, 1, 4, 4, 3, 3, 5))
}
twelvePointParameters <- list(maxPrimaryRadius = 2, maxSecondaryRadius = 2,
                              primaryStep = 0.5, maxSecondaryStep = 1,
                              seedThreshold = 3)

ninePoints <- function() {
  data.frame(primary = c(100, 108, 110, 104, 112, 107, 60, 106, 101),
             secondary = c(2, 2, 4, 3, 4, 3, 4, 0, 3),
             intensity = c(20, 500, 100, 100, 500, 20, 50, 200, 500))
}
ninePointParameters <- list(logNormalizer = 0, primaryHalfWidth = 2,
                            secondaryHalfWidth = 2, maxPrimaryRadius = 40,
                            maxSecondaryRadius = 3, primaryStep = 10,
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
withr_seed <- function(seed, expression) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv()) else
    assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  expression
}
