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

#' Search parameters derived from a cloud
#'
#' Looks at a cloud and derives every parameter of [densityPeaks()] or
#' [peakRegions()] from what it shows: how wide its peaks are along both
#' coordinates, how that width changes along the primary coordinate, and how
#' dense and how intense its background is. Nothing is a fixed constant of
#' one cloud size: the same rules serve 10^5 and 10^7 points.
#' `Rscript bench/quality.R` measures how well on [simulateCloud()] clouds of
#' several sizes and shapes (see the README).
#'
#' How each value is derived:
#' \describe{
#'   \item{Peak shape}{The most intense points (the top 0.1 %, at least 30 and
#'     at most 400 of them) are taken as peak centres. Around each, the
#'     intensity-weighted median distance of the nearby points along each
#'     coordinate measures the peak's spread there; weighting by intensity
#'     lets a peak outweigh the background around it. The window starts at
#'     0.01 % of the primary range and 2 % of the secondary range and is
#'     narrowed twice to eight spreads. The secondary spread is the median
#'     over the centres; the primary spreads are related to the primary
#'     coordinate by a straight line on log scales, whose slope is reported.}
#'   \item{`transformPower`}{2 when the primary spread grows with the primary
#'     coordinate (slope above 0.25), as a spread in parts per million does;
#'     1 when it does not.}
#'   \item{`primaryHalfWidth`}{Four primary spreads on the root scale, taking
#'     the widest peaks (the 90 % quantile of the spreads): a neighbourhood
#'     holds a whole peak and little background.}
#'   \item{`secondaryHalfWidth`}{1.7 secondary spreads.}
#'   \item{`maxPrimaryRadius`, `primaryStep`}{Six and two primary spreads of
#'     the widest peaks, on the root scale: the first cycles of a region take
#'     in a peak's whole scatter from any seed within it, so that no part of
#'     the peak is left to seed a peak of its own.}
#'   \item{`maxSecondaryRadius`, `maxSecondaryStep`}{Five secondary spreads,
#'     and the larger of 5 and two spreads (at 5 the secondary step is 5
#'     everywhere, whatever the local spacing of the points).}
#'   \item{`logNormalizer`}{Makes a point's kernel value on itself 1 at the
#'     median primary coordinate, so that densities count log-weighted points.}
#'   \item{`seedThreshold`}{The background level of the density: the
#'     secondary coordinates are shuffled against the primary ones, which
#'     destroys the peaks but keeps the density of points and their
#'     intensities, and the log-weighted density is taken at up to 100 000
#'     points of the shuffled cloud. The threshold is its 99.98 % quantile
#'     (at least twice the median log weight of a point), so that very few
#'     background points can seed a peak at any size of cloud.}
#'   \item{For [peakRegions()]}{the same radii and steps in the cloud's own
#'     units (the primary ones of the widest peaks). Its threshold is an
#'     intensity: points with fewer than five neighbours within four spreads
#'     along both coordinates are taken as background, the tail of their
#'     intensities above its 90 % quantile as exponential, and the threshold
#'     is the lowest intensity that background points of the whole cloud are
#'     expected to exceed at most 0.2 % as often as all its points do. An
#'     intensity threshold cannot separate peaks fainter than the brightest
#'     background points; [densityPeaks()] can.}
#' }
#' The shuffle and the samples use a fixed seed and leave the caller's
#' random-number state as it was, so the same cloud always gives the same
#' parameters.
#'
#' @param points The cloud, in any of the forms [densityPeaks()] accepts.
#' @param method `"densityPeaks"` or `"peakRegions"`.
#' @inheritParams densityPeaks
#' @return A named list of parameters, to be spliced into a call with
#'   [do.call()], with the attribute `shape`: the estimated `primarySpread`
#'   (relative to the primary coordinate when `transformPower` is 2, else in
#'   its units), `secondarySpread` and `primarySlope`.
#' @seealso [densityPeaks()], [peakRegions()], [simulateCloud()].
#' @examples
#' cloud <- simulateCloud(20000, seed = 7)
#' parameters <- suggestedParameters(cloud)
#' str(parameters)
#' peaks <- do.call(densityPeaks, c(list(cloud), parameters))
#' nrow(peaks)
#' do.call(peakRegions, c(list(cloud), suggestedParameters(cloud, "peakRegions")))
#' @export
suggestedParameters <- function(points, method = c("densityPeaks", "peakRegions"),
                                secondary = NULL, intensity = NULL,
                                columns = c(primary = "primary",
                                            secondary = "secondary",
                                            intensity = "intensity"), ...) {
  checkNoExtraArguments(...)
  if (missing(points)) {
    stopArg("points", "is missing: the parameters are derived from the cloud")
  }
  method <- match.arg(method)
  cloud <- readCloud(points, secondary, intensity, columns)
  primaryLabel <- argumentLabel("primary", points, columns)
  checkAtLeast(cloud$primary, primaryLabel, 0)
  checkAtLeast(cloud$intensity, argumentLabel("intensity", points, columns), 0)
  n <- length(cloud$primary)
  if (n < 10L || coordinateExtent(cloud$primary) == 0 ||
      coordinateExtent(cloud$secondary) == 0) {
    stopArg("points", paste("must hold at least 10 points with more than one",
                            "value of each coordinate to derive parameters from"))
  }
  ordered <- canonicalCloud(cloud)
  x <- ordered$primary
  y <- ordered$secondary
  v <- ordered$intensity
  shape <- peakShape(x, y, v)
  switch(method,
         densityPeaks = densityParametersFor(x, y, v, shape),
         peakRegions = regionParametersFor(x, y, v, shape))
}

