#' Label the points of another cloud by the peaks of a result
#'
#' `predict()` gives, for every point of `newdata`, the peak of `object`
#' that the point falls into, by the same rule as [peakLabels()]: the first
#' peak in the table whose member extent (`memberPrimaryMin` to
#' `memberSecondaryMax`) holds the point, or 0. It labels any cloud
#' with the peaks found in one, for example a replicate run or the points
#' left out of a search.
#'
#' @param object A result of [densityPeaks()] or [peakRegions()], or rows of
#'   one.
#' @param newdata The points to label: a data frame or matrix with the columns
#'   named in `columns`; by default the cloud kept with `details = TRUE`.
#' @param columns Names of the columns of `newdata`, as in [densityPeaks()];
#'   by default the names the search was given. The intensity is not needed.
#' @param ... Not used.
#' @return An integer vector with one element per point of `newdata`: the
#'   row of `object` whose member extent holds the point, or 0.
#' @seealso [peakLabels()], [update.tolvek_peaks()].
#' @examples
#' cloud <- simulateCloud(4000, seed = 5)
#' peaks <- do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud)))
#' replicate <- simulateCloud(4000, seed = 6)
#' label <- predict(peaks, replicate)
#' table(inPeak = label > 0)
#' @export
predict.tolvek_peaks <- function(object, newdata = attr(object, "cloud", exact = TRUE),
                                 columns = attr(object, "columns", exact = TRUE), ...) {
  checkNoExtraArguments(...)
  if (is.null(newdata)) {
    stopArg("newdata", paste("is needed: the result keeps no cloud (it was made",
                             "with `details = FALSE`)"))
  }
  peakLabels(object, newdata, columns = columns)
}
