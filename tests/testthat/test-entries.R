# Argument conversion, sharing with the caller and failure translation of the
# two .Call entries.

findPeakArgs <- function() {
  cloud <- twelvePointCloud()
  list(cloud$intensity, cloud$primary, cloud$secondary, integer(12),
       2, 2, 0.5, 1, 3)
}

densityArgs <- function() {
  cloud <- ninePointCloud()
  list(cloud$primary, cloud$secondary, cloud$intensity, integer(9),
       rep(1L, 9), integer(9), 0, 2, 2, 40, 3, 10, 6, 0.5, 1L)
}

callWith <- function(entry, args, replace = list()) {
  for (position in names(replace)) args[as.integer(position)] <- list(replace[[position]])
  callEntry(entry, args)
}

test_that("conversion runs from the last argument to the first", {
  cases <- list(
    list("_Tolvek_FindPeak", findPeakArgs(), list(`5` = NULL),
         "Rcpp::not_compatible", "Expecting a single value: [extent=0]."),
    list("_Tolvek_FindPeak", findPeakArgs(), list(`5` = c("a", "b")),
         "Rcpp::not_compatible", "Expecting a single value: [extent=2]."),
    list("_Tolvek_FindPeak", findPeakArgs(), list(`9` = c(1, 2), `1` = NULL),
         "Rcpp::not_compatible", "Expecting a single value: [extent=2]."),
    list("_Tolvek_FindPeak", findPeakArgs(), list(`2` = NULL),
         "Rcpp::not_compatible", "Not compatible with requested type: [type=NULL; target=double]."),
    list("_Tolvek_FindPeak", findPeakArgs(), list(`6` = "x", `2` = NULL),
         "Rcpp::not_compatible", "Not compatible with requested type: [type=character; target=double]."),
    list("_Tolvek_FindPeak", findPeakArgs(), list(`4` = list(1), `1` = NULL),
         "Rcpp::not_compatible", "Not compatible with requested type: [type=list; target=integer]."),
    list("_Tolvek_calculateDensity", densityArgs(), list(`15` = "2"),
         "Rcpp::not_compatible", "Not compatible with requested type: [type=character; target=integer]."),
    list("_Tolvek_calculateDensity", densityArgs(), list(`15` = c(1, 2, 3), `1` = NULL),
         "Rcpp::not_compatible", "Expecting a single value: [extent=3]."),
    list("_Tolvek_calculateDensity", densityArgs(), list(`4` = NULL, `1` = "x"),
         "Rcpp::not_compatible", "Not compatible with requested type: [type=NULL; target=integer]."),
    list("_Tolvek_calculateDensity", densityArgs(), list(`2` = list(1)),
         "Rcpp::not_compatible", "Not compatible with requested type: [type=list; target=double].")
  )
  for (case in cases) {
    cond <- conditionOf(callWith(case[[1]], case[[2]], case[[3]]))
    expect_identical(cond$class, cppErrorClasses(case[[4]]), label = case[[5]])
    expect_identical(cond$message, case[[5]])
  }
})

test_that("R refuses calls with the wrong number of arguments", {
  args <- findPeakArgs()
  expect_error(callWith("_Tolvek_FindPeak", args[-9]), "Incorrect number of arguments")
  expect_error(callWith("_Tolvek_FindPeak", c(args, 1)), "Incorrect number of arguments")
  args <- densityArgs()
  expect_error(callWith("_Tolvek_calculateDensity", args[-15]), "Incorrect number of arguments")
  expect_error(callWith("_Tolvek_calculateDensity", c(args, 1)), "Incorrect number of arguments")
})

