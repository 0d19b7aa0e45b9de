#' Peaks of the kernel density of a point cloud
#'
#' Smooths the cloud with a two-dimensional Gaussian kernel and finds the peaks
#' of the smoothed density. The primary coordinate is first taken to a root
#' scale, `primary^(1/transformPower)`, on which neighbourhoods have a fixed
#' width; every point's density is the kernel sum over its neighbours, weighted
#' once by `log10(intensity + 1)` (the log-weighted density) and once by the
#' intensity. The peaks are then grown as in [peakRegions()] over the
#' log-weighted density. See [calculateDensity()] for the exact kernel and
#' [suggestedParameters()] for parameters derived from the cloud.
#'
#' Units. `secondaryHalfWidth`, `maxSecondaryRadius` and `maxSecondaryStep`
#' are in the units of the secondary coordinate; `primaryHalfWidth`,
#' `maxPrimaryRadius` and `primaryStep` are distances on the root scale of the
#' primary coordinate (with `transformPower = 1`, in its own units).
#' The routine underneath grows its regions over the roots mapped onto 0 to
#' 100 (0 at the root of the smallest primary coordinate, 100 at the largest);
#' this function converts the radius and the step onto that scale with the
#' routine's own expressions, so they keep their meaning whatever the extent
#' of the cloud. One dependence on the extent remains: when `maxSecondaryStep`
#' is not 5, each peak's secondary step depends on the primary span of the 500
#' points next to its seed on the 0 to 100 scale (see [FindPeak()]), so points
#' far away, which stretch that scale, change the steps a little. With
#' `maxSecondaryStep = 5` every step is 5 and the peaks do not depend on the
#' extent at all, except at a seed that shares its primary coordinate with
#' the 500 points next to it: the formula then reads 0 / 0 and the call is
#' refused with that cause (take `maxSecondaryStep` a little above 5, which
#' caps such a step at it). A cloud with a single primary value (on the root
#' scale) has no such scale and is refused.
#'
#' Order of points. The answer depends only on the set of points: the rows
#' are put in one canonical order (by primary, then secondary coordinate,
#' then intensity) before the routine sees them, because the routine's sort
#' reorders equal primary coordinates by their input order. Each seed is
#' traced back to the caller's point with exactly its primary and secondary
#' coordinates; among several such points, `seedIndex` names the one first in
#' the canonical order.
#'
#' @inheritParams peakRegions
#' @param points The cloud: a data frame or matrix with the columns named in
#'   `columns`, or the numeric vector of primary coordinates (then give
#'   `secondary` and `intensity` too). Primary coordinates must not be
#'   negative, and must not all be equal.
#' @param logNormalizer Constant added to every kernel exponent: it scales all
#'   densities by `exp(logNormalizer)`, and so moves them against
#'   `seedThreshold`. A value that makes a kernel value or a density infinite
#'   is refused.
#' @param primaryHalfWidth Half-width of a point's neighbourhood on the root
#'   scale of the primary coordinate; greater than 0. A half-width lost to
#'   rounding against the roots of the primary coordinates (the windows would
#'   have no width), or one whose window reach
#'   `(primary^(1/transformPower) + primaryHalfWidth)^transformPower`
#'   overflows (every kernel value would be 0), is refused with the nearest
#'   half-width that works.
#' @param secondaryHalfWidth Half-width of the neighbourhood along the secondary
#'   coordinate (its units), which is also the kernel's variance along it;
#'   greater than 0.
#' @param maxPrimaryRadius,primaryStep Radius limit and growth per cycle of the
#'   peak regions along the primary coordinate, as distances on the root scale
#'   like `primaryHalfWidth`. A negative `maxPrimaryRadius` switches primary
#'   growth off; `Inf` means no limit.
#' @param maxSecondaryRadius,maxSecondaryStep Radius limit and largest growth
#'   per cycle along the secondary coordinate, in its units.
#' @param seedThreshold Only points whose log-weighted density is strictly
#'   greater than this value can seed a peak; the `logDensity` column shows
#'   that value for every seed.
#' @param transformPower Whole number `m` of at least 1: the root scale is
#'   `primary^(1/m)`. 1 leaves the primary coordinate as it is.
#' @return A data frame of class `tolvek_peaks` with one row per peak, in the
#'   order the peaks were found (descending log-weighted density of the seed),
#'   and the columns
#'   \describe{
#'     \item{`seedIndex`}{the seed's position (1-based) in the caller's rows;}
#'     \item{`primary`, `secondary`, `intensity`}{the seed's coordinates and
#'       intensity, in the caller's units;}
#'     \item{`density`}{the intensity-weighted density at the seed;}
#'     \item{`logDensity`}{the log-weighted density at the seed, the value
#'       that was compared with `seedThreshold` and by which the table is
#'       ordered. It is summed in R as the routine sums it, over the same
#'       points in the same order, and equals the routine's value to the last
#'       bit where no two points of the seed's neighbourhood share a primary
#'       coordinate (among equal ones the routine's order is its own);}
#'     \item{`lowPrimary`, `highPrimary`}{how far the region reaches below and
#'       above the seed along the primary coordinate, as distances on the root
#'       scale;}
#'     \item{`lowSecondary`, `highSecondary`}{the same along the secondary
#'       coordinate, in its units;}
#'     \item{`primaryMin`, `primaryMax`, `secondaryMin`, `secondaryMax`}{the
#'       region's box in the caller's units: the primary edges are the root of
#'       the seed's primary coordinate less and plus the extents, raised to
#'       the power `transformPower`, and never exclude the seed (which the
#'       rounding of root and power could otherwise do). The box always holds
#'       its seed; [peakLabels()] labels the points by the boxes;}
#'     \item{`boxPoints`}{how many points of the cloud lie in the box, edges
#'       included.}
#'   }
#'   The primary extents count only what the region's primary sides claimed:
#'   a peak narrower than `primaryStep` is taken in by the secondary sides in
#'   the first cycles and can have a box of width 0 along the primary
#'   coordinate.
#'
#'   Attributes: `parameters` (as given); `nPoints`; `extent` (the ranges of
#'   the cloud's columns); `call`; `version` (of Tolvek); with
#'   `details = TRUE` also `raw`, the table of [calculateDensity()], `cloud`
#'   and `written`, a list of what the routine wrote, all by position in its order of
#'   increasing primary coordinate: `sortedPrimary` (the primary coordinates
#'   in that order), `upperBound` and `lowerBound` (point `j`'s neighbours
#'   along the primary coordinate are the points at positions `lowerBound[j]`
#'   to `upperBound[j]`) and `peakFlags` (1 at the seeds). `as.data.frame()`
#'   gives the table alone.
#' @seealso [suggestedParameters()] for parameters from the cloud;
#'   [peakLabels()] for the peak of every point; [densityPeaksBatch()] for
#'   many clouds; [calculateDensity()] for the routine underneath;
#'   [plot.tolvek_peaks()].
#' @examples
#' cloud <- simulateCloud(5000, seed = 1)
#' parameters <- suggestedParameters(cloud)
#' peaks <- do.call(densityPeaks, c(list(cloud), parameters))
#' peaks
#' # What the threshold was compared with:
#' range(peaks$logDensity); parameters$seedThreshold
#' plot(peaks, cloud = cloud)
#' @export
densityPeaks <- function(points, secondary = NULL, intensity = NULL,
                         logNormalizer = 0, primaryHalfWidth,
                         secondaryHalfWidth, maxPrimaryRadius,
                         maxSecondaryRadius, primaryStep, maxSecondaryStep,
                         seedThreshold, transformPower = 1,
                         columns = c(primary = "primary", secondary = "secondary",
                                     intensity = "intensity"),
                         details = FALSE) {
  cloud <- readCloud(points, secondary, intensity, columns)
  primaryLabel <- argumentLabel("primary", points, columns)
  checkAtLeast(cloud$primary, primaryLabel, 0)
  checkAtLeast(cloud$intensity, argumentLabel("intensity", points, columns), 0)
  checkScalar(logNormalizer, "logNormalizer")
  checkScalar(primaryHalfWidth, "primaryHalfWidth")
  checkAtLeast(primaryHalfWidth, "primaryHalfWidth", 0, strict = TRUE,
               why = "with no width, which points are neighbours is decided by rounding")
  checkScalar(secondaryHalfWidth, "secondaryHalfWidth")
  checkAtLeast(secondaryHalfWidth, "secondaryHalfWidth", 0, strict = TRUE)
  growth <- checkGrowthParameters(list(maxPrimaryRadius = maxPrimaryRadius,
                                       maxSecondaryRadius = maxSecondaryRadius,
                                       primaryStep = primaryStep,
                                       maxSecondaryStep = maxSecondaryStep,
                                       seedThreshold = seedThreshold))
  checkPositiveWhole(transformPower, "transformPower")
  checkFlag(details, "details")
  parameters <- c(list(logNormalizer = logNormalizer,
                       primaryHalfWidth = primaryHalfWidth,
                       secondaryHalfWidth = secondaryHalfWidth),
                  list(maxPrimaryRadius = maxPrimaryRadius,
                       maxSecondaryRadius = maxSecondaryRadius,
                       primaryStep = primaryStep,
                       maxSecondaryStep = maxSecondaryStep,
                       seedThreshold = seedThreshold),
                  list(transformPower = transformPower))

  n <- length(cloud$primary)
  ordered <- canonicalCloud(cloud)
  canonical <- ordered$rows
  x <- ordered$primary
  y <- ordered$secondary
  v <- ordered$intensity
  scale <- rootScale(x, transformPower, primaryLabel)
  routineGrowth <- growth
  routineGrowth$maxPrimaryRadius <- noLimitAsFinite(growth$maxPrimaryRadius * scale$factor)
  routineGrowth$primaryStep <- min(growth$primaryStep * scale$factor,
                                   .Machine$double.xmax)
  checkGrowthCycles(routineGrowth, 100, coordinateExtent(y))
  checkWindowReach(x, primaryHalfWidth, transformPower)
  checkKernelOverflow(x, logNormalizer, primaryHalfWidth, transformPower)

  density <- withCallerRows(
    calculateDensity(x, y, v, integer(n), rep.int(1L, n), integer(n),
                     logNormalizer, primaryHalfWidth, secondaryHalfWidth,
                     routineGrowth$maxPrimaryRadius,
                     routineGrowth$maxSecondaryRadius,
                     routineGrowth$primaryStep, routineGrowth$maxSecondaryStep,
                     routineGrowth$seedThreshold, transformPower),
    # A sorted position holds the canonical row's primary coordinate.
    function(index) canonical[index + 1])
  raw <- density$peaks
  flags <- density$peakFlags

  seedRow <- traceSeeds(raw, list(primary = x, secondary = y), x[flags == 1L],
                        transformPower)
  seedIndex <- canonical[seedRow]
  logDensity <- seedLogDensity(seedRow, x, y, v, density$upperBound,
                               density$lowerBound, logNormalizer,
                               primaryHalfWidth, secondaryHalfWidth,
                               transformPower)
  if (any(is.infinite(raw[, "density"])) || any(is.infinite(logDensity))) {
    stopArg("logNormalizer", sprintf(paste(
      "= %s makes densities infinite (they overflow the largest double);",
      "lower it"), format(logNormalizer)))
  }
  box <- seedBoxes(raw, x[seedRow], transformPower)
  table <- peakTable(seedIndex, box$seedPrimary, raw[, "secondary"],
                     cloud$intensity[seedIndex], raw[, "density"],
                     raw[, "lowPrimary"], raw[, "highPrimary"],
                     raw[, "lowSecondary"], raw[, "highSecondary"],
                     primaryMin = box$primaryMin, primaryMax = box$primaryMax,
                     logDensity = logDensity)
  written <- if (details) {
    list(sortedPrimary = x, upperBound = density$upperBound,
         lowerBound = density$lowerBound, peakFlags = flags)
  }
  newPeaks(table, method = "densityPeaks", parameters = parameters, raw = raw,
           nPoints = n, cloud = cloud, written = written, details = details)
}

