# Pictures and drawing times of plot() and autoplot().
#   Rscript bench/plot.R [output directory] [directory of the real run]
# Run from the package root with Tolvek installed (R_LIBS may point to a
# private library); ggplot2 is needed for the autoplot() pictures. The output
# directory defaults to a temporary one, the real run to ../shared/data/bsa1
# (or the environment variable TOLVEK_BSA1).
#
# Simulates clouds of 1e5, 1e6 and 1e7 points, finds their density peaks and
# draws each full view with plot() and with autoplot() into a 1000 x 700 PNG,
# timing the median of three draws each (a draw of autoplot() includes
# printing it; ggplot2 is loaded before the first). Then a close-up of the
# densest peak of 1e7 points with both, a batch of three samples of 1e6
# points and one sample that fails with both, and, when the real run is at
# hand, the picture of a report: the whole run with short features and
# persistent traces told apart, and the densest identified peptide's feature
# close up with its member points. Prints the times and writes them to
# draw-times.csv in the output directory, beside the pictures; with
# scattermore installed, also times it against the binning of the pictures.
suppressPackageStartupMessages(library(Tolvek))
args <- commandArgs(trailingOnly = TRUE)
output <- if (length(args) >= 1L) args[1] else tempfile("tolvek-plots-")
realRun <- if (length(args) >= 2L) args[2] else Sys.getenv("TOLVEK_BSA1", "../shared/data/bsa1")
dir.create(output, showWarnings = FALSE, recursive = TRUE)
haveGgplot <- requireNamespace("ggplot2", quietly = TRUE)

pictureFile <- function(name) file.path(output, paste0(name, ".png"))
drawInto <- function(name, draw, width = 1000, height = 700) {
  # The garbage of the draw before is collected outside the timing.
  invisible(gc())
  grDevices::png(pictureFile(name), width = width, height = height, res = 110)
  on.exit(grDevices::dev.off())
  system.time(draw())[["elapsed"]]
}
# The median of `runs` draws of each function, taken in turn so that both
# see the same load of the machine.
drawTimes <- function(draws, runs = 3L) {
  times <- matrix(NA_real_, runs, length(draws), dimnames = list(NULL, names(draws)))
  for (run in seq_len(runs)) {
    for (name in names(draws)) times[run, name] <- drawInto(name, draws[[name]])
  }
  apply(times, 2L, stats::median)
}
autoplotDraw <- function(...) {
  force(list(...))
  function() print(ggplot2::autoplot(...))
}

if (haveGgplot) {
  # Loading ggplot2 and grid is not drawing: done once, before any timing.
  warm <- simulateCloud(2000, seed = 1)
  drawInto("warm-up", function() {
    print(ggplot2::autoplot(do.call(densityPeaks, c(list(warm),
                                                   suggestedParameters(warm))),
                            cloud = warm))
  })
  unlink(pictureFile("warm-up"))
}

rows <- list()
addTimes <- function(picture, points, times) {
  rows[[length(rows) + 1L]] <<- data.frame(
    picture = picture, points = points, method = sub("-.*", "", names(times)),
    seconds = unname(times), file = pictureFile(names(times)))
}
for (n in c(1e5, 1e6, 1e7)) {
  cloud <- simulateCloud(n, seed = 1)
  peaks <- do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud)))
  draws <- list(function() plot(peaks, cloud = cloud))
  size <- sub("e\\+0*", "e", format(n, scientific = TRUE))
  names(draws) <- sprintf("plot-full-%s", size)
  if (haveGgplot) draws[[sprintf("autoplot-full-%s", size)]] <- autoplotDraw(peaks, cloud = cloud)
  addTimes("full view", n, drawTimes(draws))
}
# The binning against a rasteriser that paints points in turn: to show each
# cell's most intense point it needs the points sorted by intensity and a
# colour for each.
if (requireNamespace("scattermore", quietly = TRUE)) {
  window <- c(range(cloud$primary), range(cloud$secondary))
  cells <- c(370, 250)
  binning <- system.time(
    Tolvek:::cloudImage(cloud$primary, cloud$secondary, cloud$intensity, window, cells)
  )[["elapsed"]]
  painting <- system.time({
    byIntensity <- order(cloud$intensity)
    level <- pmin(floor(log1p(cloud$intensity[byIntensity]) /
                          log1p(max(cloud$intensity)) * 64), 63) + 1
    palette <- grDevices::col2rgb(grDevices::hcl.colors(64, "YlGnBu", rev = TRUE),
                                  alpha = TRUE)
    scattermore::scattermore(cbind(cloud$primary[byIntensity],
                                   cloud$secondary[byIntensity]),
                             rgba = palette[, level], xlim = window[1:2],
                             ylim = window[3:4], size = cells, cex = 0,
                             output.raster = TRUE)
  })[["elapsed"]]
  cat(sprintf(paste("Most intense point per cell of 1e7 points in 370 x 250 cells:",
                    "cloudImage() %.2f s, scattermore after sorting %.2f s\n"),
              binning, painting))
}
densest <- peaks[which.max(peaks$density), ]
window <- list(xlim = densest$primary + c(-0.01, 0.01),
               ylim = densest$secondary + c(-25, 25))
