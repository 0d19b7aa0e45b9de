# The result of peakRegions() and densityPeaks(): a data frame with one row
# per peak and class `tolvek_peaks`. By default it carries only what printing,
# summaries and plots need (the table, the parameters, the cloud's size and
# ranges, the call and the package version); with `details = TRUE` also the
# raw table, the cloud and what the routine wrote.

peakTable <- function(seedIndex, primary, secondary, intensity, density,
                      lowPrimary, highPrimary, lowSecondary, highSecondary,
                      primaryMin, primaryMax, logDensity = NULL) {
  columns <- list(seedIndex = as.integer(seedIndex), primary = primary,
                  secondary = secondary, intensity = intensity,
                  density = density, logDensity = logDensity,
                  lowPrimary = lowPrimary,
                  highPrimary = highPrimary, lowSecondary = lowSecondary,
                  highSecondary = highSecondary, primaryMin = primaryMin,
                  primaryMax = primaryMax,
                  secondaryMin = secondary - lowSecondary,
                  secondaryMax = secondary + highSecondary)
  columns <- columns[!vapply(columns, is.null, logical(1))]
  as.data.frame(lapply(columns, unname), stringsAsFactors = FALSE)
}

# `columns` is the caller's names of the cloud's columns, a named character
# vector c(primary =, secondary =, intensity =): the table keeps its own
# column names, so that code on it stays the same, while printing,
# as.data.frame() and the pictures name the coordinates as the caller does
# (columnNames() reads it). `boxedPoints` counts the distinct points in any
# box; a selection of some of the peaks drops it.
peakAttributes <- c("method", "parameters", "nPoints", "extent", "columns",
                    "boxedPoints", "call", "version", "raw", "cloud", "written",
                    "sample", "noPeak", "fewMembers")

# `cloud` is the checked cloud of the search (three double vectors); it is
# kept only with `details`, under the caller's column names. Called from the
# search functions themselves, so that the call recorded is the caller's.
newPeaks <- function(table, method, parameters, raw, nPoints, cloud, written,
                     details = !is.null(written), columns = cloudColumnDefaults) {
  columns <- checkColumnNames(columns)
  # summarisePeaks() counted the boxes' points in its pass over the cloud.
  boxedPoints <- attr(table, "boxedPoints", exact = TRUE)
  attr(table, "boxedPoints") <- NULL
  fewMembers <- attr(table, "fewMembers", exact = TRUE)
  attr(table, "fewMembers") <- NULL
  kept <- if (details) {
    # A data frame around the same vectors: no copy of the points.
    list(raw = raw, written = written,
         cloud = structure(unname(cloud[names(columns)]), names = unname(columns),
                           class = "data.frame", row.names = c(NA_integer_, -nPoints)))
  }
  structure(table, class = c("tolvek_peaks", "data.frame"), method = method,
            parameters = parameters, nPoints = nPoints,
            extent = extents(cloud), columns = columns,
            boxedPoints = boxedPoints, fewMembers = fewMembers,
            call = recordedCall(sys.call(-1L), sys.function(-1L), method),
            version = unname(getNamespaceVersion("Tolvek")),
            raw = kept$raw, cloud = kept$cloud, written = kept$written)
}

# The caller's names of the primary and secondary coordinates and the
# intensity (see newPeaks()); the default names for a result without them.
columnNames <- function(x) checkColumnNames(attr(x, "columns", exact = TRUE))

# Table names with the coordinates called as the caller calls them: the role
# word at the start of a name, or capitalised inside one, is replaced
# (`primary`, `primaryMin`, `lowPrimary` become `mz`, `mzMin`, `lowMz`). A
# name that would then clash with another keeps its own.
callerNames <- function(names, columns) {
  renamed <- names
  for (role in names(columns)) {
    caller <- columns[[role]]
    if (caller == role) next
    capital <- function(word) paste0(toupper(substring(word, 1, 1)), substring(word, 2))
    renamed <- sub(sprintf("^%s(?=[A-Z0-9]|$)", role), caller, renamed, perl = TRUE)
    renamed <- sub(sprintf("(?<=[a-z0-9])%s(?=[A-Z0-9]|$)", capital(role)),
                   capital(caller), renamed, perl = TRUE)
  }
  clash <- duplicated(renamed) | duplicated(renamed, fromLast = TRUE)
  renamed[clash] <- names[clash]
  renamed
}

