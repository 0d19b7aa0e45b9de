// The core's parallel-array sorts on copies of R vectors, compiled from its
// headers. The companion rows start as 0, 1, 2, ... so the result shows the
// permutation.
// The core is C++17.
// [[Rcpp::plugins(cpp17)]]
// [[Rcpp::depends(Tolvek)]]
// [[Rcpp::plugins(cpp17)]]
#include <Rcpp.h>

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
