# One fuzz batch, run in a child R process by tools/fuzz.R:
#   batch.R <grammar.R> <batch seed> <calls> <result .rds> <progress file>
#           <bounded seconds> <long seconds>
# Before each call it writes "<index> <call seed>" to the progress file, so
# that a crash or hang can be traced to the call that caused it.
args <- commandArgs(trailingOnly = TRUE)
source(args[1])
batchSeed <- as.integer(args[2])
calls <- as.integer(args[3])
resultFile <- args[4]
progressFile <- args[5]
boundedSeconds <- as.numeric(args[6])
longSeconds <- as.numeric(args[7])

invisible(suppressPackageStartupMessages(loadNamespace("Tolvek")))

set.seed(batchSeed)
callSeeds <- sample.int(.Machine$integer.max, calls)
progress <- file(progressFile, "w")
tally <- c(result = 0L, error = 0L, timeout = 0L, long = 0L)
failures <- list()
for (i in seq_len(calls)) {
  writeLines(sprintf("%d %d", i, callSeeds[i]), progress)
  flush(progress)
  call <- drawCall(callSeeds[i])
  before <- snapshot(call$args)
  outcome <- runCall(call, if (call$long) longSeconds else boundedSeconds)
  tally[outcome$kind] <- tally[outcome$kind] + 1L
  tally["long"] <- tally["long"] + call$long
  problems <- judge(call, outcome, before)
  if (length(problems)) {
    failures[[length(failures) + 1L]] <- list(index = i, callSeed = callSeeds[i],
                                              entry = call$entry, problems = problems)
  }
}
close(progress)
saveRDS(list(calls = calls, tally = tally, failures = failures), resultFile)
