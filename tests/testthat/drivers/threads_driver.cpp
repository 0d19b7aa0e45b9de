// Both routines with the shipped scan policy on a given number of threads
// and with a cap on every stage's chunk size, so that small clouds split
// into many chunks, waves and sort tasks.
// [[Rcpp::depends(Tolvek)]]
// [[Rcpp::plugins(cpp17)]]
#include "driver_calls.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

tolvek::Threading threadingOf(int threads, int chunkLimit) {
  tolvek::Threading threading;
  threading.threads = threads;
  threading.chunkLimit = static_cast<std::size_t>(chunkLimit);
  return threading;
}

}  // namespace

// [[Rcpp::export]]
Rcpp::NumericVector findPeakThreaded(Rcpp::NumericVector intensity,
                                     Rcpp::NumericVector primary,
                                     Rcpp::NumericVector secondary,
                                     Rcpp::IntegerVector peakFlags,
                                     double maxPrimaryRadius, double maxSecondaryRadius,
                                     double primaryStep, double maxSecondaryStep,
                                     double seedThreshold, int threads, int chunkLimit) {
  tolvek::NoCounts counter;
  return driver::findPeakWith<tolvek::IndexedScans>(
      intensity, primary, secondary, peakFlags,
      {maxPrimaryRadius, maxSecondaryRadius, primaryStep, maxSecondaryStep, seedThreshold},
      counter, threadingOf(threads, chunkLimit));
}

// [[Rcpp::export]]
Rcpp::NumericVector densityThreaded(Rcpp::NumericVector primary,
                                    Rcpp::NumericVector secondary,
                                    Rcpp::NumericVector intensity,
                                    Rcpp::IntegerVector upperBound,
                                    Rcpp::IntegerVector lowerBound,
                                    Rcpp::IntegerVector peakFlags, double logNormalizer,
                                    double primaryHalfWidth, double secondaryHalfWidth,
                                    double maxPrimaryRadius, double maxSecondaryRadius,
                                    double primaryStep, double maxSecondaryStep,
                                    double seedThreshold, int transformPower, int threads,
                                    int chunkLimit) {
  tolvek::NoCounts counter;
  return driver::densityWith<tolvek::IndexedScans>(
      primary, secondary, intensity, upperBound, lowerBound, peakFlags,
      {logNormalizer, primaryHalfWidth, secondaryHalfWidth, transformPower},
      {maxPrimaryRadius, maxSecondaryRadius, primaryStep, maxSecondaryStep, seedThreshold},
      counter, threadingOf(threads, chunkLimit));
}

namespace {

// An interrupt check that interrupts on its `at`-th call, as R's does when
// Ctrl-C was pressed.
struct InterruptOnCall {
  int at;
  int calls = 0;
  void operator()() {
    if (++calls == at) throw std::runtime_error("interrupted");
  }
};

// The peak table's storage, handed out as the package's allocator does.
struct TableStorage {
  std::unique_ptr<double[]> table;
  auto allocator() {
    return [this](std::size_t count) {
      table.reset(new double[count > 0 ? count : 1]);
      return table.get();
    };
  }
};

// Runs `call`; true when an interrupt check stopped it.
template <class Call>
bool stoppedByInterrupt(Call call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    if (std::string(e.what()) != "interrupted") throw;
    return true;
  }
  return false;
}

}  // namespace

// The peak finder on `threads` threads (chunks capped at `chunkLimit`),
// interrupted on the `at`-th interrupt check, leaving in `intensity` and
// `peakFlags` what the call had written; returns the number of checks made,
// negated when the call ended before the `at`-th.
// [[Rcpp::export]]
int findPeakInterrupted(Rcpp::NumericVector intensity, Rcpp::NumericVector primary,
                        Rcpp::NumericVector secondary, Rcpp::IntegerVector peakFlags,
                        Rcpp::NumericVector parameters, int threads, int chunkLimit, int at) {
  driver::requireLength(primary.size(), intensity.size());
  driver::requireLength(secondary.size(), intensity.size());
  driver::requireLength(peakFlags.size(), intensity.size());
  const tolvek::Cloud cloud{intensity.begin(), primary.begin(), secondary.begin(),
                            static_cast<int>(intensity.size())};
  const tolvek::GrowthParameters growth{parameters[0], parameters[1], parameters[2],
                                        parameters[3], parameters[4]};
  InterruptOnCall check{at};
  tolvek::NoCounts counter;
  TableStorage storage;
  const bool stopped = stoppedByInterrupt([&] {
    tolvek::findPeakTable<tolvek::IndexedScans>(
        cloud, peakFlags.begin(), growth, threadingOf(threads, chunkLimit),
        storage.allocator(), check, counter);
  });
  return stopped ? check.calls : -check.calls;
}

