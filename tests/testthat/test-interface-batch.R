# Many clouds: the same tables whichever way the work is spread.

# Parameters derived from one sample serve the whole batch.
batchParameters <- function() suggestedParameters(simulateCloud(1500, seed = 1))

batchClouds <- function() {
  list(first = simulateCloud(1500, seed = 1), second = simulateCloud(1500, seed = 2),
       simulateCloud(800, seed = 3))
}

test_that("a batch gives each sample's own search, named by sample", {
  clouds <- batchClouds()
  batch <- do.call(densityPeaksBatch, c(list(clouds), batchParameters()))
  expect_s3_class(batch, "tolvek_batch")
  expect_identical(names(batch), c("first", "second", "sample3"))
  for (k in seq_along(clouds)) {
    alone <- do.call(densityPeaks, c(list(clouds[[k]]), batchParameters(),
                                     list(details = FALSE)))
    attr(alone, "sample") <- names(batch)[k]
    expect_identical(batch[[k]], alone)
  }
  stacked <- as.data.frame(batch)
  expect_identical(names(stacked)[1], "sample")
  expect_identical(as.vector(table(stacked$sample)[names(batch)]),
                   vapply(batch, nrow, integer(1), USE.NAMES = FALSE))
  expect_output(print(batch), "density peaks of 3 samples")
  expect_output(print(batch$second), "density peaks of sample \"second\": ")
  expect_null(attr(stacked, "sample"))
})

test_that("sequential and parallel plans give identical results", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  clouds <- batchClouds()
  oldPlan <- future::plan("sequential")
  on.exit(future::plan(oldPlan), add = TRUE)
  sequential <- do.call(densityPeaksBatch, c(list(clouds), batchParameters()))
  future::plan("multisession", workers = 2)
  parallel <- do.call(densityPeaksBatch, c(list(clouds), batchParameters()))
  expect_identical(parallel, sequential)

  # Without future.apply the samples run through lapply().
  jobs <- lapply(names(sequential), function(sample) {
    list(cloud = clouds[[match(sample, names(sequential))]], sample = sample)
  })
  plain <- Tolvek:::applyToSamples(jobs, "densityPeaks", c(batchParameters(), details = FALSE),
                                   progress = function(...) NULL, useFuture = FALSE)
  expect_identical(structure(plain, names = names(sequential)), unclass(sequential)[seq_along(sequential)])
})

test_that("progress is reported once per sample", {
  skip_if_not_installed("progressr")
  clouds <- batchClouds()
  # Progress is off by default outside interactive sessions.
  oldOptions <- options(progressr.enable = TRUE)
  on.exit(options(oldOptions), add = TRUE)
  steps <- 0
  progressr::with_progress(
    withCallingHandlers(
      do.call(densityPeaksBatch, c(list(clouds), batchParameters())),
      progression = function(condition) {
        if (identical(condition$type, "update")) steps <<- steps + condition$amount
      }),
    handlers = progressr::handler_void())
  expect_identical(steps, 3)
})

test_that("bad lists of clouds are refused", {
  expect_error(densityPeaksBatch(simulateCloud(10, seed = 1)), "`clouds` must be a list of clouds")
  expect_error(densityPeaksBatch(list(a = 1, a = 2)), "more than one sample named \"a\"")
})

