// Calls the library's full-scan reference variants of both routines, which
// are exported at the C++ level only.
#include <Rcpp.h>

Rcpp::NumericVector FindPeakFullScan(Rcpp::NumericVector intensity,
                                     Rcpp::NumericVector primary,
                                     Rcpp::NumericVector secondary,
                                     Rcpp::IntegerVector peakFlags,
                                     double maxPrimaryRadius,
                                     double maxSecondaryRadius,
                                     double primaryStep,
                                     double maxSecondaryStep,
                                     double seedThreshold);
Rcpp::NumericVector calculateDensityFullScan(
    Rcpp::NumericVector primary, Rcpp::NumericVector secondary,
    Rcpp::NumericVector intensity, Rcpp::IntegerVector upperBound,
    Rcpp::IntegerVector lowerBound, Rcpp::IntegerVector peakFlags,
    double logNormalizer, double primaryHalfWidth, double secondaryHalfWidth,
    double maxPrimaryRadius, double maxSecondaryRadius, double primaryStep,
    double maxSecondaryStep, double seedThreshold, int transformPower);

// [[Rcpp::export]]
Rcpp::NumericVector findPeakFullScan(Rcpp::NumericVector intensity,
                                     Rcpp::NumericVector primary,
                                     Rcpp::NumericVector secondary,
                                     Rcpp::IntegerVector peakFlags,
                                     double maxPrimaryRadius,
                                     double maxSecondaryRadius,
                                     double primaryStep, double maxSecondaryStep,
                                     double seedThreshold) {
  return FindPeakFullScan(intensity, primary, secondary, peakFlags,
                          maxPrimaryRadius, maxSecondaryRadius, primaryStep,
                          maxSecondaryStep, seedThreshold);
}

// [[Rcpp::export]]
Rcpp::NumericVector densityFullScan(Rcpp::NumericVector primary,
                                    Rcpp::NumericVector secondary,
                                    Rcpp::NumericVector intensity,
                                    Rcpp::IntegerVector upperBound,
                                    Rcpp::IntegerVector lowerBound,
                                    Rcpp::IntegerVector peakFlags,
                                    double logNormalizer, double primaryHalfWidth,
                                    double secondaryHalfWidth,
                                    double maxPrimaryRadius,
                                    double maxSecondaryRadius, double primaryStep,
                                    double maxSecondaryStep, double seedThreshold,
                                    int transformPower) {
  return calculateDensityFullScan(primary, secondary, intensity, upperBound,
                                  lowerBound, peakFlags, logNormalizer,
                                  primaryHalfWidth, secondaryHalfWidth,
                                  maxPrimaryRadius, maxSecondaryRadius,
                                  primaryStep, maxSecondaryStep, seedThreshold,
                                  transformPower);
}
