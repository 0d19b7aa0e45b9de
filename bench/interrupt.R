# How long Ctrl-C takes to stop calculateDensity on windows as wide as the
# cloud (primary = 100 + runif(n, 0, 1e-3), primaryHalfWidth = 1: every
# point is in every window), at several thread counts.
#   Rscript bench/interrupt.R [n] [threads...]     (default: 4e5; 1 2 6 15)
# Each count runs in a child R process that gets SIGINT 1.5 s into the call
# and notes when its interrupt handler runs; the table gives the seconds
# from the signal to the handler.
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args)) as.numeric(args[1]) else 4e5
threadCounts <- if (length(args) > 1) as.integer(args[-1]) else c(1L, 2L, 6L, 15L)
rscript <- file.path(R.home("bin"), "Rscript")

child <- function(threads, ready, stopped) sprintf('
  suppressPackageStartupMessages(library(Tolvek))
  setThreads(%d)
  n <- %.0f
  set.seed(1)
  primary <- 100 + runif(n, 0, 1e-3)
  writeLines("ready", "%s")
  tryCatch(.Call("_Tolvek_calculateDensity", primary, runif(n), runif(n), integer(n),
                 rep(1L, n), integer(n), 0, 1, 1, -1, -1, 1, 6, 1e300, 1L, PACKAGE = "Tolvek"),
           interrupt = function(e) writeLines(format(as.numeric(Sys.time()), digits = 17), "%s"))
', threads, n, ready, stopped)

secondsToStop <- function(threads) {
  ready <- tempfile()
  stopped <- tempfile()
  script <- tempfile(fileext = ".R")
  writeLines(child(threads, ready, stopped), script)
  pid <- as.integer(system(sprintf("'%s' '%s' > /dev/null 2>&1 & echo $!", rscript, script),
                           intern = TRUE))
  while (!file.exists(ready)) Sys.sleep(0.05)
  Sys.sleep(1.5)
  sent <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  waited <- 0
  while (!file.exists(stopped) || length(readLines(stopped)) == 0L) {
    Sys.sleep(0.01)
    waited <- waited + 0.01
    if (waited > 600) stop("the child did not stop within 10 minutes")
  }
  as.numeric(readLines(stopped)) - sent
}

table <- data.frame(n = n, threads = threadCounts,
                    secondsToStop = vapply(threadCounts, secondsToStop, 0))
print(table, row.names = FALSE, digits = 3)
