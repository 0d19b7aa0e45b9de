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
#' Parameters. Each parameter the caller does not give is taken from
#' `parameters` (a named list, such as [suggestedParameters()] returns), and
#' each one still missing from the suggestion for this cloud, so that
#' `densityPeaks(cloud)` is the whole workflow. Named arguments override the
#' list: `densityPeaks(cloud, p, seedThreshold = 20)`. With a data frame or
#' matrix as `points`, the list can also come second, `densityPeaks(cloud, p)`.
#' The parameters used are kept with the result (attribute `parameters`).
#'
#' Units. `secondaryHalfWidth`, `maxSecondaryRadius` and `maxSecondaryStep`
#' are in the units of the secondary coordinate; `primaryHalfWidth`,
#' `maxPrimaryRadius` and `primaryStep` are distances on the root scale of the
#' primary coordinate (with `transformPower = 1`, in its own units).
#'
#' The same peaks in any unit. The routine underneath has constants that carry
#' units (the smallest secondary step is 5 of its secondary units; its kernel's
#' variance along the secondary coordinate is its `secondaryHalfWidth`, along
#' the primary one the window's span). So this function maps both coordinates
#' onto an internal scale before it calls the routine, and maps the results
#' back:
#' \itemize{
#'   \item the secondary coordinate is multiplied by `9 / secondaryHalfWidth`:
#'     the kernel along it is a Gaussian whose standard deviation is a third
#'     of `secondaryHalfWidth`, cut off at the half-width (three standard
#'     deviations), and secondary steps range from 5/9 of
#'     `secondaryHalfWidth` (where points are sparse along the primary
#'     coordinate) to `maxSecondaryStep`;
#'   \item the primary coordinate is multiplied by a factor that makes the
#'     window's span at the median primary coordinate 10^-4: across a window
#'     the kernel's primary term then varies by less than 0.01 %, so a window
#'     weighs its points alike along the primary coordinate;
#'   \item `logNormalizer` is moved by half the logarithm of that factor, so
#'     that the kernel's height, `exp(logNormalizer) / sqrt(span)` with the
#'     span in the caller's units, is what the caller's units give.
#' }
#' Results then depend on the units only through rounding: retention times in
#' minutes with the secondary parameters divided by 60, or a primary
#' coordinate times 1000 with the root-scale distances times `1000^(1/m)` and
#' `logNormalizer` raised by `log(1000) / 2`, find the same peaks (and the
#' suggestion converts itself). Every column and attribute of the result is
#' in the caller's units; `raw` is the routine's table brought back to them.
#' The routine grows its regions over the roots mapped onto 0 to 100 (0 at
#' the root of the smallest primary coordinate, 100 at the largest); this
#' function converts the radius and the step onto that scale with the
#' routine's own expressions, so they keep their meaning whatever the extent
#' of the cloud. One dependence on the extent remains: each peak's secondary
#' step depends on the primary span of the 500 points next to its seed on the
#' 0 to 100 scale (see [FindPeak()]), so points far away, which stretch that
#' scale, change the steps a little. A seed that shares its primary
#' coordinate with the 500 points next to it has a span of 0: its step is
#' then `maxSecondaryStep`, and the call is refused with that cause where
#' `maxSecondaryStep` lies at or below the step floor (5/9 of
#' `secondaryHalfWidth`). A cloud with a single primary value (on the root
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
#' @param parameters A named list of parameters (all or some of those
#'   below), such as [suggestedParameters()] returns; named arguments
#'   override it, and the suggestion for the cloud fills in what neither
#'   gives.
#' @param logNormalizer Constant added to every kernel exponent: it scales all
#'   densities by `exp(logNormalizer)`, and so moves them against
#'   `seedThreshold`. A value that makes a kernel value or a density infinite
#'   is refused. It moves with the widths: the kernel's height is
#'   `exp(logNormalizer) / sqrt(span)`, so a `primaryHalfWidth` k times wider
#'   needs `logNormalizer` raised by `log(k) / 2` for a point to weigh itself
#'   in as before, and a wider window (along either coordinate) takes in more
#'   background points, so the threshold has to rise with it; see the
#'   vignette on tuning.
#' @param primaryHalfWidth Half-width of a point's neighbourhood on the root
#'   scale of the primary coordinate; greater than 0. A half-width lost to
#'   rounding against the roots of the primary coordinates (the windows would
#'   have no width), or one whose window reach
#'   `(primary^(1/transformPower) + primaryHalfWidth)^transformPower`
#'   overflows (every kernel value would be 0), is refused with the nearest
#'   half-width that works.
#' @param secondaryHalfWidth Half-width of the neighbourhood along the secondary
#'   coordinate (its units); the kernel's standard deviation along it is a
#'   third of this (see Units above). Greater than 0.
#' @param maxPrimaryRadius,primaryStep Radius limit and growth per cycle of the
#'   peak regions along the primary coordinate, as distances on the root scale
#'   like `primaryHalfWidth`. A negative `maxPrimaryRadius` switches primary
#'   growth off; `Inf` means no limit.
#' @param maxSecondaryRadius,maxSecondaryStep Radius limit and largest growth
#'   per cycle along the secondary coordinate, in its units.
#' @param seedThreshold Only points whose log-weighted density is strictly
#'   greater than this value can seed a peak; with `logDensity = TRUE` the
#'   column `logDensity` shows that value for every seed.
#' @param transformPower Whole number `m` of at least 1: the root scale is
#'   `primary^(1/m)`. 1 leaves the primary coordinate as it is.
#'
#'   Every parameter left `NULL` comes from `parameters` or from the
#'   suggestion for the cloud.
#' @return A data frame of class `tolvek_peaks` with one row per peak, in the
#'   order the peaks were found (descending log-weighted density of the seed),
#'   and the columns
#'   \describe{
#'     \item{`seedIndex`}{the seed's position (1-based) in the caller's rows;}
#'     \item{`primary`, `secondary`, `intensity`}{the seed's coordinates and
#'       intensity, in the caller's units;}
#'     \item{`density`}{the intensity-weighted density at the seed;}
#'     \item{`logDensity`}{only with `logDensity = TRUE`: the log-weighted
#'       density at the seed, the value that was compared with
#'       `seedThreshold` and by which the table is ordered;}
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
#'       its seed;}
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
#'   coordinate the seed's coordinate less and plus three quarters of
#'   `primaryHalfWidth` (the kernel's half-width, on the root scale; three
#'   primary spreads of the widest peaks with the suggested parameters, as
#'   for [peakRegions()]), where a peak's points lie;
#'   along the secondary coordinate the box's range. The kernel's whole
#'   half-width would take in as much background as peak where peaks crowd;
#'   it still sets how far pieces of one feature reach (see Merging). A
#'   merged peak's window is the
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
#'   no further apart along the primary coordinate than their kernels'
#'   whole half-widths reach (windows of `primaryHalfWidth` on the root scale
#'   overlap), those windows touch or overlap along the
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
#'   The primary extents count only what the region's primary sides claimed:
#'   a peak narrower than `primaryStep` is taken in by the secondary sides in
#'   the first cycles and can have a box of width 0 along the primary
#'   coordinate; its window, and so its members, still have the peak's width.
#'
#'   A result with no peak also has the attribute `noPeak`, printed with it:
#'   how the threshold compares with the largest log-weighted density among
#'   the cloud's points (its 10 000 most intense points, in larger clouds),
#'   or, where peaks were found but all were left out (see `minMembers`),
#'   how many.
#'
#'   Attributes: `parameters` (as used); `nPoints`; `extent` (the ranges of
#'   the cloud's columns); `columns` (the names of the cloud's columns, by
#'   role); `boxedPoints` (how many points lie in at least one box); `call`
#'   (which [update.tolvek_peaks()] extends); `version` (of Tolvek); with
#'   `details = TRUE` also `raw`, the table of [calculateDensity()] in the
#'   caller's units (see Units), `cloud`
#'   (the three columns, under their names in `columns`) and `written`, a list of what the routine wrote, all by position in its order of
#'   increasing primary coordinate: `sortedPrimary` (the primary coordinates
#'   in that order), `upperBound` and `lowerBound` (point `j`'s neighbours
#'   along the primary coordinate are the points at positions `lowerBound[j]`
#'   to `upperBound[j]`) and `peakFlags` (1 at the seeds). `as.data.frame()`
#'   gives the table alone.
#' @param logDensity If `TRUE`, the table also gets the column `logDensity`.
#'   The routine does not hand its log-weighted densities back, so they are
#'   summed again in R, as the routine sums them: over the same points in the
#'   same order on the internal scale, equal to the routine's value to about
#'   10 significant digits (among equal primary coordinates the routine's
#'   order is its own). That takes about as long as the search itself on
#'   clouds of millions of points, hence the default `FALSE`.
#' @seealso [suggestedParameters()] for parameters from the cloud;
#'   [peakLabels()] for the peak of every point; [densityPeaksBatch()] for
#'   many clouds; [calculateDensity()] for the routine underneath;
#'   [plot.tolvek_peaks()].
#' @examples
#' cloud <- simulateCloud(5000, seed = 1)
#' # With no parameters, those suggested for the cloud:
#' peaks <- densityPeaks(cloud)
#' peaks
#' parameters <- suggestedParameters(cloud)
#' # A stricter threshold, the rest as suggested:
#' nrow(densityPeaks(cloud, parameters, seedThreshold = 2 * parameters$seedThreshold))
#' # What the threshold was compared with:
#' checked <- do.call(densityPeaks, c(list(cloud), parameters, logDensity = TRUE))
#' range(checked$logDensity); parameters$seedThreshold
#' plot(peaks, cloud = cloud)
#' @export
densityPeaks <- function(points, secondary = NULL, intensity = NULL,
                         parameters = NULL, logNormalizer = NULL,
                         primaryHalfWidth = NULL, secondaryHalfWidth = NULL,
                         maxPrimaryRadius = NULL, maxSecondaryRadius = NULL,
                         primaryStep = NULL, maxSecondaryStep = NULL,
                         seedThreshold = NULL, transformPower = NULL,
                         columns = c(primary = "primary", secondary = "secondary",
                                     intensity = "intensity"),
                         merge = TRUE, minMembers = 1, details = FALSE,
                         logDensity = FALSE, ...) {
  checkNoExtraArguments(...)
  given <- searchInput(points, secondary, intensity, parameters, columns)
  cloud <- given$cloud
  columns <- given$columns
  primaryLabel <- argumentLabel("primary", points, columns)
  checkAtLeast(cloud$primary, primaryLabel, 0)
  checkAtLeast(cloud$intensity, argumentLabel("intensity", points, columns), 0)
  chosen <- searchParameters(
    "densityPeaks", cloud, given$parameters,
    list(logNormalizer = logNormalizer, primaryHalfWidth = primaryHalfWidth,
         secondaryHalfWidth = secondaryHalfWidth,
         maxPrimaryRadius = maxPrimaryRadius,
         maxSecondaryRadius = maxSecondaryRadius, primaryStep = primaryStep,
         maxSecondaryStep = maxSecondaryStep, seedThreshold = seedThreshold,
         transformPower = transformPower))
  logNormalizer <- chosen$logNormalizer
  primaryHalfWidth <- chosen$primaryHalfWidth
  secondaryHalfWidth <- chosen$secondaryHalfWidth
  transformPower <- chosen$transformPower
  checkScalar(logNormalizer, "logNormalizer")
  checkScalar(primaryHalfWidth, "primaryHalfWidth")
  checkAtLeast(primaryHalfWidth, "primaryHalfWidth", 0, strict = TRUE,
               why = "with no width, which points are neighbours is decided by rounding")
  checkScalar(secondaryHalfWidth, "secondaryHalfWidth")
  checkAtLeast(secondaryHalfWidth, "secondaryHalfWidth", 0, strict = TRUE)
  growth <- checkGrowthParameters(chosen[growthParameterNames])
  checkPositiveWhole(transformPower, "transformPower")
  checkSearchOptions(details, merge, minMembers)
  checkFlag(logDensity, "logDensity")
  parameters <- chosen[densityParameterNames]

  n <- length(cloud$primary)
  run <- densitySearchRoutine(cloud, c(list(logNormalizer = logNormalizer,
                                            primaryHalfWidth = primaryHalfWidth,
                                            secondaryHalfWidth = secondaryHalfWidth,
                                            transformPower = transformPower), growth),
                              primaryLabel)
  input <- run$input
  internal <- input$scale
  sortedPrimary <- input$sortedPrimary
  routine <- run$routine
  density <- run$density
  # Only the names above hold what the routine was given and wrote, so that
  # each is released where they are.
  rm(run)
  raw <- density$peaks
  flags <- density$peakFlags

  seeds <- traceDensitySeeds(raw, input, sortedPrimary[flags == 1L], transformPower)
  seedIndex <- seeds$index
  seedLogDensities <- if (logDensity) {
    seedLogDensity(seeds$position, raw[, "secondary"], input, density$upperBound,
                   density$lowerBound, routine$logNormalizer,
                   routine$primaryHalfWidth, routine$secondaryHalfWidth,
                   transformPower)
  }
  # A log weight never exceeds its intensity, so where the log-weighted
  # densities overflow the intensity-weighted ones do too.
  if (any(is.infinite(raw[, "density"]))) {
    stopArg("logNormalizer", sprintf(paste(
      "= %s makes densities infinite (they overflow the largest double);",
      "lower it"), format(logNormalizer)))
  }
  # The boxes' secondary ranges on the scale the routine grew them on.
  secondaryKeyRange <- list(min = unname(raw[, "secondary"] - raw[, "lowSecondary"]),
                            max = unname(raw[, "secondary"] + raw[, "highSecondary"]))
  raw <- densityTableInCallerUnits(raw, internal)
  box <- seedBoxes(raw, cloud$primary[seedIndex], transformPower)
  seedSecondary <- ifelse(is.na(seedIndex), raw[, "secondary"],
                          cloud$secondary[seedIndex])
  table <- peakTable(seedIndex, box$seedPrimary, unname(seedSecondary),
                     cloud$intensity[seedIndex], raw[, "density"],
                     raw[, "lowPrimary"], raw[, "highPrimary"],
                     raw[, "lowSecondary"], raw[, "highSecondary"],
                     primaryMin = box$primaryMin, primaryMax = box$primaryMax,
                     logDensity = seedLogDensities)
  written <- if (details) {
    list(sortedPrimary = sortedValues(cloud$primary),
         upperBound = density$upperBound,
         lowerBound = density$lowerBound, peakFlags = flags)
  }
  noPeak <- if (!nrow(table)) {
    noDensityPeakReason(input, density, routine, transformPower,
                        parameters$seedThreshold)
  }
  # What the routine wrote is no longer needed: released before the members
  # are counted, and the search's copies of the cloud after.
  rm(density, flags)
  # The members are found in the sorted order, on the sorted coordinates
  # alone: the search's copies of the intensities go, and without ties its
  # secondary coordinates too (the boxes are then tested in the caller's
  # units).
  input$intensity <- NULL
  if (!input$tied) input$secondary <- NULL
  releaseMemory(n)
  table <- summarisePeaks(table, sortedCloud(
    cloud, sortedPrimary, input$rows, internal$primary, input$secondary,
    internal$secondary), "densityPeaks", parameters, merge, secondaryKeyRange,
    minMembers)
  rm(input, sortedPrimary)
  peaks <- newPeaks(table, method = "densityPeaks", parameters = parameters,
                    raw = raw, nPoints = n, cloud = cloud, written = written,
                    details = details, columns = columns)
  attr(peaks, "noPeak") <- if (is.null(noPeak) && !nrow(peaks)) leftOutReason(table) else noPeak
  peaks
}

