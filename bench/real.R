# How the default workflow does on a real measured run: the LC-MS run in
# shared/data/bsa1 (m/z as primary, retention time in seconds as secondary),
# with the peptides identified from its fragment spectra as the truth.
#
#   Rscript bench/real.R [path to the bsa1 folder] [--units] [--thresholds]
#
# The folder defaults to ../shared/data/bsa1 beside the checkout (or the
# environment variable TOLVEK_BSA1). --units also searches the run with the
# retention time in minutes and with m/z times 1000 (parameters suggested
# anew) and reports how many peaks stay the same. --thresholds also searches
# the run with the suggested `seedThreshold` times 1, 0.4, 0.2, 0.1, 0.05
# and 0.02 (every other parameter as suggested) and prints the figures below
# for each: how far a lower threshold moves them.
#
# For each method, with no parameter given (the suggestion for the run):
# - peaks, seconds: peaks found and the time of the whole call;
# - precursors: share of the identified precursors covered by a peak, that
#   is a peak within 10 ppm of the precursor's m/z whose retention-time range,
#   widened by 10 s on each side, holds the precursor's retention time;
# - split: share of the 32 most intense features (below) that more than one
#   peak lies on; missed: share that no peak lies on;
# - traceLabels: mean over those features of the share of the trace's points
#   that carry the label of the peak labelling most of them (peakLabels());
#   traceLabels80: share of the features where that share is at least 0.8;
# - isotopes: share of the 200 strongest peaks with a partner peak at
#   m/z + 1.00335 / z (z = 1 to 4) within 10 ppm whose retention-time range
#   holds the strong peak's retention time; chance: the same share at an
#   offset of 0.7 / z, where no isotope lies.
#
# Writes the table to bench/real.md as well.
#
# A feature is the trace of one identified ion or of its first isotope: the
# scans holding a point within 10 ppm of its m/z, taken from the scan
# nearest the identification's retention time outwards until three scans in
# a row hold none. Repeated identifications of one trace count once. Its
# intensity is the trace's summed intensity; the 32 most intense are used.
#
# A peak's position is its intensity-weighted centroid where the result has
# one (centroidPrimary, centroidSecondary), else its seed; its retention-time
# range is the extent of its members where the result has one
# (memberSecondaryMin, memberSecondaryMax), else its box. Its strength is its
# area where it has one, else its seed's intensity.
suppressPackageStartupMessages(library(Tolvek))
scriptFile <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
source(file.path(dirname(scriptFile), "markdown-table.R"))

arguments <- commandArgs(trailingOnly = TRUE)
checkUnits <- "--units" %in% arguments
checkThresholds <- "--thresholds" %in% arguments
arguments <- setdiff(arguments, c("--units", "--thresholds"))
folder <- if (length(arguments)) arguments[1] else
  Sys.getenv("TOLVEK_BSA1", file.path("..", "shared", "data", "bsa1"))
if (!file.exists(file.path(folder, "ms1.csv.xz"))) {
  stop("the real run is not at ", folder, ": give its folder as the first argument")
}

run <- utils::read.csv(xzfile(file.path(folder, "ms1.csv.xz")))
identified <- utils::read.csv(file.path(folder, "peptides.csv"))
columns <- c(primary = "mz", secondary = "rt", intensity = "intensity")
ppm <- 10e-6

# The default workflow of a method: no parameter given where the function
# takes its parameters from the cloud, else the suggestion passed in.
searchRun <- function(method, cloud, columns) {
  search <- get(method, envir = asNamespace("Tolvek"))
  if ("parameters" %in% names(formals(search))) {
    search(cloud, columns = columns)
  } else {
    suggestion <- suggestedParameters(cloud, method, columns = columns)
    do.call(search, c(list(cloud), suggestion, list(columns = columns)))
  }
}

peakPosition <- function(peaks) {
  has <- function(column) column %in% names(peaks)
  list(primary = if (has("centroidPrimary")) peaks$centroidPrimary else peaks$primary,
       secondary = if (has("centroidSecondary")) peaks$centroidSecondary else peaks$secondary,
       low = if (has("memberSecondaryMin")) peaks$memberSecondaryMin else peaks$secondaryMin,
       high = if (has("memberSecondaryMax")) peaks$memberSecondaryMax else peaks$secondaryMax,
       strength = if (has("area")) peaks$area else peaks$intensity)
}

# Indices of the peaks within `tolerance` (relative) of each m/z, as a list.
peaksNear <- function(mz, position, tolerance = ppm) {
  byPrimary <- order(position$primary)
  sorted <- position$primary[byPrimary]
  lapply(mz, function(m) {
    from <- findInterval(m * (1 - tolerance), sorted, left.open = TRUE) + 1L
    to <- findInterval(m * (1 + tolerance), sorted)
    if (to < from) integer() else byPrimary[from:to]
  })
}

