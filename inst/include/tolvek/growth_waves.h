// Region growth on several threads, in levels of seeds that cannot meet.
//
// The growth of a seed reads and writes intensities only at the points it
// examines, and which points those can be follows from the growth rules
// alone: a point is examined only if a scan reaches it (its primary distance
// from the seed is below the primary radius, which never exceeds the largest
// radius the limit allows) and its drop from the seed lies in one of the
// three bands, whose edges never leave [-(Rq + w), Rq + w] for the largest
// secondary radius Rq and the seed's step w. Whether a queue entry is skipped
// depends only on its own point's intensity. So two seeds whose reaches hold
// no common point touch disjoint intensities, and their growths commute: a
// seed may grow as soon as every earlier queue entry whose reach meets its
// own is resolved, and the result is that of the queue taken in order.
//
// The reaches are kept on a grid: blocks of consecutive indices by cells of
// the secondary coordinate at least one reach wide, so a reach covers an
// interval of blocks and at most three adjacent cells, and two reaches that
// share a point share a grid square. Each square keeps the level of the
// last entry that covered it; an entry's level is one above those of its
// squares, and the levels grow in turn (growInWaves). Entries whose point is
// already claimed when their batch is scheduled are resolved as skipped: a
// claim by a finished growth is never undone (a later withdrawal restores
// the claim mark it found), and a negative intensity stays negative.
//
// A seed without a finite secondary coordinate examines no point, and no
// other seed examines its point (see reachOf), so it takes the lowest level
// open. Seeds whose reach is not bounded (a limit that is not finite, a
// radius that stalls, parameters the growth guards refuse, a box wider than
// the grid allows) and the seed at index 0 grow alone on the calling thread
// once every earlier entry is resolved and before any later one starts,
// exactly as the sequential loop would, with its checks and their errors.
#ifndef TOLVEK_GROWTH_WAVES_H
#define TOLVEK_GROWTH_WAVES_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "common.h"
#include "parallel.h"
#include "parameters.h"
#include "region_growth.h"
#include "scan_ends.h"

namespace tolvek {

// Indices per block of the grid, and the most cells across the secondary
// coordinate: the grid's levels take about one byte per point.
inline constexpr int kWaveBlockPoints = 128;
inline constexpr int kWaveMaxCells = 32;

// Blocks whose scan ends are found at a time.
inline constexpr int kReachBlocksPerChunk = 1024;

// A reach wider than this many blocks grows alone: stamping it would cost
// more than the growth it could overlap.
inline constexpr int kWaveMaxReachBlocks = 512;
// So a reach that does not grow alone holds fewer points than this: all that
// its growth can examine, and claim, in a cycle.
inline constexpr int kWaveMaxReachPoints = kWaveMaxReachBlocks * kWaveBlockPoints;

// Where a seed's growth can reach, as grid squares.
struct SeedReach {
  enum Kind {
    kOwnPointOnly,  // examines no point: touches nothing another seed reads
    kSquares,       // blocks blockFrom..blockTo by cells cellFrom..cellTo
    kAlone          // unbounded: grows alone, in queue order
  };
  Kind kind;
  int blockFrom;
  int blockTo;
  int cellFrom;
  int cellTo;
  int longestScan;  // at least the points of the longer of the seed's two scans
  int reachPoints;  // at least the points of both scans
};

// The grid of one call and the reaches of its seeds.
class ReachGrid {
 public:
  // The cells are sized for the widest step a seed can have,
  // maxSecondaryStep; a seed whose reach is wider all the same grows alone.
  // The scan ends of every block are found on the threads of `threads`
  // (the call's ParallelWork).
  template <class Threads>
  ReachGrid(const Cloud& cloud, const CloudFacts& facts, const GrowthParameters& growth,
            Threads& threads)
      : cloud_(cloud), facts_(facts), growth_(growth),
        primary_(largestRadius(growth.maxPrimaryRadius, growth.primaryStep,
                               kPrimaryReachCycles)),
        blocks_((cloud.n + kWaveBlockPoints - 1) / kWaveBlockPoints) {
    const double lowest = facts.lowestSecondary;
    const double range = facts.highestSecondary - lowest;
    cells_ = 1;
    cellWidth_ = kInfinity;
    origin_ = std::isfinite(lowest) ? lowest : 0.0;
    const RadiusReach widest =
        largestRadius(growth.maxSecondaryRadius, growth.maxSecondaryStep, kSecondaryReachCycles);
    if (std::isfinite(range) && range > 0 && widest.bounded) {
      // At least one reach wide, with room for the rounding of the cell
      // arithmetic, and no more cells than kWaveMaxCells.
      double width = dropBound(widest.radius, growth.maxSecondaryStep) * 1.01;
      if (width < range / kWaveMaxCells) width = range / kWaveMaxCells;
      if (std::isfinite(width) && width > 0) {
        cellWidth_ = width;
        const double count = std::floor(range / width) + 1;
        cells_ = count < kWaveMaxCells + 1 ? static_cast<int>(count) : kWaveMaxCells + 1;
      }
    }
    if (usable()) {
      stamps_.reset(new std::uint32_t[static_cast<std::size_t>(blocks_) * cells_]());
      findBlockEnds(threads);
    }
  }

