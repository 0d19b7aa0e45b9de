# How the suggestion from a sample of a large cloud compares with the one
# from the whole cloud, on the simulateCloud() shapes of bench/quality.R.
#
#   Rscript bench/suggestion.R              # 1e7 points, every shape
#   Rscript bench/suggestion.R 3e6 --search # also search with both
#
# Clouds of more than 2 million points are sampled by whole strips of the
# primary coordinate (see ?suggestedParameters); here the whole-cloud
# suggestion is forced by raising that limit. For each shape and method it
# prints the time of both, the largest relative difference over the
# parameters (and which parameter; where the two chose different root
# scales, over the parameters that do not depend on it), and with --search
# the recall and
# precision of the search with each suggestion (matching as in
# bench/quality.R: a seed within 10 ppm and half a peak's secondary extent).
suppressPackageStartupMessages(library(Tolvek))

arguments <- commandArgs(trailingOnly = TRUE)
search <- "--search" %in% arguments
arguments <- setdiff(arguments, "--search")
n <- if (length(arguments)) as.numeric(arguments[1]) else 1e7

# The shapes and the matching of bench/quality.R.
scriptFile <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
source(file.path(dirname(scriptFile), "quality-clouds.R"))
source(file.path(dirname(scriptFile), "markdown-table.R"))

suggestionFor <- get("suggestionFor", envir = asNamespace("Tolvek"))

recallPrecision <- function(peaks, truth, halfSecondary) {
  matched <- sum(matchPeaks(peaks$primary, peaks$secondary, truth, halfSecondary) > 0L)
  c(recall = matched / nrow(truth), precision = matched / max(1, nrow(peaks)))
}

rows <- list()
for (shapeName in names(shapes)) {
  cloud <- do.call(simulateCloud, c(list(n, seed = 1), shapes[[shapeName]]))
  readIn <- lapply(as.list(cloud), as.double)
  truth <- attr(cloud, "peaks")
  pointsPerPeak <- if (is.null(shapes[[shapeName]]$pointsPerPeak)) 36 else
    shapes[[shapeName]]$pointsPerPeak
  for (method in c("densityPeaks", "peakRegions")) {
    sampledTime <- system.time(sampled <- suggestionFor(readIn, method))[["elapsed"]]
    wholeTime <- system.time(whole <- suggestionFor(readIn, method, sampleLimit = Inf))[["elapsed"]]
    # Root-scale distances compare only on the same root scale.
    compared <- names(whole)
    sameScale <- is.null(whole$transformPower) ||
      identical(whole$transformPower, sampled$transformPower)
    if (!sameScale) {
      compared <- setdiff(compared, c("logNormalizer", "primaryHalfWidth",
                                      "maxPrimaryRadius", "primaryStep", "transformPower"))
    }
    difference <- vapply(compared, function(name) {
      abs(sampled[[name]] - whole[[name]]) / max(abs(whole[[name]]), .Machine$double.xmin)
    }, numeric(1))
    row <- data.frame(n = n, shape = shapeName, method = method,
                      sampledPoints = attr(sampled, "sample")[["used"]],
                      sampledSeconds = round(sampledTime, 1),
                      wholeSeconds = round(wholeTime, 1),
                      largestDifference = round(max(difference), 3),
                      parameter = names(difference)[which.max(difference)],
                      sameRootScale = sameScale,
                      stringsAsFactors = FALSE)
    if (search) {
      run <- get(method)
      a <- recallPrecision(run(cloud, sampled), truth, (pointsPerPeak - 1) * 0.5 / 2)
      b <- recallPrecision(run(cloud, whole), truth, (pointsPerPeak - 1) * 0.5 / 2)
      row$recallSampled <- round(a[["recall"]], 3)
      row$recallWhole <- round(b[["recall"]], 3)
      row$precisionSampled <- round(a[["precision"]], 3)
      row$precisionWhole <- round(b[["precision"]], 3)
    }
    print(row, row.names = FALSE)
    flush.console()
    rows[[length(rows) + 1L]] <- row
  }
  rm(cloud, readIn)
  gc()
}
table <- do.call(rbind, rows)
cat("\n")
print(table, row.names = FALSE)
outputs <- if (dir.exists("bench")) "bench" else "."
writeMarkdownTable(table, file.path(outputs, "suggestion.md"))
