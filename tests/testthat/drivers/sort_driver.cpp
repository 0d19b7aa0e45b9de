// The core's parallel-array sorts on copies of R vectors, compiled from its
// headers. The companion rows start as 0, 1, 2, ... so the result shows the
// permutation.
// The core is C++17.
// [[Rcpp::plugins(cpp17)]]
// [[Rcpp::depends(Tolvek)]]
// [[Rcpp::plugins(cpp17)]]
#include <Rcpp.h>

#include <tolvek/distinct_sort.h>
#include <tolvek/parallel_work.h>
#include <tolvek/sort.h>

// [[Rcpp::export]]
Rcpp::List sortRows(Rcpp::NumericVector keys, int lo, int hi, bool fourRows) {
  const int n = keys.size();
  Rcpp::NumericVector key = Rcpp::clone(keys);
  std::vector<Rcpp::NumericVector> rows(fourRows ? 3 : 1);
  double* pointers[4] = {key.begin(), nullptr, nullptr, nullptr};
  for (std::size_t r = 0; r < rows.size(); ++r) {
    rows[r] = Rcpp::NumericVector(n);
    for (int i = 0; i < n; ++i) rows[r][i] = i;
    pointers[r + 1] = rows[r].begin();
  }
  if (fourRows) {
    tolvek::sortFourRowsAscending(pointers, lo, hi);
  } else {
    tolvek::sortTwoRowsDescending(pointers, lo, hi);
  }
  Rcpp::List out = Rcpp::List::create(Rcpp::Named("keys") = key);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    out.push_back(rows[r], "companion" + std::to_string(r + 1));
  }
  return out;
}

// The threaded path's sorts of a key with its positions (3 times the
// slot, at first): `method` "buckets"
// is the ordering by buckets alone (`sorted` tells whether it took the
// keys), "positions" the partition sort with its short ranges sorted at
// once, and "either" the ordering of the seed queue, by buckets where they
// apply, by the partition sort otherwise.
// [[Rcpp::export]]
Rcpp::List sortThreaded(Rcpp::NumericVector keys, bool descending, std::string method,
                        int threads, int chunkLimit) {
  const int n = keys.size();
  Rcpp::NumericVector key = Rcpp::clone(keys);
  // Positions other than the slots, as the seed queue's point indices are.
  Rcpp::IntegerVector position(n);
  for (int i = 0; i < n; ++i) position[i] = 3 * i;
  tolvek::Threading threading;
  threading.threads = threads;
  threading.chunkLimit = static_cast<std::size_t>(chunkLimit);
  tolvek::ThreadTeam team(threads);
  tolvek::NoInterrupt check;
  tolvek::ParallelWork<tolvek::NoInterrupt> work(team, threading, check);
  bool sorted = true;
  auto run = [&](auto order) {
    using Order = decltype(order);
    if (method == "buckets") {
      sorted = tolvek::orderDistinctKeys<Order>(team, threading, key.begin(),
                                                position.begin(), n, check);
    } else if (method == "positions") {
      work.template sortWithPositions<Order>(key.begin(), position.begin(), n);
    } else {
      work.template orderPositions<Order>(key.begin(), position.begin(), n);
    }
  };
  if (descending) run(tolvek::Descending()); else run(tolvek::Ascending());
  return Rcpp::List::create(Rcpp::Named("keys") = key, Rcpp::Named("positions") = position,
                            Rcpp::Named("sorted") = sorted);
}
