// The R side of the numerical routines: checks the vectors' lengths, hands
// their storage to the core as plain pointers, allocates the results as R
// vectors and lets R interrupt long work. Everything computed is the core's
// (inst/include/tolvek/), which knows nothing of R.
#include "routines.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

// The core's functions are this library's internals: where the compiler
// supports it, they stay out of its table of exported symbols, which lists
// only the routines above and the entries. (The standard headers come first
// so that only the core's own declarations are affected.)
#if defined(__GNUC__)
#pragma GCC visibility push(hidden)
#endif
#include <tolvek/tolvek.h>
#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

namespace {

int checkedLength(R_xlen_t length, const char* name) {
  if (length > INT_MAX) {
    tolvek::fail(std::string("`") + name + "` has " + tolvek::describe(double(length)) +
                 " elements; at most " + std::to_string(INT_MAX) +
                 " points are supported");
  }
  return static_cast<int>(length);
}

void requireLength(R_xlen_t length, const char* name, R_xlen_t needed,
                   const char* reference) {
  if (length < needed) {
    tolvek::fail(std::string("`") + name + "` has length " + std::to_string(length) +
                 " but `" + reference + "` has length " + std::to_string(needed) +
                 "; it must be at least as long");
  }
}

// R allocations go through unwind protection, so that an R error raised by
// the allocator unwinds the core's frames (and frees their scratch) instead
// of jumping over them.
Rcpp::NumericVector allocateZeros(R_xlen_t length) {
  Rcpp::NumericVector out(Rcpp::unwindProtect(
      [length]() { return Rf_allocVector(REALSXP, length); }));
  std::fill(out.begin(), out.end(), 0.0);
  return out;
}

// The threads of a call: the option Tolvek.threads, which setThreads()
// sets, read on R's thread at the start of the call. A value that is not a
// whole number from 1 to kMaxThreads counts as 1 (as getThreads() says).
constexpr int kMaxThreads = 1024;

tolvek::Threading callThreading() {
  tolvek::Threading threading;
  SEXP option = Rf_GetOption1(Rf_install("Tolvek.threads"));
  if ((TYPEOF(option) == INTSXP || TYPEOF(option) == REALSXP || TYPEOF(option) == LGLSXP) &&
      Rf_xlength(option) == 1) {
    const double count = Rf_asReal(option);
    if (count >= 1 && count <= kMaxThreads && count == std::floor(count)) {
      threading.threads = static_cast<int>(count);
    }
  }
  return threading;
}

// True when intensity shares storage with primary or secondary, as when one
// R object is passed for both. Claims then move coordinates while a growth
// runs, which only the full scans follow: they read every coordinate as it
// stands, where the index and the scan ends carried across cycles keep the
// old ones.
bool intensityAliasesCoordinates(const Rcpp::NumericVector& intensity,
                                 const Rcpp::NumericVector& primary,
                                 const Rcpp::NumericVector& secondary) {
  auto overlap = [](const Rcpp::NumericVector& a, const Rcpp::NumericVector& b) {
    return tolvek::sharesStorage<double>(a.begin(), static_cast<std::size_t>(a.size()),
                                         b.begin(), static_cast<std::size_t>(b.size()));
  };
  return overlap(intensity, primary) || overlap(intensity, secondary);
}

// Lets Ctrl-C in R end long work; R's interrupt unwinds the core as an
// exception.
struct RInterruptCheck {
  void operator()() const { Rcpp::checkUserInterrupt(); }
};

}  // namespace

void quickSort(double** rows, int lo, int hi) {
  tolvek::sortTwoRowsDescending(rows, lo, hi);
}

void quickSort4(double** rows, int lo, int hi) {
  tolvek::sortFourRowsAscending(rows, lo, hi);
}

Rcpp::NumericVector FindPeak(Rcpp::NumericVector intensity,
                             Rcpp::NumericVector primary,
                             Rcpp::NumericVector secondary,
                             Rcpp::IntegerVector peakFlags,
                             double maxPrimaryRadius,
                             double maxSecondaryRadius,
                             double primaryStep,
                             double maxSecondaryStep,
                             double seedThreshold) {
  const int n = checkedLength(intensity.size(), "intensity");
  requireLength(primary.size(), "primary", n, "intensity");
  requireLength(secondary.size(), "secondary", n, "intensity");
  requireLength(peakFlags.size(), "peakFlags", n, "intensity");

  const tolvek::Cloud cloud{intensity.begin(), primary.begin(), secondary.begin(), n};
  const tolvek::GrowthParameters growth{maxPrimaryRadius, maxSecondaryRadius,
                                        primaryStep, maxSecondaryStep, seedThreshold};
  Rcpp::NumericVector table;
  RInterruptCheck check;
  tolvek::NoCounts counter;
  auto allocateTable = [&table](std::size_t count) {
    table = allocateZeros(static_cast<R_xlen_t>(count));
    return table.begin();
  };
  if (intensityAliasesCoordinates(intensity, primary, secondary)) {
    tolvek::findPeakTable<tolvek::FullScans>(cloud, peakFlags.begin(), growth,
                                             callThreading(), allocateTable, check, counter);
  } else {
    tolvek::findPeakTable<tolvek::IndexedScans>(cloud, peakFlags.begin(), growth,
                                                callThreading(), allocateTable, check,
                                                counter);
  }
  return table;
}

Rcpp::NumericVector calculateDensity(Rcpp::NumericVector primary,
                                     Rcpp::NumericVector secondary,
                                     Rcpp::NumericVector intensity,
                                     Rcpp::IntegerVector upperBound,
                                     Rcpp::IntegerVector lowerBound,
                                     Rcpp::IntegerVector peakFlags,
                                     double logNormalizer,
                                     double primaryHalfWidth,
                                     double secondaryHalfWidth,
                                     double maxPrimaryRadius,
                                     double maxSecondaryRadius,
                                     double primaryStep,
                                     double maxSecondaryStep,
                                     double seedThreshold,
                                     int transformPower) {
  const int n = checkedLength(primary.size(), "primary");
  requireLength(secondary.size(), "secondary", n, "primary");
  requireLength(intensity.size(), "intensity", n, "primary");
  requireLength(upperBound.size(), "upperBound", n, "primary");
  requireLength(lowerBound.size(), "lowerBound", n, "primary");
  requireLength(peakFlags.size(), "peakFlags", n, "primary");
  tolvek::checkTransformPower(transformPower, transformPower == NA_INTEGER);

  const tolvek::KernelParameters kernel{logNormalizer, primaryHalfWidth,
                                        secondaryHalfWidth, transformPower};
  const tolvek::GrowthParameters growth{maxPrimaryRadius, maxSecondaryRadius,
                                        primaryStep, maxSecondaryStep, seedThreshold};
  Rcpp::NumericVector table;
  RInterruptCheck check;
  tolvek::NoCounts counter;
  tolvek::findDensityPeaks<tolvek::IndexedScans>(
      primary.begin(), secondary.begin(), intensity.begin(), n, upperBound.begin(),
      lowerBound.begin(), peakFlags.begin(), kernel, growth, callThreading(),
      [&table](std::size_t count) {
        table = allocateZeros(static_cast<R_xlen_t>(count));
        return table.begin();
      },
      check, counter);
  return table;
}
