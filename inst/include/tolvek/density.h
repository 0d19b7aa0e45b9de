// The density estimator: a Gaussian kernel density of the cloud on a root
// scale of the primary coordinate, and the peaks of that density.
//
// A call passes through these stages, each a function of its own:
//   sort by primary     the cloud in increasing primary order (scan policy)
//   window ends         each point's kernel window along the sorted points
//   weights             the log weight of each point's intensity
//   kernel sums         both kernel sums of each point, over [begin, end)
//   rescale             the roots of the primary coordinate onto 0 to 100
//   peak finding        findPeakTable on the log densities (peak_finder.h)
//   density peak table  the peaks in the cloud's coordinates and densities
//
// Every floating-point expression is written in the order in which the
// results are defined: changing an operation's order changes results in the
// last bit, and callers rely on bit-for-bit reproducibility.
#ifndef TOLVEK_DENSITY_H
#define TOLVEK_DENSITY_H

#include <cmath>
#include <cstddef>
#include <memory>
#include <string>

#include "common.h"
#include "parameters.h"
#include "parallel.h"
#include "parallel_work.h"
#include "peak_finder.h"
#include "policies.h"
#include "region_growth.h"

namespace tolvek {

// Columns of the density peak table.
inline constexpr int kDensityPeakColumns = 7;

// The root is taken with a positive power only. `missing` tells the caller's
// missing value (which it alone can recognise) from other values.
inline void checkTransformPower(int transformPower, bool missing) {
  if (missing || transformPower <= 0) {
    fail(std::string("`transformPower` is ") +
         (missing ? std::string("NA") : std::to_string(transformPower)) +
         "; it must be a positive integer");
  }
}

// Sorted points per chunk of the window sweep, and of the kernel sums,
// whose cost per point varies with the window: small enough to balance the
// threads, large enough that a chunk costs far more than handing it out.
inline constexpr int kWindowChunk = 1 << 16;
inline constexpr int kKernelChunk = 1 << 11;

// The window of point j runs over the sorted points up to the first one past
// (x[j]^p + b)^m, the reach of j (p = 1 / m). One pointer q moves forward
// over the points; this walks it over the points of [first, last) from q,
// sets upperBound[j] (where j's window ends) and span[j] = reach - x[j],
// the primary width of the window, and returns where q stands after the
// last of them. Given lowerBound, it also sets lowerBound[q] = j + 1 right
// after upperBound[j], the order in which the single walk writes, which
// decides what is left when both are one vector.
inline int walkWindowEnds(const double* x, int n, double p, double m, double b, int first,
                          int last, int q, double* span, int* upperBound,
                          int* lowerBound = nullptr) {
  for (int j = first; j < last; ++j) {
    const double reach = std::pow(std::pow(x[j], p) + b, m);
    span[j] = reach - x[j];
    while (q < n - 1 && x[q] <= reach) ++q;
    upperBound[j] = q;
    if (lowerBound && q < n) lowerBound[q] = j + 1;
  }
  return q;
}

// Where the pointer stands after point j - 1 (j >= 1, n >= 2) when x is
// sorted and the reaches grow with j: at the first point from index 1 on
// beyond the reach of j - 1, or at n - 1. A NaN coordinate or a reach that
// falls back breaks either condition, so this is only a guess, which the
// walk of the chunk before confirms or corrects.
inline int guessWindowEnd(const double* x, int n, double p, double m, double b, int j) {
  const double reach = std::pow(std::pow(x[j - 1], p) + b, m);
  int low = 1;
  int high = n - 1;
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (x[middle] <= reach) low = middle + 1; else high = middle;
  }
  return low;
}

// Walks the pointer over [first, last) again from q, its true position,
// correcting upperBound, until it stands where the walk from the guess
// stood after the same point: from there on both walks agree. Returns where
// q stands after last - 1.
inline int correctWindowEnds(const double* x, int n, double p, double m, double b, int first,
                             int last, int q, int* upperBound) {
  for (int j = first; j < last; ++j) {
    const double reach = std::pow(std::pow(x[j], p) + b, m);
    while (q < n - 1 && x[q] <= reach) ++q;
    if (upperBound[j] == q) return upperBound[last - 1];
    upperBound[j] = q;
  }
  return q;
}

