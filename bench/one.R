# One size of the benchmark, run by bench/run.R in a fresh R process:
#   Rscript bench/one.R <n> <runs> <output.rds> <threads,...>
# Times both routines on the workload with the indexed path (the .Call
# entries) at each thread count and the full-scan reference path (one
# thread), measures the peak extra memory of every call, counts the work done
# by each path, and checks that every path and thread count gives identical
# results to the bit.
args <- commandArgs(trailingOnly = TRUE)
n <- as.numeric(args[1])
runs <- as.integer(args[2])
output <- args[3]
threadCounts <- as.integer(strsplit(args[4], ",")[[1]])
suppressPackageStartupMessages(library(Tolvek))
source(file.path("bench", "workload.R"))

# The reference and counting variants are compiled from the installed core
# headers (the drivers depend on Tolvek); the benchmark driver shares the
# tests' glue through the include path and links nothing of the library.
Sys.setenv(PKG_CPPFLAGS = sprintf("-I'%s'", normalizePath(file.path("tests", "testthat", "drivers"))))
driver <- new.env()
for (source in c(file.path("tests", "testthat", "drivers", "fullscan_driver.cpp"),
                 file.path("bench", "driver.cpp"))) {
  Rcpp::sourceCpp(source, env = driver,
                  cacheDir = Sys.getenv("TOLVEK_BENCH_CACHE", tempdir()))
}

# Resident set: the high-water mark is reset before a call and read after it.
statusKb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line))
}
# The vectors a call writes into are made before the measurement starts.
measured <- function(call) {
  written <- call$prepare()
  gc(full = TRUE)
  writeLines("5", "/proc/self/clear_refs")
  before <- statusKb("VmRSS")
  started <- proc.time()[["elapsed"]]
  value <- call$run(written)
  seconds <- proc.time()[["elapsed"]] - started
  list(value = value, seconds = seconds, extraBytes = (statusKb("VmHWM") - before) * 1024)
}

cloud <- workloadCloud(n, seed = 1)
dp <- densityParameters
pp <- peakParameters
ordered <- order(cloud$primary)
sortedCloud <- lapply(cloud, function(v) v[ordered])

# Each call gets fresh copies of the vectors it writes into.
densityCall <- function(routine) {
  force(routine)
  list(prepare = function() list(upper = integer(n), lower = rep(1L, n), flags = integer(n)),
       run = function(out) {
         out$table <- routine(cloud$primary, cloud$secondary, cloud$intensity,
                              out$upper, out$lower, out$flags, dp$logNormalizer,
                              dp$primaryHalfWidth, dp$secondaryHalfWidth,
                              dp$maxPrimaryRadius, dp$maxSecondaryRadius,
                              dp$primaryStep, dp$maxSecondaryStep, dp$seedThreshold,
                              dp$transformPower)
         out
       })
}
peakCall <- function(routine) {
  force(routine)
  list(prepare = function() list(intensity = sortedCloud$intensity + 0, flags = integer(n)),
       run = function(out) {
         out$table <- routine(out$intensity, sortedCloud$primary, sortedCloud$secondary,
                              out$flags, pp$maxPrimaryRadius, pp$maxSecondaryRadius,
                              pp$primaryStep, pp$maxSecondaryStep, pp$seedThreshold)
         out
       })
}
indexedDensity <- function(...) .Call("_Tolvek_calculateDensity", ..., PACKAGE = "Tolvek")
indexedPeaks <- function(...) .Call("_Tolvek_FindPeak", ..., PACKAGE = "Tolvek")

calls <- list(
  calculateDensity = list(indexed = densityCall(indexedDensity),
                          fullScan = densityCall(driver$densityFullScan)),
  FindPeak = list(indexed = peakCall(indexedPeaks),
                  fullScan = peakCall(driver$findPeakFullScan)))
counters <- list(
  calculateDensity = function(fullScan) driver$densityCounts(
    cloud$primary, cloud$secondary, cloud$intensity, integer(n), rep(1L, n),
    integer(n), dp$logNormalizer, dp$primaryHalfWidth, dp$secondaryHalfWidth,
    dp$maxPrimaryRadius, dp$maxSecondaryRadius, dp$primaryStep,
    dp$maxSecondaryStep, dp$seedThreshold, dp$transformPower, fullScan),
  FindPeak = function(fullScan) driver$findPeakCounts(
    sortedCloud$intensity + 0, sortedCloud$primary, sortedCloud$secondary,
    integer(n), pp$maxPrimaryRadius, pp$maxSecondaryRadius, pp$primaryStep,
    pp$maxSecondaryStep, pp$seedThreshold, fullScan))

rows <- list()
mismatches <- character()
for (routine in names(calls)) {
  # The paths: the reference, then the indexed path at each thread count.
  paths <- c(list(list(path = "fullScan", threads = 1L)),
             lapply(threadCounts, function(t) list(path = "indexed", threads = t)))
  reference <- NULL
  work <- list(fullScan = counters[[routine]](TRUE), indexed = counters[[routine]](FALSE))
  for (p in paths) {
    setThreads(p$threads)
    trials <- lapply(seq_len(runs), function(i) measured(calls[[routine]][[p$path]]))
    value <- trials[[1]]$value
    label <- sprintf("%s %s at %d threads", routine, p$path, p$threads)
    for (trial in trials[-1]) {
      if (!identical(trial$value, value)) mismatches <- c(mismatches, paste(label, ": runs differ"))
    }
    if (is.null(reference)) {
      reference <- value
    } else {
      for (part in names(reference)) {
        if (!identical(value[[part]], reference[[part]])) {
          mismatches <- c(mismatches, sprintf("%s: %s differs from the reference", label, part))
        }
      }
    }
    counts <- work[[p$path]]
    rows[[length(rows) + 1]] <- data.frame(
      n = n, routine = routine, path = p$path, threads = p$threads, runs = runs,
      medianSeconds = median(vapply(trials, `[[`, 0, "seconds")),
      extraBytesPerPoint = max(vapply(trials, `[[`, 0, "extraBytes")) / n,
      kernelVisits = counts[["kernelVisits"]],
      kernelEvaluations = counts[["kernelEvaluations"]],
      scannedPoints = counts[["scannedPoints"]],
      examinedPoints = counts[["examinedPoints"]],
      peaks = length(value$table) / if (routine == "FindPeak") 5 else 7)
  }
}
table <- do.call(rbind, rows)
saveRDS(list(table = table, mismatches = mismatches), output)