// The density estimator on `threads` threads, interrupted on the `at`-th
// interrupt check; returns the number of checks made.
// [[Rcpp::export]]
int densityInterrupted(Rcpp::NumericVector primary, Rcpp::NumericVector secondary,
                       Rcpp::NumericVector intensity, Rcpp::IntegerVector upperBound,
                       Rcpp::IntegerVector lowerBound, Rcpp::IntegerVector peakFlags,
                       Rcpp::NumericVector parameters, int threads, int at) {
  const tolvek::KernelParameters kernel{parameters[0], parameters[1], parameters[2],
                                        static_cast<int>(parameters[8])};
  const tolvek::GrowthParameters growth{parameters[3], parameters[4], parameters[5],
                                        parameters[6], parameters[7]};
  InterruptOnCall check{at};
  tolvek::NoCounts counter;
  TableStorage storage;
  const bool stopped = stoppedByInterrupt([&] {
    tolvek::findDensityPeaks<tolvek::IndexedScans>(
        primary.begin(), secondary.begin(), intensity.begin(),
        static_cast<int>(primary.size()), upperBound.begin(), lowerBound.begin(),
        peakFlags.begin(), kernel, growth, threadingOf(threads, 0),
        storage.allocator(), check, counter);
  });
  return stopped ? check.calls : -check.calls;
}

namespace {

// Points whose kernel sums have been computed, on any thread.
std::atomic<long> kernelPointsSummed{0};

// The shipped scans, counting the points of the kernel stage.
struct KernelCountingScans : tolvek::IndexedScans {
  using tolvek::IndexedScans::IndexedScans;
  class KernelCandidates {
   public:
    template <class Threads>
    KernelCandidates(Threads& threads, const double* y, int n) : candidates_(threads, y, n) {}
    template <class Meter, class Counter, class Add>
    void visit(int first, int last, double yLow, double yHigh, Meter& meter, Counter& counter,
               Add&& add) const {
      candidates_.visit(first, last, yLow, yHigh, meter, counter, add);
      kernelPointsSummed.fetch_add(1, std::memory_order_relaxed);
    }

   private:
    friend struct KernelCountingScans;
    tolvek::IndexedScans::KernelCandidates candidates_;
  };
  struct Shared : tolvek::IndexedScans::Shared {
    template <class Threads>
    Shared(const tolvek::Cloud& cloud, Threads& threads)
        : tolvek::IndexedScans::Shared(cloud, threads) {}
    template <class Threads>
    Shared(const tolvek::Cloud& cloud, Threads& threads, const KernelCandidates& kernel)
        : tolvek::IndexedScans::Shared(cloud, threads, kernel.candidates_) {}
  };
};

// Interrupts at its first call once the kernel stage has begun, noting how
// many points had been summed by then.
struct InterruptWhileSumming {
  long summedAtInterrupt = -1;
  void operator()() {
    const long summed = kernelPointsSummed.load(std::memory_order_relaxed);
    if (summedAtInterrupt < 0 && summed > 0) {
      summedAtInterrupt = summed;
      throw std::runtime_error("interrupted");
    }
  }
};

}  // namespace

// The density estimator on `threads` threads (stage chunks capped at
// `chunkLimit`), interrupted while it sums the kernels: how many points had
// been summed when the interrupt came and how many when the call returned.
// [[Rcpp::export]]
Rcpp::NumericVector densityInterruptedWhileSumming(Rcpp::NumericVector primary,
                                                   Rcpp::NumericVector secondary,
                                                   Rcpp::NumericVector intensity,
                                                   Rcpp::NumericVector parameters,
                                                   int threads, int chunkLimit) {
  const int n = static_cast<int>(primary.size());
  const tolvek::KernelParameters kernel{parameters[0], parameters[1], parameters[2],
                                        static_cast<int>(parameters[8])};
  const tolvek::GrowthParameters growth{parameters[3], parameters[4], parameters[5],
                                        parameters[6], parameters[7]};
  std::unique_ptr<int[]> upper(new int[n]), lower(new int[n]), flags(new int[n]);
  for (int i = 0; i < n; ++i) lower[i] = 1;
  InterruptWhileSumming check;
  tolvek::NoCounts counter;
  TableStorage storage;
  kernelPointsSummed.store(0);
  stoppedByInterrupt([&] {
    tolvek::findDensityPeaks<KernelCountingScans>(
        primary.begin(), secondary.begin(), intensity.begin(), n, upper.get(), lower.get(),
        flags.get(), kernel, growth, threadingOf(threads, chunkLimit),
        storage.allocator(), check, counter);
  });
  return Rcpp::NumericVector::create(static_cast<double>(check.summedAtInterrupt),
                                     static_cast<double>(kernelPointsSummed.load()));
}
