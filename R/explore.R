#' Explore peaks and their cloud in a web browser
#'
#' Opens a local web page that shows the cloud with its peaks and the peak
#' table side by side, linked to each other. The view pans with the mouse
#' (drag) and zooms with the wheel (with Shift held, along the primary
#' coordinate only; with Alt, along the secondary only), from the whole cloud
#' down to single points; double-clicking zooms in, and "Whole cloud" goes
#' back to the full view.
#'
#' The cloud is binned on the server at the resolution of the view, as
#' [plot.tolvek_peaks()] bins it: each cell of about two screen pixels takes
#' the colour of its most intense point, on one colour scale over the whole
#' cloud, its pale end raised to the median cell in view. A view of at most
#' `maxPoints` points shows them one by one. While the mouse moves, the last
#' picture is moved and stretched at once; the server's new picture replaces
#' it as soon as it arrives. Clouds of at least `prebinFrom` points are
#' binned once, when the explorer starts, into grids of cells of every size
#' (a pyramid), so that views of many points are cut from a grid instead of
#' binned anew.
#'
#' Seeds are circled and, where they can be told apart, boxes drawn as in
#' [plot.tolvek_peaks()]; persistent peaks (a `persistent` column) have a
#' colour of their own. Clicking a peak selects it: its row in the table, its
#' box and its member points ([peakLabels()]) are highlighted. Clicking a row
#' of the table selects its peak and moves the view to it. The table sorts by
#' any column (click its heading), and the filters above it, a range for
#' every numeric column and a choice for every logical one, choose which
#' peaks are listed and drawn.
#'
#' The explorer needs the packages shiny and DT.
#'
#' @param peaks A result of [densityPeaks()] or [peakRegions()].
#' @param cloud The cloud: a data frame or matrix with the columns named in
#'   `columns`; by default the one kept with the result (`details = TRUE`).
#' @param columns Names of the columns of `cloud` that hold the primary and
#'   secondary coordinates and the intensity, as in [densityPeaks()]; by
#'   default the names the result was found with, else `primary`,
#'   `secondary` and `intensity`.
#' @param maxPoints Largest number of points in view that are shown one by
#'   one.
#' @param prebinFrom Clouds of at least this many points are binned into a
#'   pyramid of grids when the explorer starts (see Details); `Inf` never.
#' @param port,host Where the page is served; by default a free port on this
#'   machine only.
#' @param launch.browser If `TRUE`, the page opens in the browser R knows;
#'   else its address is printed, to open by hand.
#' @param ... Not used: a misspelt argument is named with the closest one.
#' @return When the page's "Done" button is pressed, the peaks listed in the
#'   table at that moment (those the filters keep), invisibly, with the
#'   selected peak's row number (in `peaks`) in the attribute `selected`
#'   (`NULL` when none is).
#' @seealso [plot.tolvek_peaks()] for a picture, [peakLabels()] for the
#'   members of every peak.
#' @examples
#' if (interactive() && requireNamespace("shiny", quietly = TRUE) &&
#'     requireNamespace("DT", quietly = TRUE)) {
#'   cloud <- simulateCloud(1e5, seed = 1)
#'   peaks <- do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud)))
#'   chosen <- explore(peaks, cloud)
#' }
#' @export
explore <- function(peaks, cloud = attr(peaks, "cloud", exact = TRUE),
                    columns = NULL, maxPoints = 20000, prebinFrom = 1e6,
                    port = NULL, host = "127.0.0.1",
                    launch.browser = interactive(), ...) {
  checkNoExtraArguments(...)
  needPackages(explorerPackages, "explore()")
  checkFlag(launch.browser, "launch.browser")
  if (!is.null(port)) checkPositiveWhole(port, "port")
  app <- explorerApp(peaks, cloud, columns, maxPoints, prebinFrom)
  invisible(shiny::runApp(app, port = port, host = host,
                          launch.browser = launch.browser, quiet = TRUE))
}

explorerPackages <- c("shiny", "DT")

# Stops with the install command for the packages `what` needs and lacks.
needPackages <- function(packages, what) {
  missing <- packages[!vapply(packages, packageAvailable, logical(1))]
  if (length(missing)) {
    stop(sprintf("%s needs the package%s %s; install %s with install.packages(%s)",
                 what, if (length(missing) > 1L) "s" else "",
                 paste(missing, collapse = " and "),
                 if (length(missing) > 1L) "them" else "it",
                 if (length(missing) > 1L) {
                   sprintf("c(%s)", paste0("\"", missing, "\"", collapse = ", "))
                 } else sprintf("\"%s\"", missing)),
         call. = FALSE)
  }
  invisible()
}

