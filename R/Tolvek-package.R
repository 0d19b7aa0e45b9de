#' Tolvek: peak regions and kernel density peaks in point clouds
#'
#' Tolvek works on clouds of points, each with an intensity, a primary and a
#' secondary coordinate. [FindPeak()] takes the most intense unclaimed points
#' as seeds and grows a box-shaped region around each one;
#' [calculateDensity()] smooths the cloud with a two-dimensional Gaussian
#' kernel on a root scale of the primary coordinate and finds the peaks of the
#' density. Both are exact: the same input gives the same result to the last
#' bit.
#'
#' @keywords internal
#' @useDynLib Tolvek, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
