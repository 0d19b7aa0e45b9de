// Worst-case bound of the partition sort.
//
// The partition around the middle element fixes the order of equal and NaN
// keys, so its steps cannot change; but some orders (organ pipes, symmetric
// profiles, orders built against it) make every pivot an extreme key and the
// steps then cost time quadratic in the length. What is quadratic is the
// walking of the scans, not the exchanges: in a partition the number of
// exchanges never exceeds the length of the shorter part. A part that has
// nested too deep is therefore finished with the very same steps, but each
// scan jumps to its next stop through a tree over the part's keys. A step
// then costs its exchanges times log n, and the whole sort O(n log^2 n), with
// the identical permutation.
#ifndef TOLVEK_PARTITION_TREE_H
#define TOLVEK_PARTITION_TREE_H

#include <cmath>
#include <cstddef>
#include <memory>

namespace tolvek {

// Nesting depth up to which a sort of n keys partitions by walking: twice
// log2(n), which random orders almost never reach. Past it a part is
// finished through the tree.
inline int partitionDepthBudget(int n) {
  int bits = 0;
  while (n > 0) {
    ++bits;
    n >>= 1;
  }
  return 2 * bits;
}

// A tree over blocks of consecutive keys of one part lo..hi. Every node
// keeps, of the keys below it, the one that comes first in the sort's order
// and the one that comes last; a NaN key is kept in both, since it neither
// precedes a pivot nor is preceded by one and so stops every scan. A node
// lets a scan pass when every key below it precedes the pivot (left scan) or
// the pivot precedes every key below it (right scan), which its last and
// first key decide. Only `Order::precedes` is used, so the stops are exactly
// those of the walking scans, signed zeros and NaN included.
//
// The storage is sized once for the longest part and reused for every part
// that is finished through it.
template <class Order>
class PartitionTree {
 public:
  static constexpr int kBlock = 16;

  explicit PartitionTree(int capacity)
      : capacity_(capacity > 0 ? capacity : 1),
        leaves_(leavesFor(capacity_)),
        first_(new double[2 * static_cast<std::size_t>(leaves_)]),
        last_(new double[2 * static_cast<std::size_t>(leaves_)]) {}

  int capacity() const { return capacity_; }

  // Builds the tree over key[lo..hi] (hi - lo + 1 <= capacity).
  void build(const double* key, int lo, int hi) {
    key_ = key;
    lo_ = lo;
    hi_ = hi;
    blocks_ = (hi - lo) / kBlock + 1;
    size_ = 1;
    while (size_ < blocks_) size_ <<= 1;
    // Blocks past the part stop every scan, so that a left scan that found
    // no key of the part reports it by running into them.
    for (int b = 0; b < size_; ++b) {
      if (b < blocks_) {
        summarizeBlock(b);
      } else {
        first_[size_ + b] = NAN;
        last_[size_ + b] = NAN;
      }
    }
    for (int v = size_ - 1; v >= 1; --v) combine(v);
  }

  // The key at `position` has changed (an exchange).
  void update(int position) {
    const int b = (position - lo_) / kBlock;
    summarizeBlock(b);
    for (int v = (size_ + b) >> 1; v >= 1; v >>= 1) combine(v);
  }

  // The left scan from i: the first position at or after i whose key does
  // not precede p, or hi + 1 when there is none.
  int leftStop(int i, double p) const {
    if (i > hi_) return hi_ + 1;
    const int b = (i - lo_) / kBlock;
    const int blockEnd = blockLast(b);
    for (int k = i; k <= blockEnd; ++k) {
      if (!Order::precedes(key_[k], p)) return k;
    }
    int v = size_ + b;
    // Climb until a right sibling holds a stop, then descend to its first.
    for (;;) {
      while (v & 1) {
        v >>= 1;
        if (v == 0) return hi_ + 1;
      }
      ++v;
      if (!Order::precedes(last_[v], p)) break;
    }
    while (v < size_) {
      v <<= 1;
      if (Order::precedes(last_[v], p)) ++v;
    }
    const int found = v - size_;
    if (found >= blocks_) return hi_ + 1;
    for (int k = blockFirst(found);; ++k) {
      if (!Order::precedes(key_[k], p)) return k;
    }
  }

  // The right scan from j: the last position at or before j whose key p
  // does not precede, or lo - 1 when there is none.
  int rightStop(int j, double p) const {
    if (j < lo_) return lo_ - 1;
    const int b = (j - lo_) / kBlock;
    const int blockStart = blockFirst(b);
    for (int k = j; k >= blockStart; --k) {
      if (!Order::precedes(p, key_[k])) return k;
    }
    int v = size_ + b;
    for (;;) {
      while (!(v & 1)) {
        v >>= 1;
        if (v == 0) return lo_ - 1;
      }
      if (v == 1) return lo_ - 1;
      --v;
      if (!Order::precedes(p, first_[v])) break;
    }
    while (v < size_) {
      v = 2 * v + 1;
      if (Order::precedes(p, first_[v])) --v;
    }
    const int found = v - size_;
    for (int k = blockLast(found);; --k) {
      if (!Order::precedes(p, key_[k])) return k;
    }
  }