# The routine maps the roots of the primary coordinates onto 0 to 100, the
# smallest at 0 and the largest at 100; `factor` converts a distance on the
# root scale into that scale, with the routine's own expressions.
rootScale <- function(sortedPrimary, transformPower, label) {
  n <- length(sortedPrimary)
  if (n == 0L) return(list(offset = 0, factor = 1))
  p <- 1 / transformPower
  offset <- sortedPrimary[1]^p
  span <- sortedPrimary[n]^p - offset
  if (!(span > 0)) {
    stopArg(label, sprintf(paste(
      "has a single value (%s) on the root scale: primary growth is measured",
      "against the range of the cloud's primary coordinates, so the cloud",
      "needs at least two different ones"), format(sortedPrimary[1], digits = 15)))
  }
  list(offset = offset, factor = 100 / span)
}

# A window reaches (root + primaryHalfWidth)^transformPower. A half-width so
# small that it is lost in the sum with the root leaves the window no width
# (the span rounds to 0 or below it, and the kernel divides by its root); one so large that it overflows makes every
# window infinitely wide (every kernel value 0, so no density and no peak).
# The roots grow with the coordinate, so the ends of the cloud decide both.
checkWindowReach <- function(sortedPrimary, primaryHalfWidth, transformPower) {
  n <- length(sortedPrimary)
  if (n == 0L) return(invisible())
  m <- transformPower
  ends <- sortedPrimary[c(1L, n)]
  roots <- ends^(1 / m)
  spans <- function(b) (roots + b)^m - ends
  span <- spans(primaryHalfWidth)
  if (!all(is.finite(span))) {
    largest <- .Machine$double.xmax^(1 / m) - roots[2]
    below <- signif(largest, 2)
    while (!all(is.finite(spans(below)))) below <- signif(below * 0.9, 2)
    stopArg("primaryHalfWidth", sprintf(paste(
      "= %s is too large: a window reaches (primary^(1/%d) + primaryHalfWidth)^%d,",
      "which overflows to Inf at primary coordinate %s, so every kernel value",
      "would be 0 and no point would have a density; take a half-width below %s"),
      format(primaryHalfWidth), m, m, format(ends[which(!is.finite(span))[1]]),
      format(below)))
  }
  # A half-width below the rounding of the roots is lost in their sum.
  widens <- function(b) roots + b > roots & spans(b) > 0
  if (!all(widens(primaryHalfWidth))) {
    least <- 10^ceiling(log10(max(roots[2] * .Machine$double.eps, .Machine$double.xmin)))
    while (!all(widens(least))) least <- least * 10
    stopArg("primaryHalfWidth", sprintf(paste(
      "= %s is too small for the primary coordinates: at primary coordinate %s",
      "it is lost to rounding in the window's reach (primary^(1/%d) +",
      "primaryHalfWidth)^%d, so the window has no width and the kernel, which",
      "divides by the root of that width, has no value; take a half-width of at",
      "least %s"),
      format(primaryHalfWidth), format(ends[which(!widens(primaryHalfWidth))[1]]), m, m,
      format(least)))
  }
  invisible()
}

