// The secondary index: candidates of a range of secondary coordinates, in
// index order, without touching the points outside it.
//
// The points are cut into blocks of kBlockPoints consecutive indices, and the
// secondary coordinate into kSecondaryBuckets buckets. For every block and
// bucket b a 64-bit mask marks the block's points whose bucket is b or lower,
// so the points of a block inside any range of buckets come out as one mask,
// in index order, in two loads. NaN coordinates belong to no bucket: they
// fail every secondary test. The index only prunes: every candidate still
// goes through the exact tests, so a bucket range only has to contain every
// point that could pass them.
//
// Built once per call and only read afterwards, so threads may share it.
#ifndef TOLVEK_SECONDARY_INDEX_H
#define TOLVEK_SECONDARY_INDEX_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common.h"
#include "parameters.h"

namespace tolvek {

// Points per piece of a build on several threads: a multiple of
// kBlockPoints, so that pieces share no block.
inline constexpr int kIndexPiecePoints = 1 << 16;

class SecondaryIndex {
 public:
  static constexpr int kBuckets = kSecondaryBuckets;

  SecondaryIndex(const double* secondary, int n)
      : SecondaryIndex(secondary, n, [](int pieces, auto&& body) { body(0, pieces); }) {}

  // Built piece by piece of kIndexPiecePoints points through
  // `forEachPiece(pieces, body)`, which calls body(first, last) for ranges
  // of pieces covering 0 .. pieces - 1, on any threads: pieces share no
  // block, and the index does not depend on how they are spread.
  template <class ForEachPiece>
  SecondaryIndex(const double* secondary, int n, ForEachPiece&& forEachPiece)
      : blocks_((n + kBlockLastBit) / kBlockPoints),
        masks_(scratch<std::uint64_t>(static_cast<std::size_t>(blocks_) * kBuckets)) {
    const int pieces = n > 0 ? (n - 1) / kIndexPiecePoints + 1 : 0;
    auto pieceRange = [n](int k, int& first, int& last) {
      first = k * kIndexPiecePoints;
      last = n - first < kIndexPiecePoints ? n : first + kIndexPiecePoints;
    };
    std::unique_ptr<double[]> pieceLowest = scratch<double>(pieces);
    std::unique_ptr<double[]> pieceHighest = scratch<double>(pieces);
    forEachPiece(pieces, [&](int firstPiece, int lastPiece) {
      for (int k = firstPiece; k < lastPiece; ++k) {
        int first, last;
        pieceRange(k, first, last);
        double lowest = kInfinity;
        double highest = -kInfinity;
        for (int i = first; i < last; ++i) {
          const double v = secondary[i];
          if (std::isfinite(v)) {
            if (v < lowest) lowest = v;
            if (v > highest) highest = v;
          }
        }
        pieceLowest[k] = lowest;
        pieceHighest[k] = highest;
      }
    });
    double lowest = kInfinity;
    double highest = -kInfinity;
    for (int k = 0; k < pieces; ++k) {
      if (pieceLowest[k] < lowest) lowest = pieceLowest[k];
      if (pieceHighest[k] > highest) highest = pieceHighest[k];
    }
    const double width = highest - lowest;
    origin_ = std::isfinite(width) ? lowest : 0.0;
    scale_ = std::isfinite(width) && width > 0 ? kBuckets / width : 0.0;
    // Bucket b holds [bound_[b-1], bound_[b]); the bounds only need to be
    // non-decreasing, which the monotone rounding of each step ensures.
    for (int b = 0; b < kBuckets - 1; ++b) {
      bound_[b] = scale_ > 0 ? origin_ + width * (b + 1) / kBuckets : origin_;
    }
    std::uint64_t* mask = masks_.get();
    forEachPiece(pieces, [&](int firstPiece, int lastPiece) {
      for (int k = firstPiece; k < lastPiece; ++k) {
        int first, last;
        pieceRange(k, first, last);
        const int firstBlock = first >> kBlockShift;
        const int endBlock = (last + kBlockLastBit) >> kBlockShift;
        std::fill(mask + static_cast<std::size_t>(firstBlock) * kBuckets,
                  mask + static_cast<std::size_t>(endBlock) * kBuckets, 0);
        for (int i = first; i < last; ++i) {
          const double v = secondary[i];
          if (std::isnan(v)) continue;
          mask[static_cast<std::size_t>(i >> kBlockShift) * kBuckets + bucketOf(v)] |=
              std::uint64_t(1) << (i & kBlockLastBit);
        }
        for (int block = firstBlock; block < endBlock; ++block) {
          std::uint64_t* m = mask + static_cast<std::size_t>(block) * kBuckets;
          for (int b = 1; b < kBuckets; ++b) m[b] |= m[b - 1];
        }
      }
    });
  }

  // The number of bounds at or below v (v not NaN): non-decreasing in v.
  int bucketOf(double v) const {
    const double t = (v - origin_) * scale_;
    int b = t >= 0 ? (t < kBuckets - 1 ? static_cast<int>(t) : kBuckets - 1) : 0;
    while (b < kBuckets - 1 && bound_[b] <= v) ++b;
    while (b > 0 && bound_[b - 1] > v) --b;
    return b;
  }

