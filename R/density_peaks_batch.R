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
#' @param clouds A list of clouds, each a data frame or matrix as accepted by
#'   [densityPeaks()]. Its names name the samples; unnamed clouds are called
#'   `sample1`, `sample2`, and so on.
#' @param ... Parameters of [densityPeaks()], the same for every cloud.
#' @param details Passed to [densityPeaks()]. `FALSE` by default, so that the
#'   workers do not send the clouds back.
#' @return A list of class `tolvek_batch` with one [densityPeaks()] result per
#'   cloud, named by sample; each result also carries its sample name in the
#'   attribute `sample`. `as.data.frame()` stacks the tables into one with a
#'   leading column `sample`.
#' @examples
#' clouds <- list(a = simulateCloud(2000, seed = 1),
#'                b = simulateCloud(2000, seed = 2))
#' batch <- do.call(densityPeaksBatch, c(list(clouds), suggestedParameters()))
#' batch
#' head(as.data.frame(batch))
#' \donttest{
#' if (requireNamespace("future", quietly = TRUE)) {
#'   oldPlan <- future::plan("multisession", workers = 2)
#'   parallel <- do.call(densityPeaksBatch, c(list(clouds), suggestedParameters()))
#'   future::plan(oldPlan)
#'   identical(as.data.frame(parallel), as.data.frame(batch))
#' }
#' }
#' @export
densityPeaksBatch <- function(clouds, ..., details = FALSE) {
  if (!is.list(clouds) || is.data.frame(clouds)) {
    stopArg("clouds", "must be a list of clouds (data frames or matrices), one per sample")
  }
  samples <- sampleNames(clouds)
  jobs <- Map(function(cloud, sample) list(cloud = cloud, sample = sample),
              clouds, samples)
  names(jobs) <- samples
  parameters <- c(list(...), list(details = details))
  progress <- if (requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = length(jobs))
  } else {
    function(...) invisible()
  }
  results <- applyToSamples(jobs, parameters, progress,
                            useFuture = requireNamespace("future.apply", quietly = TRUE))
  structure(results, names = samples, class = "tolvek_batch")
}

applyToSamples <- function(jobs, parameters, progress, useFuture) {
  if (useFuture) {
    future.apply::future_lapply(jobs, searchSample, parameters = parameters,
                                progress = progress, future.seed = NULL)
  } else {
    lapply(jobs, searchSample, parameters = parameters, progress = progress)
  }
}

# One sample's search. A top-level function, so that the workers receive
# only the job, the parameters and the progress reporter.
searchSample <- function(job, parameters, progress) {
  peaks <- tryCatch(
    do.call(densityPeaks, c(list(job$cloud), parameters)),
    error = function(e) {
      stop(sprintf("sample \"%s\": %s", job$sample, conditionMessage(e)),
           call. = FALSE)
    })
  attr(peaks, "sample") <- job$sample
  progress(message = job$sample)
  peaks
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
  tables <- lapply(names(x), function(sample) {
    table <- as.data.frame(x[[sample]])
    cbind(sample = rep(sample, nrow(table)), table, stringsAsFactors = FALSE)
  })
  if (!length(tables)) return(data.frame(sample = character()))
  do.call(rbind, tables)
}

#' @export
print.tolvek_batch <- function(x, ...) {
  cat(sprintf("Tolvek density peaks of %s\n", plural(length(x), "sample")))
  if (length(x)) print(batchOverview(x), row.names = FALSE)
  invisible(x)
}

#' @export
`[.tolvek_batch` <- function(x, i) {
  structure(unclass(x)[i], class = "tolvek_batch")
}