packageAvailable <- function(package) requireNamespace(package, quietly = TRUE)

# The Shiny app of explore(), with everything the server needs prepared once.
explorerApp <- function(peaks, cloud, columns, maxPoints, prebinFrom) {
  if (!inherits(peaks, "tolvek_peaks")) {
    stopArg("peaks", "must be a result of densityPeaks() or peakRegions()")
  }
  if (is.null(cloud)) {
    stopArg("cloud", paste("is needed: the result keeps no cloud (it was made",
                           "with `details = FALSE`)"))
  }
  if (is.null(columns)) columns <- columnNames(peaks)
  checkPositiveWhole(maxPoints, "maxPoints")
  checkScalar(prebinFrom, "prebinFrom", finite = FALSE)
  state <- explorerState(peaks, cloud, columns, maxPoints, prebinFrom)
  shiny::shinyApp(explorerPage(state), explorerServer(state))
}

# Sides of the finest grid of the pyramid (log2 of the number of cells along
# the primary and the secondary coordinate) and of the strips it is binned
# in: peaks are narrow along the primary coordinate.
pyramidDepth <- c(13L, 11L)
stripColumns <- 256L

# The cloud in primary order, its peak labels, its colour scale and, for a
# large cloud, its pyramid: what every view is computed from.
explorerState <- function(peaks, cloud, columns, maxPoints, prebinFrom) {
  columns <- checkColumnNames(columns)
  table <- readCloud(cloud, NULL, NULL, columns, argument = "cloud")
  labels <- peakLabels(peaks, cloud, columns = columns)
  byPrimary <- order(table$primary, method = "radix")
  state <- new.env(parent = emptyenv())
  state$primary <- table$primary[byPrimary]
  state$secondary <- table$secondary[byPrimary]
  state$intensity <- table$intensity[byPrimary]
  state$labels <- labels[byPrimary]
  rm(table, labels, byPrimary)
  state$peaks <- peaks
  state$n <- length(state$primary)
  state$extent <- c(plotRange(NULL, "xlim", state$primary),
                    plotRange(NULL, "ylim", state$secondary))
  state$scale <- if (state$n) log10(1 + range(state$intensity)) else c(0, 1)
  state$maxPoints <- maxPoints
  state$markerSize <- if (nrow(peaks)) markerSize(peaks) else numeric()
  state$columns <- columns
  state$axisNames <- unname(columns[c("primary", "secondary", "intensity")])
  state$persistent <- if (is.logical(peaks$persistent)) peaks$persistent %in% TRUE else
    rep(FALSE, nrow(peaks))
  state$pyramid <- if (state$n >= prebinFrom && state$n > 0L) buildPyramid(state)
  state
}

# Every point's place on the finest grid, in cell units: `u` along the
# primary coordinate from 0 to 2^pyramidDepth[1], `v` along the secondary.
finePlaces <- function(state) {
  e <- state$extent
  sides <- 2^pyramidDepth
  list(u = pmin((state$primary - e[1]) * (sides[1] / (e[2] - e[1])), sides[1]),
       v = pmin((state$secondary - e[3]) * (sides[2] / (e[4] - e[3])), sides[2]))
}

# The grids of the pyramid, as raw matrices of levels (0 for an empty cell),
# the primary coordinate along the rows; grid "kx,ky" has 2^kx by 2^ky cells
# over the whole cloud. The finest grid is binned strip by strip along the
# primary coordinate (so that the binning's count of cells times levels
# stays small), on the points' places in cell units, where every strip
# edge is a whole number and no point falls outside its strip; each coarser
# grid takes the larger level of two neighbouring cells.
buildPyramid <- function(state) {
  sides <- as.integer(2^pyramidDepth)
  places <- finePlaces(state)
  strips <- sides[1] %/% stripColumns
  # Primary order is also the order of u: each strip is one run of points.
  starts <- findInterval(seq_len(strips - 1L) * stripColumns, places$u, left.open = TRUE)
  bounds <- c(0L, starts, state$n)
  finest <- matrix(as.raw(0L), sides[1], sides[2])
  for (strip in seq_len(strips)) {
    run <- seq.int(bounds[strip] + 1L, length.out = bounds[strip + 1L] - bounds[strip])
    if (!length(run)) next
    left <- (strip - 1L) * stripColumns
    levels <- maximumLevels(places$u[run], places$v[run], state$intensity[run],
                            c(left, left + stripColumns, 0, sides[2]),
                            c(stripColumns, sides[2]), state$scale, clampLevels = TRUE)
    finest[left + seq_len(stripColumns), ] <- as.raw(levels)
  }
  grids <- list()
  column <- finest
  for (ky in pyramidDepth[2]:0) {
    grid <- column
    for (kx in pyramidDepth[1]:0) {
      grids[[paste(kx, ky, sep = ",")]] <- grid
      if (kx > 0L) grid <- halveRows(grid)
    }
    if (ky > 0L) column <- halveColumns(column)
  }
  grids
}

