# Printing, summaries and plots of a batch result: a list with one result of
# densityPeaks() per sample, or, for a sample whose search failed, a record of
# class `tolvek_failed_sample` with its `sample` and `message`.

# One row per sample: points and peaks, with thousands separators and never
# in scientific notation, NA for a sample whose search failed.
batchOverview <- function(x) {
  failed <- vapply(x, isFailedSample, logical(1))
  column <- function(count) {
    vapply(seq_along(x), function(k) {
      if (failed[k]) "NA" else formatCount(count(x[[k]]))
    }, character(1))
  }
  data.frame(sample = names(x), points = column(function(peaks) attr(peaks, "nPoints")),
             peaks = column(nrow), row.names = NULL, stringsAsFactors = FALSE)
}

#' Print a batch
#'
#' Prints how many samples a batch holds and how many failed, one line per
#' sample with its points and peaks, and the message of every failed sample.
#' A failed sample's error record prints as its name and message.
#'
#' @param x A result of [densityPeaksBatch()] or [peakRegionsBatch()], or
#'   the error record of a failed sample in one.
#' @param ... Not used.
#' @return `x`, invisibly.
#' @examples
#' clouds <- list(a = simulateCloud(2000, seed = 1), b = simulateCloud(2000, seed = 2))
#' clouds$b$intensity[3] <- NA
#' batch <- suppressWarnings(do.call(densityPeaksBatch,
#'                                   c(list(clouds), suggestedParameters(clouds$a))))
#' print(batch)
#' batch$b
#' @export
print.tolvek_batch <- function(x, ...) {
  failed <- vapply(x, isFailedSample, logical(1))
  cat(sprintf("Tolvek %s of %s%s\n", methodLabel(structure(list(), method = batchMethod(x))),
              plural(length(x), "sample"),
              if (any(failed)) sprintf(" (%d failed)", sum(failed)) else ""))
  if (length(x)) {
    print(batchOverview(x), row.names = FALSE, right = TRUE)
    for (record in x[failed]) cat("Failed ", formatFailure(record), "\n", sep = "")
  }
  invisible(x)
}

#' @rdname print.tolvek_batch
#' @export
print.tolvek_failed_sample <- function(x, ...) {
  cat("Tolvek failed ", formatFailure(x), "\n", sep = "")
  invisible(x)
}

# The search of a batch: recorded by the batch, else by its samples.
batchMethod <- function(x) {
  method <- attr(x, "method", exact = TRUE)
  if (!is.null(method)) return(method)
  searched <- Filter(Negate(isFailedSample), unclass(x))
  if (length(searched)) attr(searched[[1L]], "method") else "densityPeaks"
}

#' Summaries of a batch
#'
#' One row per sample of a [densityPeaksBatch()] or [peakRegionsBatch()]
#' result. It prints with the counts written out in full, with thousands
#' separators.
#'
#' @param object A result of [densityPeaksBatch()] or [peakRegionsBatch()].
#' @param x A summary, for printing.
#' @param ... Not used.
#' @return A data frame of class `summary.tolvek_batch` with one row per
#'   sample and the columns `sample`, `points`, `peaks`, `medianIntensity`
#'   and `medianDensity` (of the seeds; `NA` for peak regions),
#'   `pointsInBoxes` (how many points lie in at least one box, each counted
#'   once) and `error` (the message of a sample whose search failed, `NA`
#'   otherwise; such a sample has `NA` counts). `print()` returns it
#'   invisibly.
#' @examples
#' clouds <- list(a = simulateCloud(2000, seed = 1),
#'                b = simulateCloud(3000, seed = 2))
#' batch <- do.call(densityPeaksBatch, c(list(clouds), suggestedParameters(clouds$a)))
#' summary(batch)
#' @export
summary.tolvek_batch <- function(object, ...) {
  checkNoExtraArguments(...)
  rows <- lapply(names(object), function(sample) {
    peaks <- object[[sample]]
    if (isFailedSample(peaks)) {
      return(data.frame(sample = sample, points = NA_real_, peaks = NA_integer_,
                        medianIntensity = NA_real_, medianDensity = NA_real_,
                        pointsInBoxes = NA_real_, error = peaks$message,
                        stringsAsFactors = FALSE))
    }
    middle <- function(v) if (length(v)) stats::median(v) else NA_real_
    data.frame(sample = sample, points = as.numeric(attr(peaks, "nPoints")),
               peaks = nrow(peaks), medianIntensity = middle(peaks$intensity),
               medianDensity = middle(peaks$density),
               pointsInBoxes = distinctBoxedPoints(peaks),
               error = NA_character_, stringsAsFactors = FALSE)
  })
  table <- if (length(rows)) do.call(rbind, rows) else {
    data.frame(sample = character(), points = numeric(), peaks = integer(),
               medianIntensity = numeric(), medianDensity = numeric(),
               pointsInBoxes = numeric(), error = character())
  }
  structure(table, class = c("summary.tolvek_batch", "data.frame"))
}

#' @rdname summary.tolvek_batch
#' @export
print.summary.tolvek_batch <- function(x, ...) {
  shown <- as.data.frame(unclass(x), stringsAsFactors = FALSE)
  for (count in c("points", "peaks", "pointsInBoxes")) {
    shown[[count]] <- ifelse(is.na(shown[[count]]), NA_character_,
                             formatCount(shown[[count]]))
  }
  for (median in c("medianIntensity", "medianDensity")) {
    shown[[median]] <- ifelse(is.na(shown[[median]]), NA_character_,
                              format(signif(shown[[median]], 4), big.mark = ",",
                                     scientific = FALSE, trim = TRUE))
  }
  print(shown, right = TRUE, ...)
  invisible(x)
}

