// The peak finder: seeds in order of intensity, one region grown around
// each, and the peak table.
//
// Every point more intense than the threshold is queued, most intense first.
// The first queued point becomes a seed; after each growth the queue is
// passed over to the next point that no region has claimed. Each seed gives
// one row of the table: the seed's index and the extents of its region.
#ifndef TOLVEK_PEAK_FINDER_H
#define TOLVEK_PEAK_FINDER_H

#include <array>
#include <cstddef>
#include <memory>

#include "common.h"
#include "parameters.h"
#include "policies.h"
#include "region_growth.h"

namespace tolvek {

// Columns of the peak table.
constexpr int kPeakColumns = 5;  // seed index, then the four extents

// Finds the peaks of `cloud` and writes the peak table: kPeakColumns x P
// doubles, column-major (seed index, high-secondary, low-secondary,
// low-primary, high-primary extent). Claims write kClaimMark into
// cloud.intensity; peakFlags[s] is set to 1 at each seed s.
//
// The table goes into the storage that `allocateTable(count)` returns for
// count = kPeakColumns * P doubles; it is called once, after the call's
// scratch has been released, so the table never adds to the call's peak of
// memory. Returns P.
//
// Scans is a scan policy (scan_policies.h), InterruptCheck and Counter are
// policies (policies.h).
template <class Scans, class AllocateTable, class InterruptCheck, class Counter>
int findPeakTable(const Cloud& cloud, int* peakFlags, const GrowthParameters& growth,
                  AllocateTable&& allocateTable, InterruptCheck& check,
                  Counter& counter) {
  const int n = cloud.n;

  // The seed queue: positions of the points above the threshold.
  int queued = 0;
  for (int i = 0; i < n; ++i) queued += cloud.intensity[i] > growth.seedThreshold;
  if (queued == 0) {
    allocateTable(std::size_t(0));
    return 0;
  }
  std::unique_ptr<int[]> queue = scratch<int>(queued);
  {
    std::unique_ptr<double[]> queueIntensity = scratch<double>(queued);
    for (int i = 0, q = 0; i < n; ++i) {
      if (cloud.intensity[i] > growth.seedThreshold) {
        queueIntensity[q] = cloud.intensity[i];
        queue[q] = i;
        ++q;
      }
    }
    // A point taken as a seed still holds the intensity it was queued with:
    // claims write kClaimMark (and it would then be skipped) and withdrawals
    // restore the exact value. So the queued intensities need not be kept.
    Scans::orderSeeds(queueIntensity.get(), queue.get(), queued);
  }

  Scans scans(cloud);
  ClaimStore claims(n);
  InterruptMeter<InterruptCheck> meter(check);
  // Per peak: the seed and the four points whose coordinates set its extents.
  std::unique_ptr<int[]> rows = scratch<int>(kPeakColumns * static_cast<std::size_t>(queued));

  SecondaryStep secondaryStep(growth.maxSecondaryStep);
  int peaks = 0;
  for (int cursor = 0; cursor < queued;) {
    const int s = queue[cursor];
    const double seedIntensity = cloud.intensity[s];
    const double step = secondaryStep.forSeed(cloud, s);
    if (s != 0) checkGrowthEnds(s, step, growth);

    scans.prefetchBeforeGrowth(queue.get(), cursor, queued);
    peakFlags[s] = 1;
    cloud.intensity[s] = kClaimMark;
    const std::array<int, 4> extentPoints =
        growRegion(cloud, s, seedIntensity, step, growth, scans, claims, meter, counter);
    int* row = rows.get() + kPeakColumns * static_cast<std::size_t>(peaks);
    row[0] = s;
    for (int c = 0; c < 4; ++c) row[c + 1] = extentPoints[c];
    ++peaks;

    // Points claimed by a region hold kClaimMark and are no seeds.
    ++cursor;
    while (cursor < queued && cloud.intensity[queue[cursor]] < 0) {
      scans.prefetchWhileSkipping(queue.get(), cursor, queued);
      ++cursor;
    }
  }
  queue.reset();
  claims = ClaimStore(0);

  double* out = allocateTable(kPeakColumns * static_cast<std::size_t>(peaks));
  for (int r = 0; r < peaks; ++r) {
    const int* row = rows.get() + kPeakColumns * static_cast<std::size_t>(r);
    out[r] = row[0];
    for (int c = 0; c < 4; ++c) {
      out[static_cast<std::size_t>(c + 1) * peaks + r] = extentOf(cloud, c, row[c + 1], row[0]);
    }
  }
  return peaks;
}

}  // namespace tolvek

#endif
