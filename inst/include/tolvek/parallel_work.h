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
#ifndef TOLVEK_PARALLEL_WORK_H
#define TOLVEK_PARALLEL_WORK_H

#include <cstddef>
#include <memory>
#include <utility>

#include "common.h"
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
    partitionSort<Order>(key, lo, hi, exchange, meter);
    return;
  }
  // Every queued part is longer than the cutoff and the parts are disjoint.
  const std::size_t capacity = static_cast<std::size_t>(hi - lo + 1) / cutoff + 1;
  std::unique_ptr<SortRange[]> storage = scratch<SortRange>(capacity);
  const int budget = parallelPartitionBudget(hi - lo + 1);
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
    partitionSort<Order>(key, first, last, exchange);
  };
  forkJoin(team, SortRange{lo, hi, 0}, storage.get(), capacity, process, check);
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
