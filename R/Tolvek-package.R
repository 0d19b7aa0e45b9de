#' Tolvek: peak regions and kernel density peaks in point clouds
#'
#' Tolvek works on clouds of points, each with an intensity, a primary and a
#' secondary coordinate.
#'
#' @section Finding peaks:
#' * [peakRegions()] takes the most intense unclaimed points as seeds and grows
#'   a box-shaped region around each one.
#' * [densityPeaks()] smooths the cloud with a two-dimensional Gaussian kernel
#'   on a root scale of the primary coordinate and finds the peaks of the
#'   density; [densityPeaksBatch()] and [peakRegionsBatch()] run either
#'   search over a list of clouds, in parallel through the future framework
#'   when it is installed.
#'
#' Both return a data frame with one row per peak (the seed's coordinates, its
#' intensity or density, the region's extents and box, the points in the box),
#' which prints as a short report ([print.tolvek_peaks()]), summarises
#' ([summary.tolvek_peaks()]), subsets ([subset.tolvek_peaks()]), runs again
#' with changed parameters ([update.tolvek_peaks()]), labels the points of
#' other clouds ([predict.tolvek_peaks()]) and plots over its cloud
#' ([plot.tolvek_peaks()], [plot.tolvek_batch()], and with ggplot2
#' [autoplot.tolvek_peaks()]); [explore()] opens peaks and their cloud in a
#' web browser, to pan, zoom and click through them. The points may come
#' in any order, and the caller's objects are never changed. Both are exact:
#' the same input gives the same result to the last bit.
#'
#' @section Example data:
#' [simulateCloud()] generates clouds with known peaks and background noise;
#' [suggestedParameters()] derives search parameters from a cloud, and
#' [peakLabels()] tells which peak every point belongs to. The vignette
#' (`vignette("tolvek", package = "Tolvek")`) walks from such a cloud to a
#' table and a plot, and shows what every parameter changes.
#'
#' @section Low-level routines:
#' [FindPeak()] and [calculateDensity()] call the compiled routines directly.
#' They hand the routines private copies, return what the routines wrote
#' beside the raw tables and report 0-based positions; they are for those who
#' need the raw tables or the bounds the routines write. The registered
#' routines, reached through `.Call()`, write into the caller's own vectors.
#'
#' @examples
#' cloud <- simulateCloud(5000, seed = 1)
#' peaks <- densityPeaks(cloud)
#' peaks
#' summary(peaks)
#' plot(peaks, cloud = cloud)
#' # Which peak each point falls into, here and in another cloud:
#' table(inPeak = peakLabels(peaks, cloud) > 0)
#' table(inPeak = predict(peaks, simulateCloud(2000, seed = 2)) > 0)
#' # The same search with a stricter threshold:
#' stricter <- update(peaks, seedThreshold = 2 * attr(peaks, "parameters")$seedThreshold)
#' nrow(stricter)
#' @keywords internal
#' @useDynLib Tolvek, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
