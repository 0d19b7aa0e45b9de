# Argument checks shared by the R functions. Each stops with a message that
# names the argument and says what is wrong, before any compiled code runs.

stopArg <- function(name, problem) {
  stop(sprintf("`%s` %s", name, problem), call. = FALSE)
}

checkNumericVector <- function(x, name, n = NULL) {
  if (!(is.numeric(x) || is.logical(x))) {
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
    stopArg(name, sprintf("must be a positive whole number, not %s", format(x)))
  }
  invisible(x)
}

describeType <- function(x) {
  if (is.null(x)) return("NULL")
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
# grows regions.
checkGrowthParameters <- function(parameters) {
  for (name in c("maxPrimaryRadius", "maxSecondaryRadius", "primaryStep",
                 "maxSecondaryStep")) {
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
  invisible(parameters)
}
