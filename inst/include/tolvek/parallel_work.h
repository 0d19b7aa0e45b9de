// The work of one call spread over its threads: loops over the points in
// chunks, and the partition sorts of sort.h with the identical permutation.
//
// After a partition the two parts never touch each other again: each is
// sorted by its own steps, whatever happens to the other, and in whichever
// order or on whichever thread. So the upper levels of the recursion are
// partitioned as usual and the parts above a cutoff are handed to idle
// workers; every part at or below the cutoff is sorted by the sequential
// sort itself. A range that is still long after more partitions than a
// sort of random keys ever needs (the orders that make pivots extreme) is
// handed to the sequential sort too, which bounds their cost.
//
// The first partitions would leave most workers idle while one of them
// walks the whole range, so the ranges longer than a worker's share are
// partitioned by the whole team first (teamPartitionStep), with the
// exchanges of partitionStep: its left scan stops at the keys that do not
// precede the pivot, its right scan at those the pivot does not precede,
// and it exchanges the k-th stop from the left with the k-th from the right
// for as long as the one lies before the other, in the keys as they stood,
// since every exchange touches only positions both scans have passed.
#ifndef TOLVEK_PARALLEL_WORK_H
#define TOLVEK_PARALLEL_WORK_H

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

#include "common.h"
#include "distinct_sort.h"
#include "parallel.h"
#include "policies.h"
#include "sort.h"