halveRows <- function(grid) {
  levels <- as.integer(grid)
  count <- length(levels)
  matrix(as.raw(pmax.int(levels[seq.int(1L, count, 2L)], levels[seq.int(2L, count, 2L)])),
         nrow(grid) %/% 2L, ncol(grid))
}

halveColumns <- function(grid) {
  rows <- nrow(grid)
  levels <- as.integer(grid)
  dim(levels) <- c(2L * rows, ncol(grid) %/% 2L)
  matrix(as.raw(pmax.int(levels[seq_len(rows), , drop = FALSE],
                         levels[rows + seq_len(rows), , drop = FALSE])),
         rows, ncol(grid) %/% 2L)
}

# What the page draws for a window c(left, right, bottom, top) of
# `pixels` (width, height) screen pixels: the cloud (as an image of levels
# with the colour of each, or as points), the peaks in view and the members
# of the selected peak. `shown` holds the rows of the peaks the table lists.
explorerView <- function(state, window, pixels, shown = NULL, selected = NULL) {
  if (is.null(shown)) shown <- seq_len(nrow(state$peaks))
  slice <- primarySlice(state, window)
  inView <- slice
  if (length(slice) && (window[3] > state$extent[3] || window[4] < state$extent[4])) {
    inView <- slice[state$secondary[slice] >= window[3] &
                      state$secondary[slice] <= window[4]]
  }
  count <- length(inView)
  view <- list(window = window, count = count, total = state$n)
  if (count <= state$maxPoints) {
    view$points <- viewPoints(state, inView)
  } else {
    view$image <- viewImage(state, window, pixels, inView)
  }
  view$peaks <- viewPeaks(state, window, pixels, shown, selected)
  view$members <- if (!is.null(selected)) {
    members <- inView[state$labels[inView] == selected]
    list(x = state$primary[members], y = state$secondary[members])
  }
  view$counts <- viewCounts(state$peaks[shown, , drop = FALSE], view$peaks$inView,
                            state$n, count)
  view
}

# Positions (in primary order) of the points whose primary coordinate lies
# in the window: one run, found by binary search.
primarySlice <- function(state, window) {
  first <- findInterval(window[1], state$primary, left.open = TRUE) + 1L
  last <- findInterval(window[2], state$primary)
  if (last < first) integer() else seq.int(first, last)
}

# Points one by one, coloured as plot() colours them: by log10(1 + intensity)
# over the points in view, the faintest colours left out.
viewPoints <- function(state, inView) {
  intensity <- state$intensity[inView]
  faintFirst <- order(intensity, method = "radix")
  inView <- inView[faintFirst]
  colours <- explorerColours()
  colours <- colours[seq(ceiling(length(colours) * 0.2), length(colours))]
  weight <- log10(1 + intensity[faintFirst])
  scale <- if (length(weight)) range(weight) else c(0, 1)
  shade <- colourOf(weight, scale, seq_along(colours))
  list(x = state$primary[inView], y = state$secondary[inView], shade = shade,
       colours = colours)
}

explorerColours <- function() grDevices::hcl.colors(64, "YlGnBu", rev = TRUE)

