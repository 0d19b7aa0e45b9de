# Neighbour ranges, kernel densities, rescaling and the density peak table.

# Every point becomes its own peak when both radius limits are negative, so
# the table then lists the intensity-weighted density of every point whose
# log-weighted density exceeds the threshold.
everyPointDensities <- function(primary, secondary, intensity, halfWidths,
                                logNormalizer = 0, power = 1L, threshold = -1) {
  n <- length(primary)
  table <- callDensity(primary, secondary, intensity, integer(n), rep(1L, n),
                       integer(n), logNormalizer, halfWidths[1], halfWidths[2],
                       -1, -1, 1, 6, threshold, power)
  matrix(table, ncol = 7)
}

# The densities written out step by step in R, for distinct primary
# coordinates and transformPower 1.
referenceDensities <- function(primary, secondary, intensity, b, c, a) {
  o <- order(primary)
  x <- primary[o]; y <- secondary[o]; v <- intensity[o]
  n <- length(x)
  upper <- integer(n); lower <- rep(1L, n)
  q <- 1L
  for (j in seq_len(n)) {
    reach <- x[j] + b
    while (q < n - 1L && x[q + 1L] <= reach) q <- q + 1L
    upper[j] <- q
    if (q < n) lower[q + 1L] <- j
  }
  for (i in seq_len(n)[-1]) {
    if (lower[i] == 1L && lower[i - 1L] != 1L) lower[i] <- lower[i - 1L]
  }
  logWeight <- log10(v + 1)
  density <- logDensity <- numeric(n)
  for (j in seq_len(n)) {
    if (upper[j] == lower[j] || lower[j] > upper[j]) next
    span <- (x[j] + b) - x[j]
    t <- a - log(sqrt(span))
    for (k in lower[j]:upper[j]) {
      if (!(y[j] - c <= y[k] && y[k] <= y[j] + c)) next
      u <- (x[k] - x[j]) / sqrt(span)
      z <- (y[k] - y[j]) / sqrt(c)
      kernel <- exp(t - 0.5 * (z * z + u * u))
      density[j] <- density[j] + v[k] * kernel
      logDensity[j] <- logDensity[j] + logWeight[k] * kernel
    }
  }
  list(x = x, upper = upper, lower = lower, density = density,
       logDensity = logDensity)
}

test_that("the nine-point cloud gives its hand-worked bounds, flags and peaks", {
  cloud <- ninePointCloud()
  upper <- integer(9)
  lower <- rep(1L, 9)
  flags <- integer(9)
  table <- matrix(callDensity(cloud$primary, cloud$secondary, cloud$intensity,
                              upper, lower, flags, 0, 2, 2, 40, 3, 10, 6, 0.5, 1L),
                  ncol = 7)
  expect_identical(upper, c(1L, 3L, 3L, 5L, 7L, 7L, 8L, 8L, 8L))
  expect_identical(lower, c(1L, 1L, 1L, 3L, 3L, 4L, 4L, 6L, 9L))
  expect_identical(flags, c(0L, 0L, 1L, 0L, 0L, 0L, 1L, 0L, 0L))
  scale <- 100 / (112 - 60)
  expect_identical(table[, 1], c((108 - 60) * scale / scale + 60,
                                 (101 - 60) * scale / scale + 60))
  expect_equal(table[, 1], c(108, 101))
  expect_identical(table[, 2:4], rbind(c(2, 2, 2), c(3, 0, 1)))
  expect_identical(round(table[, 5]), c(392, 362))
  # Primary extents are distances on the root scale: 0 and 0, 0 and 9.
  expect_identical(table[, 6], c(0, 0))
  expect_equal(table[, 7], c(0, 9))
  expect_identical(table[2, 7], (900 / 52) / scale)
})

