# The points that make up each peak, and the merging of peaks that are
# pieces of one feature.
#
# Membership. Each peak has a window: along the primary coordinate the
# seed's coordinate less and plus the peak's primary width (the kernel's
# half-width on the root scale for densityPeaks(), `maxPrimaryRadius` for
# peakRegions()); along the secondary coordinate the box's range. The
# routine's primary extents do not serve: they count only what the region's
# primary sides claimed, so a peak narrower than the primary step has a box
# of width 0 there, while a region can also reach far into the background
# beside its peak. The window gives every peak the width of a peak. A point belongs to the first peak, in the order of the table, whose
# window holds it (edges included).
# The members' extent is a box inside the
# window, so labelling the points by the first member extent that holds them
# gives the same labels: peakLabels() does that, and so needs nothing but
# the table.
#
# Merging. Two peaks are pieces of one feature when their seeds are no
# further apart along the primary coordinate than their widths reach (their
# windows overlap), their windows touch or overlap along the secondary
# coordinate (a gap of at most the secondary growth step) and the intensity
# between the two seeds shows no clear valley: the profile of the largest
# intensity per bin of one secondary step never falls below half of the
# lower of its two end bins. A chain of at least three touching pieces that
# spans at least half of the cloud's secondary range is a persistent trace (an ion
# present in most scans, say) and becomes one peak whatever its valleys.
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
# line up at one primary coordinate have only background between them.