# The largest kernel value of a point is exp(logNormalizer) / sqrt(span),
# and the span (the width of its window in the caller's units) is smallest at
# the smallest primary coordinate. Where that value is infinite every
# density around it is too.
checkKernelOverflow <- function(sortedPrimary, logNormalizer, primaryHalfWidth,
                                transformPower) {
  n <- length(sortedPrimary)
  if (n == 0L) return(invisible())
  p <- 1 / transformPower
  ends <- sortedPrimary[c(1L, n)]
  span <- min((ends^p + primaryHalfWidth)^transformPower - ends)
  exponent <- logNormalizer - log(sqrt(span))
  if (!(exponent <= log(.Machine$double.xmax))) {
    stopArg("logNormalizer", sprintf(paste(
      "= %s makes kernel values overflow: exp(logNormalizer) / sqrt(span)",
      "exceeds the largest double for a window span of %s (from",
      "`primaryHalfWidth` = %s); take `logNormalizer` below %s"),
      format(logNormalizer), format(span, digits = 3), format(primaryHalfWidth),
      format(floor(log(.Machine$double.xmax) + log(sqrt(span))))))
  }
  invisible()
}

# The box of each peak in the caller's units. The edges come from the seed's
# own root plus and minus the extents, brought back by the power; the seed is
# kept inside them, since the power and the root round.
seedBoxes <- function(raw, seedPrimary, transformPower) {
  p <- 1 / transformPower
  fallback <- raw[, "primaryRoot"]^transformPower
  seedPrimary <- ifelse(is.na(seedPrimary), fallback, seedPrimary)
  seedRoot <- seedPrimary^p
  low <- pmax(seedRoot - raw[, "lowPrimary"], 0)^transformPower
  high <- (seedRoot + raw[, "highPrimary"])^transformPower
  list(seedPrimary = unname(seedPrimary),
       primaryMin = unname(pmin(low, seedPrimary)),
       primaryMax = unname(pmax(high, seedPrimary)))
}

