# Argument grammar and result oracle of the fuzz test of the two .Call
# entries. A call is generated from a single integer seed (its "call seed"),
# so any call can be replayed on its own: see tools/fuzz.R.
#
# Termination. Growth of a region runs for about limit / step cycles, so a
# huge radius limit with a small step takes practically forever; that is out
# of the routines' contract, not a fault. A huge limit on one axis whose step
# crosses the cloud's extent in few cycles is bounded, though: growth ends
# once no later cycle can examine a point, so some calls draw one, beside a
# capped or switched-off other axis. The grammar therefore draws radius
# limits and steps in pairs: an "on" axis gets a finite limit and a step of at
# least limit / kMaxCycles (or a non-positive/NaN step, which the routine must
# refuse), an "off" axis a negative limit and any step, a "bad" axis a NaN or
# infinite limit (refused). Calls for which the grammar cannot guarantee a
# bounded cycle count (the secondary step of clouds above 500 points is
# derived from the data and can come out tiny, and a small share of calls is
# made long on purpose) are marked `long`: they run under a short time limit,
# which the routines must honour through their interrupt checks, and being
# stopped there is an accepted outcome. Every other call must finish within
# a generous limit (--bounded-seconds of tools/fuzz.R); running into it is a
# failure.

kMaxCycles <- 30
kLongShare <- 0.004

kSpecials <- c(NaN, NA, Inf, -Inf, -0, 0, .Machine$double.xmax,
               -.Machine$double.xmax, 5e-324, 2.2250738585072014e-308, 1e300,
               -1e300, 1e-300, -1, 1)

pick <- function(x, size = 1) x[sample.int(length(x), size, replace = TRUE)]
chance <- function(p) runif(1) < p

# Lengths that cross the 500- and 1000-point rules, and random ones.
drawLength <- function() {
  r <- runif(1)
  if (r < 0.55) return(pick(c(0L, 1L, 2L, 3L, 500L, 501L, 1000L, 1001L)))
  if (r < 0.9) return(sample.int(120L, 1))
  sample.int(if (chance(0.2)) 3000L else 1400L, 1)
}

sprinkle <- function(x, share = 0.05) {
  if (!length(x)) return(x)
  k <- max(1L, rbinom(1, length(x), share))
  x[sample.int(length(x), k, replace = TRUE)] <- pick(kSpecials, k)
  x
}

# Distinct keys 1..n placed so that every middle element the ascending
# partition sort picks is the smallest key of its range (one exchange per
# range puts it first), which makes walking the scans quadratic.
extremePivotOrder <- function(n) {
  item <- seq_len(n)
  key <- numeric(n)
  lo <- 1L
  while (lo < n) {
    m <- lo + (n - lo) %/% 2L
    key[item[m]] <- lo
    item[c(lo, m)] <- item[c(m, lo)]
    lo <- lo + 1L
  }
  if (n > 0L) key[item[n]] <- n
  key
}

# A double vector of length n in one of several shapes. Orders that are hard
# for the partition sort (organ pipes, symmetric profiles, an order built
# against it) and compact sequences, which R keeps as their first element
# and step, are among them.
drawNumbers <- function(n, role) {
  style <- pick(c("sorted", "sorted", "unsorted", "equal", "specials",
                  "huge", "tiny", "ties", "negative", "sortedSpecials",
                  "compact", "organPipe", "symmetric", "adversarial"))
  i <- seq_len(n)
  x <- switch(style,
    compact = if (n == 0L) numeric(0) else if (chance(0.5)) as.double(i) else as.double(n:1),
    organPipe = as.double(c(seq_len(n %/% 2L), rev(seq_len(n - n %/% 2L)))),
    symmetric = 1000 * exp(-((i - n / 2) / (n / 5))^2),
    adversarial = extremePivotOrder(n) * pick(c(1, -1)),
    sorted = sort(runif(n, 0, pick(c(1, 10, 1000)))),
    unsorted = runif(n, -1, 100),
    equal = rep(pick(c(0, 1, 3.5, -2, 1e300, NaN)), n),
    specials = sprinkle(runif(n, 0, 10), 0.3),
    huge = sort(runif(n, -1, 1) * 1e307),
    tiny = sort(runif(n) * 1e-310),
    ties = sort(sample(0:5, n, replace = TRUE) / 2),
    negative = sort(-runif(n, 0, 50)),
    sortedSpecials = sprinkle(sort(runif(n, 0, 10)), 0.02))
  if (style == "compact") return(x)
  if (role == "intensity" && chance(0.3)) x <- abs(x)
  if (role == "intensity" && chance(0.1)) x[sample.int(n, n %/% 3)] <- -1
  x
}

