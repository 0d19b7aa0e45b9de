# The tests' one way into the package's native routines: `callEntry` calls a
# registered routine by name with the arguments in their registered
# positions. Child R processes that the tests start source this file too.
callEntry <- function(entry, args) {
  do.call(.Call, c(list(entry), args, list(PACKAGE = "Tolvek")))
}

callFindPeak <- function(intensity, primary, secondary, peakFlags,
                         maxPrimaryRadius, maxSecondaryRadius, primaryStep,
                         maxSecondaryStep, seedThreshold) {
  callEntry("_Tolvek_FindPeak",
            list(intensity, primary, secondary, peakFlags, maxPrimaryRadius,
                 maxSecondaryRadius, primaryStep, maxSecondaryStep, seedThreshold))
}

callDensity <- function(primary, secondary, intensity, upperBound, lowerBound,
                        peakFlags, logNormalizer, primaryHalfWidth,
                        secondaryHalfWidth, maxPrimaryRadius,
                        maxSecondaryRadius, primaryStep, maxSecondaryStep,
                        seedThreshold, transformPower) {
  callEntry("_Tolvek_calculateDensity",
            list(primary, secondary, intensity, upperBound, lowerBound, peakFlags,
                 logNormalizer, primaryHalfWidth, secondaryHalfWidth,
                 maxPrimaryRadius, maxSecondaryRadius, primaryStep,
                 maxSecondaryStep, seedThreshold, transformPower))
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
