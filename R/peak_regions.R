#' Peak regions of a point cloud
#'
#' Finds the peaks of a cloud of points, each with a primary coordinate, a
#' secondary coordinate and an intensity. The most intense point that no
#' region has claimed yet becomes a seed, and a box-shaped region grows around
#' it in cycles: the primary radius by `primaryStep`, the secondary radius by
#' the peak's secondary step (see [FindPeak()]). A side of the box stops when it
#' meets a point more intense than its previous band, or a point of another
#' region. Every point the region takes is claimed and seeds no further peak.
#'
#' The points may come in any order: they are put in order of the primary
#' coordinate (stably, so that equal coordinates keep their order) before the
#' search, and seeds are reported by their position in the caller's vectors.
#' The caller's objects are never changed.
#'
#' @param points The cloud: a data frame or matrix with the columns named in
#'   `columns`, or the numeric vector of primary coordinates (then give
#'   `secondary` and `intensity` too).
#' @param secondary,intensity Numeric vectors of the same length as the primary
#'   coordinates, when `points` is a vector. Intensities must not be negative.
#' @param maxPrimaryRadius The region's primary radius grows while it does not
#'   exceed this value (units of the primary coordinate). A negative value
#'   switches growth along the primary coordinate off; `Inf` means no limit
#'   (growth then ends where the cloud does, in bounded time).
#' @param maxSecondaryRadius The same along the secondary coordinate (units of
#'   the secondary coordinate).
#' @param primaryStep Growth of the primary radius per cycle (units of the
#'   primary coordinate); greater than 0 unless `maxPrimaryRadius` is negative.
#'   A step so small that a region could grow for more than 10^7 cycles (the
#'   smaller of the radius limit and the cloud's extent, over the step) is
#'   refused, and so is such a `maxSecondaryStep`.
#' @param maxSecondaryStep Growth of the secondary radius per cycle (units of
#'   the secondary coordinate), greater than 0. The routine underneath makes
#'   its secondary step smaller where points are sparse along the primary
#'   coordinate, down to a floor of 5 of its units; this function scales the
#'   secondary coordinate by `5 (1 + 1e-6) / maxSecondaryStep` before the
#'   call (and the extents back), so that every step is `maxSecondaryStep`
#'   to within a millionth, whatever the units and wherever the points lie.
#' @param seedThreshold Only points whose intensity is strictly greater than
#'   this value can seed a peak (units of the intensity).
#' @param columns Names of the columns of `points` that hold the primary and
#'   secondary coordinates and the intensity: named by role
#'   (`c(primary = "mz", secondary = "rt", intensity = "height")`, where
#'   roles left out keep their default names) or unnamed, in that order
#'   (`c("mz", "rt", "height")`). The result keeps them in its attribute
#'   `columns`, and its print, [as.data.frame()], [summary()] and plots name
#'   the coordinates by them.
#' @param merge If `TRUE` (the default), peaks that are pieces of one feature
#'   are reported as one (see Merging below); `FALSE` keeps the routine's
#'   peaks as they are.
#' @param minMembers Peaks with at least one member (see Members below) but
#'   fewer than `minMembers`, or with no more points besides the seed than
#'   the background would put in their window, are left out, and the members
#'   of the rest are then counted without them, so that their points can
#'   belong to a later peak: a bright background point with no peak around
#'   it is no peak. The background's count in a window is taken as Poisson;
#'   its mean is the window's share, by area, of the background points
#'   (those in no peak's window) in a strip of the primary coordinate 21
#'   windows wide around it, over the cloud's secondary extent; a peak needs
#'   more than all but 5 % of such windows would hold over all the peaks
#'   tested (the quantile 1 - 0.05 / peaks). The routine's peaks with more
#'   than one member but no more besides their seed than that mean plus
#'   twice its square root go before pieces are merged (so many of them
#'   would take much memory to merge); the others are judged as merged
#'   peaks. `1` (the default of [densityPeaks()], whose
#'   threshold background points rarely pass) keeps every peak, and with
#'   `merge = FALSE` the routine's peaks as they are. The summary says how
#'   many were left out.
#' @param ... Not used: there so that a misspelt argument is named with the
#'   argument it most resembles.
#' @param parameters A named list of parameters (all or some of the five
#'   above), such as `suggestedParameters(cloud, "peakRegions")` returns.
#'   Every parameter not given by name comes from it, and every one that
#'   neither gives from the suggestion for the cloud, so `peakRegions(cloud)`
#'   is the whole workflow. With a data frame or matrix as `points` the list
#'   can also come second: `peakRegions(cloud, p)`.
#' @param details If `TRUE`, the result also keeps the raw table, the cloud
#'   (so that [plot()] needs no `cloud` argument) and what the search wrote per
#'   point. The default `FALSE` keeps what printing, [summary()] and [plot()]
#'   need, a small fraction of the cloud's size.
#' @return A data frame of class `tolvek_peaks` with one row per peak, in the
#'   order the peaks were found (descending seed intensity), and the columns
#'   \describe{
#'     \item{`seedIndex`}{the seed's position (1-based) in the caller's vectors;}
#'     \item{`primary`, `secondary`, `intensity`}{the seed's coordinates and
#'       intensity;}
#'     \item{`lowPrimary`, `highPrimary`, `lowSecondary`, `highSecondary`}{how
#'       far the region reaches below and above the seed along each coordinate,
#'       in the coordinate's units;}
#'     \item{`primaryMin`, `primaryMax`, `secondaryMin`, `secondaryMax`}{the
#'       region's box;}
#'     \item{`boxPoints`}{how many points of the cloud lie in the box, edges
#'       included;}
#'     \item{`members`}{how many points belong to the peak (see Members
#'       below);}
#'     \item{`centroidPrimary`, `centroidSecondary`}{the members'
#'       intensity-weighted mean coordinates (their plain mean if all their
#'       intensities are 0);}
#'     \item{`apexPrimary`, `apexSecondary`}{the coordinates of the most
#'       intense member;}
#'     \item{`area`}{the members' summed intensity;}
#'     \item{`memberPrimaryMin`, `memberPrimaryMax`, `memberSecondaryMin`,
#'       `memberSecondaryMax`}{the smallest box that holds the members;}
#'     \item{`pieces`}{how many of the routine's peaks make up this one (1
#'       unless pieces were merged);}
#'     \item{`persistent`}{`TRUE` for a trace present over at least half of
#'       the cloud's secondary range, reported as one peak (see Merging).}
#'   }
#'
#'   Members. Each of the routine's peaks has a window: along the primary
#'   coordinate the seed's coordinate less and plus half of `maxPrimaryRadius`
#'   (or 0 if it is negative or infinite; three primary spreads of the widest
#'   peaks with the suggested parameters), where a peak's points lie; along
#'   the secondary coordinate the box's range. The whole radius would take in
#'   as much background as peak where peaks crowd; it still sets how far
#'   pieces of one feature reach (see Merging). A merged peak's window is the
#'   smallest box holding its pieces' windows. Each window is then narrowed
#'   to its peak's own width: centred on the mean primary coordinate of the
#'   points it holds, it reaches three of their standard deviations to either
#'   side (no further than before, nor less than a quarter as far, and always
#'   as far as the seed), mean and deviation taken again over the
#'   points within that reach (unweighted: the faint points of a measured
#'   trace scatter further than its bright ones). A point belongs to the first
#'   peak, in the order of the table, whose window holds it (edges included),
#'   so every point belongs to at most one peak; a peak none of whose
#'   window's points is left is counted among the pieces of the earlier peak
#'   whose window holds its seed (with `merge = TRUE`) or keeps 0 members and
#'   missing member columns (with `merge = FALSE`). [peakLabels()] gives
#'   every point its peak.
#'
#'   Merging. With `merge = TRUE` the routine's peaks that are pieces of one
#'   feature are reported as one: two peaks are pieces when their seeds are
#'   no further apart along the primary coordinate than their whole
#'   `maxPrimaryRadius` reaches (windows of that width overlap), those windows
#'   touch or overlap along the
#'   secondary one (a gap of at most `maxSecondaryStep`) and the intensity
#'   between their seeds shows no clear valley (the largest intensity per bin
#'   of `maxSecondaryStep`, over the points of either window, never falls
#'   below half of the lower of the two end bins); pieces of pieces are
#'   pieces too. A chain of at least three touching pieces that spans at
#'   least half of the cloud's secondary range is a persistent trace and becomes one peak,
#'   valleys or not. So does a chain of at least three pieces along one
#'   primary window with gaps of any length between them (a weak trace that
#'   rises above the threshold only here and there): pieces whose windows
#'   overlap along the primary coordinate, one to the next, whatever their
#'   secondary gaps, when the windows of all of them share a primary
#'   coordinate, the chain spans at least half of the secondary range and,
#'   over that span, the window its pieces share holds a point in at least
#'   half of the bins of `maxSecondaryStep` (so that peaks that merely line
#'   up with nothing but background between them stay apart). So, too, do
#'   the pieces along such a window, however few and however short their
#'   span, when over the whole secondary range the window's points span at
#'   least half of it, fill at least half of the bins of `maxSecondaryStep`
#'   over their span, and outnumber three times those of the windows of its
#'   width beside it (a faint trace present all run long that rises above
#'   the threshold once or twice; where the background fills the bins as
#'   densely, nothing stands out of it): that peak's window then spans all
#'   of the trace's points. A persistent
#'   trace is one primary coordinate: it is followed over touching pieces
#'   whose seeds lie within one reach of each other, and the windows of all
#'   the pieces of its chain share one, or the chain is no trace (where
#'   peaks crowd, pieces of neighbouring peaks touch window to window and
#'   such chains drift along the primary coordinate across the run). For
#'   the same reason, in a group of joined pieces whose windows share no
#'   primary coordinate, only pieces whose seeds lie within one reach of
#'   each other (half-reach windows that overlap) stay joined. A merged peak keeps the routine's columns (seed,
#'   extents, box, `boxPoints`) of its strongest piece, the first in the
#'   table; its member columns describe all its points.
#'
#'   A result with no peak also has the attribute `noPeak`, printed with it:
#'   how the threshold compares with the most intense point, or, where peaks
#'   were found but all were left out (see `minMembers`), how many.
#'
#'   Attributes: `parameters` (as used); `nPoints`; `extent` (the ranges of the
#'   cloud's columns); `columns` (the names of the cloud's columns, by role);
#'   `boxedPoints` (how many points lie in at least one box); `call` (which
#'   [update.tolvek_peaks()] extends); `version` (of Tolvek); with `details = TRUE`
#'   also `raw`, the table of [FindPeak()] (0-based seeds by position in
#'   primary order), `cloud` (the three coordinates as given, under their
#'   names in `columns`) and `written`, a list with
#'   `claimed` (logical, per point in the caller's order: `TRUE` where the
#'   search wrote its claim mark, -1, into its copy of the intensities, seeds
#'   included) and `peakFlags` (integer, per point in the caller's order: 1 at
#'   the seeds). `as.data.frame()` gives the table alone.
#' @seealso [densityPeaks()] for peaks of a smoothed density;
#'   [suggestedParameters()] for parameters from the cloud; [peakLabels()] for
#'   the peak of every point; [FindPeak()] for the routine underneath;
#'   [simulateCloud()] for example data.
#' @examples
#' cloud <- simulateCloud(2000, seed = 1)
#' peaks <- peakRegions(cloud)
#' peaks
#' head(as.data.frame(peaks), 3)
#'
#' # Three vectors work as well, in any order of points:
#' peakRegions(c(2, 0, 1), secondary = c(1, 1, 1), intensity = c(1, 2, 9),
#'             maxPrimaryRadius = 1, maxSecondaryRadius = 0, primaryStep = 1,
#'             maxSecondaryStep = 1, seedThreshold = 5)
#' @export
peakRegions <- function(points, secondary = NULL, intensity = NULL,
                        parameters = NULL, maxPrimaryRadius = NULL,
                        maxSecondaryRadius = NULL, primaryStep = NULL,
                        maxSecondaryStep = NULL, seedThreshold = NULL,
                        columns = c(primary = "primary", secondary = "secondary",
                                    intensity = "intensity"),
                        merge = TRUE, minMembers = 5, details = FALSE, ...) {
  checkNoExtraArguments(...)
  given <- searchInput(points, secondary, intensity, parameters, columns)
  cloud <- given$cloud
  columns <- given$columns
  checkAtLeast(cloud$intensity, argumentLabel("intensity", points, columns), 0)
  parameters <- searchParameters(
    "peakRegions", cloud, given$parameters,
    list(maxPrimaryRadius = maxPrimaryRadius,
         maxSecondaryRadius = maxSecondaryRadius, primaryStep = primaryStep,
         maxSecondaryStep = maxSecondaryStep, seedThreshold = seedThreshold))
  growth <- checkGrowthParameters(parameters)
  checkGrowthCycles(growth, coordinateExtent(cloud$primary),
                    coordinateExtent(cloud$secondary))
  checkSearchOptions(details, merge, minMembers)

  n <- length(cloud$primary)
  # A stable order: equal primary coordinates keep the caller's order. The
  # reordered intensities are the search's own copy, for its claim marks.
  order <- primaryOrder(cloud$primary)
  # The secondary coordinate reaches the routine on the internal scale (see
  # regionScale()): its copy in primary order is the one scaled.
  secondaryExtent <- if (n) max(abs(c(valueRange(cloud$secondary), 0))) else 0
  internal <- regionScale(growth$maxSecondaryRadius, growth$maxSecondaryStep,
                          secondaryExtent)
  routine <- regionParametersInternal(growth, internal)
  routine$maxSecondaryRadius <- noLimitAsFinite(routine$maxSecondaryRadius)
  inOrder <- gatherRows(cloud[c("primary", "secondary", "intensity")], order)
  sortedPrimary <- inOrder$primary
  sortedSecondary <- inOrder$secondary * internal$secondary
  sortedIntensity <- inOrder$intensity
  rm(inOrder)
  # The secondary coordinates gathered before scaling are garbage now.
  releaseMemory(n)
  found <- withCallerRows(
    findPeakRoutine(sortedIntensity, sortedPrimary, sortedSecondary, integer(n), routine),
    function(index) order[index + 1])
  rm(sortedIntensity)
  raw <- found$peaks
  # The boxes' secondary ranges on the scale the routine grew them on.
  seedSecondaryKey <- sortedSecondary[raw[, "seed"] + 1]
  secondaryKeyRange <- list(min = unname(seedSecondaryKey - raw[, "lowSecondary"]),
                            max = unname(seedSecondaryKey + raw[, "highSecondary"]))
  raw[, c("highSecondary", "lowSecondary")] <-
    raw[, c("highSecondary", "lowSecondary")] / internal$secondary
  claimMarks <- found$intensity
  flags <- found$peakFlags

  seedIndex <- order[raw[, "seed"] + 1]
  table <- peakTable(seedIndex, cloud$primary[seedIndex],
                     cloud$secondary[seedIndex], cloud$intensity[seedIndex],
                     density = NULL, raw[, "lowPrimary"], raw[, "highPrimary"],
                     raw[, "lowSecondary"], raw[, "highSecondary"],
                     primaryMin = cloud$primary[seedIndex] - raw[, "lowPrimary"],
                     primaryMax = cloud$primary[seedIndex] + raw[, "highPrimary"])
  # The claim marks are released before the members are counted.
  claimed <- if (details) claimMarks == -1
  rm(claimMarks)
  found$intensity <- NULL
  table <- summarisePeaks(table, sortedCloud(cloud, sortedPrimary, order,
                                             secondaryKey = sortedSecondary,
                                             secondaryFactor = internal$secondary),
                          "peakRegions", parameters, merge, secondaryKeyRange,
                          minMembers)
  written <- NULL
  if (details) {
    claimedAt <- claimed
    claimed <- logical(n)
    claimed[order] <- claimedAt
    peakFlags <- integer(n)
    peakFlags[order] <- flags
    written <- list(claimed = claimed, peakFlags = peakFlags)
  }
  rm(found, flags, order, sortedPrimary, sortedSecondary)
  peaks <- newPeaks(table, method = "peakRegions", parameters = parameters,
                    raw = raw, nPoints = n, cloud = cloud, written = written,
                    details = details, columns = columns)
  if (!nrow(table)) {
    attr(peaks, "noPeak") <- if (n == 0L) "the cloud holds no point" else
      if (nrow(raw)) leftOutReason(table) else
      sprintf(paste("no point's intensity exceeds `seedThreshold` = %s; the",
                    "most intense point has %s"),
              format(parameters$seedThreshold, digits = 4),
              format(max(cloud$intensity), digits = 4))
  }
  peaks
}

