// Scan policies: which points a growth scan or a kernel run looks at.
//
// Two policies give identical results to the bit. IndexedScans (the shipped
// one) finds the candidates through the secondary index and skips what no
// active test can hold; FullScans walks every point in index order and is the
// reference the other is checked against. Both visit the points that can pass
// a test in the same order and apply the same tests to them, so every sum and
// every examination happens in the same sequence. A policy is chosen as a
// template argument of findPeakTable or findDensityPeaks; adding one is
// adding one class here with the members below.
//
// The interface of a scan policy `Scans`:
//
//   class Shared
//       Shared(const Cloud& cloud, Threads& threads): what the growths of
//       one peak-finder call over `cloud` share, whose intensities they
//       claim in place; gathered on the threads of `threads`, the call's
//       ParallelWork (parallel_work.h).
//   Scans(const Cloud& cloud, Shared& shared, bool onCallingThread)
//       The scans of one thread of growths. Scans on a worker thread only
//       read what is shared (see growth_waves.h).
//   static constexpr bool kThreaded
//       Whether the call may spread its stages over threads.
//   static constexpr bool kFollowsWrittenCoordinates
//       Whether the scans read every coordinate as it stands when claims
//       also write into the coordinates (one vector passed as intensity and
//       as a coordinate); the peak table then keeps each extent as it was
//       read, not the coordinate its point holds at the end.
//   void start(int s, double w, const GrowthParameters& limits)
//       A growth of seed s, whose secondary step is w, begins.
//   void reach(double rp)
//       The primary radius has grown to rp (never smaller than before).
//   template <class Visit> void scan(int pass, const CycleWindows& w, Visit&& visit)
//       Calls visit(j) for the points of the low (pass 0: j from s - 1 down,
//       never 0) or high (pass 1: j from s + 1 up) scan whose primary
//       distance is below rp, in that order; it may leave out points that
//       lie in no window of an active side.
//   bool exhausted(const Side* sides, double rp, double rq, double w,
//                  const GrowthParameters& limits)
//       True when no later cycle of this growth can examine a point.
//   void prefetchBeforeGrowth(const int* queue, int cursor, int queued)
//   void prefetchWhileSkipping(const int* queue, int cursor, int queued)
//   void prefetchSeed(int s)
//       Hints to the memory system ahead of the seeds still queued.
//   static void orderSeeds(Threads& threads, double* intensity, int* position,
//                          int count)
//       Sorts the seed queue, most intense first (the permutation of
//       sortTwoRowsDescending); the intensities need not survive.
//   static void orderByPrimary(Threads& threads, const double* primary, int n,
//                              double* x, int* position)
//       The permutation of sortFourRowsAscending on the primary key:
//       position[i] is the input index of the i-th sorted point, and x
//       receives the sorted keys. With x null the keys must be
//       non-decreasing with equal keys identical (keysStayInPlace): the
//       sort's exchanges then only swap equal keys, so `primary` is read as
//       the sorted keys and only the positions move. Threads is the call's
//       ParallelWork (parallel_work.h); both sorts are interrupted through
//       its check, as the growths are.
//   class KernelCandidates
//       KernelCandidates(Threads& threads, const double* y, int n), built
//       once per call on its threads and then only read; visit(first, last,
//       yLow, yHigh, meter, counter, add) calls add(k) for every k in
//       first..last with yLow <= y[k] <= yHigh, in increasing k.
//   Shared(const Cloud& cloud, Threads& threads, const KernelCandidates& kernel)
//       The growths' shared state for a cloud whose secondary coordinates
//       are the kernel's y: it may use what the kernel built, which
//       outlives it.
#ifndef TOLVEK_SCAN_POLICIES_H
#define TOLVEK_SCAN_POLICIES_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "common.h"
#include "parallel_work.h"
#include "parameters.h"
#include "region_growth.h"
#include "scan_ends.h"
#include "secondary_index.h"
#include "sort.h"

