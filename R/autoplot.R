# Peaks and clouds for ggplot2: tidy tables through fortify(), ready-made
# plots through autoplot(). ggplot2 is suggested, not required: both methods
# are registered for its generics when it is loaded.

utils::globalVariables(c("primary", "secondary", "primaryMin", "primaryMax",
                         "secondaryMin", "secondaryMax", "fill", "size", "sample",
                         "kind", "label", "stroke"))

#' Peaks and clouds for ggplot2
#'
#' `fortify()` gives the tidy table of the peaks, or of the binned cloud with
#' `what = "cloud"` (see [as.data.frame.tolvek_peaks()]); `autoplot()` draws
#' the picture of [plot.tolvek_peaks()] as a ggplot: the cloud binned exactly
#' as there (each cell takes the colour of its most intense point, one raster
#' image however many points) or, in a view of at most `maxPoints` points,
#' point by point with the members of peaks ringed; over it the seeds as
#' circles sized by their density (or intensity) and, when few peaks are in
#' view, their boxes, cut to the view. Persistent peaks (a `persistent`
#' column of the result) have a colour of their own and their boxes always
#' drawn. For a batch, `autoplot()` draws one facet per sample in the batch's
#' order, on shared axes and one colour scale; a sample whose search failed
#' gets a facet that says so. Both need the ggplot2 package.
#'
#' @param model,object A result of [densityPeaks()], [peakRegions()] or
#'   [densityPeaksBatch()].
#' @param data,cloud The cloud: a data frame or matrix with the columns named
#'   in `columns`; by default the one kept with `details = TRUE`. For a batch,
#'   `cloud` is the list of clouds, one per sample (matched by name, or by
#'   position when it has no names).
#' @param what `"peaks"` or `"cloud"`.
#' @param columns Names of the columns of the cloud, as in [densityPeaks()]; by
#'   default the names the search was given.
#' @param cells Number of image cells along the primary and the secondary
#'   coordinate: by default about one per two pixels of a picture of 1000 by
#'   700 pixels, as [plot.tolvek_peaks()] bins it.
#' @param xlim,ylim Ranges of the coordinates to show; by default the whole
#'   cloud (for a batch, all samples together).
#' @param maxPoints Largest number of points in view drawn one by one.
#' @param maxSeeds Largest number of seeds drawn: the densest (or most
#'   intense) in view. For a batch, the facets share them.
#' @param maxBoxes Boxes are drawn when no more than this many peaks are in
#'   view (those of persistent peaks always).
#' @param ... Passed to [as.data.frame.tolvek_peaks()] by `fortify()`; not used
#'   by `autoplot()`, which names a misspelt argument with the closest one.
#' @return `fortify()`: a data frame. `autoplot()`: a ggplot object.
#' @examples
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   cloud <- simulateCloud(20000, seed = 2)
#'   peaks <- do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud)))
#'   head(ggplot2::fortify(peaks))
#'   ggplot2::autoplot(peaks, cloud = cloud)
#'   top <- peaks[which.max(peaks$density), ]
#'   ggplot2::autoplot(peaks, cloud = cloud, xlim = top$primary + c(-0.01, 0.01),
#'                     ylim = top$secondary + c(-30, 30))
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
                                  cells = c(370, 250), xlim = NULL, ylim = NULL,
                                  maxPoints = 5000, maxSeeds = 500, maxBoxes = 200, ...) {
  checkNoExtraArguments(...)
  checkPlotArguments(cells, maxPoints)
  if (!is.null(cloud)) cloud <- readCloud(cloud, NULL, NULL, columns, argument = "cloud")
  # A window that is the cloud's own range holds every point.
  whole <- is.null(xlim) && is.null(ylim)
  xlim <- plotRange(xlim, "xlim", list(cloud$primary, attr(object, "extent")$primary,
                                       object$primaryMin, object$primaryMax))
  ylim <- plotRange(ylim, "ylim", list(cloud$secondary, attr(object, "extent")$secondary,
                                       object$secondaryMin, object$secondaryMax))
  panel <- panelLayers(object, cloud, c(xlim, ylim), cells, NULL, maxPoints, maxSeeds,
                       maxBoxes, facet = NULL, whole = whole)
  sample <- attr(object, "sample")
  what <- methodLabel(object, capital = TRUE)
  names <- axisNames(object, columns)
  ggplot2::ggplot() + panel$layers +
    panelScales(panel$fill, panel$perCell, names[["intensity"]],
                any(persistentPeaks(object))) +
    ggplot2::coord_cartesian(xlim = xlim, ylim = ylim, expand = FALSE) +
    ggplot2::labs(title = if (is.null(sample)) what else sprintf("%s: %s", what, sample),
                  subtitle = viewCounts(object, panel$peaksInView,
                                        if (!is.null(cloud)) length(cloud$primary),
                                        panel$pointsInView),
                  x = names[["primary"]], y = names[["secondary"]],
                  caption = seedCaption(object)) +
    plotTheme(panel$perCell)
}

