// Sorting kernels, peak finder and density estimator.
//
// Every floating-point expression below is written in the order in which the
// results are defined: changing an operation's order changes results in the
// last bit, and callers rely on bit-for-bit reproducibility.
#include "routines.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// ---------------------------------------------------------------------------
// Sorting

struct Descending {
  static bool precedes(double x, double p) { return x > p; }
};
struct Ascending {
  static bool precedes(double x, double p) { return x < p; }
};

// Hoare-style partition around the middle element. The permutation of equal
// keys (and of NaN keys) is part of the contract, so neither the pivot choice
// nor the scans may change. The two parts are sorted independently, so
// nesting into the shorter part and looping over the longer one keeps the
// permutation while bounding the nesting depth by log2(n).
template <class Order, int Rows>
void sortRows(double** rows, int lo, int hi) {
  double* key = rows[0];
  while (lo < hi) {
    const int m = lo + (hi - lo) / 2;
    const double p = key[m];
    int i = lo;
    int j = hi + 1;
    for (;;) {
      while (Order::precedes(key[i], p)) ++i;
      --j;
      while (Order::precedes(p, key[j])) --j;
      if (i >= j) break;
      for (int r = 0; r < Rows; ++r) {
        const double t = rows[r][i];
        rows[r][i] = rows[r][j];
        rows[r][j] = t;
      }
      ++i;
    }
    // Parts lo..i-1 and j+1..hi.
    if (i - 1 - lo < hi - (j + 1)) {
      sortRows<Order, Rows>(rows, lo, i - 1);
      lo = j + 1;
    } else {
      sortRows<Order, Rows>(rows, j + 1, hi);
      hi = i - 1;
    }
  }
}

// ---------------------------------------------------------------------------
// Helpers shared by both routines

// Numbers in messages are written the way R prints them (NaN, Inf), with all
// the digits needed to tell two doubles apart.
std::string describe(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  std::ostringstream out;
  out.precision(17);
  out << value;
  return out.str();
}

[[noreturn]] void fail(const std::string& message) {
  throw std::invalid_argument(message);
}

int checkedLength(R_xlen_t length, const char* name) {
  if (length > INT_MAX) {
    fail(std::string("`") + name + "` has " + describe(double(length)) +
         " elements; at most " + std::to_string(INT_MAX) +
         " points are supported");
  }
  return static_cast<int>(length);
}

void requireLength(R_xlen_t length, const char* name, R_xlen_t needed,
                   const char* reference) {
  if (length < needed) {
    fail(std::string("`") + name + "` has length " + std::to_string(length) +
         " but `" + reference + "` has length " + std::to_string(needed) +
         "; it must be at least as long");
  }
}

// R allocations go through unwind protection, so that an R error raised by
// the allocator unwinds the C++ frames (and frees their scratch) instead of
// jumping over them.
Rcpp::NumericVector allocateZeros(R_xlen_t length) {
  Rcpp::NumericVector out(Rcpp::unwindProtect(
      [length]() { return Rf_allocVector(REALSXP, length); }));
  std::fill(out.begin(), out.end(), 0.0);
  return out;
}

// Lets Ctrl-C in R end long work. Checked every 2^18 units of work so that
// the check costs nothing measurable.
class InterruptMeter {
 public:
  void tick() {
    if ((++count_ & 0x3FFFF) == 0) Rcpp::checkUserInterrupt();
  }

 private:
  std::uint64_t count_ = 0;
};

// ---------------------------------------------------------------------------
// Region growth

constexpr double kClaimMark = -1.0;

enum SideId { kHighSecondary = 0, kLowSecondary = 1, kLowPrimary = 2,
              kHighPrimary = 3 };

struct Side {
  bool active;
  bool collided;
  double threshold;
  double ringMax;
  double extreme;
  double settled;
  double extent;
};

// The claims of the current cycle, of all four sides together: a point is
// examined at most once per cycle, so N entries always suffice.
struct ClaimStore {
  explicit ClaimStore(int capacity)
      : index(new int[capacity]),
        value(new double[capacity]),
        side(new unsigned char[capacity]) {}
  std::unique_ptr<int[]> index;
  std::unique_ptr<double[]> value;
  std::unique_ptr<unsigned char[]> side;
  int count = 0;
};

