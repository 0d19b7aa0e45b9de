# Recall and precision of densityPeaks() and peakRegions() with the
# parameters of suggestedParameters(), on simulateCloud() clouds of several
# sizes and shapes whose true peaks are known.
#
#   Rscript bench/quality.R                 # sizes 1e5, 1e6, 1e7, every shape
#   Rscript bench/quality.R 1e5 1e6         # chosen sizes
#   QUALITY_SHAPES=default,faint Rscript bench/quality.R 1e5
#
# A seed matches a true peak when it lies within 10 parts per million of the
# peak's primary centre and within half the peak's secondary extent of its
# secondary centre; every true peak and every seed is matched at most once
# (closest pairs first). Recall is matched / true peaks, precision matched /
# seeds. Writes bench/quality.csv and bench/quality.md and prints the table.
suppressPackageStartupMessages(library(Tolvek))

arguments <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(arguments)) as.numeric(arguments) else c(1e5, 1e6, 1e7)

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

# Greedy one-to-one matching, closest pairs first.
matchSeeds <- function(seedPrimary, seedSecondary, truth, halfSecondary,
                       tolerance = 10e-6) {
  byPrimary <- order(truth$primary)
  centre <- truth$primary[byPrimary]
  from <- findInterval(seedPrimary / (1 + tolerance), centre, left.open = TRUE) + 1L
  to <- findInterval(seedPrimary / (1 - tolerance), centre)
  count <- pmax(to - from + 1L, 0L)
  seed <- rep.int(seq_along(seedPrimary), count)
  candidate <- byPrimary[rep.int(from, count) + sequence(count) - 1L]
  primaryOff <- abs(seedPrimary[seed] - truth$primary[candidate]) /
    (tolerance * truth$primary[candidate])
  secondaryOff <- abs(seedSecondary[seed] - truth$secondary[candidate]) / halfSecondary
  keep <- primaryOff <= 1 & secondaryOff <= 1
  seed <- seed[keep]
  candidate <- candidate[keep]
  closest <- order(primaryOff[keep] + secondaryOff[keep])
  seedUsed <- logical(length(seedPrimary))
  truthUsed <- logical(nrow(truth))
  for (k in closest) {
    if (seedUsed[seed[k]] || truthUsed[candidate[k]]) next
    seedUsed[seed[k]] <- TRUE
    truthUsed[candidate[k]] <- TRUE
  }
  sum(truthUsed)
}

# Share of the true peaks with no other true peak within twice the matching
# window: where peaks crowd, neighbours merge and no search can tell them
# apart, so this bounds the recall any method can reach.
isolatedShare <- function(truth, halfSecondary, tolerance = 10e-6) {
  byPrimary <- order(truth$primary)
  centre <- truth$primary[byPrimary]
  from <- findInterval(centre * (1 - 2 * tolerance), centre, left.open = TRUE) + 1L
  to <- findInterval(centre * (1 + 2 * tolerance), centre)
  count <- to - from + 1L
  peak <- rep.int(seq_along(centre), count)
  other <- rep.int(from, count) + sequence(count) - 1L
  close <- other != peak & abs(truth$secondary[byPrimary][other] -
                                 truth$secondary[byPrimary][peak]) <= 2 * halfSecondary
  1 - length(unique(peak[close])) / length(centre)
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
    for (method in c("densityPeaks", "peakRegions")) {
      timing <- system.time({
        parameters <- suggestedParameters(cloud, method)
        peaks <- do.call(method, c(list(cloud), parameters, details = FALSE))
      })[["elapsed"]]
      matched <- matchSeeds(peaks$primary, peaks$secondary, truth, halfSecondary)
      rows[[length(rows) + 1L]] <- data.frame(
        n = n, shape = shapeName, method = method, truePeaks = nrow(truth),
        isolated = isolated,
        seeds = nrow(peaks), matched = matched,
        recall = round(matched / nrow(truth), 3),
        precision = round(if (nrow(peaks)) matched / nrow(peaks) else NA, 3),
        target = if (method == "densityPeaks") 0.9 else 0.85,
        seconds = round(timing, 1), stringsAsFactors = FALSE)
      last <- rows[[length(rows)]]
      cat(sprintf("%-8s %-15s %-13s true %7d seeds %7d recall %.3f precision %.3f (%.1f s)\n",
                  format(n, scientific = TRUE), shapeName, method, last$truePeaks,
                  last$seeds, last$recall, last$precision, last$seconds))
      flush.console()
    }
    rm(cloud, peaks)
    gc()
  }
}
table <- do.call(rbind, rows)
table$met <- ifelse(table$recall >= table$target & table$precision >= table$target,
                    "yes", "no")
outputs <- if (dir.exists("bench")) "bench" else "."
utils::write.csv(table, file.path(outputs, "quality.csv"), row.names = FALSE)
markdown <- c(
  paste0("| ", paste(names(table), collapse = " | "), " |"),
  paste0("|", paste(rep("---", ncol(table)), collapse = "|"), "|"),
  apply(table, 1, function(row) paste0("| ", paste(trimws(row), collapse = " | "), " |")))
writeLines(markdown, file.path(outputs, "quality.md"))
cat("\n")
print(table, row.names = FALSE)
