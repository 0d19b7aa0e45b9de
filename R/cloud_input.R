# Turns the ways a cloud can be handed to the high-level functions (three
# vectors, or a data frame or matrix with named columns) into three checked
# double vectors of equal length.

cloudColumnDefaults <- c(primary = "primary", secondary = "secondary",
                         intensity = "intensity")

# `need` names the coordinates a caller uses; the others may be missing.
# `argument` is the name the caller gave the cloud, so that messages name it.
readCloud <- function(points, secondary, intensity, columns,
                      need = names(cloudColumnDefaults), argument = "points") {
  columns <- checkColumnNames(columns)[need]
  if (is.data.frame(points) || is.matrix(points)) {
    if (!is.null(secondary) || !is.null(intensity)) {
      stopArg(argument, paste("is a table, so `secondary` and `intensity` are",
                              "taken from its columns and must not be given"))
    }
    available <- colnames(points)
    missing <- columns[!columns %in% available]
    if (length(missing)) {
      stopArg(argument, sprintf("has no column %s; its columns are: %s",
                                paste0("\"", missing, "\"", collapse = ", "),
                                if (length(available)) paste(available, collapse = ", ") else "none"))
    }
    cloud <- lapply(columns, function(column) {
      if (is.data.frame(points)) points[[column]] else points[, column]
    })
  } else {
    given <- list(primary = points, secondary = secondary, intensity = intensity)[need]
    if (any(vapply(given, is.null, logical(1)))) {
      stopArg(argument, paste("must be a data frame or matrix with named",
                              "columns, or the vector of primary coordinates",
                              "together with",
                              paste0("`", setdiff(need, "primary"), "`",
                                     collapse = " and ")))
    }
    cloud <- given
  }
  names(cloud) <- need
  n <- length(cloud$primary)
  for (name in names(cloud)) {
    checkCloudVector(cloud[[name]], argumentLabel(name, points, columns, argument), n)
  }
  lapply(cloud, as.double)
}

# `columns` named (any of primary, secondary, intensity; the others keep their
# default names) or unnamed (all three, in that order); NULL means the
# defaults. Returns all three, named by role.
checkColumnNames <- function(columns) {
  if (is.null(columns)) return(cloudColumnDefaults)
  if (!is.character(columns) || anyNA(columns) || !length(columns)) {
    stopArg("columns", "must be a character vector of column names")
  }
  roles <- names(columns)
  if (is.null(roles) || all(roles == "")) {
    if (length(columns) != 3L) {
      stopArg("columns", sprintf(paste(
        "must name three columns, in the order primary, secondary, intensity,",
        "or be named by role; it has %d unnamed elements"), length(columns)))
    }
    roles <- names(cloudColumnDefaults)
  }
  if (any(roles == "")) {
    stopArg("columns", paste("must be named by role for every element",
                             "(primary, secondary, intensity) or for none"))
  }
  unknown <- setdiff(roles, names(cloudColumnDefaults))
  if (length(unknown)) {
    stopArg("columns", sprintf("has unknown names %s; use primary, secondary, intensity",
                               paste(unknown, collapse = ", ")))
  }
  if (anyDuplicated(roles)) {
    stopArg("columns", sprintf("names the %s column twice", roles[anyDuplicated(roles)]))
  }
  merged <- cloudColumnDefaults
  merged[roles] <- unname(columns)
  merged
}

# Messages name what the caller wrote: the argument for vectors, the column
# for tables.
argumentLabel <- function(name, points, columns, argument = "points") {
  if (is.data.frame(points) || is.matrix(points)) {
    sprintf("%s$%s", argument, checkColumnNames(columns)[[name]])
  } else if (name == "primary") {
    argument
  } else {
    name
  }
}

# The cloud in one canonical order of its rows (by primary, then secondary
# coordinate, then intensity), with `rows` the caller's row of each position.
# The routine's sort moves points with equal primary coordinates by their
# input order, so only a canonical order makes results depend on the set of
# points alone; it is also the routine's own order wherever primary
# coordinates differ.
canonicalCloud <- function(cloud, sortedPrimary = NULL) {
  rows <- primaryOrder(cloud$primary, cloud$secondary, cloud$intensity)
  gathered <- gatherRows(if (is.null(sortedPrimary)) cloud[c("primary", "secondary", "intensity")]
                         else cloud[c("secondary", "intensity")], rows)
  list(primary = if (is.null(sortedPrimary)) gathered$primary else sortedPrimary,
       secondary = gathered$secondary, intensity = gathered$intensity, rows = rows)
}

# order(primary, ..., method = "radix"), the same permutation, faster: R's
# radix ordering of 32-bit integers takes about half the time of doubles, so
# the points are ordered by a whole-number key that grows with the primary
# coordinate first, and by the given vectors only among equal keys.
primaryOrder <- function(primary, ...) {
  n <- length(primary)
  if (n < 2L) return(seq_len(n))
  lowest <- min(primary)
  span <- max(primary) - lowest
  if (!(span > 0 && is.finite(span))) return(order(primary, ..., method = "radix"))
  key <- as.integer((primary - lowest) * (2147483000 / span))
  # Ordering ranges of keys on forked workers gained nothing measurable, and
  # each worker's range tests over the whole cloud held gigabytes at 1e8
  # points.
  if (...length()) return(order(key, primary, ..., method = "radix"))
  keyOrder(key, primary)
}

