# Nothing that a call allocates or protects outlives it, whether the call
# succeeds, fails in a conversion, fails inside the routine or is stopped by
# the time limit; and no object goes unprotected while R collects garbage.

childR <- function() Sys.getenv("TOLVEK_R", file.path(R.home("bin"), "Rscript"))

test_that("thousands of calls, failing ones included, leave the process's memory flat", {
  skip_on_cran()
  skip_if_not(file.exists("/proc/self/status"), "no /proc to read memory use from")
  out <- system2(childR(), c(shQuote(test_path("fixtures", "churn.R")), 20, 150),
                 stdout = TRUE, stderr = FALSE)
  numbers <- as.numeric(strsplit(trimws(tail(out, 1)), " +")[[1]])
  expect_length(numbers, 10)
  first <- numbers[1:3]
  middle <- numbers[4:6]
  last <- numbers[7:9]
  cat(sprintf("\nmemory: %d calls; R heap %+d cells, %+d vector cells; RSS %+d kB\n",
              as.integer(numbers[10]), as.integer(last[2] - middle[2]),
              as.integer(last[3] - middle[3]), as.integer(last[1] - first[1])))
  # The first measured span may still take in one-time allocations; the
  # second must not grow. A view or result kept after each call would add
  # 2000 vector cells per call.
  expect_lt(last[2] - middle[2], 100)
  expect_lt(last[3] - middle[3], 10000)
  # The sanitizer's allocator holds freed memory back on purpose, so the
  # resident size says nothing there.
  if (!nzchar(Sys.getenv("TOLVEK_SANITIZED"))) {
    expect_lt(last[1] - middle[1], 1024)
    expect_lt(last[1] - first[1], 4096)
  }
})

test_that("both entries survive gctorture, in place, coerced and failing", {
  skip_on_cran()
  intensity <- c(1, 3, 8, 3, 3, 1, 1, 4, 4, 3, 3, 5)
  primary <- 0.5 * (0:11)
  secondary <- c(2, 1, 4, 1, 1, 1, 3, 2, 0, 2, 3, 1)
  dPrimary <- c(100, 108, 110, 104, 112, 107, 60, 106, 101)
  dSecondary <- c(2, 2, 4, 3, 4, 3, 4, 0, 3)
  dIntensity <- c(20, 500, 100, 100, 500, 20, 50, 200, 500)
  # Each case builds fresh arguments, makes its call and returns the result
  # (or the error) together with the vectors written in place.
  cases <- list(
    findPeakInPlace = function() {
      v <- intensity + 0
      f <- integer(12)
      r <- .Call("_Tolvek_FindPeak", v, primary, secondary, f, 2, 2, 0.5, 1, 3,
                 PACKAGE = "Tolvek")
      list(r, v, f)
    },
    findPeakCoerced = function() {
      list(.Call("_Tolvek_FindPeak", as.integer(intensity), as.complex(primary),
                 secondary > 1, as.double(integer(12)), TRUE, 2L, 0.5, 1, 3,
                 PACKAGE = "Tolvek"))
    },
    findPeakFails = function() {
      tryCatch(.Call("_Tolvek_FindPeak", intensity + 0, primary, secondary[-1],
                     integer(12), 2, 2, 0.5, 1, 3, PACKAGE = "Tolvek"),
               error = function(e) c(class(e), conditionMessage(e)))
    },
    densityInPlace = function() {
      u <- integer(9)
      l <- rep(1L, 9)
      f <- integer(9)
      r <- .Call("_Tolvek_calculateDensity", dPrimary, dSecondary, dIntensity,
                 u, l, f, 0, 2, 2, 40, 3, 10, 6, 0.5, 1L, PACKAGE = "Tolvek")
      list(r, u, l, f)
    },
    densityCoerced = function() {
      list(.Call("_Tolvek_calculateDensity", as.integer(dPrimary), dSecondary,
                 as.raw(dIntensity %% 256), numeric(9), rep(TRUE, 9), numeric(9),
                 0L, 2, 2, 40, 3, 10, 6, 0.5, 1.9, PACKAGE = "Tolvek"))
    },
    densityFails = function() {
      tryCatch(.Call("_Tolvek_calculateDensity", dPrimary, list(1), dIntensity,
                     integer(9), rep(1L, 9), integer(9), 0, 2, 2, 40, 3, 10, 6,
                     0.5, 1L, PACKAGE = "Tolvek"),
               error = function(e) c(class(e), conditionMessage(e)))
    }
  )
  expected <- lapply(cases, function(f) f())
  tortured <- lapply(cases, function(f) {
    gctorture(TRUE)
    on.exit(gctorture(FALSE))
    f()
  })
  for (name in names(cases)) {
    expect_identical(tortured[[name]], expected[[name]], label = name)
  }
  expect_identical(expected$findPeakInPlace[[1]],
                   c(2, 11, 8, 0, 2, 2, 0, 0, 0, 0, 1, 1.5, 2, 0, 1.5))
  expect_identical(expected$densityFails[1:2], c("Rcpp::not_compatible", "C++Error"))
})
