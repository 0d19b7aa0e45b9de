# Argument checks shared by the R functions. Each stops with a message that
# names the argument and says what is wrong, before any compiled code runs.

stopArg <- function(name, problem) {
  stop(sprintf("`%s` %s", name, problem), call. = FALSE)
}

checkNumericVector <- function(x, name, n = NULL) {
  if (!(is.numeric(x) || is.logical(x)) || is.factor(x) ||
      inherits(x, c("Date", "POSIXt", "difftime"))) {
    stopArg(name, sprintf("must be a numeric vector, not %s", describeType(x)))
  }
  if (!is.null(n) && length(x) != n) {
    stopArg(name, sprintf("has length %d but must have length %d", length(x), n))
  }
  invisible(x)
}

checkScalar <- function(x, name, finite = TRUE) {
  if (!is.numeric(x) && !is.logical(x) || length(x) != 1L) {
    stopArg(name, sprintf("must be a single number, not %s", describeType(x)))
  }
  if (is.na(x)) stopArg(name, "must not be NA")
  if (finite && !is.finite(x)) stopArg(name, "must be finite")
  invisible(x)
}

checkPositiveWhole <- function(x, name) {
  checkScalar(x, name)
  if (x < 1 || x != round(x) || x > .Machine$integer.max) {
    stopArg(name, sprintf("must be a positive whole number, not %s", formatValue(x)))
  }
  invisible(x)
}

# A number in a message, with every digit that tells it from its neighbours
# (format() alone shows 6.0000000001 as 6).
formatValue <- function(x) format(x, digits = 15)

describeType <- function(x) {
  if (is.null(x)) return("NULL")
  # Classes that wrap numbers are named as what they are, not by their storage.
  if (is.factor(x)) return(sprintf("a factor of length %d", length(x)))
  if (inherits(x, "Date")) return(sprintf("a Date vector of length %d", length(x)))
  if (inherits(x, "POSIXt")) return(sprintf("a date-time vector of length %d", length(x)))
  if (inherits(x, "difftime")) return(sprintf("a time difference of length %d", length(x)))
  if (length(x) != 1L && (is.atomic(x))) {
    return(sprintf("a %s vector of length %d", typeof(x), length(x)))
  }
  sprintf("an object of type %s", typeof(x))
}

# A coordinate or intensity vector of a cloud: numeric, the expected length,
# no NA and no infinity. Reports the first offending element, since clouds are
# long and "contains NA" alone leaves the analyst searching.
checkCloudVector <- function(x, name, n = NULL) {
  checkNumericVector(x, name, n)
  # A finite sum is one pass without allocation (NA, NaN and infinities make it
  # non-finite); the search for the first bad element runs only when it fails.
  if (is.finite(sum(x))) return(invisible(x))
  bad <- which(!is.finite(x))
  if (length(bad)) {
    first <- bad[1L]
    stopArg(name, sprintf("must be finite, but element %d is %s",
                          first, format(x[first])))
  }
  invisible(x)
}

# `x` must not be below `lower` (or not at or below it, when `strict`).
checkAtLeast <- function(x, name, lower, strict = FALSE, why = NULL) {
  # The smallest element decides, in one pass without allocation; only a
  # failure (or a NaN, which min() passes on) looks for the first offender.
  if (length(x) > 1L && is.numeric(x)) {
    smallest <- min(x)
    if (isTRUE(if (strict) smallest > lower else smallest >= lower)) {
      return(invisible(x))
    }
  }
  bad <- if (strict) which(x <= lower) else which(x < lower)
  if (length(bad)) {
    first <- bad[1L]
    where <- if (length(x) > 1L) sprintf(", but element %d is %s", first,
                                         format(x[first])) else
      sprintf(", not %s", format(x))
    stopArg(name, sprintf("must be %s %s%s%s",
                          if (strict) "greater than" else "at least",
                          format(lower), where,
                          if (is.null(why)) "" else paste0(" (", why, ")")))
  }
  invisible(x)
}

checkFlag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    stopArg(name, "must be TRUE or FALSE")
  }
  invisible(x)
}

