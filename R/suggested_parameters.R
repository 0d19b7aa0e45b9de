#' Search parameters derived from a cloud
#'
#' Looks at a cloud and derives every parameter of [densityPeaks()] or
#' [peakRegions()] from what it shows: how wide its peaks are along both
#' coordinates, how that width changes along the primary coordinate, how far
#' its traces run along the secondary coordinate, and how dense and how
#' intense its background is. Nothing is a fixed constant of one cloud size or
#' of one unit: the same rules serve 10^3 and 10^8 points, retention times in
#' seconds or minutes. [densityPeaks()] and [peakRegions()] call it themselves
#' for every parameter the caller does not give. Printing the result shows
#' each value with the reason it was chosen; otherwise it is a plain named
#' list. `Rscript bench/quality.R` (simulated clouds) and `Rscript
#' bench/real.R` (a measured LC-MS run) show how well the suggestion does.
#'
#' How each value is derived:
#' \describe{
#'   \item{Sample}{Clouds of up to 2 million points are used whole. From
#'     larger ones the derivation takes a sample of whole strips of the
#'     primary coordinate: the strips (of a thousandth of the primary range
#'     each) that hold about 1000 points drawn at random, so that the strips
#'     follow the density of points; together they hold about a million
#'     points. Every estimate below is local (it looks at a point's
#'     neighbourhood), so whole strips give it what the whole cloud would;
#'     points too close to a strip's edge to see their whole neighbourhood
#'     are left out where that matters, and where the threshold's moved
#'     neighbourhoods are wider than a quarter of a strip, it takes a
#'     second sample of strips four times their reach wide. `Rscript bench/suggestion.R` compares
#'     the sampled suggestion with the one from the whole cloud.}
#'   \item{Peak shape}{The most intense points (the top 0.1 %, at least 30 and
#'     at most 400 of them) are taken as peak centres. Around each, the
#'     intensity-weighted median distance of the other points nearby along
#'     each coordinate measures the peak's spread there; weighting by
#'     intensity lets a peak outweigh the background around it. The primary
#'     window starts small (1/64 of 0.01 % of the primary range), widens
#'     fourfold while it holds no neighbour (up to 0.01 % of the range) and is
#'     then set to eight spreads, six rounds in all: climbing from below, it
#'     stops at the peak's own spread, where a window started wide would take
#'     in the neighbouring peaks of a crowded cloud and widen with them. The
#'     secondary window starts at 2 % of the secondary range
#'     or ten times the median spacing of the distinct secondary values (the
#'     scans of a measured run), whichever is wider, and is then set to
#'     eight secondary spreads. The secondary spread is the
#'     median over the centres; the primary spreads are related to the primary
#'     coordinate by a straight line on log scales, whose slope is reported.
#'     A cloud whose most intense points have no neighbours (noise, a few
#'     points) gets the starting windows as its spreads, and the print says
#'     so.}
#'   \item{Trace length}{Around each centre, the points within four primary
#'     spreads form its trace; walking from the centre along the secondary
#'     coordinate, the trace ends at a gap of more than four times the trace's
#'     spacing (the median of the eight gaps around the centre, where the
#'     trace's own points lie rather than the background's).
#'     `maxSecondaryRadius` is 1.5 times the 75 % quantile of
#'     the longer half of the traces, and at least five secondary spreads, so
#'     that a region can take in a tailing trace: its sides stop where the
#'     trace's intensity or density rises again, not at a fixed radius.}
#'   \item{`transformPower`}{2 when the primary spread clearly grows with the
#'     primary coordinate (the slope's lower 95 % bound above 0.25), as a
#'     spread in parts per million does; 1 when it does not.}
#'   \item{`primaryHalfWidth`}{Four primary spreads on the root scale, taking
#'     the widest peaks (the 90 % quantile of the spreads): a neighbourhood
#'     holds a whole peak and little background.}
#'   \item{`secondaryHalfWidth`}{Four secondary spreads: the kernel's standard
#'     deviation along the secondary coordinate is a third of the half-width
#'     (see [densityPeaks()]), which makes it about a peak's own standard
#'     deviation (1.48 spreads for a Gaussian profile).}
#'   \item{`maxPrimaryRadius`, `primaryStep`}{Six and two primary spreads of
#'     the widest peaks, on the root scale: the first cycles of a region take
#'     in a peak's whole scatter from any seed within it, so that no part of
#'     the peak is left to seed a peak of its own.}
#'   \item{`maxSecondaryStep`}{For [densityPeaks()], a millionth above the
#'     smallest secondary step, 5/9 of `secondaryHalfWidth` (about 2.2
#'     secondary spreads): every region then grows by that step, wherever the
#'     points lie and whatever the extent of the cloud (larger values let the
#'     step depend on how densely the points lie along the primary
#'     coordinate, see [densityPeaks()]). For [peakRegions()], two secondary
#'     spreads, by which its regions grow in every cycle.}
#'   \item{`logNormalizer`}{Makes a point's kernel value on itself 1 at the
#'     median primary coordinate, so that densities count log-weighted points.}
#'   \item{`seedThreshold` of [densityPeaks()]}{The density that the
#'     background reaches by chance: every point of the (sampled) cloud is
#'     moved along the primary coordinate by a random amount of up to 25
#'     `primaryHalfWidth`s (on the root scale), which scatters every peak and
#'     every trace, also one present in every scan, but keeps the local
#'     density of points, their secondary coordinates and their intensities.
#'     The log-weighted density is taken at up to 100 000 of the moved points,
#'     fewer where their kernels would together hold more than about
#'     20 million points (a cloud of noise, whose spreads are as wide as its
#'     ranges: the print gives the number);
#'     the threshold is its 99.98 % quantile (at least twice the median log
#'     weight of a point, so that two points never make a peak), so that very
#'     few background points can seed a peak at any size of cloud.}
#'   \item{`seedThreshold` of [peakRegions()]}{An intensity: points with at
#'     most one neighbour within four spreads along both coordinates are
#'     taken as background (the points of a peak or of a trace have more, in
#'     the scans beside them; the neighbours are counted at up to 100 000
#'     points, fewer where their windows would together hold more than
#'     about 30 million points, and the print then gives the number), the
#'     tail of their intensities above its 90 % quantile as exponential, and
#'     the threshold is the lowest intensity that background points of the
#'     whole cloud are expected to exceed at most 10 % as often as all its
#'     points do. The background points above it seed regions of a few
#'     points, which the search leaves out (see `minMembers` of
#'     [peakRegions()]), so the threshold can lie well inside the
#'     background's tail and still find the peaks fainter than its brightest
#'     points.}
#' }
#' Where peaks crowd, so that neighbouring peaks lie within a few of their
#' primary spreads of each other over much of the cloud, a kernel as wide as
#' the widest peaks joins neighbours into one density peak, and the moved
#' cloud, whose scattered peaks still overlap, sets a threshold few peaks
#' reach. So the suggestion for [densityPeaks()] first runs the density
#' routine on the sample (on ten runs of 25 000 consecutive points spread
#' over it where it holds more than 250 000) with the parameters above and,
#' among the peaks it finds at least two `primaryHalfWidth`s inside the
#' points searched, counts those that have another peak more than half a
#' `primaryHalfWidth` and at most two away along the root scale and within
#' one `secondaryHalfWidth` along the secondary coordinate (pieces of one
#' feature lie at one primary coordinate, so closer ones do not count).
#' Where more than 10 % of them
#' have such a neighbour (and at least 20 do), peaks crowd (a kernel whose
#' windows would together hold more than 200 million points, as on a cloud
#' of noise, is not looked at): the primary
#' spread is halved (`primaryHalfWidth`, `maxPrimaryRadius` and
#' `primaryStep` are two, three and one spreads of the widest peaks), and
#' `seedThreshold` is the lowest log-weighted density that the moved cloud
#' exceeds at most 10 % as often as the cloud itself (both measured at up to
#' 100 000 of their points), where peaks stand out against their own
#' crowd. The print says so, with the share. On the clouds of
#' `Rscript bench/quality.R` the share is 0.28 on the crowded one
#' (`simulateCloud(1e7, seed = 1, primaryRange = c(500, 600))`, 1.2 true
#' peaks per unit of area) and at most 0.028 on the others, and 0.014 on the
#' measured run, whose suggestion this leaves as it was. On the crowded cloud
#' the share of true peaks [densityPeaks()] finds rose from 0.507 to
#' 0.949 at precision 0.963 (0.987 at 0.964 with members three spreads
#' wide). Large clouds crowd sooner: on `simulateCloud(1e8)` (share 0.32) it
#' found 0.953 of the true peaks instead of 0.564: twice the peaks, in about
#' 50 s on 8 threads. Regions as wide as the widest peaks also reach
#' into their neighbours there, and their members take in the background
#' between them, so on the same check the suggestion for [peakRegions()]
#' halves `maxPrimaryRadius` and `primaryStep` (three and one spreads): on
#' that cloud the share of background points its members take in fell from
#' 0.433 to 0.251, with recall 0.976 (0.978 before). `Rscript
#' bench/crowding.R` compares both searches with and without the halving on
#' clouds near the limit.
#'
#' The sample, the moves and the choices use a fixed seed and leave the
#' caller's random-number state as it was, so the same cloud always gives the
#' same parameters. Clouds of fewer than 10 points, or with a single value of
#' a coordinate, are refused with the reason.
#'
#' @param points The cloud, in any of the forms [densityPeaks()] accepts.
#' @param method `"densityPeaks"` or `"peakRegions"`.
#' @inheritParams densityPeaks
#' @return A named list of class `tolvek_parameters`, to be given to the
#'   search as `parameters =` (or spliced into a call with [do.call()]), with
#'   the attributes `method`, `reasons` (one line per parameter), `sample`
#'   (how many points the derivation used) and `shape`: the estimated
#'   `primarySpread` (relative to the primary coordinate when
#'   `transformPower` is 2, else in its units), `secondarySpread`,
#'   `primarySlope` and `traceLength` (the 75 % quantile of the traces'
#'   longer halves).
#' @seealso [densityPeaks()], [peakRegions()], [simulateCloud()]; the
#'   vignette's section on tuning.
#' @examples
#' cloud <- simulateCloud(20000, seed = 7)
#' parameters <- suggestedParameters(cloud)
#' parameters
#' # The same as densityPeaks(cloud):
#' peaks <- densityPeaks(cloud, parameters)
#' nrow(peaks)
#' # A changed copy:
#' densityPeaks(cloud, parameters, seedThreshold = 2 * parameters$seedThreshold)
#' peakRegions(cloud, suggestedParameters(cloud, "peakRegions"))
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
  checkAtLeast(cloud$primary, argumentLabel("primary", points, columns), 0)
  checkAtLeast(cloud$intensity, argumentLabel("intensity", points, columns), 0)
  suggestionFor(cloud, method)
}

