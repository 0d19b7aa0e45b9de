// Sorting kernels, peak finder and density estimator.
//
// Every floating-point expression below is written in the order in which the
// results are defined: changing an operation's order changes results in the
// last bit, and callers rely on bit-for-bit reproducibility.
//
// Each routine exists in two variants that give identical results: the
// indexed one (the default) finds the candidates of every kernel run and
// growth scan through a block index over the secondary coordinate, and the
// full-scan one walks every point in index order. Both visit the points that
// can pass a test in the same order and apply the same tests to them, so
// every sum and every examination happens in the same sequence.
#include "routines.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// ---------------------------------------------------------------------------
// Sorting

struct Descending {
  static bool precedes(double x, double p) { return x > p; }
};
struct Ascending {
  static bool precedes(double x, double p) { return x < p; }
};

// Hoare-style partition around the middle element. The permutation of equal
// keys (and of NaN keys) is part of the contract, so neither the pivot choice
// nor the scans may change. The two parts are sorted independently, so
// nesting into the shorter part and looping over the longer one keeps the
// permutation while bounding the nesting depth by log2(n). The permutation
// depends only on the keys; `exchange(i, j)` swaps whatever travels with them.
template <class Order, class Exchange>
void partitionSort(double* key, int lo, int hi, Exchange& exchange) {
  while (lo < hi) {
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
    // Parts lo..i-1 and j+1..hi.
    if (i - 1 - lo < hi - (j + 1)) {
      partitionSort<Order>(key, lo, i - 1, exchange);
      lo = j + 1;
    } else {
      partitionSort<Order>(key, j + 1, hi, exchange);
      hi = i - 1;
    }
  }
}

template <class Order, int Rows>
void sortRows(double** rows, int lo, int hi) {
  auto exchange = [rows](int i, int j) {
    for (int r = 0; r < Rows; ++r) std::swap(rows[r][i], rows[r][j]);
  };
  partitionSort<Order>(rows[0], lo, hi, exchange);
}

// The same permutation as sortRows, for a key row that carries only the
// points' positions: far less memory moves than with full companion rows.
template <class Order>
void sortWithPositions(double* key, int* position, int lo, int hi) {
  auto exchange = [key, position](int i, int j) {
    std::swap(key[i], key[j]);
    std::swap(position[i], position[j]);
  };
  partitionSort<Order>(key, lo, hi, exchange);
}

// ---------------------------------------------------------------------------
// Helpers shared by both routines

// Numbers in messages are written the way R prints them (NaN, Inf), with all
// the digits needed to tell two doubles apart.
std::string describe(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  std::ostringstream out;
  out.precision(17);
  out << value;
  return out.str();
}

[[noreturn]] void fail(const std::string& message) {
  throw std::invalid_argument(message);
}

int checkedLength(R_xlen_t length, const char* name) {
  if (length > INT_MAX) {
    fail(std::string("`") + name + "` has " + describe(double(length)) +
         " elements; at most " + std::to_string(INT_MAX) +
         " points are supported");
  }
  return static_cast<int>(length);
}

void requireLength(R_xlen_t length, const char* name, R_xlen_t needed,
                   const char* reference) {
  if (length < needed) {
    fail(std::string("`") + name + "` has length " + std::to_string(length) +
         " but `" + reference + "` has length " + std::to_string(needed) +
         "; it must be at least as long");
  }
}

// R allocations go through unwind protection, so that an R error raised by
// the allocator unwinds the C++ frames (and frees their scratch) instead of
// jumping over them.
Rcpp::NumericVector allocateZeros(R_xlen_t length) {
  Rcpp::NumericVector out(Rcpp::unwindProtect(
      [length]() { return Rf_allocVector(REALSXP, length); }));
  std::fill(out.begin(), out.end(), 0.0);
  return out;
}

template <class T>
std::unique_ptr<T[]> scratch(std::size_t count) {
  return std::unique_ptr<T[]>(new T[count > 0 ? count : 1]);
}

// Lets Ctrl-C in R end long work. Checked every 2^18 units of work so that
// the check costs nothing measurable.
class InterruptMeter {
 public:
  void tick() {
    if ((++count_ & 0x3FFFF) == 0) Rcpp::checkUserInterrupt();
  }
  void tick(int units) {
    const std::uint64_t before = count_;
    count_ += units;
    if ((before >> 18) != (count_ >> 18)) Rcpp::checkUserInterrupt();
  }

 private:
  std::uint64_t count_ = 0;
};

// Work counters: the normal build uses NoCounts, whose calls vanish.
struct NoCounts {
  void kernelVisit() {}
  void kernelEvaluation() {}
  void scanned() {}
  void examined() {}
};

class Counting {
 public:
  explicit Counting(WorkCounts& counts) : counts_(counts) {}
  void kernelVisit() { ++counts_.kernelVisits; }
  void kernelEvaluation() { ++counts_.kernelEvaluations; }
  void scanned() { ++counts_.scannedPoints; }
  void examined() { ++counts_.examinedPoints; }

 private:
  WorkCounts& counts_;
};

// ---------------------------------------------------------------------------
// Secondary index
//
// The points are cut into blocks of 64 consecutive indices, and the
// secondary coordinate into kBuckets buckets. For every block and bucket b a
// 64-bit mask marks the block's points whose bucket is b or lower, so the
// points of a block inside any range of buckets come out as one mask, in
// index order, in two loads. NaN coordinates belong to no bucket: they fail
// every secondary test. The index only prunes: every candidate still goes
// through the exact tests, so a bucket range only has to contain every point
// that could pass them.
class SecondaryIndex {
 public:
  static constexpr int kBuckets = 64;

