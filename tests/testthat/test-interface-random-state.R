# No search touches the session's random-number state: a state that exists
# stays identical, and a session without one still has none afterwards, so
# that futures do not report random numbers they never asked for.

# One call of every function that reaches the compiled routines, on small
# clouds, as text that a fresh session can run too.
randomStateCalls <- c(
  densityPeaks = "do.call(densityPeaks, c(list(cloud), suggestedParameters(cloud)))",
  peakRegions = "do.call(peakRegions, c(list(cloud), suggestedParameters(cloud, 'peakRegions')))",
  densityPeaksBatch = "do.call(densityPeaksBatch, c(list(list(a = cloud, b = cloud)), suggestedParameters(cloud)))",
  FindPeak = "FindPeak(c(1, 9, 2), 1:3 + 0, c(0, 0, 0), integer(3), 1, 1, 1, 6, 5)",
  calculateDensity = paste("calculateDensity(c(1, 2, 3), c(0, 0, 0), c(1, 9, 2), integer(3),",
                           "rep(1L, 3), integer(3), 0, 1, 1, 50, 1, 10, 6, 0.1, 1)"))

stateCloud <- function() simulateCloud(600, seed = 5)

warningsOf <- function(expression) {
  warnings <- character()
  withCallingHandlers(expression, warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  warnings
}

test_that("a random-number state that exists stays identical", {
  cloud <- stateCloud()
  restoreRandomState <- Tolvek:::saveRandomState()
  on.exit(restoreRandomState(), add = TRUE)
  for (kind in c("Mersenne-Twister", "L'Ecuyer-CMRG")) {
    for (name in names(randomStateCalls)) {
      set.seed(8, kind = kind)
      before <- .Random.seed
      invisible(eval(str2lang(randomStateCalls[[name]])))
      expect_identical(.Random.seed, before, label = sprintf("%s under %s", name, kind))
    }
  }
})

test_that("a session without random-number state still has none after each call", {
  skip_on_cran()
  script <- paste(c(
    "library(Tolvek)",
    "cloud <- simulateCloud(600, seed = 5)",
    sprintf("invisible(%s); cat('%s', exists('.Random.seed', globalenv()), '\\n')",
            randomStateCalls, names(randomStateCalls))), collapse = "; ")
  out <- runInFreshSession(script)
  expect_identical(trimws(tail(out, length(randomStateCalls))),
                   paste(names(randomStateCalls), "FALSE"))
})

test_that("futures in fresh workers report no random numbers", {
  skip_on_cran()
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  cloud <- stateCloud()
  oldPlan <- future::plan("multisession", workers = 2)
  on.exit(future::plan(oldPlan), add = TRUE)
  # Every future runs in a worker whose state the previous one did not set:
  # each is its own plan, so each gets fresh workers.
  for (name in names(randomStateCalls)) {
    future::plan("multisession", workers = 2)
    call <- str2lang(sprintf("{library(Tolvek); %s}", randomStateCalls[[name]]))
    task <- future::future(call, substitute = FALSE, globals = list(cloud = cloud),
                           seed = FALSE)
    expect_identical(warningsOf(future::value(task)), character(), info = name)
  }
  future::plan("multisession", workers = 2)
  clouds <- list(a = cloud, b = simulateCloud(700, seed = 6), c = cloud)
  expect_identical(warningsOf(do.call(densityPeaksBatch, c(list(clouds), suggestedParameters(cloud)))),
                   character())
})
