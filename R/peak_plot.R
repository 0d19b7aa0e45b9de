#' Plot peaks over their cloud
#'
#' Draws the cloud with the intensity as colour, every peak's seed as a circle
#' sized by its density (or intensity, for [peakRegions()]) and, where they can
#' be told apart, the peaks' region boxes. The title says how many of the peaks
#' and points are in view; a colour key and a legend of the symbols sit in the
#' right margin, outside the data.
#'
#' Up to `maxPoints` points in view are drawn one by one, coloured by their
#' intensity, the faint ones first. Larger views are binned first: each cell of
#' a grid takes the colour of its most intense point, and the grid is drawn as
#' one raster image, so that ten million points plot as quickly and as
#' readably as a thousand. Zooming in with `xlim` and `ylim` bins again over
#' the range shown.
#'
#' A box is drawn when its real width on screen is at least `minBoxPixels`,
#' and also, when no more than `maxThinBoxes` peaks are in view, when it is at
#' least that tall; every box drawn is at least `minBoxPixels` wide, so that a
#' region of zero width still shows where it lies. In a full view of a large
#' cloud the seeds alone mark the peaks.
#'
#' A logarithmic axis (`log = "x"`, `"y"` or `"xy"`) applies to every layer:
#' the image is binned on the log scale and points, seeds and boxes at or below
#' 0 are left out.
#'
#' The key widens the right margin while the plot is drawn. The graphical
#' parameters are restored afterwards, with user coordinates and clipping set
#' so that [points()], [lines()], [abline()] and [text()] added afterwards
#' land on the data.
#'
#' @param x A result of [peakRegions()] or [densityPeaks()].
#' @param cloud The cloud to draw behind the peaks: a data frame or matrix with
#'   the columns named in `columns`; by default the one kept in `x` with
#'   `details = TRUE`. `NULL` draws the peaks alone.
#' @param columns Names of the columns of `cloud` that hold the primary and
#'   secondary coordinates and the intensity, as in [densityPeaks()]; by
#'   default the names the search was given.
#' @param xlim,ylim Ranges of the primary (horizontal) and secondary
#'   (vertical) coordinate to show; by default the whole cloud.
#' @param log `""`, `"x"`, `"y"` or `"xy"`: which axes are logarithmic.
#' @param maxPoints Largest number of points in view that are drawn one by one.
#' @param cells Number of image cells along the primary and the secondary
#'   coordinate; by default one per two device pixels of the plot region.
#' @param colours Colours from faint to intense.
#' @param intensityRange Range of intensities that the colours span; by default
#'   that of the points in view, its lower end raised to the median cell of an
#'   image so that the background stays pale. Either end may be `NA` to keep
#'   its default.
#' @param peakColour Colour of the seeds and boxes.
#' @param maxSeeds Largest number of seeds circled: in views with more peaks,
#'   only the densest (or, for [peakRegions()], the most intense) are. By
#'   default one per 700 square pixels of the plot region (about 500 in a
#'   plot of 1000 by 700 pixels), and at least 20.
#' @param minBoxPixels,maxThinBoxes Which boxes are drawn, and how narrow they
#'   may be on screen (see Details).
#' @param main,xlab,ylab Title and axis labels. `main` replaces the first line
#'   of the title; the line that counts what is in view stays.
#' @param legend If `TRUE`, a colour key and a legend of the symbols are drawn
#'   in the right margin.
#' @param ... Further graphical parameters for [plot.window()] and [title()],
#'   such as `cex.main`.
#' @return `x`, invisibly.
#' @seealso [plot.tolvek_batch()] for many samples, [autoplot.tolvek_peaks()]
#'   for ggplot2.
#' @examples
#' cloud <- simulateCloud(20000, seed = 2)
#' peaks <- do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud)))
#' plot(peaks, cloud = cloud)
#' # Zoom on the densest peak:
#' top <- peaks[which.max(peaks$density), ]
#' plot(peaks, cloud = cloud, xlim = top$primary + c(-0.01, 0.01),
#'      ylim = top$secondary + c(-30, 30))
#' # Renamed columns:
#' renamed <- setNames(cloud, c("mz", "rt", "height"))
#' plot(peaks, cloud = renamed, log = "x",
#'      columns = c(primary = "mz", secondary = "rt", intensity = "height"))
#' @export
plot.tolvek_peaks <- function(x, cloud = attr(x, "cloud", exact = TRUE),
                              columns = attr(x, "columns", exact = TRUE), xlim = NULL,
                              ylim = NULL, log = "", maxPoints = 5000,
                              cells = NULL,
                              colours = grDevices::hcl.colors(64, "YlGnBu", rev = TRUE),
                              intensityRange = NULL, peakColour = "#D7301F",
                              maxSeeds = NULL, minBoxPixels = 4, maxThinBoxes = 200,
                              main = NULL, xlab = "primary", ylab = "secondary",
                              legend = TRUE, ...) {
  if (!is.null(cloud)) cloud <- readCloud(cloud, NULL, NULL, columns, argument = "cloud")
  logAxes <- checkLog(log)
  checkPositiveWhole(maxPoints, "maxPoints")
  if (!is.null(cells)) checkCells(cells)
  checkScalar(minBoxPixels, "minBoxPixels")
  checkAtLeast(minBoxPixels, "minBoxPixels", 0)
  checkScalar(maxThinBoxes, "maxThinBoxes")
  if (!is.null(maxSeeds)) checkScalar(maxSeeds, "maxSeeds")
  if (!is.character(colours) || length(colours) < 2L) {
    stopArg("colours", "must be at least two colours")
  }
  if (!is.null(intensityRange)) checkIntensityRange(intensityRange)
  checkFlag(legend, "legend")

  ranges <- attr(x, "extent")
  # Given both limits, the cloud's own extent is not needed: the drawing
  # filters it to the window.
  spans <- if (!is.null(cloud) && (is.null(xlim) || is.null(ylim))) {
    list(primary = spanOf(cloud$primary, logAxes[1]),
         secondary = spanOf(cloud$secondary, logAxes[2]))
  }
  xlim <- plotRange(xlim, "xlim", list(spans$primary, ranges$primary, x$primaryMin,
                                       x$primaryMax), logAxes[1])
  ylim <- plotRange(ylim, "ylim", list(spans$secondary, ranges$secondary,
                                       x$secondaryMin, x$secondaryMax), logAxes[2])

  graphics::plot.new()
  keyWidth <- if (legend) keyMarginLines() else 0
  oldPar <- graphics::par(mar = graphics::par("mar") + c(0, 0, 0, keyWidth))
  on.exit(restoreFrame(oldPar, keyWidth, logAxes), add = TRUE)
  graphics::plot.window(xlim, ylim, log = log, ...)
  view <- viewOf(logAxes)
  if (is.null(maxSeeds)) maxSeeds <- max(20, round(prod(view$pixels) / 700))

  drawn <- list(points = 0, scale = NULL, perCell = FALSE)
  if (!is.null(cloud)) {
    # Without the extent, or when a log axis leaves points out, the drawing
    # filters the cloud to the window.
    onAxes <- c(view$toX(spans$primary), view$toY(spans$secondary))
    partial <- isTRUE(attr(spans$primary, "partial")) ||
      isTRUE(attr(spans$secondary, "partial"))
    if (partial || length(onAxes) < 4L) onAxes <- rep(NA_real_, 4)
    drawn <- drawCloud(cloud, onAxes, view, maxPoints, cells, colours, intensityRange)
  }
  peaksShown <- drawPeaks(x, view, peakColour, minBoxPixels, maxThinBoxes, maxSeeds)

  graphics::box()
  graphics::axis(1)
  graphics::axis(2)
  what <- methodLabel(x, capital = TRUE)
  sample <- attr(x, "sample")
  if (is.null(main)) main <- if (is.null(sample)) what else sprintf("%s: %s", what, sample)
  graphics::title(main = main, line = 1.5, ...)
  graphics::title(xlab = xlab, ylab = ylab, ...)
  counts <- viewCounts(x, peaksShown, if (!is.null(cloud)) length(cloud$primary),
                       drawn$points)
  # mtext() takes an absolute size, strwidth() one relative to par("cex").
  countsCex <- 0.8 * graphics::par("cex")
  widthOf <- function(text) {
    graphics::strwidth(text, units = "inches", cex = countsCex / graphics::par("cex"))
  }
  # The line is centred over the plot and may reach into the side margins.
  room <- graphics::par("pin")[1] + 2 * 0.9 * min(graphics::par("mai")[c(2, 4)])
  if (peaksShown > maxSeeds) {
    longer <- sprintf("%s; the %s %s circled", counts, formatCount(maxSeeds),
                      if (is.null(x$density)) "most intense" else "densest")
    # A narrow panel keeps the counts and drops the note.
    if (widthOf(longer) <= room) counts <- longer
  }
  countsCex <- countsCex * min(1, room / widthOf(counts))
  graphics::mtext(counts, side = 3, line = 0.3, cex = countsCex)
  if (!peaksShown && !drawn$points) {
    graphics::text(view$fromX(mean(view$usr[1:2])), view$fromY(mean(view$usr[3:4])),
                   "No peaks and no points in this window", col = "grey40")
  }
  if (legend) drawKey(view, drawn, drawn$colours, peakColour, x)
  invisible(x)
}