test_that("vectors of the parameter's type are written in place, others are copies", {
  cloud <- twelvePointCloud()
  expected <- c(1, 3, -1, 3, 3, -1, -1, -1, -1, -1, -1, -1)
  # double intensity and integer flags: the caller's objects change.
  intensity <- cloud$intensity + 0
  flags <- integer(12)
  alias <- intensity
  callFindPeak(intensity, cloud$primary, cloud$secondary, flags, 2, 2, 0.5, 1, 3)
  expect_identical(intensity, expected)
  expect_identical(alias, expected)
  expect_identical(which(flags == 1L), c(3L, 9L, 12L))
  # integer intensity and double flags: worked on coerced copies.
  intensityInt <- as.integer(cloud$intensity)
  flagsDouble <- numeric(12)
  table <- callFindPeak(intensityInt, as.integer(cloud$primary * 2) / 2,
                        cloud$secondary, flagsDouble, 2, 2, 0.5, 1, 3)
  expect_identical(table, c(2, 11, 8, 0, 2, 2, 0, 0, 0, 0, 1, 1.5, 2, 0, 1.5))
  expect_identical(intensityInt, as.integer(cloud$intensity))
  expect_identical(flagsDouble, numeric(12))
  # Logical vectors are accepted and coerced; TRUE in a scalar position is 1.
  flagsLogical <- rep(FALSE, 3)
  expect_identical(callFindPeak(c(TRUE, FALSE, NA), c(0, 1, 2), c(0, 0, 0),
                                flagsLogical, -1, -1, TRUE, 6, 0.5),
                   c(0, 0, 0, 0, 0))
  expect_identical(flagsLogical, rep(FALSE, 3))

  # The density entry writes its integer vectors 4 to 6, never 1 to 3.
  cloud <- ninePointCloud()
  primary <- cloud$primary + 0
  upper <- integer(9)
  lower <- rep(1L, 9)
  peakFlags <- integer(9)
  callDensity(primary, cloud$secondary, cloud$intensity, upper, lower, peakFlags,
              0, 2, 2, 40, 3, 10, 6, 0.5, 1L)
  expect_identical(primary, cloud$primary)
  expect_identical(upper, c(1L, 3L, 3L, 5L, 7L, 7L, 8L, 8L, 8L))
  expect_identical(lower, c(1L, 1L, 1L, 3L, 3L, 4L, 4L, 6L, 9L))
  expect_identical(which(peakFlags == 1L), c(3L, 7L))
  upperDouble <- numeric(9)
  lowerDouble <- numeric(9)
  flagsDouble <- numeric(9)
  table <- callDensity(cloud$primary, cloud$secondary, cloud$intensity,
                       upperDouble, lowerDouble, flagsDouble,
                       0, 2, 2, 40, 3, 10, 6, 0.5, 1L)
  expect_identical(length(table) %% 7L, 0L)
  expect_identical(c(upperDouble, lowerDouble, flagsDouble), numeric(27))
})

test_that("the integer parameter truncates doubles and refuses what is no positive integer", {
  args <- densityArgs()
  reference <- callWith("_Tolvek_calculateDensity", args)
  expect_identical(callWith("_Tolvek_calculateDensity", densityArgs(), list(`15` = 1.9)), reference)
  expect_identical(callWith("_Tolvek_calculateDensity", densityArgs(), list(`15` = TRUE)), reference)
  for (bad in list(-2.9, 0L, NA)) {
    upper <- integer(9)
    cond <- conditionOf(callWith("_Tolvek_calculateDensity", densityArgs(),
                                 list(`4` = upper, `15` = bad)))
    expect_identical(cond$class, cppErrorClasses("std::invalid_argument"))
    expect_match(cond$message, "`transformPower` is (-2|0|NA); it must be a positive integer")
    expect_identical(upper, integer(9))
  }
})

test_that("shorter vectors are refused before anything is written", {
  cloud <- twelvePointCloud()
  for (name in c("primary", "secondary", "peakFlags")) {
    args <- list(intensity = cloud$intensity + 0, primary = cloud$primary,
                 secondary = cloud$secondary, peakFlags = integer(12))
    args[[name]] <- args[[name]][1:11]
    cond <- conditionOf(do.call(callFindPeak, c(unname(args), list(2, 2, 0.5, 1, 3))))
    expect_identical(cond$class, cppErrorClasses("std::invalid_argument"))
    expect_identical(cond$message, sprintf(
      "`%s` has length 11 but `intensity` has length 12; it must be at least as long", name))
    expect_identical(args$intensity, cloud$intensity)
  }
  # Longer vectors are fine: only the first N elements are used.
  table <- callFindPeak(cloud$intensity + 0, c(cloud$primary, 99), c(cloud$secondary, 0),
                        integer(13), 2, 2, 0.5, 1, 3)
  expect_identical(table[1:3], c(2, 11, 8))

  nine <- ninePointCloud()
  for (position in 2:6) {
    upper <- integer(9)
    args <- densityArgs()
    args[[4]] <- upper
    args[[position]] <- args[[position]][1:8]
    cond <- conditionOf(callWith("_Tolvek_calculateDensity", args))
    expect_identical(cond$class, cppErrorClasses("std::invalid_argument"))
    expect_match(cond$message, "has length 8 but `primary` has length 9")
    expect_identical(upper, integer(9))
  }
})

