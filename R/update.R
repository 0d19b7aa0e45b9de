#' Run a search again with changed arguments
#'
#' `update()` repeats the search that made a result, with the same
#' parameters except those given, on the cloud given or else on the same
#' cloud: the one kept with `details = TRUE`, or the one the recorded call
#' names (looked up again from where `update()` is called). A cloud handed
#' over as data through [do.call()] is not recorded, so such a result needs
#' the cloud again, as `points =` (or `clouds =` for a batch).
#'
#' @param object A result of [densityPeaks()], [peakRegions()],
#'   [densityPeaksBatch()] or [peakRegionsBatch()].
#' @param ... Arguments of the search to change, by name: parameters such as
#'   `seedThreshold`, `columns`, `details`, or a new cloud (`points`, and
#'   `secondary` and `intensity` for three vectors; `clouds` for a batch). A
#'   misspelt name is reported with the closest argument.
#' @param evaluate If `FALSE`, the call that would run is returned instead.
#' @return A result of the same search with the changed arguments, whose
#'   recorded call is the original one with the changes; with
#'   `evaluate = FALSE`, that call.
#' @seealso [densityPeaks()], [peakRegions()], [predict.tolvek_peaks()].
#' @examples
#' cloud <- simulateCloud(3000, seed = 4)
#' peaks <- densityPeaks(cloud)
#' # The recorded call names its cloud, which is found again:
#' threshold <- attr(peaks, "parameters")$seedThreshold
#' stricter <- update(peaks, seedThreshold = 2 * threshold)
#' c(nrow(peaks), nrow(stricter))
#' attr(stricter, "call")
#'
#' # Handed over through do.call(), the cloud is data, so it is given again:
#' regions <- do.call(peakRegions, list(cloud))
#' wider <- update(regions, points = cloud,
#'                 maxSecondaryRadius = 2 * attr(regions, "parameters")$maxSecondaryRadius)
#' c(nrow(regions), nrow(wider))
#' @name update.tolvek_peaks
NULL

#' @rdname update.tolvek_peaks
#' @export
update.tolvek_peaks <- function(object, ..., evaluate = TRUE) {
  method <- searchMethod(object)
  kept <- c(attr(object, "parameters", exact = TRUE),
            list(columns = columnNames(object),
                 details = !is.null(attr(object, "raw", exact = TRUE))))
  cloudArguments <- c("points", "secondary", "intensity")
  rerun(object, method, kept, cloudArguments, known = formalNames(method),
        changes = list(...), expressions = as.list(substitute(list(...)))[-1L],
        keptCloud = attr(object, "cloud", exact = TRUE), evaluate = evaluate,
        envir = parent.frame())
}

#' @rdname update.tolvek_peaks
#' @export
update.tolvek_batch <- function(object, ..., evaluate = TRUE) {
  search <- searchMethod(structure(list(), method = batchMethod(object)))
  method <- paste0(search, "Batch")
  # The batch's `...` takes the parameters of the search on each cloud.
  known <- c(formalNames(method),
             setdiff(formalNames(search), c("points", "secondary", "intensity")))
  rerun(object, method, attr(object, "parameters", exact = TRUE),
        cloudArguments = "clouds", known = unique(known), changes = list(...),
        expressions = as.list(substitute(list(...)))[-1L], keptCloud = NULL,
        evaluate = evaluate, envir = parent.frame())
}

# The search `method` run with the `kept` arguments of the result, changed
# by `changes`, on the cloud of the changes, the kept cloud or the one the
# recorded call names. The new result records the old call with the
# changes' own expressions.
rerun <- function(object, method, kept, cloudArguments, known, changes, expressions,
                  keptCloud, evaluate, envir) {
  checkFlag(evaluate, "evaluate")
  search <- get(method, envir = asNamespace("Tolvek"), mode = "function")
  given <- names(changes)
  if (length(changes) && (is.null(given) || any(given == ""))) {
    stop("update(): give every change by name, such as `seedThreshold = 20`", call. = FALSE)
  }
  unknown <- setdiff(given, known)
  if (length(unknown)) {
    stop(sprintf("update(): %s", unknownNames(unknown, known, "argument")), call. = FALSE)
  }
  call <- attr(object, "call", exact = TRUE)
  if (is.null(call)) call <- as.call(list(as.name(method)))
  cloud <- if (any(given %in% cloudArguments)) {
    changes[intersect(cloudArguments, given)]
  } else if (!is.null(keptCloud)) {
    list(points = keptCloud)
  } else {
    recordedCloud(call, cloudArguments, envir)
  }
  arguments <- kept
  # A new list of parameters replaces the kept ones; named changes still
  # override it.
  if ("parameters" %in% given) {
    arguments <- arguments[setdiff(names(arguments), names(changes$parameters))]
  }
  arguments[setdiff(given, cloudArguments)] <- changes[setdiff(given, cloudArguments)]
  for (name in given) call[[name]] <- expressions[[name]]
  if (!evaluate) return(call)
  result <- do.call(search, c(cloud, arguments))
  attr(result, "call") <- call
  result
}

# The cloud arguments of a recorded call, evaluated again where update() was
# called. A description that stands for data given through do.call() cannot
# be.
recordedCloud <- function(call, cloudArguments, envir) {
  present <- intersect(cloudArguments, names(call))
  described <- vapply(present, function(name) {
    is.name(call[[name]]) && startsWith(as.character(call[[name]]), "<")
  }, logical(1))
  if (!length(present) || any(described)) {
    what <- if (any(described)) sprintf(" (it was given as data: %s)",
                                         as.character(call[[present[described][1L]]])) else ""
    stop(sprintf(paste("update(): the result keeps no cloud and its call names none%s;",
                       "give it again, as in update(x, %s = ..., ...)"),
                 what, cloudArguments[1L]), call. = FALSE)
  }
  lapply(stats::setNames(present, present), function(name) {
    tryCatch(eval(call[[name]], envir), error = function(e) {
      stop(sprintf(paste("update(): the cloud of the recorded call, `%s = %s`, cannot be",
                         "found again (%s); give it, as in update(x, %s = ...)"),
                   name, paste(deparse(call[[name]]), collapse = " "),
                   conditionMessage(e), name), call. = FALSE)
    })
  })
}

searchMethod <- function(object) {
  method <- attr(object, "method", exact = TRUE)
  if (!is.character(method) || length(method) != 1L ||
      !method %in% c("densityPeaks", "peakRegions")) {
    stopArg("object", "records no search to run again")
  }
  method
}

formalNames <- function(method) {
  setdiff(names(formals(get(method, envir = asNamespace("Tolvek"), mode = "function"))),
          "...")
}