namespace tolvek {

// Parts of at most this many keys are sorted on one thread: large enough
// that handing a part over costs nothing next to sorting it.
inline constexpr int kSortPartPoints = 1 << 15;

// Partitions a chain of ranges may take on the workers: twice log2 of the
// keys, which random keys almost never reach.
inline int parallelPartitionBudget(int n) {
  int bits = 0;
  for (; n > 0; n >>= 1) ++bits;
  return 2 * bits;
}

struct SortRange {
  int lo;
  int hi;
  int depth;  // partitions that led to this range
};

// Ranges at least this long may be partitioned by the whole team, into
// this many pieces per worker.
inline constexpr int kTeamPartitionPoints = 1 << 18;
inline constexpr int kTeamPartitionPiecesPerWorker = 16;
// Ranges the team's partitions hand on at most.
inline constexpr int kTeamPartitionRanges = 64;

// Scratch of the team's partitions: per piece, its stops and where the
// right stop it exchanges first lies.
struct TeamPartitionScratch {
  explicit TeamPartitionScratch(int pieces)
      : pieces(pieces), leftBefore(scratch<int>(pieces + 1)),
        rightFrom(scratch<int>(pieces + 1)), firstRight(scratch<int>(pieces)) {}
  int pieces;
  std::unique_ptr<int[]> leftBefore;  // left stops before piece t
  std::unique_ptr<int[]> rightFrom;   // right stops from piece t on
  std::unique_ptr<int[]> firstRight;
};

// partitionStep<Order>(key, lo, hi, exchange) on the team's workers, with
// the same exchanges and the same result. Pieces are counted, the number of
// exchanges K found where the counts of left stops before a position and
// right stops from it cross (K is the largest minimum of the two), then
// each piece exchanges its left stops among the first K with their right
// partners. The scans end at the (K+1)-th stops, or where the other scan's
// last exchange left a stopping key.
template <class Order, class Exchange, class InterruptCheck>
PartitionStep teamPartitionStep(ThreadTeam& team, const double* key, int lo, int hi,
                                Exchange& exchange, TeamPartitionScratch& work,
                                InterruptCheck& check) {
  const int mid = lo + (hi - lo) / 2;
  const double p = key[mid];
  auto leftStop = [p](double v) { return !Order::precedes(v, p); };
  auto rightStop = [p](double v) { return !Order::precedes(p, v); };
  const int pieces = work.pieces;
  const long long length = static_cast<long long>(hi) - lo + 1;
  auto pieceStart = [&](int t) {
    return lo + static_cast<int>(length * t / pieces);
  };
  int* leftBefore = work.leftBefore.get();
  int* rightFrom = work.rightFrom.get();
  team.forEachChunk(
      0, static_cast<std::size_t>(pieces), 1,
      [&](std::size_t first, std::size_t last, int) {
        for (std::size_t t = first; t < last; ++t) {
          int left = 0;
          int right = 0;
          for (int x = pieceStart(static_cast<int>(t)); x < pieceStart(static_cast<int>(t) + 1);
               ++x) {
            left += leftStop(key[x]);
            right += rightStop(key[x]);
          }
          leftBefore[t + 1] = left;
          rightFrom[t] = right;
        }
      },
      check);
  leftBefore[0] = 0;
  rightFrom[pieces] = 0;
  for (int t = 0; t < pieces; ++t) leftBefore[t + 1] += leftBefore[t];
  for (int t = pieces - 1; t >= 0; --t) rightFrom[t] += rightFrom[t + 1];
  const int lefts = leftBefore[pieces];
  const int rights = rightFrom[0];

  // The counts cross within the last piece whose start has no more left
  // stops before it than right stops from it.
  int crossing = 0;
  while (crossing + 1 < pieces && leftBefore[crossing + 1] <= rightFrom[crossing + 1]) {
    ++crossing;
  }
  int exchanges = 0;
  {
    int left = leftBefore[crossing];
    int right = rightFrom[crossing];
    exchanges = std::min(left, right);
    for (int x = pieceStart(crossing); x < pieceStart(crossing + 1); ++x) {
      left += leftStop(key[x]);
      right -= rightStop(key[x]);
      exchanges = std::max(exchanges, std::min(left, right));
    }
  }
  // Where the k-th left stop (from lo) and the k-th right stop (from hi)
  // lie, 1 <= k, in the keys as they stand before the exchanges.
  auto leftAt = [&](int k) {
    const int t = static_cast<int>(std::upper_bound(leftBefore, leftBefore + pieces + 1, k - 1) -
                                   leftBefore) - 1;
    int count = leftBefore[t];
    int x = pieceStart(t);
    for (;; ++x) {
      count += leftStop(key[x]);
      if (count == k) return x;
    }
  };
  auto rightAt = [&](int k) {
    // The last piece t with rightFrom[t] >= k.
    int low = 0;
    int high = pieces - 1;
    while (low < high) {
      const int middle = low + (high - low + 1) / 2;
      if (rightFrom[middle] >= k) low = middle; else high = middle - 1;
    }
    int count = rightFrom[low + 1];
    int x = pieceStart(low + 1) - 1;
    for (;; --x) {
      count += rightStop(key[x]);
      if (count == k) return x;
    }
  };
  PartitionStep step;
  if (exchanges == 0) {
    step = PartitionStep{leftAt(1), rightAt(1)};
  } else {
    const int lastRight = rightAt(exchanges);
    const int lastLeft = leftAt(exchanges);
    step.i = exchanges < lefts ? std::min(leftAt(exchanges + 1), lastRight) : lastRight;
    step.j = exchanges < rights ? std::max(rightAt(exchanges + 1), lastLeft) : lastLeft;
  }
  if (exchanges == 0) return step;

  // Each piece's first right partner, found before any key moves.
  int* firstRight = work.firstRight.get();
  team.forEachChunk(
      0, static_cast<std::size_t>(pieces), 1,
      [&](std::size_t first, std::size_t last, int) {
        for (std::size_t t = first; t < last; ++t) {
          if (leftBefore[t] < exchanges && leftBefore[t + 1] > leftBefore[t]) {
            firstRight[t] = rightAt(leftBefore[t] + 1);
          }
        }
      },
      check);
  team.forEachChunk(
      0, static_cast<std::size_t>(pieces), 1,
      [&](std::size_t first, std::size_t last, int) {
        for (std::size_t t = first; t < last; ++t) {
          const int from = leftBefore[t] + 1;
          const int to = std::min(leftBefore[t + 1], exchanges);
          int x = pieceStart(static_cast<int>(t));
          int r = from <= to ? firstRight[t] : 0;
          for (int k = from; k <= to; ++k) {
            while (!leftStop(key[x])) ++x;
            if (k > from) {
              --r;
              while (!rightStop(key[r])) --r;
            }
            exchange(x, r);
            ++x;
          }
        }
      },
      check);
  return step;
}

// Sorts key[lo..hi] by Order with the permutation of partitionSort, applying
// every exchange through `exchange(i, j)`, which must touch positions i and
// j only. With one thread (or a short range) this is partitionSort itself,
// with the interrupt check; on the workers the parts are sorted without it
// (the calling thread checks meanwhile).
template <class Order, class Exchange, class InterruptCheck>
void parallelPartitionSort(ThreadTeam& team, const Threading& threading, const double* key,
                           int lo, int hi, Exchange& exchange, InterruptCheck& check) {
  const int cutoff = static_cast<int>(threading.chunk(kSortPartPoints));
  if (team.size() == 0 || hi - lo < cutoff) {
    InterruptMeter<InterruptCheck> meter(check);
    partitionSort<Order, DistinctLeaves>(key, lo, hi, exchange, meter);
    return;
  }
  const int budget = parallelPartitionBudget(hi - lo + 1);
  // The ranges longer than a worker's share go through the team's
  // partitions, longest first, as long as they hand on few ranges.
  const int share = std::max(static_cast<int>(threading.chunk(kTeamPartitionPoints)),
                             (hi - lo + 1) / team.size());
  std::unique_ptr<SortRange[]> roots = scratch<SortRange>(kTeamPartitionRanges);
  int rootCount = 1;
  roots[0] = SortRange{lo, hi, 0};
  if (hi - lo + 1 >= share && share >= cutoff) {
    TeamPartitionScratch pieces(kTeamPartitionPiecesPerWorker * team.size());
    for (;;) {
      int longest = 0;
      for (int r = 1; r < rootCount; ++r) {
        if (roots[r].hi - roots[r].lo > roots[longest].hi - roots[longest].lo) longest = r;
      }
      const SortRange range = roots[longest];
      if (range.hi - range.lo + 1 < share || range.depth >= budget ||
          rootCount == kTeamPartitionRanges) {
        break;
      }
      const PartitionStep step =
          teamPartitionStep<Order>(team, key, range.lo, range.hi, exchange, pieces, check);
      roots[longest] = SortRange{range.lo, step.i - 1, range.depth + 1};
      roots[rootCount++] = SortRange{step.j + 1, range.hi, range.depth + 1};
    }
  }
  // Every part queued later is longer than the cutoff, and the parts are
  // disjoint.
  const std::size_t capacity =
      static_cast<std::size_t>(hi - lo + 1) / cutoff + 1 + static_cast<std::size_t>(rootCount);
  std::unique_ptr<SortRange[]> storage = scratch<SortRange>(capacity);
  auto process = [&](const SortRange& range, auto& fork, int) {
    int first = range.lo;
    int last = range.hi;
    int depth = range.depth;
    while (last - first >= cutoff && depth < budget) {
      const PartitionStep step = partitionStep<Order>(key, first, last, exchange);
      ++depth;
      // Hand the shorter part on, keep the longer one.
      if (step.i - 1 - first < last - (step.j + 1)) {
        fork(SortRange{first, step.i - 1, depth});
        first = step.j + 1;
      } else {
        fork(SortRange{step.j + 1, last, depth});
        last = step.i - 1;
      }
    }
    partitionSort<Order, DistinctLeaves>(key, first, last, exchange);
  };
  forkJoin(team, roots.get(), static_cast<std::size_t>(rootCount), storage.get(), capacity,
           process, check);
}

// Points per chunk of a loop whose per-point work is small (copies, powers,
// logarithms): a few hundred microseconds of work per chunk.
inline constexpr int kPointChunk = 1 << 15;

// The call's team, how it may split its work, and the interrupt check of the
// calling thread. With no workers every loop is one call of its body over
// all points, and every sort the sequential one.
template <class InterruptCheck>
class ParallelWork {
 public:
  using Check = InterruptCheck;

