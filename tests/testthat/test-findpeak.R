# Seed queue, region growth and the peak table of the peak finder.

test_that("the twelve-point cloud gives its three hand-worked peaks", {
  cloud <- twelvePointCloud()
  intensity <- cloud$intensity
  flags <- rep(7L, 12)
  table <- callFindPeak(intensity, cloud$primary, cloud$secondary, flags,
                        2, 2, 0.5, 1, 3)
  expect_identical(table, c(2, 11, 8, 0, 2, 2, 0, 0, 0, 0, 1, 1.5, 2, 0, 1.5))
  expect_identical(intensity, c(1, 3, -1, 3, 3, -1, -1, -1, -1, -1, -1, -1))
  expected_flags <- rep(7L, 12)
  expected_flags[c(3, 9, 12)] <- 1L
  expect_identical(flags, expected_flags)
})

test_that("a side that meets a more intense band gives back that cycle's claims", {
  intensity <- c(1, 3, 3, 1, 9, 8, 4, 6, 1, 2)
  table <- callFindPeak(intensity, 0.5 * (0:9), c(2, 3, 1, 3, 1, 1, 3, 3, 3, 0),
                        integer(10), 2, 2, 0.5, 1, 4)
  expect_identical(table, c(4, 7, 2, 0, 0, 0, 1, 0.5, 2, 0.5))
  # Point 1 was claimed, then restored to exactly its former value.
  expect_identical(intensity, c(1, 3, -1, -1, -1, -1, -1, -1, -1, 2))
})

test_that("withdrawn claims get back fractional values to the bit", {
  # The withdrawal cloud with a fractional intensity at the withdrawn point.
  fractional <- 0.1 + 0.2 + 2.4
  intensity <- c(1, fractional, 3, 1, 9, 8, 4, 6, 1, 2)
  table <- callFindPeak(intensity, 0.5 * (0:9), c(2, 3, 1, 3, 1, 1, 3, 3, 3, 0),
                        integer(10), 2, 2, 0.5, 1, 4)
  expect_identical(table, c(4, 7, 2, 0, 0, 0, 1, 0.5, 2, 0.5))
  expect_identical(intensity[2], fractional)
})

test_that("empty clouds and clouds without seeds return an empty table and write nothing", {
  expect_identical(callFindPeak(numeric(), numeric(), numeric(), integer(),
                                1, 1, 0.5, 6, 0), numeric())
  intensity <- c(3, 3, 3)
  flags <- c(4L, 5L, 6L)
  expect_identical(callFindPeak(intensity, 1:3 + 0, c(1, 2, 3), flags,
                                1, 1, 0.5, 6, 3), numeric())
  expect_identical(intensity, c(3, 3, 3))
  expect_identical(flags, c(4L, 5L, 6L))
})

test_that("seeds at index 0 run one cycle and report their side extremes", {
  # A single point: with both limits negative no cycle runs.
  intensity <- 5
  flags <- 0L
  expect_identical(callFindPeak(intensity, 0, 0, flags, -1, -1, 0.5, 6, 1),
                   c(0, 0, 0, 0, 0))
  expect_identical(intensity, -1)
  expect_identical(flags, 1L)
  # Seed 0 claims a point below and a point above it in its only cycle; even
  # a zero primary step is fine there, as the cycle ends the growth.
  intensity <- c(10, 1, 1)
  table <- callFindPeak(intensity, c(0, 0.1, 0.2), c(5, 4.5, 5.5), integer(3),
                        1, 1, 0.5, 1, 2)
  expect_identical(table, c(0, 0.5, 0.5, 0, 0))
  expect_identical(intensity, c(-1, -1, -1))
  expect_identical(callFindPeak(5, 0, 0, 0L, 1, 1, 0, 1, 1), c(0, 0, 0, 0, 0))
})

test_that("equal intensities are taken in the sort's order, not by index", {
  table <- callFindPeak(c(4, 4, 4), c(0, 1, 2), c(0, 0, 0), integer(3),
                        -1, -1, 1, 6, 1)
  expect_identical(matrix(table, ncol = 5)[, 1], c(2, 1, 0))
})

test_that("the secondary step follows the span of the 500 neighbouring points", {
  # 800 evenly spaced points; the step of a seed is K / span + 5 with
  # K = 5 / 900, here about 5.5. With the secondary radius held at 0 the
  # high-secondary side claims exactly the points at most one step below the
  # seed, which shows the step: at 5.25 below a point is claimed, at 5.75 not.
  n <- 800L
  spacing <- (5 / 900) / 250
  primary <- spacing * (0:(n - 1))
  secondary <- rep(-1000, n)
  intensity <- rep(1, n)
  seeds <- c(600L, 400L, 100L)
  centres <- c(1000, 0, 500)
  for (k in seq_along(seeds)) {
    s <- seeds[k]
    secondary[s + 1] <- centres[k]
    secondary[s + 2] <- centres[k] - 5.25
    secondary[s + 3] <- centres[k] - 5.75
    intensity[s + 1] <- 10 - k
  }
  step <- (((6 - 5) * 5) / 900) / (primary[601] - primary[101]) + 5
  expect_gt(step, 5.25)
  expect_lt(step, 5.75)
  table <- callFindPeak(intensity, primary, secondary, integer(n), 0, -1, 1, 6, 5)
  expect_identical(matrix(table, ncol = 5)[, 1], c(600, 400, 100))
  # Seed 400 lies in the middle band and keeps the step of seed 600; with
  # maxSecondaryStep itself (6) the point 5.75 below would be claimed too.
  for (s in seeds) {
    expect_identical(intensity[s + 2:3], c(-1, 1), label = paste("seed", s))
  }
})

test_that("a step that would be infinite is capped and one from a zero span is refused", {
  # All primary coordinates equal: the span is 0 and K / 0 is +Inf, capped to
  # maxSecondaryStep (6), so a point 5.9 below the seed is claimed.
  n <- 600L
  secondary <- rep(-100, n)
  secondary[1:3] <- c(50, 10, 10 - 5.9)
  intensity <- c(1, 9, 1, rep(1, n - 3))
  callFindPeak(intensity, rep(3, n), secondary, integer(n), 0, -1, 1, 6, 5)
  expect_identical(intensity[3], -1)
  # With maxSecondaryStep 5 the step is 0 / 0, NaN: growth could never end.
  cond <- conditionOf(callFindPeak(c(1, 9, rep(1, n - 2)), rep(3, n), secondary,
                                   integer(n), 1, 1, 1, 5, 5))
  expect_identical(cond$class, cppErrorClasses("std::invalid_argument"))
  expect_match(cond$message, "secondary step of the seed at index 1 is NaN", fixed = TRUE)
})