densityParameterNames <- c("logNormalizer", "primaryHalfWidth",
                           "secondaryHalfWidth", "maxPrimaryRadius",
                           "maxSecondaryRadius", "primaryStep",
                           "maxSecondaryStep", "seedThreshold", "transformPower")
growthParameterNames <- c("maxPrimaryRadius", "maxSecondaryRadius",
                          "primaryStep", "maxSecondaryStep", "seedThreshold")

# A list of parameters rather than a cloud: a list that is not a data frame.
isParameterList <- function(x) is.list(x) && !is.data.frame(x)

# What a search is given: the cloud read through `columns`, the parameter
# list and the checked column names. A search called as
# search(cloud, suggestion) gets the parameter list in the place of
# `secondary`: it is taken as `parameters` when the cloud is a table.
searchInput <- function(points, secondary, intensity, parameters, columns) {
  if (isParameterList(secondary) && (is.data.frame(points) || is.matrix(points))) {
    if (!is.null(parameters)) {
      stopArg("parameters", "is given twice: as the second argument and by name")
    }
    parameters <- secondary
    secondary <- NULL
  }
  columns <- checkColumnNames(columns)
  list(cloud = readCloud(points, secondary, intensity, columns),
       parameters = parameters, columns = columns)
}

# The options both searches take besides their parameters.
checkSearchOptions <- function(details, merge, minMembers) {
  checkFlag(details, "details")
  checkFlag(merge, "merge")
  checkPositiveWhole(minMembers, "minMembers")
}

