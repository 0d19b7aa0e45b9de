# The points that make up each peak, and the merging of peaks that are
# pieces of one feature.
#
# Membership. Each peak has a window: along the primary coordinate the
# seed's coordinate less and plus part of the search's primary reach (three
# quarters of the kernel's half-width on the root scale for densityPeaks(),
# half of `maxPrimaryRadius` for peakRegions(): three primary spreads of
# the widest peaks in both with the suggested parameters); along the
# secondary coordinate the box's range. The routine's primary extents do not serve:
# they count only what the region's primary sides claimed, so a peak
# narrower than the primary step has a box of width 0 there, while a region
# can also reach far into the background beside its peak. The whole reach
# does not serve either: it is made to take in a peak's whole scatter from
# a seed that can sit off the peak's centre, so where peaks crowd a window
# of that width holds as many background points as peak points; three
# spreads still hold nearly all of a peak's points from such a seed. Once
# pieces are merged, each window is narrowed to its peak's own width
# (narrowedWindows()). A point belongs to the first peak, in the order of
# the table, whose window holds it (edges included). The members' extent is
# a box inside the window, so labelling the points by the first member
# extent that holds them gives the same labels: peakLabels() does that, and
# so needs nothing but the table.
#
# Merging. Two peaks are pieces of one feature when their seeds are no
# further apart along the primary coordinate than their whole reaches (their
# windows of that width overlap), those windows touch or overlap along the secondary
# coordinate (a gap of at most the secondary growth step) and the intensity
# between the two seeds shows no clear valley: the profile of the largest
# intensity per bin of one secondary step never falls below half of the
# lower of its two end bins. A chain of at least three touching pieces that
# spans at least half of the cloud's secondary range, and whose windows all
# share a primary coordinate, followed over pieces whose seeds lie within one
# reach of each other, is a persistent trace (an ion present in most
# scans, say) and becomes one peak whatever its valleys. A feature lies at
# one primary coordinate: in a group of joined pieces whose windows share
# none (neighbouring peaks of a crowded cloud, touching window to window),
# only pieces whose seeds lie within one reach of each other stay joined.
# So is a chain of at least three pieces along one primary window however
# far apart they lie along the secondary coordinate: the pieces whose windows
# overlap along the primary coordinate, one to the next, whatever their
# secondary gaps; the windows of all of them share a primary coordinate; the
# chain spans at least half of the secondary range, and over that span the
# window its pieces share holds a point in at least half of the bins of one
# secondary step. A weak trace present all run long (the
# isotope trace of a persistent ion, say) rises above the threshold only here
# and there, most rarely where other ions crowd the run, so its pieces come
# with gaps of hundreds of steps while its points stay; peaks that merely
# line up at one primary coordinate have only background between them. A
# trace fainter still rises above it once or twice: a run of pieces of any
# number and span is a persistent trace too when its shared window's points
# over the whole secondary range span half of it, fill half of the bins
# over their span and stand out of the background beside the window, and
# its peak's window then spans the trace (gappedTraces()).

# The windows of the routine's peaks, in the caller's units: with `share` 1
# the primary width is the search's whole reach (the kernel's half-width on
# the root scale, or `maxPrimaryRadius`), the width within which peaks are
# pieces of one feature; members take `memberWidthShare` of it.
memberWindows <- function(table, method, parameters, secondaryKeyRange = NULL,
                          share = memberWidthShare[[method]]) {
  if (identical(method, "densityPeaks")) {
    m <- parameters$transformPower
    width <- share * parameters$primaryHalfWidth
    root <- table$primary^(1 / m)
    low <- pmax(root - width, 0)^m
    high <- (root + width)^m
  } else {
    width <- share * parameters$maxPrimaryRadius
    if (!(is.finite(width) && width > 0)) width <- 0
    low <- table$primary - width
    high <- table$primary + width
  }
  # Where the width cannot be formed, the box stands in for it.
  low <- ifelse(is.na(low), table$primaryMin, low)
  high <- ifelse(is.na(high), table$primaryMax, high)
  list(primaryMin = low, primaryMax = high,
       secondaryMin = table$secondaryMin, secondaryMax = table$secondaryMax,
       secondaryKeyMin = secondaryKeyRange$min, secondaryKeyMax = secondaryKeyRange$max)
}

# Members reach three primary spreads of the widest peaks to either side in
# both searches: the suggestion makes the kernel's half-width four of them
# and `maxPrimaryRadius` six (two and three where peaks crowd). Two spreads
# leave a peak's outer points to no one where its width is cut short.
memberWidthShare <- c(densityPeaks = 0.75, peakRegions = 0.5)

# Pieces of one feature whose seeds lie within one reach of each other have
# windows of half the reach that overlap.
nearWidthShare <- 0.5

# The cloud in the primary order the search already made, without a copy of
# its points: `key`, increasing, is the primary coordinate times `factor`
# (the scale the routine saw, or 1), `rows` the caller's row at each sorted
# position (NULL when the cloud is already in that order) and `cloud` the
# caller's three coordinates; `secondaryKey`, if given, the secondary
# coordinate times `secondaryFactor` in the same sorted order. Positions are
# found by binary search on `key` and first sifted on `secondaryKey`, both in
# order of position; every test is then made on the caller's own
# coordinates. Since multiplying by a factor rounds monotonically, a point
# inside a window is inside it on the keys' scale too, so nothing is lost.
sortedCloud <- function(cloud, key, rows = NULL, factor = 1, secondaryKey = NULL,
                        secondaryFactor = 1) {
  list(key = key, rows = rows, factor = factor, secondaryKey = secondaryKey,
       secondaryFactor = secondaryFactor, cloud = cloud)
}

# The points of a sortedCloud() at some of its positions (increasing), as a
# sortedCloud() of their own.
sortedSubset <- function(sorted, positions) {
  sortedCloud(sorted$cloud, sorted$key[positions], sortedRows(sorted, positions),
              sorted$factor, sorted$secondaryKey[positions], sorted$secondaryFactor)
}

# Some of the windows (memberWindows(), or their hulls), in the same form.
windowsAt <- function(windows, chosen) lapply(windows, function(values) values[chosen])

# The run of sorted positions that can hold primary coordinates from `low`
# to `high`, as its first position and length (0 where none).
sortedRuns <- function(sorted, low, high) {
  first <- sortedCount(low * sorted$factor, sorted$key, left.open = TRUE) + 1L
  span <- sortedCount(high * sorted$factor, sorted$key) - first + 1L
  span[is.na(span) | span < 0L] <- 0L
  list(first = first, span = span)
}

# findInterval() with the values looked up in increasing order, so that each
# search starts where the last ended instead of jumping across the cloud.
sortedCount <- function(values, key, left.open = FALSE) {
  o <- valueOrder(values)
  count <- integer(length(values))
  count[o] <- findInterval(values[o], key, left.open = left.open)
  count
}

sortedRows <- function(sorted, position) {
  if (is.null(sorted$rows)) position else sorted$rows[position]
}