checkLog <- function(log) {
  if (!is.character(log) || length(log) != 1L || !log %in% c("", "x", "y", "xy", "yx")) {
    stopArg("log", "must be \"\", \"x\", \"y\" or \"xy\"")
  }
  c(grepl("x", log), grepl("y", log))
}

checkIntensityRange <- function(range) {
  known <- range[!is.na(range)]
  if (!is.numeric(range) || length(range) != 2L || !all(is.finite(known)) ||
      any(known < 0) || (length(known) == 2L && range[1] >= range[2])) {
    stopArg("intensityRange", paste("must be two intensities of at least 0 (either",
                                    "may be NA), the smaller first"))
  }
  invisible(range)
}

checkRange <- function(range, name) {
  if (!is.numeric(range) || length(range) != 2L || !all(is.finite(range)) ||
      range[1] >= range[2]) {
    stopArg(name, "must be two finite numbers, the smaller first")
  }
  invisible(range)
}

# The range of a cloud's coordinate in two passes without allocation; on a
# log axis, of its positive values, and NA when some are not positive.
spanOf <- function(values, logScale) {
  if (!length(values)) return(NULL)
  span <- c(min(values), max(values))
  if (logScale && span[1] <= 0) {
    kept <- values[values > 0]
    span <- if (length(kept)) c(min(kept), max(kept)) else NULL
    attr(span, "partial") <- TRUE
  }
  span
}

