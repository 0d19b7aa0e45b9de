# Drawing times of plot() for peaks over their cloud.
#   Rscript bench/plot.R [output directory]      (default: a temporary one)
# Run from the package root with Tolvek installed (R_LIBS may point to a
# private library). Simulates clouds of 1e5, 1e6 and 1e7 points, finds their
# density peaks, and draws into a 1000 x 700 PNG: the full view of each size,
# a close-up of the densest peak of the largest, and a batch of three
# samples of 1e6 points. Prints the median elapsed time of three draws each
# and leaves the pictures in the output directory.
suppressPackageStartupMessages(library(Tolvek))
args <- commandArgs(trailingOnly = TRUE)
output <- if (length(args)) args[1] else tempfile("tolvek-plots-")
dir.create(output, showWarnings = FALSE, recursive = TRUE)

drawTime <- function(name, draw, runs = 3L) {
  file <- file.path(output, paste0(name, ".png"))
  times <- vapply(seq_len(runs), function(run) {
    grDevices::png(file, width = 1000, height = 700, res = 110)
    on.exit(grDevices::dev.off())
    system.time(draw())[["elapsed"]]
  }, numeric(1))
  data.frame(picture = name, seconds = stats::median(times), file = file)
}

rows <- list()
for (n in c(1e5, 1e6, 1e7)) {
  cloud <- simulateCloud(n, seed = 1)
  peaks <- do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud)))
  rows[[length(rows) + 1]] <- drawTime(sprintf("full-%g", n),
                                       function() plot(peaks, cloud = cloud))
}
densest <- peaks[which.max(peaks$density), ]
rows[[length(rows) + 1]] <- drawTime("close-up-1e7", function() {
  plot(peaks, cloud = cloud, xlim = densest$primary + c(-0.01, 0.01),
       ylim = densest$secondary + c(-25, 25))
})
rm(cloud, peaks)
clouds <- lapply(1:3, function(seed) simulateCloud(1e6, seed = seed))
names(clouds) <- c("control", "treated", "repeat")
batch <- do.call(densityPeaksBatch, c(list(clouds), suggestedParameters(clouds[[1]])))
rows[[length(rows) + 1]] <- drawTime("batch-3x1e6", function() plot(batch, clouds = clouds))

results <- do.call(rbind, rows)
print(results, row.names = FALSE)