# The caller's primary coordinates at sorted positions (`row` their rows):
# where the key is the coordinate itself (a factor of 1), read from the key
# in order rather than gathered through the rows.
primaryAt <- function(sorted, position, row = sortedRows(sorted, position)) {
  if (sorted$factor == 1) sorted$key[position] else sorted$cloud$primary[row]
}

# The sorted cloud indexed by cells of the secondary coordinate, so that a
# window touches only the points near its secondary range instead of its
# whole primary run: `position` holds the sorted positions grouped by cell
# (cell 0 for a secondary coordinate of -Inf, `top` for Inf, none for NaN,
# which no window holds), in increasing position within a cell, and `key`,
# increasing, is cell * (n + 1) + position, for binary search. The cells are
# only a sieve: every point is still tested against its windows, so their
# width changes nothing but speed.
secondaryCells <- function(sorted, width) {
  n <- length(sorted$key)
  # The cells cover the cloud's whole finite secondary range.
  ends <- suppressWarnings(valueRange(sorted$cloud$secondary, finite = TRUE))
  if (!all(is.finite(ends))) ends <- c(0, 0)
  low <- ends[1L]
  high <- ends[2L]
  # At most a million cells, and keys exact as doubles.
  cells <- min(1e6, floor(2^52 / (n + 1)) - 2)
  if (!(is.finite(width) && width > 0)) width <- (high - low) / 1e4
  width <- max(width, (high - low) / cells)
  if (!(is.finite(width) && width > 0)) width <- 1
  index <- list(n = n, low = low, width = width, top = 0L)
  index$top <- as.integer(min(floor((high - low) / width), cells)) + 2L
  # Finite coordinates lie from `low` to `high`, in cells 1 to top - 1.
  # Worked out in blocks, so that no temporary spans the cloud. Where the
  # routine's copy of the secondary coordinate lies in the sorted order, the
  # cells come from it (read in order, where the caller's coordinates would
  # be gathered through the rows): brought back to the caller's units it is
  # off by a few units in the last place, so a point can fall in the cell
  # beside its own only where it lies on a cell's edge, and the windows take
  # in a cell more on either side. Where the coordinates are large against a
  # cell, or their product with the factor overflows or loses digits, the
  # caller's serve.
  factor <- sorted$secondaryFactor
  fromKey <- !is.null(sorted$secondaryKey) && is.finite(factor) && factor > 0 &&
    max(abs(ends)) / width < 2^40 && is.finite(max(abs(ends)) * factor) &&
    width * factor > 2^-900
  cell <- integer(n)
  for (start in seq.int(1L, by = 1e6, length.out = ceiling(n / 1e6))) {
    block <- start:min(n, start + 999999L)
    y <- if (fromKey) sorted$secondaryKey[block] / factor else
      sorted$cloud$secondary[sortedRows(sorted, block)]
    value <- 1 + floor((y - low) / width)
    odd <- which(!is.finite(value))
    if (length(odd)) value[odd] <- cellOf(index, y[odd])
    cell[block] <- as.integer(value)
  }
  # Points of no cell go last, and out.
  missing <- which(is.na(cell))
  cell[missing] <- index$top + 1L
  kept <- n - length(missing)
  index$position <- order(cell, method = "radix")
  if (kept < n) index$position <- index$position[seq_len(kept)]
  # Each entry's key from its cell: the cells in that order are each cell
  # repeated its count (read in order, where a gather through the positions
  # took twice as long).
  counts <- tabulate(cell + 1L, index$top + 2L)
  rm(cell)
  entryCell <- rep.int(seq.int(0L, index$top + 1L), counts)
  index$key <- numeric(kept)
  for (start in seq.int(1L, by = 1e6, length.out = ceiling(kept / 1e6))) {
    block <- start:min(kept, start + 999999L)
    index$key[block] <- entryCell[block] * (n + 1) + index$position[block]
  }
  index
}

# The cell of each secondary coordinate in a secondaryCells() index.
cellOf <- function(index, value) {
  cell <- 1 + floor((value - index$low) / index$width)
  cell[value == -Inf] <- 0
  cell[value == Inf] <- index$top
  as.integer(pmin(pmax(cell, 0), index$top))
}

# A cell width for the windows of secondary ranges `low` to `high`: a
# quarter of their typical height, so that a window's cells hold little
# beyond it.
cellWidth <- function(low, high) {
  height <- high - low
  suppressWarnings(stats::median(height[is.finite(height) & height > 0]) / 4)
}

# For windows of sorted runs `runs` and secondary ranges `low` to `high`
# (in the caller's units), the stretches of `index$position` that hold the
# points of each window's run in the cells its range touches: one entry per
# window and cell, in order of window and cell, with `last` the last entry
# of each window and `pairs` the points each window has to test. The range
# is widened by a cell, and by far more than rounding, on both sides, so
# that no point a window holds on the routine's scale is left out.
nearStretches <- function(index, runs, low, high) {
  k <- length(runs$span)
  widened <- function(value, by) ifelse(is.finite(value), value + by * abs(value), value)
  first <- cellOf(index, widened(low, -1e-12)) - 1L
  last <- cellOf(index, widened(high, 1e-12)) + 1L
  count <- pmax(last - first + 1L, 0L)
  count[is.na(count) | runs$span == 0L] <- 0L
  window <- rep.int(seq_len(k), count)
  base <- (rep.int(first, count) + sequence(count) - 1) * (index$n + 1)
  start <- sortedCount(base + runs$first[window] - 0.5, index$key) + 1L
  end <- sortedCount(base + runs$first[window] + runs$span[window] - 0.5, index$key)
  size <- pmax(end - start + 1L, 0L)
  last <- cumsum(count)
  total <- c(0, cumsum(as.numeric(size)))
  list(window = window, start = start, size = size, last = last,
       pairs = total[last + 1L] - total[c(0L, last[-k]) + 1L])
}

# The (window, sorted position) pairs of the consecutive windows `peaks`,
# by window.
nearPairs <- function(index, stretches, peaks) {
  from <- if (peaks[1L] > 1L) stretches$last[peaks[1L] - 1L] + 1L else 1L
  to <- stretches$last[peaks[length(peaks)]]
  chosen <- seq.int(from, length.out = max(to - from + 1L, 0L))
  size <- stretches$size[chosen]
  list(peak = rep.int(stretches$window[chosen], size),
       position = index$position[rep.int(stretches$start[chosen], size) +
                                   sequence(size) - 1L])
}