# The parameters of a search: each one the caller named, else the one in
# `parameters`, else the suggestion for the cloud (derived only when some
# parameter is still missing).
searchParameters <- function(method, cloud, parameters, given) {
  known <- if (method == "densityPeaks") densityParameterNames else growthParameterNames
  if (!is.null(parameters)) {
    if (!isParameterList(parameters) || length(parameters) &&
        (is.null(names(parameters)) || !all(nzchar(names(parameters))))) {
      stopArg("parameters", paste("must be a named list of parameters, such as",
                                  "suggestedParameters() returns"))
    }
    suggestedFor <- attr(parameters, "method", exact = TRUE)
    if (!is.null(suggestedFor) && !identical(suggestedFor, method)) {
      stopArg("parameters", sprintf(paste(
        "were suggested for %s(), whose threshold means something else;",
        "use suggestedParameters(cloud, \"%s\")"), suggestedFor, method))
    }
    unknown <- setdiff(names(parameters), known)
    if (length(unknown)) {
      nearest <- nearestName(unknown[1L], known)
      stopArg("parameters", sprintf("holds `%s`, which is not a parameter of %s()%s",
                                    unknown[1L], method,
                                    if (is.null(nearest)) "" else
                                      sprintf("; did you mean `%s`?", nearest)))
    }
  }
  chosen <- given[!vapply(given, is.null, logical(1))]
  for (name in setdiff(names(parameters), names(chosen))) {
    chosen[[name]] <- parameters[[name]]
  }
  missing <- setdiff(known, names(chosen))
  if (length(missing)) {
    suggestion <- tryCatch(suggestionFor(cloud, method), error = function(e) {
      stop(sprintf("%s %s not given, and the cloud cannot suggest %s: %s",
                   paste0("`", missing, "`", collapse = ", "),
                   if (length(missing) > 1L) "are" else "is",
                   if (length(missing) > 1L) "them" else "it",
                   sub("^`points` ", "it ", conditionMessage(e))), call. = FALSE)
    })
    chosen[missing] <- suggestion[missing]
  }
  chosen[known]
}

# The suggestion for a checked cloud (three double vectors).
suggestionFor <- function(cloud, method, sampleLimit = 2e6) {
  n <- length(cloud$primary)
  if (n < 10L || coordinateExtent(cloud$primary) == 0 ||
      coordinateExtent(cloud$secondary) == 0) {
    stopArg("points", sprintf(paste(
      "must hold at least 10 points with more than one value of each",
      "coordinate to derive parameters from (it holds %s%s)"),
      plural(n, "point"),
      if (n >= 10L) ", with a single value of a coordinate" else ""))
  }
  restoreRandomState <- saveRandomState()
  on.exit(restoreRandomState(), add = TRUE)
  set.seed(1, kind = "Mersenne-Twister", normal.kind = "Inversion",
           sample.kind = "Rejection")
  sample <- parameterSample(cloud, sampleLimit)
  shape <- peakShape(sample)
  suggestion <- switch(method,
                       densityPeaks = densityParametersFor(sample, shape),
                       peakRegions = regionParametersFor(sample, shape))
  structure(suggestion$parameters, class = c("tolvek_parameters", "list"),
            method = method, reasons = suggestion$reasons,
            sample = c(points = n, used = length(sample$x)),
            shape = shapeSummary(shape, if (method == "densityPeaks")
              suggestion$parameters$transformPower else 1))
}

# The points the derivation looks at, in canonical order (x, y, v), each
# with the run of strips it came from (`run`, whose primary edges are
# `runLower` and `runUpper`; see stripEdges()).
parameterSample <- function(cloud, sampleLimit, width = NULL) {
  n <- length(cloud$primary)
  primaryRange <- range(cloud$primary)
  if (n <= sampleLimit) {
    ordered <- canonicalCloud(cloud)
    return(list(x = ordered$primary, y = ordered$secondary, v = ordered$intensity,
                primaryRange = primaryRange, n = n))
  }
  strips <- 1000
  if (!is.null(width)) strips <- max(1, min(1000, floor(diff(primaryRange) / width)))
  width <- diff(primaryRange) / strips
  # Truncation is the floor here (no point lies below the range); the
  # largest points, and rounding at the top, give `strips`, which stands
  # for the last strip.
  strip <- as.integer((cloud$primary - primaryRange[1]) / width)
  # About half the limit in points: strips drawn by random points, so that
  # they follow the density of points.
  drawn <- strip[sample.int(n, ceiling(sampleLimit / 2 / (n / strips)))]
  picked <- sort(unique(pmin(drawn, strips - 1L)))
  chosen <- logical(strips + 1L)
  chosen[picked + 1L] <- TRUE
  chosen[strips + 1L] <- chosen[strips]
  rows <- which(chosen[strip + 1L])
  rm(strip)
  part <- lapply(cloud, `[`, rows)
  ordered <- canonicalCloud(part)
  # A chosen strip next to a chosen strip is one wider strip.
  lowerEdge <- primaryRange[1] + picked * width
  upperEdge <- lowerEdge + width
  starts <- c(TRUE, picked[-1L] != picked[-length(picked)] + 1)
  runStart <- cumsum(starts)
  runLower <- lowerEdge[starts]
  runUpper <- as.numeric(tapply(upperEdge, runStart, max))
  run <- runStart[findInterval(ordered$primary, lowerEdge, rightmost.closed = TRUE)]
  list(x = ordered$primary, y = ordered$secondary, v = ordered$intensity,
       run = run, runLower = runLower, runUpper = runUpper,
       primaryRange = primaryRange, n = n, stripWidth = width,
       # Wider strips, where an estimate needs to see farther.
       resample = function(wider) parameterSample(cloud, sampleLimit, wider))
}

# The primary edges of the strips the sample's points (in the order `at`)
# came from, through `transform`: taken over the runs' edges (a few values)
# before they are spread over the points. A whole cloud has no edges (-Inf
# and Inf, left as they are).
stripEdges <- function(sample, transform = identity, at = NULL) {
  if (is.null(sample$run)) return(list(lower = -Inf, upper = Inf))
  run <- if (is.null(at)) sample$run else sample$run[at]
  list(lower = transform(sample$runLower)[run], upper = transform(sample$runUpper)[run])
}

