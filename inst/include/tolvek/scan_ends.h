// Where the growth scans of a seed end, and the facts about the cloud that
// finding the ends quickly relies on.
//
// A scan ends at the first j whose primary distance from the seed is not
// less than the primary radius (NaN included). On a sorted primary
// coordinate the distance grows along each scan, so "inside" holds up to the
// end and never after it: the end is found by a galloping search over the
// first points of the blocks and a binary search within one block.
// Otherwise the ends are walked. The radius only grows, so an end only moves
// outward and is carried from cycle to cycle.
#ifndef TOLVEK_SCAN_ENDS_H
#define TOLVEK_SCAN_ENDS_H

#include <cmath>
#include <memory>
#include <utility>

#include "common.h"
#include "parameters.h"
#include "region_growth.h"

namespace tolvek {

// Points per piece when the facts or the secondary index are gathered over
// ranges of points on several threads; a multiple of kBlockPoints, so that
// pieces share no block.
inline constexpr int kFactsPiecePoints = 1 << 16;

// Facts about the cloud of a call that the indexed scans rely on. Gathered
// piece by piece through `forEachPiece(pieces, body)`, which calls
// body(first, last) for ranges of pieces covering 0 .. pieces - 1 (on any
// threads); the facts do not depend on how the pieces are spread.
struct CloudFacts {
  explicit CloudFacts(const Cloud& cloud)
      : CloudFacts(cloud, [](int pieces, auto&& body) { body(0, pieces); }) {}

  template <class ForEachPiece>
  CloudFacts(const Cloud& cloud, ForEachPiece&& forEachPiece) {
    const int n = cloud.n;
    const double* p = cloud.primary;
    const double* y = cloud.secondary;
    const int pieces = n > 0 ? (n - 1) / kFactsPiecePoints + 1 : 0;
    const int blocks = (n + kBlockLastBit) / kBlockPoints;
    std::unique_ptr<unsigned char[]> pieceSorted = scratch<unsigned char>(pieces);
    std::unique_ptr<double[]> pieceLowest = scratch<double>(pieces);
    std::unique_ptr<double[]> pieceHighest = scratch<double>(pieces);
    std::unique_ptr<double[]> starts = scratch<double>(blocks);
    forEachPiece(pieces, [&](int firstPiece, int lastPiece) {
      for (int k = firstPiece; k < lastPiece; ++k) {
        const int first = k * kFactsPiecePoints;
        const int last = n - first < kFactsPiecePoints ? n : first + kFactsPiecePoints;
        bool sorted = true;
        double lowest = kInfinity;
        double highest = -kInfinity;
        for (int i = first; i < last; ++i) {
          // The pair (i, i + 1) belongs to the piece of i.
          if (i + 1 < n && !(p[i] <= p[i + 1])) sorted = false;
          const double v = y[i];
          if (std::isfinite(v)) {
            if (v < lowest) lowest = v;
            if (v > highest) highest = v;
          }
        }
        for (int b = first / kBlockPoints; b * kBlockPoints < last; ++b) {
          starts[b] = p[kBlockPoints * b];
        }
        pieceSorted[k] = sorted;
        pieceLowest[k] = lowest;
        pieceHighest[k] = highest;
      }
    });
    primarySorted = n > 1 || (n == 1 && !std::isnan(p[0]));
    for (int k = 0; k < pieces; ++k) {
      primarySorted = primarySorted && pieceSorted[k];
      if (pieceLowest[k] < lowestSecondary) lowestSecondary = pieceLowest[k];
      if (pieceHighest[k] > highestSecondary) highestSecondary = pieceHighest[k];
    }
    if (primarySorted) blockPrimary = std::move(starts);
  }

  bool primarySorted = false;  // non-decreasing and free of NaN
  double lowestSecondary = kInfinity;    // over the finite secondary
  double highestSecondary = -kInfinity;  // coordinates (none: +Inf, -Inf)
  // On a sorted primary coordinate: the primary coordinate of the first
  // point of every block, a small array that stays in cache while scan ends
  // are searched.
  std::unique_ptr<double[]> blockPrimary;
};

// Moves e, the end of the low scan of seed s >= 2 (points j with e < j < s
// are inside), to where the scan with radius rp ends. Index 0 ends every
// low scan.
inline void moveLowEnd(const Cloud& cloud, const CloudFacts& facts, int s, double rp,
                       int& e) {
  const double* p = cloud.primary;
  const double ps = p[s];
  auto inside = [&](int j) { return ps - p[j] < rp; };
  // A short walk first: most ends move little, and the walk touches only
  // what the scan reads next.
  for (int steps = 0; steps < kEndWalkSteps && e >= 1 && inside(e); ++steps) --e;
  if (facts.primarySorted) {
    if (e >= 1 && inside(e)) {
      // Block i starts at kBlockPoints * i; block 0 holds index 0, which ends
      // every low scan, so it is never inside.
      const double* start = facts.blockPrimary.get();
      auto blockInside = [&](int i) { return i > 0 && ps - start[i] < rp; };
      const int top = e >> kBlockShift;
      int out = top;
      int in = -1;
      for (int step = 1; blockInside(out); step <<= 1) {
        in = out;
        out = out - step > 0 ? out - step : 0;
      }
      if (in >= 0) {
        while (in - out > 1) {
          const int mid = out + (in - out) / 2;
          if (blockInside(mid)) in = mid; else out = mid;
        }
      }
      int outside = kBlockPoints * out;
      int known = in >= 0 ? kBlockPoints * in : e;
      while (known - outside > 1) {
        const int mid = outside + (known - outside) / 2;
        if (inside(mid)) known = mid; else outside = mid;
      }
      e = outside;
    }
  } else {
    while (e >= 1 && inside(e)) --e;
  }
}

// Moves e, the end of the high scan of seed s < n - 1 (points j with
// s < j < e are inside), to where the scan with radius rp ends. Index n ends
// every high scan.
inline void moveHighEnd(const Cloud& cloud, const CloudFacts& facts, int s, double rp,
                        int& e) {
  const double* p = cloud.primary;
  const double ps = p[s];
  const int n = cloud.n;
  auto inside = [&](int j) { return p[j] - ps < rp; };
  for (int steps = 0; steps < kEndWalkSteps && e < n && inside(e); ++steps) ++e;
  if (facts.primarySorted) {
    if (e < n && inside(e)) {
      // Block i starts at kBlockPoints * i; past the last block lies index n,
      // which ends every high scan.
      const double* start = facts.blockPrimary.get();
      const int blocks = (n + kBlockLastBit) / kBlockPoints;
      auto blockInside = [&](int i) { return i < blocks && start[i] - ps < rp; };
      const int bottom = (e >> kBlockShift) + 1;
      int out = bottom;
      int in = -1;
      for (int step = 1; blockInside(out); step <<= 1) {
        in = out;
        out = out + step < blocks ? out + step : blocks;
      }
      if (in >= 0) {
        while (out - in > 1) {
          const int mid = in + (out - in) / 2;
          if (blockInside(mid)) in = mid; else out = mid;
        }
      }
      int outside = out < blocks ? kBlockPoints * out : n;
      int known = in >= 0 ? kBlockPoints * in : e;
      while (outside - known > 1) {
        const int mid = known + (outside - known) / 2;
        if (inside(mid)) known = mid; else outside = mid;
      }
      e = outside;
    }
  } else {
    while (e < n && inside(e)) ++e;
  }
}

}  // namespace tolvek

#endif
