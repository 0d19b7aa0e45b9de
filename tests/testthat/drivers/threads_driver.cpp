// Both routines with the shipped scan policy on a given number of threads
// and with a cap on every stage's chunk size, so that small clouds split
// into many chunks, waves and sort tasks.
// [[Rcpp::depends(Tolvek)]]
// [[Rcpp::plugins(cpp17)]]
#include "driver_calls.h"

#include <memory>
#include <stdexcept>
#include <string>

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

namespace {

// An interrupt check that interrupts on its `at`-th call, as R's does when
// Ctrl-C was pressed.
struct InterruptOnCall {
  int at;
  int calls = 0;
  void operator()() {
    if (++calls == at) throw std::runtime_error("interrupted");
  }
};

}  // namespace

// The peak finder on `threads` threads (chunks capped at `chunkLimit`),
// interrupted on the `at`-th interrupt check, leaving in `intensity` and
// `peakFlags` what the call had written; returns the number of checks made,
// negated when the call ended before the `at`-th.
// [[Rcpp::export]]
int findPeakInterrupted(Rcpp::NumericVector intensity, Rcpp::NumericVector primary,
                        Rcpp::NumericVector secondary, Rcpp::IntegerVector peakFlags,
                        Rcpp::NumericVector parameters, int threads, int chunkLimit, int at) {
  driver::requireLength(primary.size(), intensity.size());
  driver::requireLength(secondary.size(), intensity.size());
  driver::requireLength(peakFlags.size(), intensity.size());
  const tolvek::Cloud cloud{intensity.begin(), primary.begin(), secondary.begin(),
                            static_cast<int>(intensity.size())};
  const tolvek::GrowthParameters growth{parameters[0], parameters[1], parameters[2],
                                        parameters[3], parameters[4]};
  InterruptOnCall check{at};
  tolvek::NoCounts counter;
  std::unique_ptr<double[]> table;
  try {
    tolvek::findPeakTable<tolvek::IndexedScans>(
        cloud, peakFlags.begin(), growth, threadingOf(threads, chunkLimit),
        [&table](std::size_t count) {
          table.reset(new double[count > 0 ? count : 1]);
          return table.get();
        },
        check, counter);
  } catch (const std::runtime_error& e) {
    if (std::string(e.what()) != "interrupted") throw;
    return check.calls;
  }
  return -check.calls;
}

// The density estimator on `threads` threads, interrupted on the `at`-th
// interrupt check; returns the number of checks made.
// [[Rcpp::export]]
int densityInterrupted(Rcpp::NumericVector primary, Rcpp::NumericVector secondary,
                       Rcpp::NumericVector intensity, Rcpp::IntegerVector upperBound,
                       Rcpp::IntegerVector lowerBound, Rcpp::IntegerVector peakFlags,
                       Rcpp::NumericVector parameters, int threads, int at) {
  const tolvek::KernelParameters kernel{parameters[0], parameters[1], parameters[2],
                                        static_cast<int>(parameters[8])};
  const tolvek::GrowthParameters growth{parameters[3], parameters[4], parameters[5],
                                        parameters[6], parameters[7]};
  InterruptOnCall check{at};
  tolvek::NoCounts counter;
  std::unique_ptr<double[]> table;
  try {
    tolvek::findDensityPeaks<tolvek::IndexedScans>(
        primary.begin(), secondary.begin(), intensity.begin(),
        static_cast<int>(primary.size()), upperBound.begin(), lowerBound.begin(),
        peakFlags.begin(), kernel, growth, threadingOf(threads, 0),
        [&table](std::size_t count) {
          table.reset(new double[count > 0 ? count : 1]);
          return table.get();
        },
        check, counter);
  } catch (const std::runtime_error& e) {
    if (std::string(e.what()) != "interrupted") throw;
    return check.calls;
  }
  return -check.calls;
}
