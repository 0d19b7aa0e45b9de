// Parallel-array partition sorts.
//
// Both callers depend on the exact permutation these sorts produce, ties and
// NaN keys included: the seed order of the peak finder and the sweep order of
// the density estimator. The partition is therefore fixed (pivot, scans and
// exchanges), and every variant below applies the same permutation; they
// differ only in what travels with the keys.
#ifndef TOLVEK_SORT_H
#define TOLVEK_SORT_H

#include <utility>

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

// Sorts key[lo..hi] by repeated partitions. The two parts of a partition are
// sorted independently, so nesting into the shorter part and looping over
// the longer one keeps the permutation while bounding the nesting depth by
// log2(n). The permutation depends only on the keys.
template <class Order, class Exchange>
void partitionSort(const double* key, int lo, int hi, Exchange& exchange) {
  while (lo < hi) {
    const PartitionStep step = partitionStep<Order>(key, lo, hi, exchange);
    if (step.i - 1 - lo < hi - (step.j + 1)) {
      partitionSort<Order>(key, lo, step.i - 1, exchange);
      lo = step.j + 1;
    } else {
      partitionSort<Order>(key, step.j + 1, hi, exchange);
      hi = step.i - 1;
    }
  }
}

// Sorts rows[0] (the key) over lo..hi and applies the same permutation to
// rows[1..Rows-1].
template <class Order, int Rows>
void sortRows(double** rows, int lo, int hi) {
  auto exchange = [rows](int i, int j) {
    for (int r = 0; r < Rows; ++r) std::swap(rows[r][i], rows[r][j]);
  };
  partitionSort<Order>(rows[0], lo, hi, exchange);
}

// The permutation of sortRows for a key that carries only the points'
// positions: far less memory moves than with full companion rows.
template <class Order>
void sortWithPositions(double* key, int* position, int lo, int hi) {
  auto exchange = [key, position](int i, int j) {
    std::swap(key[i], key[j]);
    std::swap(position[i], position[j]);
  };
  partitionSort<Order>(key, lo, hi, exchange);
}

// rows[0] largest first, rows[1] along (the seed queue's order).
inline void sortTwoRowsDescending(double** rows, int lo, int hi) {
  sortRows<Descending, 2>(rows, lo, hi);
}

// rows[0] smallest first, rows[1..3] along (the density sweep's order).
inline void sortFourRowsAscending(double** rows, int lo, int hi) {
  sortRows<Ascending, 4>(rows, lo, hi);
}

}  // namespace tolvek

#endif
