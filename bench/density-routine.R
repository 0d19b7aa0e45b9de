# The density routine called directly, as densityPeaks() calls it: on the
# internal scale (the coordinates times the factors the search takes from
# the parameters, the parameters with them), its primary growth parameters
# on its 0 to 100 root scale. A direct call on the caller's units would see
# other numbers: at 10^8 points the secondary step of a dense peak falls
# below zero there, and the routine refuses it.
#
# densityRoutineInput() scales the coordinates (outside any measurement);
# densityRoutine() is the call, writing into `upper`, `lower` and `flags`.
densityRoutineInput <- function(x, y, parameters) {
  internal <- function(name) getFromNamespace(name, "Tolvek")
  m <- parameters$transformPower
  middle <- (length(x) + 1L) %/% 2L
  scale <- internal("densityScale")(sort(x, partial = middle)[middle],
                                    parameters$primaryHalfWidth,
                                    parameters$secondaryHalfWidth, m)
  routine <- internal("densityParametersInternal")(parameters, scale)
  x <- x * scale$primary
  # The root scale's factor, from the ends of the coordinates as the search takes it.
  routine$rootFactor <- internal("rootScale")(range(x), m, "primary")$factor
  list(x = x, y = y * scale$secondary, parameters = routine)
}

densityRoutine <- function(input, v, upper, lower, flags) {
  p <- input$parameters
  .Call("_Tolvek_calculateDensity", input$x, input$y, v, upper, lower, flags,
        p$logNormalizer, p$primaryHalfWidth, p$secondaryHalfWidth,
        min(p$maxPrimaryRadius * p$rootFactor, .Machine$double.xmax),
        min(p$maxSecondaryRadius, .Machine$double.xmax),
        min(p$primaryStep * p$rootFactor, .Machine$double.xmax),
        p$maxSecondaryStep, p$seedThreshold, as.integer(p$transformPower),
        PACKAGE = "Tolvek")
}