test_that("densities follow the kernel sums to the last bit", {
  set.seed(11)
  n <- 60L
  primary <- sample(seq(1, 30, by = 0.25), n)
  secondary <- round(runif(n, 0, 6), 1)
  intensity <- round(rexp(n, 1 / 50), 2)
  for (a in c(0, 1.5)) {
    reference <- referenceDensities(primary, secondary, intensity, 0.8, 1.5, a)
    upper <- integer(n)
    lower <- rep(1L, n)
    table <- matrix(callDensity(primary, secondary, intensity, upper, lower,
                                integer(n), a, 0.8, 1.5, -1, -1, 1, 6, -1, 1L),
                    ncol = 7)
    expect_identical(upper, reference$upper)
    expect_identical(lower, reference$lower)
    expect_identical(nrow(table), n)
    byPosition <- table[order(table[, 1]), ]
    expect_identical(byPosition[, 5], reference$density)
  }
})

test_that("small clouds have the bounds and zero densities their sweep gives", {
  # n = 0: nothing is touched.
  upper <- integer(); lower <- integer()
  expect_identical(callDensity(numeric(), numeric(), numeric(), upper, lower,
                               integer(), 0, 1, 1, 1, 1, 1, 6, 0, 1L), numeric())
  # n = 1 and n = 2: all densities are 0, so no peak exceeds the threshold 0.
  upper <- 0L; lower <- 1L
  expect_identical(callDensity(5, 1, 10, upper, lower, 0L, 0, 1, 1, 1, 1, 1, 6, 0, 1L),
                   numeric())
  expect_identical(c(upper, lower), c(1L, 1L))
  upper <- integer(2); lower <- rep(1L, 2)
  expect_identical(callDensity(c(5, 5.5), c(1, 1), c(10, 10), upper, lower, integer(2),
                               0, 1, 1, 1, 1, 1, 6, 0, 1L), numeric())
  expect_identical(c(upper, lower), c(1L, 1L, 1L, 2L))
  # Three points: the last point is in no run and has density 0.
  upper <- integer(3); lower <- rep(1L, 3)
  peaks <- matrix(callDensity(c(1, 1.5, 2), c(0, 0, 0), c(9, 9, 9), upper, lower,
                              integer(3), 0, 0.6, 1, -1, -1, 1, 6, -1, 1L), ncol = 7)
  expect_identical(upper, c(2L, 2L, 2L))
  expect_identical(lower, c(1L, 1L, 3L))
  expect_identical(sort(peaks[, 1]), c(1, 1.5, 2))
  expect_identical(peaks[peaks[, 1] == 2, 5], 0)
  self <- 9 / sqrt(0.6)
  neighbour <- 9 / sqrt(0.6) * exp(-0.5 * (0.5 / sqrt(0.6))^2)
  expect_equal(sort(peaks[peaks[, 1] < 2, 5]), rep(self + neighbour, 2))
})

test_that("a point on the window's edge and on the secondary edge is inside", {
  # Point 1 lies exactly at point 0's reach (1 + 0.5); point 2's secondary
  # coordinate is exactly c = 2 away from point 1's.
  upper <- integer(4); lower <- rep(1L, 4)
  peaks <- matrix(callDensity(c(1, 1.5, 1.75, 9), c(0, 0, 2, 0), c(1, 1, 1, 1),
                              upper, lower, integer(4), 0, 0.5, 2, -1, -1, 1, 6, -1, 1L),
                  ncol = 7)
  expect_identical(upper, c(2L, 3L, 3L, 3L))
  second <- peaks[peaks[, 1] == 1.5, 5]
  spread <- sqrt(0.5)
  expected <- (exp(-0.5 * (0.5 / spread)^2) + 1 +
               exp(-0.5 * ((2 / sqrt(2))^2 + (0.25 / spread)^2))) / spread
  expect_equal(second, expected)
})

test_that("equal primary coordinates keep the sort's order and give NaN positions", {
  # With all keys equal the sort leaves input points 2, 3, 0, 1 in sorted
  # positions 0 to 3; the last sorted point (input 1, secondary 20) is in no
  # run, so it alone has density 0 and seeds no peak.
  flags <- integer(4)
  peaks <- matrix(callDensity(rep(4, 4), c(10, 20, 30, 40), c(5, 5, 5, 5),
                              integer(4), rep(1L, 4), flags, 0, 1, 1, -1, -1, 1, 6, 0, 1L),
                  ncol = 7)
  expect_identical(sort(peaks[, 2]), c(10, 30, 40))
  expect_identical(flags, c(1L, 1L, 1L, 0L))
  expect_true(all(is.nan(peaks[, 1])))
})

