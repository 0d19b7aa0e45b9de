# Recall and precision of densityPeaks() and peakRegions() with the
# parameters of suggestedParameters(), on simulateCloud() clouds of several
# sizes and shapes whose true peaks are known.
#
#   Rscript bench/quality.R                 # sizes 1e5, 1e6, 1e7, every shape
#   Rscript bench/quality.R 1e5 1e6         # chosen sizes
#   QUALITY_SHAPES=default,faint Rscript bench/quality.R 1e5
#
# A found peak matches a true peak when its centroid (centroidPrimary,
# centroidSecondary) lies within 10 parts per million of the peak's primary
# centre and within half the peak's secondary extent of its secondary centre;
# every true peak and every found peak is matched at most once (closest pairs
# first).
#
# Where true peaks overlap, one found peak can hold two of them: a true peak
# that no found peak matches, but at least half of whose points are members of
# one found peak (peakLabels()), counts as found too (`covered`), and a found
# peak that matches none but holds at least half of a true peak's points
# counts as right. Recall is (matched + covered) / true peaks, precision the
# right found peaks / found peaks.
#
# Which true peak each point belongs to is read back from the cloud: a peak's
# points lie at its secondary centre plus whole multiples of the secondary
# spacing, within a few primary spreads of its primary centre; the other
# points are background. Membership shares: `labelled` is the mean, over the
# matched true peaks, of the share of their points that carry the label of
# the found peak matched to them (`labelled90`: the share of matched true
# peaks where that is at least 0.9); `background` the share of background
# points that carry any label, `backgroundFloor` the share of them within
# the smallest box about a true peak that holds 90 % of its points (see
# backgroundFloor()): where it exceeds 0.05, boxes cannot meet both targets.
#
# Writes bench/quality.csv and bench/quality.md and prints the table.
suppressPackageStartupMessages(library(Tolvek))

arguments <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(arguments)) as.numeric(arguments) else c(1e5, 1e6, 1e7)

# The shapes and the matching shared with bench/suggestion.R.
scriptFile <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
source(file.path(dirname(scriptFile), "quality-clouds.R"))
source(file.path(dirname(scriptFile), "markdown-table.R"))

# Share of the true peaks with no other true peak within twice the matching
# window: where peaks crowd, neighbours merge and no search can tell them
# apart, so this bounds the recall any method can reach.
isolatedShare <- function(truth, halfSecondary, tolerance = 10e-6) {
  byPrimary <- order(truth$primary)
  centre <- truth$primary[byPrimary]
  near <- centresBetween(centre * (1 - 2 * tolerance), centre * (1 + 2 * tolerance), centre)
  peak <- near$point
  other <- near$candidate
  close <- other != peak & abs(truth$secondary[byPrimary][other] -
                                 truth$secondary[byPrimary][peak]) <= 2 * halfSecondary
  1 - length(unique(peak[close])) / length(centre)
}

# Share of the background points inside the smallest box about a true peak
# that holds 90 % of its points: all of its scans along the secondary
# coordinate and 1.645 primary spreads either side of its centre. Members
# are boxes, so where peaks crowd no search labels 90 % of its peaks'
# points while labelling fewer background points than this.
backgroundFloor <- function(cloud, truth, truePeak, pointsPerPeak, spacing = 0.5,
                            spread = 2e-6) {
  reach <- qnorm(0.95) * spread
  below <- (pointsPerPeak %/% 2) * spacing
  above <- (pointsPerPeak - 1 - pointsPerPeak %/% 2) * spacing
  byPrimary <- order(truth$primary)
  centre <- truth$primary[byPrimary]
  secondaryCentre <- truth$secondary[byPrimary]
  background <- which(truePeak == 0L)
  inside <- logical(length(background))
  for (chunk in split(seq_along(background), seq_along(background) %/% 1e6)) {
    primary <- cloud$primary[background[chunk]]
    secondary <- cloud$secondary[background[chunk]]
    near <- centresBetween(primary / (1 + reach), primary / (1 - reach), centre)
    point <- near$point
    candidate <- near$candidate
    boxed <- abs(primary[point] - centre[candidate]) <= reach * centre[candidate] &
      secondary[point] >= secondaryCentre[candidate] - below &
      secondary[point] <= secondaryCentre[candidate] + above
    inside[chunk[point[boxed]]] <- TRUE
  }
  mean(inside)
}

rows <- list()
for (n in sizes) {
  for (shapeName in names(shapes)) {
    shape <- shapes[[shapeName]]
    cloud <- do.call(simulateCloud, c(list(n, seed = 1), shape))
    truth <- attr(cloud, "peaks")
    pointsPerPeak <- if (is.null(shape$pointsPerPeak)) 36 else shape$pointsPerPeak
    halfSecondary <- (pointsPerPeak - 1) * 0.5 / 2
    isolated <- round(isolatedShare(truth, halfSecondary), 3)
    truePeak <- truePeakOfPoints(cloud, truth, pointsPerPeak)
    floorShare <- round(backgroundFloor(cloud, truth, truePeak, pointsPerPeak), 3)
    for (method in c("densityPeaks", "peakRegions")) {
      timing <- system.time({
        parameters <- suggestedParameters(cloud, method)
        peaks <- do.call(method, c(list(cloud), parameters, details = FALSE))
      })[["elapsed"]]
      figures <- searchFigures(peaks, cloud, truth, truePeak, halfSecondary)
      rows[[length(rows) + 1L]] <- data.frame(
        n = n, shape = shapeName, method = method, truePeaks = nrow(truth),
        isolated = isolated, peaks = nrow(peaks), matched = figures$matched,
        covered = figures$covered, recall = round(figures$recall, 3),
        precision = round(figures$precision, 3),
        labelled = round(figures$labelled, 3), labelled90 = round(figures$labelled90, 3),
        background = round(figures$background, 3),
        backgroundFloor = floorShare,
        seconds = round(timing, 1), stringsAsFactors = FALSE)
      last <- rows[[length(rows)]]
      cat(sprintf(paste("%-8s %-15s %-13s true %7d peaks %7d recall %.3f precision %.3f",
                        "labelled %.3f background %.3f (%.1f s)\n"),
                  format(n, scientific = TRUE), shapeName, method, last$truePeaks,
                  last$peaks, last$recall, last$precision, last$labelled,
                  last$background, last$seconds))
      flush.console()
    }
    rm(cloud, peaks, truePeak)
    gc()
  }
}
table <- do.call(rbind, rows)
table$met <- ifelse(table$recall >= 0.9 & table$precision >= 0.9 &
                      table$labelled >= 0.9 & table$background <= 0.05, "yes", "no")
outputs <- if (dir.exists("bench")) "bench" else "."
utils::write.csv(table, file.path(outputs, "quality.csv"), row.names = FALSE)
writeMarkdownTable(table, file.path(outputs, "quality.md"))
cat("\n")
print(table, row.names = FALSE)
cat("\nTargets: recall and precision >= 0.9, labelled >= 0.9, background <= 0.05\n")
