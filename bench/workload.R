# The benchmark workload: half the points form narrow peaks of 36 points,
# the other half is uniform background (Tolvek::simulateCloud with its
# defaults), and the parameters suggested for such clouds.
workloadCloud <- function(n, seed) {
  cloud <- Tolvek::simulateCloud(n, seed = seed)
  list(primary = cloud$primary, secondary = cloud$secondary,
       intensity = cloud$intensity)
}

densityParameters <- Tolvek::suggestedParameters("densityPeaks")
peakParameters <- Tolvek::suggestedParameters("peakRegions")