#' @rdname autoplot.tolvek_peaks
#' @method autoplot tolvek_batch
#' @exportS3Method ggplot2::autoplot tolvek_batch
autoplot.tolvek_batch <- function(object, cloud = NULL, columns = NULL,
                                  cells = c(370, 250), xlim = NULL, ylim = NULL,
                                  maxPoints = 5000, maxSeeds = 500, maxBoxes = 200, ...) {
  checkNoExtraArguments(...)
  checkPlotArguments(cells, maxPoints)
  if (!length(object)) stop("the batch holds no samples", call. = FALSE)
  if (!is.null(cloud) && (!is.list(cloud) || is.data.frame(cloud) ||
                          length(cloud) != length(object))) {
    stopArg("cloud", sprintf("must be a list of %s, one per sample, or NULL",
                             plural(length(object), "cloud")))
  }
  samples <- names(object)
  failed <- vapply(object, isFailedSample, logical(1))
  searched <- unclass(object)[!failed]
  # Every sample is shown over the same window and one colour scale, whose top
  # is the most intense point of any sample.
  extent <- function(column) {
    values <- unlist(lapply(searched, function(peaks) attr(peaks, "extent")[[column]]))
    values[is.finite(values)]
  }
  xlim <- plotRange(xlim, "xlim", extent("primary"))
  ylim <- plotRange(ylim, "ylim", extent("secondary"))
  top <- extent("intensity")
  intensityRange <- if (length(top) && max(top) > 0) c(NA, max(top))
  cloudOf <- function(k) {
    if (is.null(cloud)) return(NULL)
    given <- if (!is.null(names(cloud)) && samples[k] %in% names(cloud)) {
      cloud[[samples[k]]]
    } else {
      cloud[[k]]
    }
    readCloud(given, NULL, NULL, columns %||% columnNames(object[[k]]),
              argument = sprintf("cloud$%s", samples[k]))
  }
  facet <- function(k) factor(samples[k], levels = samples)
  # Small facets hold fewer circles and cells: the seeds are shared among
  # them, the cells divided as facet_wrap() lays them out.
  seedsPerFacet <- max(20, ceiling(maxSeeds / length(object)))
  layout <- rev(ggplot2::wrap_dims(length(object)))
  cellsPerFacet <- pmax(ceiling(cells / layout), 10)
  panels <- lapply(which(!failed), function(k) {
    panelLayers(object[[k]], cloudOf(k), c(xlim, ylim), cellsPerFacet, intensityRange,
                maxPoints, seedsPerFacet, maxBoxes, facet = facet(k))
  })
  # One foot of the colour scale for all facets: the lowest of their own.
  fills <- unlist(lapply(panels, `[[`, "fill"))
  fill <- if (length(fills)) range(fills)
  layers <- unlist(lapply(panels, function(panel) {
    if (!is.null(panel$recolour)) panel$layers[[1]] <- panel$recolour(fill)
    panel$layers
  }), recursive = FALSE)
  if (any(failed)) {
    messages <- vapply(unclass(object)[failed], function(f) f$message, character(1))
    notes <- data.frame(primary = mean(xlim), secondary = mean(ylim),
                        label = paste("search failed:", wrapMessages(messages)),
                        sample = factor(samples[failed], levels = samples))
    layers <- c(layers, list(ggplot2::geom_text(
      data = notes, ggplot2::aes(x = primary, y = secondary, label = label),
      colour = "#B2182B", size = 3.2)))
  }
  # A facet for every sample, also where nothing is drawn.
  layers <- c(layers, list(ggplot2::geom_blank(
    data = data.frame(primary = xlim[1], secondary = ylim[1],
                      sample = factor(samples, levels = samples)),
    ggplot2::aes(x = primary, y = secondary))))
  perCell <- any(vapply(panels, function(panel) isTRUE(panel$perCell), logical(1)))
  first <- if (length(searched)) searched[[1]]
  what <- if (is.null(first)) "Peaks" else methodLabel(first, capital = TRUE)
  title <- sprintf("%s of %s", what, plural(length(object), "sample"))
  if (any(failed)) title <- sprintf("%s (%s failed)", title, formatCount(sum(failed)))
  names <- if (is.null(first)) checkColumnNames(columns) else axisNames(first, columns)
  persistent <- any(vapply(searched, function(peaks) any(persistentPeaks(peaks)),
                           logical(1)))
  ggplot2::ggplot() + layers +
    panelScales(fill, perCell, names[["intensity"]], persistent) +
    ggplot2::facet_wrap(~sample, drop = FALSE) +
    ggplot2::coord_cartesian(xlim = xlim, ylim = ylim, expand = FALSE) +
    ggplot2::labs(title = title, x = names[["primary"]], y = names[["secondary"]],
                  caption = if (!is.null(first)) seedCaption(first)) +
    plotTheme(perCell)
}

