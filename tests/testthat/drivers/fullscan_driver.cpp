// The full-scan reference variants of both routines, instantiated from the
// core's headers: every point of every scan and kernel run is walked; and
// the work the shipped scans do.
// The core is C++17.
// [[Rcpp::plugins(cpp17)]]
// [[Rcpp::depends(Tolvek)]]
// [[Rcpp::plugins(cpp17)]]
#include "driver_calls.h"

// [[Rcpp::export]]
Rcpp::NumericVector findPeakFullScan(Rcpp::NumericVector intensity,
                                     Rcpp::NumericVector primary,
                                     Rcpp::NumericVector secondary,
                                     Rcpp::IntegerVector peakFlags,
                                     double maxPrimaryRadius,
                                     double maxSecondaryRadius,
                                     double primaryStep, double maxSecondaryStep,
                                     double seedThreshold) {
  tolvek::NoCounts counter;
  return driver::findPeakWith<tolvek::FullScans>(
      intensity, primary, secondary, peakFlags,
      {maxPrimaryRadius, maxSecondaryRadius, primaryStep, maxSecondaryStep, seedThreshold},
      counter);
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
  tolvek::NoCounts counter;
  return driver::densityWith<tolvek::FullScans>(
      primary, secondary, intensity, upperBound, lowerBound, peakFlags,
      {logNormalizer, primaryHalfWidth, secondaryHalfWidth, transformPower},
      {maxPrimaryRadius, maxSecondaryRadius, primaryStep, maxSecondaryStep, seedThreshold},
      counter);
}

// The points the shipped (indexed) scans test in one peak-finder call, which
// is counted and so runs on one thread: the work a growth does before it
// ends.
// [[Rcpp::export]]
double findPeakScannedPoints(Rcpp::NumericVector intensity, Rcpp::NumericVector primary,
                             Rcpp::NumericVector secondary, Rcpp::IntegerVector peakFlags,
                             double maxPrimaryRadius, double maxSecondaryRadius,
                             double primaryStep, double maxSecondaryStep,
                             double seedThreshold) {
  tolvek::WorkCounts counts;
  tolvek::CountWork counter(counts);
  driver::findPeakWith<tolvek::IndexedScans>(
      intensity, primary, secondary, peakFlags,
      {maxPrimaryRadius, maxSecondaryRadius, primaryStep, maxSecondaryStep, seedThreshold},
      counter);
  return counts.scannedPoints;
}
