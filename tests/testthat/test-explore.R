# The explorer: what the server computes for a view, and the page in a real
# browser.

exploreCloud <- function() simulateCloud(30000, seed = 8)
explorePeaks <- function(cloud) {
  do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud)))
}
explorerStateOf <- function(peaks, cloud, maxPoints = 2000, prebinFrom = Inf) {
  Tolvek:::explorerState(peaks, cloud, Tolvek:::columnNames(peaks), maxPoints,
                         prebinFrom)
}

test_that("explore() names the packages to install when they are missing", {
  cloud <- ninePoints()
  peaks <- searchNine(cloud)
  available <- get("packageAvailable", asNamespace("Tolvek"))
  on.exit(assignInNamespace("packageAvailable", available, "Tolvek"), add = TRUE)
  cases <- list(list(missing = "DT", message = paste0(
                  "explore() needs the package DT; install it with ",
                  "install.packages(\"DT\")")),
                list(missing = c("shiny", "DT"), message = paste0(
                  "explore() needs the packages shiny and DT; install them with ",
                  "install.packages(c(\"shiny\", \"DT\"))")))
  for (case in cases) {
    assignInNamespace("packageAvailable", function(package) !package %in% case$missing,
                      "Tolvek")
    expect_error(explore(peaks, cloud), case$message, fixed = TRUE)
  }
})

test_that("the explorer's arguments are checked before anything is served", {
  skip_if_not_installed("shiny")
  skip_if_not_installed("DT")
  cloud <- ninePoints()
  peaks <- searchNine(cloud)
  expect_error(explore(cloud, cloud), "`peaks` must be a result")
  expect_error(explore(peaks), "`cloud` is needed")
  expect_error(explore(peaks, cloud, maxPoints = 0), "`maxPoints` must be a positive")
  expect_error(explore(peaks, cloud[, 1:2]), "`cloud` has no column \"intensity\"")
  expect_error(explore(peaks, cloud, maxPonts = 10),
               "explore(): unknown argument `maxPonts`; did you mean `maxPoints`?", fixed = TRUE)
})

test_that("views cut from the pyramid equal the cloud binned afresh", {
  cloud <- exploreCloud()
  peaks <- explorePeaks(cloud)
  prebinned <- explorerStateOf(peaks, cloud, maxPoints = 100, prebinFrom = 0)
  direct <- explorerStateOf(peaks, cloud, maxPoints = 100)
  expect_null(direct$pyramid)
  e <- prebinned$extent
  windows <- list(whole = e,
                  corner = c(e[1], e[1] + diff(e[1:2]) / 8, e[3] + diff(e[3:4]) / 2, e[4]),
                  strip = c(e[1] + diff(e[1:2]) * 0.3, e[1] + diff(e[1:2]) * 0.34, e[3:4]))
  for (name in names(windows)) {
    image <- Tolvek:::explorerView(prebinned, windows[[name]], c(900, 500))$image
    expect_true(nrow(image$levels) <= 900 && ncol(image$levels) <= 500, label = name)
    # The same cells binned from the points of the pyramid image's extent.
    again <- Tolvek:::explorerView(direct, image$extent, 2 * dim(image$levels))$image
    expect_identical(again$levels, image$levels, label = name)
    expect_identical(again$colours, image$colours, label = name)
    expect_true(all(image$extent[c(1, 3)] <= windows[[name]][c(1, 3)] &
                      image$extent[c(2, 4)] >= windows[[name]][c(2, 4)]), label = name)
  }
  # The image keeps every peak: the most intense point of the cloud is in the
  # top level.
  whole <- Tolvek:::explorerView(prebinned, e, c(900, 500))$image
  expect_identical(max(as.integer(whole$levels)), 32L)
})

test_that("a close-up shows the points in view with the selected peak's members", {
  cloud <- exploreCloud()
  peaks <- explorePeaks(cloud)
  state <- explorerStateOf(peaks, cloud)
  labels <- peakLabels(peaks, cloud)
  row <- which.max(peaks$density)
  window <- Tolvek:::peakWindow(state, row)
  view <- Tolvek:::explorerView(state, window, c(800, 400), selected = row)
  inside <- which(cloud$primary >= window[1] & cloud$primary <= window[2] &
                    cloud$secondary >= window[3] & cloud$secondary <= window[4])
  expect_null(view$image)
  expect_setequal(paste(view$points$x, view$points$y),
                  paste(cloud$primary[inside], cloud$secondary[inside]))
  expect_setequal(paste(view$members$x, view$members$y),
                  paste(cloud$primary[inside][labels[inside] == row],
                        cloud$secondary[inside][labels[inside] == row]))
  expect_true(length(view$members$x) > 0)
  expect_true(row %in% view$peaks$id)
  expect_match(view$counts, "of 30,000 points in view")
  # Faint points first, so that intense ones are drawn on top.
  drawnIntensity <- cloud$intensity[inside][match(paste(view$points$x, view$points$y),
                                                  paste(cloud$primary[inside],
                                                        cloud$secondary[inside]))]
  expect_false(is.unsorted(drawnIntensity))
})

