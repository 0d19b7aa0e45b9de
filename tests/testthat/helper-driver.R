# Compiles a small C++ driver from the core's headers, as installed with
# Tolvek (the driver names it as a dependency), so that tests can call code
# the .Call registration does not expose: the reference variants and the
# sorts. Nothing is linked from the package's library.
compileDriver <- function(file) {
  testthat::skip_on_cran()
  testthat::skip_if_not_installed("Rcpp")
  testthat::skip_if(!nzchar(Sys.which("g++")) && !nzchar(Sys.which("clang++")),
                    "no C++ compiler")
  env <- new.env()
  Rcpp::sourceCpp(testthat::test_path("drivers", file), env = env,
                  cacheDir = file.path(tempdir(), "tolvek-drivers"),
                  showOutput = FALSE)
  env
}
