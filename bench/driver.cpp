// Reaches the routines that the library exports at the C++ level only: the
// full-scan reference variants and the counting variants of both routines.
#include <Rcpp.h>

#include "../src/routines.h"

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
