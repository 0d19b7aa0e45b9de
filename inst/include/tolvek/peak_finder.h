// The peak finder: seeds in order of intensity, one region grown around
// each, and the peak table.
//
// Every point more intense than the threshold is queued, most intense first.
// The first queued point becomes a seed; after each growth the queue is
// passed over to the next point that no region has claimed. Each seed gives
// one row of the table: the seed's index and the extents of its region.
#ifndef TOLVEK_PEAK_FINDER_H
#define TOLVEK_PEAK_FINDER_H

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "common.h"
#include "growth_waves.h"
#include "parallel.h"
#include "parallel_work.h"
#include "parameters.h"
#include "policies.h"
#include "region_growth.h"

namespace tolvek {

// Columns of the peak table.
inline constexpr int kPeakColumns = 5;  // seed index, then the four extents

// Points per thread below which another thread costs more than it saves,
// for the density estimator (whose kernel sums dominate) and for the peak
// finder alone (whose work per point is far smaller). A chunk limit, which
// only tests set, lifts both.
inline constexpr int kDensityPointsPerThread = 1 << 14;
inline constexpr int kPeakPointsPerThread = 1 << 17;

// The threads a call of the core uses: those `threading` allows, but no
// more than one per `pointsPerThread` points, and one for the
// single-threaded reference policy and for counted calls (whose counter is
// one object).
template <class Scans, class Counter>
int threadsFor(const Threading& threading, int n, int pointsPerThread) {
  const bool counted = !std::is_same<Counter, NoCounts>::value;
  if (!Scans::kThreaded || counted) return 1;
  if (threading.chunkLimit != 0) return threading.threads;
  const int useful = n / pointsPerThread;
  if (useful < 2) return 1;
  return threading.threads < useful ? threading.threads : useful;
}

// The growth of the seeds of one call in waves (growth_waves.h) on the
// threads of `work` (parallel_work.h): each seed
// on a worker with that worker's scans and claim storage, its row written at
// the next free slot together with its queue entry; seeds that grow alone on
// the calling thread with the growth guards and the call's interrupt check.
template <class Scans, class Work>
class WaveGrowth {
 public:
  WaveGrowth(Work& work, const Cloud& cloud, const int* queue, int queued, int* peakFlags,
             const GrowthParameters& growth, typename Scans::Shared& shared, ReachGrid& grid,
             int* rows, int* entryOfSlot)
      : work_(work), cloud_(cloud), queue_(queue), queued_(queued), peakFlags_(peakFlags),
        growth_(growth), steps_(growth.maxSecondaryStep), shared_(shared), grid_(grid),
        aloneScans_(cloud, shared, true), aloneMeter_(work.check()), rows_(rows),
        entryOfSlot_(entryOfSlot) {
    const int workers = work.team().slots();
    scans_.reserve(static_cast<std::size_t>(workers));
    claims_.reserve(static_cast<std::size_t>(workers));
    // The first claim storage also serves the growths alone, whose reach
    // is unbounded; a worker's growths stay within kWaveMaxReachPoints
    // points, so the others need no more (on a large cloud, storage for
    // every point on every worker would take more address space than the
    // cloud itself).
    for (int w = 0; w < workers; ++w) {
      scans_.emplace_back(cloud, shared, false);
      claims_.emplace_back(w == 0 || cloud.n < kWaveMaxReachPoints ? cloud.n
                                                                   : kWaveMaxReachPoints);
    }
  }

  // Rows written, one per seed.
  int seeds() const { return nextSlot_.load(std::memory_order_relaxed); }

  bool claimed(int entry) const { return cloud_.intensity[queue_[entry]] < 0; }
  void prefetchClaim(int entry) const { __builtin_prefetch(cloud_.intensity + queue_[entry]); }

  SeedReach reachOf(int entry) const {
    const int s = queue_[entry];
    return grid_.reachOf(s, stepOf(s));
  }

  // A scan longer than kListScanPoints uses the secondary index, which
  // the calling thread builds, on the workers, while no growth runs.
  void beforeWave(bool longScans) {
    if (longScans) shared_.buildIndex(work_);
  }

  void grow(int entry, int worker) {
    if (entry != 0 && claimed(entry)) return;
    NoInterruptCheck none;
    InterruptMeter<NoInterruptCheck> meter(none);
    const std::size_t w = static_cast<std::size_t>(worker);
    growEntry(entry, stepOf(queue_[entry]), scans_[w], claims_[w], meter);
  }

  // Seeds lie anywhere in the cloud: fetching the next one's neighbourhood
  // while this one grows hides the cache misses its growth starts with.
  void prefetch(int entry, int worker) const {
    scans_[static_cast<std::size_t>(worker)].prefetchSeed(queue_[entry]);
  }

  // The workers are idle meanwhile, so their first claim storage is free.
  void growAlone(int entry) {
    if (entry != 0 && claimed(entry)) return;
    const int s = queue_[entry];
    const double step = stepOf(s);
    if (s != 0) checkGrowthEnds(cloud_, s, step, growth_);
    growEntry(entry, step, aloneScans_, claims_[0], aloneMeter_);
  }