namespace tolvek {

// The indexed scans of a call's growths. Each scan end is carried from
// cycle to cycle and only moves outward (scan_ends.h): a growth walks the
// primary coordinate once, not once per cycle.
//
// A short scan keeps, per growth, the list of its points whose drop from the
// seed lies within the seed's drop bound (dropBound): no band of any cycle
// holds a point outside it. Each point is tested once, when the scan's end
// first passes it, and appended in scan order (the ends only move outward),
// so every cycle visits the listed points alone, in the order of the scan.
// A scan that outgrows the list goes over to the secondary index.
class IndexedScans {
 public:
  static constexpr bool kThreaded = true;
  static constexpr bool kFollowsWrittenCoordinates = false;

  // The facts about the cloud, and the secondary index, built when a scan
  // first needs it, so clouds whose scans are all short never pay for it.
  // Scans on workers only read it: the index is built from the calling
  // thread (on the workers, before growths that can need it start there, or
  // by the scan that first needs it on the calling thread).
  class KernelCandidates;

  class Shared {
   public:
    template <class Threads>
    Shared(const Cloud& cloud, Threads& threads)
        : cloud_(cloud), facts_(cloud, piecesOn(threads)) {}
    // The kernel's index is the one the growths would build when it covers
    // the same coordinates; the density estimator reads it again after the
    // growths, so it is borrowed.
    template <class Threads>
    Shared(const Cloud& cloud, Threads& threads, const KernelCandidates& kernel)
        : Shared(cloud, threads) {
      if (kernel.y_ == cloud.secondary && kernel.n_ == cloud.n) {
        index_ = kernel.index_.get();
      }
    }
    const CloudFacts& facts() const { return facts_; }
    bool hasIndex() const { return index_ != nullptr; }
    void buildIndex() {
      if (!index_) {
        own_.reset(new SecondaryIndex(cloud_.secondary, cloud_.n));
        index_ = own_.get();
      }
    }
    template <class Threads>
    void buildIndex(Threads& threads) {
      if (!index_) {
        own_.reset(new SecondaryIndex(cloud_.secondary, cloud_.n, piecesOn(threads)));
        index_ = own_.get();
      }
    }
    const SecondaryIndex* index() const { return index_; }

   private:
    const Cloud& cloud_;
    const CloudFacts facts_;
    std::unique_ptr<SecondaryIndex> own_;
    const SecondaryIndex* index_ = nullptr;
  };

  IndexedScans(const Cloud& cloud, Shared& shared, bool onCallingThread)
      : cloud_(cloud), shared_(shared), facts_(shared.facts()),
        onCallingThread_(onCallingThread) {
    // One more entry than a list holds: appending writes before it counts.
    for (auto& list : listed_) list = scratch<int>(kListScanPoints + 1);
  }

  void start(int s, double w, const GrowthParameters& limits) {
    s_ = s;
    end_[0] = s - 1;  // low scan: j > end_[0] are inside; 0 is never reached
    end_[1] = s + 1;  // high scan: j < end_[1] are inside
    statsReady_ = false;
    windowsCycle_ = -1;
    // Unbounded (or NaN) radii list every point whose drop is a number.
    const RadiusReach secondary =
        largestRadius(limits.maxSecondaryRadius, w, kSecondaryReachCycles);
    const double bound = secondary.bounded ? dropBound(secondary.radius, w) : kInfinity;
    dropLimit_ = std::isnan(bound) ? kInfinity : bound;
    for (int pass = 0; pass < 2; ++pass) {
      listing_[pass] = true;
      listCount_[pass] = 0;
    }
    testedTo_[0] = s - 1;  // low scan: j > testedTo_[0] are tested
    testedTo_[1] = s + 1;  // high scan: j < testedTo_[1] are tested
  }

  // Moves both ends to where the scans with radius rp end.
  void reach(double rp) {
    if (s_ >= 2) moveLowEnd(cloud_, facts_, s_, rp, end_[0]);
    if (s_ + 1 < cloud_.n) moveHighEnd(cloud_, facts_, s_, rp, end_[1]);
  }

