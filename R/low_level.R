#' Grow peak regions around the most intense points (low level)
#'
#' Takes every point whose intensity exceeds `seedThreshold` as a candidate
#' seed, in order of descending intensity, and grows a box-shaped region around
#' each seed that no earlier region has claimed. In every cycle the primary
#' radius grows by `primaryStep` and the secondary radius by the peak's
#' secondary step; each of the four sides of the box claims the points of its
#' newest band until it meets a point more intense than its previous band (it
#' then gives back this cycle's claims and stops) or a point of another region
#' (it then stops after the cycle).
#'
#' The routine writes its claim marks into `intensity` and its seed flags into
#' `peakFlags`. This function hands it private copies and returns them, so no
#' object of the caller changes, whatever other names are bound to it. The
#' registered routine itself, `.Call("_Tolvek_FindPeak", ...)` with the nine
#' arguments in this order, writes into the caller's own objects when
#' `intensity` is a double vector and `peakFlags` an integer vector (arguments
#' of other types are converted to a private copy first, and so are vectors
#' that R keeps in an alternative (ALTREP) representation, such as `1:n`,
#' `seq_len(n)`, `as.double(1:n)` or the result of `sort()`: writing into them
#' would leave R's own description of their values behind). Indices are
#' 0-based.
#' Use [peakRegions()] for a version that accepts any order of points and
#' returns a data frame.
#'
#' An interrupt (Ctrl-C) of the registered routine leaves in `intensity` and
#' `peakFlags` what the seeds grown by then wrote: every flagged point is a
#' seed of the uninterrupted call, and every point without the claim mark
#' keeps its intensity. Each region is whole, except that of a seed growing
#' on the calling thread when the interrupt came, which is cut short. On one
#' thread the flagged seeds are the first seeds of the queue; on several they
#' need not be, because regions that cannot meet grow at once, in whatever
#' order. This function's copies are simply dropped.
#'
#' The secondary step of a peak is `K / span + 5`, capped at
#' `maxSecondaryStep`, where `K = (maxSecondaryStep - 5) * 5 / 900` and `span`
#' is the primary distance spanned by the 500 points next to the seed; in
#' clouds of 500 points or fewer every peak uses `maxSecondaryStep`. With
#' `maxSecondaryStep` below 5 the step shrinks where points are dense and can
#' turn negative, which is refused with an error. A seed whose span is 0
#' (it shares its primary coordinate with the 500 points next to it) gets
#' `maxSecondaryStep` when that is above 5, but no step with 5 (the formula
#' reads 0 / 0, NaN) or below (-Inf); a NaN primary coordinate in the span
#' makes the step NaN. Such steps are refused with their cause.
#'
#' @param intensity Numeric vector of point intensities.
#' @param primary Numeric vector of primary coordinates, non-decreasing.
#' @param secondary Numeric vector of secondary coordinates, any order.
#' @param peakFlags Integer vector; the returned copy holds 1 at every seed and
#'   the given values elsewhere.
#' @param maxPrimaryRadius The primary radius grows while it does not exceed
#'   this value (units of `primary`); a negative value disables growth along
#'   the primary coordinate.
#' @param maxSecondaryRadius The secondary radius grows while it does not
#'   exceed this value (units of `secondary`); negative disables it.
#' @param primaryStep Growth of the primary radius per cycle (units of
#'   `primary`); must be positive when `maxPrimaryRadius` is at least 0.
#' @param maxSecondaryStep Upper bound of the secondary step and input of its
#'   formula (units of `secondary`); must be positive when
#'   `maxSecondaryRadius` is at least 0.
#' @param ... Not used: a misspelt argument is named with the closest one.
#' @param seedThreshold A point can seed a peak only if its intensity is
#'   strictly greater than this value.
#' @return A list with
#'   \describe{
#'     \item{`peaks`}{a numeric matrix with one row per peak, in the order the
#'       peaks were found (descending seed intensity), and the columns `seed`
#'       (0-based index of the seed), `highSecondary`, `lowSecondary` (how far
#'       above and below the seed's secondary coordinate the region reaches),
#'       `lowPrimary` and `highPrimary` (how far below and above the seed's
#'       primary coordinate it reaches), as distances in the units of the
#'       coordinates;}
#'     \item{`intensity`}{the intensities as the routine left them: the claim
#'       mark -1 at every seed and every point a region claimed;}
#'     \item{`peakFlags`}{the flags as the routine left them: 1 at every
#'       seed.}
#'   }
#' @seealso [peakRegions()] for the high-level interface; [calculateDensity()],
#'   which runs this routine over a density.
#' @examples
#' intensity <- c(1, 3, 8, 3, 3, 1, 1, 4, 4, 3, 3, 5)
#' found <- FindPeak(intensity, primary = 0.5 * (0:11),
#'                   secondary = c(2, 1, 4, 1, 1, 1, 3, 2, 0, 2, 3, 1),
#'                   peakFlags = integer(12), maxPrimaryRadius = 2,
#'                   maxSecondaryRadius = 2, primaryStep = 0.5,
#'                   maxSecondaryStep = 1, seedThreshold = 3)
#' found$peaks
#' found$intensity  # claimed points hold -1
#' found$peakFlags  # 1 at the seeds
#' intensity        # unchanged
#' @export
FindPeak <- function(intensity, primary, secondary, peakFlags,
                     maxPrimaryRadius, maxSecondaryRadius, primaryStep,
                     maxSecondaryStep, seedThreshold, ...) {
  checkNoExtraArguments(...)
  n <- length(intensity)
  checkNumericVector(intensity, "intensity")
  checkNumericVector(primary, "primary", n)
  checkNumericVector(secondary, "secondary", n)
  checkNumericVector(peakFlags, "peakFlags", n)
  if (isTRUE(is.unsorted(primary))) {
    stopArg("primary", "must be non-decreasing; order the points by it first")
  }
  growth <- checkGrowthParameters(list(maxPrimaryRadius = maxPrimaryRadius,
                                       maxSecondaryRadius = maxSecondaryRadius,
                                       primaryStep = primaryStep,
                                       maxSecondaryStep = maxSecondaryStep,
                                       seedThreshold = seedThreshold))
  checkGrowthCycles(growth, coordinateExtent(primary), coordinateExtent(secondary))
  findPeakRoutine(privateCopy(intensity, as.double), primary, secondary,
                  privateCopy(peakFlags, as.integer), growth)
}

