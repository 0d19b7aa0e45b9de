# The cloud as an image: every cell of a grid over a window takes the level of
# its most intense point. plot(), autoplot() and the explorer all draw the
# cloud through cloudImage() and imageRaster(), so that a view looks the same
# whichever draws it.

# Bins the points inside `window` (c(left, right, bottom, top), on the axes'
# scales) into `cells` (along primary, secondary). The colour scale runs over
# log10(1 + intensity): `intensityRange` (either end NA for its default) or
# that of the points in the window, its foot raised to the median filled cell
# unless given, so that cells of mere background stay pale and the peaks
# stand out. `inside = TRUE` promises that every point lies in the window and
# saves the passes that filter the cloud.
#
# Returns a list: `levels`, an integer matrix with the primary coordinate
# along the rows (0 for an empty cell, else 1 to levelCount); `weights`, the
# value log10(1 + intensity) at which each level starts; `scale`, the range of
# that value the colours span; `points`, how many points were binned; and
# `window` and `cells` as given. NULL when the window holds no point.
cloudImage <- function(primary, secondary, intensity, window, cells,
                     intensityRange = NULL, inside = FALSE) {
  kept <- if (!inside) pointsInWindow(primary, secondary, window)
  if (!is.null(kept)) {
    primary <- primary[kept]
    secondary <- secondary[kept]
    intensity <- intensity[kept]
  }
  if (!length(primary)) return(NULL)
  given <- if (is.null(intensityRange)) c(NA, NA) else intensityRange
  scale <- intensityScale(intensity, given)
  levels <- maximumLevels(primary, secondary, intensity, window, cells, scale,
                          clampLevels = !all(is.na(given)))
  weights <- scale[1] + (seq_len(levelCount) - 1) / levelCount * diff(scale)
  if (is.na(given[1])) scale[1] <- weights[stats::median(levels[levels > 0L])]
  list(levels = levels, weights = weights, scale = scale, points = length(primary),
       window = window, cells = cells)
}

# The points of a cloud inside `window`: NULL when all are (found in four
# passes without allocation), else their indices, the primary window tested
# first so that a close-up tests few secondaries.
pointsInWindow <- function(primary, secondary, window) {
  if (!length(primary) || (min(primary) >= window[1] && max(primary) <= window[2] &&
                           min(secondary) >= window[3] && max(secondary) <= window[4])) {
    return(NULL)
  }
  kept <- which(primary >= window[1] & primary <= window[2])
  kept[secondary[kept] >= window[3] & secondary[kept] <= window[4]]
}

# The range of log10(1 + intensity) that the colours span: the given ends,
# the points' own where NA (or where the given ones leave no range).
intensityScale <- function(intensity, given = c(NA, NA)) {
  own <- c(min(intensity), max(intensity))
  scale <- log10(1 + ifelse(is.na(given), own, given))
  if (scale[1] >= scale[2]) scale <- log10(1 + own)
  scale
}

# The image of cloudImage() as a raster (rows from the top down), empty cells
# transparent.
imageRaster <- function(binned, colours) {
  levels <- binned$levels
  raster <- matrix(NA_character_, nrow(levels), ncol(levels))
  filled <- levels > 0L
  raster[filled] <- colourOf(binned$weights[levels[filled]], binned$scale, colours)
  grDevices::as.raster(t(raster)[ncol(raster):1, , drop = FALSE])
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