# The five parameters of the region growth, shared by every function that
# grows regions. A radius limit of Inf means "no limit": it becomes the
# largest finite double, which the routines handle in bounded time (growth
# ends once no later cycle could reach a point). Returns the parameters as
# the routine is to receive them.
checkGrowthParameters <- function(parameters) {
  for (name in c("maxPrimaryRadius", "maxSecondaryRadius")) {
    checkScalar(parameters[[name]], name, finite = FALSE)
    parameters[[name]] <- noLimitAsFinite(parameters[[name]])
  }
  for (name in c("primaryStep", "maxSecondaryStep")) {
    checkScalar(parameters[[name]], name)
  }
  checkScalar(parameters$seedThreshold, "seedThreshold", finite = FALSE)
  if (parameters$maxPrimaryRadius >= 0) {
    checkAtLeast(parameters$primaryStep, "primaryStep", 0, strict = TRUE,
                 why = "a negative `maxPrimaryRadius` switches primary growth off")
  }
  if (parameters$maxSecondaryRadius >= 0) {
    checkAtLeast(parameters$maxSecondaryStep, "maxSecondaryStep", 0, strict = TRUE,
                 why = "a negative `maxSecondaryRadius` switches secondary growth off")
  }
  parameters
}

noLimitAsFinite <- function(radius) {
  max(min(radius, .Machine$double.xmax), -.Machine$double.xmax)
}

# Growth goes on for at most the cloud's extent along a coordinate (a side
# stops once no later cycle could reach a point), so the number of cycles a
# region can take is the smaller of its radius limit and that extent, over
# the step. A count beyond `maxGrowthCycles` would keep a call busy for hours
# without changing its answer, so it is refused.
maxGrowthCycles <- 1e7

checkGrowthCycles <- function(parameters, primaryExtent, secondaryExtent) {
  # The secondary step of a peak lies from 5 to `maxSecondaryStep` when that
  # is at least 5, and at most `maxSecondaryStep` below 5.
  smallestSecondaryStep <- min(parameters$maxSecondaryStep, 5)
  limits <- list(
    list(radius = "maxPrimaryRadius", step = "primaryStep",
         extent = primaryExtent, stepValue = parameters$primaryStep),
    list(radius = "maxSecondaryRadius", step = "maxSecondaryStep",
         extent = secondaryExtent, stepValue = smallestSecondaryStep))
  for (limit in limits) {
    radius <- parameters[[limit$radius]]
    if (radius < 0) next
    cycles <- min(radius, limit$extent) / limit$stepValue
    if (is.finite(cycles) && cycles <= maxGrowthCycles) next
    stopArg(limit$step, sprintf(paste(
      "is so small against `%s` that a region could grow for %s cycles",
      "(more than %s); take a larger step or a smaller radius limit"),
      limit$radius, format(cycles, digits = 3), format(maxGrowthCycles)))
  }
  invisible(parameters)
}

# The extent of a coordinate over its finite values (the low-level routines
# accept NaN, which no scan passes): 0 for fewer than two of them.
coordinateExtent <- function(x) {
  # Two passes without allocation when every value is finite, as in a
  # checked cloud; only otherwise are the finite values picked out.
  if (length(x) >= 2L) {
    extent <- max(x) - min(x)
    if (is.finite(extent)) return(extent)
  }
  x <- x[is.finite(x)]
  if (length(x) < 2L) return(0)
  diff(range(x))
}

# The routines name a seed by its index in the vectors they were given; the
# high-level functions reorder the points first, so they translate that index
# (0-based) into the caller's row.
withCallerRows <- function(expression, rowOfIndex) {
  tryCatch(expression, error = function(condition) {
    message <- conditionMessage(condition)
    found <- regmatches(message, regexec("seed at index ([0-9]+)", message))[[1]]
    if (length(found) == 2L) {
      row <- rowOfIndex(as.numeric(found[2]))
      condition$message <- sub("seed at index [0-9]+",
                               sprintf("seed at row %d of `points`", row), message)
    }
    stop(condition)
  })
}