# The peak table with its members summarised (and pieces merged unless
# `merge` is FALSE); `sorted` is a sortedCloud(). `secondaryKeyRange`, if
# given, is each box's secondary range on the scale of `sorted$secondaryKey`
# (list(min =, max =)), the scale the routine grew the box on (the secondary
# coordinate times `sorted$secondaryFactor`): points are then tested against
# it there. Brought back to the caller's units, an edge
# that fell on a point's coordinate can round to either side of it, and
# rounds differently in other units, so the members would depend on them.
summarisePeaks <- function(table, sorted, method, parameters, merge = TRUE,
                           secondaryKeyRange = NULL, minMembers = 1L) {
  windows <- memberWindows(table, method, parameters, secondaryKeyRange)
  reach <- memberWindows(table, method, parameters, secondaryKeyRange, share = 1)
  # One index of the cloud by secondary cells serves every pass below.
  sorted$cells <- secondaryCells(sorted, cellWidth(windows$secondaryMin, windows$secondaryMax))
  # Where thresholds lie in the background's tail, its bright points seed
  # most of the routine's peaks. Those with more than one member but no
  # more besides the seed than the background puts in their window on
  # average, plus two of its standard deviations, go before any piece is
  # merged (merging them all would take the most memory); the rest are
  # judged as merged peaks below. A peak of its seed alone may be the tail
  # of a feature, which merging joins to it.
  background <- 0L
  if (minMembers > 1L && nrow(table)) {
    label <- scanMembers(sorted, windows)$label
    count <- tabulate(label, nrow(table))
    expected <- chanceMembers(sorted, windows, label)
    rm(label)
    lone <- count > 1L & count - 1L <= expected + 2 * sqrt(expected)
    background <- sum(lone)
    if (background) {
      table <- table[!lone, , drop = FALSE]
      windows <- windowsAt(windows, !lone)
      reach <- windowsAt(reach, !lone)
    }
  }
  k <- nrow(table)
  group <- seq_len(k)
  persistent <- logical(k)
  traceSpan <- NULL
  if (merge && k > 1L) {
    halfReach <- memberWindows(table, method, parameters, share = nearWidthShare)
    pieces <- featurePieces(table, halfReach, reach, sorted,
                            gap = max(parameters$maxSecondaryStep, 0),
                            persistentSpan = finiteExtent(sorted$cloud$secondary) / 2)
    group <- pieces$group
    persistent <- pieces$persistent
    traceSpan <- pieces$traceSpan
  }
  first <- which(group == seq_len(k))
  row <- match(group, first)
  hull <- list(primaryMin = groupMin(windows$primaryMin, row, length(first)),
               primaryMax = groupMax(windows$primaryMax, row, length(first)),
               secondaryMin = groupMin(windows$secondaryMin, row, length(first)),
               secondaryMax = groupMax(windows$secondaryMax, row, length(first)))
  if (!is.null(windows$secondaryKeyMin)) {
    hull$secondaryKeyMin <- groupMin(windows$secondaryKeyMin, row, length(first))
    hull$secondaryKeyMax <- groupMax(windows$secondaryKeyMax, row, length(first))
  }
  onFaintTrace <- logical(length(first))
  if (!is.null(traceSpan)) {
    # A faint persistent trace reaches beyond its pieces: its peak's window
    # spans all of the trace's points.
    low <- groupMin(traceSpan$min, row, length(first))
    onFaintTrace <- is.finite(low)
    hull$secondaryMin <- pmin(hull$secondaryMin, low)
    hull$secondaryMax <- pmax(hull$secondaryMax, groupMax(traceSpan$max, row, length(first)))
    if (!is.null(hull$secondaryKeyMin)) {
      hull$secondaryKeyMin <- pmin(hull$secondaryKeyMin,
                                   groupMin(traceSpan$keyMin, row, length(first)))
      hull$secondaryKeyMax <- pmax(hull$secondaryKeyMax,
                                   groupMax(traceSpan$keyMax, row, length(first)))
    }
    rm(low)
  }
  hull <- narrowedWindows(sorted, hull, table$primary[first])
  table <- table[first, , drop = FALSE]
  pieces <- tabulate(row, length(first))
  persistent <- persistent[first] | onFaintTrace
  members <- scanMembers(sorted, hull, summarise = TRUE, boxes = table[boxColumns])
  boxedPoints <- members$boxedPoints
  enough <- rep(TRUE, nrow(table))
  if (minMembers > 1L && nrow(table)) {
    few <- fewMemberPeaks(sorted, hull, members, minMembers)
    enough <- few$kept
    members$summary <- few$summary
    rm(few)
    members$label <- NULL
    if (!all(enough)) {
      boxes <- table[boxColumns]
      boxedPoints <- boxedPoints - pointsOnlyIn(sorted, boxes[!enough, , drop = FALSE],
                                                boxes[enough, , drop = FALSE])
    }
  }
  table$boxPoints <- members$boxPoints
  table <- cbind(table, members$summary)
  table$pieces <- pieces
  table$persistent <- persistent
  table <- table[enough, , drop = FALSE]
  hull <- windowsAt(hull, enough)
  if (merge) {
    boxes <- table[boxColumns]
    table <- absorbEmptyPeaks(table, hull, sorted$secondaryFactor)
    # The boxes of absorbed peaks no longer count: their points that lie in
    # no box left are taken off.
    kept <- attr(table, "kept")
    attr(table, "kept") <- NULL
    if (!all(kept)) {
      boxedPoints <- boxedPoints - pointsOnlyIn(sorted, boxes[!kept, , drop = FALSE],
                                                boxes[kept, , drop = FALSE])
    }
  }
  rownames(table) <- NULL
  attr(table, "boxedPoints") <- boxedPoints
  attr(table, "fewMembers") <- c(peaks = background + sum(!enough), minMembers = minMembers)
  table
}

# The windows narrowed along the primary coordinate to the peaks' own
# width. The first windows must be wide, as a seed can lie off its peak's
# centre and the widths are those of the widest peaks; but where peaks
# crowd, what such a window holds beyond its peak is background, as much of
# it as the window is wider than the peak. So each window is centred anew on
# the mean primary coordinate of all the points it holds (whatever other
# windows hold them too, so that no labels are needed: scanMembers() with
# `held`) and reaches `spreads` standard deviations of them to either side,
# never further than its own half-width nor less than `narrowestShare` of it
# (a peak of a few points, or of coordinates that repeat, can show less
# spread than it has); mean and deviation are then taken again over the
# points within that reach, where the background a window holds beyond its
# peak no longer widens them. Three standard deviations hold nearly all of
# a peak's points. The points are not weighted by intensity: the faint
# points of a measured trace scatter further than its bright ones. A window
# still reaches its seed (`seeds`, the primary coordinates of its peak's
# seed), so that the seed stays a member unless an earlier window holds it.
# A window that holds no point, or has no finite width, stays as it is. The
# figures are worked out by the members pass's workers, a chunk of windows
# each, and only they come back.
narrowedWindows <- function(sorted, windows, seeds, spreads = memberSpreads) {
  k <- length(windows$primaryMin)
  if (!k) return(windows)
  half <- (windows$primaryMax - windows$primaryMin) / 2
  middle <- windows$primaryMin + half
  reach <- scanMembers(sorted, windows, summarise = TRUE,
                       figures = narrowedReach(middle, half, spreads, half * narrowestShare),
                       emptySummary = function(k) list(centre = rep(NA_real_, k),
                                                       half = rep(NA_real_, k)),
                       held = TRUE)$summary
  low <- pmin(middle + reach$centre - reach$half, seeds)
  high <- pmax(middle + reach$centre + reach$half, seeds)
  narrowed <- which(is.finite(low) & is.finite(high))
  windows$primaryMin[narrowed] <- low[narrowed]
  windows$primaryMax[narrowed] <- high[narrowed]
  windows
}