test_that("parameters under which growth could never end are refused", {
  cloud <- twelvePointCloud()
  cases <- list(
    list(c(2, 2, 0, 1, 3), "`primaryStep` is 0; it must be greater than 0 while `maxPrimaryRadius` is at least 0"),
    list(c(2, 2, NaN, 1, 3), "`primaryStep` is NaN"),
    list(c(NaN, 2, 0.5, 1, 3), "`maxPrimaryRadius` is NaN; a radius limit must be a finite number"),
    list(c(2, Inf, 0.5, 1, 3), "`maxSecondaryRadius` is Inf; a radius limit must be a finite number"),
    list(c(2, 2, 0.5, 0, 3), "the secondary step of the seed at index 2 is 0, so its region could never stop growing"),
    list(c(2, 2, 0.5, -1, 3), "the seed has the step `maxSecondaryStep` itself (it lies within 500 points of both ends of the cloud), which must be greater than 0")
  )
  for (case in cases) {
    intensity <- cloud$intensity + 0
    flags <- integer(12)
    p <- case[[1]]
    cond <- conditionOf(callFindPeak(intensity, cloud$primary, cloud$secondary, flags,
                                     p[1], p[2], p[3], p[4], p[5]))
    expect_identical(cond$class, cppErrorClasses("std::invalid_argument"))
    expect_match(cond$message, case[[2]], fixed = TRUE)
    # The first seed (index 2) was refused before its flag and claim.
    expect_identical(intensity, cloud$intensity)
    expect_identical(flags, integer(12))
  }
  # A step that is not positive because of the primary coordinates names them
  # and says what to change. Seed at index 599 (or 100) of 1200 points.
  n <- 1200
  spread <- seq(0, 10, length.out = n)
  stepCases <- list(
    list(rep(3, n), 5, "the seed at index 599 is NaN, so its region could never stop growing: the seed shares its primary coordinate with the 500 points below the seed (their primary span is 0), and the step's formula K / span + 5 then gives 0 / 0 with `maxSecondaryStep` = 5, which is NaN; set `maxSecondaryStep` above 5"),
    list(rep(3, n), 4, "is -Inf, so its region could never stop growing: the seed shares its primary coordinate with the 500 points below the seed (their primary span is 0), and the step's formula K / span + 5 then gives -Inf with `maxSecondaryStep` below 5"),
    list(c(rep(0, 700), spread[701:n]), 5, "the seed at index 100 is NaN, so its region could never stop growing: the seed shares its primary coordinate with the 500 points above the seed"),
    list(replace(spread, 100, NaN), 6, "the primary coordinate at index 99 is NaN, so the primary span of the 500 points below the seed, and the step derived from it, is NaN"),
    list(replace(spread, 600, NaN), 6, "the primary coordinate of the seed is NaN"),
    list(c(spread[1:99], rep(Inf, 1101)), 6, "the seed and the 500 points below the seed share the infinite primary coordinate Inf, so their span (Inf - Inf) and the step derived from it are NaN")
  )
  for (case in stepCases) {
    intensity <- rep(1, n)
    intensity[if (grepl("index 100", case[[3]])) 101 else 600] <- 5
    cond <- conditionOf(callFindPeak(intensity, case[[1]], runif(n), integer(n),
                                     2, 5, 1, case[[2]], 2))
    expect_identical(cond$class, cppErrorClasses("std::invalid_argument"))
    expect_match(cond$message, case[[3]], fixed = TRUE)
  }
  # The change the message suggests lets the tied cloud through.
  intensity <- replace(rep(1, n), 600, 5)
  expect_identical(callFindPeak(intensity, rep(3, n), numeric(n), integer(n), 2, 5, 1,
                                5.001, 2)[1], 599)
  # A negative limit switches growth off along its coordinate: no step needed.
  table <- callFindPeak(cloud$intensity + 0, cloud$primary, cloud$secondary,
                        integer(12), -1, 2, 0, 1, 3)
  expect_identical(length(table) %% 5L, 0L)
  expect_gt(length(table), 0)
  # Peaks found before a refused seed keep their marks; the next call works.
  intensity <- c(9, 5, 1)
  flags <- integer(3)
  cond <- conditionOf(callFindPeak(intensity, c(0, 10, 20), c(0, 0, 0), flags,
                                   1, 1, 0, 1, 2))
  expect_match(cond$message, "`primaryStep` is 0")
  expect_identical(intensity, c(-1, 5, 1))
  expect_identical(flags, c(1L, 0L, 0L))
  expect_identical(callFindPeak(c(9, 5, 1), c(0, 10, 20), c(0, 0, 0), integer(3),
                                1, 1, 0.5, 1, 2), c(0, 1, 0, 0, 0, 0, 0, 0, 0, 0))
})