# The points to measure at, of `points`, so that the pairs summed stay at
# about `pairBudget` of the `pairs` they would be: all of them within the
# budget, else a random subset of at least 1000, in their order.
budgetedPoints <- function(points, pairs, pairBudget) {
  if (!(pairs > pairBudget)) return(seq_len(points))
  sort(sample.int(points, min(points, max(1000, floor(points * pairBudget / pairs)))))
}

# The pairs a point and its neighbours make within both ranges: the points of
# each window along the primary coordinate (`windowCounts`), the share of the
# secondary range (of `secondary`) that a window `halfHeight` either side
# spans taken as the share of them in it.
pairsWithin <- function(windowCounts, halfHeight, secondary) {
  sum(as.numeric(windowCounts)) *
    min(1, 2 * halfHeight / max(diff(range(secondary)), .Machine$double.xmin))
}

# Spread of the peaks around the most intense points of the sample: per
# centre, the intensity-weighted median distance of the other points nearby
# along each coordinate, the window narrowed twice to what it finds; and the
# length of the trace through each centre.
peakShape <- function(sample) {
  x <- sample$x
  y <- sample$y
  v <- sample$v
  n <- length(x)
  firstWindow <- diff(sample$primaryRange) * 1e-4
  secondaryRange <- diff(range(y))
  edges <- stripEdges(sample)
  eligible <- which(v > 0 & x - edges$lower >= firstWindow &
                      edges$upper - x >= firstWindow)
  count <- min(length(eligible), max(30, min(400, n %/% 1000)))
  centres <- distinctCentres(x, mostIntense(eligible, v, 50L * count), count, firstWindow)
  # With no intensity anywhere, the middle point stands for a peak.
  if (!length(centres)) centres <- (n + 1L) %/% 2L
  # The primary window starts small and widens, fourfold while it holds no
  # neighbour and then to eight spreads: climbing from below, the estimate
  # stops at the peak's own spread. Started wide, a crowded cloud's
  # neighbouring peaks filled the window, and every round widened it further.
  primaryWindow <- rep(firstWindow / 64, length(centres))
  # At least ten times the spacing of the distinct secondary values (the
  # scans of a measured run), so that a short part of a run still shows
  # each centre its trace.
  secondaryWindow <- max(secondaryRange * 0.02, 10 * secondarySpacing(y))
  primarySpread <- rep(NA_real_, length(centres))
  secondarySpread <- NA_real_
  for (round in 1:6) {
    spreads <- neighbourSpreads(x, y, v, centres, primaryWindow, secondaryWindow)
    found <- is.finite(spreads[1, ]) & spreads[1, ] > 0
    primarySpread[found] <- spreads[1, found]
    primaryWindow[found] <- 8 * spreads[1, found]
    primaryWindow[!found] <- pmin(4 * primaryWindow[!found], firstWindow)
    secondary <- spreads[2, is.finite(spreads[2, ]) & spreads[2, ] > 0]
    if (length(secondary)) {
      secondarySpread <- stats::median(secondary)
      secondaryWindow <- 8 * secondarySpread
    }
  }
  known <- is.finite(primarySpread)
  fallback <- !any(known) || !is.finite(secondarySpread)
  if (!any(known)) {
    primarySpread <- rep(firstWindow, length(centres))
  } else {
    primarySpread[!known] <- stats::median(primarySpread[known])
  }
  if (!is.finite(secondarySpread)) secondarySpread <- secondaryRange * 0.02
  primarySpread <- pmax(primarySpread, 4 * .Machine$double.eps * abs(x[centres]),
                        .Machine$double.xmin)
  centre <- x[centres]
  slope <- 0
  slopeError <- Inf
  if (sum(known) > 3L && length(unique(centre[known])) > 3L && min(centre[known]) > 0) {
    fit <- stats::coef(summary(stats::lm(log(primarySpread[known]) ~ log(centre[known]))))
    if (nrow(fit) == 2L && all(is.finite(fit[2, 1:2]))) {
      slope <- fit[2, 1]
      slopeError <- fit[2, 2]
    }
  }
  traces <- traceHalfLengths(x, y, centres, 4 * primarySpread, secondarySpread)
  list(centre = centre, primarySpread = primarySpread,
       secondarySpread = secondarySpread, primarySlope = slope,
       primarySlopeError = slopeError, traceLength = traces, fallback = fallback)
}

# The median gap between distinct secondary values: the gaps of the
# sorted values that are not zero.
secondarySpacing <- function(y) {
  gaps <- diff(sort(y, method = "radix"))
  gaps <- gaps[gaps != 0]
  if (!length(gaps)) return(0)
  stats::median(gaps)
}

# The first `count` of `candidates` in decreasing order of `v` (ties in
# their order): those at or above the count-th largest value, then ordered,
# so that only they are sorted.
mostIntense <- function(candidates, v, count) {
  if (length(candidates) > count) {
    values <- v[candidates]
    level <- -sort(-values, partial = count)[count]
    candidates <- candidates[values >= level]
  }
  ordered <- candidates[order(v[candidates], decreasing = TRUE)]
  ordered[seq_len(min(length(ordered), count))]
}

# Up to `count` of the candidates (most intense first), none within
# `window` of a more intense one along the primary coordinate: one centre per
# ion, so that a trace present in every scan gives one centre, not hundreds.
distinctCentres <- function(x, candidates, count, window) {
  chosen <- integer()
  taken <- numeric()
  for (i in candidates) {
    if (length(chosen) >= count) break
    if (length(taken) && any(abs(taken - x[i]) <= window)) next
    chosen <- c(chosen, i)
    taken <- c(taken, x[i])
  }
  chosen
}

