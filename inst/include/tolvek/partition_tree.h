// Worst-case bound of the partition sort.
//
// The partition around the middle element fixes the order of equal and NaN
// keys, so its steps cannot change; but some orders (organ pipes, symmetric
// profiles, orders built against it) make every pivot an extreme key and the
// steps then cost time quadratic in the length. What is quadratic is the
// walking of the scans, not the exchanges: in a partition the number of
// exchanges never exceeds the length of the shorter part. A part that has
// come through too many unbalanced partitions is therefore finished with the
// very same steps, but each scan jumps to its next stop through a tree over
// the part's keys. A step then costs its exchanges times log n, and the whole
// sort O(n log^2 n), with the identical permutation.
#ifndef TOLVEK_PARTITION_TREE_H
#define TOLVEK_PARTITION_TREE_H

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>

namespace tolvek {

// Unbalanced partitions (the shorter part under an eighth of the range) a
// part of a sort of n keys may meet on its way from the whole range before
// it is finished through the tree: log2(n), which random orders almost never
// reach. Balanced partitions shrink a part by an eighth at least, so the
// parts walked stay within O(log n) levels.
inline int unbalancedPartitionBudget(int n) {
  int bits = 0;
  while (n > 0) {
    ++bits;
    n >>= 1;
  }
  return bits;
}

// A tree over blocks of consecutive keys of one part lo..hi. Every node
// keeps, of the keys below it, the one that comes last in the sort's order
// (for the left scan) and the one that comes first (for the right scan). A
// node lets the left scan pass when its last key precedes the pivot, and the
// right scan when the pivot precedes its first key. A NaN key neither
// precedes a pivot nor is preceded by one, so it stops both scans: it is kept
// as the latest value of the order (+Inf ascending) in the one summary and as
// the earliest in the other, which stop every scan whose pivot is not NaN; a
// NaN pivot stops every scan at once. Within a block the keys themselves are
// compared with `Order::precedes`, so the stops are exactly those of the
// walking scans, signed zeros and NaN included.
//
// The storage is sized once for the longest part and reused for every part
// that is finished through it.
template <class Order>
class PartitionTree {
 public:
  static constexpr int kBlock = 16;

  explicit PartitionTree(int capacity)
      : leaves_(leavesFor(capacity > 0 ? capacity : 1)),
        pendingCapacity_(leaves_ + 2),
        last_(new double[2 * static_cast<std::size_t>(leaves_)]),
        first_(new double[2 * static_cast<std::size_t>(leaves_)]),
        pending_(new int[static_cast<std::size_t>(pendingCapacity_)]),
        rightStart_(pendingCapacity_) {}

  // Builds the tree over key[lo..hi] (no longer than the capacity).
  void build(const double* key, int lo, int hi) {
    key_ = key;
    lo_ = lo;
    hi_ = hi;
    blocks_ = (hi - lo) / kBlock + 1;
    size_ = 1;
    while (size_ < blocks_) size_ <<= 1;
    // Blocks past the part hold no keys and stop no scan; queries never
    // reach them.
    for (int b = 0; b < size_; ++b) {
      if (b < blocks_) {
        summarizeBlock(b, last_[size_ + b], first_[size_ + b]);
      } else {
        last_[size_ + b] = earliest();
        first_[size_ + b] = latest();
      }
    }
    for (int v = size_ - 1; v >= 1; --v) {
      last_[v] = later(last_[2 * v], last_[2 * v + 1]);
      first_[v] = earlier(first_[2 * v], first_[2 * v + 1]);
    }
  }

  // The keys at i and j (i < j) have been exchanged. The scans that follow
  // in the same partition look only between i and j, where no node holds
  // either, so the tree is brought up to date once, by `settle()`, when the
  // partition ends. A block that holds both keys holds the same keys as
  // before.
  void exchanged(int i, int j) {
    const int bi = (i - lo_) / kBlock;
    const int bj = (j - lo_) / kBlock;
    if (bi == bj) return;
    // Left blocks come in increasing order, right blocks in decreasing order.
    if (leftCount_ == 0 || pending_[leftCount_ - 1] != bi) pending_[leftCount_++] = bi;
    if (rightStart_ == pendingCapacity_ || pending_[rightStart_] != bj) pending_[--rightStart_] = bj;
  }