test_that("only the peaks the table lists are drawn, seeds at most one per 700 pixels", {
  cloud <- exploreCloud()
  peaks <- explorePeaks(cloud)
  state <- explorerStateOf(peaks, cloud)
  whole <- Tolvek:::explorerView(state, state$extent, c(700, 300))
  expect_identical(sum(whole$peaks$seed), as.integer(max(20, round(700 * 300 / 700))))
  expect_identical(whole$counts, sprintf("%s peaks and 30,000 points in view",
                                         format(nrow(peaks), big.mark = ",")))
  shown <- which(peaks$density > stats::median(peaks$density))
  filtered <- Tolvek:::explorerView(state, state$extent, c(700, 300), shown = shown,
                                    selected = shown[1])
  expect_true(all(filtered$peaks$id %in% shown))
  expect_true(shown[1] %in% filtered$peaks$id)
  expect_identical(filtered$counts, sprintf("%s peaks and 30,000 points in view",
                                            format(length(shown), big.mark = ",")))
})

test_that("the table and the axes use the caller's column names", {
  renamed <- stats::setNames(ninePoints(), c("mz", "rt", "height"))
  peaks <- do.call(densityPeaks, c(list(renamed, columns = c("mz", "rt", "height")),
                                   ninePointParameters))
  state <- explorerStateOf(peaks, renamed)
  table <- Tolvek:::explorerTable(state)
  expect_identical(names(table)[1:4], c("mz", "rt", "height", "density"))
  expect_true(all(c("mzMin", "rtMax") %in% names(table)))
  expect_identical(state$axisNames, c("mz", "rt", "height"))
  expect_identical(table$mz, as.data.frame(peaks)$mz)
  expect_identical(Tolvek:::filteredRows(table, list(mz = list(from = "105"))),
                   which(table$mz >= 105))
})