# The figures for narrowedWindows() of some windows' members, in a
# scanMembers() summary: each window's new centre, as an offset from its
# `middle`, and half-width. Offsets from the middle keep their digits when
# squared.
narrowedReach <- function(middle, half, spreads, narrowest) {
  function(sorted, peak, position) {
    offset <- primaryAt(sorted, position) - middle[peak]
    ids <- unique(peak)
    slot <- match(peak, ids)
    centre <- numeric(length(ids))
    reach <- half[ids]
    for (round in 1:2) {
      within <- which(abs(offset - centre[slot]) <= reach[slot])
      sums <- rowsum(cbind(1, offset[within], offset[within]^2), slot[within],
                     reorder = FALSE)
      held <- as.integer(rownames(sums))
      centre[held] <- sums[, 2L] / sums[, 1L]
      spread <- sqrt(pmax(sums[, 3L] / sums[, 1L] - centre[held]^2, 0))
      reach[held] <- pmax(pmin(spreads * spread, reach[held]), narrowest[ids[held]])
    }
    list(peak = ids, centre = centre, half = reach)
  }
}

memberSpreads <- 3
narrowestShare <- 0.25

# Peaks with some members, but fewer than `minMembers` or no more besides
# their seed than the background would put in their window, are bright
# points of the background, not peaks: they are left out, and their members
# go to the first later window that holds them (no earlier one does, or the
# point would be its member), which may leave further peaks with too few.
# Members only grow when peaks go, so this ends. The background's count in
# a window is taken as Poisson, with the mean of chanceMembers() from the
# points that `members` (scanMembers() of the windows) leaves to no peak; a
# peak needs more than all but 5 % of such windows would hold over all the
# windows tested, so that a cloud of many windows keeps no more background
# peaks than a small one. Gives `kept` and the member summary, in which the
# peaks that took in points are summarised again, as scanMembers() would.
fewMemberPeaks <- function(sorted, windows, members, minMembers) {
  k <- length(windows$primaryMin)
  summary <- members$summary
  chance <- stats::qpois(0.05 / k, chanceMembers(sorted, windows, members$label),
                         lower.tail = FALSE)
  # Only points that are members change hands: their positions and peaks,
  # without a copy of the labels of the whole cloud.
  labelled <- which(members$label > 0L)
  peakOf <- members$label[labelled]
  count <- summary$members
  kept <- rep(TRUE, k)
  gained <- logical(k)
  repeat {
    few <- kept & count > 0L & (count < minMembers | count - 1L <= chance)
    if (!any(few)) break
    kept[few] <- FALSE
    freed <- which(peakOf > 0L)
    freed <- freed[few[peakOf[freed]]]
    peakOf[freed] <- 0L
    count[few] <- 0L
    if (!length(freed)) next
    # Every kept window is looked at: only later ones can hold these points.
    keptWindows <- which(kept)
    owner <- scanMembers(sortedSubset(sorted, labelled[freed]),
                         windowsAt(windows, keptWindows))$label
    taken <- owner > 0L
    owner <- keptWindows[owner[taken]]
    peakOf[freed[taken]] <- owner
    count <- count + tabulate(owner, k)
    gained[owner] <- TRUE
  }
  summary$members <- count
  if (any(gained & kept)) {
    again <- which(peakOf > 0L)
    again <- again[gained[peakOf[again]]]
    summary <- withFigures(summary, memberFigures(sorted, peakOf[again], labelled[again]))
  }
  list(kept = kept, summary = summary)
}

# Why a search whose routine found peaks reports none: all were left out.
leftOutReason <- function(table) {
  few <- attr(table, "fewMembers", exact = TRUE)
  sprintf(paste("the %s found had fewer than %s or no more than the background",
                "around them (`minMembers = 1` keeps them)"),
          plural(few[["peaks"]], "peak"), plural(few[["minMembers"]], "member"))
}

# How many background points fall in each window on average: the window's
# share, by area, of the points that no window holds (`label` 0, by sorted
# position) in a strip of the primary coordinate 21 windows wide around it,
# over the cloud's secondary extent.
chanceMembers <- function(sorted, windows, label) {
  width <- windows$primaryMax - windows$primaryMin
  centre <- windows$primaryMin + width / 2
  runs <- sortedRuns(sorted, centre - 10.5 * width, centre + 10.5 * width)
  # Background points up to each sorted position.
  background <- cumsum(label == 0L)
  strip <- numeric(length(width))
  has <- which(runs$span > 0L)
  before <- runs$first[has] - 1L
  below <- numeric(length(has))
  below[before > 0L] <- background[before[before > 0L]]
  strip[has] <- background[before + runs$span[has]] - below
  share <- (windows$secondaryMax - windows$secondaryMin) / finiteExtent(sorted$cloud$secondary)
  share[!is.finite(share) | share > 1] <- 1
  chance <- strip / 21 * share
  chance[is.na(chance)] <- 0
  chance
}

# A peak all of whose window's points belong to earlier peaks is a piece of
# the earlier peak whose window holds its seed: it is dropped and counted
# among that peak's pieces. Windows with their secondary range on the
# routine's scale hold the seeds there: `secondaryFactor` takes them to it.
absorbEmptyPeaks <- function(table, windows, secondaryFactor = 1) {
  empty <- which(table$members == 0L)
  if (!length(empty)) return(structure(table, kept = rep(TRUE, nrow(table))))
  # Only the empty peaks' seeds are looked up.
  primary <- table$primary[empty]
  byPrimary <- order(primary, method = "radix")
  seeds <- sortedCloud(list(primary = primary, secondary = table$secondary[empty]),
                       primary[byPrimary], byPrimary, secondaryFactor = secondaryFactor)
  owner <- integer(length(empty))
  owner[byPrimary] <- scanMembers(seeds, windows)$label
  # A seed in no earlier window (one that is not a point of the cloud, say)
  # stays a peak of its own.
  absorbed <- owner > 0L & owner < empty
  ownerOf <- seq_len(nrow(table))
  ownerOf[empty[absorbed]] <- owner[absorbed]
  repeat {
    further <- ownerOf[ownerOf]
    if (identical(further, ownerOf)) break
    ownerOf <- further
  }
  kept <- ownerOf == seq_len(nrow(table))
  # The absorbed peaks' pieces and persistence go to their owners.
  moved <- which(!kept)
  if (length(moved)) {
    sums <- rowsum(cbind(table$pieces[moved], table$persistent[moved]), ownerOf[moved])
    owners <- as.integer(rownames(sums))
    table$pieces[owners] <- table$pieces[owners] + as.integer(sums[, 1L])
    table$persistent[owners] <- table$persistent[owners] | sums[, 2L] > 0
  }
  structure(table[kept, , drop = FALSE], kept = kept)
}