struct Cloud {
  double* intensity;
  const double* primary;
  const double* secondary;
  int n;
};

struct GrowthLimits {
  double maxPrimaryRadius;
  double maxSecondaryRadius;
  double primaryStep;
};

double extentOf(int side, double extreme, double seedPrimary,
                double seedSecondary) {
  switch (side) {
    case kHighSecondary: return extreme - seedSecondary;
    case kLowSecondary: return seedSecondary - extreme;
    case kLowPrimary: return seedPrimary - extreme;
    default: return extreme - seedPrimary;
  }
}

void examine(const Cloud& cloud, int j, int sideId, Side& side,
             ClaimStore& claims, double seedPrimary, double seedSecondary) {
  const double v = cloud.intensity[j];
  if (v == kClaimMark) side.collided = true;
  if (v > side.ringMax) side.ringMax = v;
  if (v > side.threshold) {
    // Withdraw this cycle's claims of the side and stop it.
    for (int k = claims.count - 1; k >= 0; --k) {
      if (claims.side[k] == sideId) cloud.intensity[claims.index[k]] = claims.value[k];
    }
    side.active = false;
    side.extent = extentOf(sideId, side.settled, seedPrimary, seedSecondary);
    return;
  }
  switch (sideId) {
    case kHighSecondary:
      if (cloud.secondary[j] > side.extreme && v != kClaimMark) side.extreme = cloud.secondary[j];
      break;
    case kLowSecondary:
      if (cloud.secondary[j] < side.extreme && v != kClaimMark) side.extreme = cloud.secondary[j];
      break;
    case kLowPrimary:
      if (cloud.primary[j] < side.extreme) side.extreme = cloud.primary[j];
      break;
    default:
      if (cloud.primary[j] > side.extreme) side.extreme = cloud.primary[j];
      break;
  }
  const int k = claims.count++;
  claims.index[k] = j;
  claims.value[k] = v;
  claims.side[k] = static_cast<unsigned char>(sideId);
  cloud.intensity[j] = kClaimMark;
}

[[noreturn]] void failStalledRadius(const char* radius, double value,
                                    const char* stepName, double step) {
  fail(std::string("the ") + radius + " radius stopped growing at " +
       describe(value) + ": the step " + describe(step) + " (`" + stepName +
       "`) is too small for a radius of that size; use a smaller radius limit "
       "or a larger step");
}

