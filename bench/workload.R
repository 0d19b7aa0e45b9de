# The benchmark workload: half the points form narrow peaks of 36 points,
# the other half is uniform background (Tolvek::simulateCloud with its
# defaults), and the parameters both routines run with on it.
workloadCloud <- function(n, seed) {
  cloud <- Tolvek::simulateCloud(n, seed = seed)
  list(primary = cloud$primary, secondary = cloud$secondary,
       intensity = cloud$intensity)
}

densityParameters <- list(logNormalizer = 0, primaryHalfWidth = 0.001,
                          secondaryHalfWidth = 5, maxPrimaryRadius = 0.02,
                          maxSecondaryRadius = 15, primaryStep = 0.005,
                          maxSecondaryStep = 6, seedThreshold = 50,
                          transformPower = 2L)
peakParameters <- list(maxPrimaryRadius = 0.01, maxSecondaryRadius = 15,
                       primaryStep = 0.002, maxSecondaryStep = 6,
                       seedThreshold = 5000)
