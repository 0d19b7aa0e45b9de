# The benchmark workload: half the points form narrow peaks of 36 points,
# the other half is uniform background. Uses Tolvek::simulateCloud when the
# installed package has it, so that the benchmark and the package agree.
workloadCloud <- function(n, seed) {
  if (exists("simulateCloud", envir = asNamespace("Tolvek"), inherits = FALSE)) {
    cloud <- get("simulateCloud", envir = asNamespace("Tolvek"))(n, seed = seed)
    return(list(primary = cloud$primary, secondary = cloud$secondary,
                intensity = cloud$intensity))
  }
  set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion",
           sample.kind = "Rejection")
  pointsPerPeak <- 36
  peakCount <- floor(n / 2 / pointsPerPeak)
  backgroundCount <- n - peakCount * pointsPerPeak
  primaryCentre <- runif(peakCount, 100, 1000)
  secondaryCentre <- runif(peakCount, 20, 1180)
  amplitude <- rlnorm(peakCount, 9, 1.5)
  offset <- seq(-9, 8.5, by = 0.5)
  peak <- rep(seq_len(peakCount), each = pointsPerPeak)
  peakOffset <- rep(offset, times = peakCount)
  profile <- exp(-peakOffset^2 / (2 * 3^2))
  peakPrimary <- primaryCentre[peak] * (1 + rnorm(peakCount * pointsPerPeak, 0, 2e-6))
  primary <- c(peakPrimary, runif(backgroundCount, 100, 1000))
  secondary <- c(secondaryCentre[peak] + peakOffset, runif(backgroundCount, 0, 1200))
  intensity <- c(amplitude[peak] * profile, rexp(backgroundCount, rate = 1 / 100))
  rows <- sample.int(length(primary))
  list(primary = primary[rows], secondary = secondary[rows],
       intensity = intensity[rows])
}

densityParameters <- list(logNormalizer = 0, primaryHalfWidth = 0.001,
                          secondaryHalfWidth = 5, maxPrimaryRadius = 0.02,
                          maxSecondaryRadius = 15, primaryStep = 0.005,
                          maxSecondaryStep = 6, seedThreshold = 50,
                          transformPower = 2L)
peakParameters <- list(maxPrimaryRadius = 0.01, maxSecondaryRadius = 15,
                       primaryStep = 0.002, maxSecondaryStep = 6,
                       seedThreshold = 5000)
