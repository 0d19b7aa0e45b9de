# Demo: simulates a cloud of a million points, finds its density peaks,
# prints the first rows of the table and a summary, and writes a picture of
# the whole cloud and of its densest peak close up.
#
#   Rscript tools/demo.R [output.png]
suppressPackageStartupMessages(library(Tolvek))

arguments <- commandArgs(trailingOnly = TRUE)
output <- if (length(arguments)) arguments[1] else "tolvek-demo.png"

cloud <- simulateCloud(1e6, seed = 1)
cat(sprintf("Simulated %s points with %s true peaks.\n\n",
            format(nrow(cloud), big.mark = ","),
            format(nrow(attr(cloud, "peaks")), big.mark = ",")))

parameters <- suggestedParameters(cloud)
elapsed <- system.time(
  peaks <- do.call(densityPeaks, c(list(cloud), parameters))
)[["elapsed"]]
print(peaks, rows = 4)
cat(sprintf("\nSearch took %.2f s.\n", elapsed))

grDevices::png(output, width = 1800, height = 700, res = 120)
old <- graphics::par(mfrow = c(1, 2))
drawing <- system.time(plot(peaks, cloud = cloud))[["elapsed"]]
densest <- peaks[which.max(peaks$density), ]
plot(peaks, cloud = cloud, xlim = densest$primary + c(-0.01, 0.01),
     ylim = densest$secondary + c(-25, 25), main = "The densest peak")
graphics::par(old)
invisible(grDevices::dev.off())
cat(sprintf("Full view drawn in %.2f s; plot written to %s\n", drawing,
            normalizePath(output)))