withCallerNames <- function(table, columns) {
  names(table) <- callerNames(names(table), columns)
  table
}

# The ranges of the cloud's coordinates and intensities: what a plot of the
# peaks alone needs to frame them as the cloud would.
extents <- function(cloud) {
  lapply(cloud[c("primary", "secondary", "intensity")], function(values) {
    if (length(values)) valueRange(values) else c(NA_real_, NA_real_)
  })
}

# The call with every argument that is data rather than code (a cloud passed
# through do.call(), say) replaced by a short description, so that the record
# stays small.
recordedCall <- function(call, definition, name) {
  call <- tryCatch(match.call(definition, call), error = function(e) call)
  # do.call() with the function itself puts the whole function in the call.
  if (!is.name(call[[1L]])) call[[1L]] <- as.name(name)
  for (k in seq_along(call)[-1L]) {
    value <- call[[k]]
    if (is.language(value) || is.null(value) ||
        (is.atomic(value) && length(value) <= 10L)) next
    what <- if (is.data.frame(value) || is.matrix(value)) {
      sprintf("<%s of %s rows>", class(value)[1L], formatCount(NROW(value)))
    } else {
      sprintf("<%s of length %s>", class(value)[1L], formatCount(length(value)))
    }
    call[[k]] <- as.name(what)
  }
  call
}

# How many points of the cloud lie in each peak's box, edges included, and
# how many distinct points lie in any box: labelling the points by the boxes
# themselves labels exactly the points in at least one.
boxPointCounts <- function(table, cloud) {
  boxes <- table[c("primaryMin", "primaryMax", "secondaryMin", "secondaryMax")]
  byPrimary <- order(cloud$primary, method = "radix")
  sorted <- sortedCloud(cloud, cloud$primary[byPrimary], byPrimary,
                        secondaryKey = cloud$secondary[byPrimary])
  scan <- scanMembers(sorted, boxes, boxes = boxes)
  list(perBox = scan$boxPoints, distinct = sum(scan$label > 0L))
}

#' Tables of peaks and of the binned cloud
#'
#' `as.data.frame()` gives the peak table alone, without the attributes of the
#' result; with `what = "cloud"` it gives the cloud binned into a grid of
#' cells, one row per cell that holds a point, ready for tidy plotting tools
#' (see also [autoplot.tolvek_peaks()]). Both name the coordinates as the
#' search's `columns` did: with `columns = c("mz", "rt", "height")` the
#' table's `primary`, `primaryMin` and `lowPrimary` become `mz`, `mzMin` and
#' `lowMz` (the result itself keeps its own names, so that code indexing it
#' works whatever the cloud's columns were called).
#'
#' @param x A result of [peakRegions()] or [densityPeaks()].
#' @param row.names,optional Not used; there for the generic.
#' @param what `"peaks"` for the peak table, `"cloud"` for the binned cloud.
#' @param cloud For `what = "cloud"`: the cloud, a data frame or matrix with
#'   the columns named in `columns`; by default the one kept with
#'   `details = TRUE`.
#' @param columns Names of the columns of `cloud` that hold the primary and
#'   secondary coordinates and the intensity, named by role or in that order;
#'   by default the names the search was given.
#' @param cells Number of cells along the primary and the secondary coordinate.
#' @param xlim,ylim Ranges of the primary and secondary coordinate to bin; by
#'   default the whole cloud.
#' @param ... Not used.
#' @return For `"peaks"`, a plain data frame with one row per peak. For
#'   `"cloud"`, a data frame with one row per cell that holds at least one
#'   point: `primary` and `secondary` (the cell's centre), `points` (how many
#'   points it holds), `sumIntensity` and `maxIntensity` (the sum and the
#'   largest of their intensities), renamed as above; its attributes
#'   `cellWidth` and `cellHeight` give the cells' size.
#' @examples
#' cloud <- simulateCloud(3000, seed = 4)
#' peaks <- do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud)))
#' head(as.data.frame(peaks), 3)
#' cells <- as.data.frame(peaks, what = "cloud", cloud = cloud, cells = c(40, 30))
#' cells[which.max(cells$maxIntensity), ]
#'
#' # The caller's names:
#' run <- setNames(cloud, c("mz", "rt", "height"))
#' named <- do.call(densityPeaks, c(list(run, columns = c("mz", "rt", "height")),
#'                                  suggestedParameters(cloud)))
#' names(as.data.frame(named))
#' @export
as.data.frame.tolvek_peaks <- function(x, row.names = NULL, optional = FALSE,
                                       what = c("peaks", "cloud"),
                                       cloud = attr(x, "cloud", exact = TRUE),
                                       columns = attr(x, "columns", exact = TRUE),
                                       cells = c(200, 150), xlim = NULL,
                                       ylim = NULL, ...) {
  # data.frame() and cbind() pass these to every as.data.frame() method.
  checkNoExtraArguments(..., .allowed = c("stringsAsFactors", "cut.names", "col.names",
                                          "fix.empty.names", "check.names"))
  what <- match.arg(what)
  columns <- checkColumnNames(columns)
  table <- if (what == "cloud") {
    binCloud(cloud, columns, cells, xlim, ylim)
  } else {
    peakTableOf(x)
  }
  withCallerNames(table, columns)
}