# The image of the window: cells of one to two screen pixels, cut from the
# pyramid grid of that cell size when there is one, else binned from the
# points in view. Its `extent` may exceed the window by part of a cell.
viewImage <- function(state, window, pixels, inView) {
  e <- state$extent
  # The number of cells over the whole cloud, a power of two, that makes
  # cells at most two pixels wide.
  depth <- ceiling(log2(c(e[2] - e[1], e[4] - e[3]) /
                          (2 * c(diff(window[1:2]), diff(window[3:4])) / pixels)))
  depth <- pmax(depth, 0)
  if (!is.null(state$pyramid) && all(depth <= pyramidDepth)) {
    sides <- 2^depth
    cellWidth <- (e[2] - e[1]) / sides[1]
    cellHeight <- (e[4] - e[3]) / sides[2]
    columns <- seq.int(max(0, floor((window[1] - e[1]) / cellWidth)),
                       min(sides[1], ceiling((window[2] - e[1]) / cellWidth)) - 1)
    rows <- seq.int(max(0, floor((window[3] - e[3]) / cellHeight)),
                    min(sides[2], ceiling((window[4] - e[3]) / cellHeight)) - 1)
    grid <- state$pyramid[[paste(depth[1], depth[2], sep = ",")]]
    levels <- grid[columns + 1, rows + 1, drop = FALSE]
    extent <- c(e[1] + c(columns[1], columns[length(columns)] + 1) * cellWidth,
                e[3] + c(rows[1], rows[length(rows)] + 1) * cellHeight)
  } else {
    cells <- pmax(ceiling(pixels / 2), 1)
    levels <- as.raw(maximumLevels(state$primary[inView], state$secondary[inView],
                                   state$intensity[inView], window, cells,
                                   state$scale, clampLevels = TRUE))
    dim(levels) <- cells
    extent <- window
  }
  list(levels = levels, extent = extent, colours = levelColours(state, levels))
}

# The colour of every level in an image: the scale of the whole cloud, its
# pale end raised to the median filled cell, as plot() does for its view.
levelColours <- function(state, levels) {
  scale <- state$scale
  weights <- scale[1] + (seq_len(levelCount) - 1) / levelCount * diff(scale)
  filled <- as.integer(levels[levels != as.raw(0L)])
  if (length(filled)) scale[1] <- weights[stats::median(filled)]
  colourOf(weights, scale, explorerColours())
}

# The peaks the table lists that reach into the window: every one's box and
# seed, which of them are circled (the densest, at most one per 700 square
# pixels, as in plot()) and which boxed (at least four pixels wide, or tall
# too when few are in view). The selected peak is always among them.
viewPeaks <- function(state, window, pixels, shown, selected) {
  peaks <- state$peaks
  seedX <- peaks$primary[shown]
  seedY <- peaks$secondary[shown]
  left <- pmin(peaks$primaryMin[shown], seedX)
  right <- pmax(peaks$primaryMax[shown], seedX)
  bottom <- pmin(peaks$secondaryMin[shown], seedY)
  top <- pmax(peaks$secondaryMax[shown], seedY)
  near <- which(right >= window[1] & left <= window[2] &
                  top >= window[3] & bottom <= window[4])
  pixelWidth <- diff(window[1:2]) / pixels[1]
  pixelHeight <- diff(window[3:4]) / pixels[2]
  width <- (right - left)[near] / pixelWidth
  height <- (top - bottom)[near] / pixelHeight
  boxed <- pmax(width, height) >= 4 & (pmin(width, height) >= 4 | length(near) <= 200L)
  seeded <- seedX[near] >= window[1] & seedX[near] <= window[2] &
    seedY[near] >= window[3] & seedY[near] <= window[4]
  maxSeeds <- max(20, round(prod(pixels) / 700))
  if (sum(seeded) > maxSeeds) {
    candidates <- which(seeded)
    size <- state$markerSize[shown[near[candidates]]]
    seeded[candidates[order(size, decreasing = TRUE)[-seq_len(maxSeeds)]]] <- FALSE
  }
  drawn <- seeded | boxed | state$persistent[shown[near]]
  if (!is.null(selected)) drawn <- drawn | shown[near] == selected
  keep <- near[drawn]
  rows <- shown[keep]
  list(inView = length(near), id = rows, x = seedX[keep], y = seedY[keep],
       left = left[keep], right = right[keep], bottom = bottom[keep], top = top[keep],
       size = state$markerSize[rows], seed = seeded[drawn], box = boxed[drawn],
       persistent = state$persistent[rows])
}

# A window around a peak: its box and seed with as much room again on every
# side, and at least a two-hundredth of the cloud wide and a fiftieth tall.
peakWindow <- function(state, row) {
  peak <- state$peaks[row, , drop = FALSE]
  e <- state$extent
  x <- range(peak$primaryMin, peak$primaryMax, peak$primary)
  y <- range(peak$secondaryMin, peak$secondaryMax, peak$secondary)
  halfX <- max(diff(x) * 1.5, (e[2] - e[1]) / 400)
  halfY <- max(diff(y) * 1.5, (e[4] - e[3]) / 100)
  c(mean(x) + c(-halfX, halfX), mean(y) + c(-halfY, halfY))
}