# The peak finder on checked arguments. `intensity` and `peakFlags` must be a
# double and an integer vector that no other name shares and that R keeps in
# ordinary storage: the routine writes into them, and they are returned.
findPeakRoutine <- function(intensity, primary, secondary, peakFlags, growth) {
  # The entry's random-number scope would create `.Random.seed` in a session
  # that has none; the routine draws no random numbers.
  table <- keepRandomState(
    .Call("_Tolvek_FindPeak", intensity, primary, secondary, peakFlags,
          growth$maxPrimaryRadius, growth$maxSecondaryRadius,
          growth$primaryStep, growth$maxSecondaryStep,
          growth$seedThreshold, PACKAGE = "Tolvek"))
  list(peaks = peakMatrix(table, c("seed", "highSecondary", "lowSecondary",
                                   "lowPrimary", "highPrimary")),
       intensity = intensity, peakFlags = peakFlags)
}

#' Kernel density of a point cloud and the peaks of that density (low level)
#'
#' Sorts the points by their primary coordinate, sums a two-dimensional
#' Gaussian kernel over each point's neighbours, once weighted by
#' `log10(intensity + 1)` and once by the intensity, maps the primary
#' coordinate's root scale (`primary^(1/transformPower)`) onto 0 to 100 and runs
#' [FindPeak()] on the log-weighted density.
#'
#' Neighbours of point `j` lie within `primaryHalfWidth` on the root scale and
#' within `secondaryHalfWidth` along the secondary coordinate. The kernel is
#' `exp(logNormalizer) / sqrt(E) * exp(-((dy^2 / secondaryHalfWidth) + dx^2 / E) / 2)`
#' with `dx` in the caller's primary units and `E` the width of `j`'s upward
#' window in those units.
#'
#' The routine writes the window ends into `upperBound`, the lower range
#' marks into `lowerBound` and the seed flags into `peakFlags`, all by 0-based
#' position in the *sorted* order of the points. This function hands it
#' private copies and returns them, so no object of the caller changes. The
#' registered routine itself, `.Call("_Tolvek_calculateDensity", ...)` with
#' the fifteen arguments in this order (`transformPower` as an integer),
#' writes into the caller's own integer vectors (vectors of other types, and
#' vectors that R keeps in an alternative (ALTREP) representation such as
#' `seq_len(n)`, are converted to a private copy first). `primary`, `secondary` and
#' `intensity` are never changed. Use [densityPeaks()] for a version that
#' takes its primary parameters in the cloud's units and returns a data frame.
#'
#' @param primary Numeric vector of primary coordinates (non-negative), any
#'   order.
#' @param secondary,intensity Numeric vectors of the same length as `primary`.
#' @param upperBound Integer vector of the cloud's length; its returned copy
#'   holds each sorted point's window end.
#' @param lowerBound Integer vector filled with 1; its returned copy holds the
#'   lower range marks.
#' @param peakFlags Integer vector; its returned copy holds 1 at every seed, by
#'   sorted position.
#' @param logNormalizer Constant added to every kernel exponent.
#' @param primaryHalfWidth Half-width of the neighbourhood on the root scale of
#'   the primary coordinate.
#' @param secondaryHalfWidth Half-width of the neighbourhood along the
#'   secondary coordinate, and the kernel's variance along it.
#' @param maxPrimaryRadius,primaryStep Radius limit and step of the peak
#'   regions along the primary coordinate, on the 0 to 100 scale.
#' @param maxSecondaryRadius,maxSecondaryStep Radius limit and largest step
#'   along the secondary coordinate, in its units.
#' @param ... Not used: a misspelt argument is named with the closest one.
#' @param seedThreshold Minimum log-weighted density (exclusive) of a seed.
#' @param transformPower Positive whole number `m`: the root scale of `x` is
#'   `x^(1/m)`.
#' @return A list with
#'   \describe{
#'     \item{`peaks`}{a numeric matrix with one row per density peak and the
#'       columns `primaryRoot` (the seed's primary coordinate on the root
#'       scale, i.e. `primary^(1/transformPower)`), `secondary` (the seed's
#'       secondary coordinate), `highSecondary` and `lowSecondary` (the
#'       region's extents above and below the seed, secondary units),
#'       `density` (the seed's intensity-weighted density), `lowPrimary` and
#'       `highPrimary` (the region's extents below and above the seed, as
#'       distances on the root scale; add or subtract them from `primaryRoot`
#'       to get the region's edges);}
#'     \item{`upperBound`, `lowerBound`, `peakFlags`}{the three integer
#'       vectors as the routine left them.}
#'   }
#' @seealso [densityPeaks()] for the high-level interface; [FindPeak()] for the
#'   peak finder it runs.
#' @examples
#' primary <- c(100, 108, 110, 104, 112, 107, 60, 106, 101)
#' density <- calculateDensity(primary, secondary = c(2, 2, 4, 3, 4, 3, 4, 0, 3),
#'                             intensity = c(20, 500, 100, 100, 500, 20, 50, 200, 500),
#'                             upperBound = integer(9), lowerBound = rep(1L, 9),
#'                             peakFlags = integer(9), logNormalizer = 0,
#'                             primaryHalfWidth = 2, secondaryHalfWidth = 2,
#'                             maxPrimaryRadius = 40, maxSecondaryRadius = 3,
#'                             primaryStep = 10, maxSecondaryStep = 6,
#'                             seedThreshold = 0.5, transformPower = 1)
#' density$peaks
#' density$upperBound; density$lowerBound; density$peakFlags
#' @export
calculateDensity <- function(primary, secondary, intensity, upperBound,
                             lowerBound, peakFlags, logNormalizer,
                             primaryHalfWidth, secondaryHalfWidth,
                             maxPrimaryRadius, maxSecondaryRadius, primaryStep,
                             maxSecondaryStep, seedThreshold, transformPower, ...) {
  checkNoExtraArguments(...)
  n <- length(primary)
  checkNumericVector(primary, "primary")
  checkNumericVector(secondary, "secondary", n)
  checkNumericVector(intensity, "intensity", n)
  checkNumericVector(upperBound, "upperBound", n)
  checkNumericVector(lowerBound, "lowerBound", n)
  checkNumericVector(peakFlags, "peakFlags", n)
  checkScalar(logNormalizer, "logNormalizer")
  checkScalar(primaryHalfWidth, "primaryHalfWidth")
  checkScalar(secondaryHalfWidth, "secondaryHalfWidth")
  growth <- checkGrowthParameters(list(maxPrimaryRadius = maxPrimaryRadius,
                                       maxSecondaryRadius = maxSecondaryRadius,
                                       primaryStep = primaryStep,
                                       maxSecondaryStep = maxSecondaryStep,
                                       seedThreshold = seedThreshold))
  # The routine grows its regions over primary coordinates mapped onto 0 to 100.
  checkGrowthCycles(growth, 100, coordinateExtent(secondary))
  checkPositiveWhole(transformPower, "transformPower")
  densityRoutine(primary, secondary, intensity, privateCopy(upperBound, as.integer),
                 privateCopy(lowerBound, as.integer), privateCopy(peakFlags, as.integer),
                 logNormalizer, primaryHalfWidth, secondaryHalfWidth, growth,
                 transformPower)
}

