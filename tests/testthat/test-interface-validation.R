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
         "`primaryStep` must be greater than 0, not -10"),
    list(density, modifyList(ninePointParameters, list(transformPower = 2)),
         "primaryHalfWidth", 1e-300,
         "`primaryHalfWidth` = 1e-300 is too small for the primary coordinates: at primary coordinate 60 it is lost to rounding in the window's reach (primary^(1/2) + primaryHalfWidth)^2, so the window has no width and the kernel, which divides by the root of that width, has no value; take a half-width of at least 1e-14"),
    list(density, modifyList(ninePointParameters, list(transformPower = 2)),
         "primaryHalfWidth", 1e300,
         "`primaryHalfWidth` = 1e+300 is too large: a window reaches (primary^(1/2) + primaryHalfWidth)^2, which overflows to Inf at primary coordinate 60, so every kernel value would be 0 and no point would have a density; take a half-width below 1.3e+154")
  )
  for (case in cases) {
    attempt <- withParameter(case[[1]], case[[2]], case[[3]], case[[4]])
    expect_error(attempt(), case[[5]], fixed = !grepl("\\", case[[5]], fixed = TRUE),
                 label = paste(case[[3]], "=", format(case[[4]])))
  }
  # The half-widths the messages name are accepted.
  for (width in c(1e-14, 1.3e154)) {
    parameters <- modifyList(ninePointParameters, list(transformPower = 2, primaryHalfWidth = width))
    expect_s3_class(density(parameters), "tolvek_peaks")
  }
})

test_that("a step refused for tied primary coordinates names the caller's row and the change", {
  set.seed(35)
  # 700 points share one primary coordinate, among them the most intense.
  n <- 1200
  cloud <- data.frame(primary = sample(c(rep(50, 700), seq(60, 100, length.out = 500))),
                      secondary = runif(n, 0, 100), intensity = rexp(n))
  cloud$intensity[cloud$primary == 50][300] <- 1000
  # The region search keeps every step just above the routine's floor, so
  # tied seeds get `maxSecondaryStep` however it is chosen.
  regions <- peakRegions(cloud, maxPrimaryRadius = 2, maxSecondaryRadius = 5,
                         primaryStep = 1, maxSecondaryStep = 5, seedThreshold = 2)
  expect_identical(regions$seedIndex[1], which(cloud$intensity == 1000))
  # The density search refuses a floor it cannot reach (5/9 of the half-width
  # of 5 here) and names the seed by its row, the cause in the caller's units.
  density <- function(step) densityPeaks(cloud, primaryHalfWidth = 1, secondaryHalfWidth = 5,
                                         maxPrimaryRadius = 2, maxSecondaryRadius = 5,
                                         primaryStep = 1, maxSecondaryStep = step,
                                         seedThreshold = 0.5)
  message <- tryCatch({ density(2); "" }, error = conditionMessage)
  expect_match(message, paste(
    "^the secondary step of the seed at row [0-9]+ of `points` is -Inf, so its region",
    "could never stop growing: the seed shares its primary coordinate with the 500",
    "points (below|above) the seed \\(their primary span is 0\\), and the step's",
    "formula K / span \\+ 2.77778 then gives -Inf with `maxSecondaryStep` below 2.77778;",
    "set `maxSecondaryStep` above 2.77778"))
  row <- as.integer(sub("^.*seed at row ([0-9]+) of.*$", "\\1", message))
  expect_identical(cloud$primary[row], 50)
  expect_s3_class(density(5), "tolvek_peaks")
})
