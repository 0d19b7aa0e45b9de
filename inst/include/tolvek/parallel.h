// Threads for the stages of one call: a team of worker threads that lives as
// long as the call, a parallel loop over chunks of a range, and a fork-join
// task stack for recursive work such as the parts of a partition.
//
// Every result of the core is defined by the order of its floating-point
// operations, so the stages split only work whose pieces are independent and
// keep the order inside each piece; how the pieces are spread over threads
// never changes a bit.
//
// Rules for what runs on a worker: plain memory only (no R API, no R
// allocation, no Rcpp object), and nothing allocated that the calling thread
// did not provide. While workers run, the calling thread waits for them
// and, between waits, calls the interrupt check it was given, so a check
// that throws (R's Ctrl-C) ends the call within a fraction of a second;
// before it waits, it may run work of its own that touches none of the
// workers' memory (runOnEveryWorker's `alongside`). On an interrupt the
// chunks not yet started are cancelled and the workers finish the ones they
// hold before the exception goes on; an exception thrown on a worker is
// kept and rethrown on the calling thread once every worker has stopped. An
// interrupt check must throw, never jump over C++ frames.
//
// The threads are made per call and joined before it returns, so nothing
// outlives a call and a process that forks between calls (as R's parallel
// and future backends do) never inherits a pool.
#ifndef TOLVEK_PARALLEL_H
#define TOLVEK_PARALLEL_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvek {

// How a call spreads its work. One thread runs every stage inline, in the
// sequential order. `chunkLimit` caps every stage's chunk size; it exists so
// that tests can make small clouds split into many chunks (0: no cap).
struct Threading {
  int threads = 1;
  std::size_t chunkLimit = 0;

  std::size_t chunk(std::size_t natural) const {
    const std::size_t c = chunkLimit != 0 && chunkLimit < natural ? chunkLimit : natural;
    return c > 0 ? c : 1;
  }
};

// An interrupt check that never interrupts.
struct NoInterrupt {
  void operator()() const {}
};

// How long the calling thread sleeps between interrupt checks while workers
// run: short enough for Ctrl-C to feel immediate, long enough to cost nothing.
inline constexpr std::chrono::milliseconds kInterruptPollInterval{40};

// How long a worker that finished a job, and the calling thread that waits
// for one, keep looking for the next event before they sleep: stages that
// follow each other closely (waves of growth) then skip the wake-up latency
// of a sleeping thread.
inline constexpr std::chrono::microseconds kSpinBeforeSleep{2000};

// Calls done() until it is true or kSpinBeforeSleep has passed; true if it
// became true.
template <class Done>
bool spinUntil(Done&& done) {
  const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
    }
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
}

class ThreadTeam {
 public:
  // Starts `threads` workers (none for one thread or fewer). If the system
  // refuses a thread, the team keeps the ones it got: results do not depend
  // on the number of workers, and with none every job runs inline.
  explicit ThreadTeam(int threads) {
    if (threads <= 1) return;
    workers_.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
      try {
        workers_.emplace_back(&ThreadTeam::serveTeam, static_cast<void*>(this), t);
      } catch (...) {
        break;
      }
    }
  }

  ThreadTeam(const ThreadTeam&) = delete;
  ThreadTeam& operator=(const ThreadTeam&) = delete;

  ~ThreadTeam() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  // Number of worker threads; 0 means every job runs on the calling thread.
  int size() const { return static_cast<int>(workers_.size()); }

  // True once a running job has been cancelled (interrupt or a worker's
  // exception); long job bodies may poll it to stop early.
  bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

  // Runs job(worker) once on every worker, worker = 0 .. size() - 1, and
  // returns when all have returned. Rethrows the interrupt check's exception
  // or, failing that, the first exception a worker threw.
  template <class Job, class Interrupt>
  void runOnEveryWorker(Job& job, Interrupt& interrupt) {
    runOnEveryWorker(job, interrupt, [] {});
  }

  // The same, with alongside() run on the calling thread while the workers
  // run the job, before it waits for them. If alongside() throws, the job
  // is cancelled and the exception goes on once every worker has stopped.
  template <class Job, class Interrupt, class Alongside>
  void runOnEveryWorker(Job& job, Interrupt& interrupt, Alongside&& alongside) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      call_ = Call{&invoke<Job>, &job};
      running_.store(size(), std::memory_order_relaxed);
      failure_ = nullptr;
      cancelled_.store(false, std::memory_order_relaxed);
      ++generation_;
      published_.store(generation_, std::memory_order_release);
    }
    wake_.notify_all();
    std::exception_ptr interruption;
    try {
      alongside();
    } catch (...) {
      interruption = std::current_exception();
      cancelled_.store(true, std::memory_order_relaxed);
    }
    spinUntil([this] { return running_.load(std::memory_order_acquire) == 0; });
    std::unique_lock<std::mutex> lock(mutex_);
    while (running_ > 0) {
      if (done_.wait_for(lock, kInterruptPollInterval, [this] { return running_ == 0; })) break;
      if (interruption) continue;
      lock.unlock();
      try {
        interrupt();
      } catch (...) {
        interruption = std::current_exception();
        cancelled_.store(true, std::memory_order_relaxed);
      }
      lock.lock();
    }
    std::exception_ptr failure = failure_;
    failure_ = nullptr;
    lock.unlock();
    if (interruption) std::rethrow_exception(interruption);
    if (failure) std::rethrow_exception(failure);
  }

  // Calls body(first, last, worker) for consecutive chunks [first, last) of
  // [begin, end), each at most `chunk` long, and returns when all are done.
  // Without workers (or with a single chunk) the chunks run inline, in
  // order, with the interrupt check between them.
  template <class Body, class Interrupt>
  void forEachChunk(std::size_t begin, std::size_t end, std::size_t chunk, Body&& body,
                    Interrupt&& interrupt) {
    if (end <= begin) return;
    if (chunk == 0) chunk = 1;
    const std::size_t count = (end - begin - 1) / chunk + 1;
    if (size() == 0 || count == 1) {
      for (std::size_t k = 0; k < count; ++k) {
        if (k > 0) interrupt();
        const std::size_t first = begin + k * chunk;
        body(first, std::min(end, first + chunk), 0);
      }
      return;
    }
    std::atomic<std::size_t> next{0};
    auto job = [&](int worker) {
      for (;;) {
        if (cancelled()) return;
        const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
        if (k >= count) return;
        const std::size_t first = begin + k * chunk;
        body(first, std::min(end, first + chunk), worker);
      }
    };
    runOnEveryWorker(job, interrupt);
  }

  // Work slots a job may index per-thread storage with: size(), or 1 when
  // every job runs inline.
  int slots() const { return size() > 0 ? size() : 1; }

 private:
  struct Call {
    void (*run)(void* job, int worker);
    void* job;
  };

  template <class Job>
  static void invoke(void* job, int worker) {
    (*static_cast<Job*>(job))(worker);
  }

  // The thread's entry takes the team as a plain pointer, so that the
  // standard library's thread machinery is instantiated for standard types
  // only and none of the core's types shows in the library's symbols.
  static void serveTeam(void* team, int worker) {
    static_cast<ThreadTeam*>(team)->serve(worker);
  }

  void serve(int worker) {
    std::uint64_t seen = 0;
    for (;;) {
      Call call{};
      spinUntil([&] { return published_.load(std::memory_order_acquire) != seen; });
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        call = call_;
      }
      std::exception_ptr failure;
      try {
        call.run(call.job, worker);
      } catch (...) {
        failure = std::current_exception();
        cancelled_.store(true, std::memory_order_relaxed);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if (failure && !failure_) failure_ = failure;
      if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) done_.notify_one();
    }
  }

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  Call call_{nullptr, nullptr};
  std::uint64_t generation_ = 0;
  std::atomic<std::uint64_t> published_{0};  // generation_, for spinning workers
  std::atomic<int> running_{0};
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::atomic<bool> cancelled_{false};
};