# The default range is that of a list of vectors; each is scanned once (the
# cloud's coordinates are long) unless a log axis has to leave values out.
plotRange <- function(range, name, values, logScale = FALSE) {
  if (is.null(range)) {
    if (!is.list(values)) values <- list(values)
    spans <- unlist(lapply(values, function(v) {
      if (!length(v)) return(NULL)
      span <- c(min(v), max(v))
      if (!all(is.finite(span)) || (logScale && span[1] <= 0)) {
        kept <- v[is.finite(v) & (!logScale | v > 0)]
        span <- if (length(kept)) range(kept) else NULL
      }
      span
    }))
    spans <- spans[is.finite(spans)]
    if (!length(spans)) return(if (logScale) c(1, 10) else c(0, 1))
    range <- range(spans)
    if (range[1] == range[2]) {
      range <- if (logScale) range * c(0.5, 2) else range + c(-0.5, 0.5)
    }
    return(range)
  }
  checkRange(range, name)
  if (logScale && range[1] <= 0) {
    stopArg(name, "must be positive on a logarithmic axis")
  }
  range
}

# The window as drawn: the user coordinates (log10 of the data on log axes),
# the functions between data and window coordinates, and the size of a device
# pixel in window coordinates.
viewOf <- function(logAxes) {
  usr <- graphics::par("usr")
  pixels <- plotRegionPixels()
  forward <- lapply(logAxes, function(logScale) {
    if (logScale) function(v) suppressWarnings(log10(v)) else identity
  })
  back <- lapply(logAxes, function(logScale) if (logScale) function(v) 10^v else identity)
  list(usr = usr, log = logAxes, toX = forward[[1]], toY = forward[[2]],
       fromX = back[[1]], fromY = back[[2]], pixels = pixels,
       pixelWidth = diff(usr[1:2]) / pixels[1],
       pixelHeight = diff(usr[3:4]) / pixels[2])
}

plotRegionPixels <- function() {
  perInch <- grDevices::dev.size("px") / grDevices::dev.size("in")
  pmax(graphics::par("pin") * perInch, 1)
}

keyMarginLines <- function() 5.5

