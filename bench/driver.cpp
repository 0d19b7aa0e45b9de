// The counting variants of both routines, instantiated from the core's
// headers for either scan policy: the work each path does. The full-scan
// variants come from the tests' driver.
// The core is C++17.
// [[Rcpp::plugins(cpp17)]]
// [[Rcpp::depends(Tolvek)]]
// [[Rcpp::plugins(cpp17)]]
#include "driver_calls.h"

namespace {

// Turns the tallies of one run into a named R vector. Both exported functions return through it,
// so their results have the same names in the same order and can be compared entry by entry.
Rcpp::NumericVector countsOf(const tolvek::WorkCounts& counts) {
  // Doubles rather than R integers, which end at 2^31 - 1: a double holds whole counts exactly up
  // to 2^53.
  return Rcpp::NumericVector::create(
      Rcpp::Named("kernelVisits") = counts.kernelVisits,
      Rcpp::Named("kernelEvaluations") = counts.kernelEvaluations,
      Rcpp::Named("scannedPoints") = counts.scannedPoints,
      Rcpp::Named("examinedPoints") = counts.examinedPoints);
}

}  // namespace

// [[Rcpp::export]]
Rcpp::NumericVector findPeakCounts(Rcpp::NumericVector intensity,
                                   Rcpp::NumericVector primary,
                                   Rcpp::NumericVector secondary,
                                   Rcpp::IntegerVector peakFlags,
                                   double maxPrimaryRadius,
                                   double maxSecondaryRadius, double primaryStep,
                                   double maxSecondaryStep, double seedThreshold,
                                   bool fullScan) {
  // The values are matched by position and all five are doubles, so two swapped ones would still
  // compile.
  const tolvek::GrowthParameters growth{maxPrimaryRadius, maxSecondaryRadius, primaryStep,
                                        maxSecondaryStep, seedThreshold};
  tolvek::WorkCounts counts;
  // The run reports to `counter`, but the result is read from `counts`, which therefore has to be
  // declared first and outlive it.
  tolvek::CountWork counter(counts);
  // The scan policy is a template argument, so the run-time flag chooses between two
  // instantiations; both branches must pass the same arguments for their counts to be comparable.
  if (fullScan) {
    driver::findPeakWith<tolvek::FullScans>(intensity, primary, secondary, peakFlags, growth,
                                            counter);
  } else {
    driver::findPeakWith<tolvek::IndexedScans>(intensity, primary, secondary, peakFlags,
                                               growth, counter);
  }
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
  // With transformPower 3 and primaryHalfWidth 1, a point at primary 8 reaches (2 + 1)^3 = 27, so
  // a larger half-width or power widens the windows and raises the kernel work.
  const tolvek::KernelParameters kernel{logNormalizer, primaryHalfWidth, secondaryHalfWidth,
                                        transformPower};
  const tolvek::GrowthParameters growth{maxPrimaryRadius, maxSecondaryRadius, primaryStep,
                                        maxSecondaryStep, seedThreshold};
  tolvek::WorkCounts counts;
  // In `findDensityPeaks` the call's counter sees the log-weighted kernel sums and the growths;
  // the intensity-weighted sums go to a `NoCounts` and never show up here.
  tolvek::CountWork counter(counts);
  if (fullScan) {
    // The values `lowerBound` arrives with matter: `findDensityPeaks` keeps the marks no window
    // sets, and they decide where a kernel run starts or whether it is skipped.
    driver::densityWith<tolvek::FullScans>(primary, secondary, intensity, upperBound,
                                           lowerBound, peakFlags, kernel, growth, counter);
  } else {
    driver::densityWith<tolvek::IndexedScans>(primary, secondary, intensity, upperBound,
                                              lowerBound, peakFlags, kernel, growth, counter);
  }
  return countsOf(counts);
}
