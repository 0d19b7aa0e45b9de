# Peaks and clouds for ggplot2: tidy tables through fortify(), ready-made
# plots through autoplot(). ggplot2 is suggested, not required: both methods
# are registered for its generics when it is loaded.

utils::globalVariables(c("primary", "secondary", "primaryMin", "primaryMax",
                         "secondaryMin", "secondaryMax", "fill", "size", "sample"))

#' Peaks and clouds for ggplot2
#'
#' `fortify()` gives the tidy table of the peaks, or of the binned cloud with
#' `what = "cloud"` (see [as.data.frame.tolvek_peaks()]); `autoplot()` draws
#' the binned cloud as a raster of its most intense point per cell, with the
#' seeds as circles sized by their density (or intensity) and, when few peaks
#' are in view, their boxes. For a batch, `autoplot()` draws one facet per
#' sample. Both need the ggplot2 package.
#'
#' @param model,object A result of [densityPeaks()], [peakRegions()] or
#'   [densityPeaksBatch()].
#' @param data,cloud The cloud: a data frame or matrix with the columns named
#'   in `columns`; by default the one kept with `details = TRUE`. For a batch,
#'   `cloud` may be the list of clouds, one per sample.
#' @param what `"peaks"` or `"cloud"`.
#' @param columns Names of the columns of the cloud, as in [densityPeaks()]; by
#'   default the names the search was given.
#' @param cells Number of cells along the primary and the secondary coordinate.
#' @param xlim,ylim Ranges of the coordinates to show.
#' @param maxSeeds Largest number of seeds drawn: the densest (or most
#'   intense) in view.
#' @param maxBoxes Boxes are drawn when no more than this many peaks are in
#'   view.
#' @param ... Passed to [as.data.frame.tolvek_peaks()] by `fortify()`; not used
#'   by `autoplot()`, which names a misspelt argument with the closest one.
#' @return `fortify()`: a data frame. `autoplot()`: a ggplot object.
#' @examples
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   cloud <- simulateCloud(20000, seed = 2)
#'   peaks <- do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud)))
#'   head(ggplot2::fortify(peaks))
#'   ggplot2::autoplot(peaks, cloud = cloud)
#' }
#' @name autoplot.tolvek_peaks
NULL

#' @rdname autoplot.tolvek_peaks
#' @method fortify tolvek_peaks
#' @exportS3Method ggplot2::fortify tolvek_peaks
fortify.tolvek_peaks <- function(model, data = attr(model, "cloud", exact = TRUE),
                                 what = c("peaks", "cloud"), ...) {
  as.data.frame.tolvek_peaks(model, what = match.arg(what), cloud = data, ...)
}

#' @rdname autoplot.tolvek_peaks
#' @method fortify tolvek_batch
#' @exportS3Method ggplot2::fortify tolvek_batch
fortify.tolvek_batch <- function(model, data = NULL, ...) {
  as.data.frame(model)
}

#' @rdname autoplot.tolvek_peaks
#' @method autoplot tolvek_peaks
#' @exportS3Method ggplot2::autoplot tolvek_peaks
autoplot.tolvek_peaks <- function(object, cloud = attr(object, "cloud", exact = TRUE),
                                  columns = attr(object, "columns", exact = TRUE),
                                  cells = c(200, 150), xlim = NULL, ylim = NULL,
                                  maxSeeds = 500, maxBoxes = 200, ...) {
  checkNoExtraArguments(...)
  needGgplot()
  layers <- peakLayers(object, cloud, columns, cells, xlim, ylim, maxSeeds, maxBoxes)
  sample <- attr(object, "sample")
  ggplot2::ggplot() + layers +
    ggplot2::labs(title = if (is.null(sample)) methodLabel(object, capital = TRUE) else
      sprintf("%s: %s", methodLabel(object, capital = TRUE), sample),
      subtitle = viewCounts(object, attr(layers, "peaksInView"), attr(layers, "points"),
                            attr(layers, "pointsInView")),
      x = "primary", y = "secondary") +
    ggplot2::theme_bw()
}

#' @rdname autoplot.tolvek_peaks
#' @method autoplot tolvek_batch
#' @exportS3Method ggplot2::autoplot tolvek_batch
autoplot.tolvek_batch <- function(object, cloud = NULL, columns = NULL,
                                  cells = c(200, 150), xlim = NULL, ylim = NULL,
                                  maxSeeds = 500, maxBoxes = 200, ...) {
  checkNoExtraArguments(...)
  needGgplot()
  searched <- names(object)[!vapply(object, isFailedSample, logical(1))]
  # Every sample is binned over the same window, so that the cells match.
  extent <- function(column) {
    values <- unlist(lapply(searched, function(name) attr(object[[name]], "extent")[[column]]))
    values <- values[is.finite(values)]
    if (length(values)) range(values)
  }
  xlim <- xlim %||% extent("primary")
  ylim <- ylim %||% extent("secondary")
  tables <- lapply(searched, function(name) {
    peaks <- object[[name]]
    cells <- if (!is.null(cloud)) {
      binned <- binCloud(cloud[[name]], columns %||% columnNames(peaks), cells, xlim, ylim)
      if (nrow(binned)) cbind(sample = name, binned, stringsAsFactors = FALSE)
    }
    list(peaks = seedTable(peaks, maxSeeds, name), cells = cells)
  })
  seeds <- do.call(rbind, lapply(tables, `[[`, "peaks"))
  binned <- lapply(tables, `[[`, "cells")
  binned <- binned[!vapply(binned, is.null, logical(1))]
  if (length(binned)) {
    binned <- structure(do.call(rbind, binned), cellWidth = diff(xlim) / cells[1],
                        cellHeight = diff(ylim) / cells[2])
  } else {
    binned <- NULL
  }
  plot <- ggplot2::ggplot()
  if (!is.null(binned)) plot <- plot + cloudLayers(binned)
  plot + seedLayers(seeds) +
    ggplot2::facet_wrap(~sample) +
    ggplot2::labs(title = sprintf("Density peaks of %s", plural(length(object), "sample")),
                  x = "primary", y = "secondary") +
    ggplot2::theme_bw()
}