drawIntegers <- function(n, role) {
  if (role == "lowerBound" && chance(0.5)) return(rep(1L, n))
  style <- pick(c("zeros", "random", "seq", "sevens", "na"))
  switch(style,
    zeros = integer(n),
    random = sample(c(-5L, 0L, 1L, 2L, n, n + 1L, .Machine$integer.max,
                      -.Machine$integer.max, NA_integer_,
                      seq_len(max(n, 1L))), n, replace = TRUE),
    seq = if (n == 0L || chance(0.5)) seq_len(n) else n:1,  # compact sequences
    sevens = rep(7L, n),
    na = rep(NA_integer_, n))
}

# Re-types a vector argument. Most calls keep the parameter's own type (and
# so share the caller's object); the rest cover every R type.
retype <- function(x) {
  r <- runif(1)
  if (r < 0.88) return(x)
  kind <- pick(c("double", "integer", "logical", "complex", "raw", "character",
                 "list", "NULL", "closure", "environment", "symbol",
                 "matrix", "classed"))
  switch(kind,
    double = as.double(x),
    integer = suppressWarnings(as.integer(x)),
    logical = as.logical(x),
    complex = complex(real = as.double(x), imaginary = runif(length(x))),
    raw = as.raw(suppressWarnings(as.integer(abs(x) %% 256)) %|% 0L),
    character = as.character(x),
    list = as.list(x),
    `NULL` = NULL,
    closure = function() x,
    environment = list2env(list(a = 1)),
    symbol = as.name("x"),
    matrix = matrix(x, ncol = 1L),
    classed = structure(x, class = "tolvekFuzz", names = rep("p", length(x))))
}

`%|%` <- function(x, y) { x[is.na(x)] <- y; x }

# Changes a vector's length now and then.
relength <- function(x, n) {
  if (!chance(0.03) || is.null(x)) return(x)
  m <- pick(c(0L, max(n - 1L, 0L), n + 1L, sample.int(2L * n + 2L, 1)))
  rep_len(x, m)
}

# A scalar argument: usually one number, sometimes of the wrong length or
# type.
scalarOf <- function(value) {
  r <- runif(1)
  if (r < 0.97) return(value)
  pick(list(NULL, numeric(0), c(value, value), "1", list(1), TRUE, NA,
            1L, complex(real = value, imaginary = 0), as.raw(3),
            function() 1, c(a = value), matrix(value)))[[1]]
}

# Radius limit and step of one growth axis.
drawAxis <- function() {
  mode <- pick(c("on", "on", "on", "on", "on", "off", "off", "bad"))
  badStep <- c(0, -0, -1, -1e300, NaN, NA, -Inf)
  if (mode == "off") {
    return(list(limit = pick(c(-1, -0.5, -1e300, -Inf, -5e-324,
                               -.Machine$double.xmax)),
                step = pick(c(kSpecials, runif(1, 0, 5)))))
  }
  if (mode == "bad") {
    return(list(limit = pick(c(NaN, NA, Inf)), step = pick(c(kSpecials, 1))))
  }
  limit <- pick(c(0, -0, runif(3, 0, 30), runif(1, 0, 200), 1e-300 * runif(1),
                  1e300 * runif(1)))
  step <- if (chance(0.08)) {
    pick(badStep)
  } else if (limit == 0) {
    pick(c(5e-324, 1e-300, 0.5, 3, 1e300, Inf))
  } else {
    pick(c(limit / runif(1, 1, kMaxCycles), limit * runif(1, 1, 10), Inf,
           .Machine$double.xmax))
  }
  list(limit = limit, step = step)
}

# The number a scalar argument arrives as, or NA when it does not convert
# (the call then fails before any growth).
scalarValue <- function(x) {
  if (length(x) != 1L || !typeof(x) %in% kCoercible) return(NA_real_)
  suppressWarnings(as.double(x))
}

# TRUE when an axis with this limit and step runs at most kMaxCycles cycles
# or is refused.
axisBounded <- function(limit, step) {
  !isTRUE(limit >= 0) || limit == Inf || !isTRUE(step > 0) ||
    step * kMaxCycles >= limit
}