  void growInOrder(int from, int to) {
    const int* queue = queue_;
    for (int entry = from; entry < to; ++entry) {
      if (entry != 0 && claimed(entry)) {
        aloneScans_.prefetchWhileSkipping(queue, entry, queued_);
        continue;
      }
      aloneScans_.prefetchBeforeGrowth(queue, entry, queued_);
      growAlone(entry);
    }
  }

 private:
  // With more than 2 * kSpanPoints points every seed computes its own step,
  // so the step depends on the seed alone.
  double stepOf(int s) const {
    SecondaryStep rule = steps_;
    return rule.forSeed(cloud_, s);
  }

  template <class Meter>
  void growEntry(int entry, double step, Scans& scans, ClaimStore& claims, Meter& meter) {
    const int s = queue_[entry];
    const double seedIntensity = cloud_.intensity[s];
    peakFlags_[s] = 1;
    cloud_.intensity[s] = kClaimMark;
    NoCounts uncounted;
    const std::array<int, 4> extentPoints =
        growRegion(cloud_, s, seedIntensity, step, growth_, scans, claims, meter, uncounted);
    // Slots are taken in whatever order the seeds finish; the table sorts
    // them by queue entry.
    const int slot = nextSlot_.fetch_add(1, std::memory_order_relaxed);
    int* row = rows_ + kPeakColumns * static_cast<std::size_t>(slot);
    row[0] = s;
    for (int c = 0; c < 4; ++c) row[c + 1] = extentPoints[c];
    entryOfSlot_[slot] = entry;
  }

