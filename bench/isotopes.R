# Why some of the strongest peaks of the real run have no isotope partner:
# for each method's default workflow, the 200 strongest peaks (by area)
# that the isotope check of bench/real.R leaves without a partner, each
# with the reason found in the raw points.
#
#   Rscript bench/isotopes.R [path to the bsa1 folder]
#
# For a strong peak at centroid (m, t), the partner trace of charge z is
# the raw points within 20 ppm of m + 1.00335 / z that lie within 15 s of t;
# of the four charges, the one whose reason comes first below is shown.
# Reasons, in this order:
# - timeRange: a peak within 10 ppm labels most of the partner trace's
#   points, but its retention-time range (its members') misses t;
# - centroidOff: the partner points lie within 10 ppm (their median) but
#   the peak labelling most of them has its centroid further off;
# - traceNotPeak: partner points lie within 10 ppm, no peak labels them;
# - signalOff: partner points lie there, but their median lies more than
#   10 ppm off the 1.00335 spacing (in the data, whatever the peaks);
# - noSignal: no raw point within 20 ppm.
# The last two no search can turn into a partner within 10 ppm: the
# reachable share is one less their share.
suppressPackageStartupMessages(library(Tolvek))

arguments <- commandArgs(trailingOnly = TRUE)
folder <- if (length(arguments)) arguments[1] else
  Sys.getenv("TOLVEK_BSA1", file.path("..", "shared", "data", "bsa1"))
if (!file.exists(file.path(folder, "ms1.csv.xz"))) {
  stop("the real run is not at ", folder, ": give its folder as the first argument")
}
run <- utils::read.csv(xzfile(file.path(folder, "ms1.csv.xz")))
columns <- c(primary = "mz", secondary = "rt", intensity = "intensity")
spacing <- 1.00335

# Indices of the values of `sorted` (with order `byValue`) within
# `tolerance` (relative) of m.
within <- function(m, sorted, byValue, tolerance) {
  from <- findInterval(m * (1 - tolerance), sorted, left.open = TRUE) + 1L
  to <- findInterval(m * (1 + tolerance), sorted)
  if (to < from) integer() else byValue[from:to]
}
runByMz <- order(run$mz)
runMz <- run$mz[runByMz]

reasons <- c("timeRange", "centroidOff", "traceNotPeak", "signalOff", "noSignal")

classify <- function(method) {
  peaks <- get(method)(run, columns = columns)
  labels <- peakLabels(peaks, run, columns = columns)
  table <- as.data.frame(peaks, columns = c(primary = "primary", secondary = "secondary",
                                            intensity = "intensity"))
  mz <- table$centroidPrimary
  byMz <- order(mz, na.last = NA)
  sortedMz <- mz[byMz]
  holds <- function(k, t) table$memberSecondaryMin[k] <= t & t <= table$memberSecondaryMax[k]
  top <- order(table$area, decreasing = TRUE)[seq_len(min(200L, nrow(table)))]
  partnered <- vapply(top, function(k) any(vapply(1:4, function(z) {
    any(holds(within(mz[k] + spacing / z, sortedMz, byMz, 10e-6), table$centroidSecondary[k]))
  }, FALSE)), FALSE)
  rows <- lapply(top[!partnered], function(k) {
    t <- table$centroidSecondary[k]
    found <- lapply(1:4, function(z) {
      target <- mz[k] + spacing / z
      points <- within(target, runMz, runByMz, 20e-6)
      points <- points[abs(run$rt[points] - t) <= 15]
      if (!length(points)) return(list(z = z, reason = "noSignal", points = 0L, offset = NA))
      offset <- stats::median((run$mz[points] - target) / target * 1e6)
      held <- labels[points]
      held <- held[held > 0L]
      owner <- if (length(held)) as.integer(names(which.max(table(held)))) else 0L
      reason <- if (abs(offset) > 10) "signalOff" else if (!owner) "traceNotPeak" else
        if (abs(mz[owner] - target) / target > 10e-6) "centroidOff" else "timeRange"
      list(z = z, reason = reason, points = length(points), offset = round(offset, 1))
    })
    best <- found[[which.min(match(vapply(found, `[[`, "", "reason"), reasons))]]
    data.frame(method = method, mz = round(mz[k], 4), rt = round(t, 1),
               area = signif(table$area[k], 3), persistent = table$persistent[k],
               z = best$z, partnerPoints = best$points, partnerOffsetPpm = best$offset,
               reason = best$reason)
  })
  do.call(rbind, rows)
}

unpartnered <- do.call(rbind, lapply(c("densityPeaks", "peakRegions"), classify))
options(width = 120)
print(unpartnered[order(unpartnered$method, match(unpartnered$reason, reasons)), ],
      row.names = FALSE)
counts <- table(unpartnered$method, factor(unpartnered$reason, reasons))
cat("\nStrong peaks without a partner, by reason:\n")
print(counts)
unreachable <- counts[, "signalOff"] + counts[, "noSignal"]
cat("\nReachable isotope share (1 less the share without isotope signal within 10 ppm):\n")
print(round(1 - unreachable / 200, 3))