  // Recomputes the summaries of the blocks exchanges have touched and of
  // the nodes above them, level by level; a node whose summaries come out as
  // they were does not make its parent change.
  void settle() {
    if (leftCount_ == 1 && rightStart_ == pendingCapacity_ - 1) {
      // One pair of blocks: the nodes over both hold the same keys as before.
      int vi = size_ + pending_[0];
      int vj = size_ + pending_[rightStart_];
      leftCount_ = 0;
      rightStart_ = pendingCapacity_;
      bool climbI = resummarize(vi);
      bool climbJ = resummarize(vj);
      while ((climbI || climbJ) && (vi >> 1) != (vj >> 1)) {
        vi >>= 1;
        vj >>= 1;
        if (climbI) climbI = recombine(vi);
        if (climbJ) climbJ = recombine(vj);
      }
      return;
    }
    // One increasing list: the left blocks, then the right ones.
    int count = leftCount_;
    for (int k = rightStart_; k < pendingCapacity_; ++k) {
      if (count == 0 || pending_[count - 1] != pending_[k]) pending_[count++] = pending_[k];
    }
    leftCount_ = 0;
    rightStart_ = pendingCapacity_;
    int changed = 0;
    for (int k = 0; k < count; ++k) {
      const int v = size_ + pending_[k];
      if (resummarize(v)) pending_[changed++] = v;
    }
    while (changed > 0 && pending_[0] > 1) {
      int next = 0;
      for (int k = 0; k < changed; ++k) {
        const int v = pending_[k] >> 1;
        if (next > 0 && pending_[next - 1] == v) continue;
        if (recombine(v)) pending_[next++] = v;
      }
      changed = next;
    }
  }

  // The first position in a..b whose key does not precede p (where the left
  // scan stops), or b + 1 when there is none.
  int firstStop(int a, int b, double p) const {
    if (a > b) return b + 1;
    if (std::isnan(p)) return a;
    auto stops = [&](int k) { return !Order::precedes(key_[k], p); };
    auto nodeStops = [&](int v) { return !Order::precedes(last_[v], p); };
    const int ba = (a - lo_) / kBlock;
    const int bb = (b - lo_) / kBlock;
    const int endA = ba == bb ? b : blockLast(ba);
    for (int k = a; k <= endA; ++k) {
      if (stops(k)) return k;
    }
    if (ba == bb) return b + 1;
    // The blocks between, as the nodes that cover them exactly, from left
    // to right: those met on the left while climbing come first, those met
    // on the right come last and in reverse.
    // (Written without branches on the positions' bits, which no predictor
    // can guess.)
    int left = size_ + ba + 1;
    int right = size_ + bb;
    int rightNodes[8 * sizeof(int)];
    int count = 0;
    int found = 0;
    while (left < right) {
      const int takeLeft = left & 1;
      const int takeRight = right & 1;
      found = ((found == 0) & (takeLeft != 0) & nodeStops(left)) ? left : found;
      left += takeLeft;
      right -= takeRight;
      rightNodes[count] = right;
      count += takeRight;
      left >>= 1;
      right >>= 1;
    }
    while (found == 0 && count > 0) {
      const int v = rightNodes[--count];
      if (nodeStops(v)) found = v;
    }
    if (found != 0) {
      int v = found;
      while (v < size_) {
        v <<= 1;
        if (!nodeStops(v)) ++v;
      }
      for (int k = blockFirst(v - size_);; ++k) {
        if (stops(k)) return k;
      }
    }
    for (int k = blockFirst(bb); k <= b; ++k) {
      if (stops(k)) return k;
    }
    return b + 1;
  }

  // The last position in a..b whose key p does not precede (where the right
  // scan stops), or a - 1 when there is none.
  int lastStop(int a, int b, double p) const {
    if (a > b) return a - 1;
    if (std::isnan(p)) return b;
    auto stops = [&](int k) { return !Order::precedes(p, key_[k]); };
    auto nodeStops = [&](int v) { return !Order::precedes(p, first_[v]); };
    const int ba = (a - lo_) / kBlock;
    const int bb = (b - lo_) / kBlock;
    const int startB = ba == bb ? a : blockFirst(bb);
    for (int k = b; k >= startB; --k) {
      if (stops(k)) return k;
    }
    if (ba == bb) return a - 1;
    // The blocks between, from right to left.
    int left = size_ + ba + 1;
    int right = size_ + bb;
    int leftNodes[8 * sizeof(int)];
    int count = 0;
    int found = 0;
    while (left < right) {
      const int takeLeft = left & 1;
      const int takeRight = right & 1;
      right -= takeRight;
      found = ((found == 0) & (takeRight != 0) & nodeStops(right)) ? right : found;
      leftNodes[count] = left;
      count += takeLeft;
      left += takeLeft;
      left >>= 1;
      right >>= 1;
    }
    while (found == 0 && count > 0) {
      const int v = leftNodes[--count];
      if (nodeStops(v)) found = v;
    }
    if (found != 0) {
      int v = found;
      while (v < size_) {
        v = 2 * v + 1;
        if (!nodeStops(v)) --v;
      }
      for (int k = blockLast(v - size_);; --k) {
        if (stops(k)) return k;
      }
    }
    for (int k = blockLast(ba); k >= a; --k) {
      if (stops(k)) return k;
    }
    return a - 1;
  }

