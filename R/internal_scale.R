# The internal scale of the high-level searches.
#
# Two constants of the routines carry units: the secondary step of a peak
# never falls below 5 units of the secondary coordinate (where points are
# sparse), and the density kernel's variance along the secondary coordinate
# equals `secondaryHalfWidth`, along the primary one the window's span. Had
# the coordinates reached the routines as the caller gave them, retention
# times in minutes rather than seconds, or a primary coordinate a thousand
# times larger, would have found other peaks. So the searches multiply each
# coordinate by a factor taken from the parameters (and, for the density,
# from the median primary coordinate), call the routine on that scale and
# bring every distance of its table back. The parameters stay in the
# caller's units; the factors make the routine see the same numbers whatever
# those units are.
#
# densityPeaks():
# - secondary: the factor makes `secondaryHalfWidth` equal to
#   `kernelSecondaryVariance` (9), so the kernel is a Gaussian whose standard
#   deviation along the secondary coordinate is a third of the half-width;
#   the secondary step then lies from 5/9 of `secondaryHalfWidth` to
#   `maxSecondaryStep`.
# - primary: the factor makes the window's span at the median primary
#   coordinate `kernelPrimaryVariance` (1e-4), so across a window the kernel
#   varies by less than 0.01 %: it weighs the points of a window alike along
#   the primary coordinate. `logNormalizer` is moved by half the logarithm of
#   the factor, so that exp(logNormalizer) / sqrt(span) (the height of the
#   kernel) is the one the caller's units give.
# peakRegions():
# - secondary: the factor makes `maxSecondaryStep` 5 (1 + 1e-6) routine
#   units, so every secondary step lies from 5 to 5 (1 + 1e-6) routine units,
#   that is within a millionth below `maxSecondaryStep`: the secondary radius
#   grows by `maxSecondaryStep` in every cycle, wherever the points lie.
# - primary: left as it is; the primary radius and step are the caller's.

kernelSecondaryVariance <- 9
kernelPrimaryVariance <- 1e-4
regionStepExcess <- 1e-6

# The factors of the density search. `medianPrimary` is the median primary
# coordinate of the cloud; a factor that cannot be formed (no width) is 1.
densityScale <- function(medianPrimary, primaryHalfWidth, secondaryHalfWidth,
                         transformPower) {
  m <- transformPower
  span <- (medianPrimary^(1 / m) + primaryHalfWidth)^m - medianPrimary
  primaryFactor <- kernelPrimaryVariance / span
  if (!is.finite(primaryFactor) || !(primaryFactor > 0)) primaryFactor <- 1
  secondaryFactor <- kernelSecondaryVariance / secondaryHalfWidth
  if (!is.finite(secondaryFactor) || !(secondaryFactor > 0)) secondaryFactor <- 1
  list(primary = primaryFactor, root = primaryFactor^(1 / m),
       secondary = secondaryFactor)
}

# The density search's parameters on the internal scale: root-scale
# distances times the root of the primary factor, secondary ones times the
# secondary factor, `logNormalizer` moved so that kernel heights stay.
densityParametersInternal <- function(parameters, scale) {
  within(parameters, {
    logNormalizer <- logNormalizer + 0.5 * log(scale$primary)
    primaryHalfWidth <- primaryHalfWidth * scale$root
    maxPrimaryRadius <- maxPrimaryRadius * scale$root
    primaryStep <- primaryStep * scale$root
    secondaryHalfWidth <- secondaryHalfWidth * scale$secondary
    maxSecondaryRadius <- maxSecondaryRadius * scale$secondary
    maxSecondaryStep <- maxSecondaryStep * scale$secondary
  })
}

# The secondary factor of the region search: `maxSecondaryStep` becomes just
# above the routine's step floor of 5, so every step is `maxSecondaryStep`
# to within a millionth. Without secondary growth the step is never used.
regionScale <- function(maxSecondaryRadius, maxSecondaryStep, secondaryExtent) {
  factor <- 5 * (1 + regionStepExcess) / maxSecondaryStep
  usable <- maxSecondaryRadius >= 0 && is.finite(factor) && factor > 0 &&
    is.finite(factor * max(secondaryExtent, 1))
  list(secondary = if (usable) factor else 1)
}

regionParametersInternal <- function(parameters, scale) {
  within(parameters, {
    maxSecondaryRadius <- maxSecondaryRadius * scale$secondary
    maxSecondaryStep <- maxSecondaryStep * scale$secondary
  })
}

# The routine's refusal of a secondary step names the step on its scale and
# the floor of 5 in its units; the caller sees both in the secondary
# coordinate's own units. A step refused because points are dense gets
# `floorHint`; one refused because of the primary coordinates (tied, NaN or
# infinite ones) keeps the routine's cause, with its floor in those units.
withCallerUnits <- function(expression, secondaryFactor, floorHint) {
  tryCatch(expression, error = function(condition) {
    message <- conditionMessage(condition)
    pattern <- "(secondary step of the seed at [^,]* is )([^,]+),(.*)$"
    found <- regmatches(message, regexec(pattern, message))[[1]]
    if (length(found) == 4L) {
      value <- suppressWarnings(as.numeric(found[3]))
      shown <- if (is.na(value)) found[3] else format(value / secondaryFactor, digits = 6)
      floor <- format(5 / secondaryFactor, digits = 6)
      cause <- found[4]
      if (grepl("shrinks where points are dense", cause, fixed = TRUE)) {
        cause <- paste0(" ", floorHint)
      } else {
        for (text in c("`maxSecondaryStep` = 5", "`maxSecondaryStep` below 5",
                       "`maxSecondaryStep` above 5", "K / span + 5")) {
          cause <- gsub(text, paste0(substr(text, 1L, nchar(text) - 1L), floor), cause,
                        fixed = TRUE)
        }
      }
      condition$message <- paste0(sub(pattern, paste0("\\1", shown, ","), message), cause)
    }
    stop(condition)
  })
}