# TRUE when every secondary step that FindPeak can derive for this cloud keeps
# the secondary axis bounded. Mirrors the derivation of the step: the span of
# the 500 points below (or above) the seed, K / span + 5, capped.
secondaryBounded <- function(primary, maxSecondaryStep, maxSecondaryRadius) {
  steps <- derivedSteps(primary, maxSecondaryStep)
  all(vapply(steps, function(w) axisBounded(maxSecondaryRadius, w), TRUE))
}

# Growth along an axis whose limit is huge ends once its bands have passed
# every point the scans reach: TRUE when the finite coordinates span at most
# kMaxCycles steps (and every step is positive).
extentBounded <- function(coordinates, steps) {
  finite <- coordinates[is.finite(coordinates)]
  extent <- if (length(finite)) max(finite) - min(finite) else 0
  is.finite(extent) && length(steps) > 0 && all(!is.na(steps) & steps > 0) &&
    all(extent <= steps * kMaxCycles)
}

# One axis with a huge limit and a step that crosses the cloud in at most
# kMaxCycles cycles; the other axis capped at a finite limit or switched off.
hugeAxisPair <- function(coordinates) {
  finite <- coordinates[is.finite(coordinates)]
  extent <- if (length(finite)) max(finite) - min(finite) else 0
  step <- if (is.finite(extent) && extent > 0) extent / runif(1, 1, kMaxCycles) else runif(1, 0.1, 5)
  huge <- list(limit = pick(c(1e9, 1e15, 1e300, 1e308, .Machine$double.xmax)), step = step)
  limit <- pick(c(-1, 0, runif(2, 0, 30)))
  other <- list(limit = limit,
                step = if (limit > 0) limit / runif(1, 1, kMaxCycles) else runif(1, 0.1, 5))
  list(huge = huge, other = other)
}

derivedSteps <- function(primary, maxSecondaryStep) {
  n <- length(primary)
  steps <- maxSecondaryStep
  if (n > 500) {
    s <- 0:(n - 1)
    below <- s > 500
    above <- !below & n - s > 500
    span <- rep(NA_real_, n)
    span[below] <- primary[s[below] + 1] - primary[s[below] - 499]
    span[above] <- primary[s[above] + 501] - primary[s[above] + 1]
    k <- ((maxSecondaryStep - 5) * 5) / 900
    derived <- k / span[below | above] + 5
    derived[!is.na(derived) & maxSecondaryStep < derived] <- maxSecondaryStep
    steps <- c(steps, derived)
  }
  steps
}

drawThreshold <- function(intensity) {
  finite <- intensity[is.finite(intensity)]
  pick(list(-Inf, NaN, NA, Inf, 0, -1, -2, 1,
            if (length(finite)) quantile(finite, runif(1), names = FALSE) else 0,
            runif(1, -1, 10)))[[1]]
}

# One call: list(entry, args, long, expectation). `args` are exactly the
# objects handed to .Call, in position order (aliases included).
drawCall <- function(callSeed) {
  set.seed(callSeed)
  call <- if (chance(0.5)) drawFindPeak() else drawDensity()
  call$altrep <- vapply(call$args, isAltrep, TRUE)
  call
}

# TRUE for a vector that R keeps in an alternative representation (compact,
# wrapped, deferred): the entries copy it and never write into it.
isAltrep <- function(x) {
  is.atomic(x) && length(x) > 0L &&
    grepl("(compact)|(expanded)|wrapper|deferred",
          utils::capture.output(.Internal(inspect(x)))[1])
}

# Two vector positions passed the same object, either way round.
drawAlias <- function(positions) sample(positions, 2L)