test_that("long calls can be interrupted", {
  skip_on_cran()
  # Every point is in every other point's kernel run: about 10^10 visits.
  n <- 1e5
  set.seed(1)
  primary <- runif(n, 1, 2)
  interrupted <- function(expr) {
    setTimeLimit(elapsed = 1, transient = TRUE)
    on.exit(setTimeLimit(elapsed = Inf))
    # The time limit is reported on the console as it strikes; keep it quiet.
    stopped <- NA
    utils::capture.output(
      stopped <- tryCatch({ expr; FALSE }, interrupt = function(e) TRUE,
                          error = function(e) TRUE),
      type = "message")
    stopped
  }
  started <- proc.time()[["elapsed"]]
  expect_true(interrupted(callDensity(primary, runif(n), runif(n), integer(n),
                                      rep(1L, n), integer(n), 0, 1e6, 1e6,
                                      -1, -1, 1, 6, 1e300, 1L)))
  # A growth that goes on claiming equal bands one tiny step at a time.
  intensity <- rep(1, n)
  intensity[n / 2] <- 2
  expect_true(interrupted(callFindPeak(intensity, seq_len(n) + 0, numeric(n),
                                       integer(n), 1e6, -1, 1e-3, 6, 1.5)))
  expect_lt(proc.time()[["elapsed"]] - started, 30)
})

test_that("exactly the two entries are registered and nothing else is reachable", {
  routines <- getDLLRegisteredRoutines("Tolvek")
  calls <- routines$.Call
  expect_identical(names(calls), c("_Tolvek_FindPeak", "_Tolvek_calculateDensity"))
  expect_identical(vapply(calls, `[[`, integer(1), "numParameters", USE.NAMES = FALSE),
                   c(9L, 15L))
  expect_length(c(routines$.C, routines$.Fortran, routines$.External), 0)
  expect_error(callEntry("R_init_Tolvek", list(NULL)), "not available")
})

test_that("scratch memory that cannot be had is reported as std::bad_alloc", {
  skip_on_cran()
  skip_if_not(.Platform$OS.type == "unix" && nzchar(Sys.which("bash")))
  skip_if(grepl("asan", Sys.getenv("LD_PRELOAD")),
          "the address sanitizer needs more address space than the limit leaves")
  # A child R under an address-space limit that leaves room for the inputs
  # (about 0.6 GB) but not for the working storage of twenty million seeds
  # (the queue and the peak rows, about 0.5 GB).
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "library(Tolvek)",
    sprintf("source('%s')", normalizePath(test_path("helper-calls.R"))),
    "n <- 2e7",
    "r <- tryCatch(callFindPeak(rep(2, n), as.numeric(seq_len(n)),",
    "              numeric(n), integer(n), -1, -1, 1, 6, 1), error = function(e) e)",
    "cat(class(r), conditionMessage(r), sep = '\\n')",
    "r <- callFindPeak(c(5, 1), c(0, 1), c(0, 0), integer(2), -1, -1, 1, 6, 1)",
    "cat(r, sep = '\\n')"), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  out <- system2("bash", c("-c", shQuote(sprintf("ulimit -v 950000; '%s' '%s'", rscript, script))),
                 stdout = TRUE, stderr = TRUE)
  expect_identical(out, c(cppErrorClasses("std::bad_alloc"), "std::bad_alloc",
                          "0", "0", "0", "0", "0"))
})
