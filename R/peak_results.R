# The result of peakRegions() and densityPeaks(): a data frame with one row
# per peak and class `tolvek_peaks`, carrying the raw table, the parameters
# and (optionally) the cloud and what the routine wrote as attributes.

peakTable <- function(seedIndex, primary, secondary, intensity, density,
                      lowPrimary, highPrimary, lowSecondary, highSecondary,
                      primaryMin, primaryMax, logDensity = NULL) {
  columns <- list(seedIndex = as.integer(seedIndex), primary = primary,
                  secondary = secondary, intensity = intensity,
                  density = density, logDensity = logDensity,
                  lowPrimary = lowPrimary,
                  highPrimary = highPrimary, lowSecondary = lowSecondary,
                  highSecondary = highSecondary, primaryMin = primaryMin,
                  primaryMax = primaryMax,
                  secondaryMin = secondary - lowSecondary,
                  secondaryMax = secondary + highSecondary)
  columns <- columns[!vapply(columns, is.null, logical(1))]
  as.data.frame(lapply(columns, unname), stringsAsFactors = FALSE)
}

peakAttributes <- c("method", "parameters", "nPoints", "raw", "cloud", "written",
                    "sample")

newPeaks <- function(table, method, parameters, raw, nPoints, cloud, written) {
  if (!is.null(cloud)) {
    # A data frame around the same vectors: no copy of the points.
    cloud <- structure(cloud, class = "data.frame",
                       row.names = c(NA_integer_, -nPoints))
  }
  structure(table, class = c("tolvek_peaks", "data.frame"), method = method,
            parameters = parameters, nPoints = nPoints, raw = raw,
            cloud = cloud, written = written)
}

#' @export
as.data.frame.tolvek_peaks <- function(x, ...) {
  for (name in peakAttributes) attr(x, name) <- NULL
  class(x) <- "data.frame"
  x
}

# Choosing rows keeps the peaks' context, so that a selection still prints and
# plots as peaks; choosing columns gives a plain data frame.
#' @export
`[.tolvek_peaks` <- function(x, i, j, ...) {
  kept <- attributes(x)[peakAttributes]
  out <- NextMethod()
  if (!is.data.frame(out) || !missing(j) || nargs() < 3L) {
    return(if (is.data.frame(out)) as.data.frame.tolvek_peaks(out) else out)
  }
  for (name in peakAttributes) attr(out, name) <- kept[[name]]
  out
}

#' Print peaks
#'
#' Prints how many points were searched, how many peaks were found and with
#' which parameters, followed by the first rows of the table.
#'
#' @param x A result of [peakRegions()] or [densityPeaks()].
#' @param rows How many rows of the table to show.
#' @param ... Passed to [print.data.frame()].
#' @return `x`, invisibly.
#' @examples
#' cloud <- simulateCloud(2000, seed = 3)
#' peaks <- do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud)))
#' print(peaks, rows = 3)
#' @export
print.tolvek_peaks <- function(x, rows = 6, ...) {
  method <- attr(x, "method")
  what <- if (identical(method, "densityPeaks")) "density peaks" else "peak regions"
  sample <- attr(x, "sample")
  cat(sprintf("Tolvek %s%s: %s in %s\n", what,
              if (is.null(sample)) "" else sprintf(" of sample \"%s\"", sample),
              plural(nrow(x), "peak"), plural(attr(x, "nPoints"), "point")))
  parameters <- attr(x, "parameters")
  if (length(parameters)) {
    items <- paste(names(parameters), vapply(parameters, format, character(1)),
                   sep = " = ")
    cat(wrapItems(items, "Parameters: "), sep = "\n")
  }
  if (nrow(x) > 0L) {
    shown <- as.data.frame.tolvek_peaks(x)
    print(utils::head(shown, rows), ...)
    if (nrow(x) > rows) cat(sprintf("... and %s\n", plural(nrow(x) - rows, "more peak")))
  }
  invisible(x)
}

plural <- function(count, noun) {
  if (is.null(count)) return(paste0("? ", noun, "s"))
  sprintf("%s %s%s", format(count, big.mark = ",", scientific = FALSE), noun,
          if (count == 1) "" else "s")
}

# Joins "name = value" items into lines no wider than the console, never
# breaking inside an item.
wrapItems <- function(items, initial, width = getOption("width", 80)) {
  lines <- character()
  line <- initial
  for (item in items) {
    candidate <- if (line == initial) paste0(line, item) else paste0(line, ", ", item)
    if (nchar(candidate) > width && line != initial && line != "  ") {
      lines <- c(lines, paste0(line, ","))
      line <- paste0("  ", item)
    } else {
      line <- candidate
    }
  }
  c(lines, line)
}
