# Time of the peaks' members and merging beside the routine, within one call
# of each search: the whole call, its .Call alone and the summary of the
# members (with merging and without).
#
#   Rscript bench/members.R [n = 1e7] [threads = 8]
suppressPackageStartupMessages(library(Tolvek))
arguments <- commandArgs(TRUE)
n <- if (length(arguments)) as.numeric(arguments[1]) else 1e7
setThreads(if (length(arguments) > 1) as.integer(arguments[2]) else 8L)
cloud <- simulateCloud(n, seed = 1)
ns <- asNamespace("Tolvek")
for (method in c("densityPeaks", "peakRegions")) {
  p <- suggestedParameters(cloud, method)
  routine <- if (method == "densityPeaks") "densityRoutine" else "findPeakRoutine"
  spent <- 0; callTime <- 0
  suppressMessages({
  trace("summarisePeaks", where = ns, tracer = quote(assign("t0", proc.time()[[3]], envir = globalenv())),
        exit = quote(assign("spent", spent + proc.time()[[3]] - t0, envir = globalenv())), print = FALSE)
  trace(routine, where = ns, tracer = quote(assign("c0", proc.time()[[3]], envir = globalenv())),
        exit = quote(assign("callTime", callTime + proc.time()[[3]] - c0, envir = globalenv())), print = FALSE)
  })
  for (merge in c(TRUE, FALSE)) {
    spent <- 0; callTime <- 0
    gc()
    t <- system.time(pk <- get(method)(cloud, p, merge = merge))[["elapsed"]]
    cat(sprintf("n %g %s merge %s: whole call %.2f s, .Call %.2f s, members (and merging) %.2f s, peaks %d\n",
                n, method, merge, t, callTime, spent, nrow(pk)))
  }
  suppressMessages({untrace("summarisePeaks", where = ns); untrace(routine, where = ns)})
}
