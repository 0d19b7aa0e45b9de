// The core's partition sort on copies of R vectors, timed around the sort
// alone, and an order that makes the walking partition quadratic.
// [[Rcpp::plugins(cpp17)]]
// [[Rcpp::depends(Tolvek)]]
#include <Rcpp.h>

#include <tolvek/sort.h>

#include <chrono>
#include <climits>
#include <utility>
#include <vector>

namespace {

// Adds up the work the sort reports to its meter.
struct WorkTally {
  double units = 0;
  void tick(int n) { units += n; }
};

// The seed queue's sort: keys with their positions.
template <class Order>
Rcpp::NumericVector timeOne(Rcpp::NumericVector keys, int budget) {
  const int n = keys.size();
  std::vector<double> key(keys.begin(), keys.end());
  std::vector<int> position(n);
  for (int i = 0; i < n; ++i) position[i] = i;
  double* k = key.data();
  int* pos = position.data();
  auto exchange = [k, pos](int i, int j) {
    std::swap(k[i], k[j]);
    std::swap(pos[i], pos[j]);
  };
  WorkTally work;
  const auto started = std::chrono::steady_clock::now();
  if (budget < 0) {
    tolvek::partitionSort<Order>(k, 0, n - 1, exchange, work);
  } else {
    tolvek::partitionSort<Order>(k, 0, n - 1, exchange, work, budget);
  }
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
  for (int i = 1; i < n; ++i) {
    if (Order::precedes(key[i], key[i - 1])) Rcpp::stop("the keys did not come out sorted");
  }
  return Rcpp::NumericVector::create(Rcpp::Named("seconds") = seconds.count(),
                                     Rcpp::Named("work") = work.units);
}

}  // namespace

// Seconds and work units of one sort; budget < 0 takes the default
// budget, INT_MAX never falls back.
// [[Rcpp::export]]
Rcpp::NumericVector timeSort(Rcpp::NumericVector keys, bool descending, int budget) {
  return descending ? timeOne<tolvek::Descending>(keys, budget)
                    : timeOne<tolvek::Ascending>(keys, budget);
}

// [[Rcpp::export]]
int neverFallBack() { return INT_MAX; }

// Distinct keys 1..n placed so that every middle element the ascending
// partition picks is the smallest key of its range. Such a pivot stops the
// left scan at once and the right scan only at the range's first position:
// the one exchange puts it there and the rest of the range, all but one key,
// is partitioned next. Built in O(n) by following that one exchange per
// range.
// [[Rcpp::export]]
Rcpp::NumericVector extremePivotKeys(int n) {
  std::vector<int> item(n);
  for (int i = 0; i < n; ++i) item[i] = i;
  Rcpp::NumericVector keys(n);
  double next = 0;
  int lo = 0;
  for (; lo < n - 1; ++lo) {
    const int m = lo + (n - 1 - lo) / 2;
    keys[item[m]] = ++next;
    std::swap(item[lo], item[m]);
  }
  if (n > 0) keys[item[lo]] = ++next;
  return keys;
}
