# Benchmark of the indexed path on 1, 2, 4, 8 threads and all cores against
# the full-scan reference path on one thread.
#   Rscript bench/run.R [sizes...]      (default: 1e5 1e6 1e7)
# Run from the package root with Tolvek installed (R_LIBS may point to a
# private library). Each size runs in a fresh R process. Writes
# bench/results.csv, bench/results.md, bench/time-vs-n.png and
# bench/speedup-vs-threads.png, prints the table and the targets, and fails
# when any path or thread count differs from the reference in any bit.
args <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(args)) as.numeric(args) else c(1e5, 1e6, 1e7)
runsFor <- function(n) if (n >= 1e7) 3L else if (n >= 1e6) 5L else 9L
cores <- parallel::detectCores()
threadCounts <- sort(unique(c(1L, 2L, 4L, 8L, cores)))

rscript <- file.path(R.home("bin"), "Rscript")
cache <- file.path(tempdir(), "driver-cache")
dir.create(cache, showWarnings = FALSE)
Sys.setenv(TOLVEK_BENCH_CACHE = cache)
parts <- list()
mismatches <- character()
for (n in sizes) {
  output <- tempfile(fileext = ".rds")
  cat(sprintf("n = %g: %d runs per path and thread count ...\n", n, runsFor(n)))
  status <- system2(rscript, c(file.path("bench", "one.R"), format(n, scientific = FALSE),
                               runsFor(n), output, paste(threadCounts, collapse = ",")))
  if (status != 0) stop(sprintf("the run for n = %g failed", n))
  part <- readRDS(output)
  parts[[length(parts) + 1]] <- part$table
  mismatches <- c(mismatches, if (length(part$mismatches)) paste0("n = ", n, ": ", part$mismatches))
}
results <- do.call(rbind, parts)
write.csv(results, file.path("bench", "results.csv"), row.names = FALSE)

# One line per routine, size and thread count of the indexed path, with the
# reference (full scan, one thread) of the same routine and size.
reference <- results[results$path == "fullScan", ]
indexed <- results[results$path == "indexed", ]
key <- function(r) paste(r$routine, r$n)
indexed$referenceSeconds <- reference$medianSeconds[match(key(indexed), key(reference))]
indexed$oneThreadSeconds <- with(indexed, medianSeconds[match(paste(routine, n, 1L),
                                                                paste(routine, n, threads))])
indexed$speedupOverReference <- indexed$referenceSeconds / indexed$medianSeconds
indexed$speedupOverOneThread <- indexed$oneThreadSeconds / indexed$medianSeconds
indexed <- indexed[order(indexed$routine, indexed$n, indexed$threads), ]
reference <- reference[order(reference$routine, reference$n), ]

markdown <- c(
  "| routine | n | threads | runs | median s | x full scan (1 thread) | x indexed at 1 thread | extra B/pt | peaks |",
  "|---|---|---|---|---|---|---|---|---|",
  with(reference, sprintf("| %s | %g | 1 (full scan) | %d | %.3f | 1.0 | | %.1f | %d |",
                          routine, n, runs, medianSeconds, extraBytesPerPoint, as.integer(peaks))),
  with(indexed, sprintf("| %s | %g | %d | %d | %.3f | %.1f | %.2f | %.1f | %d |",
                        routine, n, threads, runs, medianSeconds, speedupOverReference,
                        speedupOverOneThread, extraBytesPerPoint, as.integer(peaks))))
work <- c(
  "| routine | n | kernel visits (indexed / full) | kernel evaluations | scanned points (indexed / full) | examined points |",
  "|---|---|---|---|---|---|",
  vapply(seq_len(nrow(reference)), function(i) {
    r <- reference[i, ]
    ix <- indexed[indexed$routine == r$routine & indexed$n == r$n, ][1, ]
    sprintf("| %s | %g | %.3g / %.3g | %.3g | %.3g / %.3g | %.3g |", r$routine, r$n,
            ix$kernelVisits, r$kernelVisits, r$kernelEvaluations, ix$scannedPoints,
            r$scannedPoints, r$examinedPoints)
  }, ""))
machine <- sprintf("Machine: %d cores (parallel::detectCores()), %s; R %s; shared with other jobs, so times are noisy: compare ratios within one run.",
                   cores, Sys.info()[["machine"]], getRversion())
writeLines(c(markdown, "", work, "", machine), file.path("bench", "results.md"))

