# Which points lie in which boxes, edges included: the one test behind the
# `boxPoints` counts of a peak table and the labels of peakLabels(). The
# points are put in primary order once, so that the points of a box along the
# primary coordinate are one run of that order, found by binary search; only
# their secondary coordinates are then compared. Boxes are taken in chunks of
# consecutive boxes whose runs together hold at most about a million points,
# so that memory stays bounded however much the boxes overlap.
#
# For each chunk, in increasing box order, `visit(boxes, box, point)` gets the
# chunk's box indices and, for every point inside one of its boxes, the pair
# of that box's index and the point's index (in the caller's order), sorted by
# box. A box with a missing or reversed primary range holds no points.
forEachBoxMember <- function(primary, secondary, primaryMin, primaryMax,
                             secondaryMin, secondaryMax, visit) {
  if (!length(primaryMin) || !length(primary)) return(invisible())
  byPrimary <- order(primary, method = "radix")
  sortedPrimary <- primary[byPrimary]
  sortedSecondary <- secondary[byPrimary]
  first <- findInterval(primaryMin, sortedPrimary, left.open = TRUE) + 1L
  span <- findInterval(primaryMax, sortedPrimary) - first + 1L
  span[is.na(span) | span < 0L] <- 0L
  chunk <- cumsum(as.numeric(span)) %/% 1e6
  for (boxes in split(seq_along(span), chunk)) {
    spans <- span[boxes]
    if (!sum(spans)) next
    box <- rep.int(boxes, spans)
    position <- rep.int(first[boxes], spans) + sequence(spans) - 1L
    values <- sortedSecondary[position]
    inside <- which(values >= secondaryMin[box] & values <= secondaryMax[box])
    visit(boxes, box[inside], byPrimary[position[inside]])
  }
  invisible()
}