  // Buckets that can hold a point j with first <= secondary[j] <= last.
  // False when no point can (a NaN or an empty interval).
  bool bucketsBetween(double first, double last, int& from, int& to) const {
    if (!(first <= last)) return false;
    from = bucketOf(first);
    to = bucketOf(last);
    return true;
  }

  // Buckets that can hold a point j whose drop seed - secondary[j], as
  // rounded, lies within [low, high]. The drop is non-increasing in
  // secondary[j], so bucket b's drops lie between seed - (its upper bound)
  // and seed - (its lower bound); a NaN there (infinite seed) keeps the
  // bucket. The qualifying buckets form one range.
  bool bucketsForDrop(double seed, double low, double high, int& from, int& to) const {
    if (!(low <= high)) return false;
    // First bucket whose smallest drop is not above `high`.
    int lo = 0;
    int hi = kBuckets - 1;
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      if (!(seed - upperBound(mid) > high)) hi = mid; else lo = mid + 1;
    }
    from = lo;
    // Last bucket whose largest drop is not below `low`.
    lo = 0;
    hi = kBuckets - 1;
    while (lo < hi) {
      const int mid = (lo + hi + 1) / 2;
      if (!(seed - lowerBound(mid) < low)) lo = mid; else hi = mid - 1;
    }
    to = lo;
    if (seed - upperBound(from) > high || seed - lowerBound(to) < low) return false;
    return from <= to;
  }

  // Asks the memory system for the block's masks ahead of their use.
  void prefetch(int block) const {
    const std::uint64_t* m = masks_.get() + static_cast<std::size_t>(block) * kBuckets;
    for (int line = 0; line < kBuckets; line += kDoublesPerLine) __builtin_prefetch(m + line);
  }

  std::uint64_t mask(int block, int from, int to) const {
    const std::uint64_t* m = masks_.get() + static_cast<std::size_t>(block) * kBuckets;
    return from == 0 ? m[to] : m[to] & ~m[from - 1];
  }

 private:
  double lowerBound(int b) const { return b == 0 ? -kInfinity : bound_[b - 1]; }
  double upperBound(int b) const { return b == kBuckets - 1 ? kInfinity : bound_[b]; }

  int blocks_;
  std::unique_ptr<std::uint64_t[]> masks_;
  double origin_ = 0.0;
  double scale_ = 0.0;
  double bound_[kBuckets - 1];
};

// Up to three bucket ranges whose union holds the candidates of a scan.
struct BucketRanges {
  int count = 0;
  int from[3];
  int to[3];
  void add(int f, int t) {
    from[count] = f;
    to[count] = t;
    ++count;
  }
  std::uint64_t mask(const SecondaryIndex& index, int block) const {
    std::uint64_t m = 0;
    for (int r = 0; r < count; ++r) m |= index.mask(block, from[r], to[r]);
    return m;
  }
};

inline std::uint64_t bitsFrom(int bit) { return ~std::uint64_t(0) << bit; }
inline std::uint64_t bitsUpTo(int bit) {
  return bit == kBlockLastBit ? ~std::uint64_t(0) : (std::uint64_t(1) << (bit + 1)) - 1;
}

// Calls visitBlock(mask, base) for the blocks of first..last in increasing
// order, with the mask of the block's candidates (bit i: point base + i).
template <class VisitBlock>
void candidateBlocksAscending(const SecondaryIndex& index, const BucketRanges& ranges,
                              int first, int last, VisitBlock&& visitBlock) {
  if (first > last || ranges.count == 0) return;
  const int lastBlock = last >> kBlockShift;
  for (int block = first >> kBlockShift; block <= lastBlock; ++block) {
    std::uint64_t m = ranges.mask(index, block);
    if (block == first >> kBlockShift) m &= bitsFrom(first & kBlockLastBit);
    if (block == lastBlock) m &= bitsUpTo(last & kBlockLastBit);
    if (m) visitBlock(m, block << kBlockShift);
  }
}

// Calls visit(j) for the candidates j in first..last, in increasing j.
template <class Visit>
void candidatesAscending(const SecondaryIndex& index, const BucketRanges& ranges,
                         int first, int last, Visit&& visit) {
  candidateBlocksAscending(index, ranges, first, last, [&](std::uint64_t m, int base) {
    for (; m; m &= m - 1) visit(base + __builtin_ctzll(m));
  });
}

// Calls visit(j) for the candidates j in last..first, in decreasing j.
template <class Visit>
void candidatesDescending(const SecondaryIndex& index, const BucketRanges& ranges,
                          int first, int last, Visit&& visit) {
  if (first > last || ranges.count == 0) return;
  const int firstBlock = first >> kBlockShift;
  for (int block = last >> kBlockShift; block >= firstBlock; --block) {
    std::uint64_t m = ranges.mask(index, block);
    if (block == firstBlock) m &= bitsFrom(first & kBlockLastBit);
    if (block == last >> kBlockShift) m &= bitsUpTo(last & kBlockLastBit);
    while (m) {
      const int bit = kBlockLastBit - __builtin_clzll(m);
      visit((block << kBlockShift) + bit);
      m &= ~(std::uint64_t(1) << bit);
    }
  }
}

}  // namespace tolvek

#endif
