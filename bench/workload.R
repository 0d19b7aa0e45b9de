# The benchmark workload: half the points form narrow peaks of 36 points,
# the other half is uniform background (Tolvek::simulateCloud with its
# defaults), and fixed parameters for such clouds, the density ones on the
# routine's own 0 to 100 scale, so that every size runs the same search.
workloadCloud <- function(n, seed) {
  cloud <- Tolvek::simulateCloud(n, seed = seed)
  list(primary = cloud$primary, secondary = cloud$secondary,
       intensity = cloud$intensity)
}

densityParameters <- list(logNormalizer = 0, primaryHalfWidth = 0.001,
                          secondaryHalfWidth = 5, maxPrimaryRadius = 0.02,
                          maxSecondaryRadius = 15, primaryStep = 0.005,
                          maxSecondaryStep = 6, seedThreshold = 50,
                          transformPower = 2)
peakParameters <- list(maxPrimaryRadius = 0.01, maxSecondaryRadius = 15,
                       primaryStep = 0.002, maxSecondaryStep = 6,
                       seedThreshold = 5000)