  // Visits, in scan order, the points of the low (pass 0) or high (pass 1)
  // scan that lie in a window of an active side: every point of a short scan.
  template <class Visit>
  void scan(int pass, const CycleWindows& windows, Visit&& visit) {
    const int first = pass == 0 ? end_[0] + 1 : s_ + 1;
    const int last = pass == 0 ? s_ - 1 : end_[1] - 1;
    if (first > last || examinesNothing(windows.seedSecondary, windows.step)) return;
    if (listing_[pass] && last - first < kListScanPoints) {
      const int count = extendList(pass);
      const int* list = listed_[pass].get();
      for (int k = 0; k < count; ++k) visit(list[k]);
      return;
    }
    listing_[pass] = false;
    if (last - first < kDirectScanPoints) {
      if (pass == 0) {
        for (int j = last; j >= first; --j) visit(j);
      } else {
        for (int j = first; j <= last; ++j) visit(j);
      }
      return;
    }
    if (!shared_.hasIndex()) {
      // Workers' growths never get here unless the index was built for them.
      if (!onCallingThread_) {
        throw std::logic_error("a growth on a worker needs the secondary index");
      }
      shared_.buildIndex();
    }
    const SecondaryIndex* index = shared_.index();
    if (windowsCycle_ != windows.cycle) {
      // The buckets of the three windows, found once per cycle.
      windowsCycle_ = windows.cycle;
      const double ys = windows.seedSecondary;
      highWindow_ = index->bucketsForDrop(ys, windows.negRq, windows.highBandEdge,
                                           windowFrom_[0], windowTo_[0]);
      lowWindow_ = index->bucketsForDrop(ys, windows.lowBandEdge, windows.rq,
                                          windowFrom_[1], windowTo_[1]);
      boxWindow_ = index->bucketsForDrop(ys, windows.negRq, windows.rq,
                                          windowFrom_[2], windowTo_[2]);
    }
    BucketRanges ranges;
    if (windows.highActive && highWindow_) ranges.add(windowFrom_[0], windowTo_[0]);
    if (windows.lowActive && lowWindow_) ranges.add(windowFrom_[1], windowTo_[1]);
    if (windows.primaryActive[pass] && boxWindow_) ranges.add(windowFrom_[2], windowTo_[2]);
    if (pass == 0) {
      candidatesDescending(*index, ranges, first, last, visit);
    } else {
      candidatesAscending(*index, ranges, first, last, visit);
    }
  }

  // True when no later cycle can examine any point (see growRegion). The
  // radii never shrink, so a side's test can hold in a later cycle only
  // within bounds that this cycle's radii and the radius caps give: a band
  // moves outward while its radius grows and stays where it is once the
  // radius has passed its limit. A side that met a claimed point stops at the
  // start of the next cycle and examines nothing more.
  bool exhausted(const Side* sides, double rp, double rq, double w,
                 const GrowthParameters& limits) {
    auto open = [](const Side& side) { return side.active && !side.collided; };
    const bool highOpen = open(sides[kHighSecondary]);
    const bool lowOpen = open(sides[kLowSecondary]);
    const bool primaryOpen[2] = {open(sides[kLowPrimary]), open(sides[kHighPrimary])};
    if (!highOpen && !lowOpen && !primaryOpen[0] && !primaryOpen[1]) return true;

    const double* p = cloud_.primary;
    const double ps = p[s_];
    const double ys = cloud_.secondary[s_];
    if (examinesNothing(ys, w)) return true;
    // A radius past its limit keeps its value; one within it grows, at most
    // to the limit plus its step (rounding is monotone).
    const bool primaryStopped = rp > limits.maxPrimaryRadius;
    const bool secondaryStopped = rq > limits.maxSecondaryRadius;
    const double rpCap = limits.maxPrimaryRadius + limits.primaryStep;
    const double rqReach = secondaryStopped ? rq : limits.maxSecondaryRadius + w;
    // A scan is closed when its end can never move again: the points it
    // reaches now are all it will ever reach.
    const bool closed[2] = {
        s_ < 2 || end_[0] == 0 || primaryStopped || !(ps - p[end_[0]] < rpCap),
        s_ + 1 >= cloud_.n || end_[1] == cloud_.n || primaryStopped ||
            !(p[end_[1]] - ps < rpCap)};

    const double highEdge = w - rq;  // high-secondary band, dq <= w - Rq: moves down
    const double lowEdge = rq - w;   // low-secondary band, dq >= Rq - w: moves up
    const double primaryEdge = rp - limits.primaryStep;  // primary bands: move out
    if (!(closed[0] && closed[1])) {
      // A scan still opening can bring points into a primary side's band.
      if (primaryOpen[0] || primaryOpen[1]) return false;
      // Bounds over the whole cloud. With finite radii and steps only finite
      // drops can pass the secondary tests; otherwise growth goes on until
      // the scans close, which the cloud's extent bounds.
      if (!std::isfinite(ys) || !std::isfinite(w) || !std::isfinite(rq) ||
          !std::isfinite(rqReach)) {
        return false;
      }
      const double lowest = facts_.lowestSecondary;
      const double highest = facts_.highestSecondary;
      if (!(highest >= lowest)) return true;  // no finite secondary coordinate
      if (highOpen && ys - highest <= highEdge && ys - lowest > -rqReach) return false;
      if (lowOpen && ys - lowest >= lowEdge && ys - highest < rqReach) return false;
      return true;
    }
    // Both scans closed: the drops and distances of the points they reach,
    // within the secondary reach, decide exactly.
    if (!statsReady_ || statsForStoppedSecondary_ != secondaryStopped) {
      gatherStats(rqReach, secondaryStopped);
    }
    if (highOpen && nearestDropAbove_ <= highEdge) return false;
    if (lowOpen && nearestDropBelow_ >= lowEdge) return false;
    for (int pass = 0; pass < 2; ++pass) {
      if (primaryOpen[pass] && farthest_[pass] >= primaryEdge) return false;
    }
    return true;
  }