  // Whether the schedule can pay: the scans reach beyond the seed (a
  // largest primary radius of 0 reaches no point of a sorted coordinate),
  // and scan ends are found by search.
  bool usable() const {
    return primary_.bounded && primary_.radius > 0 && facts_.primarySorted;
  }

  // The reach of seed s, whose secondary step is `step`.
  SeedReach reachOf(int s, double step) const {
    const SeedReach alone{SeedReach::kAlone, 0, 0, 0, 0, 0, 0};
    if (s == 0 || !primary_.bounded || !growthCanEnd(step, growth_)) return alone;
    const double ys = cloud_.secondary[s];
    // A drop from a seed without a finite secondary coordinate is never
    // finite, and a finite band edge holds no such drop.
    const RadiusReach secondary =
        largestRadius(growth_.maxSecondaryRadius, step, kSecondaryReachCycles);
    if (!secondary.bounded) return alone;
    if (!std::isfinite(ys)) {
      // Its drops are NaN or infinite, and with a finite step no band holds
      // such a drop, so it examines nothing. A finite step means a finite
      // maxSecondaryStep, under which no seed's step is +Inf, so no seed
      // examines its point either.
      if (!std::isfinite(step)) return alone;
      return SeedReach{SeedReach::kOwnPointOnly, 0, 0, 0, 0, 0, 0};
    }
    const double bound = dropBound(secondary.radius, step);
    if (!(bound * 1.01 <= cellWidth_)) return alone;
    const int block = s / kWaveBlockPoints;
    const int low = blockLow_[block];
    const int high = blockHigh_[block];
    const int blockFrom = low / kWaveBlockPoints;
    const int blockTo = high / kWaveBlockPoints;
    if (blockTo - blockFrom >= kWaveMaxReachBlocks) return alone;
    const int cell = cellOf(ys);
    const int longestScan = s - low > high - s ? s - low : high - s;
    return SeedReach{SeedReach::kSquares, blockFrom, blockTo, cell > 0 ? cell - 1 : 0,
                     cell + 1 < cells_ ? cell + 1 : cell, longestScan, high - low};
  }

  // The level of a seed whose squares are `reach`: one above every level
  // stamped on them and above `grown`, the levels already grown; stamps the
  // squares with it.
  std::uint32_t stamp(const SeedReach& reach, std::uint32_t grown) {
    // Cell by cell, so that the blocks of a reach are adjacent in memory.
    std::uint32_t below = grown;
    for (int c = reach.cellFrom; c <= reach.cellTo; ++c) {
      const std::uint32_t* column = stamps_.get() + static_cast<std::size_t>(c) * blocks_;
      for (int b = reach.blockFrom; b <= reach.blockTo; ++b) {
        below = column[b] > below ? column[b] : below;
      }
    }
    const std::uint32_t level = below + 1;
    for (int c = reach.cellFrom; c <= reach.cellTo; ++c) {
      std::uint32_t* column = stamps_.get() + static_cast<std::size_t>(c) * blocks_;
      std::fill(column + reach.blockFrom, column + reach.blockTo + 1, level);
    }
    return level;
  }

