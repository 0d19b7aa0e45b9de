# Demo: simulates a cloud of 200 000 points, finds its density peaks, prints
# the first rows of the table and writes a plot of the cloud and the peaks.
#
#   Rscript tools/demo.R [output.png]
suppressPackageStartupMessages(library(Tolvek))

arguments <- commandArgs(trailingOnly = TRUE)
output <- if (length(arguments)) arguments[1] else "tolvek-demo.png"

cloud <- simulateCloud(200000, seed = 1)
cat(sprintf("Simulated %d points with %d true peaks.\n\n", nrow(cloud),
            nrow(attr(cloud, "peaks"))))

parameters <- suggestedParameters(cloud)
elapsed <- system.time(
  peaks <- do.call(densityPeaks, c(list(cloud), parameters))
)[["elapsed"]]
print(peaks, rows = 8)
cat(sprintf("\nSearch took %.2f s.\n", elapsed))

grDevices::png(output, width = 1600, height = 750, res = 120)
old <- graphics::par(mfrow = c(1, 2), mar = c(4.2, 4.2, 3, 1))
plot(peaks, main = sprintf("%s density peaks in %s points",
                           format(nrow(peaks), big.mark = ","),
                           format(nrow(cloud), big.mark = ",")))
densest <- peaks[which.max(peaks$density), ]
plot(peaks, xlim = densest$primary + c(-0.01, 0.01),
     ylim = densest$secondary + c(-25, 25),
     main = sprintf("Densest peak, at %.4f and %.1f", densest$primary,
                    densest$secondary))
graphics::par(old)
invisible(grDevices::dev.off())
cat(sprintf("Plot written to %s\n", normalizePath(output)))