drawFindPeak <- function() {
  n <- drawLength()
  intensity <- drawNumbers(n, "intensity")
  primary <- drawNumbers(n, "primary")
  secondary <- drawNumbers(n, "secondary")
  peakFlags <- drawIntegers(n, "peakFlags")
  p <- drawAxis()
  q <- drawAxis()
  huge <- if (chance(0.1)) pick(c("primary", "secondary")) else "none"
  if (huge == "primary") {
    axes <- hugeAxisPair(primary)
    p <- axes$huge
    q <- axes$other
  } else if (huge == "secondary") {
    axes <- hugeAxisPair(secondary)
    p <- axes$other
    q <- axes$huge
  }
  args <- list(retype(relength(intensity, n)),
               retype(relength(primary, n)),
               retype(relength(secondary, n)),
               retype(relength(peakFlags, n)),
               scalarOf(p$limit), scalarOf(q$limit), scalarOf(p$step),
               scalarOf(q$step), scalarOf(drawThreshold(intensity)))
  alias <- integer(0)
  if (chance(0.05)) {
    alias <- drawAlias(1:4)
    args[alias[1]] <- args[alias[2]]
  }
  value <- vapply(args[5:9], scalarValue, 1)
  valuesOf <- function(x) if (typeof(x) %in% kCoercible) suppressWarnings(as.double(x))
  primaryValues <- valuesOf(args[[2]])
  # The primary coordinates set the derived steps, so they must not be the
  # vector that the routine writes claim marks into. With a huge limit,
  # growth ends by the cloud's extent, which claims written into a
  # coordinate change (and such calls take the full scans, which run to the
  # limits).
  primaryOk <- if (huge == "primary") {
    length(alias) == 0L && extentBounded(primaryValues, value[3])
  } else {
    axisBounded(value[1], value[3])
  }
  secondaryOk <- if (huge == "secondary") {
    length(alias) == 0L &&
      extentBounded(valuesOf(args[[3]]), derivedSteps(primaryValues, value[4]))
  } else {
    secondaryBounded(primaryValues, value[4], value[2])
  }
  bounded <- !is.null(expectedConversionError(list(entry = "_Tolvek_FindPeak", args = args,
                                                   kinds = kFindPeakKinds))) ||
    (primaryOk && !all(c(1L, 2L) %in% alias) && secondaryOk)
  long <- !bounded
  if (chance(kLongShare)) {
    args[5:8] <- list(1e6, 1e6, 1e-3, 1e-3)
    long <- TRUE
  }
  list(entry = "_Tolvek_FindPeak", args = args, long = long,
       kinds = kFindPeakKinds, n = length(args[[1]]), alias = alias)
}

drawDensity <- function() {
  n <- drawLength()
  primary <- drawNumbers(n, "primary")
  if (chance(0.5)) primary <- abs(primary)
  p <- drawAxis()
  q <- drawAxis()
  # A huge primary limit: the rescaled primary coordinates span 0 to 100.
  hugePrimary <- chance(0.1)
  if (hugePrimary) {
    axes <- hugeAxisPair(c(0, 100))
    p <- axes$huge
    q <- axes$other
  }
  power <- if (chance(0.8)) {
    pick(list(1L, 1L, 2L, 3L, sample.int(10L, 1), .Machine$integer.max, 2.9, TRUE))[[1]]
  } else {
    pick(list(0L, -1L, NA_integer_, -2.9, 3e9, NaN))[[1]]
  }
  args <- list(retype(relength(primary, n)),
               retype(relength(drawNumbers(n, "secondary"), n)),
               retype(relength(drawNumbers(n, "intensity"), n)),
               retype(relength(drawIntegers(n, "upperBound"), n)),
               retype(relength(drawIntegers(n, "lowerBound"), n)),
               retype(relength(drawIntegers(n, "peakFlags"), n)),
               scalarOf(pick(c(0, 0, 1, -3, 700, NaN, Inf, -Inf, 1e300))),
               scalarOf(pick(c(0.5, 1, 2, 5, 0, -1, 1e-300, 1e300, NaN, Inf))),
               scalarOf(pick(c(0.5, 1, 2, 10, 0, -1, 1e-300, NaN, Inf))),
               scalarOf(p$limit), scalarOf(q$limit), scalarOf(p$step),
               scalarOf(q$step),
               scalarOf(pick(c(-Inf, 0, 0.01, 0.5, 1, 5, NaN, NA, Inf))),
               scalarOf(power))
  alias <- integer(0)
  if (chance(0.05)) {
    alias <- drawAlias(1:6)
    args[alias[1]] <- args[alias[2]]
  }
  # The secondary step is derived from the rescaled primary coordinates.
  # Those are non-decreasing when the coordinates are finite and have real
  # roots, and every derived step is then at least 5 when maxSecondaryStep
  # is; anything else is not bounded by construction.
  value <- vapply(args[10:15], scalarValue, 1)
  x <- args[[1]]
  secondaryOk <- axisBounded(value[2], value[4]) &&
    (length(x) <= 500 || !isTRUE(value[2] >= 0) || value[2] == Inf ||
       !isTRUE(value[4] > 0) ||
       (value[4] >= 5 && value[2] <= 5 * kMaxCycles && is.numeric(x) &&
          all(is.finite(x)) && (isTRUE(value[6] == 1) || all(x >= 0))))
  bounded <- !is.null(expectedConversionError(list(entry = "_Tolvek_calculateDensity",
                                                   args = args, kinds = kDensityKinds))) ||
    ((if (hugePrimary) extentBounded(c(0, 100), value[3]) else axisBounded(value[1], value[3])) &&
       secondaryOk)
  long <- !bounded
  if (chance(kLongShare)) {
    args[10:13] <- list(1e6, 1e6, 1e-3, 1e-3)
    long <- TRUE
  }
  list(entry = "_Tolvek_calculateDensity", args = args, long = long,
       kinds = kDensityKinds, n = length(args[[1]]), alias = alias)
}