# The table alone, under its own column names.
peakTableOf <- function(x) {
  for (name in peakAttributes) attr(x, name) <- NULL
  class(x) <- "data.frame"
  x
}

# The cloud binned into cells (see as.data.frame.tolvek_peaks()), under the
# table's own column names.
binCloud <- function(cloud, columns, cells, xlim, ylim) {
  if (is.null(cloud)) {
    stopArg("cloud", paste("is needed for the binned cloud: the result does",
                           "not keep its cloud unless searched with `details = TRUE`"))
  }
  cloud <- readCloud(cloud, NULL, NULL, columns, argument = "cloud")
  checkCells(cells)
  xlim <- plotRange(xlim, "xlim", cloud$primary)
  ylim <- plotRange(ylim, "ylim", cloud$secondary)
  cloudCells(cloud, xlim, ylim, cells)
}

checkCells <- function(cells) {
  if (!is.numeric(cells) || length(cells) != 2L || anyNA(cells) ||
      any(cells < 1) || any(cells != round(cells)) || prod(cells) > 1e7) {
    stopArg("cells", "must be two positive whole numbers whose product is at most 1e7")
  }
  invisible(cells)
}

# The exact per-cell table: one sort by cell and intensity gives the largest
# intensity as the last of each cell, the sums come from the running sum.
cloudCells <- function(cloud, xlim, ylim, cells) {
  nx <- as.integer(cells[1])
  ny <- as.integer(cells[2])
  inside <- which(cloud$primary >= xlim[1] & cloud$primary <= xlim[2] &
                    cloud$secondary >= ylim[1] & cloud$secondary <= ylim[2])
  cell <- cellIndex(cloud$primary[inside], cloud$secondary[inside], xlim, ylim, nx, ny)
  intensity <- cloud$intensity[inside]
  sorted <- order(cell, intensity, method = "radix")
  cell <- cell[sorted]
  intensity <- intensity[sorted]
  last <- if (length(cell)) c(which(diff(cell) != 0L), length(cell)) else integer()
  running <- cumsum(intensity)
  column <- (cell[last] - 1L) %% nx
  row <- (cell[last] - 1L) %/% nx
  width <- diff(xlim) / nx
  height <- diff(ylim) / ny
  structure(data.frame(primary = xlim[1] + (column + 0.5) * width,
                       secondary = ylim[1] + (row + 0.5) * height,
                       points = diff(c(0L, last)),
                       sumIntensity = diff(c(0, running[last])),
                       maxIntensity = intensity[last]),
            cellWidth = width, cellHeight = height)
}

# Cell of every point in a grid of nx by ny cells over xlim and ylim (cells
# numbered along the primary coordinate first). The points must lie inside
# the window; its upper edges belong to the last cells. Few passes over the
# points, since a plot bins millions of them.
cellIndex <- function(primary, secondary, xlim, ylim, nx, ny) {
  column <- pmin.int(as.integer((primary - xlim[1]) * (nx / diff(xlim))), nx - 1L)
  row <- pmin.int(as.integer((secondary - ylim[1]) * (ny / diff(ylim))), ny - 1L)
  column + row * nx + 1L
}

