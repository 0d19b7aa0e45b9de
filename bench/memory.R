# Peak memory of the density search, per stage, and of its routine alone.
#   Rscript bench/memory.R [n] [--threads=8] [--distinct]
# (default n 1e7; --distinct moves the primary coordinates of
# simulateCloud() by up to 1e-6 so that no two are equal, the path of a
# cloud without ties). Run from the package root with Tolvek installed (R_LIBS
# may point to a private library); Linux only (reads /proc/self/status).
#
# Every figure is resident memory beyond what was resident before the call
# (the cloud and the parameters), from the kernel's high-water mark, which is
# reset before the call: bytes per point of the cloud.
# - densityPeaks(): the whole call, and the peak within each of its stages
#   (between the markers set on the functions it calls, each of which reads
#   the high-water mark since the marker before and resets it).
# - The routine alone, its .Call on the cloud as simulateCloud() gives it
#   (any order) and in primary order (as the search hands a cloud with tied
#   primary coordinates over), the three integer vectors it writes included.
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  given <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(given)) sub(paste0("^--", name, "="), "", given[1]) else default
}
sizes <- as.numeric(args[!grepl("^--", args)])
n <- if (length(sizes)) sizes[1] else 1e7
threads <- as.integer(option("threads", "8"))
# Freed memory goes back to the system at once only for blocks that were
# mapped on their own: glibc's allocator maps the large ones, but raises
# that size as blocks are freed, and would keep what an earlier stage freed
# resident in its heap. A fixed threshold keeps every vector of the cloud's
# size mapped.
if (!nzchar(Sys.getenv("MALLOC_MMAP_THRESHOLD_"))) {
  script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])
  status <- system2(file.path(R.home("bin"), "Rscript"), c(script, args),
                    env = "MALLOC_MMAP_THRESHOLD_=131072")
  quit(save = "no", status = status)
}
suppressPackageStartupMessages(library(Tolvek))
source(file.path("bench", "density-routine.R"))
setThreads(threads)

statusKb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line))
}
resetPeak <- function() writeLines("5", "/proc/self/clear_refs")
perPoint <- function(kb) kb * 1024 / n

cloud <- simulateCloud(n, seed = 1)
if ("--distinct" %in% args) {
  cloud$primary <- cloud$primary + (seq_len(n) %% 997) * 1e-9
  cloud$primary[duplicated(cloud$primary)] <- NA
  cloud <- as.data.frame(cloud)[!is.na(cloud$primary), ]
  n <- length(cloud$primary)
}
parameters <- suggestedParameters(cloud)

# ---- densityPeaks(), whole and by stage --------------------------------------
stages <- character()
peaks <- numeric()
base <- 0
mark <- function(label) {
  stages[length(stages) + 1L] <<- label
  peaks[length(peaks) + 1L] <<- statusKb("VmHWM") - base
  resetPeak()
}
namespace <- asNamespace("Tolvek")
traced <- c("readCloud", "searchParameters", "densityInput", "densityRoutine",
            "traceDensitySeeds", "summarisePeaks", "newPeaks")
for (name in traced) {
  suppressMessages(trace(name, where = namespace, print = FALSE,
                         tracer = substitute(mark(paste("before", name)), list(name = name)),
                         exit = substitute(mark(paste("in", name)), list(name = name))))
}
invisible(gc(full = TRUE))
base <- statusKb("VmRSS")
resetPeak()
started <- proc.time()[["elapsed"]]
found <- do.call(densityPeaks, c(list(cloud), parameters))
seconds <- proc.time()[["elapsed"]] - started
mark("after the call")
for (name in traced) suppressMessages(untrace(name, where = namespace))
whole <- max(peaks)
cat(sprintf("densityPeaks, n = %g, %d thread(s): %.1f s, %d peaks, %.1f B/pt beyond the cloud\n",
            n, threads, seconds, nrow(found), perPoint(whole)))
cat("  peak per stage (B/pt; the stage ends at the marker named):\n")
cat(sprintf("    %-34s %6.1f\n", stages, perPoint(peaks)), sep = "")
rm(found)

# ---- the routine alone --------------------------------------------------------
routineAlone <- function(x, y, v) {
  input <- densityRoutineInput(x, y, parameters)
  rm(x, y)
  invisible(gc(full = TRUE))
  before <- statusKb("VmRSS")
  resetPeak()
  table <- densityRoutine(input, v, integer(n), rep.int(1L, n), integer(n))
  list(extra = statusKb("VmHWM") - before, peaks = length(table) / 7)
}
anyOrder <- routineAlone(cloud$primary, cloud$secondary, cloud$intensity)
cat(sprintf("calculateDensity .Call, any order: %.1f B/pt (%d peaks)\n",
            perPoint(anyOrder$extra), anyOrder$peaks))
sorted <- order(cloud$primary, cloud$secondary, cloud$intensity, method = "radix")
cloud <- lapply(cloud, function(column) column[sorted])
rm(sorted)
inOrder <- routineAlone(cloud$primary, cloud$secondary, cloud$intensity)
cat(sprintf("calculateDensity .Call, primary order%s: %.1f B/pt (%d peaks)\n",
            if (anyDuplicated(cloud$primary)) " (with ties)" else " (strictly increasing)",
            perPoint(inOrder$extra), inOrder$peaks))