# The density routine run as the search runs it: on the cloud's copies on the
# internal scale (see densityScale() and densityInput()), with the growth
# parameters on the routine's own scales, after the checks of what the
# routine could not do. Gives the routine's input, its parameters and what
# it wrote and returned (densityRoutine()).
densitySearchRoutine <- function(cloud, parameters, primaryLabel) {
  n <- length(cloud$primary)
  transformPower <- parameters$transformPower
  input <- densityInput(cloud, function(medianPrimary) {
    densityScale(medianPrimary, parameters$primaryHalfWidth,
                 parameters$secondaryHalfWidth, transformPower)
  })
  internal <- input$scale
  routine <- densityParametersInternal(
    parameters[c("logNormalizer", "primaryHalfWidth", "secondaryHalfWidth",
                 growthParameterNames)], internal)
  scale <- rootScale(input$sortedPrimary, transformPower, primaryLabel, internal$primary)
  routineGrowth <- routine[growthParameterNames]
  routineGrowth$maxPrimaryRadius <- noLimitAsFinite(routine$maxPrimaryRadius * scale$factor)
  routineGrowth$primaryStep <- min(routine$primaryStep * scale$factor,
                                   .Machine$double.xmax)
  routineGrowth$maxSecondaryRadius <- noLimitAsFinite(routine$maxSecondaryRadius)
  checkGrowthCycles(routineGrowth, 100, coordinateExtent(input$secondary))
  # The window's reach and the kernel's height are checked in the caller's
  # units: the internal scale keeps the heights, and falls back to the
  # caller's units where a half-width gives windows of no or infinite width.
  ends <- if (n) c(min(cloud$primary), max(cloud$primary)) else numeric()
  checkWindowReach(ends, parameters$primaryHalfWidth, transformPower)
  checkKernelOverflow(ends, parameters$logNormalizer, parameters$primaryHalfWidth,
                      transformPower)

  releaseMemory(n)
  density <- withCallerUnits(withCallerRows(
    densityRoutine(input$primary, input$secondary, input$intensity, integer(n),
                   rep.int(1L, n), integer(n), routine$logNormalizer,
                   routine$primaryHalfWidth, routine$secondaryHalfWidth,
                   routineGrowth, transformPower),
    function(index) callerRows(input, index + 1))
    , internal$secondary, sprintf(paste(
      "so its region could never stop growing: where points are dense the",
      "step shrinks when `maxSecondaryStep` is below 5/9 of",
      "`secondaryHalfWidth` (%s here); set `maxSecondaryStep` above that"),
      format(5 / internal$secondary, digits = 6)))
  list(input = input, routine = routine, density = density)
}