# The intensity-weighted median distance (primary, secondary) of the points
# around each centre, the centre itself left out; NA where none is near.
neighbourSpreads <- function(x, y, v, centres, primaryWindow, secondaryWindow) {
  from <- findInterval(x[centres] - primaryWindow, x, left.open = TRUE) + 1L
  to <- findInterval(x[centres] + primaryWindow, x)
  vapply(seq_along(centres), function(k) {
    i <- centres[k]
    near <- if (to[k] >= from[k]) from[k]:to[k] else integer()
    near <- near[near != i & abs(y[near] - y[i]) <= secondaryWindow]
    if (!length(near) || !(sum(v[near]) > 0)) return(c(NA_real_, NA_real_))
    c(weightedMedian(abs(x[near] - x[i]), v[near]),
      weightedMedian(abs(y[near] - y[i]), v[near]))
  }, numeric(2))
}

weightedMedian <- function(value, weight) {
  if (!length(value)) return(NA_real_)
  o <- order(value)
  cumulative <- cumsum(weight[o])
  value[o][which(cumulative >= cumulative[length(cumulative)] / 2)[1]]
}

# The longer half of the trace through each centre: the points within
# `primaryHalf` of it along the primary coordinate, followed along the
# secondary coordinate from the centre until a gap of more than four times
# the trace's spacing (and more than a secondary spread). The spacing is the
# median of the `nearGaps` gaps around the centre, where the trace's own
# points lie: over the whole strip, a crowded background's points would set
# it, and the trace would run on through the background.
traceHalfLengths <- function(x, y, centres, primaryHalf, secondarySpread,
                             nearGaps = 8L) {
  from <- findInterval(x[centres] - primaryHalf, x, left.open = TRUE) + 1L
  to <- findInterval(x[centres] + primaryHalf, x)
  vapply(seq_along(centres), function(k) {
    if (to[k] <= from[k]) return(0)
    along <- sort(y[from[k]:to[k]])
    gaps <- diff(along)
    if (!length(gaps)) return(0)
    at <- findInterval(y[centres[k]], along)
    near <- gaps[max(1L, at - nearGaps %/% 2L):min(length(gaps), at + nearGaps %/% 2L - 1L)]
    spacing <- stats::median(near[near > 0])
    if (!is.finite(spacing)) return(0)
    limit <- max(4 * spacing, secondarySpread)
    breaks <- which(gaps > limit)
    below <- breaks[breaks < at]
    above <- breaks[breaks >= at]
    low <- if (length(below)) along[max(below) + 1L] else along[1L]
    high <- if (length(above)) along[min(above)] else along[length(along)]
    max(y[centres[k]] - low, high - y[centres[k]])
  }, numeric(1))
}

# The primary spread of a peak at primary coordinate `at`, from the straight
# line on log scales through the spreads found around the centres.
primarySpreadAt <- function(shape, at) {
  reference <- stats::median(shape$centre)
  level <- stats::median(shape$primarySpread * (reference / shape$centre)^shape$primarySlope)
  level * (pmax(at, .Machine$double.xmin) / reference)^shape$primarySlope
}

# The secondary radius: long enough for the traces through the centres.
traceRadius <- function(shape) {
  traces <- shape$traceLength[shape$traceLength > 0]
  long <- if (length(traces)) 1.5 * unname(stats::quantile(traces, 0.75)) else 0
  max(5 * shape$secondarySpread, long)
}

densityParametersFor <- function(sample, shape) {
  check <- crowdingCheck(sample, shape)
  if (!check$crowding$crowded) return(check$suggestion)
  densityParametersAt(sample, shape, check$m, check$widest / 2, check$crowding)
}

# The density suggestion from the widest peaks' spread and whether peaks
# crowd under it (sampleCrowding()), which both searches' suggestions heed:
# `m` and `widest` are the root scale's power and that spread on it.
crowdingCheck <- function(sample, shape) {
  # The root scale only where the spreads clearly grow: the slope's lower
  # 95 % bound above 0.25 (a narrow primary range leaves it uncertain, and
  # there either scale serves).
  m <- if (shape$primarySlope - 1.645 * shape$primarySlopeError > 0.25) 2 else 1
  # The spreads on the root scale: d(x^(1/m)) = dx / (m * x^(1 - 1/m)).
  rootSpread <- shape$primarySpread / (m * pmax(shape$centre, .Machine$double.xmin)^(1 - 1 / m))
  widest <- unname(stats::quantile(rootSpread, 0.9))
  suggestion <- densityParametersAt(sample, shape, m, widest)
  list(m = m, widest = widest, suggestion = suggestion,
       crowding = sampleCrowding(sample, suggestion$parameters))
}

# Why the primary widths are halved, for the reasons' lines.
crowdReason <- function(crowding) {
  sprintf(paste0(": peaks crowd (%s %% of %s peaks found in the sample by a ",
                 "density kernel of twice the width have another one 0.5 to 2 ",
                 "half-widths away)"),
          format(round(100 * crowding$share, 1)), formatCount(crowding$peaks))
}

# The density search's parameters for primary spread `spread` on the root
# scale of power `m`. Where peaks crowd (`crowding`, from sampleCrowding()),
# `spread` is half the widest peaks' and the threshold is the level that
# the moved cloud seldom reaches against the cloud itself (see
# densityBackgroundThreshold()).
densityParametersAt <- function(sample, shape, m, spread, crowding = NULL) {
  x <- sample$x
  b <- 4 * spread
  c <- 4 * shape$secondarySpread
  medianPrimary <- x[(length(x) + 1L) %/% 2L]
  logNormalizer <- log(sqrt((medianPrimary^(1 / m) + b)^m - medianPrimary))
  smallestStep <- 5 * c / kernelSecondaryVariance
  radius <- traceRadius(shape)
  threshold <- densityBackgroundThreshold(sample, logNormalizer, b, c, m,
                                          ownShare = if (!is.null(crowding)) crowdedOwnShare)
  parameters <- list(logNormalizer = logNormalizer, primaryHalfWidth = b,
                     secondaryHalfWidth = c, maxPrimaryRadius = 6 * spread,
                     maxSecondaryRadius = radius,
                     primaryStep = 2 * spread,
                     maxSecondaryStep = smallestStep * (1 + regionStepExcess),
                     seedThreshold = threshold$value, transformPower = m)
  # Spreads of the widest peaks in one `spread`.
  per <- if (is.null(crowding)) 1 else 0.5
  spreads <- function(count) plural(count * per, "primary spread")
  crowdNote <- if (!is.null(crowding)) crowdReason(crowding) else ""
  reasons <- c(
    logNormalizer = sprintf("a point weighs itself in with 1 at the median primary coordinate (%s)",
                            format(medianPrimary, digits = 6)),
    primaryHalfWidth = sprintf("%s of the widest peaks, on the root scale%s%s",
                               spreads(4), spreadReason(shape), crowdNote),
    secondaryHalfWidth = sprintf("4 secondary spreads (%s): kernel sd %s, about a peak's own",
                                 format(shape$secondarySpread, digits = 3),
                                 format(c / 3, digits = 3)),
    maxPrimaryRadius = sprintf("%s: a region takes in its peak's whole scatter", spreads(6)),
    maxSecondaryRadius = radiusReason(shape, radius),
    primaryStep = sprintf("%s per cycle", spreads(2)),
    maxSecondaryStep = paste("5/9 of `secondaryHalfWidth` (2.2 secondary spreads), the",
                             "smallest step: every region grows by it, wherever the points lie"),
    seedThreshold = threshold$reason,
    transformPower = if (m == 2) sprintf(
      "peaks widen with the primary coordinate (slope %.2f +- %.2f on log scales)",
      shape$primarySlope, shape$primarySlopeError) else sprintf(
        "peak widths do not clearly grow with the primary coordinate (slope %.2f +- %.2f)",
        shape$primarySlope, shape$primarySlopeError))
  list(parameters = parameters, reasons = reasons)
}