# The density routine on checked arguments. `upperBound`, `lowerBound` and
# `peakFlags` must be integer vectors that no other name shares and that R
# keeps in ordinary storage: the routine writes into them, and they are
# returned.
densityRoutine <- function(primary, secondary, intensity, upperBound, lowerBound,
                           peakFlags, logNormalizer, primaryHalfWidth,
                           secondaryHalfWidth, growth, transformPower) {
  table <- keepRandomState(
    .Call("_Tolvek_calculateDensity", primary, secondary, intensity,
          upperBound, lowerBound, peakFlags, logNormalizer, primaryHalfWidth,
          secondaryHalfWidth, growth$maxPrimaryRadius,
          growth$maxSecondaryRadius, growth$primaryStep,
          growth$maxSecondaryStep, growth$seedThreshold,
          as.integer(transformPower), PACKAGE = "Tolvek"))
  list(peaks = peakMatrix(table, c("primaryRoot", "secondary", "highSecondary",
                                   "lowSecondary", "density", "lowPrimary",
                                   "highPrimary")),
       upperBound = upperBound, lowerBound = lowerBound, peakFlags = peakFlags)
}

# A vector of the given type that no other name shares, for the routine to
# write into: c() always allocates, and the conversion of a vector that
# already has the type returns that fresh vector itself.
privateCopy <- function(x, convert) {
  convert(c(x))
}

# A column-major peak table as a matrix with one row per peak.
peakMatrix <- function(table, columns) {
  matrix(table, ncol = length(columns), dimnames = list(NULL, columns))
}