# Puts the margins back as they were and sets the user coordinates so that the
# data window keeps its place on the device, clipped to it, for what the
# caller adds afterwards.
restoreFrame <- function(oldPar, keyWidth, logAxes) {
  usr <- graphics::par("usr")
  narrow <- graphics::par("pin")[1]
  graphics::par(oldPar)
  if (keyWidth > 0) {
    wide <- graphics::par("pin")[1]
    graphics::par(usr = c(usr[1], usr[1] + diff(usr[1:2]) * wide / narrow, usr[3:4]))
  }
  edges <- ifelse(rep(logAxes, each = 2L), 10^usr, usr)
  graphics::clip(edges[1], edges[2], edges[3], edges[4])
}

# "12 of 2,770 peaks and 3,512 of 200,000 points in view"; `total` is the
# number of points of the cloud drawn, NULL when none is.
viewCounts <- function(x, peaksShown, total, pointsShown) {
  peaks <- if (peaksShown == nrow(x)) plural(nrow(x), "peak") else
    sprintf("%s of %s", formatCount(peaksShown), plural(nrow(x), "peak"))
  if (is.null(total)) {
    return(sprintf("%s in view (no cloud given)", peaks))
  }
  points <- if (pointsShown == total) plural(total, "point") else
    sprintf("%s of %s", formatCount(pointsShown), plural(total, "point"))
  sprintf("%s and %s in view", peaks, points)
}

# Colour goes with log10(1 + intensity): intensities span orders of magnitude.
# Returns how many points are in view and the colour scale used. `spans` holds
# the ranges of the primary and secondary coordinates on the axes' scales.
drawCloud <- function(cloud, spans, view, maxPoints, cells, colours, intensityRange) {
  primary <- view$toX(cloud$primary)
  secondary <- view$toY(cloud$secondary)
  intensity <- cloud$intensity
  usr <- view$usr
  # Filtering costs passes over the cloud: done only when the window cuts it
  # (or a log axis leaves points out).
  if (length(primary) && !(all(is.finite(spans)) && spans[1] >= usr[1] &&
                           spans[2] <= usr[2] && spans[3] >= usr[3] && spans[4] <= usr[4])) {
    # The primary window first: a close-up then tests few secondaries.
    inView <- which(primary >= usr[1] & primary <= usr[2])
    inView <- inView[secondary[inView] >= usr[3] & secondary[inView] <= usr[4]]
    primary <- primary[inView]
    secondary <- secondary[inView]
    intensity <- intensity[inView]
  }
  count <- length(primary)
  if (!count) return(list(points = 0, scale = NULL, perCell = FALSE))
  given <- if (is.null(intensityRange)) c(NA, NA) else intensityRange
  scale <- log10(1 + ifelse(is.na(given), c(min(intensity), max(intensity)), given))
  if (scale[1] >= scale[2]) scale <- log10(1 + c(min(intensity), max(intensity)))
  if (count <= maxPoints) {
    weight <- log10(1 + intensity)
    # Single points in the palest colours would vanish on white.
    colours <- colours[seq(ceiling(length(colours) * 0.2), length(colours))]
    faintFirst <- order(weight)
    graphics::points(view$fromX(primary[faintFirst]), view$fromY(secondary[faintFirst]),
                     pch = 16, cex = if (count < 1000L) 0.8 else 0.5,
                     col = colourOf(weight[faintFirst], scale, colours))
    return(list(points = count, scale = scale, perCell = FALSE, colours = colours))
  }
  if (is.null(cells)) cells <- pmax(ceiling(view$pixels / 2), 10)
  image <- maximumLevels(primary, secondary, intensity, usr, cells, scale,
                         clampLevels = !all(is.na(given)))
  # Level k stands for the weights from scale[1] + (k - 1) / levelCount of the
  # scale on.
  levelWeight <- scale[1] + (seq_len(levelCount) - 1) / levelCount * diff(scale)
  if (is.na(given[1])) {
    # The faintest colour starts at the median cell, so that cells of mere
    # background stay pale and the peaks stand out.
    scale[1] <- levelWeight[stats::median(image[image > 0L])]
  }
  raster <- matrix(NA_character_, nrow(image), ncol(image))
  filled <- image > 0L
  raster[filled] <- colourOf(levelWeight[image[filled]], scale, colours)
  # Rows of a raster run from the top down.
  raster <- t(raster)[ncol(raster):1, , drop = FALSE]
  graphics::rasterImage(grDevices::as.raster(raster), view$fromX(usr[1]),
                        view$fromY(usr[3]), view$fromX(usr[2]), view$fromY(usr[4]),
                        interpolate = FALSE)
  list(points = count, scale = scale, perCell = TRUE, colours = colours)
}