#' Plot a batch
#'
#' Draws one panel per sample, side by side on shared axes and a shared colour
#' scale, or one chosen sample alone. A sample whose search failed gets a
#' panel with its error.
#'
#' @param x A result of [densityPeaksBatch()].
#' @param clouds The clouds to draw behind the peaks: the list given to
#'   [densityPeaksBatch()] (matched by sample name, or by position when it has
#'   no names), or `NULL` for the peaks alone.
#' @param sample The name or position of one sample to plot alone; by default
#'   every sample gets a panel.
#' @param columns Names of the columns of the clouds, as in [densityPeaks()];
#'   by default each sample's own, the names its search was given.
#' @param xlim,ylim Ranges shown in every panel; by default those of all
#'   samples together.
#' @param main A title over all panels, each of which keeps its sample's name
#'   as its own title; with `sample`, the title of that one panel (as in
#'   [plot.tolvek_peaks()]).
#' @param ... Further arguments for [plot.tolvek_peaks()].
#' @return `x`, invisibly.
#' @examples
#' clouds <- list(control = simulateCloud(3000, seed = 1),
#'                treated = simulateCloud(3000, seed = 2))
#' batch <- do.call(densityPeaksBatch, c(list(clouds),
#'                                       suggestedParameters(clouds$control)))
#' plot(batch, clouds = clouds, main = "Two simulated runs")
#' plot(batch, clouds = clouds, sample = "treated")
#' @export
plot.tolvek_batch <- function(x, clouds = NULL, sample = NULL,
                              columns = NULL, xlim = NULL,
                              ylim = NULL, main = NULL, ...) {
  if (!is.null(clouds) && (!is.list(clouds) || is.data.frame(clouds) ||
                           length(clouds) != length(x))) {
    stopArg("clouds", sprintf("must be a list of %s, one per sample, or NULL",
                              plural(length(x), "cloud")))
  }
  if (!is.null(main) && (!(is.character(main) || is.expression(main)) ||
                         length(main) != 1L)) {
    stopArg("main", "must be one string (or expression) or NULL")
  }
  cloudOf <- function(name) {
    if (is.null(clouds)) return(NULL)
    if (!is.null(names(clouds)) && name %in% names(clouds)) clouds[[name]] else
      clouds[[match(name, names(x))]]
  }
  if (!is.null(sample)) {
    if (length(sample) != 1L || !(sample %in% names(x) ||
                                  (is.numeric(sample) && sample >= 1 && sample <= length(x)))) {
      stopArg("sample", sprintf("must name one of the samples: %s",
                                paste(names(x), collapse = ", ")))
    }
    name <- if (is.numeric(sample)) names(x)[sample] else sample
    if (isFailedSample(x[[name]])) {
      failedPanel(x[[name]])
    } else {
      plot(x[[name]], cloud = cloudOf(name),
           columns = columns %||% columnNames(x[[name]]), xlim = xlim,
           ylim = ylim, main = main, ...)
    }
    return(invisible(x))
  }
  if (!length(x)) stop("the batch holds no samples", call. = FALSE)

  searched <- Filter(Negate(isFailedSample), unclass(x))
  extent <- function(column) {
    unlist(lapply(searched, function(peaks) attr(peaks, "extent")[[column]]))
  }
  rangeOf <- function(values) {
    values <- values[is.finite(values)]
    if (length(values)) range(values)
  }
  if (is.null(xlim)) xlim <- rangeOf(extent("primary"))
  if (is.null(ylim)) ylim <- rangeOf(extent("secondary"))
  # One colour scale for all panels: its top is the most intense point of any
  # sample; its foot stays each panel's own, so that backgrounds stay pale.
  intensity <- rangeOf(extent("intensity"))
  intensity <- if (!is.null(intensity) && intensity[2] > 0) c(NA, intensity[2])

  columnsOfPanels <- ceiling(sqrt(length(x)))
  oldPar <- graphics::par(mfrow = c(ceiling(length(x) / columnsOfPanels), columnsOfPanels),
                          mar = c(3.5, 3.5, 3.2, 1), mgp = c(2.2, 0.7, 0),
                          oma = c(0, 0, if (is.null(main)) 0 else 2, 0))
  on.exit(graphics::par(oldPar), add = TRUE)
  for (name in names(x)) {
    if (isFailedSample(x[[name]])) {
      failedPanel(x[[name]])
    } else {
      plot(x[[name]], cloud = cloudOf(name),
           columns = columns %||% columnNames(x[[name]]), xlim = xlim,
           ylim = ylim, intensityRange = intensity, main = name, ...)
    }
  }
  if (!is.null(main)) graphics::mtext(main, side = 3, line = 0.5, outer = TRUE, font = 2,
                                      cex = 1.2)
  invisible(x)
}

failedPanel <- function(failure) {
  graphics::plot.new()
  graphics::box(col = "grey60")
  graphics::title(main = failure$sample)
  graphics::text(0.5, 0.5, paste("search failed:", failure$message), col = "#B2182B",
                 cex = 0.8)
}
