# How the suggestion's crowding check does near its limit: clouds of the
# default shape squeezed into narrow primary ranges, so that their true
# peaks crowd more or less, searched by densityPeaks() and peakRegions()
# with the suggestion as it is, with its primary widths never halved and
# with them always halved (the check's limits set out of reach or dropped).
# Recall, precision and background as in bench/quality.R.
#
#   Rscript bench/crowding.R                  # the clouds below
#   Rscript bench/crowding.R 1e6:20 1e5:1     # n:width of the primary range
#
# Prints the share of the sample's peaks with a neighbour that the check
# measured, and writes bench/crowding.md.
suppressPackageStartupMessages(library(Tolvek))

arguments <- commandArgs(trailingOnly = TRUE)
if (!length(arguments)) arguments <- c("1e5:1", "1e5:4", "1e6:10", "1e6:20", "1e6:40", "1e6:80")
scriptFile <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
source(file.path(dirname(scriptFile), "quality-clouds.R"))
source(file.path(dirname(scriptFile), "markdown-table.R"))

namespace <- asNamespace("Tolvek")
limits <- list(crowdedPeakShare = get("crowdedPeakShare", envir = namespace),
               crowdedMinPeaks = get("crowdedMinPeaks", envir = namespace))
# The check's limits for one variant: as they are, out of reach, or none.
withLimits <- function(variant, expression) {
  values <- switch(variant, rule = limits,
                   never = list(crowdedPeakShare = Inf, crowdedMinPeaks = Inf),
                   always = list(crowdedPeakShare = -Inf, crowdedMinPeaks = -Inf))
  for (name in names(values)) assignInNamespace(name, values[[name]], "Tolvek")
  on.exit(for (name in names(limits)) assignInNamespace(name, limits[[name]], "Tolvek"),
          add = TRUE)
  expression
}
measuredShare <- NA_real_
trace("sampleCrowding", exit = quote(measuredShare <<- returnValue()$share),
      where = namespace, print = FALSE)

rows <- list()
for (argument in arguments) {
  parts <- as.numeric(strsplit(argument, ":", fixed = TRUE)[[1]])
  n <- parts[1]
  width <- parts[2]
  cloud <- simulateCloud(n, seed = 1, primaryRange = c(500, 500 + width))
  truth <- attr(cloud, "peaks")
  halfSecondary <- 35 * 0.5 / 2
  truePeak <- truePeakOfPoints(cloud, truth, 36)
  for (method in c("densityPeaks", "peakRegions")) {
    row <- data.frame(n = n, primaryWidth = width, method = method, truePeaks = nrow(truth))
    for (variant in c("rule", "never", "always")) {
      peaks <- withLimits(variant, get(method)(cloud))
      if (variant == "rule") row$share <- round(measuredShare, 4)
      figures <- searchFigures(peaks, cloud, truth, truePeak, halfSecondary)
      row[[paste0(variant, "Recall")]] <- round(figures$recall, 3)
      row[[paste0(variant, "Precision")]] <- round(figures$precision, 3)
      row[[paste0(variant, "Background")]] <- round(figures$background, 3)
    }
    print(row, row.names = FALSE)
    rows[[length(rows) + 1L]] <- row
  }
}
table <- do.call(rbind, rows)
outputs <- if (dir.exists("bench")) "bench" else "."
writeMarkdownTable(table, file.path(outputs, "crowding.md"))
cat("\n")
print(table, row.names = FALSE)