# Choosing rows keeps the peaks' context, so that a selection still prints,
# summarises and plots as peaks; choosing columns gives a plain data frame.
# Rows that hold no peak (beyond the last, or an NA) are refused rather than
# filled with NA.
#' @export
`[.tolvek_peaks` <- function(x, i, j, ...) {
  kept <- attributes(x)[peakAttributes]
  if (!missing(i) && nargs() >= 3L) {
    rows <- seq_len(nrow(x))
    names(rows) <- row.names(x)
    chosen <- if (is.character(i)) rows[match(i, names(rows))] else rows[i]
    if (anyNA(chosen)) {
      stopArg("i", sprintf(paste(
        "selects %s that %s no peak (the result has %s); head(peaks, n) takes",
        "at most the first n, subset() drops NA conditions"),
        plural(sum(is.na(chosen)), "row"), if (sum(is.na(chosen)) == 1) "holds" else "hold",
        plural(nrow(x), "peak")))
    }
    # The count of distinct boxed points holds for the whole set of peaks only.
    if (length(unique(chosen)) != nrow(x)) kept$boxedPoints <- NULL
  }
  out <- NextMethod()
  if (!is.data.frame(out) || !missing(j) || nargs() < 3L) {
    return(if (is.data.frame(out)) peakTableOf(out) else out)
  }
  for (name in peakAttributes) attr(out, name) <- kept[[name]]
  out
}

#' Subsets of peaks
#'
#' Rows chosen by a condition on the columns of the peak table stay a set of
#' peaks, which prints, summarises and plots as such; choosing columns with
#' `select` gives a plain data frame. The condition and `select` may name the
#' coordinates as the search's `columns` did (`mz`, `mzMin`) or by the
#' table's own names (`primary`, `primaryMin`); the plain data frame uses
#' the caller's, as [as.data.frame.tolvek_peaks()] does.
#'
#' @param x A result of [peakRegions()] or [densityPeaks()].
#' @param subset A logical expression over the columns of the table; rows where
#'   it is `NA` are dropped.
#' @param select Columns to keep, as in [subset()]; if given, the result is a
#'   plain data frame.
#' @param drop Passed to `[` when columns are selected.
#' @param ... Not used.
#' @return The chosen peaks, or a data frame when `select` is given.
#' @examples
#' cloud <- simulateCloud(3000, seed = 4)
#' peaks <- do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud)))
#' strong <- subset(peaks, density > 1e6)
#' strong
#' subset(peaks, density > 1e6, select = c(primary, secondary))
#' @export
subset.tolvek_peaks <- function(x, subset, select, drop = FALSE, ...) {
  checkNoExtraArguments(...)
  table <- peakTableOf(x)
  # The columns answer to the caller's names (`mz`) as well as to their own.
  callerNamed <- callerNames(names(table), columnNames(x))
  columnsByName <- c(as.list(table), stats::setNames(as.list(table), callerNamed))
  rows <- if (missing(subset)) {
    rep_len(TRUE, nrow(x))
  } else {
    chosen <- eval(substitute(subset), columnsByName, parent.frame())
    if (!is.logical(chosen) || length(chosen) != nrow(x)) {
      stopArg("subset", "must be a logical condition with one value per peak")
    }
    chosen & !is.na(chosen)
  }
  if (missing(select)) return(x[rows, , drop = FALSE])
  positions <- c(as.list(stats::setNames(seq_along(table), names(table))),
                 as.list(stats::setNames(seq_along(table), callerNamed)))
  table <- withCallerNames(table, columnNames(x))
  table[rows, eval(substitute(select), positions, parent.frame()), drop = drop]
}