kFindPeakKinds <- c("double", "double", "double", "integer", rep("double", 5))
kDensityKinds <- c("double", "double", "double", "integer", "integer", "integer",
                   rep("double", 8), "integer")
kScalarPositions <- list(`_Tolvek_FindPeak` = 5:9,
                         `_Tolvek_calculateDensity` = 7:15)
kCoercible <- c("logical", "integer", "double", "complex", "raw")

# The conversion error that the entry must raise (arguments are converted
# from the last position to the first, a scalar's length is looked at before
# its type), or NULL when every argument converts.
expectedConversionError <- function(call) {
  scalars <- kScalarPositions[[call$entry]]
  for (i in rev(seq_along(call$args))) {
    x <- call$args[[i]]
    if (i %in% scalars && length(x) != 1L) {
      return(sprintf("Expecting a single value: [extent=%d].", length(x)))
    }
    if (!typeof(x) %in% kCoercible) {
      return(sprintf("Not compatible with requested type: [type=%s; target=%s].",
                     typeof(x), call$kinds[i]))
    }
  }
  NULL
}

# The length error that the routine must raise once all arguments convert,
# or NULL.
expectedLengthError <- function(call) {
  lengths <- vapply(call$args, length, 1L)
  if (call$entry == "_Tolvek_FindPeak") {
    names <- c("intensity", "primary", "secondary", "peakFlags")
    check <- 2:4
  } else {
    names <- c("primary", "secondary", "intensity", "upperBound", "lowerBound",
               "peakFlags")
    check <- 2:6
  }
  for (i in check) {
    if (lengths[i] < lengths[1]) {
      return(sprintf("`%s` has length %d but `%s` has length %d; it must be at least as long",
                     names[i], lengths[i], names[1], lengths[1]))
    }
  }
  NULL
}

# Copies of the argument objects that no in-place write can reach.
snapshot <- function(args) {
  lapply(args, function(x) if (is.atomic(x) && length(x)) x[seq_along(x)] else x)
}

sameBits <- function(a, b) identical(a, b, num.eq = FALSE)

# Which elements of two vectors of one type and length differ in their bits.
changedElements <- function(now, old) {
  if (is.double(now)) {
    bytes <- writeBin(now, raw()) != writeBin(old, raw())
    return(colSums(matrix(bytes, nrow = 8L)) > 0)
  }
  xor(is.na(now), is.na(old)) | (!is.na(now) & !is.na(old) & now != old)
}

# Problems found in one call's outcome (character(0) when it is sound).
judge <- function(call, outcome, before) {
  problems <- character(0)
  add <- function(...) problems <<- c(problems, sprintf(...))
  args <- call$args
  n <- call$n
  width <- if (call$entry == "_Tolvek_FindPeak") 5L else 7L
  conversion <- expectedConversionError(call)
  lengthError <- if (is.null(conversion)) expectedLengthError(call)

  if (outcome$kind == "timeout") {
    if (!call$long) add("a call with a bounded cycle count hit the time limit")
    return(problems)
  }
  if (outcome$kind == "error") {
    e <- outcome$value
    cls <- class(e)
    msg <- conditionMessage(e)
    if (!inherits(e, "error")) add("condition of class %s is not an error", toString(cls))
    if (!is.character(msg) || length(msg) != 1L || !nzchar(msg)) add("empty error message")
    if (length(cls) != 4L || !identical(cls[2:4], c("C++Error", "error", "condition"))) {
      add("error classes %s", toString(cls))
    }
    if (!is.null(conversion)) {
      if (!identical(cls[1], "Rcpp::not_compatible") || !identical(msg, conversion)) {
        add("expected conversion error '%s', got %s: '%s'", conversion, cls[1], msg)
      }
      return(problems)
    }
    if (!is.null(lengthError)) {
      if (!identical(cls[1], "std::invalid_argument") || !identical(msg, lengthError)) {
        add("expected length error '%s', got %s: '%s'", lengthError, cls[1], msg)
      }
      return(problems)
    }
    if (!identical(cls[1], "std::invalid_argument")) add("unexpected error %s: '%s'", cls[1], msg)
  } else {
    if (!is.null(conversion)) add("expected conversion error '%s', got a result", conversion)
    if (!is.null(lengthError)) add("expected length error '%s', got a result", lengthError)
    r <- outcome$value
    if (!is.double(r) || !is.null(attributes(r)) || length(r) %% width != 0L) {
      add("result of type %s, length %d, attributes %s", typeof(r), length(r),
          toString(names(attributes(r))))
      return(problems)
    }
    rows <- length(r) %/% width
    if (rows > n) add("%d rows for %d points", rows, n)
    if (call$entry == "_Tolvek_FindPeak" && rows > 0L) {
      seeds <- r[seq_len(rows)]
      if (any(seeds != floor(seeds) | seeds < 0 | seeds >= n) || anyNA(seeds)) {
        add("seed index outside 0..%d", n - 1L)
      } else if (anyDuplicated(seeds)) {
        add("a seed appears twice")
      }
    }
  }
  problems <- c(problems, judgeWrites(call, outcome, before))
  problems
}

