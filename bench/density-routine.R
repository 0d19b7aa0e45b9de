# The density routine called directly on a cloud in any order, with the
# suggested parameters: its primary growth parameters go on its 0 to 100
# root scale. `upper`, `lower` and `flags` are the vectors it writes into.
densityRoutine <- function(x, y, v, parameters, upper, lower, flags) {
  m <- parameters$transformPower
  factor <- 100 / (max(x)^(1 / m) - min(x)^(1 / m))
  .Call("_Tolvek_calculateDensity", x, y, v, upper, lower, flags,
        parameters$logNormalizer, parameters$primaryHalfWidth,
        parameters$secondaryHalfWidth,
        min(parameters$maxPrimaryRadius * factor, .Machine$double.xmax),
        min(parameters$maxSecondaryRadius, .Machine$double.xmax),
        min(parameters$primaryStep * factor, .Machine$double.xmax),
        parameters$maxSecondaryStep, parameters$seedThreshold, as.integer(m),
        PACKAGE = "Tolvek")
}