# Runs a batch and returns it with the warnings it raised.
batchWithWarnings <- function(clouds, ...) {
  warnings <- character()
  batch <- withCallingHandlers(
    do.call(densityPeaksBatch, c(list(clouds), batchParameters(), list(...))),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  list(batch = batch, warnings = warnings)
}

expectFailedSamplesKept <- function(clouds, failures) {
  run <- batchWithWarnings(clouds)
  batch <- run$batch
  expect_identical(names(batch), names(clouds))
  failed <- names(failures)
  for (sample in failed) {
    expect_s3_class(batch[[sample]], "tolvek_failed_sample")
    expect_identical(unclass(batch[[sample]]),
                     list(sample = sample, message = failures[[sample]]))
  }
  for (sample in setdiff(names(clouds), failed)) {
    alone <- do.call(densityPeaks, c(list(clouds[[sample]]), batchParameters(),
                                     list(details = FALSE)))
    attr(alone, "sample") <- sample
    expect_identical(batch[[sample]], alone)
  }
  # One warning for the whole batch, naming every failed sample.
  expect_length(run$warnings, 1)
  expect_match(run$warnings, sprintf("^%d of %d samples failed", length(failed),
                                     length(clouds)))
  for (sample in failed) {
    expect_match(run$warnings, sprintf("sample \"%s\": %s", sample, failures[[sample]]),
                 fixed = TRUE)
  }
  # The stacked table holds the samples that succeeded, in their order.
  stacked <- as.data.frame(batch)
  expect_identical(unique(stacked$sample), setdiff(names(clouds), failed))
  expect_identical(nrow(stacked), sum(vapply(batch[setdiff(names(clouds), failed)],
                                             nrow, integer(1))))
  printed <- capture.output(print(batch))
  expect_match(printed[1], sprintf("density peaks of %d samples \\(%d failed\\)",
                                   length(clouds), length(failed)))
  overview <- read.table(text = printed[2:(length(clouds) + 2)], header = TRUE)
  expect_identical(is.na(overview$peaks), overview$sample %in% failed)
  for (sample in failed) {
    expect_true(sprintf("Failed sample \"%s\": %s", sample, failures[[sample]]) %in% printed)
    expect_output(print(batch[[sample]]), sprintf("failed sample \"%s\"", sample))
  }
  batch
}

failingClouds <- function() {
  clouds <- list(a = simulateCloud(1500, seed = 1), b = simulateCloud(1500, seed = 2),
                 c = simulateCloud(800, seed = 3))
  clouds$b$intensity[5] <- NA
  clouds
}
failingMessage <- "`points$intensity` must be finite, but element 5 is NA"

test_that("a sample that fails leaves an error record and the others are kept", {
  sequential <- expectFailedSamplesKept(failingClouds(), list(b = failingMessage))

  # A record for each failure, whatever the kind of bad cloud.
  clouds <- failingClouds()
  clouds$a <- data.frame(primary = 1:3)
  clouds$c$primary[2] <- -1
  expectFailedSamplesKept(clouds, list(
    a = "`points` has no column \"secondary\", \"intensity\"; its columns are: primary",
    b = failingMessage,
    c = "`points$primary` must be at least 0, but element 2 is -1"))

  # The same without future.apply.
  jobs <- lapply(names(sequential), function(sample) {
    list(cloud = failingClouds()[[sample]], sample = sample)
  })
  plain <- Tolvek:::applyToSamples(jobs, "densityPeaks", c(batchParameters(), details = FALSE),
                                   progress = function(...) NULL, useFuture = FALSE)
  expect_identical(structure(plain, names = names(sequential)), unclass(sequential)[seq_along(sequential)])
})

test_that("a sample that fails in a worker leaves an error record too", {
  skip_on_cran()
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  oldPlan <- future::plan("multisession", workers = 2)
  on.exit(future::plan(oldPlan), add = TRUE)
  expectFailedSamplesKept(failingClouds(), list(b = failingMessage))
})

test_that("parameters are checked once, before any sample runs", {
  # Clouds that would all fail: the parameters' error comes first, alone.
  clouds <- list(a = 1, b = "x")
  run <- function(...) {
    expect_no_warning(error <- tryCatch(densityPeaksBatch(clouds, ...),
                                        error = conditionMessage))
    error
  }
  p <- batchParameters()
  without <- function(name) p[setdiff(names(p), name)]
  cases <- list(
    list(do.call(run, c(without("primaryHalfWidth"), primaryHalfwidth = 0.001)),
         "unknown parameter `primaryHalfwidth`; did you mean `primaryHalfWidth`?"),
    list(do.call(run, c(without("seedThreshold"), seedThr = 50)),
         "unknown parameter `seedThr`; did you mean `seedThreshold`?"),
    list(do.call(run, c(p, frobnicate = 1, detials = TRUE)),
         "unknown parameter `frobnicate`\nunknown parameter `detials`; did you mean `details`?"),
    list(do.call(run, c(p, list(2))),
         "parameter 10 of `...` has no name; give every parameter by name"),
    list(do.call(run, c(p, primaryStep = 1)),
         "parameter `primaryStep` is given more than once"),
    list(do.call(run, c(p, list(secondary = 1:3))),
         "`secondary` is not a batch parameter: every cloud brings its own coordinates"),
    list(do.call(run, modifyList(p, list(primaryStep = -1))),
         "`primaryStep` must be greater than 0, not -1"),
    list(do.call(run, modifyList(p, list(transformPower = 1.5))),
         "`transformPower` must be a positive whole number, not 1.5"),
    list(do.call(run, c(p, columns = list(c(primary = 7)))),
         "`columns` must be a character vector of column names"),
    list(do.call(run, c(p, details = NA)), "`details` must be TRUE or FALSE"))
  for (case in cases) expect_match(case[[1]], case[[2]], fixed = TRUE)

  # Tables with other column names pass the check.
  renamed <- lapply(batchClouds()[1:2], stats::setNames, c("p", "s", "i"))
  batch <- do.call(densityPeaksBatch, c(list(renamed), p,
                                        list(columns = c(primary = "p", secondary = "s",
                                                         intensity = "i"))))
  expect_false(any(vapply(batch, inherits, logical(1), "tolvek_failed_sample")))
})