levelCount <- 32L

# Slightly less than one, so that a value at the upper edge of a window or a
# scale falls into the last cell or level without a clamp.
belowOne <- 1 - 1e-9

# The level (1 to levelCount) of the most intense point of every cell, 0 for
# an empty cell, as a matrix with the primary coordinate along the rows. The
# points lie inside the window `usr`. Every point gets the code
# cell + (level - 1) * cells in one arithmetic expression (R reuses the
# temporaries, so a ten-million-point cloud costs a few vectors); one
# tabulate() marks which codes occur, and since the codes present come in
# increasing order of level, assigning them in turn leaves every cell with its
# highest.
maximumLevels <- function(primary, secondary, intensity, usr, cells, scale,
                          clampLevels) {
  nx <- as.integer(cells[1])
  ny <- as.integer(cells[2])
  cellCount <- nx * ny
  levelScale <- if (diff(scale) > 0) levelCount * belowOne / diff(scale) else 0
  # log1p() is the cheapest logarithm here: log10(1 + x) costs an extra pass.
  weight <- (log1p(intensity) - scale[1] * log(10)) * (levelScale / log(10))
  if (clampLevels) weight <- pmin.int(pmax.int(weight, 0), levelCount - 1)
  code <- floor((primary - usr[1]) * (nx * belowOne / diff(usr[1:2]))) +
    floor((secondary - usr[3]) * (ny * belowOne / diff(usr[3:4]))) * nx +
    floor(weight) * cellCount + 1
  if (!levelScale) code <- code + (levelCount - 1) * cellCount
  present <- which(tabulate(code, cellCount * levelCount) > 0L) - 1L
  image <- integer(cellCount)
  image[present %% cellCount + 1L] <- present %/% cellCount + 1L
  matrix(image, nx, ny)
}

colourOf <- function(values, scale, colours) {
  if (diff(scale) <= 0) return(rep(colours[length(colours)], length(values)))
  position <- (values - scale[1]) / diff(scale)
  colours[1L + as.integer(pmin(pmax(position, 0), 1) * (length(colours) - 1))]
}

# Seeds as circles sized by density (or intensity), boxes where they can be
# told apart. Returns how many peaks are in view.
drawPeaks <- function(x, view, colour, minBoxPixels, maxThinBoxes, maxSeeds) {
  if (!nrow(x)) return(0L)
  seedX <- view$toX(x$primary)
  seedY <- view$toY(x$secondary)
  left <- pmin(view$toX(x$primaryMin), seedX)
  right <- pmax(view$toX(x$primaryMax), seedX)
  bottom <- pmin(view$toY(x$secondaryMin), seedY)
  top <- pmax(view$toY(x$secondaryMax), seedY)
  usr <- view$usr
  inView <- which(right >= usr[1] & left <= usr[2] & top >= usr[3] & bottom <= usr[4])
  if (!length(inView)) return(0L)

  width <- (right - left)[inView] / view$pixelWidth
  height <- (top - bottom)[inView] / view$pixelHeight
  thinAllowed <- length(inView) <= maxThinBoxes
  boxed <- inView[pmax(width, height) >= minBoxPixels &
                    (pmin(width, height) >= minBoxPixels | thinAllowed)]
  if (length(boxed)) {
    # Widened about their centres to the smallest size shown, then cut to the
    # window so that no edge lies far off the device.
    padX <- pmax(minBoxPixels * view$pixelWidth - (right - left)[boxed], 0) / 2
    padY <- pmax(minBoxPixels * view$pixelHeight - (top - bottom)[boxed], 0) / 2
    clamp <- function(v, low, high) pmin(pmax(v, low), high)
    graphics::rect(view$fromX(clamp(left[boxed] - padX, usr[1], usr[2])),
                   view$fromY(clamp(bottom[boxed] - padY, usr[3], usr[4])),
                   view$fromX(clamp(right[boxed] + padX, usr[1], usr[2])),
                   view$fromY(clamp(top[boxed] + padY, usr[3], usr[4])),
                   border = colour, lwd = 1.2)
  }
  seeds <- inView[seedX[inView] >= usr[1] & seedX[inView] <= usr[2] &
                    seedY[inView] >= usr[3] & seedY[inView] <= usr[4]]
  size <- markerSize(x)
  if (length(seeds) > maxSeeds) {
    seeds <- seeds[order(size[seeds], decreasing = TRUE)[seq_len(maxSeeds)]]
  }
  # Many circles would hide the cloud: in a crowded view they shrink and thin.
  crowded <- length(seeds) > 200L
  graphics::points(view$fromX(seedX[seeds]), view$fromY(seedY[seeds]), pch = 1,
                   cex = size[seeds] * if (crowded) 0.6 else 1, col = colour,
                   lwd = if (crowded) 0.8 else 1.2)
  length(inView)
}

