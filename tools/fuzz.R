# Fuzz test of the two .Call entries, _Tolvek_FindPeak and
# _Tolvek_calculateDensity, against the installed package.
#
#   Rscript tools/fuzz.R                          # CI: fixed seed, 3000 calls
#   Rscript tools/fuzz.R --calls=200000 --seed=7  # a larger run
#   Rscript tools/fuzz.R --replay=<call seed>     # one call, in this process
#   bash tools/sanitize.sh                        # the same under ASan/UBSan
#
# Options: --seed=N (run seed), --calls=N, --batch=N (calls per child
# process), --timeout=S (seconds per batch), --bounded-seconds=S (time limit
# of a call whose cycle count the grammar bounds; hitting it fails the run),
# --long-seconds=S (time limit of a call it does not bound).
#
# Calls are drawn from tools/fuzz/grammar.R and run in batches, each batch in
# a child R process with a time limit ($TOLVEK_R if set, else Rscript), so a
# crash or a hang is caught and reported with the call seed that reproduces
# it. Every call must return a peak table of the documented shape or raise an
# R error of class "error" with the expected classes and a non-empty message,
# and may write only where the routines are allowed to. The last line is
# "fuzz: N calls ...".
fileArg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
here <- dirname(normalizePath(sub("^--file=", "", fileArg[1])))
grammar <- file.path(here, "fuzz", "grammar.R")
batchScript <- file.path(here, "fuzz", "batch.R")

option <- function(name, default) {
  args <- commandArgs(trailingOnly = TRUE)
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[length(hit)]) else default
}
seed <- as.integer(option("seed", "20261220"))
calls <- as.integer(option("calls", "3000"))
batchSize <- as.integer(option("batch", "500"))
timeout <- as.numeric(option("timeout", "900"))
boundedSeconds <- option("bounded-seconds", "60")
longSeconds <- option("long-seconds", "0.3")
replay <- option("replay", NA)

if (!is.na(replay)) {
  source(grammar)
  invisible(suppressPackageStartupMessages(loadNamespace("Tolvek")))
  call <- drawCall(as.integer(replay))
  cat(sprintf("call seed %s: %s, long = %s\n", replay, call$entry, call$long))
  str(call$args, vec.len = 3, give.attr = TRUE)
  before <- snapshot(call$args)
  started <- Sys.time()
  outcome <- runCall(call, as.numeric(boundedSeconds))
  cat(sprintf("outcome after %.2f s: %s\n", as.numeric(Sys.time() - started, units = "secs"),
              outcome$kind))
  if (outcome$kind != "timeout") {
    print(if (outcome$kind == "error") outcome$value else head(outcome$value, 35))
  }
  problems <- judge(call, outcome, before)
  cat(if (length(problems)) paste("PROBLEM:", problems, collapse = "\n") else "no problem", "\n")
  quit(status = if (length(problems)) 1 else 0)
}

childR <- Sys.getenv("TOLVEK_R", file.path(R.home("bin"), "Rscript"))
work <- tempfile("tolvek-fuzz")
dir.create(work)
started <- Sys.time()
tally <- c(result = 0L, error = 0L, timeout = 0L, long = 0L)
done <- 0L
lost <- 0L
failed <- FALSE
batch <- 0L
while (done < calls) {
  size <- min(batchSize, calls - done)
  batchSeed <- seed + batch
  result <- file.path(work, sprintf("batch-%d.rds", batch))
  progress <- file.path(work, sprintf("batch-%d.progress", batch))
  log <- file.path(work, sprintf("batch-%d.log", batch))
  # coreutils' timeout signals the R process itself; R's own time limit on
  # system2() would wait for a child stuck in compiled code.
  command <- c(shQuote(childR), shQuote(batchScript), shQuote(grammar), batchSeed, size,
               shQuote(result), shQuote(progress), boundedSeconds, longSeconds)
  status <- if (nzchar(Sys.which("timeout"))) {
    suppressWarnings(system2("timeout", c("--kill-after=10", timeout, command),
                             stdout = log, stderr = log))
  } else {
    suppressWarnings(system2(command[1], command[-1], stdout = log, stderr = log,
                             timeout = timeout))
  }
  if (file.exists(result) && identical(as.integer(status), 0L)) {
    out <- readRDS(result)
    tally <- tally + out$tally
    done <- done + out$calls
    for (f in out$failures) {
      failed <- TRUE
      cat(sprintf("FAIL batch seed %d, call %d (%s), replay with --replay=%d:\n  %s\n",
                  batchSeed, f$index, f$entry, f$callSeed,
                  paste(f$problems, collapse = "\n  ")))
    }
  } else {
    failed <- TRUE
    last <- if (file.exists(progress)) tail(readLines(progress, warn = FALSE), 1) else ""
    where <- strsplit(last, " ")[[1]]
    what <- if (as.integer(status) %in% c(124L, 137L)) {
      sprintf("did not finish within %s s", timeout)
    } else {
      sprintf("died with exit status %s", status)
    }
    cat(sprintf("FAIL batch seed %d %s during call %s; replay with --replay=%s\n",
                batchSeed, what, where[1], where[2]))
    lines <- if (file.exists(log)) readLines(log, warn = FALSE) else character(0)
    lines <- lines[!grepl("reached elapsed time limit", lines, fixed = TRUE)]
    if (length(lines)) cat(tail(lines, 40), sep = "\n")
    # The rest of the batch is not run; the next batch carries on.
    lost <- lost + size - if (length(where) == 2L) as.integer(where[1]) else 0L
    done <- done + size
  }
  batch <- batch + 1L
}
unlink(work, recursive = TRUE)
seconds <- as.numeric(Sys.time() - started, units = "secs")
cat(sprintf(paste0("fuzz: %d calls in %d batches (seed %d): %d results, %d errors, ",
                   "%d stopped by the time limit (%d calls without a bounded cycle count)%s; ",
                   "%.1f s; %s\n"),
            done - lost, batch, seed, tally[["result"]], tally[["error"]], tally[["timeout"]],
            tally[["long"]],
            if (lost) sprintf(", %d calls not run after a crash or hang", lost) else "",
            seconds, if (failed) "FAILED" else "passed"))
quit(status = if (failed) 1 else 0)
