// Reaches the counting variants of both routines, which the library exports
// at the C++ level only. The full-scan variants come from the tests' driver.
#include <Rcpp.h>

#include <routines.h>

Rcpp::NumericVector countsOf(const WorkCounts& counts) {
  return Rcpp::NumericVector::create(
      Rcpp::Named("kernelVisits") = counts.kernelVisits,
      Rcpp::Named("kernelEvaluations") = counts.kernelEvaluations,
      Rcpp::Named("scannedPoints") = counts.scannedPoints,
      Rcpp::Named("examinedPoints") = counts.examinedPoints);
}

// [[Rcpp::export]]
Rcpp::NumericVector findPeakCounts(Rcpp::NumericVector intensity,
                                   Rcpp::NumericVector primary,
                                   Rcpp::NumericVector secondary,
                                   Rcpp::IntegerVector peakFlags,
                                   double maxPrimaryRadius,
                                   double maxSecondaryRadius, double primaryStep,
                                   double maxSecondaryStep, double seedThreshold,
                                   bool fullScan) {
  WorkCounts counts;
  FindPeakCounted(intensity, primary, secondary, peakFlags, maxPrimaryRadius,
                  maxSecondaryRadius, primaryStep, maxSecondaryStep,
                  seedThreshold, fullScan, counts);
  return countsOf(counts);
}

// [[Rcpp::export]]
Rcpp::NumericVector densityCounts(Rcpp::NumericVector primary,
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
                                  int transformPower, bool fullScan) {
  WorkCounts counts;
  calculateDensityCounted(primary, secondary, intensity, upperBound, lowerBound,
                          peakFlags, logNormalizer, primaryHalfWidth,
                          secondaryHalfWidth, maxPrimaryRadius,
                          maxSecondaryRadius, primaryStep, maxSecondaryStep,
                          seedThreshold, transformPower, fullScan, counts);
  return countsOf(counts);
}