 private:
  // The ends of the scans at the largest primary radius, per block: the
  // lowest point any seed of the block can scan down to and the highest it
  // can scan up to. On a sorted primary coordinate the distances, as
  // rounded, only grow with the seed's distance from a point, so the
  // block's first seed scans down furthest and its last seed up furthest.
  template <class Threads>
  void findBlockEnds(Threads& threads) {
    blockLow_ = scratch<int>(blocks_);
    blockHigh_ = scratch<int>(blocks_);
    const int n = cloud_.n;
    const double radius = primary_.radius;
    threads.forEachPoint(
        blocks_,
        [&](int first, int last) {
          for (int b = first; b < last; ++b) {
            const int from = b * kWaveBlockPoints;
            const int to = n - from < kWaveBlockPoints ? n - 1 : from + kWaveBlockPoints - 1;
            int low = from;
            if (from >= 2) {
              int e = from - 1;
              moveLowEnd(cloud_, facts_, from, radius, e);
              low = e + 1;
            } else {
              low = 0;
            }
            int high = to;
            if (to + 1 < n) {
              int e = to + 1;
              moveHighEnd(cloud_, facts_, to, radius, e);
              high = e - 1;
            }
            blockLow_[b] = low;
            blockHigh_[b] = high;
          }
        },
        kReachBlocksPerChunk);
  }

  int cellOf(double y) const {
    const double t = (y - origin_) / cellWidth_;
    if (!(t > 0)) return 0;
    return t < cells_ - 1 ? static_cast<int>(t) : cells_ - 1;
  }

