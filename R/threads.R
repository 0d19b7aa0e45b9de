#' Number of threads of the compiled routines
#'
#' [FindPeak()] and [calculateDensity()], and so every function built on them
#' ([peakRegions()], [densityPeaks()], [densityPeaksBatch()]), spread their
#' work over this many threads. The results are identical to the bit whatever
#' the number: only the time changes. `setThreads()` sets the number for the
#' rest of the session, `getThreads()` reports it.
#'
#' The stage of [peakRegions()] and [densityPeaks()] that finds each peak's
#' members and merges pieces runs in R, on processes forked from the session,
#' as many at a time as this number (see [parallel::mclapply()]; on Windows,
#' or with one thread, in the session itself). They only read the session's
#' data and hand back their part, so the results are the same on any number
#' of them.
#'
#' When the package is loaded, the number is taken from the environment
#' variable `TOLVEK_NUM_THREADS` if it holds a positive whole number.
#' Otherwise it is the number of cores that [parallel::detectCores()]
#' reports, at most 2 when the environment variable `_R_CHECK_LIMIT_CORES_`
#' is set (as `R CMD check --as-cran` does) and at most `OMP_THREAD_LIMIT`
#' when that is set.
#'
#' The number is kept in the option `Tolvek.threads`, which the routines read
#' at the start of every call; a value there that is not a whole number from
#' 1 to 1024 counts as 1. The calling R thread only waits for the worker
#' threads and checks for interrupts, so a long call still stops at Ctrl-C.
#' Each R process has its own setting: workers of [densityPeaksBatch()] under
#' a multisession [future::plan()] load the package afresh and take the
#' default, so with as many workers as cores `TOLVEK_NUM_THREADS=1` (set
#' before the workers start) avoids running more threads than cores.
#'
#' @param n The number of threads, a whole number from 1 to 1024. More
#'   threads than the machine has cores are allowed, with a warning, since
#'   they only share the cores.
#' @param ... Not used: a misspelt argument is named with the closest one.
#' @return `getThreads()`: the number of threads, an integer.
#'   `setThreads()`: the previous number, invisibly.
#' @examples
#' getThreads()
#' cloud <- simulateCloud(5000, seed = 1)
#' old <- setThreads(2)
#' peaks <- do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud)))
#' setThreads(old)
#' @export
setThreads <- function(n, ...) {
  checkNoExtraArguments(...)
  checkThreadCount(n, "n")
  cores <- suppressWarnings(parallel::detectCores())
  if (!is.na(cores) && n > cores) {
    warning(sprintf(paste("`n` = %s is more threads than the %d cores of this",
                          "machine: the threads share the cores and a call",
                          "gets no faster than with %d"), format(n), cores, cores),
            call. = FALSE)
  }
  old <- getThreads()
  options(Tolvek.threads = as.integer(n))
  invisible(old)
}

#' @rdname setThreads
#' @export
getThreads <- function(...) {
  checkNoExtraArguments(...)
  threadCountOf(getOption("Tolvek.threads"))
}

# The most threads a call may use; the compiled layer applies the same cap.
maxThreads <- 1024L

checkThreadCount <- function(n, name) {
  if (!is.numeric(n)) {
    stopArg(name, sprintf("must be a whole number of threads, not %s", describeType(n)))
  }
  checkPositiveWhole(n, name)
  if (n > maxThreads) {
    stopArg(name, sprintf("must be at most %d, not %s", maxThreads, formatValue(n)))
  }
  invisible(n)
}

# What the compiled routines make of the option's value.
threadCountOf <- function(value) {
  if ((is.numeric(value) || is.logical(value)) && length(value) == 1L &&
      !is.na(value) && value >= 1 && value <= maxThreads && value == round(value)) {
    as.integer(value)
  } else {
    1L
  }
}

# The thread count a session starts with (see ?setThreads).
defaultThreads <- function() {
  requested <- Sys.getenv("TOLVEK_NUM_THREADS", "")
  if (nzchar(requested)) {
    n <- suppressWarnings(as.numeric(requested))
    if (!is.na(n) && n >= 1 && n <= maxThreads && n == round(n)) return(as.integer(n))
    warning(sprintf(paste("TOLVEK_NUM_THREADS is \"%s\", not a whole number from 1",
                          "to %d; it is ignored"), requested, maxThreads), call. = FALSE)
  }
  cores <- suppressWarnings(parallel::detectCores())
  if (is.na(cores) || cores < 1) cores <- 1L
  checkLimit <- tolower(Sys.getenv("_R_CHECK_LIMIT_CORES_", ""))
  if (nzchar(checkLimit) && checkLimit != "false") cores <- min(cores, 2L)
  ompLimit <- suppressWarnings(as.numeric(Sys.getenv("OMP_THREAD_LIMIT", "")))
  if (!is.na(ompLimit) && ompLimit >= 1) cores <- min(cores, floor(ompLimit))
  as.integer(min(cores, maxThreads))
}

.onLoad <- function(libname, pkgname) {
  options(Tolvek.threads = defaultThreads())
}