#' Print peaks
#'
#' Prints how many points were searched, how many peaks were found and with
#' which parameters, followed by the first rows of the table.
#'
#' @param x A result of [peakRegions()] or [densityPeaks()].
#' @param rows How many rows of the table to show; 0 shows none.
#' @param ... Passed to [print.data.frame()].
#' @return `x`, invisibly.
#' @examples
#' cloud <- simulateCloud(2000, seed = 3)
#' peaks <- do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud)))
#' print(peaks, rows = 3)
#' @export
print.tolvek_peaks <- function(x, rows = 6, ...) {
  checkScalar(rows, "rows")
  if (rows < 0 || rows != round(rows)) stopArg("rows", "must be a whole number of at least 0")
  cat(peaksHeading(x), "\n", sep = "")
  noPeak <- attr(x, "noPeak", exact = TRUE)
  if (!nrow(x) && !is.null(noPeak)) {
    cat(strwrap(paste("No peak:", noPeak), exdent = 2), sep = "\n")
  }
  parameters <- attr(x, "parameters")
  if (length(parameters)) {
    items <- paste(names(parameters), vapply(parameters, format, character(1)),
                   sep = " = ")
    cat(wrapItems(items, "Parameters: "), sep = "\n")
  }
  shown <- min(rows, nrow(x))
  if (shown > 0L) {
    print(withCallerNames(utils::head(peakTableOf(x), shown), columnNames(x)), ...)
    if (nrow(x) > shown) cat(sprintf("... and %s\n", plural(nrow(x) - shown, "more peak")))
  }
  invisible(x)
}

peaksHeading <- function(x) {
  sample <- attr(x, "sample")
  sprintf("Tolvek %s%s: %s in %s", methodLabel(x),
          if (is.null(sample)) "" else sprintf(" of sample \"%s\"", sample),
          plural(nrow(x), "peak"), plural(attr(x, "nPoints"), "point"))
}

methodLabel <- function(x, capital = FALSE) {
  label <- if (identical(attr(x, "method"), "densityPeaks")) "density peaks" else "peak regions"
  if (capital) paste0(toupper(substring(label, 1, 1)), substring(label, 2)) else label
}

formatCount <- function(count) {
  format(count, big.mark = ",", scientific = FALSE, trim = TRUE)
}

plural <- function(count, noun) {
  if (is.null(count)) return(paste0("? ", noun, "s"))
  sprintf("%s %s%s", formatCount(count), noun, if (count == 1) "" else "s")
}

# Joins "name = value" items into lines no wider than the console, never
# breaking inside an item.
wrapItems <- function(items, initial, width = getOption("width", 80)) {
  lines <- character()
  line <- initial
  for (item in items) {
    candidate <- if (line == initial) paste0(line, item) else paste0(line, ", ", item)
    if (nchar(candidate) > width && line != initial && line != "  ") {
      lines <- c(lines, paste0(line, ","))
      line <- paste0("  ", item)
    } else {
      line <- candidate
    }
  }
  c(lines, line)
}

#' Summaries of peaks
#'
#' Summarises a search: how many points and peaks, the parameters, the
#' distribution of the seeds' intensities and densities, of the boxes' sizes
#' and of the peaks' members and areas, how many points the boxes hold and
#' how many belong to the peaks.
#'
#' @param object A result of [peakRegions()] or [densityPeaks()].
#' @param x A summary, for printing.
#' @param ... Not used.
#' @return An object of class `summary.tolvek_peaks`: a list with `method`,
#'   `sample`, `points`, `peaks`, `parameters`, `call`, `version`,
#'   `distribution` (a data frame with the minimum, quartiles, mean and maximum
#'   of `intensity`, `density`, `boxWidth` (primary), `boxHeight`
#'   (secondary), `boxPoints`, `members` and `area` over the peaks, the intensity named as the
#'   search's `columns` named it), `pointsInBoxes` (how many points lie in
#'   at least one box, each counted once however many boxes hold it; `NA`
#'   for some of the peaks of a result that kept no cloud, which then prints
#'   the sum of `boxPoints` as an upper bound), `boxEntries` (the sum of
#'   `boxPoints`), `singlePoint` (how many boxes hold a single point,
#'   usually the seed), `pointsInPeaks` (the sum of `members`: every point
#'   belongs to at most one peak), `mergedPeaks` (how many peaks were merged
#'   from more than one piece), `persistentPeaks` (how many are persistent
#'   traces) and `fewMembers` (how many of the routine's peaks were left out
#'   for having too few members, and the `minMembers` of the search).
#' @examples
#' cloud <- simulateCloud(3000, seed = 4)
#' peaks <- do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud)))
#' summary(peaks)
#' @export
summary.tolvek_peaks <- function(object, ...) {
  checkNoExtraArguments(...)
  values <- list(intensity = object$intensity, density = object$density,
                 boxWidth = object$primaryMax - object$primaryMin,
                 boxHeight = object$secondaryMax - object$secondaryMin,
                 boxPoints = object$boxPoints, members = object$members,
                 area = object$area)
  values <- values[!vapply(values, is.null, logical(1))]
  distribution <- do.call(rbind, lapply(values, function(v) {
    v <- v[!is.na(v)]
    if (!length(v)) return(rep(NA_real_, 6))
    c(stats::quantile(v, c(0, 0.25, 0.5), names = FALSE), mean(v),
      stats::quantile(v, c(0.75, 1), names = FALSE))
  }))
  distribution <- as.data.frame(distribution)
  names(distribution) <- c("min", "q1", "median", "mean", "q3", "max")
  row.names(distribution) <- callerNames(names(values), columnNames(object))
  structure(list(method = attr(object, "method"), sample = attr(object, "sample"),
                 heading = peaksHeading(object),
                 points = attr(object, "nPoints"), peaks = nrow(object),
                 parameters = attr(object, "parameters"),
                 call = attr(object, "call"), version = attr(object, "version"),
                 distribution = distribution,
                 pointsInBoxes = distinctBoxedPoints(object),
                 boxEntries = sum(as.numeric(object$boxPoints), na.rm = TRUE),
                 singlePoint = sum(object$boxPoints == 1L, na.rm = TRUE),
                 pointsInPeaks = sum(as.numeric(object$members), na.rm = TRUE),
                 mergedPeaks = sum(object$pieces > 1L, na.rm = TRUE),
                 persistentPeaks = sum(object$persistent, na.rm = TRUE),
                 fewMembers = attr(object, "fewMembers", exact = TRUE)),
            class = "summary.tolvek_peaks")
}