# The grid lines would lie under the image of a binned cloud: left out there.
plotTheme <- function(perCell) {
  theme <- ggplot2::theme_bw()
  if (perCell) theme <- theme + ggplot2::theme(panel.grid = ggplot2::element_blank())
  theme
}

seedCaption <- function(x) {
  sprintf("circles: seeds sized by %s", if (is.null(x$density)) "intensity" else "density")
}

# The checks both plots make before they draw.
checkPlotArguments <- function(cells, maxPoints) {
  needGgplot()
  checkCells(cells)
  checkPositiveWhole(maxPoints, "maxPoints")
}

needGgplot <- function() {
  if (!requireNamespace("ggplot2", quietly = TRUE)) {
    stop("autoplot() needs the ggplot2 package; install it with install.packages(\"ggplot2\")",
         call. = FALSE)
  }
}

# Long messages broken into lines that fit a facet.
wrapMessages <- function(messages) {
  vapply(messages, function(m) paste(strwrap(m, 40), collapse = "\n"), character(1),
         USE.NAMES = FALSE)
}

# The layers of one result over `window` (c(xlim, ylim)): the cloud, boxes
# when few (persistent ones always), seeds, all cut to the window; with
# `facet`, every layer carries the sample's facet; `whole` says that the
# window holds the whole cloud. Returns the layers with
# the counts in view, the range of log10(1 + intensity) the cloud's colours
# span (`fill`) and, for a binned cloud, a function that redraws its image on
# another such range.
panelLayers <- function(x, cloud, window, cells, intensityRange, maxPoints, maxSeeds,
                        maxBoxes, facet, whole = FALSE) {
  withFacet <- function(table) {
    if (!is.null(facet)) table$sample <- rep(facet, nrow(table))
    table
  }
  layers <- list()
  fill <- NULL
  recolour <- NULL
  perCell <- FALSE
  pointsInView <- 0
  colours <- plotColours()
  kinds <- ifelse(persistentPeaks(x), "persistent", "peak")
  if (!is.null(cloud)) {
    inView <- if (!whole) pointsInWindow(cloud$primary, cloud$secondary, window)
    if (!is.null(inView)) cloud <- lapply(cloud, function(values) values[inView])
    pointsInView <- length(cloud$primary)
    if (pointsInView > maxPoints) {
      binned <- cloudImage(cloud$primary, cloud$secondary, cloud$intensity, window, cells,
                         intensityRange, inside = TRUE)
      fill <- binned$scale
      perCell <- TRUE
      recolour <- function(scale) {
        binned$scale <- scale
        image <- ggplot2::annotation_raster(imageRaster(binned, colours), window[1],
                                            window[2], window[3], window[4],
                                            interpolate = FALSE)
        if (!is.null(facet)) image$data <- withFacet(data.frame(row.names = 1L))
        image
      }
      # A layer of no points that maps the fill gives the colour key of the
      # scale's set limits, at a fraction of the cost of drawing any.
      key <- withFacet(data.frame(primary = numeric(), secondary = numeric(),
                                  fill = numeric()))
      layers <- list(recolour(fill), ggplot2::geom_point(
        data = key, ggplot2::aes(x = primary, y = secondary, fill = fill), shape = 22))
    } else if (pointsInView) {
      points <- data.frame(primary = cloud$primary, secondary = cloud$secondary,
                           fill = log10(1 + cloud$intensity))
      fill <- intensityScale(cloud$intensity, if (is.null(intensityRange))
        c(NA, NA) else intensityRange)
      label <- if (nrow(x)) {
        peakLabels(x, as.data.frame(cloud), columns = cloudColumnDefaults)
      }
      faintFirst <- order(points$fill)
      points <- withFacet(points[faintFirst, , drop = FALSE])
      label <- if (is.null(label)) integer(nrow(points)) else label[faintFirst]
      member <- label > 0L
      points$kind <- kinds[pmax(label, 1L)]
      layers <- list(
        ggplot2::geom_point(data = points[!member, , drop = FALSE],
                            ggplot2::aes(x = primary, y = secondary, fill = fill),
                            shape = 21, stroke = 0, size = 1.6),
        ggplot2::geom_point(data = points[member, , drop = FALSE],
                            ggplot2::aes(x = primary, y = secondary, fill = fill,
                                         colour = kind),
                            shape = 21, stroke = 0.6, size = 2))
    }
  }

  table <- peakTableOf(x)
  table[c("primaryMin", "primaryMax", "secondaryMin", "secondaryMax")] <- drawnExtents(x)
  table$kind <- kinds
  table <- table[table$primaryMax >= window[1] & table$primaryMin <= window[2] &
                   table$secondaryMax >= window[3] & table$secondaryMin <= window[4], ,
                 drop = FALSE]
  boxes <- if (nrow(table) <= maxBoxes) table else table[table$kind == "persistent", ,
                                                         drop = FALSE]
  # A persistent trace narrower than a box shown is a line along it, without
  # a halo or a seed circle, as in plot().
  thin <- boxes$kind == "persistent" &
    boxes$primaryMax - boxes$primaryMin < diff(window[1:2]) / 250
  traces <- boxes[thin, , drop = FALSE]
  traced <- row.names(traces)
  boxes <- boxes[!thin, , drop = FALSE]
  if (nrow(traces)) {
    clamp <- function(v, low, high) pmin(pmax(v, low), high)
    traces <- withFacet(data.frame(
      primary = clamp((traces$primaryMin + traces$primaryMax) / 2, window[1], window[2]),
      secondaryMin = clamp(traces$secondaryMin, window[3], window[4]),
      secondaryMax = clamp(traces$secondaryMax, window[3], window[4]),
      kind = traces$kind))
    layers <- c(layers, list(ggplot2::geom_segment(
      data = traces, ggplot2::aes(x = primary, xend = primary, y = secondaryMin,
                                  yend = secondaryMax, colour = kind),
      linewidth = 0.35, alpha = 0.75, show.legend = FALSE)))
  }
  if (nrow(boxes)) {
    # Cut to the window, so that no line runs outside the view.
    # Widened about their centres to a 250th of the window, as plot() widens
    # them to four pixels, so that a box of no width still shows where it
    # lies; then cut to the window, so that no line runs outside the view.
    padX <- pmax(diff(window[1:2]) / 250 - (boxes$primaryMax - boxes$primaryMin), 0) / 2
    padY <- pmax(diff(window[3:4]) / 250 - (boxes$secondaryMax - boxes$secondaryMin), 0) / 2
    clamp <- function(v, low, high) pmin(pmax(v, low), high)
    boxes <- withFacet(data.frame(
      primaryMin = clamp(boxes$primaryMin - padX, window[1], window[2]),
      primaryMax = clamp(boxes$primaryMax + padX, window[1], window[2]),
      secondaryMin = clamp(boxes$secondaryMin - padY, window[3], window[4]),
      secondaryMax = clamp(boxes$secondaryMax + padY, window[3], window[4]),
      kind = boxes$kind))
    box <- ggplot2::aes(xmin = primaryMin, xmax = primaryMax, ymin = secondaryMin,
                        ymax = secondaryMax)
    layers <- c(layers, list(
      ggplot2::geom_rect(data = boxes, box, fill = NA, colour = "white", linewidth = 1.1),
      ggplot2::geom_rect(data = boxes, utils::modifyList(box, ggplot2::aes(colour = kind)),
                         fill = NA, linewidth = 0.45, show.legend = FALSE)))
  }
  seeds <- table[table$primary >= window[1] & table$primary <= window[2] &
                   table$secondary >= window[3] & table$secondary <= window[4] &
                   !row.names(table) %in% traced, , drop = FALSE]
  if (nrow(seeds)) {
    value <- if (is.null(seeds$density)) seeds$intensity else seeds$density
    kept <- order(seeds$kind == "persistent", value, decreasing = TRUE)
    kept <- kept[seq_len(min(maxSeeds, length(kept)))]
    seeds <- withFacet(data.frame(primary = seeds$primary[kept],
                                  secondary = seeds$secondary[kept],
                                  size = log10(1 + value[kept]), kind = seeds$kind[kept]))
    # A white ring beneath each seed's ring keeps it apart from dark cells;
    # both rings in one layer, the white ones first, cost one layer's time.
    rings <- rbind(transform(seeds, kind = "halo", stroke = 1.6),
                   transform(seeds, stroke = 0.7))
    layers <- c(layers, list(ggplot2::geom_point(
      data = rings, ggplot2::aes(x = primary, y = secondary, size = size, colour = kind,
                                 stroke = stroke), shape = 1)))
  }
  list(layers = layers, fill = fill, recolour = recolour, perCell = perCell,
       peaksInView = nrow(table), pointsInView = pointsInView)
}

