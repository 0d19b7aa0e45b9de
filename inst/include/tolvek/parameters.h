// Parameters of the two routines and the fixed numbers of the core.
#ifndef TOLVEK_PARAMETERS_H
#define TOLVEK_PARAMETERS_H

namespace tolvek {

// How far regions grow and which points may seed them.
struct GrowthParameters {
  double maxPrimaryRadius;    // the primary radius grows while not above this
  double maxSecondaryRadius;  // the secondary radius grows while not above this
  double primaryStep;         // growth of the primary radius per cycle
  double maxSecondaryStep;    // cap of the secondary step, input of its formula
  double seedThreshold;       // points more intense than this are queued as seeds
};

// The Gaussian kernel of the density estimator, on the root scale of the
// primary coordinate.
struct KernelParameters {
  double logNormalizer;       // added to every log kernel value
  double primaryHalfWidth;    // window half-width on the root scale
  double secondaryHalfWidth;  // window half-width and variance, secondary
  int transformPower;         // the root: primary^(1 / transformPower)
};

// Written into the intensity of every point a region claims: the seed loop
// passes over queued points whose intensity is below zero, and a side that
// meets exactly this value has met another region.
inline constexpr double kClaimMark = -1.0;

// Points on either side of a seed over which its local primary span is
// measured: the span sets the seed's secondary step.
inline constexpr int kSpanPoints = 500;

// The secondary step approaches this value as the local span grows.
inline constexpr double kStepFloor = 5.0;

// The step formula K / span + kStepFloor reaches maxSecondaryStep at a span
// of kCapSpanNumerator / kCapSpanDenominator; the two are kept apart because
// K = ((maxSecondaryStep - kStepFloor) * 5) / 900 is rounded in that order.
inline constexpr double kCapSpanNumerator = 5.0;
inline constexpr double kCapSpanDenominator = 900.0;

// The density's rescaled primary coordinate runs from 0 to this value.
inline constexpr double kRescaledRange = 100.0;

// Points per block of the secondary index: one 64-bit mask per bucket.
inline constexpr int kBlockPoints = 64;
inline constexpr int kBlockShift = 6;  // log2(kBlockPoints)
inline constexpr int kBlockLastBit = kBlockPoints - 1;

// Buckets of the secondary coordinate: one mask per block and bucket keeps
// a block's masks within eight cache lines.
inline constexpr int kSecondaryBuckets = 64;

// Scans over fewer points than this walk them all: for a short range the
// bucket search costs more than the tests it saves.
inline constexpr int kDirectScanPoints = 192;

// Scans over fewer points than this list, once per growth, the points any
// cycle can examine, and visit only those: a scan that stays short runs
// over its box in every cycle, where most points lie beyond every band.
inline constexpr int kListScanPoints = 4096;

// Steps a scan end is walked before it is searched for: most ends move
// little, and the walk touches only what the scan reads next.
inline constexpr int kEndWalkSteps = 64;

// The interrupt check runs once per 2^18 units of work, so that it costs
// nothing measurable and still answers within a fraction of a second.
inline constexpr int kInterruptPeriodBits = 18;

// Prefetching ahead of a seed's growth: the points within kPrefetchReach
// positions of the next seed, one cache line (kDoublesPerLine doubles) at a
// time, and the intensity of the seed kSeedLookahead entries further on in
// the queue, which decides whether that entry is skipped.
inline constexpr int kPrefetchReach = 32;
inline constexpr int kDoublesPerLine = 8;  // also 64-bit masks per line
inline constexpr int kSeedLookahead = 16;

}  // namespace tolvek

#endif
