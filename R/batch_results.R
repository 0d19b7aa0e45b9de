# Printing, summaries and plots of a batch result: a list with one result of
# densityPeaks() per sample, or, for a sample whose search failed, a record of
# class `tolvek_failed_sample` with its `sample` and `message`.

# One row per sample: points (with thousands separators, never in scientific
# notation) and peaks, NA for a sample whose search failed.
batchOverview <- function(x) {
  failed <- vapply(x, isFailedSample, logical(1))
  points <- vapply(seq_along(x), function(k) {
    if (failed[k]) "NA" else formatCount(attr(x[[k]], "nPoints"))
  }, character(1))
  peaks <- vapply(seq_along(x), function(k) if (failed[k]) NA_integer_ else nrow(x[[k]]),
                  integer(1))
  data.frame(sample = names(x), points = points, peaks = peaks, row.names = NULL,
             stringsAsFactors = FALSE)
}

#' Summaries of a batch
#'
#' One row per sample of a [densityPeaksBatch()] result.
#'
#' @param object A result of [densityPeaksBatch()].
#' @param ... Not used.
#' @return A data frame with one row per sample and the columns `sample`,
#'   `points`, `peaks`, `medianIntensity` and `medianDensity` (of the seeds),
#'   `pointsInBoxes` (the sum of the peaks' `boxPoints`) and `error` (the
#'   message of a sample whose search failed, `NA` otherwise; such a sample
#'   has `NA` counts).
#' @examples
#' clouds <- list(a = simulateCloud(2000, seed = 1),
#'                b = simulateCloud(3000, seed = 2))
#' batch <- do.call(densityPeaksBatch, c(list(clouds), suggestedParameters(clouds$a)))
#' summary(batch)
#' @export
summary.tolvek_batch <- function(object, ...) {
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
               pointsInBoxes = sum(as.numeric(peaks$boxPoints)),
               error = NA_character_, stringsAsFactors = FALSE)
  })
  if (!length(rows)) {
    return(data.frame(sample = character(), points = numeric(), peaks = integer(),
                      medianIntensity = numeric(), medianDensity = numeric(),
                      pointsInBoxes = numeric(), error = character()))
  }
  do.call(rbind, rows)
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
#' @param columns Names of the columns of the clouds, as in [densityPeaks()].
#' @param xlim,ylim Ranges shown in every panel; by default those of all
#'   samples together.
#' @param ... Further arguments for [plot.tolvek_peaks()].
#' @return `x`, invisibly.
#' @examples
#' clouds <- list(control = simulateCloud(3000, seed = 1),
#'                treated = simulateCloud(3000, seed = 2))
#' batch <- do.call(densityPeaksBatch, c(list(clouds),
#'                                       suggestedParameters(clouds$control)))
#' plot(batch, clouds = clouds)
#' plot(batch, clouds = clouds, sample = "treated")
#' @export
plot.tolvek_batch <- function(x, clouds = NULL, sample = NULL,
                              columns = cloudColumnDefaults, xlim = NULL,
                              ylim = NULL, ...) {
  if (!is.null(clouds) && (!is.list(clouds) || is.data.frame(clouds) ||
                           length(clouds) != length(x))) {
    stopArg("clouds", sprintf("must be a list of %s, one per sample, or NULL",
                              plural(length(x), "cloud")))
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
      plot(x[[name]], cloud = cloudOf(name), columns = columns, xlim = xlim,
           ylim = ylim, ...)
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
                          mar = c(3.5, 3.5, 3.2, 1), mgp = c(2.2, 0.7, 0))
  on.exit(graphics::par(oldPar), add = TRUE)
  for (name in names(x)) {
    if (isFailedSample(x[[name]])) {
      failedPanel(x[[name]])
    } else {
      plot(x[[name]], cloud = cloudOf(name), columns = columns, xlim = xlim,
           ylim = ylim, intensityRange = intensity, main = name, ...)
    }
  }
  invisible(x)
}

failedPanel <- function(failure) {
  graphics::plot.new()
  graphics::box(col = "grey60")
  graphics::title(main = failure$sample)
  graphics::text(0.5, 0.5, paste("search failed:", failure$message), col = "#B2182B",
                 cex = 0.8)
}