precursorShare <- function(position) {
  near <- peaksNear(identified$mz, position)
  covered <- mapply(function(candidates, rt) {
    any(position$low[candidates] - 10 <= rt & rt <= position$high[candidates] + 10)
  }, near, identified$rt)
  mean(covered)
}

scans <- sort(unique(run$rt))
runByMz <- order(run$mz)
sortedMz <- run$mz[runByMz]

# The points of the trace at `mz` through the scan nearest `rt`.
traceAt <- function(mz, rt, maxGap = 3L) {
  from <- findInterval(mz * (1 - ppm), sortedMz, left.open = TRUE) + 1L
  to <- findInterval(mz * (1 + ppm), sortedMz)
  if (to < from) return(integer())
  points <- runByMz[from:to]
  scanOf <- match(run$rt[points], scans)
  held <- logical(length(scans))
  held[scanOf] <- TRUE
  centre <- which.min(abs(scans - rt))
  walk <- function(direction) {
    last <- centre
    at <- centre
    repeat {
      at <- at + direction
      if (at < 1L || at > length(scans) || abs(at - last) > maxGap) break
      if (held[at]) last <- at
    }
    last
  }
  first <- walk(-1L)
  final <- walk(1L)
  if (!any(held[first:final])) return(integer())
  points[scanOf >= first & scanOf <= final]
}

features <- local({
  isotope <- identified
  isotope$mz <- isotope$mz + 1.00335 / isotope$charge
  candidates <- rbind(identified, isotope)
  traces <- Map(traceAt, candidates$mz, candidates$rt)
  key <- vapply(traces, function(t) paste(sort(t), collapse = ","), "")
  keep <- !duplicated(key) & lengths(traces) > 0
  traces <- traces[keep]
  candidates <- candidates[keep, ]
  summed <- vapply(traces, function(t) sum(run$intensity[t]), 0)
  strongest <- order(summed, decreasing = TRUE)[seq_len(min(32L, length(traces)))]
  list(mz = candidates$mz[strongest], traces = traces[strongest])
})

featureFigures <- function(peaks, position) {
  near <- peaksNear(features$mz, position)
  onFeature <- mapply(function(candidates, trace) {
    span <- range(run$rt[trace])
    sum(position$secondary[candidates] >= span[1] &
          position$secondary[candidates] <= span[2])
  }, near, features$traces)
  labels <- peakLabels(peaks, run, columns = columns)
  labelShare <- vapply(features$traces, function(trace) {
    held <- labels[trace]
    held <- held[held > 0L]
    if (!length(held)) return(0)
    max(tabulate(held)) / length(trace)
  }, 0)
  list(split = mean(onFeature > 1), missed = mean(onFeature == 0),
       traceLabels = mean(labelShare), traceLabels80 = mean(labelShare >= 0.8))
}

isotopeShares <- function(position, strongest = 200L) {
  top <- order(position$strength, decreasing = TRUE)[seq_len(min(strongest, length(position$strength)))]
  partnered <- function(spacing) {
    vapply(top, function(k) {
      any(vapply(1:4, function(z) {
        candidates <- peaksNear(position$primary[k] + spacing / z, position)[[1]]
        rt <- position$secondary[k]
        any(position$low[candidates] <= rt & rt <= position$high[candidates])
      }, FALSE))
    }, FALSE)
  }
  if (!length(top)) return(c(isotopes = 0, chance = 0))
  c(isotopes = mean(partnered(1.00335)), chance = mean(partnered(0.7)))
}

# The figures of a method's search; `thresholdFactor` scales the suggested
# threshold, every other parameter staying as suggested.
evaluate <- function(method, thresholdFactor = 1) {
  started <- proc.time()[["elapsed"]]
  peaks <- if (thresholdFactor == 1) searchRun(method, run, columns) else {
    suggestion <- suggestedParameters(run, method, columns = columns)
    get(method)(run, columns = columns, parameters = suggestion,
                seedThreshold = thresholdFactor * suggestion$seedThreshold)
  }
  seconds <- proc.time()[["elapsed"]] - started
  position <- peakPosition(peaks)
  figures <- featureFigures(peaks, position)
  shares <- isotopeShares(position)
  data.frame(method = method, peaks = nrow(peaks), seconds = round(seconds, 1),
             precursors = round(precursorShare(position), 3),
             split = round(figures$split, 3), missed = round(figures$missed, 3),
             traceLabels = round(figures$traceLabels, 3),
             traceLabels80 = round(figures$traceLabels80, 3),
             isotopes = round(shares[["isotopes"]], 3),
             chance = round(shares[["chance"]], 3))
}

