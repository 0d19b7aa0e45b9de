// An ordering by buckets for keys that are all distinct and finite.
//
// The partition sort (sort.h) fixes the permutation of equal and NaN keys,
// which only its own steps reproduce. Where no two keys are equal and none
// is NaN, though, every sort gives the same permutation, the sorted order,
// and this one gets there in a few passes over the keys that spread over
// the threads: each key's slot goes to a bucket of the key range (a
// monotone function of the key), the buckets are sorted on their own, and
// the result is checked for ties. Where a tie or a non-finite key turns
// up, nothing is moved and the caller runs the partition sort, so the
// permutation is always the partition sort's.
#ifndef TOLVEK_DISTINCT_SORT_H
#define TOLVEK_DISTINCT_SORT_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>

#include "common.h"
#include "parallel.h"

namespace tolvek {

// Below this many keys the partition sort costs less than the passes here.
inline constexpr int kDistinctSortMinKeys = 1 << 15;

// Keys per bucket on average, and the most buckets: small buckets sort
// fast, and the passes keep one count per bucket for each part of the keys.
inline constexpr int kDistinctSortBucketKeys = 64;
inline constexpr int kDistinctSortMaxBuckets = 1 << 16;

// The most keys a bucket may hold: each is sorted in storage of the
// thread's own stack. Where one holds more (keys crowded into a small part
// of their range), the partition sort takes over before anything moved.
inline constexpr int kDistinctSortBucketLimit = 1 << 12;

// Buckets sorted per chunk of the bucket stage.
inline constexpr int kDistinctSortBucketChunk = 256;

// Keys spread evenly over the whole set whose sort shows a tie (or a NaN)
// before any pass is made: keys that tie often, such as intensities of a
// few distinct values, show it here.
inline constexpr int kDistinctSortSampleKeys = 1 << 12;

// Whether each of `size` sorted items strictly follows the one before by
// Order, their keys read by keyOf: false where two are equal (or NaN).
template <class Order, class Item, class KeyOf>
bool strictlyOrdered(const Item* sorted, std::size_t size, KeyOf keyOf) {
  for (std::size_t i = 1; i < size; ++i) {
    if (!Order::precedes(keyOf(sorted[i - 1]), keyOf(sorted[i]))) return false;
  }
  return true;
}

template <class Order>
bool sampleTies(const double* key, std::size_t n) {
  double sample[kDistinctSortSampleKeys];
  const std::size_t size = std::min<std::size_t>(n, kDistinctSortSampleKeys);
  for (std::size_t i = 0; i < size; ++i) sample[i] = key[i * n / size];
  for (std::size_t i = 0; i < size; ++i) {
    if (std::isnan(sample[i])) return true;
  }
  std::sort(sample, sample + size, [](double a, double b) { return Order::precedes(a, b); });
  return !strictlyOrdered<Order>(sample, size, [](double k) { return k; });
}

// Puts position[0..count-1] into the order of key[] by Order (sort.h), the
// permutation every sort gives keys that are all distinct, and returns
// true, if the keys are finite and no two are equal; otherwise returns
// false with position[] untouched. key[] is only read. Memory: 4 bytes per
// key and one count per bucket and thread, for the call.
template <class Order, class Interrupt>
bool orderDistinctKeys(ThreadTeam& team, const Threading& threading, const double* key,
                       int* position, int count, Interrupt& interrupt) {
  if (count < kDistinctSortMinKeys) return false;
  const std::size_t n = static_cast<std::size_t>(count);
  if (sampleTies<Order>(key, n)) return false;
  // The keys fall into one part per thread, the same parts in every pass.
  const int parts = team.slots();
  const std::size_t partKeys = (n - 1) / static_cast<std::size_t>(parts) + 1;
  const int usedParts = static_cast<int>((n - 1) / partKeys + 1);

  // The key range, and whether every key is finite.
  std::unique_ptr<double[]> partLow = scratch<double>(usedParts);
  std::unique_ptr<double[]> partHigh = scratch<double>(usedParts);
  std::unique_ptr<unsigned char[]> partFinite = scratch<unsigned char>(usedParts);
  team.forEachChunk(
      0, n, partKeys,
      [&](std::size_t first, std::size_t last, int) {
        double low = key[first];
        double high = key[first];
        bool finite = true;
        for (std::size_t i = first; i < last; ++i) {
          const double k = key[i];
          finite &= std::isfinite(k);
          low = k < low ? k : low;
          high = k > high ? k : high;
        }
        const std::size_t part = first / partKeys;
        partLow[part] = low;
        partHigh[part] = high;
        partFinite[part] = finite;
      },
      interrupt);
  double low = partLow[0];
  double high = partHigh[0];
  for (int p = 0; p < usedParts; ++p) {
    if (!partFinite[p]) return false;
    low = std::min(low, partLow[p]);
    high = std::max(high, partHigh[p]);
  }
  const double width = high - low;
  const int buckets = static_cast<int>(
      std::min<std::size_t>(kDistinctSortMaxBuckets,
                            std::max<std::size_t>(1, n / kDistinctSortBucketKeys)));
  const double scale = buckets / width;
  if (!(width > 0) || !std::isfinite(width) || !std::isfinite(scale)) return false;
  // The distance from the end where Order starts, scaled, truncated: it
  // never decreases along Order, so buckets in increasing order hold keys
  // in Order.
  const bool ascending = Order::precedes(low, high);
  auto bucketOf = [=](double k) {
    const double distance = ascending ? k - low : high - k;
    const int b = static_cast<int>(distance * scale);
    return b < buckets ? b : buckets - 1;
  };

  // Each part's count of keys per bucket, then where its slots of each
  // bucket go: the buckets in order, within a bucket the parts in order.
  const std::size_t cells = static_cast<std::size_t>(usedParts) * buckets;
  std::unique_ptr<int[]> next = scratch<int>(cells);
  team.forEachChunk(
      0, n, partKeys,
      [&](std::size_t first, std::size_t last, int) {
        int* counts = next.get() + (first / partKeys) * buckets;
        std::fill(counts, counts + buckets, 0);
        for (std::size_t i = first; i < last; ++i) ++counts[bucketOf(key[i])];
      },
      interrupt);
  std::unique_ptr<int[]> bucketStart = scratch<int>(static_cast<std::size_t>(buckets) + 1);
  int total = 0;
  for (int b = 0; b < buckets; ++b) {
    bucketStart[b] = total;
    for (int p = 0; p < usedParts; ++p) {
      int& cell = next[static_cast<std::size_t>(p) * buckets + b];
      const int keys = cell;
      cell = total;
      total += keys;
    }
    if (total - bucketStart[b] > kDistinctSortBucketLimit) return false;
  }
  bucketStart[buckets] = total;

  // Where memory runs short, the partition sort needs none.
  std::unique_ptr<int[]> slots;
  try {
    slots = scratch<int>(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  team.forEachChunk(
      0, n, partKeys,
      [&](std::size_t first, std::size_t last, int) {
        int* at = next.get() + (first / partKeys) * buckets;
        for (std::size_t i = first; i < last; ++i) {
          slots[at[bucketOf(key[i])]++] = static_cast<int>(i);
        }
      },
      interrupt);
  next.reset();

  // Equal keys share a bucket, so a tie shows within one; once one has
  // shown, the other buckets need not be sorted.
  struct Entry {
    double key;
    int slot;
  };
  std::atomic<bool> tied{false};
  team.forEachChunk(
      0, static_cast<std::size_t>(buckets), threading.chunk(kDistinctSortBucketChunk),
      [&](std::size_t first, std::size_t last, int) {
        Entry entries[kDistinctSortBucketLimit];
        for (std::size_t b = first; b < last; ++b) {
          if (tied.load(std::memory_order_relaxed)) return;
          int* bucket = slots.get() + bucketStart[b];
          const int size = bucketStart[b + 1] - bucketStart[b];
          for (int i = 0; i < size; ++i) entries[i] = Entry{key[bucket[i]], bucket[i]};
          std::sort(entries, entries + size, [](const Entry& a, const Entry& c) {
            return Order::precedes(a.key, c.key);
          });
          if (!strictlyOrdered<Order>(entries, static_cast<std::size_t>(size),
                                      [](const Entry& e) { return e.key; })) {
            tied.store(true, std::memory_order_relaxed);
            return;
          }
          for (int i = 0; i < size; ++i) bucket[i] = entries[i].slot;
        }
      },
      interrupt);
  if (tied.load(std::memory_order_relaxed)) return false;

  // The slots become the positions they held, then replace them.
  team.forEachChunk(
      0, n, partKeys,
      [&](std::size_t first, std::size_t last, int) {
        for (std::size_t i = first; i < last; ++i) slots[i] = position[slots[i]];
      },
      interrupt);
  team.forEachChunk(
      0, n, partKeys,
      [&](std::size_t first, std::size_t last, int) {
        std::copy(slots.get() + first, slots.get() + last, position + first);
      },
      NoInterrupt());
  return true;
}

}  // namespace tolvek

#endif
