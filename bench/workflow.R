# End-to-end table of the high-level workflow: for each cloud size and thread
# count, the time and peak extra memory of suggestedParameters() (for each
# method), densityPeaks() and peakRegions(), and of the registered routine each search
# calls (its .Call alone, and its time inside the search), plus one
# profile line per search: the share of its time spent in each R stage.
#   Rscript bench/workflow.R [sizes...] [--threads=1,8] [--output=bench/workflow]
# (default sizes 1e6 1e7). Run from the package root with Tolvek installed
# (R_LIBS may point to a private library). Each size and thread count runs in
# a fresh R process; the table goes to <output>.csv and <output>.md and is
# printed. A cloud of 1e8 points needs about 2.4 GB, and each search on it
# minutes on one thread.
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  given <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(given)) sub(paste0("^--", name, "="), "", given[1]) else default
}

# ---- one size and thread count (the script calling itself) -----------------
if (identical(args[1], "--one")) {
  n <- as.numeric(args[2])
  threads <- as.integer(args[3])
  output <- args[4]
  suppressPackageStartupMessages(library(Tolvek))
  source(file.path("bench", "density-routine.R"))
  setThreads(threads)

  statusKb <- function(field) {
    line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
    as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line))
  }
  # Time and peak resident memory beyond what was resident before the call
  # (the cloud and whatever the caller holds): the high-water mark is reset
  # first. With `profile`, R's sampling profiler records the call's stacks.
  # The memory of the worker processes forked for the members stage is
  # theirs, not this process's: a sampler beside the call sums what the
  # children hold privately (their own allocations and the pages they
  # changed), five times a second, and keeps the largest sum, and the
  # largest sum of that and this process's resident memory at one time.
  startWorkerSampler <- function() {
    done <- tempfile()
    result <- tempfile()
    sampler <- sprintf(paste(
      "largest=0; whole=0; while [ ! -e %1$s ]; do sum=0;",
      "for child in $(pgrep -P %2$d); do",
      "kb=$(awk '/^Private_Dirty/ {print $2}' /proc/$child/smaps_rollup 2>/dev/null);",
      "sum=$((sum + ${kb:-0})); done;",
      "own=$(awk '/^VmRSS/ {print $2}' /proc/%2$d/status);",
      "[ $sum -gt $largest ] && largest=$sum;",
      "[ $((sum + own)) -gt $whole ] && whole=$((sum + own)); sleep 0.2; done;",
      "echo $largest $whole > %3$s"),
      done, Sys.getpid(), result)
    system2("bash", c("-c", shQuote(sampler)), wait = FALSE)
    list(done = done, result = result)
  }
  # Bytes: the workers' largest sum and the largest of workers and this
  # process together.
  stopWorkerSampler <- function(sampler) {
    file.create(sampler$done)
    for (attempt in 1:50) if (file.exists(sampler$result) &&
                              length(readLines(sampler$result))) break else Sys.sleep(0.1)
    kb <- if (file.exists(sampler$result))
      suppressWarnings(as.numeric(strsplit(readLines(sampler$result), " ")[[1]]))
    if (length(kb) == 2L && all(is.finite(kb))) kb * 1024 else c(NA_real_, NA_real_)
  }
  measured <- function(expression, profile = NULL) {
    gc(full = TRUE)
    writeLines("5", "/proc/self/clear_refs")
    before <- statusKb("VmRSS")
    sampler <- startWorkerSampler()
    if (!is.null(profile)) Rprof(profile, interval = 0.01)
    started <- proc.time()[["elapsed"]]
    value <- force(expression)
    seconds <- proc.time()[["elapsed"]] - started
    if (!is.null(profile)) Rprof(NULL)
    workers <- stopWorkerSampler(sampler)
    extra <- (statusKb("VmHWM") - before) * 1024
    list(value = value, seconds = seconds, extraBytes = extra, workerBytes = workers[1L],
         wholeBytes = max(extra, workers[2L] - before * 1024))
  }
  # Share of the samples per stage: the function the search called directly
  # (through the wrappers that only translate errors).
  wrappers <- c("withCallerRows", "tryCatch", "tryCatchList", "tryCatchOne",
                "doTryCatch", "force")
  stageShares <- function(profile, top) {
    lines <- readLines(profile)[-1L]
    stages <- vapply(strsplit(lines, " "), function(frames) {
      frames <- gsub("\"", "", frames)
      at <- match(top, frames)
      if (is.na(at)) return(NA_character_)
      below <- rev(frames[seq_len(at - 1L)])
      below <- below[!below %in% wrappers]
      if (length(below)) below[1L] else "(own code)"
    }, character(1))
    stages <- stages[!is.na(stages)]
    shares <- sort(table(stages) / length(stages), decreasing = TRUE)
    paste(sprintf("%s %.0f%%", names(shares), 100 * shares), collapse = ", ")
  }
  # Share of the search's samples inside a registered routine's .Call: the
  # routine as the search calls it, on the internal scale it hands over.
  callShare <- function(profile, top) {
    lines <- readLines(profile)[-1L]
    lines <- lines[grepl(paste0("\"", top, "\""), lines)]
    if (!length(lines)) return(NA_real_)
    mean(grepl("\".Call\"", lines))
  }

  cloud <- simulateCloud(n, seed = 1)
  profileFile <- tempfile(fileext = ".out")
  rows <- list()
  record <- function(stage, m, profile = "", routineShare = NA_real_) {
    rows[[length(rows) + 1L]] <<- data.frame(
      n = n, threads = threads, stage = stage, seconds = m$seconds,
      extraMB = m$extraBytes / 2^20, bytesPerPoint = m$extraBytes / n,
      workersMB = m$workerBytes / 2^20, wholeBytesPerPoint = m$wholeBytes / n,
      routineSeconds = routineShare * m$seconds,
      profile = profile, stringsAsFactors = FALSE)
    # Each stage as it ends, so that a run stopped part-way still tells.
    message(sprintf("  %s: %.2f s, %.0f extra B/pt, workers %.0f MB, with them %.0f B/pt",
                    stage, m$seconds, m$extraBytes / n, m$workerBytes / 2^20,
                    m$wholeBytes / n))
  }

  # The density search and its routine.
  suggestion <- measured(do.call("suggestedParameters", list(cloud)), profileFile)
  record("suggestedParameters", suggestion, stageShares(profileFile, "suggestedParameters"))
  dp <- suggestion$value
  search <- measured(do.call("densityPeaks", c(list(cloud), dp)), profileFile)
  record("densityPeaks", search, stageShares(profileFile, "densityPeaks"),
         callShare(profileFile, "densityPeaks"))
  peakCount <- nrow(search$value)
  rm(search)
  # The routine on the cloud in primary order, as the search hands it over:
  # on the internal scale, the primary growth parameters on its 0 to 100 scale.
  sorted <- order(cloud$primary, cloud$secondary, cloud$intensity, method = "radix")
  input <- densityRoutineInput(cloud$primary[sorted], cloud$secondary[sorted], dp)
  v <- cloud$intensity[sorted]
  rm(sorted)
  upper <- integer(n)
  lower <- rep.int(1L, n)
  flags <- integer(n)
  routine <- measured(densityRoutine(input, v, upper, lower, flags))
  record("calculateDensity .Call", routine)
  rm(routine, upper, lower, flags, input, v)

  # The region search and its routine.
  regionSuggestion <- measured(do.call("suggestedParameters", list(cloud, "peakRegions")))
  record("suggestedParameters (peakRegions)", regionSuggestion)
  pp <- regionSuggestion$value
  regions <- measured(do.call("peakRegions", c(list(cloud), pp)), profileFile)
  record("peakRegions", regions, stageShares(profileFile, "peakRegions"),
         callShare(profileFile, "peakRegions"))
  regionCount <- nrow(regions$value)
  rm(regions)
  sorted <- order(cloud$primary, method = "radix")
  x <- cloud$primary[sorted]
  y <- cloud$secondary[sorted]
  v <- cloud$intensity[sorted]
  rm(sorted)
  flags <- integer(n)
  routine <- measured(.Call("_Tolvek_FindPeak", v, x, y, flags,
                            min(pp$maxPrimaryRadius, .Machine$double.xmax),
                            min(pp$maxSecondaryRadius, .Machine$double.xmax),
                            pp$primaryStep, pp$maxSecondaryStep, pp$seedThreshold,
                            PACKAGE = "Tolvek"))
  record("FindPeak .Call", routine)
  table <- do.call(rbind, rows)
  table$peaks <- ifelse(table$stage == "densityPeaks", peakCount,
                        ifelse(table$stage == "peakRegions", regionCount, NA))
  saveRDS(table, output)
  quit(save = "no")
}

