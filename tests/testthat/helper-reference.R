# Straightforward implementations of both routines in R, step by step as
# they are defined, for clouds of a few hundred points. Every vector that a
# routine reads or writes lives in a named slot of the environment `memory`
# and is read and written element by element when the definition says so:
# one slot given for two parameters then behaves as one vector passed twice.
# Comparisons go through isTRUE(), so that NaN compares false as in C++.

# The permutation (1-based) that the parallel-array quicksort leaves, for
# `precedes(x, pivot)`: the middle element as pivot, scans that stop at
# equal keys, exchanges until the scans cross, the lower part first.
referenceSortOrder <- function(key, precedes) {
  n <- length(key)
  order <- seq_len(n)
  ranges <- list(c(0L, n - 1L))
  while (length(ranges)) {
    range <- ranges[[length(ranges)]]
    ranges[[length(ranges)]] <- NULL
    lo <- range[1]
    hi <- range[2]
    while (lo < hi) {
      pivot <- key[(lo + hi) %/% 2L + 1L]
      i <- lo
      j <- hi + 1L
      repeat {
        while (isTRUE(precedes(key[i + 1L], pivot))) i <- i + 1L
        j <- j - 1L
        while (isTRUE(precedes(pivot, key[j + 1L]))) j <- j - 1L
        if (i >= j) break
        key[c(i, j) + 1L] <- key[c(j, i) + 1L]
        order[c(i, j) + 1L] <- order[c(j, i) + 1L]
        i <- i + 1L
      }
      ranges[[length(ranges) + 1L]] <- c(lo, i - 1L)
      lo <- j + 1L
    }
  }
  order
}

# The peak finder over the slots named in `slots` (intensity, primary,
# secondary, peakFlags); returns the peak table as a column-major vector.
referenceFindPeak <- function(memory, slots, maxPrimaryRadius, maxSecondaryRadius,
                              primaryStep, maxSecondaryStep, seedThreshold) {
  intensity <- function(j) memory[[slots$intensity]][[j + 1L]]
  primary <- function(j) memory[[slots$primary]][[j + 1L]]
  claim <- function(j, value) memory[[slots$intensity]][j + 1L] <- value
  n <- length(memory[[slots$intensity]])
  queued <- Filter(function(i) isTRUE(intensity(i) > seedThreshold), seq_len(n) - 1L)
  keys <- vapply(queued, intensity, 0)
  order <- referenceSortOrder(keys, function(x, pivot) x > pivot)
  queue <- queued[order]
  queueIntensity <- keys[order]
  if (!length(queue)) return(numeric())
  k <- ((maxSecondaryStep - 5) * 5) / 900
  step <- maxSecondaryStep
  rows <- list()
  cursor <- 1L
  repeat {
    s <- queue[cursor]
    span <- if (s > 500) primary(s) - primary(s - 500L) else
      if (n - s > 500) primary(s + 500L) - primary(s) else NULL
    if (!is.null(span)) {
      step <- k / span + 5
      if (isTRUE(maxSecondaryStep < step)) step <- maxSecondaryStep
    }
    memory[[slots$peakFlags]][s + 1L] <- 1L
    claim(s, -1)
    rows[[length(rows) + 1L]] <- c(s, referenceGrowRegion(
      memory, slots, n, s, queueIntensity[cursor], step, maxPrimaryRadius,
      maxSecondaryRadius, primaryStep))
    cursor <- cursor + 1L
    while (cursor <= length(queue) && isTRUE(intensity(queue[cursor]) < 0)) {
      cursor <- cursor + 1L
    }
    if (cursor > length(queue)) break
  }
  as.vector(do.call(rbind, rows))
}

