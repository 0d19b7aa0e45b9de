// The .Call entry layer: registration and the two entries.
//
// The entries are written out by hand rather than generated, because the
// order in which arguments are converted is observable (of several bad
// arguments, R reports the one that is converted first). Each argument is
// converted in a statement of its own, from the last position to the first,
// which no compiler can reorder. Declaring the views in that order also makes
// their destructors release them from position 1 upwards, before the
// random-number scope closes and, last, the result holder lets go.
#include <R_ext/Rdynload.h>

#include "routines.h"

namespace {

// The view of a vector argument. A vector that R keeps in an alternative
// representation (a compact sequence such as 1:n, a sorted wrapper, a
// deferred conversion, a memory map) describes its elements by more than its
// data: a compact sequence keeps its first element and step, a wrapper its
// sortedness. A write through the data would leave that description behind,
// so such an argument is converted into a fresh plain vector, as one of
// another type is, and the caller's object is never written. Types that
// cannot be converted fail with the same message as always.
template <int RTYPE>
Rcpp::Vector<RTYPE> vectorArgument(SEXP x) {
  switch (TYPEOF(x)) {
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP:
      if (ALTREP(x)) break;
      return Rcpp::Vector<RTYPE>(x);
    default:
      return Rcpp::Vector<RTYPE>(x);
  }
  // R's coercion, with its warnings; its result may itself be compact.
  Rcpp::Shield<SEXP> converted(TYPEOF(x) == RTYPE ? x : Rf_coerceVector(x, RTYPE));
  const R_xlen_t n = Rf_xlength(converted);
  Rcpp::Vector<RTYPE> fresh(Rcpp::no_init(n));
  if constexpr (RTYPE == REALSXP) {
    REAL_GET_REGION(converted, 0, n, fresh.begin());
  } else {
    INTEGER_GET_REGION(converted, 0, n, fresh.begin());
  }
  return fresh;
}

}  // namespace

extern "C" SEXP _Tolvek_FindPeak(SEXP intensitySEXP, SEXP primarySEXP,
                                 SEXP secondarySEXP, SEXP peakFlagsSEXP,
                                 SEXP maxPrimaryRadiusSEXP,
                                 SEXP maxSecondaryRadiusSEXP,
                                 SEXP primaryStepSEXP,
                                 SEXP maxSecondaryStepSEXP,
                                 SEXP seedThresholdSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rngScope;
  const double seedThreshold = Rcpp::as<double>(seedThresholdSEXP);
  const double maxSecondaryStep = Rcpp::as<double>(maxSecondaryStepSEXP);
  const double primaryStep = Rcpp::as<double>(primaryStepSEXP);
  const double maxSecondaryRadius = Rcpp::as<double>(maxSecondaryRadiusSEXP);
  const double maxPrimaryRadius = Rcpp::as<double>(maxPrimaryRadiusSEXP);
  Rcpp::IntegerVector peakFlags = vectorArgument<INTSXP>(peakFlagsSEXP);
  Rcpp::NumericVector secondary = vectorArgument<REALSXP>(secondarySEXP);
  Rcpp::NumericVector primary = vectorArgument<REALSXP>(primarySEXP);
  Rcpp::NumericVector intensity = vectorArgument<REALSXP>(intensitySEXP);
  result = FindPeak(intensity, primary, secondary, peakFlags, maxPrimaryRadius,
                    maxSecondaryRadius, primaryStep, maxSecondaryStep,
                    seedThreshold);
  return result;
  END_RCPP
}

extern "C" SEXP _Tolvek_calculateDensity(
    SEXP primarySEXP, SEXP secondarySEXP, SEXP intensitySEXP,
    SEXP upperBoundSEXP, SEXP lowerBoundSEXP, SEXP peakFlagsSEXP,
    SEXP logNormalizerSEXP, SEXP primaryHalfWidthSEXP,
    SEXP secondaryHalfWidthSEXP, SEXP maxPrimaryRadiusSEXP,
    SEXP maxSecondaryRadiusSEXP, SEXP primaryStepSEXP,
    SEXP maxSecondaryStepSEXP, SEXP seedThresholdSEXP,
    SEXP transformPowerSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rngScope;
  const int transformPower = Rcpp::as<int>(transformPowerSEXP);
  const double seedThreshold = Rcpp::as<double>(seedThresholdSEXP);
  const double maxSecondaryStep = Rcpp::as<double>(maxSecondaryStepSEXP);
  const double primaryStep = Rcpp::as<double>(primaryStepSEXP);
  const double maxSecondaryRadius = Rcpp::as<double>(maxSecondaryRadiusSEXP);
  const double maxPrimaryRadius = Rcpp::as<double>(maxPrimaryRadiusSEXP);
  const double secondaryHalfWidth = Rcpp::as<double>(secondaryHalfWidthSEXP);
  const double primaryHalfWidth = Rcpp::as<double>(primaryHalfWidthSEXP);
  const double logNormalizer = Rcpp::as<double>(logNormalizerSEXP);
  Rcpp::IntegerVector peakFlags = vectorArgument<INTSXP>(peakFlagsSEXP);
  Rcpp::IntegerVector lowerBound = vectorArgument<INTSXP>(lowerBoundSEXP);
  Rcpp::IntegerVector upperBound = vectorArgument<INTSXP>(upperBoundSEXP);
  Rcpp::NumericVector intensity = vectorArgument<REALSXP>(intensitySEXP);
  Rcpp::NumericVector secondary = vectorArgument<REALSXP>(secondarySEXP);
  Rcpp::NumericVector primary = vectorArgument<REALSXP>(primarySEXP);
  result = calculateDensity(primary, secondary, intensity, upperBound,
                            lowerBound, peakFlags, logNormalizer,
                            primaryHalfWidth, secondaryHalfWidth,
                            maxPrimaryRadius, maxSecondaryRadius, primaryStep,
                            maxSecondaryStep, seedThreshold, transformPower);
  return result;
  END_RCPP
}

// R stores every routine as a DL_FUNC; the detour through void(*)(void), the
// generic function pointer type, keeps the conversion free of warnings.
template <class Entry>
static DL_FUNC asRoutine(Entry entry) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(entry));
}

static const R_CallMethodDef callEntries[] = {
    {"_Tolvek_FindPeak", asRoutine(&_Tolvek_FindPeak), 9},
    {"_Tolvek_calculateDensity", asRoutine(&_Tolvek_calculateDensity), 15},
    {NULL, NULL, 0}};

extern "C" void R_init_Tolvek(DllInfo* dll) {
  R_registerRoutines(dll, NULL, callEntries, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
