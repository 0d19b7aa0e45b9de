// Growth of one region around a seed.
//
// A region is a box with four sides (high and low secondary, low and high
// primary). Each cycle grows the radii, then the scans offer the points near
// the box to the sides: a side examines a point of its band, claims it (the
// claim mark goes into the point's intensity) and stops as soon as a point
// is more intense than the band before it, giving back this cycle's claims.
// A side that met another region's claim stops at the end of the cycle.
//
// The scans are a policy (scan_policies.h): which points they offer changes
// the work, never which points are examined or in which order.
#ifndef TOLVEK_REGION_GROWTH_H
#define TOLVEK_REGION_GROWTH_H

#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "common.h"
#include "parameters.h"

namespace tolvek {

// The points of a call: intensity is written (claims), the coordinates are
// only read.
struct Cloud {
  double* intensity;
  const double* primary;
  const double* secondary;
  int n;
};

enum SideId { kHighSecondary = 0, kLowSecondary = 1, kLowPrimary = 2,
              kHighPrimary = 3 };

// A side's extremes are coordinates of points; the side also keeps which
// point (the seed's index when none), so that a peak's extents can be stored
// as point indices and computed from the same coordinates at the end. Where
// claims write into the coordinates too (one vector passed as intensity and
// as a coordinate), a point's coordinate changes once it is claimed, so the
// extremes are kept as the values that were read as well.
struct Side {
  bool active;
  bool collided;
  double threshold;
  double ringMax;
  double extreme;
  int extremeAt;
  int settledAt;
  int extentAt;  // the point that sets the extent once the side has stopped
  double settled;      // extreme as it stood at the start of the cycle
  double extentValue;  // the extreme that sets the extent once stopped
};

// The claims of the current cycle, of all four sides together: a point is
// examined at most once per cycle, so N entries always suffice. Reserved for
// every point, of which a cycle's claims only ever touch the first entries:
// the untouched pages are never made resident.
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

// The secondary windows of a cycle's three band tests, and which sides can
// still use them. A point outside the windows of the active sides passes no
// test that could have it examined. dq is the drop seed - point in the
// secondary coordinate.
struct CycleWindows {
  double seedSecondary;
  double negRq;         // high-secondary and primary bands: -Rq < dq
  double highBandEdge;  // high-secondary band: dq <= w - Rq
  double lowBandEdge;   // low-secondary band: dq >= Rq - w
  double rq;            // low-secondary and primary bands: dq < Rq
  double step;          // the seed's secondary step w
  bool highActive;
  bool lowActive;
  bool primaryActive[2];  // low scan, high scan
  int cycle;            // changes every cycle
};

// The extent of a side whose extreme is the coordinate of point `at`.
inline double extentOf(const Cloud& cloud, int side, int at, int s) {
  switch (side) {
    case kHighSecondary: return cloud.secondary[at] - cloud.secondary[s];
    case kLowSecondary: return cloud.secondary[s] - cloud.secondary[at];
    case kLowPrimary: return cloud.primary[s] - cloud.primary[at];
    default: return cloud.primary[at] - cloud.primary[s];
  }
}

// Point j offered to a side whose band it lies in.
inline void examine(const Cloud& cloud, int j, int sideId, Side& side, ClaimStore& claims) {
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
    side.extentValue = side.settled;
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

// ---------------------------------------------------------------------------
// Growth guards: parameters under which a growth could never end are refused
// before it starts, and a radius that stops growing (a step too small for
// its size) ends the call instead of looping for ever.

[[noreturn]] inline void failStalledRadius(const char* radius, double value,
                                           const char* stepName, double step) {
  fail(std::string("the ") + radius + " radius stopped growing at " +
       describe(value) + ": the step " + describe(step) + " (`" + stepName +
       "`) is too small for a radius of that size; use a smaller radius limit "
       "or a larger step");
}

// Whether the growth of a seed whose secondary step is `secondaryStep` is
// sure to end: finite radius limits, and a positive step along every
// coordinate whose limit lets its radius grow.
inline bool growthCanEnd(double secondaryStep, const GrowthParameters& limits) {
  auto finite = [](double limit) { return !std::isnan(limit) && limit != kInfinity; };
  return finite(limits.maxPrimaryRadius) && finite(limits.maxSecondaryRadius) &&
         !(limits.maxPrimaryRadius >= 0 && !(limits.primaryStep > 0)) &&
         !(limits.maxSecondaryRadius >= 0 && !(secondaryStep > 0));
}

// ---------------------------------------------------------------------------
// How far a growth can reach.

// The largest radius that growth from 0 by `step` reaches under `limit`: the
// radius grows only while it is not above the limit, so this is the first
// sum 0 + step + step + ... (rounded as the growth rounds it) that is above
// the limit, or 0 for a negative limit. Not bounded when the limit is NaN or
// +Inf, the step is not a positive finite number, a sum stalls, or more than
// `maxCycles` sums are needed.
struct RadiusReach {
  bool bounded;
  double radius;
};

inline RadiusReach largestRadius(double limit, double step, int maxCycles) {
  if (std::isnan(limit) || limit == kInfinity) return {false, 0.0};
  double r = 0.0;
  if (r > limit) return {true, r};
  if (!(step > 0) || !std::isfinite(step)) return {false, 0.0};
  for (int cycle = 0; !(r > limit); ++cycle) {
    const double next = r + step;
    if (!(next > r) || cycle == maxCycles) return {false, 0.0};
    r = next;
  }
  return {true, r};
}

// Cycles worked through to find the largest radii: the primary one once per
// call, the secondary one per seed (its step differs from seed to seed).
inline constexpr int kPrimaryReachCycles = 1 << 22;
inline constexpr int kSecondaryReachCycles = 1 << 12;

// The drop bound of a seed, widened by far more than the rounding of the
// drops and band edges it bounds can move them.
inline double dropBound(double largestSecondaryRadius, double step) {
  return (largestSecondaryRadius + step) * (1.0 + 1.0 / 1099511627776.0) + 1e-300;
}

// ---------------------------------------------------------------------------
// The secondary step of each peak: K / span + kStepFloor, capped at
// maxSecondaryStep, where span is the primary distance covered by the
// kSpanPoints points below the seed (or, near the low end, above it). Near
// both ends of a short cloud the previous peak's step is kept, so the steps
// of a call are taken in seed order.
class SecondaryStep {
 public:
  explicit SecondaryStep(double maxSecondaryStep)
      : max_(maxSecondaryStep),
        k_(((maxSecondaryStep - kStepFloor) * kCapSpanNumerator) / kCapSpanDenominator),
        step_(maxSecondaryStep) {}

  // The points whose primary distance is seed s's span, low < high (one of
  // them s); false when s keeps the previous peak's step.
  static bool spanEnds(const Cloud& cloud, int s, int& low, int& high) {
    if (s > kSpanPoints) {
      low = s - kSpanPoints;
      high = s;
    } else if (cloud.n - s > kSpanPoints) {
      low = s;
      high = s + kSpanPoints;
    } else {
      return false;
    }
    return true;
  }

  double forSeed(const Cloud& cloud, int s) {
    int low, high;
    if (spanEnds(cloud, s, low, high)) {
      const double span = cloud.primary[high] - cloud.primary[low];
      double step = k_ / span + kStepFloor;
      if (max_ < step) step = max_;
      step_ = step;
    }
    return step_;
  }

 private:
  double max_;
  double k_;
  double step_;
};

// Why the secondary step of seed s is not positive, and what to change: the
// formula meets a span of 0 (equal primary coordinates) or NaN (a NaN or
// equal infinite coordinates) only through the points it is measured over.
inline std::string whyStepNotPositive(const Cloud& cloud, int s, double maxSecondaryStep) {
  const std::string fix =
      "set `maxSecondaryStep` above 5, which caps the step of every seed at "
      "`maxSecondaryStep` however small its span";
  if (std::isnan(maxSecondaryStep)) return "`maxSecondaryStep` is NaN";
  int low, high;
  if (!SecondaryStep::spanEnds(cloud, s, low, high)) {
    if (!(maxSecondaryStep > 0)) {
      return "the seed has the step `maxSecondaryStep` itself (it lies within 500 "
             "points of both ends of the cloud), which must be greater than 0";
    }
    return "the seed keeps the step of the peak before it, which is not positive; " + fix;
  }
  const double* primary = cloud.primary;
  const std::string side = high == s ? "below" : "above";
  const std::string points = "the " + std::to_string(kSpanPoints) + " points " + side +
                             " the seed";
  if (std::isnan(primary[low]) || std::isnan(primary[high])) {
    const int at = std::isnan(primary[s]) ? s : (std::isnan(primary[low]) ? low : high);
    const std::string where =
        at == s ? std::string("of the seed") : "at index " + std::to_string(at);
    return "the primary coordinate " + where + " is NaN, so the primary span of " + points +
           ", and the step derived from it, is NaN; the primary coordinates must be "
           "numbers in non-decreasing order";
  }
  const double span = primary[high] - primary[low];
  if (std::isnan(span)) {
    return "the seed and " + points + " share the infinite primary coordinate " +
           describe(primary[s]) + ", so their span (Inf - Inf) and the step derived "
           "from it are NaN; the primary coordinates must be finite";
  }
  if (span == 0) {
    const std::string formula =
        maxSecondaryStep == kStepFloor
            ? "0 / 0 with `maxSecondaryStep` = 5, which is NaN"
            : "-Inf with `maxSecondaryStep` below 5";
    return "the seed shares its primary coordinate with " + points +
           " (their primary span is 0), and the step's formula K / span + 5 then gives " +
           formula + "; " + fix + ", or make the tied primary coordinates differ";
  }
  if (span < 0) {
    return "the primary coordinates decrease between index " + std::to_string(low) +
           " and index " + std::to_string(high) + ", which makes the span of " + points +
           " negative; the primary coordinates must be non-decreasing";
  }
  return "the step is derived from `maxSecondaryStep` and shrinks where points are "
         "dense when `maxSecondaryStep` is below 5: " + fix;
}

// Refuses parameters under which the growth of seed s could never end.
inline void checkGrowthEnds(const Cloud& cloud, int s, double secondaryStep,
                            const GrowthParameters& limits) {
  if (growthCanEnd(secondaryStep, limits)) return;
  const struct { const char* name; double value; } radii[] = {
      {"maxPrimaryRadius", limits.maxPrimaryRadius},
      {"maxSecondaryRadius", limits.maxSecondaryRadius}};
  for (const auto& radius : radii) {
    if (std::isnan(radius.value) || radius.value == kInfinity) {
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
    fail("the secondary step of the seed at index " + std::to_string(s) + " is " +
         describe(secondaryStep) + ", so its region could never stop growing: " +
         whyStepNotPositive(cloud, s, limits.maxSecondaryStep));
  }
}

// ---------------------------------------------------------------------------
// Grows the region of seed s (already claimed) and returns, for its extents
// in the order high-secondary, low-secondary, low-primary, high-primary, the
// points whose coordinates set them. Given `extents`, it also writes there the
// four extents from the coordinates as they were read when each side
// reached them, which differ from those of the points only when claims
// write into the coordinates.
//
// A scan policy may also end growth once no later cycle can examine a point
// (`exhausted`): the radii and band edges only grow, and a radius past its
// limit stays, so a point that no test of an active side can hold now, at
// the radius caps or with a stopped radius never will, and without
// examinations the cycles to the limits change nothing but the stop of
// collided sides, whose extent comes from the same side extreme either way.
// Growth then ends in time bounded by the cloud's extent, however large the
// limits are.
template <class Scans, class Meter, class Counter>
std::array<int, 4> growRegion(const Cloud& cloud, int s, double seedIntensity,
                              double secondaryStep, const GrowthParameters& limits,
                              Scans& scans, ClaimStore& claims, Meter& meter,
                              Counter& counter, double* extents = nullptr) {
  const double* primary = cloud.primary;
  const double* secondary = cloud.secondary;
  const double seedPrimary = primary[s];
  const double seedSecondary = secondary[s];
  const double w = secondaryStep;
  const bool guarded = s != 0;  // a seed at index 0 runs exactly one cycle

  Side sides[4];
  for (int k = 0; k < 4; ++k) {
    const double start = k < 2 ? seedSecondary : seedPrimary;
    sides[k] = Side{true, false, seedIntensity, 0.0, start, s, s, s, start, start};
  }
  scans.start(s, w, limits);

  double rp = 0.0;
  double rq = 0.0;
  for (int cycle = 0; !(rp > limits.maxPrimaryRadius && rq > limits.maxSecondaryRadius);
       ++cycle) {
    // The primary radius grows until it passes its limit, the secondary one
    // alongside it and then alone until it passes its own.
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
    // Sides that met another region stop; the others start a new band.
    for (int k = 0; k < 4; ++k) {
      Side& side = sides[k];
      if (side.active && side.collided) {
        side.active = false;
        side.extentAt = side.extremeAt;
        side.extentValue = side.extreme;
      }
      side.settledAt = side.extremeAt;
      side.settled = side.extreme;
      side.ringMax = 0.0;
    }
    claims.count = 0;
    meter.tick();

    const double highBandEdge = w - rq;
    const double lowBandEdge = rq - w;
    const double primaryBandEdge = rp - limits.primaryStep;
    const double negRq = -rq;
    scans.reach(rp);

    // The low scan (never reaching index 0), then the high scan. A point
    // goes to the first band that holds it: high secondary, low secondary,
    // then the primary side of its scan.
    for (int pass = 0; pass < 2; ++pass) {
      const int primarySide = pass == 0 ? kLowPrimary : kHighPrimary;
      const CycleWindows windows{seedSecondary, negRq, highBandEdge, lowBandEdge, rq, w,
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

    // The band just examined sets the threshold of the next one.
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
  if (extents) {
    // The seed's own coordinates are never written while it grows.
    double reached[4];
    for (int k = 0; k < 4; ++k) {
      reached[k] = sides[k].active ? sides[k].extreme : sides[k].extentValue;
    }
    extents[kHighSecondary] = reached[kHighSecondary] - seedSecondary;
    extents[kLowSecondary] = seedSecondary - reached[kLowSecondary];
    extents[kLowPrimary] = seedPrimary - reached[kLowPrimary];
    extents[kHighPrimary] = reached[kHighPrimary] - seedPrimary;
  }
  return extentPoints;
}

}  // namespace tolvek

#endif
