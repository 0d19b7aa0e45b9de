// What the caller of the core supplies as small policy types: whether long
// work can be interrupted, and whether the work done is counted. The
// defaults do nothing and cost nothing.
//
// An interrupt check is any type with `void operator()()`; it may throw to
// end the call, and the core's storage is released as the exception passes.
// The core calls it only through an InterruptMeter, so work that runs on
// other threads than the caller's can be given a check that never calls
// back into the caller's runtime. A work counter has the four members of
// NoCounts.
#ifndef TOLVEK_POLICIES_H
#define TOLVEK_POLICIES_H

#include <cstdint>

#include "parameters.h"

namespace tolvek {

// Never interrupts.
struct NoInterruptCheck {
  void operator()() const {}
};

// Calls the check once every 2^kInterruptPeriodBits units of work. One meter
// belongs to one thread of work.
template <class InterruptCheck>
class InterruptMeter {
 public:
  explicit InterruptMeter(InterruptCheck& check) : check_(check) {}

  void tick() {
    if ((++count_ & kPeriodMask) == 0) check_();
  }
  void tick(int units) {
    const std::uint64_t before = count_;
    count_ += static_cast<std::uint64_t>(units);
    if ((before >> kInterruptPeriodBits) != (count_ >> kInterruptPeriodBits)) check_();
  }

 private:
  static constexpr std::uint64_t kPeriodMask =
      (std::uint64_t(1) << kInterruptPeriodBits) - 1;
  InterruptCheck& check_;
  std::uint64_t count_ = 0;
};

// Counts nothing: its calls vanish.
struct NoCounts {
  void kernelVisit() {}
  void kernelEvaluation() {}
  void scanned() {}
  void examined() {}
};

// Work done by one call.
struct WorkCounts {
  double kernelVisits = 0;       // points whose secondary test a kernel run made
  double kernelEvaluations = 0;  // kernel values computed
  double scannedPoints = 0;      // points a growth scan tested
  double examinedPoints = 0;     // points a side examined
};

// Adds the work of a call to a WorkCounts.
class CountWork {
 public:
  explicit CountWork(WorkCounts& counts) : counts_(counts) {}
  void kernelVisit() { ++counts_.kernelVisits; }
  void kernelEvaluation() { ++counts_.kernelEvaluations; }
  void scanned() { ++counts_.scannedPoints; }
  void examined() { ++counts_.examinedPoints; }

 private:
  WorkCounts& counts_;
};

}  // namespace tolvek

#endif