# How many points lie in one of the boxes `some` and in none of `others`:
# those of `some` (a few, so a short pass) are looked up among `others`.
pointsOnlyIn <- function(sorted, some, others) {
  inSome <- which(scanMembers(sorted, some)$label > 0L)
  if (!length(inSome)) return(0L)
  sum(scanMembers(sortedSubset(sorted, inSome), others)$label == 0L)
}

# The extent of the finite values, without a copy of them.
finiteExtent <- function(values) {
  extent <- suppressWarnings(diff(valueRange(values, finite = TRUE)))
  if (is.finite(extent)) extent else 0
}

# range(values), with `finite` of the finite ones, without range()'s copy of
# the values (a tenth of its time on millions of points): min() and max()
# read them in place, and only where one of those is not finite are the
# values filtered.
valueRange <- function(values, finite = FALSE) {
  ends <- c(min(values), max(values))
  if (finite && !all(is.finite(ends))) ends <- range(values, finite = TRUE)
  ends
}

groupMin <- function(value, row, count) {
  result <- rep(Inf, count)
  # Most groups hold one value, which is their minimum: only the others are
  # ordered.
  members <- tabulate(row, count)[row]
  single <- !is.na(members) & members == 1L
  result[row[single]] <- value[single]
  shared <- which(!single)
  row <- row[shared]
  value <- value[shared]
  o <- order(row, value, method = "radix")
  keep <- !duplicated(row[o])
  result[row[o][keep]] <- value[o][keep]
  result
}

groupMax <- function(value, row, count) -groupMin(-value, row, count)

# Which peaks are pieces of one feature: `group` gives each peak the index of
# the first peak of its feature, `persistent` marks the peaks of persistent
# traces. `halfReach` are the windows of half the reach, `windows` those of
# the whole reach.
featurePieces <- function(table, halfReach, windows, sorted, gap, persistentSpan) {
  k <- nrow(table)
  # Candidates: the peaks whose windows overlap along the primary
  # coordinate. In order of their start, the windows overlapping one that
  # start after it are those that start before its own end.
  byPrimary <- order(windows$primaryMin, method = "radix")
  low <- windows$primaryMin[byPrimary]
  upper <- findInterval(windows$primaryMax[byPrimary], low)
  upper[is.na(upper)] <- 0L
  count <- pmax(upper - seq_len(k), 0L)
  a <- rep.int(seq_len(k), count)
  b <- a + sequence(count)
  a <- byPrimary[a]
  b <- byPrimary[b]
  overlapping <- windows$primaryMin[b] <= windows$primaryMax[a]
  touching <- pmax(windows$secondaryMin[a], windows$secondaryMin[b]) -
    pmin(windows$secondaryMax[a], windows$secondaryMax[b]) <= gap
  keep <- which(overlapping & touching)
  pairA <- pmin(a[keep], b[keep])
  b <- pmax(a[keep], b[keep])
  a <- pairA
  # Pieces along one primary window, however far apart along the secondary
  # coordinate: a weak trace present all along comes in pieces with long
  # gaps where its points thin out.
  trace <- primaryRuns(windows)
  traces <- gappedTraces(trace, windows, sorted, persistentSpan,
                         max(gap, .Machine$double.xmin))
  gapped <- traces$persistent
  # Persistent chains are followed over pieces whose seeds lie within one
  # reach of each other (overlapping windows of half the reach): a
  # neighbouring ion's piece that touches a trace from further away then
  # neither joins its chain nor keeps its windows from sharing a primary
  # coordinate.
  near <- halfReach$primaryMin[b] <= halfReach$primaryMax[a] &
    halfReach$primaryMin[a] <= halfReach$primaryMax[b]
  persistent <- gapped | persistentChains(k, a[near], b[near], windows, persistentSpan)
  # Touching pieces join unless a valley parts them, those of a persistent
  # trace whatever its valleys; the pieces of a persistent trace of gapped
  # pieces all join its first piece.
  separate <- !persistent[a]
  valley <- separate
  valley[separate] <- clearValley(a[separate], b[separate], table, windows,
                                  sorted, max(gap, .Machine$double.xmin))
  joined <- which(!valley)
  onTrace <- which(gapped)
  first <- match(trace, trace)
  group <- connectedGroups(k, c(a[joined], first[onTrace]), c(b[joined], onTrace))
  # A feature lies at one primary coordinate: where peaks crowd, touching
  # pieces of neighbouring peaks chain up window to window and drift along
  # it. In a group whose windows share no primary coordinate only pieces
  # whose seeds lie within one reach of each other (windows of half the
  # reach that overlap) stay joined.
  drifting <- (groupMax(windows$primaryMin, group, k) >
                 groupMin(windows$primaryMax, group, k))[group]
  if (any(drifting[a[joined]])) {
    joined <- joined[!drifting[a[joined]] | near[joined]]
    group <- connectedGroups(k, c(a[joined], first[onTrace]), c(b[joined], onTrace))
  }
  list(group = group, persistent = persistent, traceSpan = traces$span)
}

# Which peaks lie on a persistent trace: a chain of pieces joined by the
# edges a--b with at least three pieces that spans at least `persistentSpan`
# along the secondary coordinate and whose windows all share a primary
# coordinate. A trace is one ion at one primary coordinate; where peaks
# crowd, pieces of neighbouring peaks chain up window to window, drifting
# along the primary coordinate, and such a chain is no trace.
persistentChains <- function(k, a, b, windows, persistentSpan) {
  if (!length(a)) return(logical(k))
  chain <- connectedGroups(k, a, b)
  span <- groupMax(windows$secondaryMax, chain, k) - groupMin(windows$secondaryMin, chain, k)
  shared <- groupMax(windows$primaryMin, chain, k) <= groupMin(windows$primaryMax, chain, k)
  (span >= persistentSpan & tabulate(chain, k) >= 3L & shared)[chain]
}

# The windows in runs along the primary coordinate: in order of their
# primary start, a window starts a run when it starts after every earlier
# window has ended, so a run is a chain of overlapping windows (however far
# apart along the secondary coordinate). Gives each window its run's number.
primaryRuns <- function(windows) {
  k <- length(windows$primaryMin)
  o <- order(windows$primaryMin, windows$primaryMax, method = "radix")
  low <- windows$primaryMin[o]
  high <- windows$primaryMax[o]
  # A window without both ends (none is expected) is a run of its own.
  unknown <- is.na(low) | is.na(high)
  high[unknown] <- -Inf
  reach <- cummax(high)
  run <- cumsum(c(TRUE, unknown[-1L] | low[-1L] > reach[-k]))[seq_len(k)]
  run[o] <- run
  run
}