test_that("the page draws, zooms, pans, selects and filters in a real browser", {
  reason <- browserMissing()
  if (!is.null(reason)) skip(reason)
  cloud <- simulateCloud(50000, seed = 3)
  peaks <- explorePeaks(cloud)
  labels <- peakLabels(peaks, cloud)
  served <- serveExplorer(c("cloud <- simulateCloud(50000, seed = 3)",
                            "peaks <- do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud)))"),
                          "prebinFrom = 0, maxPoints = 3000")
  on.exit(stopExplorer(served), add = TRUE)
  browser <- openBrowser()
  on.exit(closeBrowser(browser), add = TRUE)
  page <- browser$session
  page$Page$navigate(served$address)
  waitForPage(page, "window.tolvekExplore && window.tolvekExplore.timings.length > 0")
  counts <- function() pageValue(page, "document.getElementById('tolvek-counts').textContent")
  windowShown <- function() unlist(pageValue(page, "window.tolvekExplore.window"))
  expect_identical(counts(), sprintf("%s peaks and 50,000 points in view",
                                     format(nrow(peaks), big.mark = ",")))
  first <- pageValue(page, "window.tolvekExplore.timings[0]")
  expect_identical(first$mode, "image")
  whole <- windowShown()

  # Zoom with the wheel about the middle of the plot.
  centre <- viewCentre(page)
  zoomed <- afterNextView(page, function() {
    for (k in 1:4) mouseWheel(page, centre[1], centre[2], -300)
  })
  shown <- windowShown()
  expect_lt(diff(shown[1:2]), diff(whole[1:2]) / 2)
  expect_lt(diff(shown[3:4]), diff(whole[3:4]) / 2)
  expect_match(counts(), "of 50,000 points in view")
  expect_lt(zoomed$points, 50000)

  # Pan by dragging to the right: the window moves to lower primary values.
  afterNextView(page, function() mouseDrag(page, centre, centre + c(200, 0)))
  panned <- windowShown()
  expect_lt(panned[1], shown[1])
  expect_equal(diff(panned[1:2]), diff(shown[1:2]))

  # A row of the table: the view goes to its peak, close enough for points.
  row <- which.max(peaks$density)
  densityHeading <- paste(
    "[].filter.call(document.querySelectorAll('#peaks .dataTables_scrollHead thead th'),",
    "function (h) { return h.textContent == 'density'; })[0]")
  clickElement(page, densityHeading)
  clickElement(page, densityHeading)
  rowCell <- sprintf(paste(
    "[].filter.call(document.querySelectorAll('#peaks table.dataTable tbody tr td:first-child'),",
    "function (c) { return c.textContent == '%d'; })[0]"), row)
  waitForPage(page, sprintf("!!(%s)", rowCell))
  closeUp <- afterNextView(page, function() clickElement(page, rowCell))
  near <- windowShown()
  expect_true(peaks$primary[row] >= near[1] && peaks$primary[row] <= near[2] &&
                peaks$secondary[row] >= near[3] && peaks$secondary[row] <= near[4])
  expect_identical(closeUp$mode, "points")
  waitForPage(page, sprintf("window.tolvekExplore.view.selected == %d", row))
  inWindow <- cloud$primary >= near[1] & cloud$primary <= near[2] &
    cloud$secondary >= near[3] & cloud$secondary <= near[4]
  expect_identical(length(unlist(pageValue(page, "window.tolvekExplore.view.members.x"))),
                   sum(inWindow & labels == row))
  closeUpShot <- tempfile(fileext = ".png")
  page$screenshot(closeUpShot)

  # A click on another peak in the view: its row is selected and shown.
  other <- pageValue(page, sprintf(paste(
    "(function () { var p = window.tolvekExplore.view.peaks, ids = [].concat(p.id), seeds = [].concat(p.seed);",
    "for (var k = 0; k < ids.length; k++) if (ids[k] != %d && seeds[k]) return ids[k];",
    "return null; })()"), row))
  if (is.null(other)) {
    # The close-up holds one peak alone: zoom out until another shows.
    centre <- viewCentre(page)
    afterNextView(page, function() for (k in 1:6) mouseWheel(page, centre[1], centre[2], 300))
    other <- pageValue(page, sprintf(paste(
      "(function () { var p = window.tolvekExplore.view.peaks, ids = [].concat(p.id), seeds = [].concat(p.seed);",
      "for (var k = 0; k < ids.length; k++) if (ids[k] != %d && seeds[k]) return ids[k];",
      "return null; })()"), row))
  }
  expect_false(is.null(other))
  viewCentre(page)
  at <- unlist(pageValue(page, sprintf("window.tolvekExplore.viewportOf(%.17g, %.17g)",
                                       peaks$primary[other], peaks$secondary[other])))
  before <- windowShown()
  mouseClick(page, at[1], at[2])
  waitForPage(page, sprintf("window.tolvekExplore.view.selected == %d", other))
  waitForPage(page, sprintf(paste(
    "(function () { var r = document.querySelector('#peaks table.dataTable tbody tr.selected');",
    "return r !== null && r.cells[0].textContent == '%d'; })()"), other))
  expect_identical(windowShown(), before)
  shownWindow <- windowShown()
  inWindow <- cloud$primary >= shownWindow[1] & cloud$primary <= shownWindow[2] &
    cloud$secondary >= shownWindow[3] & cloud$secondary <= shownWindow[4]
  waitForPage(page, sprintf(
    "[].concat(window.tolvekExplore.view.members.x || []).length == %d",
    sum(inWindow & labels == other)))

  # "Whole cloud" goes back to the full view.
  afterNextView(page, function() clickElement(page, "document.getElementById('whole')"))
  expect_equal(windowShown(), whole)

  # A filter typed into the density range: only the peaks it keeps are
  # listed, counted and drawn.
  cut <- signif(stats::quantile(peaks$density, 0.9, names = FALSE), 3)
  kept <- sum(peaks$density >= cut)
  received <- pageValue(page, "window.tolvekExplore.received")
  clickElement(page, "document.querySelector('.tolvek-filter[data-column=density][data-end=from]')")
  page$Input$insertText(text = format(cut))
  waitForPage(page, sprintf("window.tolvekExplore.received > %d", received))
  waitForPage(page, sprintf(
    "document.getElementById('tolvek-counts').textContent.indexOf('%s peaks') === 0",
    format(kept, big.mark = ",")), timeout = 20)
  drawn <- unlist(pageValue(page, "[].concat(window.tolvekExplore.view.peaks.id)"))
  expect_true(length(drawn) > 0 && all(peaks$density[drawn] >= cut))
  waitForPage(page, sprintf(
    "document.querySelector('#peaks .dataTables_info').textContent.indexOf('of %s entries') > 0",
    format(kept, big.mark = ",")), timeout = 20)
  wholeShot <- tempfile(fileext = ".png")
  page$screenshot(wholeShot)
  expect_gt(file.size(wholeShot), 10000)
  expect_gt(file.size(closeUpShot), 10000)
})
