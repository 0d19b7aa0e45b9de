# The threaded growth schedule against one thread on seed orders that defeat
# it, and FindPeak against the full scan.
#   Rscript bench/waves.R [threads]     (default: 6)
# Run from the package root with Tolvek installed (R_LIBS may point to a
# private library). Part 1: FindPeak on 1 thread and on `threads` threads at
# 1e6 and 4e6 points for five intensity orders (rising along the index,
# sorted, organ pipe, all equal, sorted with a few swaps), with growth on
# and off (both radius limits -1). Part 2: FindPeak on the benchmark
# workload (bench/workload.R) at 1e7 points on 1 and 8 threads against the
# full-scan reference on one thread. Writes bench/waves.md and fails when
# any thread count differs from one thread in any bit.
args <- commandArgs(trailingOnly = TRUE)
threads <- if (length(args)) as.integer(args[1]) else 6L
runs <- 3L
suppressPackageStartupMessages(library(Tolvek))
source(file.path("bench", "workload.R"))
old <- getThreads()
on.exit(setThreads(old))

peaks <- function(intensity, primary, secondary, radii, step, threshold) {
  .Call("_Tolvek_FindPeak", intensity + 0, primary, secondary, integer(length(primary)),
        radii[1], radii[2], step, 6, threshold, PACKAGE = "Tolvek")
}
# Median elapsed seconds over `runs` calls, and the value of the last.
timed <- function(call) {
  seconds <- numeric(runs)
  for (r in seq_len(runs)) seconds[r] <- system.time(value <- call())[["elapsed"]]
  list(seconds = median(seconds), value = value)
}

orders <- list(
  "index-ordered" = function(n, pr) pr + rexp(n, 1),
  "sorted" = function(n, pr) as.numeric(seq_len(n)),
  "organ-pipe" = function(n, pr) as.numeric(pmin(seq_len(n), n + 1 - seq_len(n))),
  "all-equal" = function(n, pr) rep(1, n),
  "few-swap" = function(n, pr) {
    v <- as.numeric(seq_len(n))
    at <- sample.int(n, n %/% 100)
    v[at] <- v[sample(at)]
    v
  })
growths <- list(on = list(radii = c(2, 50), step = 0.1), off = list(radii = c(-1, -1), step = 0.1))

rows <- character()
mismatches <- character()
for (n in c(1e6, 4e6)) {
  set.seed(3)
  pr <- sort(runif(n, 0, 1000))
  se <- runif(n, 0, 1000)
  for (name in names(orders)) {
    it <- orders[[name]](n, pr)
    # A tenth of the points are seeds; all of them when all are equal.
    threshold <- if (name == "all-equal") 0 else quantile(it, 0.9, names = FALSE)
    for (g in names(growths)) {
      p <- growths[[g]]
      call <- function() peaks(it, pr, se, p$radii, p$step, threshold)
      setThreads(1)
      one <- timed(call)
      setThreads(threads)
      several <- timed(call)
      if (!identical(one$value, several$value)) {
        mismatches <- c(mismatches, sprintf("%s, growth %s, n = %g", name, g, n))
      }
      rows <- c(rows, sprintf("| %g | %s | %s | %d | %.3f | %.3f | %.2f |", n, name, g,
                              length(one$value) / 5, one$seconds, several$seconds,
                              several$seconds / one$seconds))
      cat(tail(rows, 1), "\n")
    }
  }
}

# FindPeak against the full scan: the reference variant is compiled from the
# installed core headers through the tests' driver.
Sys.setenv(PKG_CPPFLAGS = sprintf("-I'%s'", normalizePath(file.path("tests", "testthat", "drivers"))))
driver <- new.env()
Rcpp::sourceCpp(file.path("tests", "testthat", "drivers", "fullscan_driver.cpp"), env = driver)
n <- 1e7
cloud <- workloadCloud(n, seed = 1)
o <- order(cloud$primary)
cloud <- lapply(cloud, function(v) v[o])
pp <- peakParameters
workload <- function(routine) function() {
  routine(cloud$intensity + 0, cloud$primary, cloud$secondary, integer(n), pp$maxPrimaryRadius,
          pp$maxSecondaryRadius, pp$primaryStep, pp$maxSecondaryStep, pp$seedThreshold)
}
setThreads(1)
full <- timed(workload(driver$findPeakFullScan))
scanRows <- sprintf("| full scan | 1 | %.3f | 1.0 |", full$seconds)
for (t in c(1L, 8L)) {
  setThreads(t)
  indexed <- timed(workload(function(...) .Call("_Tolvek_FindPeak", ..., PACKAGE = "Tolvek")))
  if (!identical(indexed$value, full$value)) {
    mismatches <- c(mismatches, sprintf("FindPeak at 1e7 on %d threads", t))
  }
  scanRows <- c(scanRows, sprintf("| indexed | %d | %.3f | %.1f |", t, indexed$seconds,
                                  full$seconds / indexed$seconds))
  cat(tail(scanRows, 1), "\n")
}

machine <- sprintf("Machine: %d cores, shared with other jobs; medians of %d runs; compare within one run.",
                   parallel::detectCores(), runs)
writeLines(c(
  sprintf("FindPeak on 1 and %d threads (`Rscript bench/waves.R %d`):", threads, threads), "",
  sprintf("| n | intensities | growth | peaks | 1 thread s | %d threads s | ratio |", threads),
  "|---|---|---|---|---|---|---|", rows, "",
  sprintf("FindPeak on the benchmark workload at 1e7 points (%d peaks):", length(full$value) / 5),
  "", "| path | threads | median s | x full scan |", "|---|---|---|---|", scanRows, "", machine),
  file.path("bench", "waves.md"))
if (length(mismatches)) stop("results differ from one thread: ", paste(mismatches, collapse = "; "))
