// Both routines with the shipped scan policy on a given number of threads
// and with a cap on every stage's chunk size, so that small clouds split
// into many chunks, waves and sort tasks.
// [[Rcpp::depends(Tolvek)]]
#include "driver_calls.h"

namespace {

tolvek::Threading threadingOf(int threads, int chunkLimit) {
  tolvek::Threading threading;
  threading.threads = threads;
  threading.chunkLimit = static_cast<std::size_t>(chunkLimit);
  return threading;
}

}  // namespace

// [[Rcpp::export]]
Rcpp::NumericVector findPeakThreaded(Rcpp::NumericVector intensity,
                                     Rcpp::NumericVector primary,
                                     Rcpp::NumericVector secondary,
                                     Rcpp::IntegerVector peakFlags,
                                     double maxPrimaryRadius, double maxSecondaryRadius,
                                     double primaryStep, double maxSecondaryStep,
                                     double seedThreshold, int threads, int chunkLimit) {
  tolvek::NoCounts counter;
  return driver::findPeakWith<tolvek::IndexedScans>(
      intensity, primary, secondary, peakFlags,
      {maxPrimaryRadius, maxSecondaryRadius, primaryStep, maxSecondaryStep, seedThreshold},
      counter, threadingOf(threads, chunkLimit));
}

// [[Rcpp::export]]
Rcpp::NumericVector densityThreaded(Rcpp::NumericVector primary,
                                    Rcpp::NumericVector secondary,
                                    Rcpp::NumericVector intensity,
                                    Rcpp::IntegerVector upperBound,
                                    Rcpp::IntegerVector lowerBound,
                                    Rcpp::IntegerVector peakFlags, double logNormalizer,
                                    double primaryHalfWidth, double secondaryHalfWidth,
                                    double maxPrimaryRadius, double maxSecondaryRadius,
                                    double primaryStep, double maxSecondaryStep,
                                    double seedThreshold, int transformPower, int threads,
                                    int chunkLimit) {
  tolvek::NoCounts counter;
  return driver::densityWith<tolvek::IndexedScans>(
      primary, secondary, intensity, upperBound, lowerBound, peakFlags,
      {logNormalizer, primaryHalfWidth, secondaryHalfWidth, transformPower},
      {maxPrimaryRadius, maxSecondaryRadius, primaryStep, maxSecondaryStep, seedThreshold},
      counter, threadingOf(threads, chunkLimit));
}