# Spread of the peaks around the most intense points of a cloud sorted by its
# primary coordinate: per centre, the intensity-weighted median distance of
# its neighbours along each coordinate, the window narrowed twice to what it
# finds.
peakShape <- function(x, y, v) {
  n <- length(x)
  centres <- order(v, decreasing = TRUE)[seq_len(min(n, max(30, min(400, n %/% 1000))))]
  centres <- centres[v[centres] > 0]
  primaryWindow <- rep(diff(range(x)) * 1e-4, length(centres))
  secondaryWindow <- diff(range(y)) * 0.02
  for (round in 1:3) {
    from <- findInterval(x[centres] - primaryWindow, x, left.open = TRUE) + 1L
    to <- findInterval(x[centres] + primaryWindow, x)
    spreads <- vapply(seq_along(centres), function(k) {
      i <- centres[k]
      near <- from[k]:to[k]
      near <- near[abs(y[near] - y[i]) <= secondaryWindow]
      c(weightedMedian(abs(x[near] - x[i]), v[near]),
        weightedMedian(abs(y[near] - y[i]), v[near]))
    }, numeric(2))
    primarySpread <- pmax(spreads[1, ], .Machine$double.eps * x[centres])
    secondarySpread <- stats::median(spreads[2, ])
    primaryWindow <- 8 * primarySpread
    secondaryWindow <- 8 * secondarySpread
  }
  slope <- if (length(unique(x[centres])) > 2L && min(x[centres]) > 0) {
    unname(stats::coef(stats::lm(log(primarySpread) ~ log(x[centres])))[2])
  } else 0
  list(centre = x[centres], primarySpread = primarySpread,
       secondarySpread = secondarySpread, primarySlope = slope)
}

# The primary spread of a peak at primary coordinate `at`, from the straight
# line on log scales through the spreads found around the centres.
primarySpreadAt <- function(shape, at) {
  reference <- stats::median(shape$centre)
  level <- stats::median(shape$primarySpread * (reference / shape$centre)^shape$primarySlope)
  level * (pmax(at, .Machine$double.xmin) / reference)^shape$primarySlope
}

weightedMedian <- function(value, weight) {
  if (!length(value)) return(0)
  o <- order(value)
  cumulative <- cumsum(weight[o])
  value[o][which(cumulative >= cumulative[length(cumulative)] / 2)[1]]
}

densityParametersFor <- function(x, y, v, shape) {
  m <- if (shape$primarySlope > 0.25) 2 else 1
  # The spreads on the root scale: d(x^(1/m)) = dx / (m * x^(1 - 1/m)).
  rootSpread <- shape$primarySpread / (m * shape$centre^(1 - 1 / m))
  spread <- unname(stats::quantile(rootSpread, 0.9))
  b <- 4 * spread
  c <- 1.7 * shape$secondarySpread
  medianPrimary <- stats::median(x)
  logNormalizer <- log(sqrt((medianPrimary^(1 / m) + b)^m - medianPrimary))
  threshold <- backgroundThreshold(x, y, v, logNormalizer, b, c, m)
  parameters <- list(logNormalizer = logNormalizer, primaryHalfWidth = b,
                     secondaryHalfWidth = c, maxPrimaryRadius = 6 * spread,
                     maxSecondaryRadius = 5 * shape$secondarySpread,
                     primaryStep = 2 * spread,
                     maxSecondaryStep = max(5, 2 * shape$secondarySpread),
                     seedThreshold = threshold, transformPower = m)
  structure(parameters, shape = shapeSummary(shape, m))
}

