// Region growth on several threads, in waves of seeds that cannot meet.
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
// share a point share a grid square. A wave is assembled on the calling
// thread by taking the unresolved entries in queue order: an entry whose
// squares no earlier entry of this pass has stamped joins the wave; every
// entry stamps its squares, so later entries wait for earlier deferred ones.
// The wave then grows on the workers; each seed's row is kept with its queue
// entry, and the table lists the rows in queue order. Entries whose point is
// already claimed between waves are
// resolved as skipped: a claim by a finished growth is never undone (a
// later withdrawal restores the claim mark it found), and a negative
// intensity stays negative.
//
// Seeds whose reach is not bounded (a limit that is not finite, a radius
// that stalls, parameters the growth guards refuse, a box wider than the
// grid allows) and the seed at index 0 grow alone on the calling thread once
// every earlier entry is resolved and before any later one starts, exactly as
// the sequential loop would, with its checks and their errors.
#ifndef TOLVEK_GROWTH_WAVES_H
#define TOLVEK_GROWTH_WAVES_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common.h"
#include "parallel.h"
#include "parameters.h"
#include "region_growth.h"
#include "scan_ends.h"

namespace tolvek {

// The largest radius that growth from 0 by `step` reaches under `limit`: the
// radius grows only while it is not above the limit, so this is the first
// sum 0 + step + step + ... (rounded as the growth rounds it) that is above
// the limit, or 0 for a negative limit. Not bounded when the limit is NaN or
// +Inf, the step is not a positive finite number, a sum stalls, or more than
// `maxCycles` sums are needed.
struct RadiusReach {
  bool bounded;
  double radius;
};

inline RadiusReach largestRadius(double limit, double step, int maxCycles) {
  if (std::isnan(limit) || limit == kInfinity) return {false, 0.0};
  double r = 0.0;
  if (r > limit) return {true, r};
  if (!(step > 0) || !std::isfinite(step)) return {false, 0.0};
  for (int cycle = 0; !(r > limit); ++cycle) {
    const double next = r + step;
    if (!(next > r) || cycle == maxCycles) return {false, 0.0};
    r = next;
  }
  return {true, r};
}

// Cycles worked through to find the largest radii: the primary one once per
// call, the secondary one per seed (its step differs from seed to seed).
inline constexpr int kPrimaryReachCycles = 1 << 22;
inline constexpr int kSecondaryReachCycles = 1 << 12;

// Indices per block of the grid, and the most cells across the secondary
// coordinate: the grid's stamps take about one byte per point.
inline constexpr int kWaveBlockPoints = 128;
inline constexpr int kWaveMaxCells = 32;

// A reach wider than this many blocks grows alone: stamping it would cost
// more than the growth it could overlap.
inline constexpr int kWaveMaxReachBlocks = 512;

// The drop bound of a seed, widened by far more than the rounding of the
// drops and band edges it bounds can move them.
inline double dropBound(double largestSecondaryRadius, double step) {
  return (largestSecondaryRadius + step) * (1.0 + 1.0 / 1099511627776.0) + 1e-300;
}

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
  int longestScan;  // points of the longer of the seed's two scans
};

