# The simulated clouds of the quality benchmarks and how their found peaks
# are matched with the true ones; sourced by bench/quality.R and
# bench/suggestion.R.

shapes <- list(
  default = list(),
  wideRange = list(primaryRange = c(300, 2000)),
  localRange = list(primaryRange = c(500, 600)),
  fewPeaks = list(peakShare = 0.1),
  longPeaks = list(pointsPerPeak = 60),
  faint = list(amplitudeMeanlog = 7.5, amplitudeSdlog = 1),
  loudBackground = list(backgroundMean = 400)
)
chosen <- Sys.getenv("QUALITY_SHAPES")
if (nzchar(chosen)) shapes <- shapes[strsplit(chosen, ",")[[1]]]

# The pairs of values and sorted `centre`s that lie from `low` to `high`
# of each value: `point`, the value's index, and `candidate`, the centre's
# index in `centre`.
centresBetween <- function(low, high, centre) {
  from <- findInterval(low, centre, left.open = TRUE) + 1L
  to <- findInterval(high, centre)
  count <- pmax(to - from + 1L, 0L)
  list(point = rep.int(seq_along(low), count),
       candidate = rep.int(from, count) + sequence(count) - 1L)
}

# Greedy one-to-one matching, closest pairs first: for each true peak, the
# found peak matched to it (0 if none).
matchPeaks <- function(seedPrimary, seedSecondary, truth, halfSecondary,
                       tolerance = 10e-6) {
  byPrimary <- order(truth$primary)
  near <- centresBetween(seedPrimary / (1 + tolerance), seedPrimary / (1 - tolerance),
                         truth$primary[byPrimary])
  seed <- near$point
  candidate <- byPrimary[near$candidate]
  primaryOff <- abs(seedPrimary[seed] - truth$primary[candidate]) /
    (tolerance * truth$primary[candidate])
  secondaryOff <- abs(seedSecondary[seed] - truth$secondary[candidate]) / halfSecondary
  keep <- primaryOff <= 1 & secondaryOff <= 1
  seed <- seed[keep]
  candidate <- candidate[keep]
  closest <- order(primaryOff[keep] + secondaryOff[keep])
  seedUsed <- logical(length(seedPrimary))
  matchedTo <- integer(nrow(truth))
  for (k in closest) {
    if (seedUsed[seed[k]] || matchedTo[candidate[k]] > 0L) next
    seedUsed[seed[k]] <- TRUE
    matchedTo[candidate[k]] <- seed[k]
  }
  matchedTo
}
