#' Peaks of the kernel density of a point cloud
#'
#' Smooths the cloud with a two-dimensional Gaussian kernel and finds the peaks
#' of the smoothed density. The primary coordinate is first taken to a root
#' scale, `primary^(1/transformPower)`, on which neighbourhoods have a fixed
#' width; every point's density is the kernel sum over its neighbours, weighted
#' once by `log10(intensity + 1)` and once by the intensity. The peaks are then
#' grown as in [peakRegions()] over the log-weighted density, with the root
#' scale of the primary coordinate mapped onto 0 to 100. See
#' [calculateDensity()] for the exact kernel.
#'
#' Parameters in the caller's units: `secondaryHalfWidth`,
#' `maxSecondaryRadius`, `maxSecondaryStep`. On the root scale of the primary
#' coordinate: `primaryHalfWidth`. On the 0 to 100 scale, where 0 is the root of
#' the smallest primary coordinate of the cloud and 100 the root of the
#' largest: `maxPrimaryRadius` and `primaryStep`. `seedThreshold` is compared
#' with the log-weighted density.
#'
#' The routine orders the points itself and reports its seeds by their
#' position in that order. Each seed is traced back to the caller's point that
#' has exactly its primary and secondary coordinates; when several points share
#' both coordinates, `seedIndex` names the first of them.
#'
#' @inheritParams peakRegions
#' @param points The cloud: a data frame or matrix with the columns named in
#'   `columns`, or the numeric vector of primary coordinates (then give
#'   `secondary` and `intensity` too). Primary coordinates must not be negative.
#' @param logNormalizer Constant added to every kernel exponent: it scales all
#'   densities by `exp(logNormalizer)`, and so moves them against
#'   `seedThreshold`.
#' @param primaryHalfWidth Half-width of a point's neighbourhood on the root
#'   scale of the primary coordinate; at least 0.
#' @param secondaryHalfWidth Half-width of the neighbourhood along the secondary
#'   coordinate (its units), which is also the kernel's variance along it;
#'   greater than 0.
#' @param maxPrimaryRadius,primaryStep Radius limit and growth per cycle of the
#'   peak regions along the primary coordinate, on the 0 to 100 scale. A
#'   negative `maxPrimaryRadius` switches primary growth off.
#' @param maxSecondaryRadius,maxSecondaryStep Radius limit and largest growth
#'   per cycle along the secondary coordinate, in its units.
#' @param seedThreshold Only points whose log-weighted density is strictly
#'   greater than this value can seed a peak.
#' @param transformPower Whole number `m` of at least 1: the root scale is
#'   `primary^(1/m)`. 1 leaves the primary coordinate as it is.
#' @return A data frame of class `tolvek_peaks` with one row per peak, in the
#'   order the peaks were found (descending log-weighted density of the seed),
#'   and the columns
#'   \describe{
#'     \item{`seedIndex`}{the seed's position (1-based) in the caller's vectors;}
#'     \item{`primary`, `secondary`, `intensity`}{the seed's coordinates and
#'       intensity, in the caller's units;}
#'     \item{`density`}{the intensity-weighted density at the seed;}
#'     \item{`lowPrimary`, `highPrimary`}{how far the region reaches below and
#'       above the seed along the primary coordinate, as distances on the root
#'       scale;}
#'     \item{`lowSecondary`, `highSecondary`}{the same along the secondary
#'       coordinate, in its units;}
#'     \item{`primaryMin`, `primaryMax`, `secondaryMin`, `secondaryMax`}{the
#'       region's box in the caller's units (the primary edges brought back
#'       from the root scale);}
#'     \item{`boxPoints`}{how many points of the cloud lie in the box, edges
#'       included.}
#'   }
#'   Attributes: `parameters`; `nPoints`; `extent`; `call`; `version`;
#'   with `details = TRUE` also `raw`, the table of [calculateDensity()],
#'   `cloud` and `written`, a list of
#'   what the routine wrote, all by position in its order of increasing primary
#'   coordinate: `sortedPrimary` (the primary coordinates in that order),
#'   `upperBound` and `lowerBound` (point `j`'s neighbours along the primary
#'   coordinate are the points at positions `lowerBound[j]` to `upperBound[j]`)
#'   and `peakFlags` (1 at the seeds). `as.data.frame()` gives the table alone.
#' @seealso [densityPeaksBatch()] for many clouds; [calculateDensity()] for the
#'   routine underneath; [suggestedParameters()].
#' @examples
#' cloud <- simulateCloud(5000, seed = 1)
#' peaks <- do.call(densityPeaks, c(list(cloud), suggestedParameters()))
#' peaks
#' plot(peaks)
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
  checkAtLeast(cloud$primary, argumentLabel("primary", points, columns), 0)
  checkAtLeast(cloud$intensity, argumentLabel("intensity", points, columns), 0)
  checkScalar(logNormalizer, "logNormalizer")
  checkScalar(primaryHalfWidth, "primaryHalfWidth")
  checkAtLeast(primaryHalfWidth, "primaryHalfWidth", 0)
  checkScalar(secondaryHalfWidth, "secondaryHalfWidth")
  checkAtLeast(secondaryHalfWidth, "secondaryHalfWidth", 0, strict = TRUE)
  growth <- list(maxPrimaryRadius = maxPrimaryRadius,
                 maxSecondaryRadius = maxSecondaryRadius,
                 primaryStep = primaryStep, maxSecondaryStep = maxSecondaryStep,
                 seedThreshold = seedThreshold)
  checkGrowthParameters(growth)
  checkPositiveWhole(transformPower, "transformPower")
  checkFlag(details, "details")
  parameters <- c(list(logNormalizer = logNormalizer,
                       primaryHalfWidth = primaryHalfWidth,
                       secondaryHalfWidth = secondaryHalfWidth),
                  growth, list(transformPower = transformPower))

  n <- length(cloud$primary)
  # The routine never writes its numeric arguments, so they need no copy;
  # the three integer vectors are fresh and receive what it writes.
  upperBound <- integer(n)
  lowerBound <- rep.int(1L, n)
  flags <- integer(n)
  raw <- calculateDensity(cloud$primary, cloud$secondary, cloud$intensity,
                          upperBound, lowerBound, flags, logNormalizer,
                          primaryHalfWidth, secondaryHalfWidth,
                          maxPrimaryRadius, maxSecondaryRadius, primaryStep,
                          maxSecondaryStep, seedThreshold, transformPower)

  sortedPrimary <- sort.int(cloud$primary, method = "radix")
  seedIndex <- traceSeeds(raw, cloud, sortedPrimary[flags == 1L],
                          transformPower)
  primaryRoot <- raw[, "primaryRoot"]
  primaryMin <- pmax(primaryRoot - raw[, "lowPrimary"], 0)^transformPower
  primaryMax <- (primaryRoot + raw[, "highPrimary"])^transformPower
  seedPrimary <- ifelse(is.na(seedIndex), primaryRoot^transformPower,
                        cloud$primary[seedIndex])
  table <- peakTable(seedIndex, seedPrimary, raw[, "secondary"],
                     cloud$intensity[seedIndex], raw[, "density"],
                     raw[, "lowPrimary"], raw[, "highPrimary"],
                     raw[, "lowSecondary"], raw[, "highSecondary"],
                     primaryMin = primaryMin, primaryMax = primaryMax)
  written <- if (details) {
    list(sortedPrimary = sortedPrimary, upperBound = upperBound,
         lowerBound = lowerBound, peakFlags = flags)
  }
  newPeaks(table, method = "densityPeaks", parameters = parameters, raw = raw,
           nPoints = n, cloud = cloud, written = written, details = details)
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
