# Nothing that a call allocates or protects outlives it, whether the call
# succeeds, fails in a conversion, fails inside the routine or is stopped by
# the time limit; and no object goes unprotected while R collects garbage.

test_that("thousands of calls, failing ones included, leave the process's memory flat", {
  skip_on_cran()
  skip_if_not(file.exists("/proc/self/status"), "no /proc to read memory use from")
  out <- system2(childR(), c(shQuote(test_path("fixtures", "churn.R")), 20, 150,
                             shQuote(normalizePath(test_path("helper-calls.R")))),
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
  # Sixty points: the peak tables and the coerced copies are larger than R's
  # small-vector pages, so they live in memory of their own, which the
  # sanitizer run watches for use after release.
  withSeed(3, {
    n <- 60L
    primary <- sort(runif(n, 0, 30))
    secondary <- runif(n, 0, 5)
    intensity <- round(rexp(n) * 10, 1)
  })
  # Each case builds fresh arguments, makes its call and returns the result
  # (or the error) together with the vectors written in place.
  cases <- list(
    findPeakInPlace = function() {
      v <- intensity + 0
      f <- integer(n)
      r <- callFindPeak(v, primary, secondary, f, 2, 1, 0.5, 2, 5)
      list(r, v, f)
    },
    findPeakCoerced = function() {
      list(callFindPeak(as.integer(intensity), as.complex(primary),
                        secondary > 1, as.double(integer(n)), TRUE, 2L, 0.5, 2, 5))
    },
    findPeakFails = function() {
      tryCatch(callFindPeak(intensity + 0, primary, secondary[-1], integer(n),
                            2, 1, 0.5, 2, 5),
               error = function(e) c(class(e), conditionMessage(e)))
    },
    densityInPlace = function() {
      u <- integer(n)
      l <- rep(1L, n)
      f <- integer(n)
      r <- callDensity(primary * 10, secondary, intensity, u, l, f, 0, 5, 1, 10,
                       1, 2, 2, 0.01, 1L)
      list(r, u, l, f)
    },
    densityCoerced = function() {
      list(callDensity(as.integer(primary * 10), secondary, as.raw(intensity %% 256),
                       numeric(n), rep(TRUE, n), numeric(n), 0L, 5, 1, 10, 1, 2, 2,
                       0.01, 1.9))
    },
    densityFails = function() {
      tryCatch(callDensity(primary, list(1), intensity, integer(n), rep(1L, n),
                           integer(n), 0, 5, 1, 10, 1, 2, 2, 0.01, 1L),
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
  expect_gt(length(expected$findPeakInPlace[[1]]), 16)
  expect_gt(length(expected$densityInPlace[[1]]), 16)
  expect_identical(expected$findPeakFails[1:2], c("std::invalid_argument", "C++Error"))
  expect_identical(expected$densityFails[1:2], c("Rcpp::not_compatible", "C++Error"))
})