# Which peaks lie on a persistent trace of gapped pieces: a run of windows
# (`trace`, from primaryRuns()) with at least three pieces, whose windows
# all share a primary coordinate (one trace, not neighbouring traces linked
# window to window), that spans at least `persistentSpan` along the
# secondary coordinate, and where the window the pieces share, over that
# span, holds a point in at least half of the bins of `binWidth`. A weak
# trace thins out but stays; separate peaks that happen to line up have
# only background between them.
#
# A faint trace can rise above the threshold in only one or two places, or
# in pieces that span less than `persistentSpan`, while its points stay all
# run long. So is any other run whose shared window, over the cloud's whole
# secondary range, holds points that span at least `persistentSpan` and
# fill at least half of the bins over their span, provided it holds at
# least three times as many points as the windows of its width beside it
# on either side (on average): where the background alone fills the bins,
# as where peaks crowd, no window stands out of it. Such a trace reaches
# beyond its pieces, so its peak's members take in its whole span: `span`
# gives each peak the secondary extent of its trace's points (in the
# caller's units, and as `keyMin`, `keyMax` on the scale of
# `sorted$secondaryKey`), Inf to -Inf where the peak is on no such trace.
gappedTraces <- function(trace, windows, sorted, persistentSpan, binWidth) {
  runs <- max(c(trace, 0L))
  low <- groupMin(windows$secondaryMin, trace, runs)
  high <- groupMax(windows$secondaryMax, trace, runs)
  sharedLow <- groupMax(windows$primaryMin, trace, runs)
  sharedHigh <- groupMin(windows$primaryMax, trace, runs)
  oneTrace <- sharedLow <= sharedHigh
  candidate <- which(tabulate(trace, runs) >= 3L & high - low >= persistentSpan & oneTrace)
  persistent <- logical(runs)
  if (length(candidate)) {
    shared <- list(primaryMin = sharedLow[candidate], primaryMax = sharedHigh[candidate],
                   secondaryMin = low[candidate], secondaryMax = high[candidate])
    occupied <- occupiedBins(sorted, shared, binWidth)
    persistent[candidate] <- occupied$filled >= occupied$bins / 2
  }
  span <- list(min = rep(Inf, runs), max = rep(-Inf, runs),
               keyMin = rep(Inf, runs), keyMax = rep(-Inf, runs))
  ends <- suppressWarnings(valueRange(sorted$cloud$secondary, finite = TRUE))
  faint <- which(!persistent & oneTrace)
  # A cloud of one secondary coordinate has no run for a trace to last.
  if (length(faint) && all(is.finite(ends)) && persistentSpan > 0) {
    # Cheap counts first: the points each window holds along the whole
    # secondary range are one run of the sorted cloud.
    width <- sharedHigh[faint] - sharedLow[faint]
    holds <- function(shift) {
      sortedRuns(sorted, sharedLow[faint] + shift, sharedHigh[faint] + shift)$span
    }
    count <- holds(0)
    beside <- (holds(-2 * width) + holds(2 * width)) / 2
    faint <- faint[count >= persistentSpan / binWidth / 2 & count >= 3 * pmax(beside, 1)]
  } else {
    faint <- integer()
  }
  if (length(faint)) {
    shared <- list(primaryMin = sharedLow[faint], primaryMax = sharedHigh[faint],
                   secondaryMin = rep(ends[1L], length(faint)),
                   secondaryMax = rep(ends[2L], length(faint)))
    occupied <- occupiedBins(sorted, shared, binWidth, spanned = TRUE)
    stays <- occupied$high - occupied$low >= persistentSpan &
      occupied$filled >= occupied$spannedBins / 2
    stays[is.na(stays)] <- FALSE
    faint <- faint[stays]
    persistent[faint] <- TRUE
    span$min[faint] <- occupied$low[stays]
    span$max[faint] <- occupied$high[stays]
    span$keyMin[faint] <- occupied$keyLow[stays]
    span$keyMax[faint] <- occupied$keyHigh[stays]
  }
  list(persistent = persistent[trace], span = lapply(span, function(values) values[trace]))
}

# How many of the bins of `binWidth` over each window's secondary range
# hold a point of the window (`filled`, of `bins`). With `spanned`, also
# the secondary extent of each window's points (`low`, `high`, and `keyLow`,
# `keyHigh` on the scale of `sorted$secondaryKey`) and the bins over that
# extent (`spannedBins`), of which the filled ones are all part.
occupiedBins <- function(sorted, windows, binWidth, spanned = FALSE) {
  count <- length(windows$primaryMin)
  label <- scanMembers(sorted, windows)$label
  held <- which(label > 0L)
  owner <- label[held]
  rm(label)
  y <- sorted$cloud$secondary[sortedRows(sorted, held)]
  bins <- floor((windows$secondaryMax - windows$secondaryMin) / binWidth) + 1
  bin <- pmin(floor((y - windows$secondaryMin[owner]) / binWidth), bins[owner] - 1)
  # Each window's bins in one vector of cells, marked where a point lies.
  offset <- c(0, cumsum(bins))[seq_len(count)]
  filled <- tabulate(offset[owner] + bin + 1, sum(bins)) > 0L
  result <- list(bins = bins,
                 filled = tabulate(rep.int(seq_len(count), bins)[filled], count))
  if (spanned) {
    # The same product as the routine's copy of the secondary coordinate.
    key <- if (is.null(sorted$secondaryKey)) y * sorted$secondaryFactor else
      sorted$secondaryKey[held]
    result$low <- groupMin(y, owner, count)
    result$high <- groupMax(y, owner, count)
    result$keyLow <- groupMin(key, owner, count)
    result$keyHigh <- groupMax(key, owner, count)
    result$spannedBins <- groupMax(bin, owner, count) - groupMin(bin, owner, count) + 1
  }
  result
}

# For each node, the smallest node connected to it by the edges a--b.
# Each round hooks the larger group of every edge whose ends still differ
# onto the smaller one, then follows groups to their roots: every group
# that has a smaller neighbour is hooked, so the groups shrink by a share in
# each round, and a chain of pieces along a whole run takes a few dozen
# rounds rather than one round per link. Groups only ever fall to a smaller
# node of the same component, so each ends at its component's smallest.
connectedGroups <- function(k, a, b) {
  group <- seq_len(k)
  repeat {
    lowEnd <- group[a]
    highEnd <- group[b]
    apart <- which(lowEnd != highEnd)
    if (!length(apart)) return(group)
    smaller <- pmin(lowEnd[apart], highEnd[apart])
    larger <- pmax(lowEnd[apart], highEnd[apart])
    # Every group here is a root, so the hook keeps each group a node of its
    # component at or below its own; where a root gets several hooks, any
    # one serves.
    group[larger] <- smaller
    repeat {
      next_ <- group[group]
      if (identical(next_, group)) break
      group <- next_
    }
    a <- a[apart]
    b <- b[apart]
  }
}