// A stack of tasks shared by the workers of a fork-join job. Its storage is
// given by the caller; a task that finds it full runs where it was made.
template <class Task>
class TaskStack {
 public:
  TaskStack(Task* storage, std::size_t capacity) : items_(storage), capacity_(capacity) {}

  // Queues a task; false when the stack is full.
  bool push(const Task& task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (count_ == capacity_) return false;
      items_[count_++] = task;
      ++pending_;
    }
    ready_.notify_one();
    return true;
  }

  // Takes a task, waiting while others run that may still queue some. False
  // once every task is done or the job is cancelled.
  bool pop(Task& task) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return cancelled_ || count_ > 0 || pending_ == 0; });
    if (cancelled_ || count_ == 0) return false;
    task = items_[--count_];
    return true;
  }

  // Reports a task taken by pop() as done.
  void finish() {
    bool last;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last = --pending_ == 0;
    }
    if (last) ready_.notify_all();
  }

  void cancel() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cancelled_ = true;
    }
    ready_.notify_all();
  }

 private:
  Task* items_;
  std::size_t capacity_;
  std::size_t count_ = 0;
  std::size_t pending_ = 0;  // queued or running
  bool cancelled_ = false;
  std::mutex mutex_;
  std::condition_variable ready_;
};

// Runs process(task, fork, worker) for `root` and for every task that a
// processed task hands to fork(task), on the team's workers, and returns when
// all are done. fork() queues the task for any idle worker, or runs it at
// once on the current thread when the stack (of `capacity` tasks, storage
// provided by the caller) is full. Without workers every task runs inline,
// depth first. The tasks must be independent of each other.
template <class Task, class Process, class Interrupt>
void forkJoin(ThreadTeam& team, const Task& root, Task* storage, std::size_t capacity,
              Process&& process, Interrupt&& interrupt) {
  forkJoin(team, &root, 1, storage, capacity, process, interrupt);
}

// The same for `count` roots; the stack must hold them all.
template <class Task, class Process, class Interrupt>
void forkJoin(ThreadTeam& team, const Task* roots, std::size_t count, Task* storage,
              std::size_t capacity, Process&& process, Interrupt&& interrupt) {
  if (team.size() == 0 || capacity == 0) {
    struct Inline {
      Process& process;
      void operator()(const Task& task) {
        process(task, *this, 0);
      }
    } run{process};
    for (std::size_t k = 0; k < count; ++k) run(roots[k]);
    return;
  }
  TaskStack<Task> stack(storage, capacity);
  for (std::size_t k = 0; k < count; ++k) stack.push(roots[k]);
  auto job = [&](int worker) {
    struct Fork {
      TaskStack<Task>& stack;
      Process& process;
      int worker;
      void operator()(const Task& task) {
        if (!stack.push(task)) process(task, *this, worker);
      }
    } fork{stack, process, worker};
    Task task;
    while (stack.pop(task)) {
      try {
        process(task, fork, worker);
      } catch (...) {
        stack.cancel();
        stack.finish();
        throw;
      }
      stack.finish();
    }
  };
  struct CancellingInterrupt {
    Interrupt& interrupt;
    TaskStack<Task>& stack;
    void operator()() {
      try {
        interrupt();
      } catch (...) {
        stack.cancel();
        throw;
      }
    }
  } check{interrupt, stack};
  team.runOnEveryWorker(job, check);
}

}  // namespace tolvek

#endif
