# Vectors that R keeps in an alternative representation (compact sequences,
# sorted wrappers) are copied by the entries, never written: afterwards every
# way R has of reading them agrees.

expectConsistent <- function(x, values, label) {
  expect_identical(x[seq_along(x)], values, label = label)
  expect_identical(sum(x), sum(values), label = paste("sum of", label))
  expect_identical(is.unsorted(x), is.unsorted(values), label = paste("is.unsorted of", label))
  expect_identical(sort(x), sort(values), label = paste("sort of", label))
}

test_that("compact and wrapped vectors in written positions stay as they were", {
  primary <- c(0, 0.5, 1, 1.5)
  secondary <- c(0, 0, 0, 0)
  # Every written position of both entries, with an alternative representation
  # of its own type, and one of another type.
  cases <- list(
    list(entry = "FindPeak", position = 1L, make = function() as.double(10:7)),
    list(entry = "FindPeak", position = 1L, make = function() sort(c(9, 7, 10, 8))),
    list(entry = "FindPeak", position = 1L, make = function() 10:7),
    list(entry = "FindPeak", position = 4L, make = function() 1:4),
    list(entry = "FindPeak", position = 4L, make = function() sort(c(3L, 1L, 2L, 4L))),
    list(entry = "density", position = 4L, make = function() 1:4),
    list(entry = "density", position = 5L, make = function() seq_len(4)),
    list(entry = "density", position = 6L, make = function() 4:1),
    list(entry = "density", position = 6L, make = function() as.double(1:4))
  )
  for (case in cases) {
    x <- case$make()
    values <- x[seq_along(x)]
    label <- sprintf("%s argument %d (%s)", case$entry, case$position, toString(values))
    if (case$entry == "FindPeak") {
      args <- list(c(10, 9, 8, 7), primary, secondary, integer(4), 2, 2, 0.5, 1, 0)
      args[[case$position]] <- x
      table <- do.call(callFindPeak, args)
      # A copy receives the writes: the call still finds its peaks.
      expect_gt(length(table), 0)
    } else {
      args <- list(c(1, 2, 3, 4), secondary, c(5, 6, 7, 8), integer(4), rep(1L, 4),
                   integer(4), 0, 2, 2, 40, 3, 10, 6, 0, 1L)
      args[[case$position]] <- x
      do.call(callDensity, args)
    }
    expectConsistent(x, values, label)
  }
})

test_that("compact vectors in read positions give the results of plain ones", {
  plainFind <- callFindPeak(c(1, 3, 8, 3, 3, 1), c(0, 1, 2, 3, 4, 5), c(0, 0, 0, 0, 0, 0),
                            integer(6), 2, 2, 1, 1, 0)
  compactFind <- callFindPeak(c(1, 3, 8, 3, 3, 1), as.double(0:5), as.double(rep(0, 6)),
                              integer(6), 2, 2, 1, 1, 0)
  expect_identical(compactFind, plainFind)
  plainDensity <- callDensity(c(1, 2, 3, 4, 5), c(1, 2, 3, 4, 5), c(5, 4, 3, 2, 1),
                              integer(5), rep(1L, 5), integer(5), 0, 2, 2, 40, 3, 10, 6, 0, 1L)
  compactDensity <- callDensity(1:5, as.double(1:5), as.double(5:1),
                                integer(5), rep(1L, 5), integer(5), 0, 2, 2, 40, 3, 10, 6, 0, 1L)
  expect_identical(compactDensity, plainDensity)
  # A deferred string conversion is refused like any character vector.
  cond <- conditionOf(callFindPeak(as.character(1:6), as.double(0:5), rep(0, 6), integer(6),
                                   2, 2, 1, 1, 0))
  expect_identical(cond$message, "Not compatible with requested type: [type=character; target=double].")
})

test_that("the low-level functions leave compact sequences alone", {
  flags <- 1:12
  cloud <- twelvePointCloud()
  FindPeak(cloud$intensity + 0, cloud$primary, cloud$secondary, flags, 2, 2, 0.5, 1, 3)
  expectConsistent(flags, 1:12, "FindPeak peakFlags = 1:12")
  intensity <- as.double(12:1)
  FindPeak(intensity, cloud$primary, cloud$secondary, integer(12), 2, 2, 0.5, 1, 3)
  expectConsistent(intensity, as.double(12:1), "FindPeak intensity = as.double(12:1)")
  upper <- seq_len(9)
  nine <- ninePointCloud()
  calculateDensity(nine$primary, nine$secondary, nine$intensity, upper, rep(1L, 9),
                   integer(9), 0, 2, 2, 40, 3, 10, 6, 0.5, 1)
  expectConsistent(upper, 1:9, "calculateDensity upperBound = seq_len(9)")
})
