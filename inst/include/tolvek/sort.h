// Parallel-array partition sorts.
//
// Both callers depend on the exact permutation these sorts produce, ties and
// NaN keys included: the seed order of the peak finder and the sweep order of
// the density estimator. The partition is therefore fixed (pivot, scans and
// exchanges), and every variant below applies the same permutation; they
// differ only in what travels with the keys.
#ifndef TOLVEK_SORT_H
#define TOLVEK_SORT_H

#include <algorithm>
#include <utility>

#include "partition_tree.h"
#include "policies.h"

namespace tolvek {

struct Descending {
  static bool precedes(double x, double p) { return x > p; }
};
struct Ascending {
  static bool precedes(double x, double p) { return x < p; }
};

// Parts lo..i-1 and j+1..hi that one partition leaves; the elements
// between them (at most one) are in place.
struct PartitionStep {
  int i;
  int j;
};

// One Hoare-style partition of key[lo..hi] (lo < hi) around its middle
// element. The permutation of equal keys (and of NaN keys) is part of the
// contract, so neither the pivot choice nor the scans may change.
// `exchange(i, j)` swaps whatever travels with the keys, the keys included.
template <class Order, class Exchange>
PartitionStep partitionStep(const double* key, int lo, int hi, Exchange& exchange) {
  const int m = lo + (hi - lo) / 2;
  const double p = key[m];
  int i = lo;
  int j = hi + 1;
  for (;;) {
    while (Order::precedes(key[i], p)) ++i;
    --j;
    while (Order::precedes(p, key[j])) --j;
    if (i >= j) break;
    exchange(i, j);
    ++i;
  }
  return PartitionStep{i, j};
}

// Leaves a range to the partitions: the straightforward sort.
struct PartitionLeaves {
  template <class Order, class Exchange>
  static bool sortLeaf(const double*, int, int, Exchange&) {
    return false;
  }
};

// Ranges up to this long whose keys are distinct are sorted at once.
inline constexpr int kLeafKeys = 32;

// Sorts a short range whose keys are distinct by insertion, and applies the
// order through exchanges. The partitions of a range move its keys only
// within it, and distinct keys have one sorted order, so this ends where
// they would end. Where two keys of the range tie, or one is NaN, nothing
// moves and the partitions go on.
struct DistinctLeaves {
  template <class Order, class Exchange>
  static bool sortLeaf(const double* key, int lo, int hi, Exchange& exchange) {
    const int n = hi - lo + 1;
    if (n > kLeafKeys) return false;
    double sorted[kLeafKeys];
    int from[kLeafKeys];
    for (int i = 0; i < n; ++i) {
      const double k = key[lo + i];
      int j = i - 1;
      while (j >= 0 && Order::precedes(k, sorted[j])) {
        sorted[j + 1] = sorted[j];
        from[j + 1] = from[j];
        --j;
      }
      // The key before it must strictly precede it: equal keys and NaN fail.
      if (j >= 0 && !Order::precedes(sorted[j], k)) return false;
      sorted[j + 1] = k;
      from[j + 1] = i;
    }
    // Rank r takes the key that stood at lo + from[r]: `at` follows which
    // key stands where as the exchanges move them, `where` the other way.
    int at[kLeafKeys];
    int where[kLeafKeys];
    for (int i = 0; i < n; ++i) at[i] = where[i] = i;
    for (int r = 0; r < n; ++r) {
      const int p = where[from[r]];
      if (p == r) continue;
      exchange(lo + r, lo + p);
      const int displaced = at[r];
      at[p] = displaced;
      where[displaced] = p;
      at[r] = from[r];
      where[from[r]] = r;
    }
    return true;
  }
};

// Sorts key[lo..hi] by repeated partitions. The two parts of a partition are
// sorted independently, so nesting into the shorter part and looping over
// the longer one keeps the permutation while bounding the nesting depth by
// log2(n). The permutation depends only on the keys.
//
// Some orders make every pivot an extreme key, and walking the scans then
// costs time quadratic in the length: a part whose way from the whole range
// led through `unbalanced` unbalanced partitions, as many as the budget of
// `fallback`, is finished with the same steps through a partition tree
// (partition_tree.h). The meter is told the work of every partition.
template <class Order, class Leaves = PartitionLeaves, class Exchange, class Meter>
void partitionParts(const double* key, int lo, int hi, Exchange& exchange, Meter& meter,
                    TreeFallback<Order>& fallback, int unbalanced) {
  while (lo < hi) {
    if (Leaves::template sortLeaf<Order>(key, lo, hi, exchange)) {
      meter.tick(hi - lo + 1);
      return;
    }
    if (fallback.due(unbalanced)) {
      fallback.finish(key, lo, hi, exchange, meter);
      return;
    }
    const PartitionStep step = partitionStep<Order>(key, lo, hi, exchange);
    meter.tick(hi - lo + 1);
    // Only a partition whose shorter side holds less than an eighth of the
    // range spends budget: balanced ones shrink the parts geometrically.
    const int shorter = std::min(step.i - lo, hi - step.j);
    if (shorter < (hi - lo + 1) / 8) ++unbalanced;
    if (step.i - 1 - lo < hi - (step.j + 1)) {
      partitionParts<Order, Leaves>(key, lo, step.i - 1, exchange, meter, fallback,
                                    unbalanced);
      lo = step.j + 1;
    } else {
      partitionParts<Order, Leaves>(key, step.j + 1, hi, exchange, meter, fallback,
                                    unbalanced);
      hi = step.i - 1;
    }
  }
}

// Sorts key[lo..hi]; parts that have met `budget` unbalanced partitions are
// finished through the tree (0: all of it; the default is
// unbalancedPartitionBudget).
// `Leaves` may sort short ranges another way with the same permutation
// (DistinctLeaves); the reference sort leaves them to the partitions.
template <class Order, class Leaves = PartitionLeaves, class Exchange, class Meter>
void partitionSort(const double* key, int lo, int hi, Exchange& exchange, Meter& meter,
                   int budget) {
  if (lo >= hi) return;
  TreeFallback<Order> fallback(hi - lo + 1, budget);
  partitionParts<Order, Leaves>(key, lo, hi, exchange, meter, fallback, 0);
}

template <class Order, class Leaves = PartitionLeaves, class Exchange, class Meter>
void partitionSort(const double* key, int lo, int hi, Exchange& exchange, Meter& meter) {
  partitionSort<Order, Leaves>(key, lo, hi, exchange, meter,
                               lo < hi ? unbalancedPartitionBudget(hi - lo + 1) : 0);
}

// The same without interrupt checks, for work that must not call back (a
// worker thread, a caller without a check).
template <class Order, class Leaves = PartitionLeaves, class Exchange>
void partitionSort(const double* key, int lo, int hi, Exchange& exchange) {
  NoInterruptCheck never;
  InterruptMeter<NoInterruptCheck> meter(never);
  partitionSort<Order, Leaves>(key, lo, hi, exchange, meter);
}

// Sorts rows[0] (the key) over lo..hi and applies the same permutation to
// rows[1..Rows-1]. Long sorts are interrupted through `check` (policies.h).
template <class Order, int Rows, class InterruptCheck>
void sortRows(double** rows, int lo, int hi, InterruptCheck& check) {
  auto exchange = [rows](int i, int j) {
    for (int r = 0; r < Rows; ++r) std::swap(rows[r][i], rows[r][j]);
  };
  InterruptMeter<InterruptCheck> meter(check);
  partitionSort<Order>(rows[0], lo, hi, exchange, meter);
}

template <class Order, int Rows>
void sortRows(double** rows, int lo, int hi) {
  NoInterruptCheck never;
  sortRows<Order, Rows>(rows, lo, hi, never);
}

// The permutation of sortRows for a key that carries only the points'
// positions: far less memory moves than with full companion rows.
template <class Order, class InterruptCheck>
void sortWithPositions(double* key, int* position, int lo, int hi, InterruptCheck& check) {
  auto exchange = [key, position](int i, int j) {
    std::swap(key[i], key[j]);
    std::swap(position[i], position[j]);
  };
  InterruptMeter<InterruptCheck> meter(check);
  partitionSort<Order>(key, lo, hi, exchange, meter);
}

// rows[0] largest first, rows[1] along (the seed queue's order).
inline void sortTwoRowsDescending(double** rows, int lo, int hi) {
  sortRows<Descending, 2>(rows, lo, hi);
}
template <class InterruptCheck>
void sortTwoRowsDescending(double** rows, int lo, int hi, InterruptCheck& check) {
  sortRows<Descending, 2>(rows, lo, hi, check);
}

// rows[0] smallest first, rows[1..3] along (the density sweep's order).
inline void sortFourRowsAscending(double** rows, int lo, int hi) {
  sortRows<Ascending, 4>(rows, lo, hi);
}
template <class InterruptCheck>
void sortFourRowsAscending(double** rows, int lo, int hi, InterruptCheck& check) {
  sortRows<Ascending, 4>(rows, lo, hi, check);
}

}  // namespace tolvek

#endif
