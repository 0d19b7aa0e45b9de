#' Simulate a point cloud with known peaks
#'
#' Generates a cloud in which a share of the points forms narrow peaks and the
#' rest is background noise. Each peak has `pointsPerPeak` points, one every
#' `secondarySpacing` along the secondary coordinate around its secondary
#' centre (from `-pointsPerPeak %/% 2` to `pointsPerPeak - 1 - pointsPerPeak %/% 2`
#' steps, -9 to 8.5 with the defaults), whose primary coordinates scatter
#' around the peak's primary centre by a relative standard deviation of
#' `primarySpread` (2 parts per million by default). A peak's intensities are a
#' log-normal amplitude times the Gaussian profile
#' `exp(-offset^2 / (2 * secondaryWidth^2))` of the secondary offset. Primary
#' centres are uniform over `primaryRange`; secondary centres uniform over
#' `secondaryRange` less 20 at both ends, so peaks stay inside it. Background
#' points are uniform over both ranges with exponential intensities of mean
#' `backgroundMean`. The rows come in random order.
#'
#' Random numbers are drawn in this order: primary centres, secondary centres,
#' amplitudes, the peak points' primary scatter, background primary and
#' secondary coordinates and intensities, and the order of the rows.
#'
#' @param n Number of points.
#' @param seed If not `NULL`, the cloud is generated from this seed (with R's
#'   default generators) and the caller's random-number state is left as it
#'   was; if `NULL`, the current random-number stream is used.
#' @param peakShare Share of the points that belong to peaks: there are
#'   `floor(n * peakShare / pointsPerPeak)` peaks.
#' @param pointsPerPeak Points per peak.
#' @param primaryRange,secondaryRange Ranges of the two coordinates.
#' @param primarySpread Relative standard deviation of a peak's primary
#'   coordinates around its centre.
#' @param secondarySpacing Distance between a peak's points along the
#'   secondary coordinate.
#' @param secondaryWidth Standard deviation of a peak's Gaussian profile along
#'   the secondary coordinate.
#' @param amplitudeMeanlog,amplitudeSdlog Parameters of the log-normal peak
#'   amplitudes (see [stats::rlnorm()]).
#' @param backgroundMean Mean intensity of the background points.
#' @param ... Not used: a misspelt argument is named with the closest one.
#' @return A data frame with the columns `primary`, `secondary` and
#'   `intensity`, and the attribute `peaks`: a data frame of the true peaks
#'   with their `primary` and `secondary` centres and their `amplitude`.
#' @seealso [suggestedParameters()] for search parameters that suit these
#'   clouds.
#' @examples
#' cloud <- simulateCloud(1000, seed = 42)
#' head(cloud)
#' attr(cloud, "peaks")
#' identical(cloud, simulateCloud(1000, seed = 42))
#' @export
simulateCloud <- function(n, seed = NULL, peakShare = 0.5, pointsPerPeak = 36,
                          primaryRange = c(100, 1000),
                          secondaryRange = c(0, 1200), primarySpread = 2e-6,
                          secondarySpacing = 0.5, secondaryWidth = 3,
                          amplitudeMeanlog = 9, amplitudeSdlog = 1.5,
                          backgroundMean = 100, ...) {
  checkNoExtraArguments(...)
  checkScalar(n, "n")
  if (n < 0 || n != round(n)) stopArg("n", "must be a whole number of at least 0")
  checkScalar(peakShare, "peakShare")
  if (peakShare < 0 || peakShare > 1) stopArg("peakShare", "must lie from 0 to 1")
  checkPositiveWhole(pointsPerPeak, "pointsPerPeak")
  checkRange(primaryRange, "primaryRange")
  checkRange(secondaryRange, "secondaryRange")
  if (diff(secondaryRange) <= 2 * secondaryMargin) {
    stopArg("secondaryRange", sprintf("must be wider than %d", 2 * secondaryMargin))
  }
  for (name in c("primarySpread", "secondarySpacing", "secondaryWidth",
                 "amplitudeMeanlog", "amplitudeSdlog", "backgroundMean")) {
    checkScalar(get(name), name)
  }
  checkAtLeast(backgroundMean, "backgroundMean", 0, strict = TRUE)

  if (!is.null(seed)) {
    checkScalar(seed, "seed")
    restoreRandomState <- saveRandomState()
    on.exit(restoreRandomState(), add = TRUE)
    set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion",
             sample.kind = "Rejection")
  }

  peakCount <- floor(n * peakShare / pointsPerPeak)
  backgroundCount <- n - peakCount * pointsPerPeak
  primaryCentre <- stats::runif(peakCount, primaryRange[1], primaryRange[2])
  secondaryCentre <- stats::runif(peakCount, secondaryRange[1] + secondaryMargin,
                                  secondaryRange[2] - secondaryMargin)
  amplitude <- stats::rlnorm(peakCount, amplitudeMeanlog, amplitudeSdlog)

  offset <- (seq_len(pointsPerPeak) - 1 - pointsPerPeak %/% 2) * secondarySpacing
  peak <- rep(seq_len(peakCount), each = pointsPerPeak)
  peakOffset <- rep(offset, times = peakCount)
  profile <- exp(-peakOffset^2 / (2 * secondaryWidth^2))
  peakPrimary <- primaryCentre[peak] *
    (1 + stats::rnorm(peakCount * pointsPerPeak, 0, primarySpread))

  primary <- c(peakPrimary, stats::runif(backgroundCount, primaryRange[1], primaryRange[2]))
  secondary <- c(secondaryCentre[peak] + peakOffset,
                 stats::runif(backgroundCount, secondaryRange[1], secondaryRange[2]))
  intensity <- c(amplitude[peak] * profile,
                 stats::rexp(backgroundCount, rate = 1 / backgroundMean))
  rows <- sample.int(length(primary))
  cloud <- data.frame(primary = primary[rows], secondary = secondary[rows],
                      intensity = intensity[rows])
  attr(cloud, "peaks") <- data.frame(primary = primaryCentre,
                                     secondary = secondaryCentre,
                                     amplitude = amplitude)
  cloud
}

# Peak centres keep this distance from the ends of the secondary range.
secondaryMargin <- 20

checkRange <- function(range, name) {
  if (!is.numeric(range) || length(range) != 2L || !all(is.finite(range)) ||
      range[1] >= range[2]) {
    stopArg(name, "must be two finite numbers, the smaller first")
  }
  invisible(range)
}