# The four extents (high-secondary, low-secondary, low-primary, high-primary)
# of the region grown around seed s, which already carries the claim mark.
referenceGrowRegion <- function(memory, slots, n, s, seedIntensity, w, maxPrimaryRadius,
                                maxSecondaryRadius, primaryStep) {
  intensity <- function(j) memory[[slots$intensity]][[j + 1L]]
  primary <- function(j) memory[[slots$primary]][[j + 1L]]
  secondary <- function(j) memory[[slots$secondary]][[j + 1L]]
  claim <- function(j, value) memory[[slots$intensity]][j + 1L] <- value
  extentOf <- function(side, extreme) {
    switch(side, extreme - secondary(s), secondary(s) - extreme,
           primary(s) - extreme, extreme - primary(s))
  }
  seedCoordinate <- c(secondary(s), secondary(s), primary(s), primary(s))
  active <- rep(TRUE, 4)
  collided <- rep(FALSE, 4)
  threshold <- rep(seedIntensity, 4)
  ringMax <- numeric(4)
  extreme <- seedCoordinate
  settled <- seedCoordinate
  extent <- numeric(4)
  claims <- vector("list", 4)

  examine <- function(j, side) {
    v <- intensity(j)
    if (isTRUE(v == -1)) collided[side] <<- TRUE
    if (isTRUE(v > ringMax[side])) ringMax[side] <<- v
    if (isTRUE(v > threshold[side])) {
      for (entry in claims[[side]]) claim(entry[1], entry[2])
      active[side] <<- FALSE
      extent[side] <<- extentOf(side, settled[side])
      return(invisible())
    }
    further <- switch(side,
                      isTRUE(secondary(j) > extreme[side]) && !isTRUE(v == -1),
                      isTRUE(secondary(j) < extreme[side]) && !isTRUE(v == -1),
                      isTRUE(primary(j) < extreme[side]),
                      isTRUE(primary(j) > extreme[side]))
    if (further) extreme[side] <<- if (side <= 2) secondary(j) else primary(j)
    claims[[side]][[length(claims[[side]]) + 1L]] <<- c(j, v)
    claim(j, -1)
  }

  rp <- 0
  rq <- 0
  while (!(isTRUE(rp > maxPrimaryRadius) && isTRUE(rq > maxSecondaryRadius))) {
    if (isTRUE(rp > maxPrimaryRadius)) {
      rq <- rq + w
    } else {
      grows <- !isTRUE(rq > maxSecondaryRadius)
      rp <- rp + primaryStep
      if (grows) rq <- rq + w
    }
    for (side in 1:4) {
      if (active[side] && collided[side]) {
        active[side] <- FALSE
        extent[side] <- extentOf(side, extreme[side])
      }
    }
    settled <- extreme
    ringMax <- numeric(4)
    claims <- vector("list", 4)
    offer <- function(j, primarySide, dp) {
      dq <- secondary(s) - secondary(j)
      if (active[1] && isTRUE(-rq < dq && dq <= w - rq)) return(examine(j, 1))
      if (active[2] && isTRUE(dq < rq && dq >= rq - w)) return(examine(j, 2))
      if (active[primarySide] && isTRUE(dp >= rp - primaryStep && -rq < dq && dq < rq)) {
        examine(j, primarySide)
      }
    }
    if (s >= 2) {
      for (j in seq(s - 1L, 1L)) {
        if (!isTRUE(primary(s) - primary(j) < rp)) break
        offer(j, 3, primary(s) - primary(j))
      }
    }
    if (s + 1L < n) {
      for (j in seq(s + 1L, n - 1L)) {
        if (!isTRUE(primary(j) - primary(s) < rp)) break
        offer(j, 4, primary(j) - primary(s))
      }
    }
    for (side in 1:4) if (ringMax[side] != 0) threshold[side] <- ringMax[side]
    if (!any(active) || s == 0) break
  }
  for (side in 1:4) if (active[side]) extent[side] <- extentOf(side, extreme[side])
  extent
}

