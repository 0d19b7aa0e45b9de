# The simulated clouds of the quality benchmarks and how their found peaks
# are matched with the true ones; sourced by bench/quality.R,
# bench/suggestion.R and bench/crowding.R.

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

# The true peak of every point of a simulated cloud (0 for background).
truePeakOfPoints <- function(cloud, truth, pointsPerPeak, spacing = 0.5,
                             spread = 2e-6) {
  byPrimary <- order(truth$primary)
  centre <- truth$primary[byPrimary]
  label <- integer(length(cloud$primary))
  # A million points at a time: crowded clouds have many centres near each.
  for (chunk in split(seq_along(label), seq_along(label) %/% 1e6)) {
    primary <- cloud$primary[chunk]
    near <- centresBetween(primary * (1 - 8 * spread), primary * (1 + 8 * spread), centre)
    point <- near$point
    candidate <- byPrimary[near$candidate]
    step <- (cloud$secondary[chunk][point] - truth$secondary[candidate]) / spacing +
      pointsPerPeak %/% 2
    onPeak <- abs(step - round(step)) < 1e-6 & round(step) >= 0 &
      round(step) < pointsPerPeak
    label[chunk[point[onPeak]]] <- candidate[onPeak]
  }
  label
}

# For each true peak, the found peak holding most of its points and how many
# it holds.
largestHolder <- function(truePeak, foundPeak, trueCount) {
  holder <- integer(trueCount)
  points <- integer(trueCount)
  held <- which(truePeak > 0L & foundPeak > 0L)
  if (!length(held)) return(list(holder = holder, points = points))
  t <- truePeak[held]
  f <- foundPeak[held]
  o <- order(t, f, method = "radix")
  t <- t[o]
  f <- f[o]
  newRun <- c(TRUE, t[-1L] != t[-length(t)] | f[-1L] != f[-length(f)])
  runTrue <- t[newRun]
  runFound <- f[newRun]
  runPoints <- diff(c(which(newRun), length(t) + 1L))
  best <- order(runTrue, -runPoints, method = "radix")
  best <- best[!duplicated(runTrue[best])]
  holder[runTrue[best]] <- runFound[best]
  points[runTrue[best]] <- runPoints[best]
  list(holder = holder, points = points)
}

# How a search's peaks compare with the true ones: `matched` and `covered`
# true peaks, recall, precision, `labelled`, `labelled90` and `background`
# as bench/quality.R defines them.
searchFigures <- function(peaks, cloud, truth, truePeak, halfSecondary) {
  centroidPrimary <- ifelse(is.na(peaks$centroidPrimary), peaks$primary,
                            peaks$centroidPrimary)
  centroidSecondary <- ifelse(is.na(peaks$centroidSecondary), peaks$secondary,
                              peaks$centroidSecondary)
  matchedTo <- matchPeaks(centroidPrimary, centroidSecondary, truth, halfSecondary)
  label <- peakLabels(peaks, cloud)
  truePoints <- tabulate(truePeak, nrow(truth))
  holding <- largestHolder(truePeak, label, nrow(truth))
  holdsHalf <- holding$points >= truePoints / 2 & holding$points > 0L
  covered <- matchedTo == 0L & holdsHalf
  right <- logical(nrow(peaks))
  right[matchedTo[matchedTo > 0L]] <- TRUE
  right[holding$holder[holdsHalf]] <- TRUE
  matched <- which(matchedTo > 0L)
  own <- truePeak > 0L & label > 0L & label == matchedTo[pmax(truePeak, 1L)]
  share <- tabulate(truePeak[own], nrow(truth))[matched] / truePoints[matched]
  list(matched = length(matched), covered = sum(covered),
       recall = (length(matched) + sum(covered)) / nrow(truth),
       precision = if (nrow(peaks)) mean(right) else NA,
       labelled = mean(share), labelled90 = mean(share >= 0.9),
       background = mean(label[truePeak == 0L] > 0L))
}