needGgplot <- function() {
  if (!requireNamespace("ggplot2", quietly = TRUE)) {
    stop("autoplot() needs the ggplot2 package; install it with install.packages(\"ggplot2\")",
         call. = FALSE)
  }
}

# The layers of one result: cloud cells, boxes when few, seeds. The counts in
# view ride along as attributes for the subtitle.
peakLayers <- function(x, cloud, columns, cells, xlim, ylim, maxSeeds, maxBoxes) {
  layers <- list()
  pointsInView <- 0
  points <- NULL
  if (!is.null(cloud)) {
    cloud <- readCloud(cloud, NULL, NULL, columns, argument = "cloud")
    points <- length(cloud$primary)
    # A data frame around the same vectors, for the binning below.
    cloud <- structure(cloud, class = "data.frame", row.names = c(NA_integer_, -points))
    binned <- binCloud(cloud, cloudColumnDefaults, cells, xlim, ylim)
    pointsInView <- sum(binned$points)
    xlim <- xlim %||% range(cloud$primary)
    ylim <- ylim %||% range(cloud$secondary)
    if (nrow(binned)) layers <- cloudLayers(binned)
  }
  table <- peakTableOf(x)
  if (!is.null(xlim) || !is.null(ylim)) {
    xlim <- xlim %||% c(-Inf, Inf)
    ylim <- ylim %||% c(-Inf, Inf)
    table <- table[table$primaryMax >= xlim[1] & table$primaryMin <= xlim[2] &
                     table$secondaryMax >= ylim[1] & table$secondaryMin <= ylim[2], ,
                   drop = FALSE]
  }
  if (nrow(table) && nrow(table) <= maxBoxes) {
    layers <- c(layers, list(ggplot2::geom_rect(
      data = table, ggplot2::aes(xmin = primaryMin, xmax = primaryMax,
                                 ymin = secondaryMin, ymax = secondaryMax),
      fill = NA, colour = "#D7301F", linewidth = 0.4)))
  }
  seeds <- seedTable(table, maxSeeds, NULL)
  layers <- c(layers, seedLayers(seeds))
  if (!is.null(xlim) && all(is.finite(xlim)) && !is.null(ylim) && all(is.finite(ylim))) {
    layers <- c(layers, list(ggplot2::coord_cartesian(xlim = xlim, ylim = ylim)))
  }
  structure(layers, peaksInView = nrow(table), pointsInView = pointsInView,
            points = points)
}

cloudLayers <- function(binned) {
  binned$fill <- log10(1 + binned$maxIntensity)
  list(ggplot2::geom_tile(data = binned, ggplot2::aes(x = primary, y = secondary, fill = fill),
                          width = attr(binned, "cellWidth"),
                          height = attr(binned, "cellHeight")),
       ggplot2::scale_fill_gradientn(
         colours = grDevices::hcl.colors(64, "YlGnBu", rev = TRUE),
         name = "most intense\npoint per cell",
         breaks = powerBreaks, labels = powerLabels))
}

# The seeds to draw, the densest (or most intense) first, with the value that
# sizes them.
seedTable <- function(peaks, maxSeeds, sample) {
  table <- as.data.frame(peaks)
  size <- if (is.null(table$density)) table$intensity else table$density
  kept <- order(size, decreasing = TRUE)[seq_len(min(maxSeeds, nrow(table)))]
  seeds <- data.frame(primary = table$primary[kept], secondary = table$secondary[kept],
                      size = log10(1 + size[kept]))
  if (!is.null(sample)) seeds$sample <- rep(sample, nrow(seeds))
  seeds
}

seedLayers <- function(seeds) {
  if (is.null(seeds) || !nrow(seeds)) return(list())
  list(ggplot2::geom_point(data = seeds, ggplot2::aes(x = primary, y = secondary, size = size),
                           shape = 1, colour = "#D7301F"),
       ggplot2::scale_size_continuous(name = "seed", range = c(0.6, 3.5),
                                      breaks = powerBreaks, labels = powerLabels))
}

# Scales over log10(1 + value): breaks at the powers of ten inside the limits.
powerBreaks <- function(limits) {
  powers <- seq(ceiling(limits[1]), floor(limits[2]))
  if (!all(is.finite(limits)) || limits[2] < 1) return(limits)
  log10(1 + 10^powers[powers >= 0])
}
powerLabels <- function(breaks) formatC(10^breaks - 1, digits = 3, format = "g")

`%||%` <- function(a, b) if (is.null(a)) b else a