# order(key, primary, method = "radix") for a whole-number key of finite
# primary coordinates (no missing value in either). On four threads or
# more, data.table's ordering gives the same permutation faster (at 1e7
# rows 0.18 s on eight threads against 0.31 s, at 1e8 rows 1.9 s against
# 3.3 s); it is slower on one or two threads (0.75 s and 0.41 s at 1e7
# rows), and by the four vectors of the canonical order (0.49 to 0.55 s
# against 0.41 s), which stay with R's. Its table is a list of the two
# vectors themselves, which nothing changes.
keyOrder <- function(key, primary) {
  threads <- orderThreads(length(key))
  if (threads) {
    table <- data.table::setDT(list(key = key, primary = primary))
    return(onDataTableThreads(threads, table[order(key, primary), which = TRUE]))
  }
  order(key, primary, method = "radix")
}

# The vectors of the named list `vectors` at `rows`, as a list of the same
# names: where keyOrder() would, data.table gathers them in parallel (two
# vectors of 1e7 doubles through a permutation 0.065 s on eight threads
# against 0.43 s), the same values.
gatherRows <- function(vectors, rows) {
  threads <- dataTableThreads(length(rows))
  if (threads) {
    # A list of its own: setDT() changes the list it is given in place.
    table <- data.table::setDT(vectors[seq_along(vectors)])
    return(onDataTableThreads(threads, as.list(table[rows])))
  }
  lapply(vectors, `[`, rows)
}

# order(values, method = "radix") of one double vector, where keyOrder()
# would by data.table (at 1e7 values 0.20 s on eight threads against
# 0.35 s), the same permutation.
valueOrder <- function(values) {
  threads <- if (anyNA(values)) 0L else orderThreads(length(values))
  if (threads) {
    table <- data.table::setDT(list(values = values))
    return(onDataTableThreads(threads, table[order(values), which = TRUE]))
  }
  order(values, method = "radix")
}

# dataTableThreads() for ordering: none where the session has data.table
# round doubles before it orders them (setNumericRounding()), which changes
# the order of close values; R's order serves there.
orderThreads <- function(rows) {
  threads <- dataTableThreads(rows)
  if (threads && identical(data.table::getNumericRounding(), 0L)) threads else 0L
}

# The threads data.table orders and gathers `rows` rows on for a search: the
# search's own, no more than data.table allows itself (one in a forked
# child, where OpenMP must start no threads, or what the session set), and
# only from `parallelOrderThreads` threads and `parallelOrderRows` rows on,
# where it beats R's own; 0 where it does not serve or is not installed.
# `rows` NULL asks for any number of threads at all (the parallel sort).
dataTableThreads <- function(rows = NULL) {
  if (!requireNamespace("data.table", quietly = TRUE)) return(0L)
  threads <- min(getThreads(), data.table::getDTthreads())
  if (is.null(rows)) return(threads)
  if (threads >= parallelOrderThreads && rows >= parallelOrderRows) threads else 0L
}

parallelOrderThreads <- 4L
parallelOrderRows <- 1e5

# `expr` evaluated with data.table on `threads` threads.
onDataTableThreads <- function(threads, expr) {
  old <- data.table::setDTthreads(threads)
  on.exit(data.table::setDTthreads(old), add = TRUE)
  expr
}

# data.table's `[` works on its own terms only in packages that say so.
.datatable.aware <- TRUE

# The cloud as the density routine is to receive it: the coordinates on the
# internal scale `scaleOf(median primary coordinate)` (see densityScale()),
# in increasing primary order, so that the routine reads them in place and
# keeps no sorted copies. The routine's sort moves equal primary coordinates
# by their input order, so where two scaled primary coordinates are equal
# (`tied`) the rows are put in the canonical order, which makes the result
# depend on the set of points alone; otherwise the order by primary
# coordinate is the only one. `rows` holds the caller's row of each
# position, `sortedPrimary` the scaled primary coordinates (the routine's
# `primary`), `scale` the internal scale.
densityInput <- function(cloud, scaleOf) {
  n <- length(cloud$primary)
  sortedPrimary <- sortedValues(cloud$primary)
  scale <- scaleOf(if (n) sortedPrimary[(n + 1L) %/% 2L] else 1)
  # Scaling keeps the order (rounding is monotone), so the sorted scaled
  # coordinates are the scaled sorted ones.
  sortedPrimary <- sortedPrimary * scale$primary
  tied <- is.unsorted(sortedPrimary, strictly = TRUE)
  rows <- if (tied) {
    primaryOrder(cloud$primary, cloud$secondary, cloud$intensity)
  } else {
    primaryOrder(cloud$primary)
  }
  gathered <- gatherRows(list(secondary = cloud$secondary, intensity = cloud$intensity), rows)
  list(primary = sortedPrimary, secondary = gathered$secondary * scale$secondary,
       intensity = gathered$intensity, rows = rows, tied = tied,
       sortedPrimary = sortedPrimary, scale = scale)
}

# A double vector in increasing order: by data.table's parallel sort on the
# threads dataTableThreads() gives where that package is installed (at 1e7
# points 0.4 to 0.65 s on eight threads against 3.7 s for R's radix sort,
# the same values), else by R's. Only finite values come here.
sortedValues <- function(x) {
  # The parallel sort takes no negative numbers.
  threads <- dataTableThreads()
  if (length(x) > 1L && min(x) >= 0 && threads) {
    return(onDataTableThreads(threads, data.table::fsort(x)))
  }
  sort(x, method = "radix")
}

# Gives back to the system what the search's own copies and temporaries no
# longer use, before the routine or the members stage asks for more: R
# collects its garbage only once its heap is full, which on clouds of
# millions of points is hundreds of megabytes later, and what it holds meanwhile
# adds to the call's peak of memory. A full collection takes about 0.1 s,
# so only clouds of at least `releaseMemoryPoints` points pay for it.
releaseMemoryPoints <- 4e6
releaseMemory <- function(n) {
  if (n >= releaseMemoryPoints) invisible(gc(verbose = FALSE, full = TRUE))
  invisible()
}
