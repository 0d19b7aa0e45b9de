# The exported low-level functions: argument checks in R, their tables, and
# what the routines wrote, returned on private copies.

test_that("FindPeak returns the peak table with the claimed intensities and the flags", {
  cloud <- twelvePointCloud()
  found <- FindPeak(cloud$intensity, cloud$primary, cloud$secondary, integer(12),
                    maxPrimaryRadius = 2, maxSecondaryRadius = 2, primaryStep = 0.5,
                    maxSecondaryStep = 1, seedThreshold = 3)
  expect_identical(names(found), c("peaks", "intensity", "peakFlags"))
  expect_identical(colnames(found$peaks), c("seed", "highSecondary", "lowSecondary",
                                            "lowPrimary", "highPrimary"))
  expect_identical(as.vector(found$peaks),
                   c(2, 11, 8, 0, 2, 2, 0, 0, 0, 0, 1, 1.5, 2, 0, 1.5))
  expect_identical(found$intensity, c(1, 3, -1, 3, 3, -1, -1, -1, -1, -1, -1, -1))
  expect_identical(which(found$peakFlags == 1L), c(3L, 9L, 12L))
  empty <- FindPeak(numeric(), numeric(), numeric(), integer(), 1, 1, 1, 6, 0)
  expect_identical(dim(empty$peaks), c(0L, 5L))
})

test_that("calculateDensity returns the density peak table with the three written vectors", {
  cloud <- ninePointCloud()
  found <- calculateDensity(cloud$primary, cloud$secondary, cloud$intensity,
                            integer(9), rep(1L, 9), integer(9), 0, 2, 2, 40, 3,
                            10, 6, 0.5, 1)
  expect_identical(names(found), c("peaks", "upperBound", "lowerBound", "peakFlags"))
  expect_identical(colnames(found$peaks), c("primaryRoot", "secondary", "highSecondary",
                                            "lowSecondary", "density", "lowPrimary",
                                            "highPrimary"))
  expect_identical(round(found$peaks[, "density"]), c(392, 362))
  expect_identical(found$upperBound, c(1L, 3L, 3L, 5L, 7L, 7L, 8L, 8L, 8L))
  expect_identical(found$lowerBound, c(1L, 1L, 1L, 3L, 3L, 4L, 4L, 6L, 9L))
  expect_identical(which(found$peakFlags == 1L), c(3L, 7L))
})

test_that("no argument and no other name bound to the same vector changes", {
  # Vectors of exactly the types the routines write into, each also bound to
  # a second name: the in-place contract of .Call would reach both.
  cloud <- twelvePointCloud()
  intensity <- cloud$intensity + 0
  alias <- intensity
  flags <- integer(12)
  flagsAlias <- flags
  FindPeak(intensity, cloud$primary, cloud$secondary, flags, 2, 2, 0.5, 1, 3)
  expect_identical(intensity, cloud$intensity)
  expect_identical(alias, cloud$intensity)
  expect_identical(flags, integer(12))
  expect_identical(flagsAlias, integer(12))

  nine <- ninePointCloud()
  upper <- integer(9); lower <- rep(1L, 9); seeds <- integer(9)
  held <- list(upper = upper, lower = lower, seeds = seeds)
  calculateDensity(nine$primary, nine$secondary, nine$intensity, upper, lower,
                   seeds, 0, 2, 2, 40, 3, 10, 6, 0.5, 1)
  expect_identical(list(upper = upper, lower = lower, seeds = seeds),
                   list(upper = integer(9), lower = rep(1L, 9), seeds = integer(9)))
  expect_identical(held, list(upper = integer(9), lower = rep(1L, 9), seeds = integer(9)))

  # The registered routine itself keeps its contract and writes in place.
  .Call("_Tolvek_FindPeak", intensity, cloud$primary, cloud$secondary, flags,
        2, 2, 0.5, 1, 3, PACKAGE = "Tolvek")
  expect_identical(which(flags == 1L), c(3L, 9L, 12L))
})

test_that("bad arguments are refused in R with the argument's name", {
  cloud <- twelvePointCloud()
  good <- list(intensity = cloud$intensity, primary = cloud$primary,
               secondary = cloud$secondary, peakFlags = integer(12),
               maxPrimaryRadius = 2, maxSecondaryRadius = 2, primaryStep = 0.5,
               maxSecondaryStep = 1, seedThreshold = 3)
  cases <- list(
    list(list(intensity = letters[1:12]), "`intensity` must be a numeric vector"),
    list(list(intensity = factor(cloud$intensity)),
         "`intensity` must be a numeric vector, not a factor of length 12"),
    list(list(primary = 1:3), "`primary` has length 3 but must have length 12"),
    list(list(primary = rev(cloud$primary)), "`primary` must be non-decreasing"),
    list(list(peakFlags = NULL), "`peakFlags` must be a numeric vector"),
    list(list(maxPrimaryRadius = c(1, 2)), "`maxPrimaryRadius` must be a single number"),
    list(list(primaryStep = NA), "`primaryStep` must not be NA"),
    list(list(maxSecondaryRadius = NaN), "`maxSecondaryRadius` must not be NA"),
    list(list(primaryStep = 0), "`primaryStep` must be greater than 0"),
    list(list(primaryStep = 1e-7),
         "`primaryStep` is so small against `maxPrimaryRadius` that a region could grow for 2e+07 cycles")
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

test_that("an infinite radius limit means no limit", {
  cloud <- twelvePointCloud()
  unlimited <- FindPeak(cloud$intensity, cloud$primary, cloud$secondary, integer(12),
                        Inf, Inf, 0.5, 1, 3)
  largest <- FindPeak(cloud$intensity, cloud$primary, cloud$secondary, integer(12),
                      .Machine$double.xmax, .Machine$double.xmax, 0.5, 1, 3)
  expect_identical(unlimited, largest)
})