# The view as the page gets it: the image's levels as base64 text, numbers
# as plain vectors.
viewMessage <- function(view, sequence, selected) {
  image <- view$image
  if (!is.null(image)) {
    image <- list(width = nrow(image$levels), height = ncol(image$levels),
                  levels = jsonlite::base64_enc(as.vector(image$levels)),
                  extent = image$extent, colours = substr(image$colours, 1, 7))
  }
  points <- view$points
  if (!is.null(points)) {
    # A millionth of the window is well below a pixel.
    digits <- function(span) max(0L, ceiling(6 - log10(span)))
    points$x <- round(points$x, digits(diff(view$window[1:2])))
    points$y <- round(points$y, digits(diff(view$window[3:4])))
    points$colours <- substr(points$colours, 1, 7)
  }
  peaks <- view$peaks
  peaks$inView <- NULL
  list(sequence = sequence, window = view$window, image = image, points = points,
       peaks = peaks, members = view$members, counts = view$counts,
       count = view$count, selected = if (is.null(selected)) 0L else selected)
}

explorerAssets <- function() {
  htmltools::htmlDependency(
    "tolvek-explore", as.character(utils::packageVersion("Tolvek")),
    src = system.file("explore", package = "Tolvek"),
    script = "explore.js", stylesheet = "explore.css")
}

explorerPage <- function(state) {
  what <- methodLabel(state$peaks, capital = TRUE)
  heading <- sprintf("%s: %s in %s", what, plural(nrow(state$peaks), "peak"),
                     plural(state$n, "point"))
  shiny::fluidPage(
    explorerAssets(),
    shiny::tags$div(
      class = "tolvek-bar",
      shiny::tags$strong(heading),
      shiny::actionButton("whole", "Whole cloud"),
      shiny::actionButton("done", "Done"),
      shiny::tags$span(id = "tolvek-counts", class = "tolvek-counts")),
    shiny::tags$div(
      id = "tolvek-view", class = "tolvek-view",
      `data-xlab` = state$axisNames[1], `data-ylab` = state$axisNames[2],
      `data-extent` = paste(sprintf("%.17g", state$extent), collapse = ","),
      shiny::tags$canvas(id = "tolvek-canvas")),
    shiny::tags$p(class = "tolvek-help",
                  paste("Drag to pan, wheel to zoom (Shift: primary only, Alt:",
                        "secondary only), double-click to zoom in; click a peak",
                        "or a row to select it.")),
    filterControls(explorerTable(state)),
    DT::DTOutput("peaks"))
}

# A range (from, to) for every numeric column of the table and a choice for
# every logical one; the page sends them all as the input `filters`.
filterControls <- function(table) {
  controls <- lapply(names(table), function(name) {
    values <- table[[name]]
    field <- if (is.logical(values)) {
      shiny::tags$select(class = "tolvek-filter", `data-column` = name, `data-end` = "is",
                         shiny::tags$option(value = "", "any"),
                         shiny::tags$option(value = "TRUE", "yes"),
                         shiny::tags$option(value = "FALSE", "no"))
    } else if (is.numeric(values)) {
      shiny::tagList(
        shiny::tags$input(class = "tolvek-filter", `data-column` = name,
                          `data-end` = "from", type = "text", placeholder = "from"),
        shiny::tags$input(class = "tolvek-filter", `data-column` = name,
                          `data-end` = "to", type = "text", placeholder = "to"))
    }
    if (!is.null(field)) shiny::tags$label(class = "tolvek-filter-field", name, field)
  })
  shiny::tags$div(class = "tolvek-filters", shiny::tags$strong("Filter:"), controls)
}

# The rows of the table that every filter keeps; ends left empty or not
# numbers do not filter.
filteredRows <- function(table, filters) {
  keep <- rep(TRUE, nrow(table))
  for (name in intersect(names(filters), names(table))) {
    given <- filters[[name]]
    values <- table[[name]]
    if (is.logical(values)) {
      choice <- as.logical(given$is)
      if (length(choice) == 1L && !is.na(choice)) keep <- keep & values %in% choice
      next
    }
    from <- suppressWarnings(as.numeric(given$from))
    to <- suppressWarnings(as.numeric(given$to))
    if (length(from) == 1L && !is.na(from)) keep <- keep & !is.na(values) & values >= from
    if (length(to) == 1L && !is.na(to)) keep <- keep & !is.na(values) & values <= to
  }
  which(keep)
}