# The membership windows of the routine's peaks, in the caller's units.
memberWindows <- function(table, method, parameters, secondaryKeyRange = NULL) {
  if (identical(method, "densityPeaks")) {
    m <- parameters$transformPower
    width <- parameters$primaryHalfWidth
    root <- table$primary^(1 / m)
    low <- pmax(root - width, 0)^m
    high <- (root + width)^m
  } else {
    width <- parameters$maxPrimaryRadius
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
  o <- order(values, method = "radix")
  count <- integer(length(values))
  count[o] <- findInterval(values[o], key, left.open = left.open)
  count
}

sortedRows <- function(sorted, position) {
  if (is.null(sorted$rows)) position else sorted$rows[position]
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
                           secondaryKeyRange = NULL) {
  windows <- memberWindows(table, method, parameters, secondaryKeyRange)
  k <- nrow(table)
  group <- seq_len(k)
  persistent <- logical(k)
  if (merge && k > 1L) {
    pieces <- featurePieces(table, windows, sorted,
                            gap = max(parameters$maxSecondaryStep, 0),
                            persistentSpan = finiteExtent(sorted$cloud$secondary) / 2)
    group <- pieces$group
    persistent <- pieces$persistent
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
  table <- table[first, , drop = FALSE]
  members <- scanMembers(sorted, hull, summarise = TRUE,
                         boxes = table[c("primaryMin", "primaryMax",
                                         "secondaryMin", "secondaryMax")])
  table$boxPoints <- members$boxPoints
  table <- cbind(table, members$summary)
  table$pieces <- tabulate(row, length(first))
  table$persistent <- persistent[first]
  boxedPoints <- members$boxedPoints
  if (merge) {
    rows <- nrow(table)
    table <- absorbEmptyPeaks(table, hull)
    # The boxes of absorbed peaks no longer count; the boxes are small, so
    # counting the points of those left is a short pass.
    if (nrow(table) < rows) {
      boxes <- table[c("primaryMin", "primaryMax", "secondaryMin", "secondaryMax")]
      boxedPoints <- sum(scanMembers(sorted, boxes)$label > 0L)
    }
  }
  rownames(table) <- NULL
  attr(table, "boxedPoints") <- boxedPoints
  table
}

# A peak all of whose window's points belong to earlier peaks is a piece of
# the earlier peak whose window holds its seed: it is dropped and counted
# among that peak's pieces.
absorbEmptyPeaks <- function(table, windows) {
  empty <- which(table$members == 0L)
  if (!length(empty)) return(table)
  byPrimary <- order(table$primary, method = "radix")
  seeds <- sortedCloud(list(primary = table$primary, secondary = table$secondary),
                       table$primary[byPrimary], byPrimary)
  holder <- integer(nrow(table))
  holder[byPrimary] <- scanMembers(seeds, windows)$label
  owner <- holder[empty]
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
  sums <- rowsum(cbind(table$pieces, table$persistent), ownerOf)
  owners <- as.integer(rownames(sums))
  table$pieces[owners] <- as.integer(sums[, 1L])
  table$persistent[owners] <- sums[, 2L] > 0
  kept <- ownerOf == seq_len(nrow(table))
  table[kept, , drop = FALSE]
}

# The extent of the finite values, without a copy of them.
finiteExtent <- function(values) {
  extent <- suppressWarnings(diff(range(values, finite = TRUE)))
  if (is.finite(extent)) extent else 0
}

groupMin <- function(value, row, count) {
  result <- rep(Inf, count)
  o <- order(row, value, method = "radix")
  keep <- !duplicated(row[o])
  result[row[o][keep]] <- value[o][keep]
  result
}

groupMax <- function(value, row, count) -groupMin(-value, row, count)

# Which peaks are pieces of one feature: `group` gives each peak the index of
# the first peak of its feature, `persistent` marks the peaks of persistent
# traces.
featurePieces <- function(table, windows, sorted, gap, persistentSpan) {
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
  gapped <- gappedTraces(trace, windows, sorted, persistentSpan,
                         max(gap, .Machine$double.xmin))
  persistent <- gapped | persistentChains(k, a, b, windows, persistentSpan)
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
  list(group = group, persistent = persistent)
}

# Which peaks lie on a persistent trace: a chain of pieces joined by the
# edges a--b with at least three pieces that spans at least `persistentSpan`
# along the secondary coordinate.
persistentChains <- function(k, a, b, windows, persistentSpan) {
  if (!length(a)) return(logical(k))
  chain <- connectedGroups(k, a, b)
  span <- groupMax(windows$secondaryMax, chain, k) - groupMin(windows$secondaryMin, chain, k)
  (span >= persistentSpan & tabulate(chain, k) >= 3L)[chain]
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
gappedTraces <- function(trace, windows, sorted, persistentSpan, binWidth) {
  runs <- max(c(trace, 0L))
  low <- groupMin(windows$secondaryMin, trace, runs)
  high <- groupMax(windows$secondaryMax, trace, runs)
  sharedLow <- groupMax(windows$primaryMin, trace, runs)
  sharedHigh <- groupMin(windows$primaryMax, trace, runs)
  candidate <- which(tabulate(trace, runs) >= 3L & high - low >= persistentSpan &
                       sharedLow <= sharedHigh)
  persistent <- logical(runs)
  if (length(candidate)) {
    shared <- list(primaryMin = sharedLow[candidate], primaryMax = sharedHigh[candidate],
                   secondaryMin = low[candidate], secondaryMax = high[candidate])
    label <- scanMembers(sorted, shared)$label
    held <- which(label > 0L)
    owner <- label[held]
    y <- sorted$cloud$secondary[sortedRows(sorted, held)]
    bins <- floor((shared$secondaryMax - shared$secondaryMin) / binWidth) + 1
    bin <- pmin(floor((y - shared$secondaryMin[owner]) / binWidth), bins[owner] - 1)
    # Each run's bins in one vector of cells, marked where a point lies.
    offset <- c(0, cumsum(bins))[seq_along(candidate)]
    filled <- tabulate(offset[owner] + bin + 1, sum(bins)) > 0L
    occupied <- tabulate(rep.int(seq_along(candidate), bins)[filled], length(candidate))
    persistent[candidate] <- occupied >= bins / 2
  }
  persistent[trace]
}

# For each node, the smallest node connected to it by the edges a--b.
connectedGroups <- function(k, a, b) {
  group <- seq_len(k)
  from <- c(a, b)
  to <- c(b, a)
  repeat {
    # Every node takes the smallest group among its neighbours', then
    # follows its group's own group.
    o <- order(from, group[to], method = "radix")
    first <- o[!duplicated(from[o])]
    before <- group
    group[from[first]] <- pmin(group[from[first]], group[to[first]])
    group <- group[group]
    if (identical(group, before)) return(group)
  }
}

# Whether the intensity between the seeds of peaks a and b (vectors of
# pairs) shows a clear valley, along the trace the two make: the points in
# either primary window, from one seed's secondary coordinate to the
# other's, in bins of `binWidth`.
clearValley <- function(a, b, table, windows, sorted, binWidth,
                        chunkPoints = 1e6) {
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
  # Pairs in chunks whose runs hold about a million points, as in
  # scanMembers().
  chunk <- cumsum(as.numeric(runs$span)) %/% chunkPoints
  for (chosen in split(seq_len(pairs), chunk)) {
    spans <- runs$span[chosen]
    pair <- rep.int(chosen, spans)
    position <- rep.int(runs$first[chosen], spans) + sequence(spans) - 1L
    if (!is.null(sorted$secondaryKey)) {
      key <- sorted$secondaryKey[position]
      near <- which(key >= low[pair] * sorted$secondaryFactor &
                      key <= high[pair] * sorted$secondaryFactor)
      pair <- pair[near]
      position <- position[near]
    }
    row <- sortedRows(sorted, position)
    x <- sorted$cloud$primary[row]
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
    if (!length(inner)) next
    ends <- pmin(profile[offset[inner] + 1], profile[offset[inner] + chunkBins[inner]])
    innerCount <- chunkBins[inner] - 2
    owner <- rep.int(seq_along(inner), innerCount)
    deepest <- groupMin(profile[offset[inner][owner] + 1 + sequence(innerCount)], owner,
                        length(inner))
    valley[chosen[inner]] <- deepest < ends / 2
  }
  valley
}

# One pass over the sorted cloud: each point is given the first window (by
# index) that holds it, edges included, and with `summarise` each window's
# members are summarised. The points of a window along the primary
# coordinate are one run of the sorted order; windows are taken in chunks of
# consecutive ones whose runs together hold about a million points, so that
# memory stays bounded however much they overlap. With `boxes` (one per
# window) their point counts come from the same pass.
# `label` is by sorted position.
scanMembers <- function(sorted, windows, summarise = FALSE, boxes = NULL,
                        chunkPoints = 1e6) {
  n <- length(sorted$key)
  k <- length(windows$primaryMin)
  label <- integer(n)
  boxPoints <- if (!is.null(boxes)) integer(k)
  boxed <- if (!is.null(boxes)) logical(n)
  summary <- if (summarise) emptyMemberSummary(k)
  # The boxes are counted in the same pass, so the pass covers both.
  scanned <- if (is.null(boxes)) windows else {
    list(primaryMin = pmin(windows$primaryMin, boxes$primaryMin),
         primaryMax = pmax(windows$primaryMax, boxes$primaryMax),
         secondaryMin = pmin(windows$secondaryMin, boxes$secondaryMin),
         secondaryMax = pmax(windows$secondaryMax, boxes$secondaryMax))
  }
  runs <- sortedRuns(sorted, scanned$primaryMin, scanned$primaryMax)
  secondaryLow <- scanned$secondaryMin * sorted$secondaryFactor
  secondaryHigh <- scanned$secondaryMax * sorted$secondaryFactor
  # Windows with their secondary range on the key's scale are tested there.
  onKey <- !is.null(windows$secondaryKeyMin)
  if (onKey) {
    secondaryLow <- pmin(secondaryLow, windows$secondaryKeyMin)
    secondaryHigh <- pmax(secondaryHigh, windows$secondaryKeyMax)
  }
  chunk <- cumsum(as.numeric(runs$span)) %/% chunkPoints
  chunkStart <- which(c(TRUE, chunk[-1L] != chunk[-k]))
  chunkEnd <- c(chunkStart[-1L] - 1L, k)
  for (part in seq_along(chunkStart)[n > 0L & k > 0L]) {
    peaks <- chunkStart[part]:chunkEnd[part]
    spans <- runs$span[peaks]
    if (!sum(spans)) next
    peak <- rep.int(peaks, spans)
    position <- rep.int(runs$first[peaks], spans) + sequence(spans) - 1L
    if (!is.null(sorted$secondaryKey)) {
      key <- sorted$secondaryKey[position]
      near <- which(key >= secondaryLow[peak] & key <= secondaryHigh[peak])
      peak <- peak[near]
      position <- position[near]
      key <- key[near]
    }
    row <- sortedRows(sorted, position)
    x <- sorted$cloud$primary[row]
    y <- sorted$cloud$secondary[row]
    # The same product as the routine's copy of the secondary coordinate.
    if (onKey && is.null(sorted$secondaryKey)) key <- y * sorted$secondaryFactor
    if (!is.null(boxes)) {
      inBox <- which(x >= boxes$primaryMin[peak] & x <= boxes$primaryMax[peak] &
                       y >= boxes$secondaryMin[peak] & y <= boxes$secondaryMax[peak])
      boxPoints[peaks] <- tabulate(peak[inBox] - peaks[1L] + 1L, length(peaks))
      boxed[position[inBox]] <- TRUE
    }
    inside <- if (onKey) {
      which(x >= windows$primaryMin[peak] & x <= windows$primaryMax[peak] &
              key >= windows$secondaryKeyMin[peak] & key <= windows$secondaryKeyMax[peak])
    } else {
      which(x >= windows$primaryMin[peak] & x <= windows$primaryMax[peak] &
              y >= windows$secondaryMin[peak] & y <= windows$secondaryMax[peak])
    }
    peak <- peak[inside]
    position <- position[inside]
    x <- x[inside]
    y <- y[inside]
    # Earlier chunks hold smaller indices, so their labels stand; within a
    # chunk the pairs come by window, and assigning them in reverse leaves
    # the smallest index last.
    free <- label[position] == 0L
    label[rev(position[free])] <- rev(peak[free])
    if (!summarise) next
    won <- which(free & label[position] == peak)
    if (!length(won)) next
    figures <- summariseMembers(peak[won], x[won], y[won],
                             sorted$cloud$intensity[row[inside[won]]])
    for (column in memberColumns) summary[[column]][figures$peak] <- figures[[column]]
  }
  if (summarise) summary <- as.data.frame(summary)
  list(label = label, boxPoints = boxPoints,
       boxedPoints = if (!is.null(boxes)) sum(boxed), summary = summary)
}

memberColumns <- c("members", "centroidPrimary", "centroidSecondary", "apexPrimary",
                   "apexSecondary", "area", "memberPrimaryMin", "memberPrimaryMax",
                   "memberSecondaryMin", "memberSecondaryMax")

emptyMemberSummary <- function(k) {
  summary <- rep(list(rep(NA_real_, k)), length(memberColumns))
  names(summary) <- memberColumns
  summary$members <- integer(k)
  summary
}

# The members of some windows: `window` (non-decreasing) and the members'
# coordinates and intensities, in primary order within a window. Gives the
# windows present (`peak`) and their figures.
summariseMembers <- function(window, x, y, v) {
  ends <- which(c(window[-1L] != window[-length(window)], TRUE))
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
