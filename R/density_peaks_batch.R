#' Density peaks of many clouds
#'
#' Runs [densityPeaks()] over every cloud of a list, one cloud per sample.
#' When the package future.apply is installed the clouds are spread over the
#' workers of the current [future::plan()], so that the same code runs
#' sequentially, on local cores or on a cluster; otherwise they are searched
#' one after the other. The results are identical either way. Progress is
#' reported through progressr when it is installed: wrap the call in
#' `progressr::with_progress()` to see it (outside interactive sessions, set
#' `options(progressr.enable = TRUE)` as well).
#'
#' The parameters are checked once, before any sample runs: every one must be
#' a parameter of [densityPeaks()] given by its full name (a misspelt name is
#' reported with the name it most resembles), none may be missing, and their
#' values must pass the checks of [densityPeaks()]. A sample whose search
#' fails does not stop the batch: its place holds an error record and the
#' other samples' results are kept; the call then warns once, naming the
#' failed samples.
#'
#' Each sample runs in a future with its own parallel-safe random-number
#' stream (`future.seed = TRUE`), although the search draws no random
#' numbers; the session's random-number state is left as it was, and a
#' session without one still has none afterwards.
#'
#' @param clouds A list of clouds, each a data frame or matrix as accepted by
#'   [densityPeaks()]. Its names name the samples; unnamed clouds are called
#'   `sample1`, `sample2`, and so on.
#' @param ... Parameters of [densityPeaks()] by name, the same for every cloud.
#' @param details Passed to [densityPeaks()]. `FALSE` by default, so that the
#'   workers do not send the clouds back.
#' @return A list of class `tolvek_batch` with one element per cloud, named by
#'   sample: the [densityPeaks()] result, which also carries its sample name in
#'   the attribute `sample`, or, for a sample whose search failed, an error
#'   record of class `tolvek_failed_sample`, a list with the sample's name
#'   `sample` and the error's `message`. `as.data.frame()` stacks the tables of
#'   the samples that succeeded into one with a leading column `sample`;
#'   `print()` shows every sample and the messages of the failed ones.
#' @examples
#' clouds <- list(a = simulateCloud(2000, seed = 1),
#'                b = simulateCloud(2000, seed = 2))
#' batch <- do.call(densityPeaksBatch, c(list(clouds), suggestedParameters(clouds$a)))
#' batch
#' head(as.data.frame(batch))
#'
#' # A sample that cannot be searched leaves an error record in its place.
#' clouds$b$intensity[3] <- NA
#' withCallingHandlers(
#'   batch <- do.call(densityPeaksBatch, c(list(clouds), suggestedParameters(clouds$a))),
#'   warning = function(w) invokeRestart("muffleWarning"))
#' batch$b
#' \donttest{
#' if (requireNamespace("future", quietly = TRUE)) {
#'   oldPlan <- future::plan("multisession", workers = 2)
#'   parallel <- do.call(densityPeaksBatch, c(list(clouds), suggestedParameters(clouds$a)))
#'   future::plan(oldPlan)
#'   identical(as.data.frame(parallel), as.data.frame(batch))
#' }
#' }
#' @export
densityPeaksBatch <- function(clouds, ..., details = FALSE) {
  searchBatch(clouds, "densityPeaks", c(list(...), list(details = details)),
              sys.call())
}

#' @rdname densityPeaksBatch
#' @export
peakRegionsBatch <- function(clouds, ..., details = FALSE) {
  searchBatch(clouds, "peakRegions", c(list(...), list(details = details)),
              sys.call())
}

# The batch of either search, `method` naming it. The batch keeps the
# method, the parameters and the call, so that update() can run it again.
searchBatch <- function(clouds, method, parameters, call) {
  if (!is.list(clouds) || is.data.frame(clouds)) {
    stopArg("clouds", "must be a list of clouds (data frames or matrices), one per sample")
  }
  samples <- sampleNames(clouds)
  parameters <- checkBatchParameters(parameters, method)
  restoreRandomState <- saveRandomState()
  on.exit(restoreRandomState(), add = TRUE)
  jobs <- Map(function(cloud, sample) list(cloud = cloud, sample = sample),
              clouds, samples)
  names(jobs) <- samples
  progress <- if (requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = length(jobs))
  } else {
    function(...) invisible()
  }
  results <- applyToSamples(jobs, method, parameters, progress,
                            useFuture = requireNamespace("future.apply", quietly = TRUE))
  batch <- newBatch(results, samples, method, parameters,
                    recordedCall(call, get(paste0(method, "Batch")), paste0(method, "Batch")))
  warnFailedSamples(batch)
  batch
}

newBatch <- function(results, samples, method, parameters, call) {
  structure(results, names = samples, class = "tolvek_batch", method = method,
            parameters = parameters, call = call)
}

