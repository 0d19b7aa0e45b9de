// Numerical routines of Tolvek: parallel-array quicksorts, the peak finder
// and the density estimator. The entry layer (entries.cpp) calls FindPeak and
// calculateDensity; all of them are exported from the library under these
// signatures.
//
// FindPeak and calculateDensity find the candidates of their scans through an
// index over the secondary coordinate. The FullScan variants walk every point
// instead; they give identical results to the bit and serve as the reference.
// The Counted variants run either path and add up the work done.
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
// upperBound, the lower range marks into lowerBound and, through FindPeak, the
// seed flags (at sorted positions) into peakFlags.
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

// Reference variants: same contract and results, every point walked.
Rcpp::NumericVector FindPeakFullScan(Rcpp::NumericVector intensity,
                                     Rcpp::NumericVector primary,
                                     Rcpp::NumericVector secondary,
                                     Rcpp::IntegerVector peakFlags,
                                     double maxPrimaryRadius,
                                     double maxSecondaryRadius,
                                     double primaryStep,
                                     double maxSecondaryStep,
                                     double seedThreshold);

Rcpp::NumericVector calculateDensityFullScan(Rcpp::NumericVector primary,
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

// Work done by one call, added to by the Counted variants.
struct WorkCounts {
  double kernelVisits = 0;       // points whose secondary test a kernel run made
  double kernelEvaluations = 0;  // kernel values computed
  double scannedPoints = 0;      // points a growth scan tested
  double examinedPoints = 0;     // points a side examined
};

Rcpp::NumericVector FindPeakCounted(Rcpp::NumericVector intensity,
                                    Rcpp::NumericVector primary,
                                    Rcpp::NumericVector secondary,
                                    Rcpp::IntegerVector peakFlags,
                                    double maxPrimaryRadius,
                                    double maxSecondaryRadius,
                                    double primaryStep,
                                    double maxSecondaryStep,
                                    double seedThreshold,
                                    bool fullScan, WorkCounts& counts);

Rcpp::NumericVector calculateDensityCounted(Rcpp::NumericVector primary,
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
                                            int transformPower,
                                            bool fullScan, WorkCounts& counts);

#endif