# Marker sizes from the peaks' density (or intensity) on a log scale over the
# whole result, so that a peak keeps its size when the view is zoomed.
markerSize <- function(x) {
  value <- log10(1 + if (is.null(x$density)) x$intensity else x$density)
  span <- range(value, na.rm = TRUE, finite = TRUE)
  if (!all(is.finite(span)) || span[1] == span[2]) return(rep(0.9, nrow(x)))
  size <- 0.3 + 1.1 * (value - span[1]) / diff(span)
  size[!is.finite(size)] <- 0.3
  size
}

# The colour key and the symbols, in the right margin.
drawKey <- function(view, drawn, colours, peakColour, x) {
  usr <- view$usr
  lineX <- graphics::par("mai")[4] / graphics::par("mar")[4] *
    diff(usr[1:2]) / graphics::par("pin")[1]
  atX <- function(lines) view$fromX(usr[2] + lines * lineX)
  atY <- function(share) view$fromY(usr[3] + share * diff(usr[3:4]))
  sizeBy <- if (is.null(x$density)) "intensity" else "density"
  graphics::legend(atX(0.3), atY(1), legend = c("seed", "box"), pch = c(1, 0),
                   col = peakColour, pt.cex = c(1, 1.5), pt.lwd = 1.2, bty = "n", cex = 0.75, xpd = NA,
                   xjust = 0, yjust = 1, title = sprintf("size: %s", sizeBy))
  scale <- drawn$scale
  if (is.null(scale)) return(invisible())
  barTop <- 0.62
  graphics::rasterImage(grDevices::as.raster(matrix(rev(colours), ncol = 1)),
                        atX(0.6), atY(0), atX(1.4), atY(barTop), interpolate = FALSE,
                        xpd = NA)
  graphics::rect(atX(0.6), atY(0), atX(1.4), atY(barTop), border = "grey40", xpd = NA)
  ticks <- keyTicks(scale)
  share <- if (diff(scale) > 0) (log10(1 + ticks) - scale[1]) / diff(scale) * barTop else
    rep(barTop / 2, length(ticks))
  # Labels closer than a line of text would overlap: keep the upper ones.
  gap <- 1.2 * graphics::strheight("0", units = "inches", cex = 0.7) / graphics::par("pin")[2]
  keep <- Reduce(function(kept, k) {
    if (!length(kept) || share[kept[length(kept)]] - share[k] >= gap) c(kept, k) else kept
  }, rev(seq_along(ticks)), integer())
  ticks <- ticks[keep]
  share <- share[keep]
  graphics::segments(atX(1.4), atY(share), atX(1.6), atY(share), xpd = NA, col = "grey40")
  graphics::text(atX(1.7), atY(share), formatC(ticks, digits = 3, format = "g"),
                 adj = c(0, 0.5), cex = 0.7, xpd = NA)
  graphics::text(atX(4.6), atY(barTop / 2),
                 if (drawn$perCell) "most intense point per cell" else "intensity",
                 srt = 90, cex = 0.75, xpd = NA)
  invisible()
}

# Round intensities inside the scale (log10(1 + intensity)) for the key.
keyTicks <- function(scale) {
  low <- 10^scale[1] - 1
  high <- 10^scale[2] - 1
  if (high <= low) return(signif(high, 3))
  if (low <= 0) low <- min(1, high / 10)
  ticks <- grDevices::axisTicks(log10(c(low, high)), log = TRUE, nint = 5)
  ticks <- ticks[ticks >= 10^scale[1] - 1 & ticks <= high]
  if (!length(ticks)) ticks <- signif(c(low, high), 2)
  ticks
}
