# Drawing times of the explorer's views in a headless Chromium.
#   Rscript bench/explore.R [output directory] [sizes]
#   e.g. Rscript bench/explore.R /tmp/explore 1e5,1e6,1e7
# Run from the package root with Tolvek installed (R_LIBS may point to a
# private library), chromote and Chromium at hand (tools/install-deps.sh).
# For each size, simulates a cloud, finds its density peaks and serves
# explore() from a fresh R process, then drives a page of 1280 x 1000 pixels
# through a fixed tour: the whole cloud, zooms by 4 and 16, a zoom by 64
# along the primary coordinate alone, a pan by dragging, a peak's close-up by
# clicking its row, and back to the whole cloud. A view's time runs from the
# page's request to the painted frame that shows the server's answer. Prints
# one line per view and leaves screenshots of the largest cloud in the
# output directory.
suppressPackageStartupMessages(library(Tolvek))
source("tests/testthat/helper-browser.R")
args <- commandArgs(trailingOnly = TRUE)
output <- if (length(args) >= 1L) args[1] else tempfile("tolvek-explore-")
sizes <- if (length(args) >= 2L) as.numeric(strsplit(args[2], ",")[[1]]) else c(1e5, 1e6, 1e7)
dir.create(output, showWarnings = FALSE, recursive = TRUE)
reason <- browserMissing()
if (!is.null(reason)) stop(reason)

tour <- function(page, n, shots) {
  extent <- unlist(pageValue(page, "window.tolvekExplore.extent"))
  middle <- c(mean(extent[1:2]), mean(extent[3:4]))
  span <- c(diff(extent[1:2]), diff(extent[3:4]))
  around <- function(factor) {
    half <- span / factor / 2
    c(middle[1] + c(-half[1], half[1]), middle[2] + c(-half[2], half[2]))
  }
  show <- function(window) {
    function() pageValue(page, sprintf("window.tolvekExplore.show([%s]); true",
                                       paste(sprintf("%.17g", window), collapse = ",")))
  }
  views <- list()
  record <- function(name, timing) {
    views[[length(views) + 1L]] <<- data.frame(
      points = n, view = name, mode = timing$mode, inView = timing$points,
      ms = round(timing$ms))
  }
  record("whole cloud, first (page load)", pageValue(page, "window.tolvekExplore.timings[0]"))
  Sys.sleep(1)
  record("whole cloud", afterNextView(page, show(extent)))
  if (shots) page$screenshot(file.path(output, "explore-whole.png"))
  record("zoom x4", afterNextView(page, show(around(4))))
  record("zoom x16", afterNextView(page, show(around(16))))
  if (shots) page$screenshot(file.path(output, "explore-zoom16.png"))
  strip <- around(64)
  strip[3:4] <- extent[3:4]
  record("zoom x64 along primary", afterNextView(page, show(strip)))
  centre <- viewCentre(page)
  record("pan (drag 300 px)", afterNextView(page, function() {
    mouseDrag(page, centre, centre + c(300, 0))
  }))
  record("wheel zoom", afterNextView(page, function() {
    for (k in 1:3) mouseWheel(page, centre[1], centre[2], -200)
  }))
  rowCell <- paste("document.querySelector('#peaks table.dataTable tbody tr td:first-child')")
  record("peak close-up (row click)", afterNextView(page, function() clickElement(page, rowCell)))
  if (shots) {
    Sys.sleep(0.5)
    page$screenshot(file.path(output, "explore-peak.png"))
  }
  record("back to whole cloud", afterNextView(page, show(extent)))
  do.call(rbind, views)
}

results <- list()
for (n in sizes) {
  setup <- c(sprintf("cloud <- simulateCloud(%.0f, seed = 1)", n),
             "peaks <- do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud)))")
  started <- Sys.time()
  served <- serveExplorer(setup, timeout = 1200)
  ready <- as.numeric(difftime(Sys.time(), started, units = "secs"))
  browser <- openBrowser(1280, 1000)
  page <- browser$session
  page$Page$navigate(served$address, wait_ = TRUE)
  waitForPage(page, "window.tolvekExplore && window.tolvekExplore.timings.length > 0",
              timeout = 120)
  views <- tour(page, n, shots = n == max(sizes))
  closeBrowser(browser)
  stopExplorer(served)
  cat(sprintf("\n%s points (simulated, searched and served in %.0f s):\n",
              format(n, big.mark = ",", scientific = FALSE), ready))
  print(views[-1], row.names = FALSE)
  results[[length(results) + 1L]] <- views
}
results <- do.call(rbind, results)
utils::write.csv(results, file.path(output, "explore-times.csv"), row.names = FALSE)
cat(sprintf("\nSlowest view after the page load: %d ms; screenshots and times in %s\n",
            max(results$ms[!grepl("first", results$view)]), output))
