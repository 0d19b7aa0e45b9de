# Every bad input is refused in R, before compiled code runs, with a message
# that names the argument and what is wrong with it.

test_that("bad clouds are refused with a message naming the culprit", {
  good <- twelvePoints()
  cases <- list(
    list(quote(searchTwelve(good$primary)), "`points` must be a data frame or matrix"),
    list(quote(searchTwelve(as.character(good$primary), secondary = good$secondary, intensity = good$intensity)),
         "`points` must be a numeric vector, not a character vector of length 12"),
    list(quote(searchTwelve(good$primary, secondary = good$secondary[-1], intensity = good$intensity)),
         "`secondary` has length 11 but must have length 12"),
    list(quote(searchTwelve(good$primary, secondary = good$secondary, intensity = replace(good$intensity, 4, NA))),
         "`intensity` must be finite, but element 4 is NA"),
    list(quote(searchTwelve(replace(good$primary, 2, Inf), secondary = good$secondary, intensity = good$intensity)),
         "`points` must be finite, but element 2 is Inf"),
    list(quote(searchTwelve(replace(good, "secondary", list(factor(good$secondary))))),
         "`points\\$secondary` must be a numeric vector, not a factor of length 12"),
    list(quote(searchTwelve(replace(good, "primary", list(as.Date("2020-01-01") + 0:11)))),
         "`points\\$primary` must be a numeric vector, not a Date vector of length 12"),
    list(quote(searchNine(transform(ninePoints(), primary = 100))),
         "`points\\$primary` has a single value \\(100\\) on the root scale"),
    list(quote(searchTwelve(good[c("primary", "intensity")])),
         "`points` has no column \"secondary\"; its columns are: primary, intensity"),
    list(quote(searchTwelve(good, secondary = good$secondary)),
         "`points` is a table, so `secondary` and `intensity`"),
    list(quote(searchTwelve(transform(good, intensity = intensity - 2))),
         "`points\\$intensity` must be at least 0, but element 1 is -1"),
    list(quote(searchTwelve(good, columns = c(mass = "primary"))),
         "`columns` has unknown names mass"),
    list(quote(searchNine(transform(ninePoints(), primary = primary - 70))),
         "`points\\$primary` must be at least 0, but element 7 is -10"),
    list(quote(searchTwelve(as.matrix(good)[, c(2, 3)])),
         "`points` has no column \"primary\"")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  }
})

test_that("bad parameters are refused with a message naming the parameter", {
  withParameter <- function(search, parameters, name, value) {
    parameters[name] <- list(value)
    function() search(parameters)
  }
  regions <- function(parameters) do.call(peakRegions, c(list(twelvePoints()), parameters))
  density <- function(parameters) do.call(densityPeaks, c(list(ninePoints()), parameters))
  cases <- list(
    list(regions, twelvePointParameters, "maxPrimaryRadius", "2",
         "`maxPrimaryRadius` must be a single number, not an object of type character"),
    list(regions, twelvePointParameters, "maxSecondaryRadius", c(1, 2),
         "`maxSecondaryRadius` must be a single number, not a double vector of length 2"),
    list(regions, twelvePointParameters, "primaryStep", 0,
         "`primaryStep` must be greater than 0, not 0"),
    list(regions, twelvePointParameters, "primaryStep", NA_real_,
         "`primaryStep` must not be NA"),
    list(regions, twelvePointParameters, "maxSecondaryStep", -1,
         "`maxSecondaryStep` must be greater than 0, not -1"),
    list(regions, twelvePointParameters, "maxPrimaryRadius", NaN,
         "`maxPrimaryRadius` must not be NA"),
    list(regions, twelvePointParameters, "primaryStep", 1e-7,
         "`primaryStep` is so small against `maxPrimaryRadius` that a region could grow for 2e\\+07 cycles"),
    list(regions, modifyList(twelvePointParameters, list(maxSecondaryRadius = 1e9)),
         "maxSecondaryStep", 1e-7,
         "`maxSecondaryStep` is so small against `maxSecondaryRadius` that a region could grow for 4e\\+07 cycles"),
    list(regions, twelvePointParameters, "seedThreshold", NaN,
         "`seedThreshold` must not be NA"),
    list(regions, twelvePointParameters, "details", NA,
         "`details` must be TRUE or FALSE"),
    list(density, ninePointParameters, "transformPower", 1.5,
         "`transformPower` must be a positive whole number, not 1.5"),
    list(density, ninePointParameters, "transformPower", 0,
         "`transformPower` must be a positive whole number, not 0"),
    list(density, ninePointParameters, "secondaryHalfWidth", 0,
         "`secondaryHalfWidth` must be greater than 0, not 0"),
    list(density, ninePointParameters, "primaryHalfWidth", -0.1,
         "`primaryHalfWidth` must be greater than 0, not -0.1"),
    list(density, ninePointParameters, "primaryHalfWidth", 0,
         "`primaryHalfWidth` must be greater than 0, not 0 \\(with no width, which points are neighbours is decided by rounding\\)"),
    list(density, ninePointParameters, "logNormalizer", 800,
         "`logNormalizer` = 800 makes kernel values overflow"),
    list(density, ninePointParameters, "primaryStep", 1e-9,
         "`primaryStep` is so small against `maxPrimaryRadius` that a region could grow for 5.2e\\+09 cycles"),
    list(density, ninePointParameters, "logNormalizer", NULL,
         "`logNormalizer` is not given, and the cloud cannot suggest it: it must hold at least 10 points"),
    list(density, ninePointParameters, "primaryStep", -10,
         "`primaryStep` must be greater than 0, not -10")
  )
  for (case in cases) {
    attempt <- withParameter(case[[1]], case[[2]], case[[3]], case[[4]])
    expect_error(attempt(), case[[5]], label = paste(case[[3]], "=", format(case[[4]])))
  }
})

test_that("a negative radius limit switches the step check off, as it switches growth off", {
  parameters <- modifyList(twelvePointParameters,
                           list(maxPrimaryRadius = -1, primaryStep = 0,
                                maxSecondaryRadius = -1, maxSecondaryStep = 0))
  peaks <- do.call(peakRegions, c(list(twelvePoints()), parameters))
  expect_true(all(peaks$lowPrimary == 0 & peaks$highPrimary == 0 &
                    peaks$lowSecondary == 0 & peaks$highSecondary == 0))
})
