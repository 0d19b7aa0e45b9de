// The thread team of the core's headers, driven with work whose outcome is
// known: which chunks ran where, failures on workers, interrupts while
// workers run, and fork-join splitting.
// [[Rcpp::depends(Tolvek)]]
// [[Rcpp::plugins(cpp17)]]
#include <Rcpp.h>

#include <tolvek/parallel.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

void throwKind(const std::string& kind) {
  if (kind == "bad_alloc") throw std::bad_alloc();
  throw std::range_error("a worker failed");
}

}  // namespace

// How often each index of [0, n) was visited, and the number of chunks.
// [[Rcpp::export]]
Rcpp::List visitChunks(int n, int threads, int chunk) {
  tolvek::ThreadTeam team(threads);
  std::vector<std::atomic<int>> visits(static_cast<std::size_t>(n));
  std::atomic<int> chunks{0};
  std::atomic<int> longest{0};
  team.forEachChunk(
      0, static_cast<std::size_t>(n), static_cast<std::size_t>(chunk),
      [&](std::size_t first, std::size_t last, int worker) {
        if (worker < 0 || worker >= team.slots()) throw std::logic_error("bad worker");
        for (std::size_t i = first; i < last; ++i) ++visits[i];
        ++chunks;
        const int length = static_cast<int>(last - first);
        int seen = longest.load();
        while (length > seen && !longest.compare_exchange_weak(seen, length)) {}
      },
      tolvek::NoInterrupt());
  Rcpp::IntegerVector counts(n);
  for (int i = 0; i < n; ++i) counts[i] = visits[static_cast<std::size_t>(i)].load();
  return Rcpp::List::create(Rcpp::Named("visits") = counts,
                            Rcpp::Named("chunks") = chunks.load(),
                            Rcpp::Named("longest") = longest.load(),
                            Rcpp::Named("workers") = team.size());
}

// A worker throws (std::bad_alloc or std::range_error) in the chunk that
// holds index failAt; the team is used again afterwards.
// [[Rcpp::export]]
int failInChunk(int n, int threads, int chunk, int failAt, std::string kind) {
  tolvek::ThreadTeam team(threads);
  std::atomic<int> done{0};
  try {
    team.forEachChunk(
        0, static_cast<std::size_t>(n), static_cast<std::size_t>(chunk),
        [&](std::size_t first, std::size_t last, int) {
          if (first <= static_cast<std::size_t>(failAt) && static_cast<std::size_t>(failAt) < last) {
            throwKind(kind);
          }
          ++done;
        },
        tolvek::NoInterrupt());
  } catch (...) {
    // The same team still works after a failure.
    std::atomic<int> after{0};
    team.forEachChunk(0, 100, 7, [&](std::size_t, std::size_t, int) { ++after; },
                      tolvek::NoInterrupt());
    if (after.load() != 15) Rcpp::stop("the team did not recover");
    throw;
  }
  return done.load();
}

// Chunks that each take `chunkMillis`; the interrupt check throws on its
// `interruptAt`-th call. Reports the checks made, the chunks started and how
// long the call took after the interrupt.
// [[Rcpp::export]]
Rcpp::List interruptChunks(int threads, int chunks, double chunkMillis, int interruptAt) {
  tolvek::ThreadTeam team(threads);
  std::atomic<int> started{0};
  int checks = 0;
  std::chrono::steady_clock::time_point interrupted;
  auto check = [&] {
    if (++checks == interruptAt) {
      interrupted = std::chrono::steady_clock::now();
      throw std::runtime_error("interrupted");
    }
  };
  std::string message = "not interrupted";
  try {
    team.forEachChunk(
        0, static_cast<std::size_t>(chunks), 1,
        [&](std::size_t, std::size_t, int) {
          ++started;
          std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(chunkMillis));
        },
        check);
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                     interrupted).count();
  return Rcpp::List::create(Rcpp::Named("message") = message,
                            Rcpp::Named("checks") = checks,
                            Rcpp::Named("started") = started.load(),
                            Rcpp::Named("secondsAfterInterrupt") = after);
}

// Splits [0, n) in halves down to parts of at most `leaf` indices through
// forkJoin, with a task stack of `capacity` tasks; each leaf marks its
// indices. Optionally the leaf holding failAt throws.
// [[Rcpp::export]]
Rcpp::IntegerVector forkJoinLeaves(int n, int threads, int leaf, int capacity, int failAt) {
  struct Part {
    int first;
    int last;  // exclusive
  };
  tolvek::ThreadTeam team(threads);
  std::vector<std::atomic<int>> visits(static_cast<std::size_t>(n));
  std::vector<Part> storage(static_cast<std::size_t>(capacity > 0 ? capacity : 1));
  auto process = [&](const Part& part, auto& fork, int) {
    Part rest = part;
    while (rest.last - rest.first > leaf) {
      const int middle = rest.first + (rest.last - rest.first) / 2;
      fork(Part{middle, rest.last});
      rest.last = middle;
    }
    if (rest.first <= failAt && failAt < rest.last) throw std::bad_alloc();
    for (int i = rest.first; i < rest.last; ++i) ++visits[static_cast<std::size_t>(i)];
  };
  tolvek::forkJoin(team, Part{0, n}, storage.data(), static_cast<std::size_t>(capacity),
                   process, tolvek::NoInterrupt());
  Rcpp::IntegerVector counts(n);
  for (int i = 0; i < n; ++i) counts[i] = visits[static_cast<std::size_t>(i)].load();
  return counts;
}
