# Compiles a small C++ driver that links against the installed Tolvek
# library, so that tests can call the routines it exports at the C++ level
# (the .Call registration exposes only the two entries).
compileDriver <- function(file) {
  testthat::skip_on_cran()
  testthat::skip_if_not_installed("Rcpp")
  testthat::skip_if(!nzchar(Sys.which("g++")) && !nzchar(Sys.which("clang++")),
                    "no C++ compiler")
  library <- system.file("libs", paste0("Tolvek", .Platform$dynlib.ext),
                         package = "Tolvek")
  oldLibs <- Sys.getenv("PKG_LIBS")
  on.exit(Sys.setenv(PKG_LIBS = oldLibs), add = TRUE)
  Sys.setenv(PKG_LIBS = sprintf("'%s' -Wl,-rpath,'%s'", library, dirname(library)))
  env <- new.env()
  Rcpp::sourceCpp(testthat::test_path("drivers", file), env = env,
                  cacheDir = file.path(tempdir(), "tolvek-drivers"),
                  showOutput = FALSE)
  env
}