# ---- the table ---------------------------------------------------------------
sizes <- as.numeric(args[!grepl("^--", args)])
if (!length(sizes)) sizes <- c(1e6, 1e7)
threadCounts <- as.integer(strsplit(option("threads", "1,8"), ",")[[1]])
output <- option("output", file.path("bench", "workflow"))
rscript <- file.path(R.home("bin"), "Rscript")
script <- file.path("bench", "workflow.R")
parts <- list()
for (n in sizes) for (threads in threadCounts) {
  cat(sprintf("n = %g, %d thread(s) ...\n", n, threads))
  part <- tempfile(fileext = ".rds")
  status <- system2(rscript, c(script, "--one", format(n, scientific = FALSE),
                               threads, part))
  if (status != 0) stop(sprintf("the run for n = %g on %d thread(s) failed", n, threads))
  parts[[length(parts) + 1L]] <- readRDS(part)
}
results <- do.call(rbind, parts)
write.csv(results, paste0(output, ".csv"), row.names = FALSE)

# One line per size and thread count: every stage's time, the searches'
# times over their routine's, and the largest extra memory of any call.
wide <- do.call(rbind, lapply(split(results, list(results$n, results$threads), drop = TRUE),
                              function(part) {
  at <- function(stage) part$seconds[part$stage == stage]
  inSearch <- function(stage) part$routineSeconds[part$stage == stage]
  workerBytes <- function(stage) part$workersMB[part$stage == stage] * 2^20 / part$n[1]
  data.frame(n = part$n[1], threads = part$threads[1],
             suggest = at("suggestedParameters"), densityPeaks = at("densityPeaks"),
             regionSuggest = at("suggestedParameters (peakRegions)"),
             densityCall = at("calculateDensity .Call"),
             densityCallInSearch = inSearch("densityPeaks"),
             peakRegions = at("peakRegions"), findPeakCall = at("FindPeak .Call"),
             findPeakCallInSearch = inSearch("peakRegions"),
             searchMB = part$extraMB[part$stage == "densityPeaks"],
             searchBytesPerPoint = part$bytesPerPoint[part$stage == "densityPeaks"],
             searchWorkerBytesPerPoint = workerBytes("densityPeaks"),
             searchWholeBytesPerPoint = part$wholeBytesPerPoint[part$stage == "densityPeaks"],
             regionsBytesPerPoint = part$bytesPerPoint[part$stage == "peakRegions"],
             regionsWorkerBytesPerPoint = workerBytes("peakRegions"),
             maxBytesPerPoint = max(part$bytesPerPoint))
}))
wide <- wide[order(wide$n, wide$threads), ]
wide$workflow <- wide$suggest + wide$densityPeaks
oneThread <- vapply(seq_len(nrow(wide)), function(i) {
  same <- wide$n == wide$n[i] & wide$threads == 1L
  if (any(same)) wide$workflow[same][1] else NA_real_
}, numeric(1))
markdown <- c(
  paste("| n | threads | suggestedParameters s | densityPeaks s | its .Call alone s |",
        "its .Call in the search s | x .Call in the search |",
        "peakRegions s | its .Call alone s | its .Call in the search s |",
        "x .Call in the search | suggestion + search s | x 1 thread |",
        "densityPeaks extra B/pt (+ workers) | densityPeaks with workers at one time B/pt |",
        "peakRegions extra B/pt (+ workers) | largest extra B/pt |",
        "suggestion / densityPeaks | peakRegions' suggestion s (/ peakRegions) |"),
  "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|",
  with(wide, sprintf(paste("| %g | %d | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |",
                           "%.2f | %.2f | %.2f | %.2f | %.0f (+ %.0f) | %.0f | %.0f (+ %.0f) | %.0f |",
                           "%.2f | %.2f (%.2f) |"),
                     n, threads, suggest, densityPeaks, densityCall,
                     densityCallInSearch, densityPeaks / densityCallInSearch,
                     peakRegions, findPeakCall, findPeakCallInSearch,
                     peakRegions / findPeakCallInSearch, workflow,
                     oneThread / workflow, searchBytesPerPoint, searchWorkerBytesPerPoint,
                     searchWholeBytesPerPoint,
                     regionsBytesPerPoint, regionsWorkerBytesPerPoint, maxBytesPerPoint,
                     suggest / densityPeaks, regionSuggest, regionSuggest / peakRegions)),
  "",
  paste("\".Call alone\" is the routine on the cloud in primary order with the",
        "suggested parameters, both on the search's internal scale (the density",
        "routine) or as the search hands them over (the region routine);",
        "\".Call in the search\" is the search's share of profiler samples",
        "inside the routine's .Call, times its time. The profiler counts",
        "processor time, so stages on several threads weigh more than their",
        "share of the elapsed time. \"extra\" is this process's peak resident",
        "memory beyond the cloud; \"+ workers\" the largest sum of what the",
        "members stage's worker processes held privately at one time; \"with",
        "workers at one time\" the largest of this process's extra memory and of",
        "the sampled sum of its resident memory and the workers' beyond what it",
        "held before the call."),
  "",
  "Stage profile (share of each function's samples by the stage it was in):",
  "",
  with(results[nzchar(results$profile), ],
       sprintf("- n = %g, %d thread(s), %s: %s", n, threads, stage, profile)))
writeLines(markdown, paste0(output, ".md"))
writeLines(markdown)
