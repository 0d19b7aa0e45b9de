#' Plot peaks over their cloud
#'
#' Draws the cloud with the intensity as colour, the box of every peak's region
#' and its seed. Small clouds are drawn point by point, the faint ones first;
#' clouds with more than `maxPoints` points in view are drawn as an image of
#' the summed intensity per cell, so that a million points plot as quickly and
#' as readably as a thousand.
#'
#' @param x A result of [peakRegions()] or [densityPeaks()].
#' @param cloud The cloud to draw behind the peaks: by default the one kept in
#'   `x` (see the `details` argument of the search); a data frame with columns
#'   `primary`, `secondary` and `intensity` otherwise. `NULL` draws the peaks
#'   alone.
#' @param xlim,ylim Ranges of the primary (horizontal) and secondary
#'   (vertical) coordinate to show; by default the whole cloud. Zooming in
#'   re-bins the image over the range shown.
#' @param maxPoints Largest number of points in view that are drawn one by one.
#' @param cells Number of image cells along the primary and the secondary
#'   coordinate.
#' @param colours Colours from faint to intense.
#' @param boxColour,seedColour Colours of the region boxes and of the seeds.
#' @param main,xlab,ylab Title and axis labels.
#' @param legend If `TRUE`, a legend explains the symbols.
#' @param ... Further graphical parameters for [plot.default()].
#' @return `x`, invisibly.
#' @examples
#' cloud <- simulateCloud(4000, seed = 2)
#' peaks <- do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud)))
#' plot(peaks)
#' # Zoom on the most dense peak:
#' top <- peaks[which.max(peaks$density), ]
#' plot(peaks, xlim = top$primary + c(-0.01, 0.01),
#'      ylim = top$secondary + c(-30, 30))
#' @export
plot.tolvek_peaks <- function(x, cloud = attr(x, "cloud"), xlim = NULL,
                              ylim = NULL, maxPoints = 20000,
                              cells = c(400, 300),
                              colours = grDevices::hcl.colors(64, "YlGnBu", rev = TRUE),
                              boxColour = "#D7301F", seedColour = "black",
                              main = NULL, xlab = "primary", ylab = "secondary",
                              legend = TRUE, ...) {
  if (!is.null(cloud)) {
    cloud <- readCloud(cloud, NULL, NULL, cloudColumnDefaults)
  }
  checkPositiveWhole(maxPoints, "maxPoints")
  if (!is.numeric(cells) || length(cells) != 2L || anyNA(cells) || any(cells < 1)) {
    stopArg("cells", "must be two positive whole numbers")
  }
  xlim <- plotRange(xlim, "xlim", c(cloud$primary, x$primaryMin, x$primaryMax))
  ylim <- plotRange(ylim, "ylim", c(cloud$secondary, x$secondaryMin, x$secondaryMax))
  if (is.null(main)) {
    what <- if (identical(attr(x, "method"), "densityPeaks")) "Density peaks" else "Peak regions"
    main <- sprintf("%s: %s", what, plural(nrow(x), "peak"))
  }
  graphics::plot.default(NA, xlim = xlim, ylim = ylim, xlab = xlab, ylab = ylab,
                         main = main, ...)
  if (!is.null(cloud)) drawCloud(cloud, xlim, ylim, maxPoints, cells, colours)
  inView <- x$primaryMax >= xlim[1] & x$primaryMin <= xlim[2] &
    x$secondaryMax >= ylim[1] & x$secondaryMin <= ylim[2]
  shown <- x[inView, , drop = FALSE]
  # A few peaks get crosses and solid boxes; many would hide the cloud, so
  # their boxes fade and their seeds become dots.
  crowded <- nrow(shown) > 300L
  graphics::rect(shown$primaryMin, shown$secondaryMin, shown$primaryMax,
                 shown$secondaryMax, lwd = if (crowded) 1 else 1.5,
                 border = if (crowded) grDevices::adjustcolor(boxColour, 0.35) else boxColour)
  graphics::points(shown$primary, shown$secondary, pch = if (crowded) 16 else 3,
                   cex = if (crowded) 0.25 else 0.7, col = seedColour)
  graphics::box()
  if (legend) {
    graphics::legend("topright", legend = c("region", "seed", "intensity"),
                     pch = c(0, 3, 15), col = c(boxColour, seedColour,
                                                colours[(length(colours) * 3) %/% 4]),
                     bg = grDevices::adjustcolor("white", 0.8), cex = 0.8)
  }
  invisible(x)
}

plotRange <- function(range, name, values) {
  if (is.null(range)) {
    values <- values[is.finite(values)]
    if (!length(values)) return(c(0, 1))
    range <- range(values)
    if (range[1] == range[2]) range <- range + c(-0.5, 0.5)
    return(range)
  }
  if (!is.numeric(range) || length(range) != 2L || !all(is.finite(range)) ||
      range[1] >= range[2]) {
    stopArg(name, "must be two finite numbers, the smaller first")
  }
  range
}

# Colour goes with log10(1 + intensity): intensities span orders of magnitude.
drawCloud <- function(cloud, xlim, ylim, maxPoints, cells, colours) {
  inView <- cloud$primary >= xlim[1] & cloud$primary <= xlim[2] &
    cloud$secondary >= ylim[1] & cloud$secondary <= ylim[2]
  primary <- cloud$primary[inView]
  secondary <- cloud$secondary[inView]
  weight <- log10(1 + cloud$intensity[inView])
  if (!length(primary)) return(invisible())
  if (length(primary) <= maxPoints) {
    faintFirst <- order(weight)
    graphics::points(primary[faintFirst], secondary[faintFirst], pch = 16,
                     cex = if (length(primary) < 2000L) 0.8 else 0.45,
                     col = colourScale(weight[faintFirst], colours))
    return(invisible())
  }
  nx <- as.integer(cells[1])
  ny <- as.integer(cells[2])
  column <- pmin(nx, 1L + as.integer((primary - xlim[1]) / diff(xlim) * nx))
  row <- pmin(ny, 1L + as.integer((secondary - ylim[1]) / diff(ylim) * ny))
  cell <- column + (row - 1L) * nx
  sums <- rowsum(cloud$intensity[inView], cell, reorder = FALSE)
  image <- rep(NA_real_, nx * ny)
  image[as.integer(rownames(sums))] <- log10(1 + sums[, 1])
  # The faintest colour starts at the median cell, so that cells of mere
  # background stay pale and the peaks stand out.
  zlim <- c(stats::median(image, na.rm = TRUE), max(image, na.rm = TRUE))
  if (zlim[1] == zlim[2]) zlim[1] <- zlim[2] - 1
  image <- pmax(image, zlim[1])
  graphics::image(seq(xlim[1], xlim[2], length.out = nx + 1),
                  seq(ylim[1], ylim[2], length.out = ny + 1),
                  matrix(image, nx, ny), col = colours, zlim = zlim,
                  add = TRUE, useRaster = TRUE)
  invisible()
}

colourScale <- function(values, colours) {
  span <- range(values)
  if (span[1] == span[2]) return(rep(colours[length(colours)], length(values)))
  colours[1L + as.integer((values - span[1]) / diff(span) * (length(colours) - 1))]
}