# The log-weighted density of every seed, the value that `seedThreshold` was
# compared with, summed as the routine sums it: over the seed's run of sorted
# points (from the lower mark less one to the window end less one), those
# within `secondaryHalfWidth` along the secondary coordinate, in increasing
# sorted position, with the routine's kernel. The points are in the canonical
# order, which is the routine's order wherever primary coordinates differ;
# among points with equal primary coordinates the routine may sum in another
# order.
#
# Candidates are found through buckets of the secondary coordinate at least
# `secondaryHalfWidth` wide, so a seed needs at most three of them, and each
# bucket's points are kept in sorted position; the sums then run over all
# seeds at once, one candidate rank at a time.
seedLogDensity <- function(seedRow, x, y, v, upperBound, lowerBound,
                           logNormalizer, primaryHalfWidth, secondaryHalfWidth,
                           transformPower) {
  # A seed that could not be traced to a point has no known neighbourhood.
  result <- rep(NA_real_, length(seedRow))
  known <- which(!is.na(seedRow))
  seedRow <- seedRow[known]
  runs <- upperBound[seedRow] != lowerBound[seedRow]
  first <- pmax(lowerBound[seedRow] - 1L, 0L)
  last <- ifelse(runs, upperBound[seedRow] - 1L, -1L)
  result[known] <- kernelLogDensity(seedRow, first, last, x, y, v, logNormalizer,
                                    primaryHalfWidth, secondaryHalfWidth,
                                    transformPower)
  result
}