# The table as listed: the seed, its strength and the members' columns first,
# the caller's names for the coordinates.
explorerTable <- function(state) {
  table <- peakTableOf(state$peaks)
  first <- c("primary", "secondary", "intensity", "density", "members", "area",
             "persistent", "boxPoints")
  table <- table[c(intersect(first, names(table)), setdiff(names(table), first))]
  withCallerNames(table, state$columns)
}

explorerServer <- function(state) {
  force(state)
  function(input, output, session) {
    table <- explorerTable(state)
    doubles <- names(table)[vapply(table, is.double, logical(1))]
    # The rows the filters keep, in the table's order: the table lists them
    # (its row names are the peaks' rows) and the view draws them.
    shownRows <- seq_len(nrow(table))
    output$peaks <- DT::renderDT({
      DT::formatSignif(
        DT::datatable(table, rownames = TRUE,
                      selection = list(mode = "single", target = "row"),
                      options = list(pageLength = pageLength, lengthChange = FALSE,
                                     scrollX = TRUE)),
        doubles, digits = 6)
    }, server = TRUE)
    proxy <- DT::dataTableProxy("peaks")
    selected <- shiny::reactiveVal(NULL)
    shown <- shiny::reactiveVal(shownRows)
    # A selection made by clicking the view moves the table, not the view.
    fromView <- NULL

    send <- function(request) {
      view <- explorerView(state, request$window, request$pixels, shown(), selected())
      session$sendCustomMessage("tolvek-view", viewMessage(view, request$sequence,
                                                           selected()))
    }
    lastRequest <- shiny::reactiveVal(NULL)
    shiny::observeEvent(input$view, {
      request <- readViewRequest(input$view)
      if (is.null(request)) return()
      lastRequest(request)
      send(request)
    })
    # A new filter or selection redraws the view the page shows.
    shiny::observeEvent(list(shown(), selected()), {
      request <- lastRequest()
      if (!is.null(request)) send(request)
    }, ignoreInit = TRUE)
    shiny::observeEvent(input$filters, {
      rows <- filteredRows(table, input$filters)
      if (identical(rows, shownRows)) return()
      shownRows <<- rows
      fromView <<- NULL
      DT::replaceData(proxy, table[rows, , drop = FALSE], resetPaging = TRUE,
                      rownames = TRUE)
      if (!is.null(selected()) && !selected() %in% rows) selected(NULL)
      shown(rows)
    })
    shiny::observeEvent(input$whole, {
      session$sendCustomMessage("tolvek-goto", list(window = state$extent))
    })
    shiny::observeEvent(input$peakClicked, {
      row <- as.integer(input$peakClicked$id)
      position <- match(row, shownRows)
      if (length(position) != 1L || is.na(position)) return()
      fromView <<- position
      selected(row)
      DT::selectRows(proxy, position)
      order <- input$peaks_rows_all
      at <- match(position, order)
      if (!is.na(at)) DT::selectPage(proxy, (at - 1L) %/% pageLength + 1L)
    })
    shiny::observeEvent(input$peaks_rows_selected, {
      position <- input$peaks_rows_selected
      if (!length(position)) return()
      position <- as.integer(position[1L])
      if (identical(position, fromView)) {
        fromView <<- NULL
        return()
      }
      fromView <<- NULL
      row <- shownRows[position]
      if (is.na(row)) return()
      selected(row)
      session$sendCustomMessage("tolvek-goto", list(window = peakWindow(state, row)))
    })
    shiny::observeEvent(input$done, {
      chosen <- state$peaks[shownRows, , drop = FALSE]
      attr(chosen, "selected") <- selected()
      shiny::stopApp(chosen)
    })
  }
}

pageLength <- 10L

# The page's request for a view, checked: a window of finite, increasing
# ends and a positive size in pixels; NULL for anything else.
readViewRequest <- function(request) {
  window <- suppressWarnings(as.numeric(unlist(request$window)))
  pixels <- suppressWarnings(as.numeric(unlist(request$pixels)))
  if (length(window) != 4L || !all(is.finite(window)) || window[1] >= window[2] ||
      window[3] >= window[4] || length(pixels) != 2L || !all(is.finite(pixels)) ||
      any(pixels < 1) || any(pixels > 10000)) {
    return(NULL)
  }
  list(window = window, pixels = round(pixels), sequence = request$sequence)
}
