// The two routines for any scan policy and work counter, called on R vectors
// the way the package's own entries call them: for drivers that compile the
// core's headers themselves and link nothing of the package's library.
#ifndef TOLVEK_DRIVER_CALLS_H
#define TOLVEK_DRIVER_CALLS_H

#include <Rcpp.h>

#include <tolvek/tolvek.h>

#include <cstddef>

namespace driver {

struct RInterruptCheck {
  void operator()() const { Rcpp::checkUserInterrupt(); }
};

// Drivers are called with vectors of one length; anything else is refused
// rather than read past its end.
inline void requireLength(R_xlen_t length, R_xlen_t needed) {
  if (length != needed) Rcpp::stop("the driver needs vectors of one length");
}

template <class Scans, class Counter>
Rcpp::NumericVector findPeakWith(Rcpp::NumericVector intensity, Rcpp::NumericVector primary,
                                 Rcpp::NumericVector secondary, Rcpp::IntegerVector peakFlags,
                                 const tolvek::GrowthParameters& growth, Counter& counter,
                                 const tolvek::Threading& threading = tolvek::Threading()) {
  const R_xlen_t n = intensity.size();
  requireLength(primary.size(), n);
  requireLength(secondary.size(), n);
  requireLength(peakFlags.size(), n);
  const tolvek::Cloud cloud{intensity.begin(), primary.begin(), secondary.begin(),
                            static_cast<int>(n)};
  Rcpp::NumericVector table;
  RInterruptCheck check;
  tolvek::findPeakTable<Scans>(
      cloud, peakFlags.begin(), growth, threading,
      [&table](std::size_t count) {
        table = Rcpp::NumericVector(static_cast<R_xlen_t>(count));
        return table.begin();
      },
      check, counter);
  return table;
}

template <class Scans, class Counter>
Rcpp::NumericVector densityWith(Rcpp::NumericVector primary, Rcpp::NumericVector secondary,
                                Rcpp::NumericVector intensity, Rcpp::IntegerVector upperBound,
                                Rcpp::IntegerVector lowerBound, Rcpp::IntegerVector peakFlags,
                                const tolvek::KernelParameters& kernel,
                                const tolvek::GrowthParameters& growth, Counter& counter,
                                const tolvek::Threading& threading = tolvek::Threading()) {
  const R_xlen_t n = primary.size();
  requireLength(secondary.size(), n);
  requireLength(intensity.size(), n);
  requireLength(upperBound.size(), n);
  requireLength(lowerBound.size(), n);
  requireLength(peakFlags.size(), n);
  tolvek::checkTransformPower(kernel.transformPower, kernel.transformPower == NA_INTEGER);
  Rcpp::NumericVector table;
  RInterruptCheck check;
  tolvek::findDensityPeaks<Scans>(
      primary.begin(), secondary.begin(), intensity.begin(), static_cast<int>(n),
      upperBound.begin(), lowerBound.begin(), peakFlags.begin(), kernel, growth, threading,
      [&table](std::size_t count) {
        table = Rcpp::NumericVector(static_cast<R_xlen_t>(count));
        return table.begin();
      },
      check, counter);
  return table;
}

}  // namespace driver

#endif