# The density estimator: `primary`, `secondary` and `intensity` are the
# values read at the start; `slots` names the slots of upperBound,
# lowerBound and peakFlags. Returns the density peak table.
referenceCalculateDensity <- function(memory, slots, primary, secondary, intensity,
                                      logNormalizer, primaryHalfWidth, secondaryHalfWidth,
                                      maxPrimaryRadius, maxSecondaryRadius, primaryStep,
                                      maxSecondaryStep, seedThreshold, transformPower) {
  upper <- function(j) memory[[slots$upperBound]][[j + 1L]]
  lower <- function(j) memory[[slots$lowerBound]][[j + 1L]]
  setUpper <- function(j, value) memory[[slots$upperBound]][j + 1L] <- as.integer(value)
  setLower <- function(j, value) memory[[slots$lowerBound]][j + 1L] <- as.integer(value)
  if (is.na(transformPower) || transformPower <= 0) {
    stop(sprintf("`transformPower` is %s; it must be a positive integer",
                 if (is.na(transformPower)) "NA" else transformPower))
  }
  n <- length(primary)
  order <- referenceSortOrder(primary, function(x, pivot) x < pivot)
  x <- primary[order]
  y <- secondary[order]
  v <- intensity[order]
  m <- transformPower
  p <- 1 / m
  b <- primaryHalfWidth
  c <- secondaryHalfWidth
  if (n >= 1) {
    q <- 1L
    for (j in seq_len(n) - 1L) {
      reach <- (x[j + 1L]^p + b)^m
      while (q < n - 1L && isTRUE(x[q + 1L] <= reach)) q <- q + 1L
      setUpper(j, q)
      if (q < n) setLower(q, j + 1L)
    }
    if (n != 1) {
      for (i in seq_len(n - 1L)) {
        if (lower(i) == 1L && lower(i - 1L) != 1L) setLower(i, lower(i - 1L))
      }
    }
  }
  logWeight <- log10(v + 1)
  logDensity <- numeric(n)
  intensitySum <- numeric(n)
  for (j in seq_len(n) - 1L) {
    if (upper(j) == lower(j)) next
    span <- (x[j + 1L]^p + b)^m - x[j + 1L]
    t <- logNormalizer - log(sqrt(span))
    # A lower mark that no window set may lie anywhere: the run starts at 0.
    first <- max(lower(j) - 1L, 0L)
    last <- upper(j) - 1L
    for (k in if (first <= last) seq(first, last) else integer()) {
      yk <- y[k + 1L]
      yj <- y[j + 1L]
      if (!isTRUE(yj - c <= yk && yk <= yj + c)) next
      u <- (x[k + 1L] - x[j + 1L]) / sqrt(span)
      z <- (yk - yj) / sqrt(c)
      kernel <- exp(t - 0.5 * (z * z + u * u))
      intensitySum[j + 1L] <- intensitySum[j + 1L] + v[k + 1L] * kernel
      logDensity[j + 1L] <- logDensity[j + 1L] + logWeight[k + 1L] * kernel
    }
  }
  offset <- if (n >= 1) x[1]^p else 0
  scale <- if (n >= 1) 100 / (x[n]^p - offset) else 0
  rescaled <- (x^p - offset) * scale
  memory$.density <- logDensity
  memory$.rescaled <- rescaled
  memory$.secondary <- y
  table <- referenceFindPeak(memory, list(intensity = ".density", primary = ".rescaled",
                                          secondary = ".secondary",
                                          peakFlags = slots$peakFlags),
                             maxPrimaryRadius, maxSecondaryRadius, primaryStep,
                             maxSecondaryStep, seedThreshold)
  peaks <- length(table) %/% 5L
  if (peaks == 0L) return(numeric())
  column <- function(k) table[(k - 1L) * peaks + seq_len(peaks)]
  s <- column(1) + 1L
  c(rescaled[s] / scale + offset, y[s], column(2), column(3), intensitySum[s],
    column(4) / scale, column(5) / scale)
}

# What a .Call of `routine` ("FindPeak" or "calculateDensity") on `args` does
# when position `to` holds the very object of position `from`: a vector
# position shares an object of its own type with every other position that
# holds it, and gets a converted copy of any other; scalars are read before
# anything is written. Returns the result and every argument object after
# the call, as aliasedRun() does for the compiled routines.
referenceAliasedRun <- function(routine, args, from, to) {
  types <- if (routine == "FindPeak") {
    c("double", "double", "double", "integer", rep("scalar", 5))
  } else {
    c(rep("double", 3), rep("integer", 3), rep("scalar", 8), "int")
  }
  object <- seq_along(args)
  args[[to]] <- args[[from]]
  object[to] <- object[from]
  memory <- new.env()
  slot <- character(length(args))
  for (position in which(types %in% c("double", "integer"))) {
    value <- args[[position]]
    if (typeof(value) == types[position]) {
      slot[position] <- paste0("object", object[position])
      memory[[slot[position]]] <- value
    } else {
      slot[position] <- paste0("copy", position)
      memory[[slot[position]]] <- suppressWarnings(
        if (types[position] == "double") as.double(value) else as.integer(value))
    }
  }
  scalar <- function(position) {
    value <- args[[position]]
    if (length(value) != 1L) stop(sprintf("Expecting a single value: [extent=%d].", length(value)))
    if (types[position] == "int") suppressWarnings(as.integer(value)) else as.double(value)
  }
  value <- tryCatch({
    if (routine == "FindPeak") {
      scalars <- lapply(9:5, scalar)[5:1]
      do.call(referenceFindPeak, c(list(memory, list(intensity = slot[1], primary = slot[2],
                                                     secondary = slot[3], peakFlags = slot[4])),
                                   scalars))
    } else {
      scalars <- lapply(15:7, scalar)[9:1]
      inputs <- lapply(slot[1:3], function(name) memory[[name]])
      do.call(referenceCalculateDensity,
              c(list(memory, list(upperBound = slot[4], lowerBound = slot[5],
                                  peakFlags = slot[6])),
                inputs, scalars))
    }
  }, error = function(e) conditionMessage(e))
  for (position in seq_along(args)) {
    shared <- paste0("object", object[position])
    if (exists(shared, envir = memory, inherits = FALSE)) args[[position]] <- memory[[shared]]
  }
  list(value = value, args = args)
}