  // Seeds come in order of intensity, scattered over the cloud, so the
  // growth of each one starts with cache misses. Fetching the next seed's
  // neighbourhood while the current one grows overlaps them.
  void prefetchBeforeGrowth(const int* queue, int cursor, int queued) const {
    if (cursor + 1 < queued) prefetchNeighbourhood(queue[cursor + 1]);
    prefetchWhileSkipping(queue, cursor, queued);
  }
  void prefetchWhileSkipping(const int* queue, int cursor, int queued) const {
    if (cursor + kSeedLookahead < queued) {
      __builtin_prefetch(cloud_.intensity + queue[cursor + kSeedLookahead]);
    }
  }
  void prefetchSeed(int s) const { prefetchNeighbourhood(s); }

  // A queue of positions put in the order of its key: the same permutation
  // as the two-row sort, with no companion row of doubles. A density's
  // seeds seldom tie, and then go through buckets; the key is not needed
  // afterwards, in whatever order it is left.
  template <class Threads>
  static void orderSeeds(Threads& threads, double* intensity, int* position, int count) {
    threads.template orderPositions<Descending>(intensity, position, count);
  }

  // The permutation depends on the key alone: the key is sorted with the
  // positions only, no companion rows.
  template <class Threads>
  static void orderByPrimary(Threads& threads, const double* primary, int n, double* x,
                             int* position) {
    threads.forEachPoint(n, [=](int first, int last) {
      for (int i = first; i < last; ++i) {
        if (x) x[i] = primary[i];
        position[i] = i;
      }
    });
    if (x) {
      threads.template sortWithPositions<Ascending>(x, position, n);
    } else {
      threads.template sortPositions<Ascending>(primary, position, n);
    }
  }

  // The secondary test sorts a block's candidates without a branch; the
  // survivors are then handed on in increasing k.
  class KernelCandidates {
   public:
    template <class Threads>
    KernelCandidates(Threads& threads, const double* y, int n)
        : y_(y), n_(n), index_(new SecondaryIndex(y, n, piecesOn(threads))) {}
    template <class Meter, class Counter, class Add>
    void visit(int first, int last, double yLow, double yHigh, Meter& meter,
               Counter& counter, Add&& add) const {
      BucketRanges ranges;
      int from, to;
      if (index_->bucketsBetween(yLow, yHigh, from, to)) ranges.add(from, to);
      candidateBlocksAscending(*index_, ranges, first, last, [&](std::uint64_t m, int base) {
        // The candidates are counted as they are taken: a population count
        // is a library call where the processor's instruction is not
        // assumed.
        int inside[kBlockPoints];
        int candidates = 0;
        int count = 0;
        for (; m; m &= m - 1) {
          const int k = base + __builtin_ctzll(m);
          counter.kernelVisit();
          ++candidates;
          inside[count] = k;
          count += (yLow <= y_[k]) & (y_[k] <= yHigh);
        }
        meter.tick(candidates);
        for (int i = 0; i < count; ++i) add(inside[i]);
      });
    }