// The window ends of all points, the lower range marks and the spans.
// lowerBound[q] is set to j + 1 for the last j whose window ends at q
// (the pointer never moves back, so those j are consecutive), and lower
// marks of 1 are then filled from the left. Lower marks no window sets are
// left as the caller gave them.
//
// On several threads each chunk of points starts its walk where the pointer
// would stand on a sorted cloud; the chunks are then checked in order, and a
// chunk that started elsewhere than where the chunk before it ended is
// walked again from there. So upperBound always equals the single walk's.
// When upperBound and lowerBound share storage (one vector passed for both),
// each write can overwrite the other's, so only the single walk, with its
// order of writes, gives the result; it then runs on the calling thread.
// An interrupt never leaves the caller's vectors half written.
template <class Work>
void windowEnds(Work& work, const double* x, int n, double p, double m, double b,
                double* span, int* upperBound, int* lowerBound) {
  if (n < 1) return;
  const int chunk = static_cast<int>(work.threading().chunk(kWindowChunk));
  const int chunks = (n - 1) / chunk + 1;
  const std::size_t count = static_cast<std::size_t>(n);
  if (!work.threaded() || chunks == 1 || sharesStorage(upperBound, count, lowerBound, count)) {
    walkWindowEnds(x, n, p, m, b, 0, n, 1, span, upperBound, lowerBound);
  } else {
    std::unique_ptr<int[]> start = scratch<int>(chunks);
    std::unique_ptr<int[]> end = scratch<int>(chunks);
    work.forEachPointUninterrupted(
        n,
        [&](int first, int last) {
          const int k = first / chunk;
          start[k] = first == 0 ? 1 : guessWindowEnd(x, n, p, m, b, first);
          end[k] = walkWindowEnds(x, n, p, m, b, first, last, start[k], span, upperBound);
        },
        chunk);
    for (int k = 1; k < chunks; ++k) {
      if (start[k] == end[k - 1]) continue;
      const int first = k * chunk;
      const int last = first + chunk < n ? first + chunk : n;
      end[k] = correctWindowEnds(x, n, p, m, b, first, last, end[k - 1], upperBound);
    }
    work.forEachPointUninterrupted(n, [&](int first, int last) {
      for (int j = first; j < last; ++j) {
        const int q = upperBound[j];
        if (q < n && (j + 1 == n || upperBound[j + 1] != q)) lowerBound[q] = j + 1;
      }
    });
  }
  if (n != 1) {
    for (int i = 1; i < n; ++i) {
      if (lowerBound[i] == 1 && lowerBound[i - 1] != 1) lowerBound[i] = lowerBound[i - 1];
    }
  }
}

// log10(intensity + 1) of the points in [begin, end).
inline void logWeights(const double* intensity, int begin, int end, double* logWeight) {
  for (int i = begin; i < end; ++i) logWeight[i] = std::log10(intensity[i] + 1.0);
}

// What the kernel sums read.
struct KernelInputs {
  const double* x;           // sorted primary coordinates
  const double* y;           // secondary coordinates in the same order
  const double* weight;      // intensities in the same order
  const double* logWeight;   // their log weights
  const int* upperBound;     // window ends
  const int* lowerBound;     // lower range marks
  double logNormalizer;
  double secondaryHalfWidth;
};

