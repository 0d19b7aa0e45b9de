# Direct calls of the two .Call entries, with the arguments in their
# registered positions.
callFindPeak <- function(intensity, primary, secondary, peakFlags,
                         maxPrimaryRadius, maxSecondaryRadius, primaryStep,
                         maxSecondaryStep, seedThreshold) {
  .Call("_Tolvek_FindPeak", intensity, primary, secondary, peakFlags,
        maxPrimaryRadius, maxSecondaryRadius, primaryStep, maxSecondaryStep,
        seedThreshold, PACKAGE = "Tolvek")
}

callDensity <- function(primary, secondary, intensity, upperBound, lowerBound,
                        peakFlags, logNormalizer, primaryHalfWidth,
                        secondaryHalfWidth, maxPrimaryRadius,
                        maxSecondaryRadius, primaryStep, maxSecondaryStep,
                        seedThreshold, transformPower) {
  .Call("_Tolvek_calculateDensity", primary, secondary, intensity, upperBound,
        lowerBound, peakFlags, logNormalizer, primaryHalfWidth,
        secondaryHalfWidth, maxPrimaryRadius, maxSecondaryRadius, primaryStep,
        maxSecondaryStep, seedThreshold, transformPower, PACKAGE = "Tolvek")
}

# The condition an expression signals: its classes and message.
conditionOf <- function(expr) {
  tryCatch({ expr; NULL },
           error = function(e) list(class = class(e), message = conditionMessage(e)))
}

cppErrorClasses <- function(first) c(first, "C++Error", "error", "condition")

# The twelve-point cloud whose three peaks are worked out by hand.
twelvePointCloud <- function() {
  list(intensity = c(1, 3, 8, 3, 3, 1, 1, 4, 4, 3, 3, 5),
       primary = 0.5 * (0:11),
       secondary = c(2, 1, 4, 1, 1, 1, 3, 2, 0, 2, 3, 1))
}

# The nine-point cloud whose two density peaks are worked out by hand.
ninePointCloud <- function() {
  list(primary = c(100, 108, 110, 104, 112, 107, 60, 106, 101),
       secondary = c(2, 2, 4, 3, 4, 3, 4, 0, 3),
       intensity = c(20, 500, 100, 100, 500, 20, 50, 200, 500))
}