 private:
  static int leavesFor(int capacity) {
    const int blocks = (capacity - 1) / kBlock + 1;
    int size = 1;
    while (size < blocks) size <<= 1;
    return size;
  }

  int blockFirst(int b) const { return lo_ + b * kBlock; }
  int blockLast(int b) const {
    const int last = lo_ + b * kBlock + kBlock - 1;
    return last < hi_ ? last : hi_;
  }

  // The earlier and the later of two summaries in the sort's order; NaN
  // stays.
  static double earlier(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return NAN;
    return Order::precedes(b, a) ? b : a;
  }
  static double later(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return NAN;
    return Order::precedes(a, b) ? b : a;
  }

  void summarizeBlock(int b) {
    const int last = blockLast(b);
    double first = key_[blockFirst(b)];
    double latest = first;
    for (int k = blockFirst(b) + 1; k <= last; ++k) {
      first = earlier(first, key_[k]);
      latest = later(latest, key_[k]);
    }
    first_[size_ + b] = first;
    last_[size_ + b] = latest;
  }

  void combine(int v) {
    first_[v] = earlier(first_[2 * v], first_[2 * v + 1]);
    last_[v] = later(last_[2 * v], last_[2 * v + 1]);
  }

  int capacity_;
  int leaves_;
  std::unique_ptr<double[]> first_;
  std::unique_ptr<double[]> last_;
  const double* key_ = nullptr;
  int lo_ = 0;
  int hi_ = -1;
  int blocks_ = 0;
  int size_ = 1;
};

// Sorts key[lo..hi] with the partition steps of the walking sort (middle
// pivot, left scan, right scan, exchange, then both parts), finding every
// stop through `tree`, which must have room for hi - lo + 1 keys.
// `exchange(i, j)` swaps the keys at i and j and whatever travels with them;
// `interrupt.tick(units)` is told the work done.
template <class Order, class Exchange, class Interrupt>
void finishWithTree(const double* key, int lo, int hi, Exchange& exchange,
                    PartitionTree<Order>& tree, Interrupt& interrupt) {
  if (lo >= hi) return;
  tree.build(key, lo, hi);
  interrupt.tick(hi - lo + 1);
  struct Part {
    int lo;
    int hi;
  };
  // The longer part of each partition waits while the shorter one goes on,
  // so a waiting part is at most half as long as the one below it: at most
  // log2(n) parts wait at a time.
  Part waiting[8 * sizeof(int) + 1];
  int count = 0;
  waiting[count++] = Part{lo, hi};
  while (count > 0) {
    Part part = waiting[--count];
    while (part.lo < part.hi) {
      const int m = part.lo + (part.hi - part.lo) / 2;
      const double p = key[m];
      int i = part.lo;
      int j = part.hi + 1;
      int steps = 1;
      for (;;) {
        i = tree.leftStop(i, p);
        j = tree.rightStop(j - 1, p);
        if (i >= j) break;
        exchange(i, j);
        tree.update(i);
        tree.update(j);
        ++i;
        ++steps;
      }
      interrupt.tick(steps * PartitionTree<Order>::kBlock);
      // Parts lo..i-1 and j+1..hi, sorted independently of each other.
      if (i - 1 - part.lo < part.hi - (j + 1)) {
        waiting[count++] = Part{j + 1, part.hi};
        part.hi = i - 1;
      } else {
        waiting[count++] = Part{part.lo, i - 1};
        part.lo = j + 1;
      }
    }
  }
}

// What one sort call needs for the parts that pass the depth budget: the
// budget itself and a tree, made for the whole range when the first part
// passes it and reused for every later one.
template <class Order>
class DeepPartFallback {
 public:
  DeepPartFallback(int length, int depthBudget)
      : length_(length), depthBudget_(depthBudget) {}
  explicit DeepPartFallback(int length)
      : DeepPartFallback(length, partitionDepthBudget(length)) {}

  // True when a part at this nesting depth is finished through the tree.
  bool due(int depth) const { return depth >= depthBudget_; }

  template <class Exchange, class Interrupt>
  void finish(const double* key, int lo, int hi, Exchange& exchange, Interrupt& interrupt) {
    if (!tree_) tree_.reset(new PartitionTree<Order>(length_));
    finishWithTree(key, lo, hi, exchange, *tree_, interrupt);
  }

 private:
  int length_;
  int depthBudget_;
  std::unique_ptr<PartitionTree<Order>> tree_;
};

}  // namespace tolvek

#endif