  const Cloud& cloud_;
  const CloudFacts& facts_;
  const GrowthParameters& growth_;
  RadiusReach primary_;
  int blocks_;
  int cells_;
  double cellWidth_;
  double origin_;
  std::unique_ptr<std::uint32_t[]> stamps_;
  std::unique_ptr<int[]> blockLow_;
  std::unique_ptr<int[]> blockHigh_;
};

// Queue entries whose reaches are worked out, and then scheduled, at a time,
// per worker; the scheduled entries not yet grown are kept for at most
// kWavePoolBatches batches.
inline constexpr int kWaveBatchPerWorker = 2048;
inline constexpr int kWavePoolBatches = 3;
// Seeds a worker takes at a time from a level, and queue entries at a time
// when the reaches of the next entries are worked out.
inline constexpr std::size_t kWaveSeedsPerChunk = 4;
inline constexpr std::size_t kReachesPerChunk = 256;
// Queue entries ahead whose points' intensities are asked for while the
// claims of a batch are looked up: the points lie anywhere in the cloud.
inline constexpr std::size_t kClaimLookahead = 16;
// Seeds per worker that make a level worth growing before more entries are
// scheduled: a narrower lowest level waits for the next batch to widen it.
// Two already pay for the wait where growths are long (a density's seeds,
// whose reaches hold thousands of points); narrower levels on average send
// the batch to the calling thread.
inline constexpr int kWaveLevelSeedsPerWorker = 2;
// A batch whose seeds reach fewer points than this on average grows in
// queue order on the calling thread: such growths cost less than handing
// them to workers level by level.
inline constexpr int kWaveMinReachPoints = 64;
// After a batch that grew in queue order on the calling thread, the next
// kWaveFirstFallbackBatches batches (doubling while the batches keep falling
// back, up to kWaveMaxFallbackBatches) grow in queue order without being
// scheduled: a queue that defeats the schedule once mostly goes on doing so.
inline constexpr int kWaveFirstFallbackBatches = 4;
inline constexpr int kWaveMaxFallbackBatches = 64;

// A queue entry with its reach.
struct WaveCandidate {
  int entry;
  SeedReach reach;
};

// Resolves queue entries 0 .. queued - 1 as the queue taken in order would,
// on the team's workers. The job supplies:
//   bool claimed(int entry)          the entry's point reads as claimed now
//   void prefetchClaim(int entry)    claimed(entry) is asked soon
//   SeedReach reachOf(int entry)     (const, called on workers too)
//   void beforeWave(bool longScans)  seeds are about to grow on workers;
//                                    longScans: some reach is longer than
//                                    kListScanPoints on a side
//   void grow(int entry, int worker) grows it unless it is claimed (entry 0
//                                    is never tested)
//   void prefetch(int entry, int worker)
//                                    the worker grows that entry next
//   void growAlone(int entry)        the same on the calling thread, with the
//                                    growth guards and the interrupt check
//   void growInOrder(int from, int to)
//                                    growAlone for entries from .. to - 1, in
//                                    order, as the sequential loop does
//
// The entries come in batches. The workers first work out, chunk by chunk,
// which entries of the batch are claimed (final: no growth runs meanwhile,
// and a claim by a finished growth stays) and the reaches of the others,
// which each chunk keeps in order at its start. The calling thread then
// gives each remaining entry a level, in queue order: one more than the
// highest level stamped on any of its squares and than every level grown or
// growing so far, and stamps its squares with it. So every earlier entry
// whose reach meets its own has a lower level, and the entries of one level
// have pairwise disjoint reaches: growing the levels in turn, the seeds of
// each at once, gives the result of the queue taken in order. Whether an
// entry is claimed is decided when its level grows, once every entry that
// could claim its point is resolved. Each entry is looked at once, so the
// schedule costs a few stamps per entry.
//
// The levels a batch lets grow are only planned when it has been stamped;
// they grow once the next batch's claims and reaches are worked out, while
// the calling thread stamps that batch (its levels lie above the growing
// ones, as if these had grown already), so the workers never wait for the
// stamps. An entry the next batch keeps may then be claimed by the growing
// levels: it is stamped for nothing, and skipped when its level grows. The
// planned levels grow in one job: a worker takes the seeds of a level a few
// at a time, once every seed of the levels below has grown.
//
// The lowest levels grow while they hold enough seeds to keep the workers
// busy; the levels above wait for the next batch, whose entries fill them
// (an entry that meets no waiting one takes the lowest level). When the
// waiting entries fill the pool, or the queue is through, every level grows;
// if the levels are then too narrow to pay for their waits (a queue along
// the cloud, whose seeds each meet the last), the waiting entries grow in
// queue order on the calling thread instead. The unresolved entries are
// always exactly the waiting, the planned and the unscheduled ones, and
// every resolved entry commutes with each earlier unresolved one, so either
// way the result is the queue's. A batch whose reaches are too short to pay
// for levels, or whose levels are too narrow, grows in queue order on the
// calling thread, and so do the next batches (four, then twice as many each
// time the schedule falls back again), without being scheduled; an entry
// whose reach is not bounded grows alone there too, once every earlier
// entry is resolved.
template <class Job, class InterruptCheck>
void growInWaves(ThreadTeam& team, const Threading& threading, ReachGrid& grid, int queued,
                 Job& job, InterruptCheck& check) {
  const int batch = static_cast<int>(
      threading.chunk(static_cast<std::size_t>(kWaveBatchPerWorker) * team.slots()));
  const int chunk = static_cast<int>(threading.chunk(kReachesPerChunk));
  const int chunksPerBatch = (batch - 1) / chunk + 1;
  const int poolCapacity = kWavePoolBatches * batch;
  // A chunk limit (tests) lowers the thresholds of the schedule as it
  // shortens the chunks, so that small clouds are scheduled in levels too.
  const int levelWidth = static_cast<int>(threading.chunk(
      static_cast<std::size_t>(kWaveLevelSeedsPerWorker) * team.slots()));
  const double minReachPoints = static_cast<double>(threading.chunk(kWaveMinReachPoints));
  const int seedsPerChunk = static_cast<int>(threading.chunk(kWaveSeedsPerChunk));
  std::unique_ptr<WaveCandidate[]> prepared =
      scratch<WaveCandidate>(static_cast<std::size_t>(chunksPerBatch) * chunk);
  std::unique_ptr<int[]> unclaimed = scratch<int>(chunksPerBatch);  // per chunk
  // The waiting entries in queue order with their levels; the planned ones
  // by level, with where each level's entries and seed chunks end.
  std::unique_ptr<int[]> pool = scratch<int>(poolCapacity);
  std::unique_ptr<std::uint32_t[]> levelOf = scratch<std::uint32_t>(poolCapacity);
  std::unique_ptr<int[]> byLevel = scratch<int>(poolCapacity);
  std::unique_ptr<int[]> levelEnd = scratch<int>(static_cast<std::size_t>(poolCapacity) + 1);
  std::unique_ptr<int[]> chunkEnd = scratch<int>(poolCapacity);
  int waiting = 0;
  int planned = 0;          // levels planned, not yet grown
  std::uint32_t grown = 0;  // every level up to this one has grown or is planned
  std::uint32_t top = 0;    // the highest level given
  bool longScans = false;
  int fallbackBatches = kWaveFirstFallbackBatches;  // for the next fallback
  int inOrderBatches = 0;   // batches still to grow in queue order

  auto fallBack = [&] {
    inOrderBatches = fallbackBatches;
    if (fallbackBatches < kWaveMaxFallbackBatches) fallbackBatches *= 2;
  };
  auto growInQueueOrder = [&] {
    for (int k = 0; k < waiting; ++k) job.growAlone(pool[k]);
    waiting = 0;
    grown = top;
    check();
  };
  // Plans the lowest levels: all of them when `everything`, else while they
  // hold levelWidth seeds; keeps the others waiting, in queue order. Levels
  // narrower than that on average grow in queue order instead. Nothing may
  // be planned already.
  auto planLevels = [&](bool everything) {
    if (waiting == 0) return;
    const int levels = static_cast<int>(top - grown);
    if (waiting < static_cast<double>(levelWidth) * levels) {
      growInQueueOrder();
      fallBack();
      return;
    }
    fallbackBatches = kWaveFirstFallbackBatches;
    inOrderBatches = 0;
    // A counting sort by level: afterwards levelEnd[l] ends the entries of
    // level grown + l + 1, which start where level grown + l ends.
    std::fill(levelEnd.get(), levelEnd.get() + levels + 1, 0);
    for (int k = 0; k < waiting; ++k) ++levelEnd[levelOf[k] - grown];
    for (int l = 1; l <= levels; ++l) levelEnd[l] += levelEnd[l - 1];
    for (int k = 0; k < waiting; ++k) byLevel[levelEnd[levelOf[k] - grown - 1]++] = pool[k];
    job.beforeWave(longScans);
    int count = 0;
    int chunks = 0;
    for (int l = 0; l < levels; ++l) {
      const int size = levelEnd[l] - (l > 0 ? levelEnd[l - 1] : 0);
      if (!everything && size < levelWidth) break;
      chunks += size > 0 ? (size - 1) / seedsPerChunk + 1 : 0;
      chunkEnd[l] = chunks;
      ++count;
    }
    const std::uint32_t last = grown + static_cast<std::uint32_t>(count);
    int kept = 0;
    for (int k = 0; k < waiting; ++k) {
      if (levelOf[k] > last) {
        pool[kept] = pool[k];
        levelOf[kept] = levelOf[k];
        ++kept;
      }
    }
    waiting = kept;
    grown = last;
    planned = count;
  };
  // Grows the planned levels on the workers while the calling thread runs
  // alongside(), and returns when both are done.
  auto growPlanned = [&](auto&& alongside) {
    if (planned == 0) {
      alongside();
      return;
    }
    const int levels = planned;
    planned = 0;
    const int chunks = chunkEnd[levels - 1];
    const int* members = byLevel.get();
    const int* ends = levelEnd.get();
    const int* chunkEnds = chunkEnd.get();
    std::atomic<int> next{0};
    std::atomic<int> finished{0};
    auto growChunks = [&](int worker) {
      int l = 0;
      for (;;) {
        if (team.cancelled()) return;
        const int c = next.fetch_add(1, std::memory_order_relaxed);
        if (c >= chunks) return;
        while (chunkEnds[l] <= c) ++l;
        // Chunks are taken in order, so those of the levels below are all
        // taken; a chunk of this level counts as finished only once they
        // are (by the same wait), so the count tells when they have grown.
        const int below = l > 0 ? chunkEnds[l - 1] : 0;
        for (int spins = 0; finished.load(std::memory_order_acquire) < below; ++spins) {
          if (team.cancelled()) return;
          if (spins >= 64) std::this_thread::yield();
        }
        const int first = (l > 0 ? ends[l - 1] : 0) + (c - below) * seedsPerChunk;
        const int end = std::min(first + seedsPerChunk, ends[l]);
        for (int k = first; k < end; ++k) {
          if (k + 1 < end) job.prefetch(members[k + 1], worker);
          job.grow(members[k], worker);
        }
        finished.fetch_add(1, std::memory_order_release);
      }
    };
    team.runOnEveryWorker(growChunks, check, alongside);
  };
  auto nothing = [] {};
  // Resolves every entry scheduled so far.
  auto growEverything = [&] {
    growPlanned(nothing);
    planLevels(true);
    growPlanned(nothing);
  };

  for (int from = 0; from < queued;) {
    const int count = queued - from < batch ? queued - from : batch;
    if (inOrderBatches > 0) {
      // Every earlier entry is resolved first (the fallback grew all that
      // waited, unless an entry growing alone made it in mid-batch).
      growEverything();
      --inOrderBatches;
      job.growInOrder(from, from + count);
      from += count;
      check();
      continue;
    }
    WaveCandidate* out = prepared.get();
    int* kept = unclaimed.get();
    team.forEachChunk(
        0, static_cast<std::size_t>(count), static_cast<std::size_t>(chunk),
        [&job, out, kept, from, chunk](std::size_t first, std::size_t last, int) {
          const int c = static_cast<int>(first) / chunk;
          WaveCandidate* write = out + static_cast<std::size_t>(c) * chunk;
          int k = 0;
          for (std::size_t i = first; i < last; ++i) {
            const int entry = from + static_cast<int>(i);
            if (i + kClaimLookahead < last) job.prefetchClaim(entry + kClaimLookahead);
            if (entry != 0 && job.claimed(entry)) continue;
            write[k].entry = entry;
            write[k].reach = job.reachOf(entry);
            ++k;
          }
          kept[c] = k;
        },
        check);
    const int chunks = (count - 1) / chunk + 1;
    from += count;

    double reachPoints = 0;
    int candidates = 0;
    for (int c = 0; c < chunks; ++c) {
      const WaveCandidate* read = prepared.get() + static_cast<std::size_t>(c) * chunk;
      for (int k = 0; k < unclaimed[c]; ++k) reachPoints += read[k].reach.reachPoints;
      candidates += unclaimed[c];
    }
    if (team.size() == 0 || reachPoints < minReachPoints * candidates) {
      growEverything();
      for (int c = 0; c < chunks; ++c) {
        const WaveCandidate* read = prepared.get() + static_cast<std::size_t>(c) * chunk;
        for (int k = 0; k < unclaimed[c]; ++k) job.growAlone(read[k].entry);
      }
      fallBack();
      check();
      continue;
    }

    // Stamps the candidates from (c, k) on, up to one that grows alone.
    int c = 0;
    int k = 0;
    auto stamp = [&] {
      for (; c < chunks; ++c, k = 0) {
        const WaveCandidate* read = prepared.get() + static_cast<std::size_t>(c) * chunk;
        for (; k < unclaimed[c]; ++k) {
          const WaveCandidate& candidate = read[k];
          if (candidate.reach.kind == SeedReach::kAlone) return;
          const std::uint32_t level = candidate.reach.kind == SeedReach::kOwnPointOnly
                                          ? grown + 1
                                          : grid.stamp(candidate.reach, grown);
          if (level > top) top = level;
          longScans = longScans || candidate.reach.longestScan >= kListScanPoints;
          pool[waiting] = candidate.entry;
          levelOf[waiting] = level;
          ++waiting;
        }
      }
    };
    growPlanned(stamp);
    while (c < chunks) {
      // An entry that grows alone, once every earlier one is resolved.
      growEverything();
      job.growAlone(prepared[static_cast<std::size_t>(c) * chunk + k].entry);
      check();
      ++k;
      stamp();
    }
    planLevels(from == queued || waiting + batch > poolCapacity);
    check();
  }
  growPlanned(nothing);
}

}  // namespace tolvek

#endif