# The log-weighted density at the points `centre` (1-based positions into the
# sorted arrays), each summed over the 0-based positions `first` to `last`.
kernelLogDensity <- function(centre, first, last, x, y, v, logNormalizer,
                             primaryHalfWidth, secondaryHalfWidth,
                             transformPower) {
  seeds <- length(centre)
  result <- numeric(seeds)
  n <- length(x)
  if (seeds == 0L) return(result)
  m <- transformPower
  c <- secondaryHalfWidth
  runs <- last >= first
  seedRow <- centre
  yBase <- min(y)
  width <- max(c, diff(range(y)) / 1e6)
  bucket <- floor((y - yBase) / width)
  key <- bucket * (n + 1) + (seq_len(n) - 1)
  byKey <- order(key, method = "radix")
  sortedKey <- key[byKey]

  ySeed <- y[seedRow]
  lowBucket <- floor((ySeed - c - yBase) / width)
  bucketCount <- ifelse(runs, floor((ySeed + c - yBase) / width) - lowBucket + 1, 0)
  pairSeed <- rep.int(seq_len(seeds), bucketCount)
  bucketCount <- as.integer(bucketCount)
  pairBucket <- lowBucket[pairSeed] + sequence(bucketCount) - 1
  from <- findInterval(pairBucket * (n + 1) + first[pairSeed], sortedKey,
                       left.open = TRUE) + 1L
  to <- findInterval(pairBucket * (n + 1) + last[pairSeed], sortedKey)
  count <- pmax(to - from + 1L, 0L)
  candidate <- byKey[rep.int(from, count) + sequence(count) - 1L]
  owner <- rep.int(pairSeed, count)
  inside <- ySeed[owner] - c <= y[candidate] & y[candidate] <= ySeed[owner] + c
  candidate <- candidate[inside]
  owner <- owner[inside]
  ranked <- order(owner, candidate, method = "radix")
  candidate <- candidate[ranked]
  owner <- owner[ranked]
  if (!length(owner)) return(result)

  xSeed <- x[seedRow]
  span <- (xSeed^(1 / m) + primaryHalfWidth)^m - xSeed
  sqrtSpan <- sqrt(span)
  offset <- logNormalizer - log(sqrtSpan)
  u <- (x[candidate] - xSeed[owner]) / sqrtSpan[owner]
  z <- (y[candidate] - ySeed[owner]) / sqrt(c)
  term <- log10(v[candidate] + 1) * exp(offset[owner] - 0.5 * (z * z + u * u))

  # Sequential sums (sum() would add in extended precision).
  start <- which(c(TRUE, owner[-1L] != owner[-length(owner)]))
  size <- diff(c(start, length(owner) + 1L))
  group <- owner[start]
  for (rank in seq_len(max(size)) - 1L) {
    open <- size > rank
    result[group[open]] <- result[group[open]] + term[start[open] + rank]
  }
  result
}