  Work& work_;
  const Cloud& cloud_;
  const int* queue_;
  int queued_;
  int* peakFlags_;
  const GrowthParameters& growth_;
  const SecondaryStep steps_;
  typename Scans::Shared& shared_;
  ReachGrid& grid_;
  std::vector<Scans> scans_;
  std::vector<ClaimStore> claims_;
  Scans aloneScans_;
  InterruptMeter<typename Work::Check> aloneMeter_;
  int* rows_;
  int* entryOfSlot_;
  std::atomic<int> nextSlot_{0};
};

// The peak finder on the threads of `work` (parallel_work.h); see
// findPeakTable. `given`, if not null, is the growths' shared state for
// `cloud`, built by the caller.
template <class Scans, class Work, class AllocateTable, class Counter>
int findPeakTableWith(Work& work, const Cloud& cloud, int* peakFlags,
                      const GrowthParameters& growth, AllocateTable&& allocateTable,
                      Counter& counter, typename Scans::Shared* given = nullptr) {
  const int n = cloud.n;

  // The seed queue: positions of the points above the threshold, in index
  // order. Each chunk counts its points, then writes them from where the
  // chunks before it end.
  const int chunk = work.threaded() ? static_cast<int>(work.threading().chunk(kPointChunk))
                                    : (n > 0 ? n : 1);
  const int chunks = n > 0 ? (n - 1) / chunk + 1 : 0;
  std::unique_ptr<int[]> offsets = scratch<int>(static_cast<std::size_t>(chunks) + 1);
  const double threshold = growth.seedThreshold;
  const double* intensity = cloud.intensity;
  work.forEachPoint(
      n,
      [&](int first, int last) {
        int count = 0;
        for (int i = first; i < last; ++i) count += intensity[i] > threshold;
        offsets[first / chunk + 1] = count;
      },
      chunk);
  offsets[0] = 0;
  for (int k = 0; k < chunks; ++k) offsets[k + 1] += offsets[k];
  const int queued = offsets[chunks];
  if (queued == 0) {
    allocateTable(std::size_t(0));
    return 0;
  }
  std::unique_ptr<int[]> queue = scratch<int>(queued);
  {
    std::unique_ptr<double[]> queueIntensity = scratch<double>(queued);
    work.forEachPoint(
        n,
        [&](int first, int last) {
          int q = offsets[first / chunk];
          for (int i = first; i < last; ++i) {
            if (intensity[i] > threshold) {
              queueIntensity[q] = intensity[i];
              queue[q] = i;
              ++q;
            }
          }
        },
        chunk);
    offsets.reset();
    // A point taken as a seed still holds the intensity it was queued with:
    // claims write kClaimMark (and it would then be skipped) and withdrawals
    // restore the exact value. So the queued intensities need not be kept.
    Scans::orderSeeds(work, queueIntensity.get(), queue.get(), queued);
  }

  std::unique_ptr<typename Scans::Shared> ownShared;
  if (!given) ownShared.reset(new typename Scans::Shared(cloud, work));
  typename Scans::Shared& shared = given ? *given : *ownShared;
  // Per peak: the seed and the four points whose coordinates set its
  // extents. Room for every queued point, of which only the peaks' rows are
  // ever touched.
  std::unique_ptr<int[]> rows = scratch<int>(kPeakColumns * static_cast<std::size_t>(queued));
  // Waves fill the rows in the order the seeds finish; the table lists them
  // in queue order.
  std::unique_ptr<int[]> tableOrder;
  int peaks = 0;
  bool grown = false;
  if constexpr (Scans::kThreaded) {
    // Waves need seeds whose steps depend on themselves alone (more than
    // 2 * kSpanPoints points) and scan ends found by search (sorted
    // primary coordinates).
    if (work.threaded() && n > 2 * kSpanPoints && shared.facts().primarySorted) {
      ReachGrid grid(cloud, shared.facts(), growth, work);
      if (grid.usable()) {
        std::unique_ptr<int[]> entryOfSlot = scratch<int>(queued);
        {
          WaveGrowth<Scans, Work> job(work, cloud, queue.get(), queued, peakFlags, growth,
                                      shared, grid, rows.get(), entryOfSlot.get());
          growInWaves(work.team(), work.threading(), grid, queued, job, work.check());
          peaks = job.seeds();
        }
        tableOrder = scratch<int>(peaks);
        for (int r = 0; r < peaks; ++r) tableOrder[r] = r;
        const int* entry = entryOfSlot.get();
        std::sort(tableOrder.get(), tableOrder.get() + peaks,
                  [entry](int a, int b) { return entry[a] < entry[b]; });
        grown = true;
      }
    }
  }
  // Extents as the sides read them, where claims may move the coordinates.
  std::unique_ptr<double[]> readExtents;
  if (!grown) {
    if (Scans::kFollowsWrittenCoordinates) {
      readExtents = scratch<double>(4 * static_cast<std::size_t>(queued));
    }
    Scans scans(cloud, shared, true);
    ClaimStore claims(n);
    InterruptMeter<typename Work::Check> meter(work.check());
    SecondaryStep secondaryStep(growth.maxSecondaryStep);
    for (int cursor = 0; cursor < queued;) {
      const int s = queue[cursor];
      const double seedIntensity = cloud.intensity[s];
      const double step = secondaryStep.forSeed(cloud, s);
      if (s != 0) checkGrowthEnds(cloud, s, step, growth);

      scans.prefetchBeforeGrowth(queue.get(), cursor, queued);
      peakFlags[s] = 1;
      cloud.intensity[s] = kClaimMark;
      double* read = readExtents ? readExtents.get() + 4 * static_cast<std::size_t>(peaks)
                                 : nullptr;
      const std::array<int, 4> extentPoints = growRegion(
          cloud, s, seedIntensity, step, growth, scans, claims, meter, counter, read);
      int* row = rows.get() + kPeakColumns * static_cast<std::size_t>(peaks);
      row[0] = s;
      for (int c = 0; c < 4; ++c) row[c + 1] = extentPoints[c];
      ++peaks;

      // Queued points that a region has claimed (or that were negative from
      // the start) are no seeds.
      ++cursor;
      while (cursor < queued && cloud.intensity[queue[cursor]] < 0) {
        scans.prefetchWhileSkipping(queue.get(), cursor, queued);
        ++cursor;
      }
    }
  }
  queue.reset();

  // The rows read coordinates all over the cloud: they are written on the
  // call's threads, each row by one of them.
  double* out = allocateTable(kPeakColumns * static_cast<std::size_t>(peaks));
  const int* order = tableOrder.get();
  const int* rowsOfSlots = rows.get();
  const double* read = readExtents.get();
  work.forEachPointUninterrupted(peaks, [&](int first, int last) {
    for (int r = first; r < last; ++r) {
      const int slot = order ? order[r] : r;
      const int* row = rowsOfSlots + kPeakColumns * static_cast<std::size_t>(slot);
      out[r] = row[0];
      for (int c = 0; c < 4; ++c) {
        out[static_cast<std::size_t>(c + 1) * peaks + r] =
            read ? read[4 * static_cast<std::size_t>(slot) + c]
                 : extentOf(cloud, c, row[c + 1], row[0]);
      }
    }
  });
  return peaks;
}

// Finds the peaks of `cloud` and writes the peak table: kPeakColumns x P
// doubles, column-major (seed index, high-secondary, low-secondary,
// low-primary, high-primary extent). Claims write kClaimMark into
// cloud.intensity; peakFlags[s] is set to 1 at each seed s.
//
// The table goes into the storage that `allocateTable(count)` returns for
// count = kPeakColumns * P doubles; it is called once, after the call's
// scratch has been released, so the table never adds to the call's peak of
// memory. Returns P.
//
// Scans is a scan policy (scan_policies.h), InterruptCheck and Counter are
// policies (policies.h). The work runs on the threads `threading` allows;
// the results are the same on any number.
template <class Scans, class AllocateTable, class InterruptCheck, class Counter>
int findPeakTable(const Cloud& cloud, int* peakFlags, const GrowthParameters& growth,
                  const Threading& threading, AllocateTable&& allocateTable,
                  InterruptCheck& check, Counter& counter) {
  ThreadTeam team(threadsFor<Scans, Counter>(threading, cloud.n, kPeakPointsPerThread));
  ParallelWork<InterruptCheck> work(team, threading, check);
  return findPeakTableWith<Scans>(work, cloud, peakFlags, growth,
                                  std::forward<AllocateTable>(allocateTable), counter);
}

}  // namespace tolvek

#endif