targets <- c(precursors = 0.9, split = 0.1, traceLabels = 0.8, isotopes = 0.9, chance = 0.1)
met <- function(row) {
  all(row$precursors >= targets[["precursors"]], row$split <= targets[["split"]],
      row$traceLabels >= targets[["traceLabels"]],
      row$isotopes >= targets[["isotopes"]], row$chance <= targets[["chance"]])
}

cat(sprintf("Real run: %s points, %d identified precursors, %d features (32 most intense traces)\n\n",
            format(nrow(run), big.mark = ","), nrow(identified), length(features$mz)))
table <- do.call(rbind, lapply(c("densityPeaks", "peakRegions"), evaluate))
table$met <- ifelse(vapply(seq_len(nrow(table)), function(i) met(table[i, ]), FALSE), "yes", "no")
print(table, row.names = FALSE)
writeMarkdownTable(table, file.path("bench", "real.md"))
cat(sprintf(paste("\nTargets: precursors >= %.2f, split <= %.2f, traceLabels >= %.2f,",
                  "isotopes >= %.2f at chance <= %.2f\n"),
            targets[["precursors"]], targets[["split"]], targets[["traceLabels"]],
            targets[["isotopes"]], targets[["chance"]]))

# The same peaks whatever the units: each peak of the run in seconds and m/z
# is matched one to one (closest first) with a peak of the converted run
# whose converted position lies within 1 ppm and 1 s of it.
samePeakShare <- function(reference, converted) {
  a <- peakPosition(reference)
  b <- peakPosition(converted)
  near <- peaksNear(a$primary, b, tolerance = 1e-6)
  pairs <- do.call(rbind, Map(function(k, candidates) {
    if (!length(candidates)) return(NULL)
    gap <- abs(b$secondary[candidates] - a$secondary[k])
    keep <- gap <= 1
    if (!any(keep)) return(NULL)
    data.frame(a = k, b = candidates[keep], gap = gap[keep])
  }, seq_along(a$primary), near))
  if (is.null(pairs)) return(0)
  pairs <- pairs[order(pairs$gap), ]
  pairs <- pairs[!duplicated(pairs$a), ]
  pairs <- pairs[!duplicated(pairs$b), ]
  nrow(pairs) / max(length(a$primary), length(b$primary))
}

if (checkUnits) {
  cat("\nSame peaks in other units (share of the peaks matched one to one):\n")
  for (method in c("densityPeaks", "peakRegions")) {
    reference <- searchRun(method, run, columns)
    minutes <- run
    minutes$rt <- minutes$rt / 60
    inMinutes <- searchRun(method, minutes, columns)
    # The table under its own column names (as.data.frame() gives the caller's).
    ownNames <- c(primary = "primary", secondary = "secondary", intensity = "intensity")
    inMinutes <- as.data.frame(inMinutes, columns = ownNames)
    secondaryColumns <- intersect(c("secondary", "centroidSecondary", "secondaryMin",
                                    "secondaryMax", "memberSecondaryMin",
                                    "memberSecondaryMax"), names(inMinutes))
    inMinutes[secondaryColumns] <- lapply(inMinutes[secondaryColumns], function(v) v * 60)
    milli <- run
    milli$mz <- milli$mz * 1000
    inMilli <- as.data.frame(searchRun(method, milli, columns), columns = ownNames)
    for (column in intersect(c("primary", "centroidPrimary"), names(inMilli))) {
      inMilli[[column]] <- inMilli[[column]] / 1000
    }
    cat(sprintf("  %-12s rt in minutes: %.3f   m/z x 1000: %.3f\n", method,
                samePeakShare(reference, inMinutes), samePeakShare(reference, inMilli)))
  }
}

if (checkThresholds) {
  cat("\nThe suggested threshold scaled (every other parameter as suggested):\n")
  factors <- c(1, 0.4, 0.2, 0.1, 0.05, 0.02)
  scaled <- do.call(rbind, lapply(c("densityPeaks", "peakRegions"), function(method) {
    # The suggested threshold itself is the table's row above.
    do.call(rbind, lapply(factors, function(factor) {
      cbind(thresholdFactor = factor,
            if (factor == 1) table[table$method == method, names(table) != "met"] else
              evaluate(method, factor))
    }))
  }))
  options(width = 200)
  print(scaled[c("method", setdiff(names(scaled), "method"))], row.names = FALSE)
}