// Grows the region of seed s (already claimed) and returns its extents in the
// order high-secondary, low-secondary, low-primary, high-primary.
std::array<double, 4> growRegion(const Cloud& cloud, int s, double seedIntensity,
                                 double secondaryStep, const GrowthLimits& limits,
                                 ClaimStore& claims, InterruptMeter& meter) {
  const double* primary = cloud.primary;
  const double* secondary = cloud.secondary;
  const double seedPrimary = primary[s];
  const double seedSecondary = secondary[s];
  const double w = secondaryStep;
  const bool guarded = s != 0;  // a seed at index 0 runs exactly one cycle

  Side sides[4];
  for (int k = 0; k < 4; ++k) {
    const double start = k < 2 ? seedSecondary : seedPrimary;
    sides[k] = Side{true, false, seedIntensity, 0.0, start, start, 0.0};
  }

  double rp = 0.0;
  double rq = 0.0;
  while (!(rp > limits.maxPrimaryRadius && rq > limits.maxSecondaryRadius)) {
    // 1. Grow the radii.
    if (rp > limits.maxPrimaryRadius) {
      const double next = rq + w;
      if (guarded && !(next > rq)) failStalledRadius("secondary", rq, "maxSecondaryStep", w);
      rq = next;
    } else {
      const bool secondaryGrows = !(rq > limits.maxSecondaryRadius);
      const double next = rp + limits.primaryStep;
      if (guarded && !(next > rp)) failStalledRadius("primary", rp, "primaryStep", limits.primaryStep);
      rp = next;
      if (secondaryGrows) {
        const double nextQ = rq + w;
        if (guarded && !(nextQ > rq)) failStalledRadius("secondary", rq, "maxSecondaryStep", w);
        rq = nextQ;
      }
    }
    // 2-3. Sides that met another region stop; the others start a new ring.
    for (int k = 0; k < 4; ++k) {
      Side& side = sides[k];
      if (side.active && side.collided) {
        side.active = false;
        side.extent = extentOf(k, side.extreme, seedPrimary, seedSecondary);
      }
      side.settled = side.extreme;
      side.ringMax = 0.0;
    }
    claims.count = 0;
    meter.tick();

    const double highBandEdge = w - rq;   // test 1: dq <= w - Rq
    const double lowBandEdge = rq - w;    // test 2: dq >= Rq - w
    const double primaryBandEdge = rp - limits.primaryStep;
    const double negRq = -rq;

    // 4-5. Low scan (never reaching index 0), then high scan.
    for (int pass = 0; pass < 2; ++pass) {
      const int primarySide = pass == 0 ? kLowPrimary : kHighPrimary;
      const int stepDir = pass == 0 ? -1 : 1;
      if (pass == 0 && s < 2) continue;
      if (pass == 1 && s + 1 >= cloud.n) continue;
      const int end = pass == 0 ? 0 : cloud.n;
      for (int j = s + stepDir; j != end; j += stepDir) {
        const double dp = pass == 0 ? seedPrimary - primary[j] : primary[j] - seedPrimary;
        if (!(dp < rp)) break;
        meter.tick();
        const double dq = seedSecondary - secondary[j];
        int target = -1;
        if (negRq < dq && dq <= highBandEdge && sides[kHighSecondary].active) {
          target = kHighSecondary;
        } else if (dq < rq && dq >= lowBandEdge && sides[kLowSecondary].active) {
          target = kLowSecondary;
        } else if (dp >= primaryBandEdge && negRq < dq && dq < rq &&
                   sides[primarySide].active) {
          target = primarySide;
        }
        if (target >= 0) {
          examine(cloud, j, target, sides[target], claims, seedPrimary, seedSecondary);
        }
      }
    }

    // 6. The band just examined sets the threshold of the next one.
    bool anyActive = false;
    for (Side& side : sides) {
      if (side.ringMax != 0.0) side.threshold = side.ringMax;
      anyActive = anyActive || side.active;
    }
    if (!anyActive || s == 0) break;
  }

  std::array<double, 4> extents;
  for (int k = 0; k < 4; ++k) {
    const Side& side = sides[k];
    extents[k] = side.active
                     ? extentOf(k, side.extreme, seedPrimary, seedSecondary)
                     : side.extent;
  }
  return extents;
}