// The grid of one call and the reaches of its seeds.
class ReachGrid {
 public:
  // The cells are sized for the widest step a seed can have,
  // maxSecondaryStep; a seed whose reach is wider all the same grows alone.
  ReachGrid(const Cloud& cloud, const CloudFacts& facts, const GrowthParameters& growth)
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
    stamps_.reset(new std::uint32_t[static_cast<std::size_t>(blocks_) * cells_]());
  }

  bool usable() const { return primary_.bounded && facts_.primarySorted; }

  // The reach of seed s, whose secondary step is `step`.
  SeedReach reachOf(int s, double step) const {
    const SeedReach alone{SeedReach::kAlone, 0, 0, 0, 0, 0};
    if (s == 0 || !primary_.bounded || !growthCanEnd(step, growth_)) return alone;
    const double ys = cloud_.secondary[s];
    // A drop from a seed without a finite secondary coordinate is never
    // finite, and a finite band edge holds no such drop.
    const RadiusReach secondary =
        largestRadius(growth_.maxSecondaryRadius, step, kSecondaryReachCycles);
    if (!secondary.bounded) return alone;
    if (!std::isfinite(ys)) return SeedReach{SeedReach::kOwnPointOnly, 0, 0, 0, 0, 0};
    const double bound = dropBound(secondary.radius, step);
    if (!(bound * 1.01 <= cellWidth_)) return alone;
    int low = s;
    int high = s;
    if (s >= 2) {
      int e = s - 1;
      moveLowEnd(cloud_, facts_, s, primary_.radius, e);
      low = e + 1;
    }
    if (s + 1 < cloud_.n) {
      int e = s + 1;
      moveHighEnd(cloud_, facts_, s, primary_.radius, e);
      high = e - 1;
    }
    const int blockFrom = low / kWaveBlockPoints;
    const int blockTo = high / kWaveBlockPoints;
    if (blockTo - blockFrom >= kWaveMaxReachBlocks) return alone;
    const int cell = cellOf(ys);
    const int longestScan = s - low > high - s ? s - low : high - s;
    return SeedReach{SeedReach::kSquares, blockFrom, blockTo, cell > 0 ? cell - 1 : 0,
                     cell + 1 < cells_ ? cell + 1 : cell, longestScan};
  }

  // Stamps the squares of `reach` with `wave`; true when none of them
  // carried that stamp before.
  bool stamp(const SeedReach& reach, std::uint32_t wave) {
    bool free = true;
    for (int b = reach.blockFrom; b <= reach.blockTo; ++b) {
      std::uint32_t* row = stamps_.get() + static_cast<std::size_t>(b) * cells_;
      for (int c = reach.cellFrom; c <= reach.cellTo; ++c) {
        free = free && row[c] != wave;
        row[c] = wave;
      }
    }
    return free;
  }

 private:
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
};

// Members of a wave: enough to keep every worker busy between assemblies,
// out of at most kWaveScanFactor times as many entries looked at.
inline constexpr int kWaveSeedsPerWorker = 64;
inline constexpr int kWaveScanFactor = 32;
// Entries whose reaches are worked out at a time, in assemblies' worth.
inline constexpr int kWavePrepareFactor = 4;
// Seeds a worker takes at a time from the wave, and queue entries at a time
// when the reaches of the next entries are worked out.
inline constexpr std::size_t kWaveSeedsPerChunk = 4;
inline constexpr std::size_t kReachesPerChunk = 256;

// A queue entry with its reach.
struct WaveCandidate {
  int entry;
  SeedReach reach;
};