regionParametersFor <- function(x, y, v, shape) {
  widest <- unname(stats::quantile(shape$primarySpread, 0.9))
  parameters <- list(maxPrimaryRadius = 6 * widest,
                     maxSecondaryRadius = 5 * shape$secondarySpread,
                     primaryStep = 2 * widest,
                     maxSecondaryStep = max(5, 2 * shape$secondarySpread),
                     seedThreshold = backgroundIntensityLimit(x, y, v, shape))
  structure(parameters, shape = shapeSummary(shape, 1))
}

shapeSummary <- function(shape, m) {
  relative <- if (m > 1) stats::median(shape$primarySpread / shape$centre) else
    stats::median(shape$primarySpread)
  list(primarySpread = relative, secondarySpread = shape$secondarySpread,
       primarySlope = shape$primarySlope)
}

# The lowest intensity that background points exceed at most
# `backgroundShare` times as often as the cloud's points do. Background
# points are those of a sample with fewer than five neighbours within four
# spreads of a peak along both coordinates (a peak's points have many); above
# the 90 % quantile of their intensities the tail is taken as exponential,
# with the mean excess as its scale, which gives their expected number above
# any level in the whole cloud.
backgroundIntensityLimit <- function(x, y, v, shape, backgroundShare = 0.002) {
  n <- length(x)
  restoreRandomState <- saveRandomState()
  on.exit(restoreRandomState(), add = TRUE)
  set.seed(1, kind = "Mersenne-Twister", normal.kind = "Inversion",
           sample.kind = "Rejection")
  at <- sort(sample.int(n, min(n, 100000L)))
  halfPrimary <- 4 * primarySpreadAt(shape, x[at])
  halfSecondary <- 4 * shape$secondarySpread
  from <- findInterval(x[at] - halfPrimary, x, left.open = TRUE) + 1L
  to <- findInterval(x[at] + halfPrimary, x)
  count <- pmax(to - from + 1L, 0L)
  owner <- rep.int(seq_along(at), count)
  neighbour <- rep.int(from, count) + sequence(count) - 1L
  close <- abs(y[neighbour] - y[at][owner]) <= halfSecondary
  neighbours <- tabulate(owner[close], nbins = length(at)) - 1L
  background <- v[at][neighbours < 5L]
  if (length(background) < 20L) background <- v[at]
  backgroundCount <- as.double(n) * length(background) / length(at)
  level <- unname(stats::quantile(background, 0.9))
  scale <- mean(background[background > level] - level)
  if (!(scale > 0)) return(level)
  sorted <- sort(v, decreasing = TRUE)
  # At the k-th largest intensity, k points of the cloud lie above it.
  above <- seq_along(sorted)
  expected <- 0.1 * backgroundCount * exp(-(sorted - level) / scale)
  fits <- which(sorted >= level & expected <= backgroundShare * above)
  if (!length(fits)) return(max(v))
  sorted[max(fits)]
}

# The 99.98 % quantile of the log-weighted density of the cloud with its
# secondary coordinates shuffled: the density of the background alone, at
# the cloud's own density of points and intensities.
backgroundThreshold <- function(x, y, v, logNormalizer, b, c, m) {
  n <- length(x)
  restoreRandomState <- saveRandomState()
  on.exit(restoreRandomState(), add = TRUE)
  set.seed(1, kind = "Mersenne-Twister", normal.kind = "Inversion",
           sample.kind = "Rejection")
  shuffled <- y[sample.int(n)]
  at <- sort(sample.int(n, min(n, 100000L)))
  root <- x[at]^(1 / m)
  first <- findInterval(pmax(root - b, 0)^m, x, left.open = TRUE)
  last <- findInterval((root + b)^m, x) - 1L
  density <- kernelLogDensity(at, first, last, x, shuffled, v, logNormalizer,
                              b, c, m)
  selfWeight <- stats::median(log10(v + 1))
  max(unname(stats::quantile(density, 0.9998)), 2 * selfWeight)
}