png(file.path("bench", "speedup-vs-threads.png"), width = 900, height = 500, res = 110)
op <- par(mfrow = c(1, 2), mar = c(4.2, 4.2, 2.5, 1))
for (routine in c("calculateDensity", "FindPeak")) {
  r <- indexed[indexed$routine == routine, ]
  sizesHere <- sort(unique(r$n))
  colours <- c("grey50", "steelblue", "firebrick", "darkgreen")[seq_along(sizesHere)]
  plot(range(threadCounts), c(0, max(c(r$speedupOverReference, 1), na.rm = TRUE) * 1.1),
       type = "n", xlab = "threads", ylab = "speed-up over the full scan (1 thread)",
       main = routine, xaxt = "n")
  axis(1, at = threadCounts)
  abline(h = 1, lty = 3, col = "grey60")
  for (k in seq_along(sizesHere)) {
    rk <- r[r$n == sizesHere[k], ]
    lines(rk$threads, rk$speedupOverReference, type = "b", pch = 19, col = colours[k])
  }
  legend("topleft", sprintf("n = %g", sizesHere), col = colours, pch = 19, lty = 1, bty = "n")
}
par(op)
invisible(dev.off())

png(file.path("bench", "time-vs-n.png"), width = 900, height = 500, res = 110)
op <- par(mfrow = c(1, 2), mar = c(4.2, 4.2, 2.5, 1))
for (routine in c("calculateDensity", "FindPeak")) {
  ref <- reference[reference$routine == routine, ]
  r <- indexed[indexed$routine == routine, ]
  plot(ref$n, ref$medianSeconds, log = "xy", type = "b", pch = 19, col = "firebrick",
       ylim = range(c(r$medianSeconds, ref$medianSeconds)),
       xlab = "points (n)", ylab = "median seconds", main = routine)
  shown <- intersect(c(1L, 8L), threadCounts)
  for (k in seq_along(shown)) {
    rk <- r[r$threads == shown[k], ]
    lines(rk$n, rk$medianSeconds, type = "b", pch = 17, col = c("steelblue", "darkgreen")[k])
  }
  legend("topleft", c("full scan, 1 thread", sprintf("indexed, %d thread%s", shown,
                                                    ifelse(shown == 1, "", "s"))),
         col = c("firebrick", "steelblue", "darkgreen")[seq_len(1 + length(shown))],
         pch = c(19, rep(17, length(shown))), lty = 1, bty = "n")
}
par(op)
invisible(dev.off())

cat("\n", paste(markdown, collapse = "\n"), "\n\n", paste(work, collapse = "\n"), "\n\n",
    machine, "\n\n", sep = "")

at <- function(routine, n, threads, column) {
  v <- indexed[indexed$routine == routine & indexed$n == n & indexed$threads == threads, column]
  if (length(v)) v else NA
}
targets <- data.frame(
  target = c("calculateDensity at 1e7, 8 threads: >= 10x the full scan",
             "calculateDensity at 1e6, 8 threads: >= 4x the full scan",
             "calculateDensity at 1e7, 1 thread: >= 2.6x the full scan",
             "FindPeak at 1e7, 8 threads: >= 3x the full scan",
             "calculateDensity at 1e7, 8 threads: <= 64 B/point"),
  value = c(at("calculateDensity", 1e7, 8L, "speedupOverReference"),
            at("calculateDensity", 1e6, 8L, "speedupOverReference"),
            at("calculateDensity", 1e7, 1L, "speedupOverReference"),
            at("FindPeak", 1e7, 8L, "speedupOverReference"),
            at("calculateDensity", 1e7, 8L, "extraBytesPerPoint")),
  limit = c(10, 4, 2.6, 3, 64), atLeast = c(TRUE, TRUE, TRUE, TRUE, FALSE))
targets$met <- ifelse(is.na(targets$value), NA,
                      ifelse(targets$atLeast, targets$value >= targets$limit,
                             targets$value <= targets$limit))
for (i in seq_len(nrow(targets))) {
  cat(sprintf("%-58s %8.2f  %s\n", targets$target[i], targets$value[i],
              if (is.na(targets$met[i])) "not measured" else if (targets$met[i]) "met" else "NOT met"))
}
if (length(mismatches)) {
  cat("\nResults differ:\n", paste0("  ", mismatches, "\n"), sep = "")
  quit(status = 1)
}
cat("\nEvery path and thread count gave identical results at every size.\n")