#' Which peak every point belongs to
#'
#' Labels every point of a cloud with its peak: the first peak, in the order
#' of the table, whose member extent (`memberPrimaryMin` to
#' `memberPrimaryMax` and `memberSecondaryMin` to `memberSecondaryMax`, edges
#' included) holds the point's coordinates; points in none get 0. On the
#' cloud that was searched these are exactly the peaks' members (see Members
#' in [peakRegions()]): every window holds its member extent, and a point in
#' a window belongs to the first window that holds it, so labelling by the
#' extents gives each point the peak it belongs to. `tabulate(label)` then
#' equals the `members` column. On another cloud, or after changing the
#' extents, the same rule applies to whatever points are given.
#'
#' @param peaks A result of [densityPeaks()] or [peakRegions()], or rows of
#'   one.
#' @param points The cloud to label, a data frame or matrix with the columns
#'   named in `columns` or the vector of primary coordinates (then give
#'   `secondary` too); by default the cloud kept with the result
#'   (`details = TRUE`). The intensity is not needed.
#' @param secondary The secondary coordinates, when `points` is a vector.
#' @param columns Names of the columns of `points`, by role or in the order
#'   primary, secondary, intensity, as in [densityPeaks()]; by default the
#'   names the search was given.
#' @inheritParams densityPeaks
#' @return An integer vector with one element per point, in the order of the
#'   points: the row of `peaks` the point belongs to, or 0.
#' @seealso [predict.tolvek_peaks()] for the same labels by the generic;
#'   [densityPeaks()], [peakRegions()], [plot.tolvek_peaks()].
#' @examples
#' cloud <- simulateCloud(5000, seed = 1)
#' peaks <- do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud)))
#' label <- peakLabels(peaks, cloud)
#' table(label > 0)
#' # The points of the first peak:
#' head(cloud[label == 1, ])
#' @export
peakLabels <- function(peaks, points = attr(peaks, "cloud", exact = TRUE), secondary = NULL,
                       columns = attr(peaks, "columns", exact = TRUE), ...) {
  checkNoExtraArguments(...)
  if (!inherits(peaks, "tolvek_peaks")) {
    stopArg("peaks", "must be a result of densityPeaks() or peakRegions()")
  }
  if (is.null(points)) {
    stopArg("points", paste("is needed: the result keeps no cloud (it was made",
                            "with `details = FALSE`)"))
  }
  cloud <- readCloud(points, secondary, NULL, columns,
                     need = c("primary", "secondary"))
  labelPoints(cloud$primary, cloud$secondary, peaks)
}

# For every point, the first peak (by row) whose member extent holds it, or
# 0: on the searched cloud these are exactly the peaks' members.
labelPoints <- function(primary, secondary, peaks) {
  byPrimary <- primaryOrder(primary)
  extent <- list(primaryMin = peaks$memberPrimaryMin, primaryMax = peaks$memberPrimaryMax,
                 secondaryMin = peaks$memberSecondaryMin,
                 secondaryMax = peaks$memberSecondaryMax)
  cloud <- list(primary = primary, secondary = secondary)
  inOrder <- gatherRows(cloud, byPrimary)
  sorted <- sortedCloud(cloud, inOrder$primary, byPrimary, secondaryKey = inOrder$secondary)
  rm(inOrder)
  label <- integer(length(primary))
  label[byPrimary] <- scanMembers(sorted, extent)$label
  label
}