# Whether the intensity between the seeds of peaks a and b (vectors of
# pairs) shows a clear valley, along the trace the two make: the points in
# either primary window, from one seed's secondary coordinate to the
# other's, in bins of `binWidth`.
clearValley <- function(a, b, table, windows, sorted, binWidth,
                        workers = workerCount(), chunkPoints = NULL) {
  pairs <- length(a)
  valley <- logical(pairs)
  if (!pairs) return(valley)
  primaryLow <- pmin(windows$primaryMin[a], windows$primaryMin[b])
  primaryHigh <- pmax(windows$primaryMax[a], windows$primaryMax[b])
  low <- pmin(table$secondary[a], table$secondary[b])
  high <- pmax(table$secondary[a], table$secondary[b])
  bins <- floor((high - low) / binWidth) + 1
  # A valley needs a bin between the two ends: pairs of fewer than three
  # bins have none, and their points need not be looked at.
  runs <- sortedRuns(sorted, primaryLow, primaryHigh)
  runs$span[!(bins >= 3)] <- 0L
  index <- sorted$cells
  if (is.null(index)) index <- secondaryCells(sorted, cellWidth(low, high))
  stretches <- nearStretches(index, runs, low, high)
  # Pairs in chunks whose points to test number about `chunkPoints`, as in
  # scanMembers(); each chunk's pairs are decided on their own, so the
  # chunks go to the worker processes.
  total <- cumsum(stretches$pairs)
  if (is.null(chunkPoints)) {
    chunkPoints <- jobPoints(total[pairs], workers, length(sorted$cloud$primary))
  }
  chunk <- total %/% chunkPoints
  pairValleys <- function(chosen) {
    found <- logical(length(chosen))
    near <- nearPairs(index, stretches, chosen)
    pair <- near$peak
    position <- near$position
    row <- sortedRows(sorted, position)
    x <- primaryAt(sorted, position, row)
    y <- sorted$cloud$secondary[row]
    keep <- which(x >= primaryLow[pair] & x <= primaryHigh[pair] &
                    y >= low[pair] & y <= high[pair])
    pair <- match(pair[keep], chosen)
    intensity <- sorted$cloud$intensity[row[keep]]
    chunkBins <- bins[chosen]
    bin <- pmin(floor((y[keep] - low[chosen][pair]) / binWidth), chunkBins[pair] - 1)
    # The largest intensity of every bin of every pair; empty bins stay 0.
    offset <- c(0, cumsum(chunkBins))[seq_along(chosen)]
    profile <- numeric(sum(chunkBins))
    cell <- offset[pair] + bin + 1
    o <- order(cell, intensity, method = "radix")
    last <- !duplicated(cell[o], fromLast = TRUE)
    profile[cell[o][last]] <- intensity[o][last]
    # A valley needs a bin between the two ends lower than half the lower end.
    inner <- which(chunkBins >= 3)
    if (!length(inner)) return(found)
    ends <- pmin(profile[offset[inner] + 1], profile[offset[inner] + chunkBins[inner]])
    innerCount <- chunkBins[inner] - 2
    owner <- rep.int(seq_along(inner), innerCount)
    deepest <- groupMin(profile[offset[inner][owner] + 1 + sequence(innerCount)], owner,
                        length(inner))
    found[inner] <- deepest < ends / 2
    found
  }
  jobs <- unname(split(seq_len(pairs), chunk))
  for (round in workerRounds(jobs, workers, smallResultJobsPerWorker)) {
    found <- workerMap(round, pairValleys, workers)
    for (part in seq_along(round)) valley[round[[part]]] <- found[[part]]
  }
  valley
}