# Points in any box, each counted once: kept from the search for the whole
# set of peaks, counted again when a selection of them kept its cloud, and
# otherwise unknown (NA).
distinctBoxedPoints <- function(x) {
  boxed <- attr(x, "boxedPoints", exact = TRUE)
  if (!is.null(boxed)) return(as.numeric(boxed))
  cloud <- attr(x, "cloud", exact = TRUE)
  if (is.null(cloud)) return(NA_real_)
  cloud <- readCloud(cloud, NULL, NULL, columnNames(x), argument = "cloud")
  as.numeric(boxPointCounts(x, cloud)$distinct)
}

#' @rdname summary.tolvek_peaks
#' @export
print.summary.tolvek_peaks <- function(x, ...) {
  cat(x$heading, "\n", sep = "")
  if (length(x$parameters)) {
    items <- paste(names(x$parameters), vapply(x$parameters, format, character(1)),
                   sep = " = ")
    cat(wrapItems(items, "Parameters: "), sep = "\n")
  }
  if (x$peaks > 0L) {
    cat("\nOver the peaks:\n")
    print(signif(x$distribution, 4))
    boxed <- if (is.na(x$pointsInBoxes)) x$boxEntries else x$pointsInBoxes
    share <- if (isTRUE(x$points > 0)) sprintf(" (%.1f%% of the cloud)",
                                               100 * boxed / x$points) else ""
    cat(sprintf("\nThe boxes hold %s%s%s; %s a single point.\n",
                if (is.na(x$pointsInBoxes)) "at most " else "",
                plural(boxed, "point"), share,
                if (x$singlePoint == 1) "1 box holds" else
                  sprintf("%s boxes hold", formatCount(x$singlePoint))))
    if (!is.null(x$pointsInPeaks)) {
      memberShare <- if (isTRUE(x$points > 0)) sprintf(" (%.1f%% of the cloud)",
                                                       100 * x$pointsInPeaks / x$points) else ""
      cat(sprintf("The peaks' members are %s%s; %s merged from pieces, %s persistent.\n",
                  plural(x$pointsInPeaks, "point"), memberShare,
                  plural(x$mergedPeaks, "peak"), formatCount(x$persistentPeaks)))
    }
  }
  if (isTRUE(x$fewMembers[["peaks"]] > 0)) {
    cat(sprintf("%s with fewer than %s left out.\n",
                plural(x$fewMembers[["peaks"]], "peak"),
                plural(x$fewMembers[["minMembers"]], "member")))
  }
  if (!is.null(x$call)) {
    cat(sprintf("\nCall: %s\n", paste(deparse(x$call, width.cutoff = 60L),
                                      collapse = "\n  ")))
  }
  if (!is.null(x$version)) cat(sprintf("Tolvek %s\n", x$version))
  invisible(x)
}