# Whether peaks crowd: the density routine run on the sample with the
# parameters suggested from the widest peaks' spread, and the share of the
# peaks it finds that have another peak from half a kernel half-width to two
# of them away along the root scale and within one secondary half-width.
# Pieces of one feature lie at one primary coordinate, so closer ones do not
# count. Where peaks crowd, a kernel of that width sums neighbouring peaks
# into one bump and finds one of them; and the moved cloud, whose scattered
# peaks still overlap, sets a threshold few peaks reach. Crowded is a share
# above `crowdedPeakShare` of at least `crowdedMinPeaks` peaks with a
# neighbour (on the quality benchmark's clouds the share is 0.28 where peaks
# crowd and at most 0.028 elsewhere, 0.014 on a measured run). The search
# runs on part of a large sample (crowdingPart()). Where the routine refuses
# the sample, or its kernels would together hold more than `pairBudget`
# points, the cloud is taken as not crowded.
sampleCrowding <- function(sample, parameters, pairBudget = 2e8) {
  notCrowded <- list(crowded = FALSE, share = NA_real_, peaks = 0L)
  part <- crowdingPart(sample)
  rows <- part$rows
  cloud <- list(primary = sample$x[rows], secondary = sample$y[rows],
                intensity = sample$v[rows])
  m <- parameters$transformPower
  b <- parameters$primaryHalfWidth
  # Kernels that together hold more than `pairBudget` points come from
  # spreads as wide as a good part of the cloud (noise), not from narrow
  # peaks that crowd, and would make the check as slow as a search.
  root <- cloud$primary^(1 / m)
  windowCounts <- findInterval(root + b, root) - findInterval(root - b, root, left.open = TRUE)
  if (!(pairsWithin(windowCounts, parameters$secondaryHalfWidth, cloud$secondary) <=
        pairBudget)) {
    return(notCrowded)
  }
  run <- tryCatch(densitySearchRoutine(cloud, parameters, "primary"),
                  error = function(condition) NULL)
  if (is.null(run)) return(notCrowded)
  raw <- densityTableInCallerUnits(run$density$peaks, run$input$scale)
  measured <- neighbouredShare(raw[, "primaryRoot"], raw[, "secondary"],
                               parameters$primaryHalfWidth, parameters$secondaryHalfWidth,
                               part$lower^(1 / m), part$upper^(1 / m))
  list(crowded = measured$share > crowdedPeakShare &&
         measured$share * measured$peaks >= crowdedMinPeaks,
       share = measured$share, peaks = measured$peaks)
}

crowdedPeakShare <- 0.1
crowdedMinPeaks <- 20
crowdedOwnShare <- 0.1

# The points of the sample (in primary order) that the crowding check
# searches, `rows`: all of up to `limit`, else `blocks` runs of consecutive
# points spread evenly over the sample, `limit` points in all; and the
# primary extents, `lower` to `upper`, of the stretches they make without a
# gap (a block, or the part of it in one run of the sample's strips).
crowdingPart <- function(sample, limit = 250000L, blocks = 10L) {
  n <- length(sample$x)
  rows <- seq_len(n)
  block <- rep.int(1L, n)
  if (n > limit) {
    size <- limit %/% blocks
    starts <- round(seq(1, n - size + 1, length.out = blocks))
    rows <- rep(starts, each = size) + rep.int(seq_len(size) - 1L, blocks)
    block <- rep(seq_len(blocks), each = size)
  }
  stretch <- if (is.null(sample$run)) block else
    cumsum(c(TRUE, diff(block) != 0L | diff(sample$run[rows]) != 0L))
  x <- sample$x[rows]
  first <- c(TRUE, diff(stretch) != 0L)
  last <- c(first[-1L], TRUE)
  list(rows = rows, lower = x[first], upper = x[last])
}

# The share of the peaks at root-scale primary coordinates `root` and
# secondary ones `secondary` with another peak more than b / 2 and at most
# 2 b away along the first and at most c along the second, among the peaks
# that lie at least 2 b inside one of the stretches `lower` to `upper`
# (increasing and apart, on the root scale), where every neighbour they
# have was searched; over about `pairBudget` pairs at most (else at fewer
# peaks; see budgetedPoints()). Gives the share and the peaks it is of.
neighbouredShare <- function(root, secondary, b, c, lower, upper, pairBudget = 2e7) {
  k <- length(root)
  if (k < 2L) return(list(share = 0, peaks = 0L))
  o <- order(root, method = "radix")
  root <- root[o]
  secondary <- secondary[o]
  stretch <- findInterval(root, lower)
  inside <- stretch > 0L
  inside[inside] <- root[inside] - 2 * b >= lower[stretch[inside]] &
    root[inside] + 2 * b <= upper[stretch[inside]]
  eligible <- which(inside)
  if (!length(eligible)) return(list(share = 0, peaks = 0L))
  from <- findInterval(root[eligible] - 2 * b, root, left.open = TRUE) + 1L
  to <- findInterval(root[eligible] + 2 * b, root)
  at <- budgetedPoints(length(eligible), sum(as.numeric(to - from + 1L)), pairBudget)
  count <- to[at] - from[at] + 1L
  peak <- rep.int(eligible[at], count)
  other <- rep.int(from[at], count) + sequence(count) - 1L
  close <- abs(root[other] - root[peak]) > b / 2 &
    abs(secondary[other] - secondary[peak]) <= c
  list(share = mean(tabulate(match(peak[close], eligible[at]), length(at)) > 0L),
       peaks = length(at))
}