// Both kernel sums of every point j in [begin, end), over the points k of
// its window whose secondary coordinate lies within the half-width, in
// increasing k. On entry span[j] holds the window's primary width, which
// sets the kernel's primary scale; on return span[j] holds the intensity
// sum and logDensity[j] the log weight sum. A point whose window is empty
// gets 0 for both. Points of different ranges touch disjoint output, so
// ranges may run on different threads, each with its own meter and counter.
// `cancelled()` is asked before each point: a window can hold every point
// of the cloud, so a range of points can take seconds, and a worker whose
// call is being interrupted gives up its range (the sums are then never
// read).
template <class KernelCandidates, class Meter, class Counter, class Cancelled>
void kernelSums(const KernelInputs& in, const KernelCandidates& candidates, int begin,
                int end, double* span, double* logDensity, Meter& meter,
                Counter& counter, Cancelled&& cancelled) {
  const double a = in.logNormalizer;
  const double c = in.secondaryHalfWidth;
  const double* x = in.x;
  const double* y = in.y;
  const double* vk = in.weight;
  const double* lk = in.logWeight;
  const double sqrtC = std::sqrt(c);
  for (int j = begin; j < end; ++j) {
    if (cancelled()) return;
    if (in.upperBound[j] == in.lowerBound[j]) {
      logDensity[j] = 0.0;
      span[j] = 0.0;
      continue;
    }
    const double sqrtE = std::sqrt(span[j]);
    const double t = a - std::log(sqrtE);
    // A lower mark that did not come from the window sweep may lie anywhere:
    // the run is kept inside the points.
    const int first = in.lowerBound[j] < 1 ? 0 : in.lowerBound[j] - 1;
    const int last = in.upperBound[j] - 1;
    const double xj = x[j];
    const double yj = y[j];
    double sumIntensity = 0.0;
    double sumLog = 0.0;
    candidates.visit(first, last, yj - c, yj + c, meter, counter, [&](int k) {
      counter.kernelEvaluation();
      const double u = (x[k] - xj) / sqrtE;
      const double z = (y[k] - yj) / sqrtC;
      const double kernel = std::exp(t - 0.5 * (z * z + u * u));
      sumIntensity += vk[k] * kernel;
      sumLog += lk[k] * kernel;
    });
    span[j] = sumIntensity;
    logDensity[j] = sumLog;
  }
}

// Maps x[i] to its root x[i]^p, shifted and scaled so that the roots of
// the smallest and largest sorted points become 0 and kRescaledRange.
struct RootScale {
  double offset = 0.0;
  double scale = 0.0;
};

inline RootScale rootScaleOf(const double* x, int n, double p) {
  RootScale root;
  if (n >= 1) {
    root.offset = std::pow(x[0], p);
    root.scale = kRescaledRange / (std::pow(x[n - 1], p) - root.offset);
  }
  return root;
}

inline void rescaleRoots(double* x, int begin, int end, double p, const RootScale& root) {
  for (int i = begin; i < end; ++i) x[i] = (std::pow(x[i], p) - root.offset) * root.scale;
}

// The density peak table, kDensityPeakColumns x P doubles, column-major:
// primary and secondary coordinate of the seed, the high- and low-secondary
// extents, the seed's intensity sum, and the low- and high-primary extents
// on the root scale. peakTable is the peak finder's table over the rescaled
// points X.
inline void densityPeakTable(const double* peakTable, std::size_t peaks, const double* X,
                             const double* y, const double* intensitySum,
                             const RootScale& root, double* out) {
  for (std::size_t i = 0; i < peaks; ++i) {
    const int s = static_cast<int>(peakTable[i]);
    out[i] = X[s] / root.scale + root.offset;
    out[peaks + i] = y[s];
    out[2 * peaks + i] = peakTable[peaks + i];
    out[3 * peaks + i] = peakTable[2 * peaks + i];
    out[4 * peaks + i] = intensitySum[s];
    // Distances on the root scale: no offset, unlike column 1's position.
    out[5 * peaks + i] = peakTable[3 * peaks + i] / root.scale;
    out[6 * peaks + i] = peakTable[4 * peaks + i] / root.scale;
  }
}