   private:
    friend class Shared;
    const double* y_;
    int n_;
    std::unique_ptr<SecondaryIndex> index_;
  };

 private:
  // The pieces of a gathering spread over the threads, one at a time.
  template <class Threads>
  static auto piecesOn(Threads& threads) {
    return [&threads](int pieces, auto&& body) { threads.forEachPoint(pieces, body, 1); };
  }

  // A seed without a finite secondary coordinate has drops that are NaN or
  // infinite. With a finite step w no test of any cycle holds such a drop:
  // the high band needs dq <= w - Rq, below +Inf, and -Rq < dq, above -Inf;
  // the low band needs dq < Rq, below +Inf, and dq >= Rq - w, above -Inf;
  // the primary bands need both -Rq < dq and dq < Rq.
  static bool examinesNothing(double seedSecondary, double step) {
    return !std::isfinite(seedSecondary) && std::isfinite(step);
  }

  void prefetchNeighbourhood(int t) const {
    for (int offset = -kPrefetchReach; offset <= kPrefetchReach; offset += kDoublesPerLine) {
      const int j = t + offset;
      if (j < 0 || j >= cloud_.n) continue;
      __builtin_prefetch(cloud_.primary + j);
      __builtin_prefetch(cloud_.secondary + j);
      __builtin_prefetch(cloud_.intensity + j);
    }
    // Where the seed's secondary step reads its span.
    if (t >= kSpanPoints) __builtin_prefetch(cloud_.primary + t - kSpanPoints);
    if (t + kSpanPoints < cloud_.n) __builtin_prefetch(cloud_.primary + t + kSpanPoints);
    if (shared_.hasIndex()) shared_.index()->prefetch(t >> kBlockShift);
  }

  // Appends the points between the last tested one and the scan's end whose
  // drop lies within the bound, in scan order, without a branch per point.
  // Returns the length of the list.
  int extendList(int pass) {
    const double* y = cloud_.secondary;
    const double ys = y[s_];
    const double low = -dropLimit_;
    const double high = dropLimit_;
    int* list = listed_[pass].get();
    int count = listCount_[pass];
    if (pass == 0) {
      for (int j = testedTo_[0]; j > end_[0]; --j) {
        const double dq = ys - y[j];
        list[count] = j;
        count += (dq >= low) & (dq <= high);
      }
      testedTo_[0] = end_[0];
    } else {
      for (int j = testedTo_[1]; j < end_[1]; ++j) {
        const double dq = ys - y[j];
        list[count] = j;
        count += (dq >= low) & (dq <= high);
      }
      testedTo_[1] = end_[1];
    }
    listCount_[pass] = count;
    return count;
  }

  // Over the points the scans reach now, which are all they will ever reach
  // once both ends are closed: the smallest drop above -reach, the largest
  // drop below reach, and per scan the largest primary distance of a point
  // whose drop lies strictly within the reach. NaN where no point qualifies,
  // so that no comparison with a band edge holds.
  void gatherStats(double reach, bool secondaryStopped) {
    const double* p = cloud_.primary;
    const double* y = cloud_.secondary;
    const double ps = p[s_];
    const double ys = y[s_];
    const double none = std::numeric_limits<double>::quiet_NaN();
    nearestDropAbove_ = none;
    nearestDropBelow_ = none;
    farthest_[0] = none;
    farthest_[1] = none;
    auto note = [&](int j, double dp, double& farthest) {
      const double dq = ys - y[j];
      if (dq > -reach && !(dq >= nearestDropAbove_)) nearestDropAbove_ = dq;
      if (dq < reach && !(dq <= nearestDropBelow_)) nearestDropBelow_ = dq;
      if (-reach < dq && dq < reach && !(dp <= farthest)) farthest = dp;
    };
    if (s_ >= 2) {
      for (int j = s_ - 1; j > end_[0]; --j) note(j, ps - p[j], farthest_[0]);
    }
    if (s_ + 1 < cloud_.n) {
      for (int j = s_ + 1; j < end_[1]; ++j) note(j, p[j] - ps, farthest_[1]);
    }
    statsReady_ = true;
    statsForStoppedSecondary_ = secondaryStopped;
  }