  SecondaryIndex(const double* secondary, int n)
      : blocks_((n + 63) / 64),
        masks_(scratch<std::uint64_t>(static_cast<std::size_t>(blocks_) * kBuckets)) {
    double lowest = R_PosInf;
    double highest = R_NegInf;
    for (int i = 0; i < n; ++i) {
      const double v = secondary[i];
      if (std::isfinite(v)) {
        if (v < lowest) lowest = v;
        if (v > highest) highest = v;
      }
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
    std::fill(mask, mask + static_cast<std::size_t>(blocks_) * kBuckets, 0);
    for (int i = 0; i < n; ++i) {
      const double v = secondary[i];
      if (std::isnan(v)) continue;
      mask[static_cast<std::size_t>(i >> 6) * kBuckets + bucketOf(v)] |=
          std::uint64_t(1) << (i & 63);
    }
    for (int block = 0; block < blocks_; ++block) {
      std::uint64_t* m = mask + static_cast<std::size_t>(block) * kBuckets;
      for (int b = 1; b < kBuckets; ++b) m[b] |= m[b - 1];
    }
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
    for (int line = 0; line < kBuckets; line += 8) __builtin_prefetch(m + line);
  }

  std::uint64_t mask(int block, int from, int to) const {
    const std::uint64_t* m = masks_.get() + static_cast<std::size_t>(block) * kBuckets;
    return from == 0 ? m[to] : m[to] & ~m[from - 1];
  }

 private:
  double lowerBound(int b) const { return b == 0 ? R_NegInf : bound_[b - 1]; }
  double upperBound(int b) const { return b == kBuckets - 1 ? R_PosInf : bound_[b]; }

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
  return bit == 63 ? ~std::uint64_t(0) : (std::uint64_t(1) << (bit + 1)) - 1;
}

// Calls visitBlock(mask, base) for the blocks of first..last in increasing
// order, with the mask of the block's candidates (bit i: point base + i).
template <class VisitBlock>
void candidateBlocksAscending(const SecondaryIndex& index, const BucketRanges& ranges,
                              int first, int last, VisitBlock&& visitBlock) {
  if (first > last || ranges.count == 0) return;
  const int lastBlock = last >> 6;
  for (int block = first >> 6; block <= lastBlock; ++block) {
    std::uint64_t m = ranges.mask(index, block);
    if (block == first >> 6) m &= bitsFrom(first & 63);
    if (block == lastBlock) m &= bitsUpTo(last & 63);
    if (m) visitBlock(m, block << 6);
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
  const int firstBlock = first >> 6;
  for (int block = last >> 6; block >= firstBlock; --block) {
    std::uint64_t m = ranges.mask(index, block);
    if (block == firstBlock) m &= bitsFrom(first & 63);
    if (block == last >> 6) m &= bitsUpTo(last & 63);
    while (m) {
      const int bit = 63 - __builtin_clzll(m);
      visit((block << 6) + bit);
      m &= ~(std::uint64_t(1) << bit);
    }
  }
}

// ---------------------------------------------------------------------------
// Region growth

constexpr double kClaimMark = -1.0;

enum SideId { kHighSecondary = 0, kLowSecondary = 1, kLowPrimary = 2,
              kHighPrimary = 3 };

// A side's extremes are coordinates of points; the side also keeps which
// point (the seed's index when none), so that a peak's extents can be stored
// as point indices and computed from the same coordinates at the end.
struct Side {
  bool active;
  bool collided;
  double threshold;
  double ringMax;
  double extreme;
  int extremeAt;
  int settledAt;
  int extentAt;  // the point that sets the extent once the side has stopped
};

// The claims of the current cycle, of all four sides together: a point is
// examined at most once per cycle, so N entries always suffice.
struct ClaimStore {
  explicit ClaimStore(int capacity)
      : index(scratch<int>(capacity)),
        value(scratch<double>(capacity)),
        side(scratch<unsigned char>(capacity)) {}
  std::unique_ptr<int[]> index;
  std::unique_ptr<double[]> value;
  std::unique_ptr<unsigned char[]> side;
  int count = 0;
};

struct Cloud {
  double* intensity;
  const double* primary;
  const double* secondary;
  int n;
};

struct GrowthLimits {
  double maxPrimaryRadius;
  double maxSecondaryRadius;
  double primaryStep;
};

// The extent of a side whose extreme is the coordinate of point `at`.
double extentOf(const Cloud& cloud, int side, int at, int s) {
  switch (side) {
    case kHighSecondary: return cloud.secondary[at] - cloud.secondary[s];
    case kLowSecondary: return cloud.secondary[s] - cloud.secondary[at];
    case kLowPrimary: return cloud.primary[s] - cloud.primary[at];
    default: return cloud.primary[at] - cloud.primary[s];
  }
}

void examine(const Cloud& cloud, int j, int sideId, Side& side, ClaimStore& claims) {
  const double v = cloud.intensity[j];
  if (v == kClaimMark) side.collided = true;
  if (v > side.ringMax) side.ringMax = v;
  if (v > side.threshold) {
    // Withdraw this cycle's claims of the side and stop it.
    for (int k = claims.count - 1; k >= 0; --k) {
      if (claims.side[k] == sideId) cloud.intensity[claims.index[k]] = claims.value[k];
    }
    side.active = false;
    side.extentAt = side.settledAt;
    return;
  }
  bool further = false;
  switch (sideId) {
    case kHighSecondary: further = cloud.secondary[j] > side.extreme && v != kClaimMark; break;
    case kLowSecondary: further = cloud.secondary[j] < side.extreme && v != kClaimMark; break;
    case kLowPrimary: further = cloud.primary[j] < side.extreme; break;
    default: further = cloud.primary[j] > side.extreme; break;
  }
  if (further) {
    side.extreme = sideId < 2 ? cloud.secondary[j] : cloud.primary[j];
    side.extremeAt = j;
  }
  const int k = claims.count++;
  claims.index[k] = j;
  claims.value[k] = v;
  claims.side[k] = static_cast<unsigned char>(sideId);
  cloud.intensity[j] = kClaimMark;
}

[[noreturn]] void failStalledRadius(const char* radius, double value,
                                    const char* stepName, double step) {
  fail(std::string("the ") + radius + " radius stopped growing at " +
       describe(value) + ": the step " + describe(step) + " (`" + stepName +
       "`) is too small for a radius of that size; use a smaller radius limit "
       "or a larger step");
}

// Per-call facts about the cloud that the indexed scans rely on.
struct CloudFacts {
  bool primarySorted = false;  // non-decreasing and free of NaN
  double lowestSecondary = R_PosInf;   // over the finite secondary
  double highestSecondary = R_NegInf;  // coordinates (none: +Inf, -Inf)
  // On a sorted primary coordinate: the primary coordinate of every 64th
  // point, a small array that stays in cache while scan ends are searched.
  std::unique_ptr<double[]> blockPrimary;
};

void gatherFacts(const Cloud& cloud, CloudFacts& facts) {
  facts.primarySorted = cloud.n > 1 || (cloud.n == 1 && !std::isnan(cloud.primary[0]));
  for (int i = 0; i < cloud.n; ++i) {
    if (i + 1 < cloud.n && !(cloud.primary[i] <= cloud.primary[i + 1])) facts.primarySorted = false;
    const double v = cloud.secondary[i];
    if (std::isfinite(v)) {
      if (v < facts.lowestSecondary) facts.lowestSecondary = v;
      if (v > facts.highestSecondary) facts.highestSecondary = v;
    }
  }
  if (facts.primarySorted) {
    const int blocks = (cloud.n + 63) / 64;
    facts.blockPrimary = scratch<double>(blocks);
    for (int k = 0; k < blocks; ++k) facts.blockPrimary[k] = cloud.primary[64 * k];
  }
}

// The secondary windows of a cycle's tests, and which sides can still use
// them. A point outside the windows of the active sides passes no test that
// could have it examined.
struct CycleWindows {
  double seedSecondary;
  double negRq;         // test 1 and 3: -Rq < dq
  double highBandEdge;  // test 1: dq <= w - Rq
  double lowBandEdge;   // test 2: dq >= Rq - w
  double rq;            // test 2 and 3: dq < Rq
  bool highActive;
  bool lowActive;
  bool primaryActive[2];  // low scan, high scan
  int cycle;            // changes every cycle
};

// The indexed scans of one growth. A scan ends at the first j whose primary
// distance is not less than the primary radius (NaN included). As the radius
// only grows, every point before that end stays inside, so each end is
// carried from cycle to cycle and only moves outward: a growth walks the
// primary coordinate once, not once per cycle.
class IndexedScans {
 public:
  // Scans over fewer points than this walk them all: for a short range the
  // bucket search would cost more than the tests it saves.
  static constexpr int kDirectScan = 192;

  IndexedScans(const Cloud& cloud, const CloudFacts& facts)
      : cloud_(cloud), facts_(facts) {}

  // The index is built when a scan first needs it, so clouds whose scans are
  // all short never pay for it.
  const SecondaryIndex* index() const { return index_.get(); }

  void start(int s) {
    s_ = s;
    end_[0] = s - 1;  // low scan: j > end_[0] are inside; 0 is never reached
    end_[1] = s + 1;  // high scan: j < end_[1] are inside
    statsReady_ = false;
    windowsCycle_ = -1;
  }

  // Moves both ends to where the scans with radius rp end. On a sorted
  // primary coordinate the distance grows along each scan, so "inside" holds
  // up to the end and never after it: the end is found by a galloping search
  // over every 64th point and a binary search within its block. Otherwise the
  // ends are walked.
  void reach(double rp) {
    const double* p = cloud_.primary;
    const double ps = p[s_];
    const int n = cloud_.n;
    if (s_ >= 2) {
      auto inside = [&](int j) { return ps - p[j] < rp; };
      int& e = end_[0];
      // A short walk first: most ends move little, and the walk touches
      // only what the scan reads next.
      for (int steps = 0; steps < 64 && e >= 1 && inside(e); ++steps) --e;
      if (facts_.primarySorted) {
        if (e >= 1 && inside(e)) {
          // Block starts 64 * i for i <= top; index 0 ends every low scan.
          const double* start = facts_.blockPrimary.get();
          auto blockInside = [&](int i) { return i > 0 && ps - start[i] < rp; };
          const int top = e >> 6;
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
          int outside = 64 * out;
          int known = in >= 0 ? 64 * in : e;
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
    if (s_ + 1 < n) {
      auto inside = [&](int j) { return p[j] - ps < rp; };
      int& e = end_[1];
      for (int steps = 0; steps < 64 && e < n && inside(e); ++steps) ++e;
      if (facts_.primarySorted) {
        if (e < n && inside(e)) {
          // Block starts 64 * i for i >= bottom; index n ends every high scan.
          const double* start = facts_.blockPrimary.get();
          const int blocks = (n + 63) / 64;
          auto blockInside = [&](int i) { return i < blocks && start[i] - ps < rp; };
          const int bottom = (e >> 6) + 1;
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
          int outside = out < blocks ? 64 * out : n;
          int known = in >= 0 ? 64 * in : e;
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
  }

  // Visits, in scan order, the points of the low (pass 0) or high (pass 1)
  // scan that lie in a window of an active side: every point of a short scan.
  template <class Visit>
  void scan(int pass, const CycleWindows& windows, Visit&& visit) {
    const int first = pass == 0 ? end_[0] + 1 : s_ + 1;
    const int last = pass == 0 ? s_ - 1 : end_[1] - 1;
    if (first > last) return;
    if (last - first < kDirectScan) {
      if (pass == 0) {
        for (int j = last; j >= first; --j) visit(j);
      } else {
        for (int j = first; j <= last; ++j) visit(j);
      }
      return;
    }
    if (!index_) index_.reset(new SecondaryIndex(cloud_.secondary, cloud_.n));
    if (windowsCycle_ != windows.cycle) {
      // The buckets of the three windows, found once per cycle.
      windowsCycle_ = windows.cycle;
      const double ys = windows.seedSecondary;
      highWindow_ = index_->bucketsForDrop(ys, windows.negRq, windows.highBandEdge,
                                           windowFrom_[0], windowTo_[0]);
      lowWindow_ = index_->bucketsForDrop(ys, windows.lowBandEdge, windows.rq,
                                          windowFrom_[1], windowTo_[1]);
      boxWindow_ = index_->bucketsForDrop(ys, windows.negRq, windows.rq,
                                          windowFrom_[2], windowTo_[2]);
    }
    BucketRanges ranges;
    if (windows.highActive && highWindow_) ranges.add(windowFrom_[0], windowTo_[0]);
    if (windows.lowActive && lowWindow_) ranges.add(windowFrom_[1], windowTo_[1]);
    if (windows.primaryActive[pass] && boxWindow_) ranges.add(windowFrom_[2], windowTo_[2]);
    if (pass == 0) {
      candidatesDescending(*index_, ranges, first, last, visit);
    } else {
      candidatesAscending(*index_, ranges, first, last, visit);
    }
  }

  // True when no later cycle can examine any point (see growRegion).
  bool exhausted(const Side* sides, double rp, double rq, double w,
                 const GrowthLimits& limits) {
    const double ps = cloud_.primary[s_];
    const double ys = cloud_.secondary[s_];
    const double rpCap = limits.maxPrimaryRadius + limits.primaryStep;
    const double rqCap = limits.maxSecondaryRadius + w;
    // Later radii stay below these caps only when they are finite; with them
    // finite, infinite drops pass no test.
    if (!std::isfinite(rpCap) || !std::isfinite(rqCap) || !std::isfinite(w) ||
        !std::isfinite(rp) || !std::isfinite(rq)) {
      return false;
    }
    if (!std::isfinite(ys)) return true;  // every drop is infinite or NaN
    const bool frozen = rp > limits.maxPrimaryRadius;
    const double* p = cloud_.primary;
    bool closed[2];
    closed[0] = s_ < 2 || end_[0] == 0 || frozen || !(ps - p[end_[0]] < rpCap);
    closed[1] = s_ + 1 >= cloud_.n || end_[1] == cloud_.n || frozen ||
                !(p[end_[1]] - ps < rpCap);
    const bool primaryActive = sides[kLowPrimary].active || sides[kHighPrimary].active;
    const bool bothClosed = closed[0] && closed[1];
    // A primary side can take points beyond its scan's end while that end
    // can still move; once both ends are fixed, the reachable points are
    // those inside the scans now.
    if (primaryActive && !bothClosed) return false;
    double lowest = facts_.lowestSecondary;
    double highest = facts_.highestSecondary;
    if (bothClosed) {
      if (!statsReady_) gatherStats();
      lowest = reachLowest_;
      highest = reachHighest_;
    }
    const double primaryEdge = rp - limits.primaryStep;
    if (sides[kLowPrimary].active && !(farthest_[0] < primaryEdge)) return false;
    if (sides[kHighPrimary].active && !(farthest_[1] < primaryEdge)) return false;
    if (highest >= lowest) {  // some reachable finite secondary coordinate
      if (sides[kHighSecondary].active && !(ys - highest > w - rq)) return false;
      if (sides[kLowSecondary].active && !(ys - lowest < rq - w)) return false;
    }
    return true;
  }

 private:
  // Extremes over the points the scans reach now, which are all they will
  // ever reach once both ends are closed.
  void gatherStats() {
    const double* p = cloud_.primary;
    const double* y = cloud_.secondary;
    const double ps = p[s_];
    reachLowest_ = R_PosInf;
    reachHighest_ = R_NegInf;
    farthest_[0] = R_NegInf;
    farthest_[1] = R_NegInf;
    auto note = [&](int j) {
      const double v = y[j];
      if (std::isfinite(v)) {
        if (v < reachLowest_) reachLowest_ = v;
        if (v > reachHighest_) reachHighest_ = v;
      }
    };
    if (s_ >= 2) {
      for (int j = s_ - 1; j > end_[0]; --j) {
        note(j);
        const double dp = ps - p[j];
        if (dp > farthest_[0]) farthest_[0] = dp;
      }
    }
    if (s_ + 1 < cloud_.n) {
      for (int j = s_ + 1; j < end_[1]; ++j) {
        note(j);
        const double dp = p[j] - ps;
        if (dp > farthest_[1]) farthest_[1] = dp;
      }
    }
    statsReady_ = true;
  }

  const Cloud& cloud_;
  const CloudFacts& facts_;
  std::unique_ptr<SecondaryIndex> index_;
  int windowsCycle_ = -1;
  bool highWindow_ = false;
  bool lowWindow_ = false;
  bool boxWindow_ = false;
  int windowFrom_[3] = {0, 0, 0};
  int windowTo_[3] = {0, 0, 0};
  int s_ = 0;
  int end_[2] = {0, 0};
  bool statsReady_ = false;
  double reachLowest_ = R_PosInf;
  double reachHighest_ = R_NegInf;
  double farthest_[2] = {R_NegInf, R_NegInf};
};

// The candidates of one growth: every point of the scans (full scan) or the
// points of the scans that lie in the secondary window of a test whose side
// is active (indexed). A point outside every such window passes no test of an
// active side, so both give the same examinations in the same order.
class FullScans {
 public:
  explicit FullScans(const Cloud& cloud) : cloud_(cloud) {}
  void start(int s) { s_ = s; }
  void reach(double rp) { rp_ = rp; }
  const SecondaryIndex* index() const { return nullptr; }
  template <class Visit>
  void scan(int pass, const CycleWindows&, Visit&& visit) const {
    const double* primary = cloud_.primary;
    const double ps = primary[s_];
    if (pass == 0) {
      for (int j = s_ - 1; j >= 1 && ps - primary[j] < rp_; --j) visit(j);
    } else {
      for (int j = s_ + 1; j < cloud_.n && primary[j] - ps < rp_; ++j) visit(j);
    }
  }
  bool exhausted(const Side*, double, double, double, const GrowthLimits&) { return false; }

 private:
  const Cloud& cloud_;
  int s_ = 0;
  double rp_ = 0.0;
};

// Grows the region of seed s (already claimed) and returns, for its extents in
// the order high-secondary, low-secondary, low-primary, high-primary, the
// points whose coordinates set them.
//
// With indexed scans, growth also ends once no later cycle can examine a
// point: the radii and band edges only grow, so a point that no test of an
// active side can hold now (or at the radius caps) never will, and without
// examinations the cycles to the limits change nothing but the stop of
// collided sides, whose extent comes from the same side extreme either way.
template <class Scans, class Counter>
std::array<int, 4> growRegion(const Cloud& cloud, int s, double seedIntensity,
                                 double secondaryStep, const GrowthLimits& limits,
                                 Scans& scans,
                                 ClaimStore& claims, InterruptMeter& meter,
                                 Counter& counter) {
  const double* primary = cloud.primary;
  const double* secondary = cloud.secondary;
  const double seedPrimary = primary[s];
  const double seedSecondary = secondary[s];
  const double w = secondaryStep;
  const bool guarded = s != 0;  // a seed at index 0 runs exactly one cycle

  Side sides[4];
  for (int k = 0; k < 4; ++k) {
    const double start = k < 2 ? seedSecondary : seedPrimary;
    sides[k] = Side{true, false, seedIntensity, 0.0, start, s, s, s};
  }
  scans.start(s);

  double rp = 0.0;
  double rq = 0.0;
  for (int cycle = 0; !(rp > limits.maxPrimaryRadius && rq > limits.maxSecondaryRadius);
       ++cycle) {
    // 1. Grow the radii.
    if (rp > limits.maxPrimaryRadius) {
      const double next = rq + w;
      if (guarded && !(next > rq)) failStalledRadius("secondary", rq, "maxSecondaryStep", w);
      rq = next;
    } else {
      const bool secondaryGrows = !(rq > limits.maxSecondaryRadius);
      const double next = rp + limits.primaryStep;
      if (guarded && !(next > rp)) failStalledRadius("primary", rp, "primaryStep", limits.primaryStep);
      rp = next;
      if (secondaryGrows) {
        const double nextQ = rq + w;
        if (guarded && !(nextQ > rq)) failStalledRadius("secondary", rq, "maxSecondaryStep", w);
        rq = nextQ;
      }
    }
    // 2-3. Sides that met another region stop; the others start a new ring.
    for (int k = 0; k < 4; ++k) {
      Side& side = sides[k];
      if (side.active && side.collided) {
        side.active = false;
        side.extentAt = side.extremeAt;
      }
      side.settledAt = side.extremeAt;
      side.ringMax = 0.0;
    }
    claims.count = 0;
    meter.tick();

    const double highBandEdge = w - rq;   // test 1: dq <= w - Rq
    const double lowBandEdge = rq - w;    // test 2: dq >= Rq - w
    const double primaryBandEdge = rp - limits.primaryStep;
    const double negRq = -rq;
    scans.reach(rp);

    // 4-5. Low scan (never reaching index 0), then high scan.
    for (int pass = 0; pass < 2; ++pass) {
      const int primarySide = pass == 0 ? kLowPrimary : kHighPrimary;
      const CycleWindows windows{seedSecondary, negRq, highBandEdge, lowBandEdge, rq,
                                 sides[kHighSecondary].active, sides[kLowSecondary].active,
                                 {sides[kLowPrimary].active, sides[kHighPrimary].active},
                                 cycle};
      scans.scan(pass, windows, [&](int j) {
        meter.tick();
        counter.scanned();
        const double dq = seedSecondary - secondary[j];
        int target = -1;
        if (negRq < dq && dq <= highBandEdge && sides[kHighSecondary].active) {
          target = kHighSecondary;
        } else if (dq < rq && dq >= lowBandEdge && sides[kLowSecondary].active) {
          target = kLowSecondary;
        } else if (sides[primarySide].active && negRq < dq && dq < rq) {
          const double dp = pass == 0 ? seedPrimary - primary[j] : primary[j] - seedPrimary;
          if (dp >= primaryBandEdge) target = primarySide;
        }
        if (target >= 0) {
          counter.examined();
          examine(cloud, j, target, sides[target], claims);
        }
      });
    }

    // 6. The band just examined sets the threshold of the next one.
    bool anyActive = false;
    for (Side& side : sides) {
      if (side.ringMax != 0.0) side.threshold = side.ringMax;
      anyActive = anyActive || side.active;
    }
    if (!anyActive || s == 0) break;
    if (!(rp > limits.maxPrimaryRadius && rq > limits.maxSecondaryRadius) &&
        scans.exhausted(sides, rp, rq, w, limits)) {
      break;
    }
  }

  std::array<int, 4> extentPoints;
  for (int k = 0; k < 4; ++k) {
    extentPoints[k] = sides[k].active ? sides[k].extremeAt : sides[k].extentAt;
  }
  return extentPoints;
}

// Refuses parameters under which the growth of seed s could never end.
void checkGrowthEnds(int s, double secondaryStep, const GrowthLimits& limits) {
  const struct { const char* name; double value; } radii[] = {
      {"maxPrimaryRadius", limits.maxPrimaryRadius},
      {"maxSecondaryRadius", limits.maxSecondaryRadius}};
  for (const auto& radius : radii) {
    if (std::isnan(radius.value) || radius.value == R_PosInf) {
      fail(std::string("`") + radius.name + "` is " + describe(radius.value) +
           "; a radius limit must be a finite number (a negative limit "
           "disables growth along that coordinate)");
    }
  }
  if (limits.maxPrimaryRadius >= 0 && !(limits.primaryStep > 0)) {
    fail("`primaryStep` is " + describe(limits.primaryStep) +
         "; it must be greater than 0 while `maxPrimaryRadius` is at least 0");
  }
  if (limits.maxSecondaryRadius >= 0 && !(secondaryStep > 0)) {
    fail("the secondary step of the seed at index " + std::to_string(s) +
         " is " + describe(secondaryStep) +
         ", so its region could never stop growing; the step is derived from "
         "`maxSecondaryStep` and shrinks where points are dense when "
         "`maxSecondaryStep` is below 5: set `maxSecondaryStep` above 5 "
         "(every derived step is then positive)");
  }
}

// Seeds come in order of intensity, scattered over the cloud, so the growth
// of each one starts with cache misses. Fetching the next seed's
// neighbourhood while the current one grows overlaps them.
void prefetchNeighbourhood(const Cloud& cloud, const SecondaryIndex* index, int t) {
  for (int offset = -32; offset <= 32; offset += 8) {
    const int j = t + offset;
    if (j < 0 || j >= cloud.n) continue;
    __builtin_prefetch(cloud.primary + j);
    __builtin_prefetch(cloud.secondary + j);
    __builtin_prefetch(cloud.intensity + j);
  }
  if (t >= 500) __builtin_prefetch(cloud.primary + t - 500);
  if (t + 500 < cloud.n) __builtin_prefetch(cloud.primary + t + 500);
  if (index != nullptr) index->prefetch(t >> 6);
}

// ---------------------------------------------------------------------------
// The two routines, in both variants

template <bool Indexed, class Counter>
Rcpp::NumericVector findPeaks(Rcpp::NumericVector intensity,
                              Rcpp::NumericVector primary,
                              Rcpp::NumericVector secondary,
                              Rcpp::IntegerVector peakFlags,
                              double maxPrimaryRadius,
                              double maxSecondaryRadius,
                              double primaryStep,
                              double maxSecondaryStep,
                              double seedThreshold,
                              Counter& counter) {
  const int n = checkedLength(intensity.size(), "intensity");
  requireLength(primary.size(), "primary", n, "intensity");
  requireLength(secondary.size(), "secondary", n, "intensity");
  requireLength(peakFlags.size(), "peakFlags", n, "intensity");

  const Cloud cloud{intensity.begin(), primary.begin(), secondary.begin(), n};
  int* flags = peakFlags.begin();
  const GrowthLimits limits{maxPrimaryRadius, maxSecondaryRadius, primaryStep};

  // Seed queue: intensities and input positions of the points above the
  // threshold, most intense first.
  int queued = 0;
  for (int i = 0; i < n; ++i) queued += cloud.intensity[i] > seedThreshold;
  if (queued == 0) return allocateZeros(0);
  std::unique_ptr<double[]> queueIntensity = scratch<double>(queued);
  std::unique_ptr<int[]> queuePosition = scratch<int>(queued);
  for (int i = 0, q = 0; i < n; ++i) {
    if (cloud.intensity[i] > seedThreshold) {
      queueIntensity[q] = cloud.intensity[i];
      queuePosition[q] = i;
      ++q;
    }
  }
  if (Indexed) {
    sortWithPositions<Descending>(queueIntensity.get(), queuePosition.get(), 0, queued - 1);
    // A point taken as a seed still holds the intensity it was queued with:
    // claims write -1 (and it would then be skipped) and withdrawals restore
    // the exact value. So the queued intensities need not be kept.
    queueIntensity.reset();
  } else {
    std::unique_ptr<double[]> positionRow = scratch<double>(queued);
    for (int q = 0; q < queued; ++q) positionRow[q] = queuePosition[q];
    double* queueRows[2] = {queueIntensity.get(), positionRow.get()};
    quickSort(queueRows, 0, queued - 1);
    for (int q = 0; q < queued; ++q) queuePosition[q] = static_cast<int>(positionRow[q]);
  }

  CloudFacts facts;
  if (Indexed) gatherFacts(cloud, facts);
  // Room for every point, of which a cycle's claims only ever touch the
  // first entries: the untouched pages are never made resident.
  ClaimStore claims(n);
  typename std::conditional<Indexed, IndexedScans, FullScans>::type scans =
      [&]() {
        if constexpr (Indexed) return IndexedScans(cloud, facts);
        else return FullScans(cloud);
      }();
  InterruptMeter meter;
  // Per peak: the seed and the four points whose coordinates set its extents.
  std::unique_ptr<int[]> rows = scratch<int>(5 * static_cast<std::size_t>(queued));

  const double k = ((maxSecondaryStep - 5) * 5) / 900;
  double secondaryStep = maxSecondaryStep;
  int peaks = 0;
  for (int cursor = 0; cursor < queued;) {
    const int s = queuePosition[cursor];
    const double seedIntensity = Indexed ? cloud.intensity[s] : queueIntensity[cursor];

    // The local primary span over 500 points sets the peak's secondary step;
    // near both ends of a short cloud the previous peak's step is kept.
    if (s > 500 || n - s > 500) {
      const double span = s > 500 ? cloud.primary[s] - cloud.primary[s - 500]
                                  : cloud.primary[s + 500] - cloud.primary[s];
      double step = k / span + 5;
      if (maxSecondaryStep < step) step = maxSecondaryStep;
      secondaryStep = step;
    }
    if (s != 0) checkGrowthEnds(s, secondaryStep, limits);

    if (Indexed) {
      if (cursor + 1 < queued) prefetchNeighbourhood(cloud, scans.index(), queuePosition[cursor + 1]);
      if (cursor + 16 < queued) __builtin_prefetch(cloud.intensity + queuePosition[cursor + 16]);
    }
    flags[s] = 1;
    cloud.intensity[s] = kClaimMark;
    const std::array<int, 4> extentPoints =
        growRegion(cloud, s, seedIntensity, secondaryStep, limits, scans, claims,
                   meter, counter);
    int* row = rows.get() + 5 * static_cast<std::size_t>(peaks);
    row[0] = s;
    for (int c = 0; c < 4; ++c) row[c + 1] = extentPoints[c];
    ++peaks;

    ++cursor;
    while (cursor < queued && cloud.intensity[queuePosition[cursor]] < 0) {
      if (Indexed && cursor + 16 < queued) {
        __builtin_prefetch(cloud.intensity + queuePosition[cursor + 16]);
      }
      ++cursor;
    }
  }
  queuePosition.reset();
  queueIntensity.reset();
  claims = ClaimStore(0);

  Rcpp::NumericVector table = allocateZeros(5 * static_cast<R_xlen_t>(peaks));
  double* out = table.begin();
  for (int r = 0; r < peaks; ++r) {
    const int* row = rows.get() + 5 * static_cast<std::size_t>(r);
    out[r] = row[0];
    for (int c = 0; c < 4; ++c) {
      out[static_cast<std::size_t>(c + 1) * peaks + r] = extentOf(cloud, c, row[c + 1], row[0]);
    }
  }
  return table;
}

template <bool Indexed, class Counter>
Rcpp::NumericVector densityPeaks(Rcpp::NumericVector primary,
                                 Rcpp::NumericVector secondary,
                                 Rcpp::NumericVector intensity,
                                 Rcpp::IntegerVector upperBound,
                                 Rcpp::IntegerVector lowerBound,
                                 Rcpp::IntegerVector peakFlags,
                                 double logNormalizer,
                                 double primaryHalfWidth,
                                 double secondaryHalfWidth,
                                 double maxPrimaryRadius,
                                 double maxSecondaryRadius,
                                 double primaryStep,
                                 double maxSecondaryStep,
                                 double seedThreshold,
                                 int transformPower,
                                 Counter& counter) {
  const int n = checkedLength(primary.size(), "primary");
  requireLength(secondary.size(), "secondary", n, "primary");
  requireLength(intensity.size(), "intensity", n, "primary");
  requireLength(upperBound.size(), "upperBound", n, "primary");
  requireLength(lowerBound.size(), "lowerBound", n, "primary");
  requireLength(peakFlags.size(), "peakFlags", n, "primary");
  if (transformPower <= 0) {  // also R's integer NA
    fail(std::string("`transformPower` is ") +
         (transformPower == NA_INTEGER ? std::string("NA")
                                       : std::to_string(transformPower)) +
         "; it must be a positive integer");
  }

  const double m = transformPower;
  const double p = 1.0 / m;
  const double a = logNormalizer;
  const double b = primaryHalfWidth;
  const double c = secondaryHalfWidth;

  // The vectors handed to FindPeak are R objects; the rest is plain scratch.
  Rcpp::NumericVector sortedPrimary = allocateZeros(n);     // x, later X
  Rcpp::NumericVector sortedSecondary = allocateZeros(n);   // y
  Rcpp::NumericVector logDensity = allocateZeros(n);
  double* x = sortedPrimary.begin();
  double* y = sortedSecondary.begin();
  std::unique_ptr<double[]> v = scratch<double>(n);
  // Holds each point's span E until its own kernel sum replaces it.
  std::unique_ptr<double[]> intensityDensity = scratch<double>(n);

  const double* inPrimary = primary.begin();
  const double* inSecondary = secondary.begin();
  const double* inIntensity = intensity.begin();
  if (Indexed) {
    // The permutation depends on the key alone: sort the key with the
    // positions, then fetch the other two coordinates in sorted order.
    std::unique_ptr<int[]> position = scratch<int>(n);
    for (int i = 0; i < n; ++i) {
      x[i] = inPrimary[i];
      position[i] = i;
    }
    sortWithPositions<Ascending>(x, position.get(), 0, n - 1);
    for (int i = 0; i < n; ++i) {
      y[i] = inSecondary[position[i]];
      v[i] = inIntensity[position[i]];
    }
  } else {
    std::unique_ptr<double[]> position = scratch<double>(n);
    for (int i = 0; i < n; ++i) {
      x[i] = inPrimary[i];
      y[i] = inSecondary[i];
      v[i] = inIntensity[i];
      position[i] = i;
    }
    double* sortRowsOf[4] = {x, y, v.get(), position.get()};
    quickSort4(sortRowsOf, 0, n - 1);
  }

  int* ub = upperBound.begin();
  int* lb = lowerBound.begin();
  double* span = intensityDensity.get();
  if (n >= 1) {
    // Window ends: one pointer moving forward over the sorted points.
    int q = 1;
    for (int j = 0; j < n; ++j) {
      const double reach = std::pow(std::pow(x[j], p) + b, m);
      span[j] = reach - x[j];
      while (q < n - 1 && x[q] <= reach) ++q;
      ub[j] = q;
      if (q < n) lb[q] = j + 1;
    }
    if (n != 1) {
      for (int i = 1; i < n; ++i) {
        if (lb[i] == 1 && lb[i - 1] != 1) lb[i] = lb[i - 1];
      }
    }
  }

  std::unique_ptr<double[]> logWeight = scratch<double>(n);
  for (int i = 0; i < n; ++i) logWeight[i] = std::log10(v[i] + 1.0);

  // Kernel sums over each point's run, in increasing k.
  {
    std::unique_ptr<SecondaryIndex> index;
    if (Indexed) index.reset(new SecondaryIndex(y, n));
    InterruptMeter meter;
    double* logD = logDensity.begin();
    const double* vk = v.get();
    const double* lk = logWeight.get();
    const double sqrtC = std::sqrt(c);
    for (int j = 0; j < n; ++j) {
      if (ub[j] == lb[j]) {
        logD[j] = 0.0;
        span[j] = 0.0;
        continue;
      }
      const double sqrtE = std::sqrt(span[j]);
      const double t = a - std::log(sqrtE);
      // A lower mark that did not come from the sweep may lie anywhere: the
      // run is kept inside the points.
      const int first = lb[j] < 1 ? 0 : lb[j] - 1;
      const int last = ub[j] - 1;
      const double yLow = y[j] - c;
      const double yHigh = y[j] + c;
      const double xj = x[j];
      const double yj = y[j];
      double sumIntensity = 0.0;
      double sumLog = 0.0;
      auto add = [&](int k) {
        counter.kernelEvaluation();
        const double u = (x[k] - xj) / sqrtE;
        const double z = (y[k] - yj) / sqrtC;
        const double kernel = std::exp(t - 0.5 * (z * z + u * u));
        sumIntensity += vk[k] * kernel;
        sumLog += lk[k] * kernel;
      };
      if (Indexed) {
        BucketRanges ranges;
        int from, to;
        if (index->bucketsBetween(yLow, yHigh, from, to)) ranges.add(from, to);
        // The secondary test sorts a block's candidates without a branch;
        // the survivors are then summed in increasing k.
        candidateBlocksAscending(*index, ranges, first, last, [&](std::uint64_t m, int base) {
          meter.tick(__builtin_popcountll(m));
          int inside[64];
          int count = 0;
          for (; m; m &= m - 1) {
            const int k = base + __builtin_ctzll(m);
            counter.kernelVisit();
            inside[count] = k;
            count += (yLow <= y[k]) & (y[k] <= yHigh);
          }
          for (int i = 0; i < count; ++i) add(inside[i]);
        });
      } else {
        for (int k = first; k <= last; ++k) {
          meter.tick();
          counter.kernelVisit();
          if (yLow <= y[k] && y[k] <= yHigh) add(k);
        }
      }
      span[j] = sumIntensity;
      logD[j] = sumLog;
    }
  }
  // The weights are no longer needed.
  v.reset();
  logWeight.reset();

  // Rescale the roots onto 0 to 100. The roots are taken again rather than
  // kept from the sweep: pow gives the same value, and the kernel stage, the
  // call's peak of memory, holds one array less.
  double offset = 0.0;
  double scale = 0.0;
  if (n >= 1) {
    offset = std::pow(x[0], p);
    scale = 100.0 / (std::pow(x[n - 1], p) - offset);
    for (int i = 0; i < n; ++i) x[i] = (std::pow(x[i], p) - offset) * scale;
  }

  Rcpp::NumericVector peakTable = findPeaks<Indexed>(
      logDensity, sortedPrimary, sortedSecondary, peakFlags, maxPrimaryRadius,
      maxSecondaryRadius, primaryStep, maxSecondaryStep, seedThreshold, counter);

  const R_xlen_t rowsOut = peakTable.size() / 5;
  Rcpp::NumericVector result = allocateZeros(rowsOut * 7);
  const double* table = peakTable.begin();
  double* out = result.begin();
  for (R_xlen_t i = 0; i < rowsOut; ++i) {
    const int s = static_cast<int>(table[i]);
    out[i] = x[s] / scale + offset;
    out[rowsOut + i] = y[s];
    out[2 * rowsOut + i] = table[rowsOut + i];
    out[3 * rowsOut + i] = table[2 * rowsOut + i];
    out[4 * rowsOut + i] = intensityDensity[s];
    // Distances on the root scale: no offset, unlike column 1's position.
    out[5 * rowsOut + i] = table[3 * rowsOut + i] / scale;
    out[6 * rowsOut + i] = table[4 * rowsOut + i] / scale;
  }
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Exported routines

void quickSort(double** rows, int lo, int hi) {
  sortRows<Descending, 2>(rows, lo, hi);
}

void quickSort4(double** rows, int lo, int hi) {
  sortRows<Ascending, 4>(rows, lo, hi);
}

#define TOLVEK_FINDPEAK_PARAMETERS                                          \
  Rcpp::NumericVector intensity, Rcpp::NumericVector primary,               \
      Rcpp::NumericVector secondary, Rcpp::IntegerVector peakFlags,         \
      double maxPrimaryRadius, double maxSecondaryRadius, double primaryStep, \
      double maxSecondaryStep, double seedThreshold
#define TOLVEK_FINDPEAK_ARGUMENTS                                              \
  intensity, primary, secondary, peakFlags, maxPrimaryRadius,                  \
      maxSecondaryRadius, primaryStep, maxSecondaryStep, seedThreshold
#define TOLVEK_DENSITY_PARAMETERS                                             \
  Rcpp::NumericVector primary, Rcpp::NumericVector secondary,                 \
      Rcpp::NumericVector intensity, Rcpp::IntegerVector upperBound,          \
      Rcpp::IntegerVector lowerBound, Rcpp::IntegerVector peakFlags,          \
      double logNormalizer, double primaryHalfWidth, double secondaryHalfWidth, \
      double maxPrimaryRadius, double maxSecondaryRadius, double primaryStep, \
      double maxSecondaryStep, double seedThreshold, int transformPower
#define TOLVEK_DENSITY_ARGUMENTS                                              \
  primary, secondary, intensity, upperBound, lowerBound, peakFlags,           \
      logNormalizer, primaryHalfWidth, secondaryHalfWidth, maxPrimaryRadius,  \
      maxSecondaryRadius, primaryStep, maxSecondaryStep, seedThreshold,       \
      transformPower

Rcpp::NumericVector FindPeak(TOLVEK_FINDPEAK_PARAMETERS) {
  NoCounts counter;
  return findPeaks<true>(TOLVEK_FINDPEAK_ARGUMENTS, counter);
}

Rcpp::NumericVector FindPeakFullScan(TOLVEK_FINDPEAK_PARAMETERS) {
  NoCounts counter;
  return findPeaks<false>(TOLVEK_FINDPEAK_ARGUMENTS, counter);
}

Rcpp::NumericVector FindPeakCounted(TOLVEK_FINDPEAK_PARAMETERS, bool fullScan,
                                    WorkCounts& counts) {
  Counting counter(counts);
  return fullScan ? findPeaks<false>(TOLVEK_FINDPEAK_ARGUMENTS, counter)
                  : findPeaks<true>(TOLVEK_FINDPEAK_ARGUMENTS, counter);
}

Rcpp::NumericVector calculateDensity(TOLVEK_DENSITY_PARAMETERS) {
  NoCounts counter;
  return densityPeaks<true>(TOLVEK_DENSITY_ARGUMENTS, counter);
}

Rcpp::NumericVector calculateDensityFullScan(TOLVEK_DENSITY_PARAMETERS) {
  NoCounts counter;
  return densityPeaks<false>(TOLVEK_DENSITY_ARGUMENTS, counter);
}

Rcpp::NumericVector calculateDensityCounted(TOLVEK_DENSITY_PARAMETERS,
                                            bool fullScan, WorkCounts& counts) {
  Counting counter(counts);
  return fullScan ? densityPeaks<false>(TOLVEK_DENSITY_ARGUMENTS, counter)
                  : densityPeaks<true>(TOLVEK_DENSITY_ARGUMENTS, counter);
}