# What a call may have written into the caller's objects.
judgeWrites <- function(call, outcome, before) {
  problems <- character(0)
  add <- function(...) problems <<- c(problems, sprintf(...))
  args <- call$args
  n <- call$n
  shared <- function(i) typeof(args[[i]]) == call$kinds[i] && !isTRUE(call$altrep[i])
  head <- function(x, k) x[seq_len(min(k, length(x)))]
  findPeak <- call$entry == "_Tolvek_FindPeak"
  written <- if (findPeak) c(1L, 4L) else 4:6
  for (i in seq_along(args)) {
    if (!is.atomic(args[[i]]) || !length(args[[i]])) next
    # An object passed in two positions is judged by neither.
    if (i %in% call$alias) next
    now <- args[[i]][seq_along(args[[i]])]
    if (!(i %in% written) || !shared(i)) {
      if (!sameBits(now, before[[i]])) {
        add("argument %d changed although the routine must not write it", i)
      }
      next
    }
    old <- before[[i]]
    changed <- changedElements(now, old)
    if (findPeak && i == 1L && any(changed & now != -1, na.rm = TRUE)) {
      add("intensity holds a value other than the claim mark where it changed")
    }
    if (findPeak && i == 1L && any(changed & is.na(now))) add("intensity became NA")
    if (i == 4L && findPeak || i == 6L && !findPeak) {
      if (any(changed[seq_len(min(n, length(now)))] & now[seq_len(min(n, length(now)))] != 1L, na.rm = TRUE) ||
          any(changed & is.na(now))) {
        add("peakFlags holds a value other than 1 where it changed")
      }
      if (any(changed[seq_along(changed) > n])) add("peakFlags changed beyond the points")
      if (outcome$kind == "result" && length(outcome$value) && findPeak) {
        seeds <- outcome$value[seq_len(length(outcome$value) %/% 5L)] + 1
        if (!all(now[seeds] == 1L, na.rm = TRUE)) add("a seed is not flagged")
      }
    }
    if (!findPeak && i %in% 4:5) {
      if (any(changed[seq_along(changed) > n])) add("argument %d changed beyond the points", i)
      # Window ends and lower marks lie in 1..n; the forward fill of the
      # lower marks may also copy a value that the caller put there.
      inside <- head(now, n)
      allowed <- c(seq_len(max(n, 1L)), if (i == 5L) head(old, n))
      bad <- changed[seq_len(min(n, length(now)))] & !(inside %in% allowed)
      if (any(bad)) add("argument %d holds a bound outside 1..%d", i, n)
    }
  }
  problems
}

# Runs one generated call and returns its outcome: list(kind = "result",
# value), list(kind = "error", value = condition) or list(kind = "timeout").
runCall <- function(call, seconds) {
  outcome <- withCallingHandlers(
    tryCatch({
      setTimeLimit(elapsed = seconds, transient = TRUE)
      value <- do.call(".Call", c(list(call$entry), call$args, list(PACKAGE = "Tolvek")),
                       quote = TRUE)
      setTimeLimit()
      list(kind = "result", value = value)
    },
    interrupt = function(e) list(kind = "timeout"),
    error = function(e) {
      if (grepl("reached elapsed time limit", conditionMessage(e), fixed = TRUE)) {
        list(kind = "timeout")
      } else {
        list(kind = "error", value = e)
      }
    }),
    warning = function(w) invokeRestart("muffleWarning"))
  setTimeLimit()
  outcome
}
