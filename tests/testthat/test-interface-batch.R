# Many clouds: the same tables whichever way the work is spread.

batchClouds <- function() {
  list(first = simulateCloud(1500, seed = 1), second = simulateCloud(1500, seed = 2),
       simulateCloud(800, seed = 3))
}

test_that("a batch gives each sample's own search, named by sample", {
  clouds <- batchClouds()
  batch <- do.call(densityPeaksBatch, c(list(clouds), suggestedParameters(clouds[[1]])))
  expect_s3_class(batch, "tolvek_batch")
  expect_identical(names(batch), c("first", "second", "sample3"))
  for (k in seq_along(clouds)) {
    alone <- do.call(densityPeaks, c(list(clouds[[k]]), suggestedParameters(clouds[[1]]),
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
  sequential <- do.call(densityPeaksBatch, c(list(clouds), suggestedParameters(clouds[[1]])))
  future::plan("multisession", workers = 2)
  parallel <- do.call(densityPeaksBatch, c(list(clouds), suggestedParameters(clouds[[1]])))
  expect_identical(parallel, sequential)

  # Without future.apply the samples run through lapply().
  jobs <- lapply(names(sequential), function(sample) {
    list(cloud = clouds[[match(sample, names(sequential))]], sample = sample)
  })
  plain <- Tolvek:::applyToSamples(jobs, c(suggestedParameters(clouds[[1]]), details = FALSE),
                                   progress = function(...) NULL, useFuture = FALSE)
  expect_identical(structure(plain, names = names(sequential), class = "tolvek_batch"),
                   sequential)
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
      do.call(densityPeaksBatch, c(list(clouds), suggestedParameters(clouds[[1]]))),
      progression = function(condition) {
        if (identical(condition$type, "update")) steps <<- steps + condition$amount
      }),
    handlers = progressr::handler_void())
  expect_identical(steps, 3)
})

test_that("a failing sample is named in the error, and bad lists are refused", {
  clouds <- batchClouds()
  clouds$second$intensity[5] <- -3
  expect_error(do.call(densityPeaksBatch, c(list(clouds), suggestedParameters(clouds[[1]]))),
               "sample \"second\": `points\\$intensity` must be at least 0, but element 5 is -3")
  expect_error(densityPeaksBatch(simulateCloud(10, seed = 1)), "`clouds` must be a list of clouds")
  expect_error(densityPeaksBatch(list(a = 1, a = 2)), "more than one sample named \"a\"")
})