# The density peak table with its positions and distances brought back from
# the internal scale to the caller's units.
densityTableInCallerUnits <- function(raw, internal) {
  primaryColumns <- c("primaryRoot", "lowPrimary", "highPrimary")
  secondaryColumns <- c("secondary", "lowSecondary", "highSecondary")
  raw[, primaryColumns] <- raw[, primaryColumns] / internal$root
  raw[, secondaryColumns] <- raw[, secondaryColumns] / internal$secondary
  raw
}

# The caller's rows of sorted positions (1-based) of the density routine.
callerRows <- function(input, position) {
  input$rows[position]
}

# Each seed's row in the caller's cloud (`index`) and its sorted position
# (`position`, 1-based), NA for a seed that could not be traced.
traceDensitySeeds <- function(raw, input, flaggedPrimary, transformPower) {
  found <- traceSeeds(raw, input, flaggedPrimary, transformPower, sorted = TRUE)
  list(index = input$rows[found], position = found)
}

# The routine maps the roots of the primary coordinates onto 0 to 100, the
# smallest at 0 and the largest at 100; `factor` converts a distance on the
# root scale into that scale, with the routine's own expressions.
rootScale <- function(sortedPrimary, transformPower, label, unitFactor = 1) {
  n <- length(sortedPrimary)
  if (n == 0L) return(list(offset = 0, factor = 1))
  p <- 1 / transformPower
  offset <- sortedPrimary[1]^p
  span <- sortedPrimary[n]^p - offset
  if (!(span > 0)) {
    stopArg(label, sprintf(paste(
      "has a single value (%s) on the root scale: primary growth is measured",
      "against the range of the cloud's primary coordinates, so the cloud",
      "needs at least two different ones"),
      format(sortedPrimary[1] / unitFactor, digits = 15)))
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
# sorted position, with the routine's kernel. `seedPosition` is each seed's
# sorted position (1-based), `seedSecondary` its secondary coordinate and
# `input` what the routine was given (see densityInput()). Without ties the
# sorted order is the routine's own; with ties it is the canonical order,
# and among points with equal primary coordinates the routine may sum in
# another order.
seedLogDensity <- function(seedPosition, seedSecondary, input, upperBound,
                           lowerBound, logNormalizer, primaryHalfWidth,
                           secondaryHalfWidth, transformPower) {
  # A seed that could not be traced to a point has no known neighbourhood.
  result <- rep(NA_real_, length(seedPosition))
  known <- which(!is.na(seedPosition))
  position <- seedPosition[known]
  runs <- upperBound[position] != lowerBound[position]
  first <- pmax(lowerBound[position] - 1L, 0L)
  last <- ifelse(runs, upperBound[position] - 1L, -1L)
  ySeed <- seedSecondary[known]
  sorted <- input$sortedPrimary
  candidate <- runCandidates(first, last, ySeed, secondaryHalfWidth, sorted,
                             input$primary, input$secondary)
  result[known] <- runSums(sorted[position], ySeed, first, last, candidate - 1L,
                           input$primary[candidate], input$secondary[candidate],
                           input$intensity[candidate], length(sorted),
                           logNormalizer, primaryHalfWidth, secondaryHalfWidth,
                           transformPower)
  result
}

# The log-weighted density at the points `centre` (1-based positions into the
# sorted arrays), each summed over the 0-based positions `first` to `last`.
kernelLogDensity <- function(centre, first, last, x, y, v, logNormalizer,
                             primaryHalfWidth, secondaryHalfWidth,
                             transformPower) {
  candidate <- runCandidates(first, last, y[centre], secondaryHalfWidth, x, x, y)
  runSums(x[centre], y[centre], first, last, candidate - 1L, x[candidate],
          y[candidate], v[candidate], length(x), logNormalizer,
          primaryHalfWidth, secondaryHalfWidth, transformPower)
}

# The points (indices into `primary` and `secondary`, any order of points)
# that may lie in one of the runs `first` to `last` (0-based positions of
# `sortedPrimary`, the sorted primary coordinates) within `c` of the run's
# `ySeed` along the secondary coordinate. A run's points past its lowest lie
# within a kernel window, its lowest may lie far below; so a grid over both
# coordinates, with cells as wide as the widest such window and `c` high,
# marks the few cells each run meets, and one pass over the points keeps those
# in marked cells. Cell numbers only grow with the coordinates, so the cells of
# a run's ends bound the cells of its points.
runCandidates <- function(first, last, ySeed, c, sortedPrimary, primary, secondary) {
  open <- which(last >= first)
  n <- length(primary)
  if (!length(open) || !n) return(integer())
  low <- first[open] + 1L
  high <- last[open] + 1L
  ySeed <- ySeed[open]
  lowest <- sortedPrimary[1L]
  primarySpan <- sortedPrimary[length(sortedPrimary)] - lowest
  coreLow <- sortedPrimary[pmin(low + 1L, high)]
  coreHigh <- sortedPrimary[high]
  yBase <- min(secondary)
  secondarySpan <- max(secondary) - yBase
  height <- max(c / 2, secondarySpan / 1e6)
  rows <- floor(secondarySpan / height) + 1
  # Cells as wide as a typical run, so that most runs meet two columns; at
  # most about four cells per point (and 16 Mi cells), however widths fall.
  width <- max(stats::median(coreHigh - coreLow), primarySpan / 2^20,
               primarySpan * rows / max(2^24, 4 * n))
  if (!(width > 0)) width <- 1
  columns <- floor(primarySpan / width) + 1
  columnOf <- function(x) floor((x - lowest) / width)
  rowOf <- function(y) pmin(pmax(floor((y - yBase) / height), 0), rows - 1)

  lowColumn <- columnOf(coreLow)
  columnCount <- as.integer(columnOf(coreHigh) - lowColumn + 1)
  run <- c(rep.int(seq_along(low), columnCount), seq_along(low))
  column <- c(lowColumn[run[seq_len(sum(columnCount))]] + sequence(columnCount) - 1,
              columnOf(sortedPrimary[low]))
  lowRow <- rowOf(ySeed - c)
  rowCount <- as.integer(rowOf(ySeed + c) - lowRow + 1)[run]
  cell <- rep.int(column * rows, rowCount) + rep.int(lowRow[run], rowCount) +
    sequence(rowCount)
  marked <- raw(columns * rows)
  marked[cell] <- as.raw(1L)

  chunk <- 2^22
  found <- vector("list", ceiling(n / chunk))
  for (k in seq_along(found)) {
    points <- seq.int((k - 1) * chunk + 1, min(k * chunk, n))
    inCell <- columnOf(primary[points]) * rows + rowOf(secondary[points]) + 1
    found[[k]] <- points[marked[inCell] != as.raw(0L)]
  }
  as.integer(unlist(found, use.names = FALSE))
}

# The log-weighted density at the seeds (`xSeed`, `ySeed`), each summed over
# the sorted positions `first` to `last` (0-based) of a cloud of n points, in
# increasing position, from the candidate points with sorted positions `rank`
# (0-based) and coordinates `x`, `y`, `v`, which hold every point of every
# run within `secondaryHalfWidth` of its seed along the secondary coordinate.
#
# The candidates are put in buckets of the secondary coordinate at least
# `secondaryHalfWidth` wide, so a seed needs at most three of them, and each
# bucket's points are kept in sorted position; the sums then run over all
# seeds at once, one candidate rank at a time.
runSums <- function(xSeed, ySeed, first, last, rank, x, y, v, n, logNormalizer,
                    primaryHalfWidth, secondaryHalfWidth, transformPower,
                    pairLimit = 2^23) {
  seeds <- length(xSeed)
  result <- numeric(seeds)
  if (seeds == 0L || !length(rank)) return(result)
  m <- transformPower
  c <- secondaryHalfWidth
  runs <- last >= first
  yBase <- min(y)
  width <- max(c, diff(range(y)) / 1e6)
  bucket <- floor((y - yBase) / width)
  key <- bucket * (n + 1) + rank
  byKey <- order(key, method = "radix")
  sortedKey <- key[byKey]
  # Each candidate's log weight once, however many seeds it is near.
  logWeight <- log10(v + 1)

  # Buckets no candidate is in are left out of each seed's range.
  lowBucket <- pmax(floor((ySeed - c - yBase) / width), 0)
  highBucket <- pmin(floor((ySeed + c - yBase) / width), max(bucket))
  bucketCount <- ifelse(runs, pmax(highBucket - lowBucket + 1, 0), 0)
  pairSeed <- rep.int(seq_len(seeds), bucketCount)
  bucketCount <- as.integer(bucketCount)
  pairBucket <- lowBucket[pairSeed] + sequence(bucketCount) - 1
  from <- findInterval(pairBucket * (n + 1) + first[pairSeed], sortedKey,
                       left.open = TRUE) + 1L
  to <- findInterval(pairBucket * (n + 1) + last[pairSeed], sortedKey)
  count <- pmax(to - from + 1L, 0L)
  span <- (xSeed^(1 / m) + primaryHalfWidth)^m - xSeed
  sqrtSpan <- sqrt(span)
  offset <- logNormalizer - log(sqrtSpan)

  # Seeds in groups of about `pairLimit` candidate pairs, so that memory
  # stays bounded however crowded the neighbourhoods are (each seed's sum
  # is its own, so the groups do not change it).
  pairsBefore <- cumsum(as.numeric(count)) - count
  pairGroup <- pairsBefore[match(pairSeed, pairSeed)] %/% pairLimit
  if (!length(pairSeed)) return(result)
  # The groups only grow along the pairs: each is one run of them.
  groupEnd <- c(which(pairGroup[-1L] != pairGroup[-length(pairGroup)]), length(pairGroup))
  groupStart <- c(1L, groupEnd[-length(groupEnd)] + 1L)
  for (g in seq_along(groupEnd)) {
    part <- groupStart[g]:groupEnd[g]
    partCount <- count[part]
    candidate <- byKey[rep.int(from[part], partCount) + sequence(partCount) - 1L]
    owner <- rep.int(pairSeed[part], partCount)
    inside <- ySeed[owner] - c <= y[candidate] & y[candidate] <= ySeed[owner] + c
    candidate <- candidate[inside]
    owner <- owner[inside]
    if (!length(owner)) next
    ranked <- order(owner, rank[candidate], method = "radix")
    candidate <- candidate[ranked]
    owner <- owner[ranked]

    u <- (x[candidate] - xSeed[owner]) / sqrtSpan[owner]
    z <- (y[candidate] - ySeed[owner]) / sqrt(c)
    term <- logWeight[candidate] * exp(offset[owner] - 0.5 * (z * z + u * u))

    # Sequential sums (sum() would add in extended precision): step k adds
    # each seed's k-th term. With the seeds in decreasing order of their
    # number of terms, those with a k-th term come first, so each step
    # touches only them.
    start <- which(c(TRUE, owner[-1L] != owner[-length(owner)]))
    size <- diff(c(start, length(owner) + 1L))
    bySize <- order(size, decreasing = TRUE, method = "radix")
    start <- start[bySize]
    seedOf <- owner[start]
    # open[k]: how many seeds have more than k - 1 terms.
    open <- rev(cumsum(rev(tabulate(size))))
    for (step in seq_along(open) - 1L) {
      now <- seq_len(open[step + 1L])
      result[seedOf[now]] <- result[seedOf[now]] + term[start[now] + step]
    }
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
#
# When the cloud comes sorted (`sorted`), the points with a flagged primary
# coordinate are found by binary search instead of a pass over the cloud.
traceSeeds <- function(raw, cloud, flaggedPrimary, transformPower, sorted = FALSE) {
  rows <- nrow(raw)
  seedIndex <- rep(NA_integer_, rows)
  if (rows == 0L) return(seedIndex)
  seedPrimary <- rep(NA_real_, rows)
  if (length(flaggedPrimary) == rows) {
    seedPrimary[order(raw[, "primaryRoot"], method = "radix")] <- flaggedPrimary
  }
  candidates <- if (sorted) {
    values <- unique(flaggedPrimary)
    from <- findInterval(values, cloud$primary, left.open = TRUE) + 1L
    count <- findInterval(values, cloud$primary) - from + 1L
    rep.int(from, count) + sequence(count) - 1L
  } else {
    which(cloud$primary %in% flaggedPrimary)
  }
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

# Why a density search found nothing: the threshold against the largest
# log-weighted density among the most intense points (the densest seed
# candidates; the density of every point is not kept).
noDensityPeakReason <- function(input, density, routine, transformPower,
                                seedThreshold, candidates = 10000L) {
  n <- length(input$primary)
  if (n == 0L) return("the cloud holds no point")
  examined <- if (n <= candidates) seq_len(n) else
    order(input$intensity, decreasing = TRUE)[seq_len(candidates)]
  logDensity <- seedLogDensity(examined,
                               input$secondary[examined], input,
                               density$upperBound,
                               density$lowerBound, routine$logNormalizer,
                               routine$primaryHalfWidth,
                               routine$secondaryHalfWidth, transformPower)
  densest <- max(logDensity, -Inf, na.rm = TRUE)
  sprintf(paste(
    "no point's log-weighted density exceeds `seedThreshold` = %s; the",
    "densest %s has %s%s"),
    format(seedThreshold, digits = 4),
    if (n <= candidates) "point" else
      sprintf("of the %s most intense points", formatCount(candidates)),
    format(densest, digits = 4),
    if (is.finite(densest) && densest > 0 && seedThreshold > 0) sprintf(
      " (%.2g times the threshold): lower `seedThreshold`, or raise `logNormalizer`",
      densest / seedThreshold) else "")
}