# The caller's index of every seed of the density peak table.
#
# The routine's sort does not keep equal primary coordinates in their order,
# so its positions cannot be recomputed in R. What is exact: the flagged
# positions give the seeds' primary coordinates (the sorted sequence of
# values is the same whatever the order of ties), and the table gives each
# seed's secondary coordinate. The table's root-scale position grows with
# the primary coordinate, so ranking both pairs the rows with the flagged
# primaries; a row whose pairing finds no point (equal roots of different
# coordinates) is traced by the nearest root instead.
traceSeeds <- function(raw, cloud, flaggedPrimary, transformPower) {
  rows <- nrow(raw)
  seedIndex <- rep(NA_integer_, rows)
  if (rows == 0L) return(seedIndex)
  seedPrimary <- rep(NA_real_, rows)
  if (length(flaggedPrimary) == rows) {
    seedPrimary[order(raw[, "primaryRoot"], method = "radix")] <- flaggedPrimary
  }
  candidates <- which(cloud$primary %in% flaggedPrimary)
  candidateKeys <- complex(real = cloud$primary[candidates],
                           imaginary = cloud$secondary[candidates])
  found <- match(complex(real = seedPrimary, imaginary = raw[, "secondary"]),
                 candidateKeys)
  seedIndex <- candidates[found]
  for (row in which(is.na(seedIndex))) {
    sameSecondary <- candidates[cloud$secondary[candidates] == raw[row, "secondary"]]
    if (!length(sameSecondary)) next
    distance <- abs(cloud$primary[sameSecondary]^(1 / transformPower) -
                      raw[row, "primaryRoot"])
    if (all(is.na(distance))) next
    seedIndex[row] <- sameSecondary[which.min(distance)]
  }
  seedIndex
}
