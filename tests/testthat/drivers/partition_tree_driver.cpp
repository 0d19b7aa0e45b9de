// The partition sort with and without its tree fallback, on copies of R
// vectors, and an order built against the walking partition. Results are
// 0-based permutations: out[k] is the input position that ends at k.
// [[Rcpp::plugins(cpp17)]]
// [[Rcpp::depends(Tolvek)]]
#include <Rcpp.h>

#include <tolvek/partition_tree.h>

#include <climits>
#include <utility>
#include <vector>

namespace {

struct Descending {
  static bool precedes(double x, double p) { return x > p; }
};
struct Ascending {
  static bool precedes(double x, double p) { return x < p; }
};

// Adds up the work the sort reports.
struct WorkTally {
  double units = 0;
  void tick(int n) { units += n; }
};

// The walking partition, nesting into the shorter part; parts at the depth
// budget or deeper are finished through the tree.
template <class Order, class Exchange>
void partitionSort(double* key, int lo, int hi, Exchange& exchange, WorkTally& work,
                   tolvek::DeepPartFallback<Order>& fallback, int depth) {
  while (lo < hi) {
    if (fallback.due(depth)) {
      fallback.finish(key, lo, hi, exchange, work);
      return;
    }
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
    work.tick(hi - lo + 1);
    ++depth;
    if (i - 1 - lo < hi - (j + 1)) {
      partitionSort<Order>(key, lo, i - 1, exchange, work, fallback, depth);
      lo = j + 1;
    } else {
      partitionSort<Order>(key, j + 1, hi, exchange, work, fallback, depth);
      hi = i - 1;
    }
  }
}

template <class Order>
Rcpp::List sortWith(Rcpp::NumericVector keys, int depthBudget) {
  Rcpp::NumericVector key = Rcpp::clone(keys);
  const int n = key.size();
  Rcpp::IntegerVector position(n);
  for (int i = 0; i < n; ++i) position[i] = i;
  double* k = key.begin();
  int* pos = position.begin();
  auto exchange = [k, pos](int i, int j) {
    std::swap(k[i], k[j]);
    std::swap(pos[i], pos[j]);
  };
  WorkTally work;
  tolvek::DeepPartFallback<Order> fallback(n, depthBudget < 0 ? INT_MAX : depthBudget);
  partitionSort<Order>(k, 0, n - 1, exchange, work, fallback, 0);
  return Rcpp::List::create(Rcpp::Named("keys") = key, Rcpp::Named("permutation") = position,
                            Rcpp::Named("work") = work.units);
}

}  // namespace

// Sorts with the given depth budget (negative: never fall back).
// [[Rcpp::export]]
Rcpp::List partitionSortWith(Rcpp::NumericVector keys, bool descending, int depthBudget) {
  return descending ? sortWith<Descending>(keys, depthBudget)
                    : sortWith<Ascending>(keys, depthBudget);
}

// [[Rcpp::export]]
int defaultDepthBudget(int n) { return tolvek::partitionDepthBudget(n); }

// Keys that make the walking ascending partition quadratic, found by an
// adversary that decides each comparison as it is made: every key starts
// undecided ("gas") and counts as later than every decided one; when the
// pivot is compared while undecided it is decided to the next value, so that
// it comes before all keys still undecided. The keys decided that way (and the
// rest, in the order they are left) make the same comparisons come out the
// same way, so the walking sort of the result takes every step again.
// Returns the keys (1, 2, ..., n) and the adversary's comparison count.
// [[Rcpp::export]]
Rcpp::List adversarialKeys(int n) {
  std::vector<int> item(n);
  std::vector<double> value(n, 0.0);  // 0: undecided
  for (int i = 0; i < n; ++i) item[i] = i;
  double decided = 0;
  double comparisons = 0;
  // Whether item a precedes item b, deciding the pivot when both are gas.
  auto precedes = [&](int a, int b, int pivot) {
    ++comparisons;
    if (value[a] == 0 && value[b] == 0) value[pivot] = ++decided;
    if (value[a] == 0) return false;
    if (value[b] == 0) return true;
    return value[a] < value[b];
  };
  std::vector<std::pair<int, int>> parts{{0, n - 1}};
  while (!parts.empty()) {
    int lo = parts.back().first;
    int hi = parts.back().second;
    parts.pop_back();
    while (lo < hi) {
      const int m = lo + (hi - lo) / 2;
      const int p = item[m];
      int i = lo;
      int j = hi + 1;
      for (;;) {
        while (precedes(item[i], p, p)) ++i;
        --j;
        while (precedes(p, item[j], p)) --j;
        if (i >= j) break;
        std::swap(item[i], item[j]);
        ++i;
      }
      if (i - 1 - lo < hi - (j + 1)) {
        parts.push_back({lo, i - 1});
        lo = j + 1;
      } else {
        parts.push_back({j + 1, hi});
        hi = i - 1;
      }
    }
  }
  Rcpp::NumericVector keys(n);
  for (int i = 0; i < n; ++i) {
    if (value[i] == 0) value[i] = ++decided;
    keys[i] = value[i];
  }
  return Rcpp::List::create(Rcpp::Named("keys") = keys,
                            Rcpp::Named("comparisons") = comparisons);
}