regionParametersFor <- function(sample, shape) {
  widest <- unname(stats::quantile(shape$primarySpread, 0.9))
  radius <- traceRadius(shape)
  threshold <- backgroundIntensityLimit(sample, shape)
  # Where peaks crowd, regions as wide as the widest peaks reach into their
  # neighbours, and their members take in the background between them.
  crowding <- crowdingCheck(sample, shape)$crowding
  per <- if (crowding$crowded) 0.5 else 1
  parameters <- list(maxPrimaryRadius = 6 * per * widest,
                     maxSecondaryRadius = radius,
                     primaryStep = 2 * per * widest,
                     maxSecondaryStep = 2 * shape$secondarySpread,
                     seedThreshold = threshold$value)
  reasons <- c(
    maxPrimaryRadius = sprintf("%s of the widest peaks (%s each)%s%s",
                               plural(6 * per, "primary spread"), format(widest, digits = 3),
                               spreadReason(shape),
                               if (crowding$crowded) crowdReason(crowding) else ""),
    maxSecondaryRadius = radiusReason(shape, radius),
    primaryStep = sprintf("%s per cycle", plural(2 * per, "primary spread")),
    maxSecondaryStep = sprintf("2 secondary spreads (%s each) per cycle",
                               format(shape$secondarySpread, digits = 3)),
    seedThreshold = threshold$reason)
  list(parameters = parameters, reasons = reasons)
}

spreadReason <- function(shape) {
  if (shape$fallback) {
    "; the most intense points have no neighbours, so the starting windows stand in for the spreads"
  } else ""
}

radiusReason <- function(shape, radius) {
  if (radius > 5 * shape$secondarySpread) {
    sprintf("1.5 times the length of most traces (%s): a region holds a tailing trace",
            format(stats::quantile(shape$traceLength, 0.75), digits = 3))
  } else {
    "5 secondary spreads, longer than the traces through the most intense points"
  }
}

shapeSummary <- function(shape, m) {
  relative <- if (m > 1) stats::median(shape$primarySpread / shape$centre) else
    stats::median(shape$primarySpread)
  list(primarySpread = relative, secondarySpread = shape$secondarySpread,
       primarySlope = shape$primarySlope,
       traceLength = unname(stats::quantile(shape$traceLength, 0.75)))
}

# The 99.98 % quantile of the log-weighted density of the sample with every
# point moved along the primary coordinate by up to 25 half-widths: the
# density that the background reaches by chance, at the cloud's own density
# of points, secondary coordinates and intensities, with every peak and
# trace scattered. Computed on the internal scale, as the search computes.
# The sums run over about `pairBudget` neighbour pairs at most: where the
# kernel spans much of the cloud (a cloud of noise, whose spreads are as wide
# as its ranges), fewer points are measured.
densityBackgroundThreshold <- function(sample, logNormalizer, b, c, m, pairBudget = 2e7,
                                       ownShare = NULL) {
  reach <- 25 * b
  if (!is.null(sample$resample)) {
    # Strips wide enough that at least half of their points see their whole
    # moved neighbourhood: four times its reach, in the primary coordinate's
    # units at the median.
    middle <- sample$x[(length(sample$x) + 1L) %/% 2L]
    needed <- 4 * (reach + b) * m * middle^(1 - 1 / m)
    if (needed > sample$stripWidth) sample <- sample$resample(needed)
  }
  n <- length(sample$x)
  selfWeight <- stats::median(log10(sample$v + 1))
  floorValue <- 2 * selfWeight
  root <- sample$x^(1 / m)
  internal <- densityScale(sample$x[(n + 1L) %/% 2L], b, c, m)
  # The log-weighted density of the sample with its points at `at` on the
  # root scale, at up to 100,000 of those whose neighbourhood, `margin`
  # beyond the kernel, lies within their strip.
  densityAt <- function(at, margin) {
    byAt <- order(at, method = "radix")
    atRoot <- at[byAt]
    edges <- stripEdges(sample, function(edge) pmax(edge, 0)^(1 / m), byAt)
    inside <- which(atRoot - margin - b >= edges$lower &
                      atRoot + margin + b <= edges$upper)
    if (length(inside) > 100000L) inside <- sort(inside[sample.int(length(inside), 100000L)])
    if (!length(inside)) return(numeric())
    x <- pmax(atRoot, 0)^m * internal$primary
    y <- sample$y[byAt] * internal$secondary
    v <- sample$v[byAt]
    bInternal <- b * internal$root
    rootInternal <- pmax(atRoot[inside], 0) * internal$root
    first <- findInterval(pmax(rootInternal - bInternal, 0)^m, x, left.open = TRUE)
    last <- findInterval((rootInternal + bInternal)^m, x) - 1L
    kept <- budgetedPoints(length(inside), pairsWithin(last - first + 1L, c, sample$y),
                           pairBudget)
    kernelLogDensity(inside[kept], first[kept], last[kept], x, y, v,
                     logNormalizer + 0.5 * log(internal$primary),
                     bInternal, c * internal$secondary, m)
  }
  moved <- densityAt(root + stats::runif(n, -reach, reach), reach)
  quantileValue <- if (length(moved)) {
    unname(stats::quantile(moved, 0.9998, na.rm = TRUE))
  } else NA_real_
  if (!is.null(ownShare) && is.finite(quantileValue)) {
    own <- densityAt(root, 0)
    level <- sharedLevel(own, moved, ownShare)
    if (is.finite(level) && level >= floorValue) {
      return(list(value = level, reason = sprintf(paste(
        "the lowest density that the cloud with every point moved randomly",
        "along the primary coordinate exceeds at most %s %% as often as the",
        "cloud itself, as peaks crowd (measured at %s moved and %s own points)"), format(100 * ownShare),
        formatCount(length(moved)), formatCount(length(own)))))
    }
  }
  value <- if (is.finite(quantileValue)) max(quantileValue, floorValue) else floorValue
  reason <- if (is.finite(quantileValue) && quantileValue >= floorValue) {
    sprintf(paste("99.98 %% quantile of the density with every point moved",
                  "randomly along the primary coordinate (%s points)"),
            formatCount(length(moved)))
  } else {
    sprintf("twice a point's median log weight: the moved cloud's density stays below it%s",
            if (length(moved)) "" else " (no point to measure it at)")
  }
  list(value = value, reason = reason)
}