test_that("the root scale maps 100 to 400 onto 0 to 100 and back", {
  # transformPower 2: roots 10 to 20; 225 sits at 50 and reports 15.
  primary <- c(100, 225, 400)
  peaks <- everyPointDensities(primary, c(0, 0, 0), c(1, 1e6, 1), c(6, 1), power = 2L)
  expect_equal(sort(peaks[, 1]), c(10, 15, 20))
  # The span of point j is (sqrt(x) + b)^2 - x, wider at larger coordinates.
  span <- (sqrt(225) + 6)^2 - 225
  expect_equal(peaks[abs(peaks[, 1] - 15) < 1e-9, 5], 1e6 / sqrt(span) + 1 / sqrt(span) *
                 exp(-0.5 * ((100 - 225) / sqrt(span))^2))
})

test_that("lower marks that do not start at 1 keep every run inside the cloud", {
  set.seed(5)
  n <- 50
  primary <- runif(n, 1, 10)
  for (marks in list(integer(n), rep(-5L, n), rep(NA_integer_, n), rep(1000L, n))) {
    lower <- marks
    table <- callDensity(primary, runif(n), runif(n, 1, 100), integer(n), lower,
                         integer(n), 0, 0.5, 1, -1, -1, 1, 6, -1, 1L)
    expect_identical(length(table) %% 7L, 0L)
    expect_true(all(is.finite(table)))
  }
})

test_that("the growth guards apply inside the density routine", {
  cloud <- ninePointCloud()
  cond <- conditionOf(callDensity(cloud$primary, cloud$secondary, cloud$intensity,
                                  integer(9), rep(1L, 9), integer(9),
                                  0, 2, 2, 40, 3, 0, 6, 0.5, 1L))
  expect_identical(cond$class, cppErrorClasses("std::invalid_argument"))
  expect_match(cond$message, "`primaryStep` is 0")
})

test_that("a cloud that arrives sorted, with ties or without, is summed as one in any order", {
  # The routine reads a sorted cloud in place and finds only how its sort
  # moves the ties; the step-by-step reference sorts every cloud itself.
  withSeed(21, {
    n <- 240L
    primary <- round(runif(n, 100, 103), 1)
    secondary <- round(runif(n, 0, 6), 1)
    intensity <- round(rexp(n, 1 / 50), 1)
  })
  byPrimary <- order(primary, secondary)
  firstOfValue <- byPrimary[!duplicated(primary[byPrimary])]
  arrivals <- list(any = seq_len(n), sortedWithTies = byPrimary,
                   strictlyIncreasing = firstOfValue,
                   sortedWithTiesReversed = rev(byPrimary)[order(primary[rev(byPrimary)])])
  parameters <- list(0, 0.3, 1.5, 20, 3, 5, 6, 0.5, 1L)
  for (arrival in names(arrivals)) {
    rows <- arrivals[[arrival]]
    cloud <- list(primary[rows], secondary[rows], intensity[rows])
    m <- length(rows)
    fresh <- function() list(upper = integer(m), lower = rep(1L, m), flags = integer(m))
    written <- fresh()
    table <- do.call(callDensity, c(cloud, unname(written), parameters))
    memory <- list2env(fresh())
    expected <- do.call(referenceCalculateDensity,
                        c(list(memory, list(upperBound = "upper", lowerBound = "lower",
                                            peakFlags = "flags")), cloud, parameters))
    expect_gt(length(table), 7 * 2)
    expect_identical(table, expected, label = arrival)
    for (name in names(written)) {
      expect_identical(written[[name]], memory[[name]], label = paste(arrival, name))
    }
  }
})