# The scales shared by every panel: the cloud's colours over log10(1 +
# intensity), the peaks' colours (with a key only when persistent peaks are
# told apart) and the seeds' sizes.
panelScales <- function(fill, perCell, intensityName, persistent) {
  list(
    ggplot2::scale_fill_gradientn(
      colours = if (perCell) plotColours() else pointColours(plotColours()),
      limits = fill, oob = squish,
      name = if (perCell) sprintf("highest %s\nper cell", intensityName) else intensityName,
      breaks = powerBreaks, labels = powerLabels),
    ggplot2::scale_colour_manual(values = c(peak = "#D7301F", persistent = "#AE017E",
                                            halo = "white"),
                                 breaks = c("peak", "persistent"),
                                 labels = c(peak = "peak", persistent = "persistent (line)"),
                                 name = NULL, drop = TRUE,
                                 guide = if (persistent) "legend" else "none"),
    # A key of sizes would cost more than a third of the drawing time: the
    # caption says what sizes the circles.
    ggplot2::scale_size_continuous(range = c(0.6, 3.2), guide = "none"))
}

squish <- function(x, range = c(0, 1), only.finite = TRUE) pmin(pmax(x, range[1]), range[2])

# Scales over log10(1 + value): breaks at the powers of ten inside the limits.
powerBreaks <- function(limits) {
  powers <- seq(ceiling(limits[1]), floor(limits[2]))
  if (!all(is.finite(limits)) || limits[2] < 1) return(limits)
  log10(1 + 10^powers[powers >= 0])
}
powerLabels <- function(breaks) formatC(10^breaks - 1, digits = 3, format = "g")

`%||%` <- function(a, b) if (is.null(a)) b else a