  ParallelWork(ThreadTeam& team, const Threading& threading, InterruptCheck& check)
      : team_(team), threading_(threading), check_(check) {}

  ThreadTeam& team() { return team_; }
  const Threading& threading() const { return threading_; }
  InterruptCheck& check() { return check_; }
  bool threaded() const { return team_.size() > 0; }

  // body(first, last) over chunks of [0, n), the interrupt check between
  // waits. Bodies of different chunks must touch disjoint memory.
  template <class Body>
  void forEachPoint(int n, Body&& body, int chunk = kPointChunk) {
    forEach(n, body, chunk, check_);
  }

  // The same for loops that write the caller's vectors, which an interrupt
  // must not leave half written.
  template <class Body>
  void forEachPointUninterrupted(int n, Body&& body, int chunk = kPointChunk) {
    NoInterrupt none;
    forEach(n, body, chunk, none);
  }

  // The permutation of sortWithPositions applied to position[] alone, for
  // a caller that has no use for the sorted keys: by buckets
  // (distinct_sort.h) where the keys are all distinct and finite, which
  // leaves key[] as it was; otherwise by sortWithPositions, which sorts it
  // too. For keys that seldom tie, such as the seeds' densities.
  template <class Order>
  void orderPositions(double* key, int* position, int count) {
    if (orderDistinctKeys<Order>(team_, threading_, key, position, count, check_)) return;
    sortWithPositions<Order>(key, position, count);
  }

  // sortWithPositions of sort.h over key[0..count-1].
  template <class Order>
  void sortWithPositions(double* key, int* position, int count) {
    auto exchange = [key, position](int i, int j) {
      std::swap(key[i], key[j]);
      std::swap(position[i], position[j]);
    };
    parallelPartitionSort<Order>(team_, threading_, key, 0, count - 1, exchange, check_);
  }

  // The same permutation for a key that its exchanges would leave as it is
  // (ordered, equal keys identical): only the positions move.
  template <class Order>
  void sortPositions(const double* key, int* position, int count) {
    auto exchange = [position](int i, int j) { std::swap(position[i], position[j]); };
    parallelPartitionSort<Order>(team_, threading_, key, 0, count - 1, exchange, check_);
  }

 private:
  template <class Body, class Check>
  void forEach(int n, Body& body, int chunk, Check& check) {
    if (n <= 0) return;
    if (!threaded()) {
      body(0, n);
      return;
    }
    team_.forEachChunk(
        0, static_cast<std::size_t>(n), threading_.chunk(static_cast<std::size_t>(chunk)),
        [&body](std::size_t first, std::size_t last, int) {
          body(static_cast<int>(first), static_cast<int>(last));
        },
        check);
  }

  ThreadTeam& team_;
  const Threading& threading_;
  InterruptCheck& check_;
};

}  // namespace tolvek

#endif
