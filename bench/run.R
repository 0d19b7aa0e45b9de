# Benchmark of the indexed path against the full-scan reference path.
#   Rscript bench/run.R [sizes...]      (default: 1e5 1e6 1e7)
# Run from the package root with Tolvek installed (R_LIBS may point to a
# private library). Each size runs in a fresh R process. Writes
# bench/results.csv, bench/results.md and bench/time-vs-n.png, prints the
# table and the targets, and fails when the two paths differ in any bit.
args <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(args)) as.numeric(args) else c(1e5, 1e6, 1e7)
runsFor <- function(n) if (n >= 1e7) 3L else if (n >= 1e6) 5L else 9L

rscript <- file.path(R.home("bin"), "Rscript")
cache <- file.path(tempdir(), "driver-cache")
dir.create(cache, showWarnings = FALSE)
Sys.setenv(TOLVEK_BENCH_CACHE = cache)
parts <- list()
mismatches <- character()
for (n in sizes) {
  output <- tempfile(fileext = ".rds")
  cat(sprintf("n = %g: %d runs per path ...\n", n, runsFor(n)))
  status <- system2(rscript, c(file.path("bench", "one.R"), format(n, scientific = FALSE),
                               runsFor(n), output))
  if (status != 0) stop(sprintf("the run for n = %g failed", n))
  part <- readRDS(output)
  parts[[length(parts) + 1]] <- part$table
  mismatches <- c(mismatches, if (length(part$mismatches)) paste0("n = ", n, ": ", part$mismatches))
}
results <- do.call(rbind, parts)

# One line per routine and size, both paths side by side.
wide <- do.call(rbind, lapply(split(results, list(results$routine, results$n), drop = TRUE), function(r) {
  ix <- r[r$path == "indexed", ]
  fs <- r[r$path == "fullScan", ]
  data.frame(routine = ix$routine, n = ix$n, runs = ix$runs,
             indexedSeconds = ix$medianSeconds, fullScanSeconds = fs$medianSeconds,
             speedup = fs$medianSeconds / ix$medianSeconds,
             indexedBytesPerPoint = ix$extraBytesPerPoint,
             fullScanBytesPerPoint = fs$extraBytesPerPoint,
             kernelVisits = sprintf("%.3g / %.3g", ix$kernelVisits, fs$kernelVisits),
             kernelEvaluations = sprintf("%.3g", ix$kernelEvaluations),
             scannedPoints = sprintf("%.3g / %.3g", ix$scannedPoints, fs$scannedPoints),
             examinedPoints = sprintf("%.3g", ix$examinedPoints),
             peaks = ix$peaks)
}))
wide <- wide[order(wide$routine, wide$n), ]
rownames(wide) <- NULL
write.csv(results, file.path("bench", "results.csv"), row.names = FALSE)

markdown <- c(
  "| routine | n | runs | indexed s | full scan s | speed-up | indexed B/pt | full scan B/pt | kernel visits (indexed / full) | kernel evaluations | scanned points (indexed / full) | examined points | peaks |",
  "|---|---|---|---|---|---|---|---|---|---|---|---|---|",
  sprintf("| %s | %g | %d | %.3f | %.3f | %.1f | %.1f | %.1f | %s | %s | %s | %s | %d |",
          wide$routine, wide$n, wide$runs, wide$indexedSeconds, wide$fullScanSeconds,
          wide$speedup, wide$indexedBytesPerPoint, wide$fullScanBytesPerPoint,
          wide$kernelVisits, wide$kernelEvaluations, wide$scannedPoints,
          wide$examinedPoints, as.integer(wide$peaks)))
machine <- sprintf("Machine: %s cores (nproc), %s; R %s.",
                   trimws(system("nproc", intern = TRUE)),
                   Sys.info()[["machine"]], getRversion())
writeLines(c(markdown, "", machine), file.path("bench", "results.md"))

png(file.path("bench", "time-vs-n.png"), width = 900, height = 500, res = 110)
op <- par(mfrow = c(1, 2), mar = c(4.2, 4.2, 2.5, 1))
for (routine in c("calculateDensity", "FindPeak")) {
  r <- wide[wide$routine == routine, ]
  plot(r$n, r$fullScanSeconds, log = "xy", type = "b", pch = 19, col = "firebrick",
       ylim = range(c(r$indexedSeconds, r$fullScanSeconds)),
       xlab = "points (n)", ylab = "median seconds", main = routine)
  lines(r$n, r$indexedSeconds, type = "b", pch = 17, col = "steelblue")
  legend("topleft", c("full scan", "indexed"), col = c("firebrick", "steelblue"),
         pch = c(19, 17), lty = 1, bty = "n")
}
par(op)
invisible(dev.off())

cat("\n", paste(markdown, collapse = "\n"), "\n\n", machine, "\n\n", sep = "")

# The targets of the indexed path.
at <- function(routine, n, column) {
  v <- wide[wide$routine == routine & wide$n == n, column]
  if (length(v)) v else NA
}
targets <- data.frame(
  target = c("calculateDensity at 1e7: >= 10x faster",
             "calculateDensity at 1e6: >= 3x faster",
             "FindPeak at 1e7: >= 5x faster",
             "calculateDensity time(1e7) / time(1e6) <= 15",
             "calculateDensity peak extra memory at 1e7 <= 64 B/point"),
  value = c(at("calculateDensity", 1e7, "speedup"), at("calculateDensity", 1e6, "speedup"),
            at("FindPeak", 1e7, "speedup"),
            at("calculateDensity", 1e7, "indexedSeconds") / at("calculateDensity", 1e6, "indexedSeconds"),
            at("calculateDensity", 1e7, "indexedBytesPerPoint")),
  limit = c(10, 3, 5, 15, 64), atLeast = c(TRUE, TRUE, TRUE, FALSE, FALSE))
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
cat("\nBoth paths gave identical results at every size.\n")
