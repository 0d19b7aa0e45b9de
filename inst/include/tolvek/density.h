// The density estimator: a Gaussian kernel density of the cloud on a root
// scale of the primary coordinate, and the peaks of that density.
//
// A call passes through these stages, each a function of its own:
//   sort by primary     the order of increasing primary coordinate (scan
//                       policy), skipped for a cloud that arrives in it
//   window ends         each point's kernel window along the sorted points
//   weights             the log weight of each point's intensity
//   kernel sums         the log-weighted kernel sum of each point, over
//                       [begin, end)
//   rescale             the roots of the primary coordinate onto 0 to 100
//   peak finding        findPeakTable on the log densities (peak_finder.h)
//   seed densities      the intensity-weighted kernel sum of each seed
//   density peak table  the peaks in the cloud's coordinates and densities
//
// Every floating-point expression is written in the order in which the
// results are defined: changing an operation's order changes results in the
// last bit, and callers rely on bit-for-bit reproducibility.
#ifndef TOLVEK_DENSITY_H
#define TOLVEK_DENSITY_H

#include <algorithm>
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
// sets upperBound[j] (where j's window ends) and returns where q stands
// after the last of them. Given lowerBound, it also sets lowerBound[q] =
// j + 1 right after upperBound[j], the order in which the single walk
// writes, which decides what is left when both are one vector. Given
// reachOf, it keeps reachOf[j] = the reach of j for the kernel sums, which
// would otherwise take both powers again.
inline int walkWindowEnds(const double* x, int n, double p, double m, double b, int first,
                          int last, int q, int* upperBound, int* lowerBound,
                          double* reachOf) {
  for (int j = first; j < last; ++j) {
    const double reach = std::pow(std::pow(x[j], p) + b, m);
    reachOf[j] = reach;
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

// The window ends of all points and the lower range marks.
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
// An interrupt never leaves the caller's vectors half written. reachOf[j]
// receives the reach of every point j.
template <class Work>
void windowEnds(Work& work, const double* x, int n, double p, double m, double b,
                int* upperBound, int* lowerBound, double* reachOf) {
  if (n < 1) return;
  const int chunk = static_cast<int>(work.threading().chunk(kWindowChunk));
  const int chunks = (n - 1) / chunk + 1;
  const std::size_t count = static_cast<std::size_t>(n);
  if (!work.threaded() || chunks == 1 || sharesStorage(upperBound, count, lowerBound, count)) {
    walkWindowEnds(x, n, p, m, b, 0, n, 1, upperBound, lowerBound, reachOf);
  } else {
    std::unique_ptr<int[]> start = scratch<int>(chunks);
    std::unique_ptr<int[]> end = scratch<int>(chunks);
    work.forEachPointUninterrupted(
        n,
        [&](int first, int last) {
          const int k = first / chunk;
          start[k] = first == 0 ? 1 : guessWindowEnd(x, n, p, m, b, first);
          end[k] = walkWindowEnds(x, n, p, m, b, first, last, start[k], upperBound, nullptr,
                                  reachOf);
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
    // The fill gives a mark of 1 the last other mark before it: each chunk
    // finds its own last one, and is then filled from the chunks before.
    const int fillChunk = static_cast<int>(work.threading().chunk(kPointChunk));
    const int fillChunks = (n - 1) / fillChunk + 1;
    std::unique_ptr<int[]> lastMark = scratch<int>(fillChunks);
    work.forEachPointUninterrupted(
        n,
        [&](int first, int last) {
          int mark = 1;
          for (int i = last - 1; i >= first; --i) {
            if (lowerBound[i] != 1) {
              mark = lowerBound[i];
              break;
            }
          }
          lastMark[first / fillChunk] = mark;
        },
        fillChunk);
    for (int k = 1; k < fillChunks; ++k) {
      if (lastMark[k] == 1) lastMark[k] = lastMark[k - 1];
    }
    work.forEachPointUninterrupted(
        n,
        [&](int first, int last) {
          int mark = first == 0 ? 1 : lastMark[first / fillChunk - 1];
          for (int i = first; i < last; ++i) {
            if (lowerBound[i] != 1) {
              mark = lowerBound[i];
            } else {
              lowerBound[i] = mark;
            }
          }
        },
        fillChunk);
    return;
  }
  if (n != 1) {
    for (int i = 1; i < n; ++i) {
      if (lowerBound[i] == 1 && lowerBound[i - 1] != 1) lowerBound[i] = lowerBound[i - 1];
    }
  }
}

// log10(intensity + 1) of the sorted points in [begin, end), the intensity
// of sorted point i being intensity[position[i]] (intensity[i] without
// positions).
inline void logWeights(const double* intensity, const int* position, int begin, int end,
                       double* logWeight) {
  for (int i = begin; i < end; ++i) {
    logWeight[i] = std::log10((position ? intensity[position[i]] : intensity[i]) + 1.0);
  }
}

// What a kernel sum reads besides its coordinates and weights.
struct KernelInputs {
  const double* y;           // secondary coordinates in sorted order
  const int* upperBound;     // window ends
  const int* lowerBound;     // lower range marks
  const double* reach;       // the window sweep's reach of each point, or null
  double logNormalizer;
  double secondaryHalfWidth;
  double sqrtSecondaryHalfWidth;
  double p;                  // 1 / transformPower
  double m;                  // transformPower
  double primaryHalfWidth;
};

inline KernelInputs kernelInputsOf(const double* y, const int* upperBound,
                                   const int* lowerBound, const KernelParameters& kernel) {
  const double m = kernel.transformPower;
  return KernelInputs{y, upperBound, lowerBound, nullptr, kernel.logNormalizer,
                      kernel.secondaryHalfWidth, std::sqrt(kernel.secondaryHalfWidth),
                      1.0 / m, m, kernel.primaryHalfWidth};
}

// The first point of j's run. A lower mark that did not come from the
// window sweep may lie anywhere: the run is kept inside the points.
inline int runFirst(const int* lowerBound, int j) {
  return lowerBound[j] < 1 ? 0 : lowerBound[j] - 1;
}

// The kernel sum of sorted point j: weightAt(k) times the kernel, over the
// points k of j's run whose secondary coordinate lies within the half-width,
// in increasing k; 0 for a point whose window is empty. xAt(k) is the
// sorted primary coordinate of k. The kernel's primary scale is the width
// of j's window, reach - x[j], with the reach the window sweep kept or, if
// none was kept, taken with the sweep's own expression (the same bits).
template <class PrimaryAt, class WeightAt, class KernelCandidates, class Meter,
          class Counter>
double kernelSum(const KernelInputs& in, PrimaryAt&& xAt, WeightAt&& weightAt,
                 const KernelCandidates& candidates, int j, Meter& meter, Counter& counter) {
  if (in.upperBound[j] == in.lowerBound[j]) return 0.0;
  const double c = in.secondaryHalfWidth;
  const double xj = xAt(j);
  const double reach = in.reach ? in.reach[j]
                                : std::pow(std::pow(xj, in.p) + in.primaryHalfWidth, in.m);
  const double sqrtE = std::sqrt(reach - xj);
  const double t = in.logNormalizer - std::log(sqrtE);
  const int first = runFirst(in.lowerBound, j);
  const int last = in.upperBound[j] - 1;
  const double* y = in.y;
  const double yj = y[j];
  const double sqrtC = in.sqrtSecondaryHalfWidth;
  double sum = 0.0;
  candidates.visit(first, last, yj - c, yj + c, meter, counter, [&](int k) {
    counter.kernelEvaluation();
    const double u = (xAt(k) - xj) / sqrtE;
    const double z = (y[k] - yj) / sqrtC;
    const double kernel = std::exp(t - 0.5 * (z * z + u * u));
    sum += weightAt(k) * kernel;
  });
  return sum;
}

// The log-weighted kernel sum of every point j in [begin, end) into
// logDensity[j]; in.reach may be logDensity itself, as each point's reach
// is read before its sum is written. Points of different ranges touch
// disjoint output, so ranges may run on different threads, each with its
// own meter and counter.
// `cancelled()` is asked before each point: a window can hold every point
// of the cloud, so a range of points can take seconds, and a worker whose
// call is being interrupted gives up its range (the sums are then never
// read).
template <class KernelCandidates, class Meter, class Counter, class Cancelled>
void kernelSums(const KernelInputs& in, const double* x, const double* logWeight,
                const KernelCandidates& candidates, int begin, int end, double* logDensity,
                Meter& meter, Counter& counter, Cancelled&& cancelled) {
  auto xAt = [x](int k) { return x[k]; };
  auto weightAt = [logWeight](int k) { return logWeight[k]; };
  for (int j = begin; j < end; ++j) {
    if (cancelled()) return;
    logDensity[j] = kernelSum(in, xAt, weightAt, candidates, j, meter, counter);
  }
}

// Runs body(first, last, meter, counter, cancelled) over chunks of [0, count)
// on the call's threads: on the calling thread alone with its interrupt
// check and the call's counter, or spread over the workers, which leave the
// interrupt check to the calling thread, count nothing and stop at the next
// point once it has cancelled the work.
template <class Work, class InterruptCheck, class Counter, class Body>
void forEachKernelRange(Work& work, InterruptCheck& check, Counter& counter, int count,
                        Body&& body) {
  if (!work.threaded()) {
    InterruptMeter<InterruptCheck> meter(check);
    body(0, count, meter, counter, [] { return false; });
    return;
  }
  const ThreadTeam& team = work.team();
  work.forEachPoint(
      count,
      [&](int first, int last) {
        NoInterruptCheck none;
        InterruptMeter<NoInterruptCheck> meter(none);
        NoCounts uncounted;
        body(first, last, meter, uncounted, [&team] { return team.cancelled(); });
      },
      kKernelChunk);
}

// How the primary coordinates arrive, which decides what the sort has to
// copy: in any order (the sorted keys are a copy), non-decreasing with equal
// keys identical in every bit (the sort only permutes equal keys, so the
// input is its own sorted copy, and only the order of ties has to be found)
// or strictly increasing (the sort leaves every point where it is). NaN
// keys count as any order.
enum class ArrivalOrder { kAny, kSortedWithTies, kStrictlyIncreasing };

// The sorted points that the sort moved away from their input position, in
// increasing order, with the input position of each: in a cloud that arrives
// sorted only tied points move, and ties are few, so this replaces the
// position of every point once the kernel stage has read them.
class MovedPoints {
 public:
  MovedPoints() = default;
  MovedPoints(const int* position, int n) {
    for (int i = 0; i < n; ++i) count_ += position[i] != i;
    at_ = scratch<int>(count_);
    from_ = scratch<int>(count_);
    int k = 0;
    for (int i = 0; i < n; ++i) {
      if (position[i] != i) {
        at_[k] = i;
        from_[k] = position[i];
        ++k;
      }
    }
  }

  // The input position of sorted point k, for k asked in increasing order
  // from `first` on (one reader per point summed).
  class Reader {
   public:
    Reader(const MovedPoints& moved, int first)
        : at_(moved.at_.get()), from_(moved.from_.get()), count_(moved.count_),
          next_(static_cast<int>(std::lower_bound(at_, at_ + count_, first) - at_)) {}
    int operator()(int k) {
      while (next_ < count_ && at_[next_] < k) ++next_;
      return next_ < count_ && at_[next_] == k ? from_[next_] : k;
    }

   private:
    const int* at_;
    const int* from_;
    int count_;
    int next_;
  };

 private:
  int count_ = 0;
  std::unique_ptr<int[]> at_;
  std::unique_ptr<int[]> from_;
};

inline ArrivalOrder arrivalOrderOf(const double* primary, int n) {
  ArrivalOrder order = ArrivalOrder::kStrictlyIncreasing;
  for (int i = 1; i < n; ++i) {
    const double a = primary[i - 1];
    const double b = primary[i];
    if (a < b) continue;
    // Equal keys that differ in their bits are zeros of both signs.
    if (!(a == b) || std::signbit(a) != std::signbit(b)) return ArrivalOrder::kAny;
    order = ArrivalOrder::kSortedWithTies;
  }
  return order;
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

// X[i] from x[i] for i in [begin, end); X may be x itself.
inline void rescaleRoots(const double* x, int begin, int end, double p, const RootScale& root,
                         double* X) {
  for (int i = begin; i < end; ++i) X[i] = (std::pow(x[i], p) - root.offset) * root.scale;
}

// The density peak table, kDensityPeakColumns x P doubles, column-major:
// primary and secondary coordinate of the seed, the high- and low-secondary
// extents, the seed's intensity sum, and the low- and high-primary extents
// on the root scale. peakTable is the peak finder's table over the rescaled
// points X, seedDensity[i] the intensity sum of peak i's seed.
inline void densityPeakTable(const double* peakTable, std::size_t peaks, const double* X,
                             const double* y, const double* seedDensity,
                             const RootScale& root, double* out) {
  for (std::size_t i = 0; i < peaks; ++i) {
    const int s = static_cast<int>(peakTable[i]);
    out[i] = X[s] / root.scale + root.offset;
    out[peaks + i] = y[s];
    out[2 * peaks + i] = peakTable[peaks + i];
    out[3 * peaks + i] = peakTable[2 * peaks + i];
    out[4 * peaks + i] = seedDensity[i];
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
//
// Memory beyond the caller's vectors: the log weights and the log
// densities, the secondary index and, for a cloud that does not arrive
// strictly increasing, the sorted secondary coordinates; one that arrives in
// any order also has its sorted primary coordinates and the input position
// of every point, one that arrives sorted those of its moved ties alone. The
// growths hold the rescaled primary coordinates in place of the log
// weights. The intensity-weighted density is summed at the seeds alone,
// after the growths, from the caller's intensities (for every point before
// them when the seed flags share storage with a bound).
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

  // The sorted cloud: x, y and the input position of each sorted point,
  // copies only where the order of arrival needs them.
  const ArrivalOrder arrival = arrivalOrderOf(primary, n);
  std::unique_ptr<double[]> ownX;  // later the rescaled X
  std::unique_ptr<double[]> ownY;
  std::unique_ptr<int[]> position;
  const double* x = primary;
  const double* y = secondary;
  if (arrival != ArrivalOrder::kStrictlyIncreasing) {
    position = scratch<int>(n);
    if (arrival == ArrivalOrder::kAny) ownX = scratch<double>(n);
    Scans::orderByPrimary(work, primary, n, ownX.get(), position.get());
    if (ownX) x = ownX.get();
    ownY = scratch<double>(n);
    double* sortedY = ownY.get();
    const int* at = position.get();
    work.forEachPoint(n, [=](int first, int last) {
      for (int i = first; i < last; ++i) sortedY[i] = secondary[at[i]];
    });
    y = sortedY;
  }
  // The reaches of the window sweep wait in the log densities' memory,
  // where each point's sum then replaces its reach.
  std::unique_ptr<double[]> logDensity = scratch<double>(n);
  windowEnds(work, x, n, p, m, kernel.primaryHalfWidth, upperBound, lowerBound,
             logDensity.get());

  // The kernel's candidates, which the growths then borrow.
  const typename Scans::KernelCandidates candidates(work, y, n);
  const KernelInputs inputs = kernelInputsOf(y, upperBound, lowerBound, kernel);
  KernelInputs withReaches = inputs;
  withReaches.reach = logDensity.get();
  MovedPoints moved;
  {
    std::unique_ptr<double[]> logWeight = scratch<double>(n);
    const int* at = position.get();
    work.forEachPoint(n, [&](int first, int last) {
      logWeights(intensity, at, first, last, logWeight.get());
    });
    if (arrival == ArrivalOrder::kSortedWithTies) {
      moved = MovedPoints(position.get(), n);
      position.reset();
    }
    // Each point is still summed in increasing k; only the points are
    // spread.
    forEachKernelRange(work, check, counter, n,
                       [&](int first, int last, auto& meter, auto& count, auto&& cancelled) {
                         kernelSums(withReaches, x, logWeight.get(), candidates, first, last,
                                    logDensity.get(), meter, count, cancelled);
                       });
  }

  // The roots are taken again rather than kept from the window sweep: pow
  // gives the same value, and the kernel stage holds one array less. A
  // sorted copy of the keys is rescaled in place (the seeds' sums below then
  // read the sorted keys through the positions); the caller's keys are
  // rescaled into the log weights' memory.
  const RootScale root = rootScaleOf(x, n, p);
  if (!ownX) ownX = scratch<double>(n);
  double* X = ownX.get();
  work.forEachPoint(n, [&](int first, int last) { rescaleRoots(x, first, last, p, root, X); });

  // The intensity-weighted sum of sorted point s, as the log-weighted one
  // was summed: the same run, kernel and order, each sorted point's
  // coordinate and intensity read from the caller's vectors.
  const int* at = position.get();
  auto intensitySum = [&](int s, auto& meter, auto& count) {
    if (arrival == ArrivalOrder::kAny) {
      // The summed points lie anywhere in the caller's vectors: asking for
      // all of them first lets their cache misses overlap. The reference
      // policy sums without it, so that it stays the straightforward scan.
      if (Scans::kThreaded && upperBound[s] != lowerBound[s]) {
        const double c = inputs.secondaryHalfWidth;
        NoInterruptCheck never;
        InterruptMeter<NoInterruptCheck> unmetered(never);
        NoCounts none;
        candidates.visit(runFirst(lowerBound, s), upperBound[s] - 1, y[s] - c, y[s] + c,
                         unmetered, none, [=](int k) {
                           __builtin_prefetch(primary + at[k]);
                           __builtin_prefetch(intensity + at[k]);
                         });
      }
      return kernelSum(inputs, [=](int k) { return primary[at[k]]; },
                       [=](int k) { return intensity[at[k]]; }, candidates, s, meter, count);
    }
    if (arrival == ArrivalOrder::kSortedWithTies) {
      MovedPoints::Reader from(moved, runFirst(lowerBound, s));
      return kernelSum(inputs, [=](int k) { return primary[k]; },
                       [&from, intensity](int k) { return intensity[from(k)]; }, candidates,
                       s, meter, count);
    }
    return kernelSum(inputs, [=](int k) { return primary[k]; },
                     [=](int k) { return intensity[k]; }, candidates, s, meter, count);
  };
  // It is summed at the seeds alone, after the growths, unless the seed
  // flags share storage with the bounds the sums read (one vector passed
  // twice): the growths then overwrite them, and every point is summed
  // before. The work is not counted.
  NoCounts uncounted;
  const std::size_t count = static_cast<std::size_t>(n);
  std::unique_ptr<double[]> everyDensity;
  if (sharesStorage(peakFlags, count, upperBound, count) ||
      sharesStorage(peakFlags, count, lowerBound, count)) {
    everyDensity = scratch<double>(n);
    double* out = everyDensity.get();
    forEachKernelRange(work, check, uncounted, n,
                       [&](int first, int last, auto& meter, auto& counted, auto&& cancelled) {
                         for (int j = first; j < last; ++j) {
                           if (cancelled()) return;
                           out[j] = intensitySum(j, meter, counted);
                         }
                       });
  }

  std::unique_ptr<double[]> peakTable;
  const Cloud rescaled{logDensity.get(), X, y, n};
  typename Scans::Shared shared(rescaled, work, candidates);
  const int peaks = findPeakTableWith<Scans>(
      work, rescaled, peakFlags, growth,
      [&peakTable](std::size_t size) {
        peakTable = scratch<double>(size);
        return peakTable.get();
      },
      counter, &shared);
  logDensity.reset();

  std::unique_ptr<double[]> seedDensity = scratch<double>(static_cast<std::size_t>(peaks));
  {
    const double* seeds = peakTable.get();
    const double* every = everyDensity.get();
    double* out = seedDensity.get();
    forEachKernelRange(work, check, uncounted, peaks,
                       [&](int first, int last, auto& meter, auto& counted, auto&& cancelled) {
                         for (int i = first; i < last; ++i) {
                           if (cancelled()) return;
                           const int s = static_cast<int>(seeds[i]);
                           out[i] = every ? every[s] : intensitySum(s, meter, counted);
                         }
                       });
  }

  double* out = allocateTable(kDensityPeakColumns * static_cast<std::size_t>(peaks));
  densityPeakTable(peakTable.get(), static_cast<std::size_t>(peaks), X, y, seedDensity.get(),
                   root, out);
  return peaks;
}

}  // namespace tolvek

#endif