// Resolves queue entries 0 .. queued - 1 in waves. The job supplies:
//   bool claimed(int entry)          the entry's point reads as claimed now
//   SeedReach reachOf(int entry)     (const, called on workers too)
//   void beforeWave(bool longScans)  the wave's members are about to grow;
//                                    longScans: some reach is longer than
//                                    kDirectScanPoints on a side
//   void grow(int entry, int slot, int worker)
//                                    grows it on a worker
//   void prefetch(int entry, int worker)
//                                    the worker grows that entry next
//   void growAlone(int entry, int slot)
//                                    grows it on the calling thread, with the
//                                    growth guards and the interrupt check
// An entry that is neither grown nor grown alone is no seed. The seeds get
// slots 0, 1, ... in the order they are assembled (not queue order); returns
// the number of seeds. Entry 0 is never passed to claimed(): the first
// entry is a seed without test.
//
// Between waves the workers work out, chunk by chunk, which of the next
// entries are claimed (final: a claim by a finished growth stays) and the
// reaches of the others, which each chunk keeps in order at its start; the
// calling thread then looks only at those, and at each again whether it has
// been claimed since.
template <class Job, class InterruptCheck>
int growInWaves(ThreadTeam& team, const Threading& threading, ReachGrid& grid, int queued,
                 Job& job, InterruptCheck& check) {
  const int target = kWaveSeedsPerWorker * team.slots();
  const int scanLimit = kWaveScanFactor * target;
  // Deferred entries all come from the entries looked at in one assembly,
  // so scanLimit bounds them.
  std::unique_ptr<WaveCandidate[]> pending = scratch<WaveCandidate>(scanLimit);
  std::unique_ptr<WaveCandidate[]> deferred = scratch<WaveCandidate>(scanLimit);
  const int chunk = static_cast<int>(threading.chunk(kReachesPerChunk));
  const int chunksPrepared = (kWavePrepareFactor * scanLimit - 1) / chunk + 1;
  std::unique_ptr<WaveCandidate[]> prepared =
      scratch<WaveCandidate>(static_cast<std::size_t>(chunksPrepared) * chunk);
  std::unique_ptr<int[]> unclaimed = scratch<int>(chunksPrepared);  // per chunk
  std::unique_ptr<int[]> members = scratch<int>(target);
  int pendingCount = 0;
  int fresh = 0;         // entries from here on were never prepared
  int readChunk = 0;     // the prepared chunk and the candidate in it that
  int readAt = 0;        // the next assembly looks at first
  int preparedChunks = 0;
  // Works out the next entries from `fresh` on, on the workers (no growth
  // runs now, so the intensities hold still).
  auto prepare = [&] {
    const int count = queued - fresh < chunksPrepared * chunk ? queued - fresh
                                                              : chunksPrepared * chunk;
    const int from = fresh;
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
            if (entry != 0 && job.claimed(entry)) continue;
            write[k].entry = entry;
            write[k].reach = job.reachOf(entry);
            ++k;
          }
          kept[c] = k;
        },
        check);
    fresh += count;
    preparedChunks = (count - 1) / chunk + 1;
    readChunk = 0;
    readAt = 0;
  };
  std::uint32_t wave = 0;
  int seeds = 0;
  while (pendingCount > 0 || fresh < queued || readChunk < preparedChunks) {
    ++wave;
    int memberCount = 0;
    int deferredCount = 0;
    int scanned = 0;
    int alone = -1;
    bool stopped = false;
    bool longScans = false;
    // Looks at one entry; false once the wave takes no more entries, the
    // entry then left for the next wave unless it is to grow alone.
    auto consider = [&](const WaveCandidate& c) {
      if (memberCount == target || scanned == scanLimit) return false;
      ++scanned;
      if (c.entry != 0 && job.claimed(c.entry)) return true;
      if (c.reach.kind == SeedReach::kAlone) {
        if (memberCount == 0 && deferredCount == 0) {
          alone = c.entry;
        } else {
          deferred[deferredCount++] = c;
        }
        stopped = true;
        return false;
      }
      if (c.reach.kind == SeedReach::kOwnPointOnly || grid.stamp(c.reach, wave)) {
        members[memberCount++] = c.entry;
        longScans = longScans || c.reach.longestScan >= kDirectScanPoints;
      } else {
        deferred[deferredCount++] = c;
      }
      return true;
    };
    int p = 0;
    while (p < pendingCount && consider(pending[p])) ++p;
    if (p < pendingCount) {
      // Entries not looked at keep their place, after the deferred ones.
      if (stopped) ++p;
      for (; p < pendingCount; ++p) deferred[deferredCount++] = pending[p];
    } else {
      for (;;) {
        if (readChunk == preparedChunks) {
          if (fresh == queued) break;
          prepare();
        }
        if (readAt == unclaimed[readChunk]) {
          ++readChunk;
          readAt = 0;
          continue;
        }
        if (!consider(prepared[static_cast<std::size_t>(readChunk) * chunk + readAt])) break;
        ++readAt;
      }
      if (stopped) ++readAt;
    }
    std::swap(pending, deferred);
    pendingCount = deferredCount;

    if (memberCount > 0) {
      job.beforeWave(longScans);
      const int* wave = members.get();
      const int base = seeds;
      team.forEachChunk(
          0, static_cast<std::size_t>(memberCount), threading.chunk(kWaveSeedsPerChunk),
          [&job, wave, base](std::size_t first, std::size_t last, int worker) {
            for (std::size_t k = first; k < last; ++k) {
              if (k + 1 < last) job.prefetch(wave[k + 1], worker);
              job.grow(wave[k], base + static_cast<int>(k), worker);
            }
          },
          check);
      seeds += memberCount;
    }
    if (alone >= 0) job.growAlone(alone, seeds++);
    check();
  }
  return seeds;
}

}  // namespace tolvek

#endif
