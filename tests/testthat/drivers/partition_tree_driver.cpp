// The core's partition sort at any budget of unbalanced partitions, on copies
// of R vectors, and an order built against the walking partition. Results
// are 0-based permutations: out[k] is the input position that ends at k.
// [[Rcpp::plugins(cpp17)]]
// [[Rcpp::depends(Tolvek)]]
#include <Rcpp.h>

#include <tolvek/sort.h>

#include <climits>
#include <utility>
#include <vector>

namespace {

// Adds up the work the sort reports to its meter.
struct WorkTally {
  double units = 0;
  void tick(int n) { units += n; }
};

template <class Order>
Rcpp::List sortWith(Rcpp::NumericVector keys, int budget) {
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
  tolvek::partitionSort<Order>(k, 0, n - 1, exchange, work,
                               budget < 0 ? INT_MAX : budget);
  return Rcpp::List::create(Rcpp::Named("keys") = key, Rcpp::Named("permutation") = position,
                            Rcpp::Named("work") = work.units);
}

}  // namespace

// Sorts with the given budget (negative: never fall back).
// [[Rcpp::export]]
Rcpp::List partitionSortWith(Rcpp::NumericVector keys, bool descending, int budget) {
  return descending ? sortWith<tolvek::Descending>(keys, budget)
                    : sortWith<tolvek::Ascending>(keys, budget);
}

// [[Rcpp::export]]
int defaultBudget(int n) { return tolvek::unbalancedPartitionBudget(n); }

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