 private:
  // The latest and the earliest value of the order: +Inf and -Inf ascending.
  static double latest() {
    return Order::precedes(0.0, 1.0) ? std::numeric_limits<double>::infinity()
                                     : -std::numeric_limits<double>::infinity();
  }
  static double earliest() { return -latest(); }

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

  // Of two summaries (never NaN), the later and the earlier in the order.
  static double later(double a, double b) { return Order::precedes(a, b) ? b : a; }
  static double earlier(double a, double b) { return Order::precedes(b, a) ? b : a; }

  // Recomputes the summaries of a block's leaf or of an inner node; false
  // when they stay as they were.
  bool resummarize(int v) {
    double last, first;
    summarizeBlock(v - size_, last, first);
    return store(v, last, first);
  }
  bool recombine(int v) {
    return store(v, later(last_[2 * v], last_[2 * v + 1]),
                 earlier(first_[2 * v], first_[2 * v + 1]));
  }
  // Sets a node's summaries; false when they stay as they were.
  bool store(int v, double last, double first) {
    if (last == last_[v] && first == first_[v]) return false;
    last_[v] = last;
    first_[v] = first;
    return true;
  }

  void summarizeBlock(int b, double& last, double& first) const {
    const int end = blockLast(b);
    last = earliest();
    first = latest();
    for (int k = blockFirst(b); k <= end; ++k) {
      const double x = key_[k];
      if (std::isnan(x)) {
        last = latest();
        first = earliest();
      } else {
        last = later(last, x);
        first = earlier(first, x);
      }
    }
  }

  int leaves_;
  int pendingCapacity_;
  std::unique_ptr<double[]> last_;
  std::unique_ptr<double[]> first_;
  // Blocks touched by the exchanges of the current partition: the left ones
  // from the start, the right ones from the end.
  std::unique_ptr<int[]> pending_;
  int leftCount_ = 0;
  int rightStart_;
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
      // The walking scans, each bounded by a key known to stop it: the pivot
      // stops both in the first pass; after an exchange, the key sent to j
      // stops the left scan and the one sent to i - 1 the right scan.
      int i = tree.firstStop(part.lo, m - 1, p);
      int j = tree.lastStop(m + 1, part.hi, p);
      int steps = 1;
      while (i < j) {
        exchange(i, j);
        tree.exchanged(i, j);
        ++i;
        const int nextI = tree.firstStop(i, j - 1, p);
        j = tree.lastStop(i, j - 1, p);
        i = nextI;
        ++steps;
      }
      tree.settle();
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

// What one sort call needs for the parts that use up the budget: the budget
// itself and a tree, made for the whole range when the first part needs it
// and reused for every later one.
template <class Order>
class TreeFallback {
 public:
  TreeFallback(int length, int budget) : length_(length), budget_(budget) {}
  explicit TreeFallback(int length)
      : TreeFallback(length, unbalancedPartitionBudget(length)) {}

  // True when a part that came through this many unbalanced partitions is
  // finished through the tree.
  bool due(int unbalanced) const { return unbalanced >= budget_; }

  template <class Exchange, class Interrupt>
  void finish(const double* key, int lo, int hi, Exchange& exchange, Interrupt& interrupt) {
    if (!tree_) tree_.reset(new PartitionTree<Order>(length_));
    finishWithTree(key, lo, hi, exchange, *tree_, interrupt);
  }

 private:
  int length_;
  int budget_;
  std::unique_ptr<PartitionTree<Order>> tree_;
};

}  // namespace tolvek

#endif