draws <- list(`plot-close-up-1e7` = function() {
  plot(peaks, cloud = cloud, xlim = window$xlim, ylim = window$ylim)
})
if (haveGgplot) {
  draws$`autoplot-close-up-1e7` <- autoplotDraw(peaks, cloud = cloud, xlim = window$xlim,
                                                ylim = window$ylim)
}
addTimes("close-up", 1e7, drawTimes(draws))
rm(cloud, peaks)

clouds <- lapply(1:4, function(seed) simulateCloud(1e6, seed = seed))
names(clouds) <- c("control", "treated", "failed", "repeat")
clouds$failed$intensity[7] <- NA
batch <- suppressWarnings(
  do.call(densityPeaksBatch, c(list(clouds), suggestedParameters(clouds[[1]]))))
draws <- list(`plot-batch-4x1e6` = function() plot(batch, clouds = clouds))
if (haveGgplot) draws$`autoplot-batch-4x1e6` <- autoplotDraw(batch, cloud = clouds)
addTimes("batch", 4e6, drawTimes(draws, runs = 1L))
rm(clouds, batch)

# The real run: a feature is a trace along the retention time at nearly
# constant m/z; some background ions last the whole run.
if (file.exists(file.path(realRun, "ms1.csv.xz"))) {
  run <- utils::read.csv(xzfile(file.path(realRun, "ms1.csv.xz")))
  identified <- utils::read.csv(file.path(realRun, "peptides.csv"))
  columns <- c(primary = "mz", secondary = "rt", intensity = "intensity")
  peaks <- densityPeaks(run, columns = columns)
  # The identified peptide whose feature is densest: a peak within 10 ppm of
  # its m/z whose retention-time range holds its identification.
  match <- do.call(rbind, lapply(seq_len(nrow(identified)), function(k) {
    hit <- which(abs(peaks$primary - identified$mz[k]) <= 1e-5 * identified$mz[k] &
                   peaks$secondaryMin <= identified$rt[k] &
                   peaks$secondaryMax >= identified$rt[k])
    if (length(hit)) data.frame(peptide = k, peak = hit[which.max(peaks$density[hit])])
  }))
  chosen <- match[which.max(peaks$density[match$peak]), ]
  feature <- peaks[chosen$peak, ]
  peptide <- identified[chosen$peptide, ]
  seconds <- drawInto("plot-real-run", width = 1800, height = 760, function() {
    old <- graphics::par(mfrow = c(1, 2))
    on.exit(graphics::par(old))
    plot(peaks, cloud = run, columns = columns,
         main = if (is.logical(peaks$persistent)) {
           "One LC-MS run: short features and persistent traces"
         } else {
           "One LC-MS run: its peaks"
         })
    # Around the feature's members where the result has them, else its box.
    extent <- if (is.null(feature$memberSecondaryMin)) {
      c(feature$secondaryMin, feature$secondaryMax)
    } else {
      c(feature$memberSecondaryMin, feature$memberSecondaryMax)
    }
    plot(peaks, cloud = run, columns = columns,
         xlim = feature$primary + c(-0.012, 0.012) * feature$primary / 500,
         ylim = extent + c(-40, 40),
         main = sprintf("%s (%d+), m/z %.4f: its feature and member points",
                        peptide$sequence, peptide$charge, peptide$mz))
  })
  rows[[length(rows) + 1L]] <- data.frame(picture = "real run and one feature",
                                          points = nrow(run), method = "plot",
                                          seconds = seconds,
                                          file = pictureFile("plot-real-run"))
} else {
  message("The real run is not at ", realRun, ": its picture is left out.")
}

results <- do.call(rbind, rows)
utils::write.csv(results, file.path(output, "draw-times.csv"), row.names = FALSE)
full <- results[results$picture == "full view", ]
if (haveGgplot) {
  ratio <- full$seconds[full$method == "autoplot"] / full$seconds[full$method == "plot"]
  cat(sprintf("autoplot() / plot(), full view of %g points: %.2f\n",
              full$points[full$method == "plot"], ratio), sep = "")
}
print(results, row.names = FALSE)