  const Cloud& cloud_;
  Shared& shared_;
  const CloudFacts& facts_;
  bool onCallingThread_;
  // Per scan: the listed points, how many, whether the scan still lists,
  // and where its testing has got to.
  std::unique_ptr<int[]> listed_[2];
  int listCount_[2] = {0, 0};
  bool listing_[2] = {false, false};
  int testedTo_[2] = {0, 0};
  double dropLimit_ = 0.0;
  int windowsCycle_ = -1;
  bool highWindow_ = false;
  bool lowWindow_ = false;
  bool boxWindow_ = false;
  int windowFrom_[3] = {0, 0, 0};
  int windowTo_[3] = {0, 0, 0};
  int s_ = 0;
  int end_[2] = {0, 0};
  bool statsReady_ = false;
  bool statsForStoppedSecondary_ = false;
  double nearestDropAbove_ = 0.0;
  double nearestDropBelow_ = 0.0;
  double farthest_[2] = {0.0, 0.0};
};

// The reference scans: every point of each scan, in scan order, and the
// straightforward row sorts.
class FullScans {
 public:
  // The reference runs on the calling thread alone.
  static constexpr bool kThreaded = false;
  static constexpr bool kFollowsWrittenCoordinates = true;

  class KernelCandidates;

  class Shared {
   public:
    template <class Threads>
    Shared(const Cloud&, Threads&) {}
    template <class Threads>
    Shared(const Cloud&, Threads&, const KernelCandidates&) {}
  };

  FullScans(const Cloud& cloud, Shared&, bool) : cloud_(cloud) {}
  void start(int s, double, const GrowthParameters&) { s_ = s; }
  void reach(double rp) { rp_ = rp; }
  template <class Visit>
  void scan(int pass, const CycleWindows&, Visit&& visit) const {
    const double* primary = cloud_.primary;
    const double ps = primary[s_];
    if (pass == 0) {
      for (int j = s_ - 1; j >= 1 && ps - primary[j] < rp_; --j) visit(j);
    } else {
      for (int j = s_ + 1; j < cloud_.n && primary[j] - ps < rp_; ++j) visit(j);
    }
  }
  bool exhausted(const Side*, double, double, double, const GrowthParameters&) const {
    return false;
  }
  void prefetchBeforeGrowth(const int*, int, int) const {}
  void prefetchWhileSkipping(const int*, int, int) const {}
  void prefetchSeed(int) const {}

  template <class Threads>
  static void orderSeeds(Threads& threads, double* intensity, int* position, int count) {
    std::unique_ptr<double[]> positionRow = scratch<double>(count);
    for (int q = 0; q < count; ++q) positionRow[q] = position[q];
    double* rows[2] = {intensity, positionRow.get()};
    sortTwoRowsDescending(rows, 0, count - 1, threads.check());
    for (int q = 0; q < count; ++q) position[q] = static_cast<int>(positionRow[q]);
  }

  // The straightforward sort of the rows, the keys always among them.
  template <class Threads>
  static void orderByPrimary(Threads& threads, const double* primary, int n, double* x,
                             int* position) {
    std::unique_ptr<double[]> ownKey = x ? nullptr : scratch<double>(n);
    double* key = x ? x : ownKey.get();
    std::unique_ptr<double[]> positionRow = scratch<double>(n);
    for (int i = 0; i < n; ++i) {
      key[i] = primary[i];
      positionRow[i] = i;
    }
    double* rows[2] = {key, positionRow.get()};
    sortRows<Ascending, 2>(rows, 0, n - 1, threads.check());
    for (int i = 0; i < n; ++i) position[i] = static_cast<int>(positionRow[i]);
  }

  class KernelCandidates {
   public:
    template <class Threads>
    KernelCandidates(Threads&, const double* y, int) : y_(y) {}
    template <class Meter, class Counter, class Add>
    void visit(int first, int last, double yLow, double yHigh, Meter& meter,
               Counter& counter, Add&& add) const {
      for (int k = first; k <= last; ++k) {
        meter.tick();
        counter.kernelVisit();
        if (yLow <= y_[k] && y_[k] <= yHigh) add(k);
      }
    }

   private:
    const double* y_;
  };

 private:
  const Cloud& cloud_;
  int s_ = 0;
  double rp_ = 0.0;
};

}  // namespace tolvek

#endif
