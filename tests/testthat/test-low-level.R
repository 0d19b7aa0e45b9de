# The exported low-level functions: argument checks in R and their matrices.

test_that("FindPeak returns the peak table as a matrix and writes in place", {
  cloud <- twelvePointCloud()
  intensity <- cloud$intensity + 0
  flags <- integer(12)
  peaks <- FindPeak(intensity, cloud$primary, cloud$secondary, flags,
                    maxPrimaryRadius = 2, maxSecondaryRadius = 2, primaryStep = 0.5,
                    maxSecondaryStep = 1, seedThreshold = 3)
  expect_identical(colnames(peaks), c("seed", "highSecondary", "lowSecondary",
                                      "lowPrimary", "highPrimary"))
  expect_identical(as.vector(peaks), c(2, 11, 8, 0, 2, 2, 0, 0, 0, 0, 1, 1.5, 2, 0, 1.5))
  expect_identical(sum(intensity == -1), 8L)
  expect_identical(dim(FindPeak(numeric(), numeric(), numeric(), integer(), 1, 1, 1, 6, 0)),
                   c(0L, 5L))
})

test_that("calculateDensity returns the density peak table as a matrix", {
  cloud <- ninePointCloud()
  upper <- integer(9); lower <- rep(1L, 9); flags <- integer(9)
  peaks <- calculateDensity(cloud$primary, cloud$secondary, cloud$intensity,
                            upper, lower, flags, 0, 2, 2, 40, 3, 10, 6, 0.5, 1)
  expect_identical(colnames(peaks), c("primaryRoot", "secondary", "highSecondary",
                                      "lowSecondary", "density", "lowPrimary",
                                      "highPrimary"))
  expect_identical(round(peaks[, "density"]), c(392, 362))
  expect_identical(which(flags == 1L), c(3L, 7L))
})

test_that("bad arguments are refused in R with the argument's name", {
  cloud <- twelvePointCloud()
  good <- list(intensity = cloud$intensity, primary = cloud$primary,
               secondary = cloud$secondary, peakFlags = integer(12),
               maxPrimaryRadius = 2, maxSecondaryRadius = 2, primaryStep = 0.5,
               maxSecondaryStep = 1, seedThreshold = 3)
  cases <- list(
    list(list(intensity = letters[1:12]), "`intensity` must be a numeric vector"),
    list(list(primary = 1:3), "`primary` has length 3 but must have length 12"),
    list(list(primary = rev(cloud$primary)), "`primary` must be non-decreasing"),
    list(list(peakFlags = NULL), "`peakFlags` must be a numeric vector"),
    list(list(maxPrimaryRadius = c(1, 2)), "`maxPrimaryRadius` must be a single number"),
    list(list(primaryStep = NA), "`primaryStep` must not be NA"),
    list(list(maxSecondaryRadius = Inf), "`maxSecondaryRadius` must be finite"),
    list(list(primaryStep = 0), "`primaryStep` must be greater than 0")
  )
  for (case in cases) {
    args <- utils::modifyList(good, case[[1]], keep.null = TRUE)
    expect_error(do.call(FindPeak, args), case[[2]], fixed = TRUE)
  }
  nine <- ninePointCloud()
  expect_error(calculateDensity(nine$primary, nine$secondary, nine$intensity,
                                integer(9), rep(1L, 9), integer(9), 0, 2, 2,
                                40, 3, 10, 6, 0.5, 1.5),
               "`transformPower` must be a positive whole number", fixed = TRUE)
  expect_error(calculateDensity(nine$primary, nine$secondary[1:8], nine$intensity,
                                integer(9), rep(1L, 9), integer(9), 0, 2, 2,
                                40, 3, 10, 6, 0.5, 1),
               "`secondary` has length 8 but must have length 9", fixed = TRUE)
})
