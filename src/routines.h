// Numerical routines of Tolvek as the entry layer (entries.cpp) calls them:
// the parallel-array quicksorts, the peak finder and the density estimator.
// They take R's vectors and hand plain storage to the core in
// inst/include/tolvek/, which holds the algorithms.
#ifndef TOLVEK_ROUTINES_H
#define TOLVEK_ROUTINES_H

#include <Rcpp.h>

// Sorts rows[0] (the key) and rows[1] over lo..hi, largest key first.
void quickSort(double** rows, int lo, int hi);

// Sorts rows[0] (the key) and rows[1..3] over lo..hi, smallest key first.
void quickSort4(double** rows, int lo, int hi);

// Peak table of the cloud: 5 x P doubles, column-major (seed index,
// high-secondary, low-secondary, low-primary, high-primary extent).
// Writes claim marks (-1) into intensity and 1 at each seed into peakFlags.
Rcpp::NumericVector FindPeak(Rcpp::NumericVector intensity,
                             Rcpp::NumericVector primary,
                             Rcpp::NumericVector secondary,
                             Rcpp::IntegerVector peakFlags,
                             double maxPrimaryRadius,
                             double maxSecondaryRadius,
                             double primaryStep,
                             double maxSecondaryStep,
                             double seedThreshold);

// Density peak table: 7 x P doubles, column-major. Writes the window ends into
// upperBound, the lower range marks into lowerBound and, through the peak
// finder, the seed flags (at sorted positions) into peakFlags.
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
                                     int transformPower);

#endif