// The whole estimator over the n points of (primary, secondary, intensity),
// which are only read. upperBound receives the window ends, lowerBound the
// lower range marks (entries no window sets keep their values), peakFlags
// the seed flags at sorted positions. The density peak table goes into the
// storage that `allocateTable(kDensityPeakColumns * P)` returns. Returns P.
// The caller has checked transformPower with checkTransformPower. The
// stages run on the threads `threading` allows (see ParallelWork); the
// results are the same on any number.
template <class Scans, class AllocateTable, class InterruptCheck, class Counter>
int findDensityPeaks(const double* primary, const double* secondary,
                     const double* intensity, int n, int* upperBound, int* lowerBound,
                     int* peakFlags, const KernelParameters& kernel,
                     const GrowthParameters& growth, const Threading& threading,
                     AllocateTable&& allocateTable, InterruptCheck& check,
                     Counter& counter) {
  const double m = kernel.transformPower;
  const double p = 1.0 / m;

  ThreadTeam team(threadsFor<Scans, Counter>(threading, n, kDensityPointsPerThread));
  ParallelWork<InterruptCheck> work(team, threading, check);

  std::unique_ptr<double[]> x = scratch<double>(n);  // later the rescaled X
  std::unique_ptr<double[]> y = scratch<double>(n);
  std::unique_ptr<double[]> logDensity = scratch<double>(n);
  std::unique_ptr<double[]> v = scratch<double>(n);
  // Holds each point's window width until its own kernel sum replaces it.
  std::unique_ptr<double[]> intensitySum = scratch<double>(n);

  Scans::sortByPrimary(work, primary, secondary, intensity, n, x.get(), y.get(), v.get());
  windowEnds(work, x.get(), n, p, m, kernel.primaryHalfWidth, intensitySum.get(),
             upperBound, lowerBound);

  // The kernel's candidates; the growths take over their index afterwards.
  std::unique_ptr<typename Scans::KernelCandidates> kernelCandidates;
  {
    std::unique_ptr<double[]> logWeight = scratch<double>(n);
    work.forEachPoint(n, [&](int first, int last) {
      logWeights(v.get(), first, last, logWeight.get());
    });
    kernelCandidates.reset(new typename Scans::KernelCandidates(work, y.get(), n));
    const typename Scans::KernelCandidates& candidates = *kernelCandidates;
    const KernelInputs inputs{x.get(), y.get(), v.get(), logWeight.get(), upperBound,
                              lowerBound, kernel.logNormalizer, kernel.secondaryHalfWidth};
    if (!work.threaded()) {
      InterruptMeter<InterruptCheck> meter(check);
      kernelSums(inputs, candidates, 0, n, intensitySum.get(), logDensity.get(), meter,
                 counter, [] { return false; });
    } else {
      // Each point is still summed in increasing k; only the points are
      // spread. Workers leave the interrupt check to the calling thread and
      // stop at the next point once it has cancelled the work.
      const ThreadTeam& team = work.team();
      work.forEachPoint(
          n,
          [&](int first, int last) {
            NoInterruptCheck none;
            InterruptMeter<NoInterruptCheck> meter(none);
            NoCounts uncounted;
            kernelSums(inputs, candidates, first, last, intensitySum.get(), logDensity.get(),
                       meter, uncounted, [&team] { return team.cancelled(); });
          },
          kKernelChunk);
    }
  }
  // The weights are no longer needed.
  v.reset();

  // The roots are taken again rather than kept from the window sweep: pow
  // gives the same value, and the kernel stage, the call's peak of memory,
  // holds one array less.
  const RootScale root = rootScaleOf(x.get(), n, p);
  work.forEachPoint(n, [&](int first, int last) { rescaleRoots(x.get(), first, last, p, root); });

  std::unique_ptr<double[]> peakTable;
  const Cloud rescaled{logDensity.get(), x.get(), y.get(), n};
  typename Scans::Shared shared(rescaled, work, std::move(*kernelCandidates));
  kernelCandidates.reset();
  const int peaks = findPeakTableWith<Scans>(
      work, rescaled, peakFlags, growth,
      [&peakTable](std::size_t count) {
        peakTable = scratch<double>(count);
        return peakTable.get();
      },
      counter, &shared);

  double* out = allocateTable(kDensityPeakColumns * static_cast<std::size_t>(peaks));
  densityPeakTable(peakTable.get(), static_cast<std::size_t>(peaks), x.get(), y.get(),
                   intensitySum.get(), root, out);
  return peaks;
}

}  // namespace tolvek

#endif