# Names and values of the parameters, checked before any sample runs, so that
# a mistake in them is reported once instead of failing every sample.
checkBatchParameters <- function(parameters, method) {
  search <- get(method, mode = "function")
  given <- names(parameters)
  if (is.null(given)) given <- character(length(parameters))
  if (!all(nzchar(given))) {
    stop(sprintf("parameter %d of `...` has no name; give every parameter by name",
                 which(!nzchar(given))[1L]), call. = FALSE)
  }
  if (anyDuplicated(given)) {
    stop(sprintf("parameter `%s` is given more than once", given[anyDuplicated(given)]),
         call. = FALSE)
  }
  # Each cloud brings its own coordinates.
  cloudArguments <- c("points", "secondary", "intensity")
  arguments <- formals(search)
  known <- setdiff(names(arguments), c(cloudArguments, "..."))
  misplaced <- intersect(given, cloudArguments)
  if (length(misplaced)) {
    stop(sprintf("`%s` is not a batch parameter: every cloud brings its own coordinates",
                 misplaced[1L]), call. = FALSE)
  }
  unknown <- setdiff(given, known)
  if (length(unknown)) {
    stop(unknownNames(unknown, known, "parameter"), call. = FALSE)
  }
  hasNoDefault <- function(default) identical(default, quote(expr = ))
  required <- known[vapply(arguments[known], hasNoDefault, logical(1))]
  missing <- setdiff(required, given)
  if (length(missing)) {
    stop(sprintf("parameter%s %s %s missing", if (length(missing) > 1L) "s" else "",
                 paste0("`", missing, "`", collapse = ", "),
                 if (length(missing) > 1L) "are" else "is"), call. = FALSE)
  }
  # The values go through the search's own checks, on a cloud of no points.
  columns <- checkColumnNames(if (is.null(parameters$columns)) cloudColumnDefaults else
    parameters$columns)
  emptyCloud <- as.data.frame(stats::setNames(rep(list(numeric()), 3L), columns))
  # Parameters left out are suggested per cloud; stand-ins let the given
  # ones be checked.
  standIns <- list(logNormalizer = 0, primaryHalfWidth = 1, secondaryHalfWidth = 1,
                   maxPrimaryRadius = 1, maxSecondaryRadius = 1, primaryStep = 1,
                   maxSecondaryStep = 1, seedThreshold = 0, transformPower = 1)
  standIns <- standIns[intersect(names(standIns), known)]
  do.call(search, c(list(emptyCloud), utils::modifyList(standIns, parameters)))
  parameters
}

applyToSamples <- function(jobs, method, parameters, progress, useFuture) {
  if (useFuture) {
    future.apply::future_lapply(jobs, searchSample, method = method,
                                parameters = parameters, progress = progress,
                                future.seed = TRUE)
  } else {
    lapply(jobs, searchSample, method = method, parameters = parameters,
           progress = progress)
  }
}

# One sample's search. A top-level function, so that the workers receive
# only the job, the method's name, the parameters and the progress reporter.
# A failure becomes the sample's error record, so that one bad cloud costs
# only its own result.
searchSample <- function(job, method, parameters, progress) {
  result <- tryCatch({
    search <- get(method, envir = asNamespace("Tolvek"), mode = "function")
    peaks <- do.call(search, c(list(job$cloud), parameters))
    attr(peaks, "sample") <- job$sample
    peaks
  }, error = function(e) failedSample(job$sample, conditionMessage(e)))
  progress(message = job$sample)
  result
}

failedSample <- function(sample, message) {
  structure(list(sample = sample, message = message), class = "tolvek_failed_sample")
}

isFailedSample <- function(x) inherits(x, "tolvek_failed_sample")

warnFailedSamples <- function(batch) {
  failed <- Filter(isFailedSample, unclass(batch))
  if (!length(failed)) return(invisible())
  warning(sprintf("%s of %s failed; %s an error record in the batch:\n%s",
                  length(failed), plural(length(batch), "sample"),
                  if (length(failed) == 1L) "its place holds" else "their places hold",
                  paste0("  ", vapply(failed, formatFailure, character(1)),
                         collapse = "\n")),
          call. = FALSE)
}

formatFailure <- function(record) {
  sprintf("sample \"%s\": %s", record$sample, record$message)
}

sampleNames <- function(clouds) {
  samples <- names(clouds)
  if (is.null(samples)) samples <- character(length(clouds))
  unnamed <- is.na(samples) | samples == ""
  samples[unnamed] <- paste0("sample", seq_along(clouds))[unnamed]
  if (anyDuplicated(samples)) {
    stopArg("clouds", sprintf("has more than one sample named \"%s\"",
                              samples[anyDuplicated(samples)]))
  }
  samples
}

#' @export
as.data.frame.tolvek_batch <- function(x, ...) {
  succeeded <- !vapply(x, isFailedSample, logical(1))
  tables <- lapply(names(x)[succeeded], function(sample) {
    table <- as.data.frame(x[[sample]])
    cbind(sample = rep(sample, nrow(table)), table, stringsAsFactors = FALSE)
  })
  if (!length(tables)) return(data.frame(sample = character()))
  do.call(rbind, tables)
}

#' @export
`[.tolvek_batch` <- function(x, i) {
  kept <- unclass(x)[i]
  newBatch(kept, names(kept), attr(x, "method"), attr(x, "parameters"), attr(x, "call"))
}