// Refuses parameters under which the growth of seed s could never end.
void checkGrowthEnds(int s, double secondaryStep, const GrowthLimits& limits) {
  const struct { const char* name; double value; } radii[] = {
      {"maxPrimaryRadius", limits.maxPrimaryRadius},
      {"maxSecondaryRadius", limits.maxSecondaryRadius}};
  for (const auto& radius : radii) {
    if (std::isnan(radius.value) || radius.value == R_PosInf) {
      fail(std::string("`") + radius.name + "` is " + describe(radius.value) +
           "; a radius limit must be a finite number (a negative limit "
           "disables growth along that coordinate)");
    }
  }
  if (limits.maxPrimaryRadius >= 0 && !(limits.primaryStep > 0)) {
    fail("`primaryStep` is " + describe(limits.primaryStep) +
         "; it must be greater than 0 while `maxPrimaryRadius` is at least 0");
  }
  if (limits.maxSecondaryRadius >= 0 && !(secondaryStep > 0)) {
    fail("the secondary step of the seed at index " + std::to_string(s) +
         " is " + describe(secondaryStep) +
         ", so its region could never stop growing; the step is derived from "
         "`maxSecondaryStep` and shrinks where points are dense when "
         "`maxSecondaryStep` is below 5: set `maxSecondaryStep` above 5 "
         "(every derived step is then positive)");
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Exported routines

void quickSort(double** rows, int lo, int hi) {
  sortRows<Descending, 2>(rows, lo, hi);
}

void quickSort4(double** rows, int lo, int hi) {
  sortRows<Ascending, 4>(rows, lo, hi);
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

  const Cloud cloud{intensity.begin(), primary.begin(), secondary.begin(), n};
  int* flags = peakFlags.begin();
  const GrowthLimits limits{maxPrimaryRadius, maxSecondaryRadius, primaryStep};

  // Seed queue: intensities and input positions of the points above the
  // threshold, most intense first.
  int queued = 0;
  for (int i = 0; i < n; ++i) queued += cloud.intensity[i] > seedThreshold;
  if (queued == 0) return allocateZeros(0);
  std::unique_ptr<double[]> queueIntensity(new double[queued]);
  std::unique_ptr<double[]> queuePosition(new double[queued]);
  for (int i = 0, q = 0; i < n; ++i) {
    if (cloud.intensity[i] > seedThreshold) {
      queueIntensity[q] = cloud.intensity[i];
      queuePosition[q] = i;
      ++q;
    }
  }
  double* queueRows[2] = {queueIntensity.get(), queuePosition.get()};
  quickSort(queueRows, 0, queued - 1);

  ClaimStore claims(n);
  InterruptMeter meter;
  std::unique_ptr<double[]> rows(new double[5 * static_cast<std::size_t>(queued)]);

  const double k = ((maxSecondaryStep - 5) * 5) / 900;
  double secondaryStep = maxSecondaryStep;
  int peaks = 0;
  for (int cursor = 0; cursor < queued;) {
    const int s = static_cast<int>(queuePosition[cursor]);
    const double seedIntensity = queueIntensity[cursor];

    // The local primary span over 500 points sets the peak's secondary step;
    // near both ends of a short cloud the previous peak's step is kept.
    if (s > 500 || n - s > 500) {
      const double span = s > 500 ? cloud.primary[s] - cloud.primary[s - 500]
                                  : cloud.primary[s + 500] - cloud.primary[s];
      double step = k / span + 5;
      if (maxSecondaryStep < step) step = maxSecondaryStep;
      secondaryStep = step;
    }
    if (s != 0) checkGrowthEnds(s, secondaryStep, limits);

    flags[s] = 1;
    cloud.intensity[s] = kClaimMark;
    const std::array<double, 4> extents =
        growRegion(cloud, s, seedIntensity, secondaryStep, limits, claims, meter);
    double* row = rows.get() + 5 * static_cast<std::size_t>(peaks);
    row[0] = s;
    for (int c = 0; c < 4; ++c) row[c + 1] = extents[c];
    ++peaks;

    ++cursor;
    while (cursor < queued &&
           cloud.intensity[static_cast<int>(queuePosition[cursor])] < 0) {
      ++cursor;
    }
  }

  Rcpp::NumericVector table = allocateZeros(5 * static_cast<R_xlen_t>(peaks));
  double* out = table.begin();
  for (int r = 0; r < peaks; ++r) {
    for (int c = 0; c < 5; ++c) {
      out[static_cast<std::size_t>(c) * peaks + r] = rows[5 * static_cast<std::size_t>(r) + c];
    }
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
  if (transformPower <= 0) {  // also R's integer NA
    fail(std::string("`transformPower` is ") +
         (transformPower == NA_INTEGER ? std::string("NA")
                                       : std::to_string(transformPower)) +
         "; it must be a positive integer");
  }

  const double m = transformPower;
  const double p = 1.0 / m;
  const double a = logNormalizer;
  const double b = primaryHalfWidth;
  const double c = secondaryHalfWidth;

  // The vectors handed to FindPeak are R objects; the rest is plain scratch.
  Rcpp::NumericVector sortedPrimary = allocateZeros(n);     // x, later X
  Rcpp::NumericVector sortedSecondary = allocateZeros(n);   // y
  Rcpp::NumericVector logDensity = allocateZeros(n);
  double* x = sortedPrimary.begin();
  double* y = sortedSecondary.begin();
  std::unique_ptr<double[]> v(new double[n > 0 ? n : 1]);
  // Holds the input positions during the sort, then the roots of x.
  std::unique_ptr<double[]> root(new double[n > 0 ? n : 1]);
  std::unique_ptr<double[]> logWeight(new double[n > 0 ? n : 1]);
  // Holds each point's span E until its own kernel sum replaces it.
  std::unique_ptr<double[]> intensityDensity(new double[n > 0 ? n : 1]);

  const double* inPrimary = primary.begin();
  const double* inSecondary = secondary.begin();
  const double* inIntensity = intensity.begin();
  for (int i = 0; i < n; ++i) {
    x[i] = inPrimary[i];
    y[i] = inSecondary[i];
    v[i] = inIntensity[i];
    root[i] = i;
  }
  double* sortRowsOf[4] = {x, y, v.get(), root.get()};
  quickSort4(sortRowsOf, 0, n - 1);

  int* ub = upperBound.begin();
  int* lb = lowerBound.begin();
  double* span = intensityDensity.get();
  if (n >= 1) {
    // Window ends: one pointer moving forward over the sorted points.
    int q = 1;
    for (int j = 0; j < n; ++j) {
      root[j] = std::pow(x[j], p);
      const double reach = std::pow(root[j] + b, m);
      span[j] = reach - x[j];
      while (q < n - 1 && x[q] <= reach) ++q;
      ub[j] = q;
      if (q < n) lb[q] = j + 1;
    }
    if (n != 1) {
      for (int i = 1; i < n; ++i) {
        if (lb[i] == 1 && lb[i - 1] != 1) lb[i] = lb[i - 1];
      }
    }
  }

  for (int i = 0; i < n; ++i) logWeight[i] = std::log10(v[i] + 1.0);

  // Kernel sums over each point's run, in increasing k.
  InterruptMeter meter;
  double* logD = logDensity.begin();
  const double sqrtC = std::sqrt(c);
  for (int j = 0; j < n; ++j) {
    if (ub[j] == lb[j]) {
      logD[j] = 0.0;
      span[j] = 0.0;
      continue;
    }
    const double sqrtE = std::sqrt(span[j]);
    const double t = a - std::log(sqrtE);
    // A lower mark that did not come from the sweep may lie anywhere: the run
    // is kept inside the points.
    const int first = lb[j] < 1 ? 0 : lb[j] - 1;
    const int last = ub[j] - 1;
    const double yLow = y[j] - c;
    const double yHigh = y[j] + c;
    double sumIntensity = 0.0;
    double sumLog = 0.0;
    for (int k = first; k <= last; ++k) {
      meter.tick();
      if (!(yLow <= y[k] && y[k] <= yHigh)) continue;
      const double u = (x[k] - x[j]) / sqrtE;
      const double z = (y[k] - y[j]) / sqrtC;
      const double kernel = std::exp(t - 0.5 * (z * z + u * u));
      sumIntensity += v[k] * kernel;
      sumLog += logWeight[k] * kernel;
    }
    span[j] = sumIntensity;
    logD[j] = sumLog;
  }
  // The weights are no longer needed.
  v.reset();
  logWeight.reset();

  // Rescale the roots onto 0 to 100.
  double offset = 0.0;
  double scale = 0.0;
  if (n >= 1) {
    offset = root[0];
    scale = 100.0 / (root[n - 1] - root[0]);
    for (int i = 0; i < n; ++i) x[i] = (root[i] - offset) * scale;
  }
  root.reset();

  Rcpp::NumericVector peakTable =
      FindPeak(logDensity, sortedPrimary, sortedSecondary, peakFlags,
               maxPrimaryRadius, maxSecondaryRadius, primaryStep,
               maxSecondaryStep, seedThreshold);

  const R_xlen_t rowsOut = peakTable.size() / 5;
  Rcpp::NumericVector result = allocateZeros(rowsOut * 7);
  const double* table = peakTable.begin();
  double* out = result.begin();
  for (R_xlen_t i = 0; i < rowsOut; ++i) {
    const int s = static_cast<int>(table[i]);
    out[i] = x[s] / scale + offset;
    out[rowsOut + i] = y[s];
    out[2 * rowsOut + i] = table[rowsOut + i];
    out[3 * rowsOut + i] = table[2 * rowsOut + i];
    out[4 * rowsOut + i] = intensityDensity[s];
    // Distances on the root scale: no offset, unlike column 1's position.
    out[5 * rowsOut + i] = table[3 * rowsOut + i] / scale;
    out[6 * rowsOut + i] = table[4 * rowsOut + i] / scale;
  }
  return result;
}