# One pass over the sorted cloud: each point is given the first window (by
# index) that holds it, edges included, and with `summarise` each window's
# members are summarised. The points of a window along the primary
# coordinate are one run of the sorted order; windows are taken in chunks of
# consecutive ones whose runs together hold about `chunkPoints` points (see
# jobPoints()), so that memory stays bounded however much they overlap. The chunks are worked
# on by the worker processes (see workerMap()): each finds, for the points of
# its windows, the first of its windows that holds them, and this process
# takes the chunks in order, so that a point keeps the label of the earliest
# chunk; with the labels known, each chunk summarises the members its
# windows won. Neither step depends on how the chunks are cut or shared out.
# With `boxes` (one per window) their point counts come from the same pass.
# `label` is by sorted position. The summary is that of memberFigures(), or
# of another `figures(sorted, peak, position)` (members by window, then by
# their order in the index) with the columns of `emptySummary(k)`. With
# `held`, no point is labelled: each window's figures are of every point it
# holds, whatever other windows hold it too, worked out by the workers alone.
scanMembers <- function(sorted, windows, summarise = FALSE, boxes = NULL,
                        workers = workerCount(), chunkPoints = NULL,
                        figures = memberFigures, emptySummary = emptyMemberSummary,
                        held = FALSE) {
  n <- length(sorted$key)
  k <- length(windows$primaryMin)
  boxPoints <- if (!is.null(boxes)) integer(k)
  # Which points some box holds, a byte each, and how many: counted as they
  # are first marked, so that no pass over all points is needed at the end.
  boxed <- if (!is.null(boxes)) raw(n)
  boxedCount <- 0L
  summary <- if (summarise) emptySummary(k)
  # The boxes are counted in the same pass, so the pass covers both.
  scanned <- if (is.null(boxes)) windows else {
    list(primaryMin = pmin(windows$primaryMin, boxes$primaryMin),
         primaryMax = pmax(windows$primaryMax, boxes$primaryMax),
         secondaryMin = pmin(windows$secondaryMin, boxes$secondaryMin),
         secondaryMax = pmax(windows$secondaryMax, boxes$secondaryMax))
  }
  runs <- sortedRuns(sorted, scanned$primaryMin, scanned$primaryMax)
  # Windows with their secondary range on the key's scale are tested there.
  onKey <- !is.null(windows$secondaryKeyMin)
  secondaryLow <- scanned$secondaryMin
  secondaryHigh <- scanned$secondaryMax
  if (onKey) {
    secondaryLow <- pmin(secondaryLow, windows$secondaryKeyMin / sorted$secondaryFactor)
    secondaryHigh <- pmax(secondaryHigh, windows$secondaryKeyMax / sorted$secondaryFactor)
  }
  index <- sorted$cells
  if (is.null(index)) index <- secondaryCells(sorted, cellWidth(secondaryLow, secondaryHigh))
  stretches <- nearStretches(index, runs, secondaryLow, secondaryHigh)
  total <- cumsum(stretches$pairs)
  if (is.null(chunkPoints)) {
    chunkPoints <- jobPoints(if (k) total[k] else 0, workers, length(sorted$cloud$primary))
  }
  chunk <- total %/% chunkPoints
  chunkStart <- which(c(TRUE, chunk[-1L] != chunk[-k]))
  chunkEnd <- c(chunkStart[-1L] - 1L, k)
  parts <- seq_along(chunkStart)[n > 0L & k > 0L]
  parts <- parts[vapply(parts, function(part) {
    any(stretches$pairs[chunkStart[part]:chunkEnd[part]] > 0)
  }, logical(1))]

  # Which of the (window, position) pairs `peak`, `position` lie in their
  # window; `row`, `x` and `y` are the points' rows and coordinates.
  windowHolds <- function(peak, position, row = sortedRows(sorted, position),
                          x = primaryAt(sorted, position, row),
                          y = sorted$cloud$secondary[row]) {
    if (onKey) {
      # The same product as the routine's copy of the secondary coordinate.
      key <- if (is.null(sorted$secondaryKey)) y * sorted$secondaryFactor else
        sorted$secondaryKey[position]
      which(x >= windows$primaryMin[peak] & x <= windows$primaryMax[peak] &
              key >= windows$secondaryKeyMin[peak] & key <= windows$secondaryKeyMax[peak])
    } else {
      which(x >= windows$primaryMin[peak] & x <= windows$primaryMax[peak] &
              y >= windows$secondaryMin[peak] & y <= windows$secondaryMax[peak])
    }
  }
  # The summary from each chunk's figures, in chunk order. The columns are
  # filled here rather than through withFigures(): a function's copy of the
  # summary would copy every column for each chunk, which at 10^8 points
  # (354 chunks, 1.1 million peaks) took 11 of the members pass's 25 s.
  # Even a copy per round of chunks made peakRegions() there 111 s
  # instead of 100, on its millions of windows.
  summariseChunks <- function(chunkFigures) {
    for (round in workerRounds(parts, workers, smallResultJobsPerWorker)) {
      for (found in workerMap(round, chunkFigures, workers)) {
        if (!length(found$peak)) next
        for (column in names(summary)) summary[[column]][found$peak] <- found[[column]]
      }
    }
    as.data.frame(summary)
  }
  if (held) {
    return(list(summary = summariseChunks(function(part) {
      pairs <- nearPairs(index, stretches, chunkStart[part]:chunkEnd[part])
      inside <- windowHolds(pairs$peak, pairs$position)
      if (!length(inside)) return(list(peak = integer()))
      figures(sorted, pairs$peak[inside], pairs$position[inside])
    })))
  }
  label <- integer(n)

  # The first window of a chunk that holds each point near it, and the
  # chunk's box counts.
  chunkMembers <- function(part) {
    peaks <- chunkStart[part]:chunkEnd[part]
    pairs <- nearPairs(index, stretches, peaks)
    # The pairs come by window; in order of position, those of one point
    # keep that order (the order is stable), so a point's first pair is its
    # first window. Hashing positions in order is many times faster than in
    # the windows' order, and in that order the positions also go out.
    byPosition <- order(pairs$position, method = "radix")
    peak <- pairs$peak[byPosition]
    position <- pairs$position[byPosition]
    rm(pairs, byPosition)
    row <- sortedRows(sorted, position)
    x <- primaryAt(sorted, position, row)
    y <- sorted$cloud$secondary[row]
    counts <- boxedPositions <- NULL
    if (!is.null(boxes)) {
      inBox <- which(x >= boxes$primaryMin[peak] & x <= boxes$primaryMax[peak] &
                       y >= boxes$secondaryMin[peak] & y <= boxes$secondaryMax[peak])
      counts <- tabulate(peak[inBox] - peaks[1L] + 1L, length(peaks))
      boxedPositions <- position[inBox]
      boxedPositions <- boxedPositions[!duplicated(boxedPositions)]
    }
    inside <- windowHolds(peak, position, row, x, y)
    peak <- peak[inside]
    position <- position[inside]
    first <- !duplicated(position)
    list(peaks = peaks, peak = peak[first], position = position[first],
         boxPoints = counts, boxed = boxedPositions)
  }
  for (round in workerRounds(parts, workers)) {
    for (found in workerMap(round, chunkMembers, workers)) {
      # Earlier chunks hold smaller indices, so their labels stand.
      free <- label[found$position] == 0L
      label[found$position[free]] <- found$peak[free]
      if (!is.null(boxes)) {
        boxPoints[found$peaks] <- found$boxPoints
        fresh <- found$boxed[boxed[found$boxed] == as.raw(0L)]
        boxed[fresh] <- as.raw(1L)
        boxedCount <- boxedCount + length(fresh)
      }
    }
  }

  # The members each window won, summarised: those near it that carry its
  # label, in primary order.
  chunkSummary <- function(part) {
    pairs <- nearPairs(index, stretches, chunkStart[part]:chunkEnd[part])
    won <- which(label[pairs$position] == pairs$peak)
    if (!length(won)) return(list(peak = integer()))
    figures(sorted, pairs$peak[won], pairs$position[won])
  }
  if (summarise) summary <- summariseChunks(chunkSummary)
  list(label = label, boxPoints = boxPoints,
       boxedPoints = if (!is.null(boxes)) boxedCount, summary = summary)
}

# The summary columns (a list, one vector per window) with the `figures`
# of some windows (`figures$peak`) put in.
withFigures <- function(summary, figures) {
  if (!length(figures$peak)) return(summary)
  for (column in names(summary)) summary[[column]][figures$peak] <- figures[[column]]
  summary
}

boxColumns <- c("primaryMin", "primaryMax", "secondaryMin", "secondaryMax")

memberColumns <- c("members", "centroidPrimary", "centroidSecondary", "apexPrimary",
                   "apexSecondary", "area", "memberPrimaryMin", "memberPrimaryMax",
                   "memberSecondaryMin", "memberSecondaryMax")

emptyMemberSummary <- function(k) {
  summary <- rep(list(rep(NA_real_, k)), length(memberColumns))
  names(summary) <- memberColumns
  summary$members <- integer(k)
  summary
}

# The figures of the members at sorted `position`s of the windows `peak`,
# taken in order of window, then of position.
memberFigures <- function(sorted, peak, position) {
  won <- order(peak, position, method = "radix")
  row <- sortedRows(sorted, position[won])
  summariseMembers(peak[won], primaryAt(sorted, position[won], row),
                   sorted$cloud$secondary[row], sorted$cloud$intensity[row])
}

# The members of some windows: `window` (non-decreasing) and the members'
# coordinates and intensities, in primary order within a window. Gives the
# windows present (`peak`) and their figures.
summariseMembers <- function(window, x, y, v) {
  # The last member of each window (duplicated() on sorted values is
  # faster than comparing shifted copies).
  ends <- which(!duplicated(window, fromLast = TRUE))
  starts <- c(1L, ends[-length(ends)] + 1L)
  sums <- rowsum(cbind(v, v * x, v * y), window, reorder = FALSE)
  count <- ends - starts + 1L
  # Without intensity, the centroid is the members' mean.
  weighted <- sums[, 1L] > 0
  if (!all(weighted)) {
    plain <- rowsum(cbind(x, y), window, reorder = FALSE)
    sums[!weighted, 2:3] <- plain[!weighted, ]
    sums[!weighted, 1L] <- count[!weighted]
  }
  bySecondary <- order(window, y, method = "radix")
  apex <- order(window, -v, method = "radix")[starts]
  list(peak = window[ends], members = count,
       centroidPrimary = sums[, 2L] / sums[, 1L],
       centroidSecondary = sums[, 3L] / sums[, 1L],
       apexPrimary = x[apex], apexSecondary = y[apex],
       area = ifelse(weighted, sums[, 1L], 0),
       memberPrimaryMin = x[starts], memberPrimaryMax = x[ends],
       memberSecondaryMin = y[bySecondary[starts]],
       memberSecondaryMax = y[bySecondary[ends]])
}