# The lowest of the densities `own` from which upwards every level is
# exceeded by the densities `moved` at most `share` times as often as by
# `own` (shares of each); NA where the largest already fails.
sharedLevel <- function(own, moved, share) {
  own <- own[is.finite(own)]
  moved <- sort(moved[is.finite(moved)])
  if (!length(own) || !length(moved)) return(NA_real_)
  levels <- sort(own, decreasing = TRUE)
  movedAbove <- 1 - findInterval(levels, moved) / length(moved)
  ownAbove <- seq_along(levels) / length(levels)
  failing <- which(movedAbove > share * ownAbove)
  last <- if (length(failing)) min(failing) - 1L else length(levels)
  if (last < 1L) NA_real_ else levels[last]
}

# The lowest intensity that background points exceed at most
# `backgroundShare` times as often as the cloud's points do. Background
# points are those of a sample with at most one neighbour within four
# spreads of a peak along both coordinates (a peak's or a trace's points have
# more, in the scans beside them); above
# the 90 % quantile of their intensities the tail is taken as exponential,
# with the mean excess as its scale, which gives their expected number above
# any level in the whole cloud. The neighbours are counted over about
# `pairBudget` pairs at most: where the windows hold much of the cloud (a
# cloud of noise, whose spreads are as wide as its ranges), at fewer points.
backgroundIntensityLimit <- function(sample, shape, backgroundShare = 0.1,
                                     pairBudget = 3e7) {
  x <- sample$x
  y <- sample$y
  v <- sample$v
  n <- length(x)
  at <- sort(sample.int(n, min(n, 100000L)))
  # A hair over four spreads, so that points exactly four spreads apart (on
  # a regular grid of secondary coordinates, say) count alike in any unit.
  halfPrimary <- 4 * (1 + 1e-9) * primarySpreadAt(shape, x[at])
  halfSecondary <- 4 * (1 + 1e-9) * shape$secondarySpread
  from <- findInterval(x[at] - halfPrimary, x, left.open = TRUE) + 1L
  to <- findInterval(x[at] + halfPrimary, x)
  count <- pmax(to - from + 1L, 0L)
  pairs <- pairsWithin(count, halfSecondary, y)
  kept <- budgetedPoints(length(at), pairs, pairBudget)
  measured <- if (pairs > pairBudget) {
    sprintf(" (neighbours counted at %s points)", formatCount(length(kept)))
  } else ""
  at <- at[kept]
  from <- from[kept]
  count <- count[kept]
  owner <- rep.int(seq_along(at), count)
  neighbour <- rep.int(from, count) + sequence(count) - 1L
  close <- abs(y[neighbour] - y[at][owner]) <= halfSecondary
  neighbours <- tabulate(owner[close], nbins = length(at)) - 1L
  background <- v[at][neighbours < 2L]
  if (length(background) < 20L) background <- v[at]
  # Counts in the whole cloud: the sample stands for all of it.
  perPoint <- sample$n / n
  backgroundCount <- as.double(n) * perPoint * length(background) / length(at)
  level <- unname(stats::quantile(background, 0.9))
  scale <- mean(background[background > level] - level)
  why <- "of the background's intensities"
  if (!isTRUE(scale > 0)) {
    return(list(value = level, reason = paste0("90 % quantile ", why, " (they have no tail)",
                                               measured)))
  }
  sorted <- sort(v, decreasing = TRUE)
  # At the k-th largest intensity, about k points of the cloud lie above it.
  above <- seq_along(sorted) * perPoint
  expected <- 0.1 * backgroundCount * exp(-(sorted - level) / scale)
  fits <- which(sorted >= level & expected <= backgroundShare * above)
  if (!length(fits)) {
    return(list(value = max(v), reason = paste0(
      "the largest intensity: background points are expected above any lower ",
      "level as often as peak points", measured)))
  }
  list(value = sorted[max(fits)], reason = sprintf(paste(
    "background points (%s of the sample, at most 1 neighbour) are",
    "expected above it at most 10 %% as often as all points%s"),
    format(length(background) / length(at), digits = 2), measured))
}

#' @rdname suggestedParameters
#' @param x A result of `suggestedParameters()`.
#' @param ... Not used; a misspelt argument of `suggestedParameters()` is named
#'   with the closest one.
#' @export
print.tolvek_parameters <- function(x, ...) {
  method <- attr(x, "method", exact = TRUE)
  used <- attr(x, "sample", exact = TRUE)
  cat(sprintf("Parameters for %s(), suggested from %s\n",
              if (is.null(method)) "the search" else method,
              if (is.null(used)) "a cloud" else if (used[["used"]] == used[["points"]])
                sprintf("all %s points", formatCount(used[["points"]])) else
                  sprintf("%s of %s points (whole strips of the primary coordinate)",
                          formatCount(used[["used"]]), formatCount(used[["points"]]))))
  reasons <- attr(x, "reasons", exact = TRUE)
  values <- vapply(unclass(x), function(value) format(value, digits = 4), character(1))
  nameWidth <- max(nchar(names(values)))
  valueWidth <- max(nchar(values))
  for (name in names(values)) {
    why <- if (is.null(reasons) || is.na(reasons[name])) "" else reasons[[name]]
    cat(formatC(name, width = -nameWidth), " = ", formatC(values[[name]], width = -valueWidth),
        if (nzchar(why)) paste0("  ", why) else "", "\n", sep = "")
  }
  invisible(x)
}
