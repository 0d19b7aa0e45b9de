# The members stage shares its chunks out among forked worker processes; the
# chunks' results are taken in chunk order, so neither the number of workers
# nor where the chunks are cut may change a bit.

test_that("peaks, members and labels are the same on one and on several workers", {
  skip_on_os("windows")
  old <- getThreads()
  on.exit(setThreads(old))
  free <- simulateCloud(1.2e5, seed = 7)
  # Equal primary coordinates make the search sort the cloud itself, and the
  # members are then sifted on the routine's secondary coordinates.
  tied <- free
  tied$primary <- round(tied$primary, 2)
  runs <- list(density = list(cloud = tied, search = densityPeaks),
               regions = list(cloud = free, search = peakRegions))
  for (name in names(runs)) {
    cloud <- runs[[name]]$cloud
    parameters <- suggestedParameters(cloud, if (name == "density") "densityPeaks" else "peakRegions")
    results <- lapply(c(1L, 3L), function(threads) {
      setThreads(threads)
      lapply(c(merged = TRUE, pieces = FALSE), function(merge) {
        peaks <- runs[[name]]$search(cloud, parameters, merge = merge)
        list(peaks = peaks, labels = peakLabels(peaks, cloud))
      })
    })
    expect_gt(nrow(results[[1]]$merged$peaks), 100)
    expect_lt(nrow(results[[1]]$merged$peaks), nrow(results[[1]]$pieces$peaks))
    expect_identical(results[[2]], results[[1]], label = name)
  }
})

test_that("the members' pass and the valley test do not depend on how the chunks are cut", {
  skip_on_os("windows")
  cloud <- simulateCloud(4000, seed = 3)
  cloud$primary <- round(cloud$primary, 1)
  parameters <- suggestedParameters(cloud, "peakRegions")
  pieces <- as.data.frame(peakRegions(cloud, parameters, merge = FALSE))
  byPrimary <- order(cloud$primary)
  sorted <- sortedCloud(cloud, cloud$primary[byPrimary], byPrimary)
  windows <- memberWindows(pieces, "peakRegions", parameters)
  boxes <- pieces[c("primaryMin", "primaryMax", "secondaryMin", "secondaryMax")]
  whole <- scanMembers(sorted, windows, summarise = TRUE, boxes = boxes,
                       workers = 1L, chunkPoints = 1e6)
  # Chunks of a few windows each, on three workers and on one.
  for (workers in c(1L, 3L)) {
    cut <- scanMembers(sorted, windows, summarise = TRUE, boxes = boxes,
                       workers = workers, chunkPoints = 300)
    expect_identical(cut, whole)
  }
  expect_gt(sum(whole$label > 0L), 1000L)
  # The figures that narrow the windows, from every point each one holds.
  half <- (windows$primaryMax - windows$primaryMin) / 2
  reach <- function(workers, chunkPoints) {
    scanMembers(sorted, windows, summarise = TRUE, held = TRUE, workers = workers,
                chunkPoints = chunkPoints,
                figures = narrowedReach(windows$primaryMin + half, half, 3, half / 4),
                emptySummary = function(k) list(centre = rep(NA_real_, k),
                                                half = rep(NA_real_, k)))$summary
  }
  whole <- reach(1L, 1e6)
  expect_true(all(whole$half <= half, na.rm = TRUE) && any(whole$half < half, na.rm = TRUE))
  expect_identical(reach(3L, 300), whole)
  withSeed(5, pairs <- matrix(sample(nrow(pieces), 400, replace = TRUE), ncol = 2))
  valley <- function(workers, chunkPoints) {
    clearValley(pairs[, 1], pairs[, 2], pieces, windows, sorted, binWidth = 1,
                workers = workers, chunkPoints = chunkPoints)
  }
  expect_true(any(valley(1L, 1e6)) && !all(valley(1L, 1e6)))
  expect_identical(valley(3L, 50), valley(1L, 1e6))
})

test_that("the primary order by a whole-number key is R's radix order on any threads", {
  withSeed(9, {
    n <- 1e6
    # Ties in the primary coordinate, broken by the next vectors, and runs of
    # one value; zeros of both signs and infinities among the ties.
    primary <- c(round(runif(n - 2e5, 0, 50), 3), rep(7, 2e5))
    secondary <- round(runif(n, 0, 5))
    secondary[n - 0:7] <- c(-0, 0, Inf, -Inf, 0, -0, -Inf, Inf)
    # Coordinates that share their whole-number key, the larger first.
    primary[1:5] <- 7 + 1e-12
    intensity <- runif(n)
  })
  withMissing <- replace(secondary, c(3, n - 3), c(NaN, NA))
  old <- setThreads(1L)
  on.exit(setThreads(old), add = TRUE)
  # On enough threads the order comes from data.table where it is installed.
  # identical() rather than a listing of a million differences.
  for (threads in c(1L, parallelOrderThreads)) {
    setThreads(threads)
    expect_true(identical(primaryOrder(primary, secondary, intensity),
                          order(primary, secondary, intensity, method = "radix")))
    expect_true(identical(primaryOrder(primary, withMissing, intensity),
                          order(primary, withMissing, intensity, method = "radix")))
    expect_true(identical(primaryOrder(primary), order(primary, method = "radix")))
    if (requireNamespace("data.table", quietly = TRUE)) {
      # Not even where the session has data.table round doubles.
      rounding <- data.table::getNumericRounding()
      data.table::setNumericRounding(2L)
      rounded <- primaryOrder(primary)
      data.table::setNumericRounding(rounding)
      expect_true(identical(rounded, order(primary, method = "radix")))
    }
    # The cloud gathered in that order holds the same bits, NaN, NA, zeros
    # of both signs and whole numbers included, and leaves its vectors alone.
    rows <- primaryOrder(primary, withMissing, intensity)
    vectors <- list(secondary = withMissing, intensity = intensity, count = seq_len(n))
    kept <- lapply(vectors, identity)
    expect_true(identical(gatherRows(vectors, rows), lapply(vectors, `[`, rows)))
    expect_true(identical(vectors, kept) && is.null(attributes(vectors$secondary)))
  }
})

test_that("data.table gets no threads in a forked worker, nor more than it allows itself", {
  skip_on_os("windows")
  skip_if_not_installed("data.table")
  old <- setThreads(parallelOrderThreads)
  on.exit(setThreads(old), add = TRUE)
  allowed <- data.table::getDTthreads()
  expect_identical(dataTableThreads(), min(getThreads(), allowed))
  # OpenMP must start no threads in a forked child of a process that used
  # them: data.table allows itself one there, so the orders are R's.
  inChild <- workerMap(1:2, function(job) dataTableThreads(1e6), workers = 2L)
  expect_identical(inChild, list(0L, 0L))
  expect_identical(dataTableThreads(10), 0L)
})

test_that("a worker's failure stops the call with its message", {
  skip_on_os("windows")
  expect_error(workerMap(1:4, function(job) if (job == 3L) stop("job three failed") else job,
                         workers = 2L),
               "job three failed")
  expect_identical(workerMap(1:4, function(job) job * 2L, workers = 2L), as.list((1:4) * 2L))
})

test_that("windows at an infinite secondary coordinate hold the points there", {
  cloud <- simulateCloud(3000, seed = 2)
  at <- cloud$primary[5]
  cloud$secondary[c(5, 6, 7, 17, 200)] <- c(Inf, Inf, Inf, -Inf, NaN)
  cloud$primary[6:7] <- at
  byPrimary <- order(cloud$primary)
  sorted <- sortedCloud(cloud, cloud$primary[byPrimary], byPrimary)
  windows <- list(primaryMin = c(0, at - 1, 0), primaryMax = c(Inf, at + 1, 1e9),
                  secondaryMin = c(-Inf, Inf, 10), secondaryMax = c(-Inf, Inf, 20))
  label <- integer(nrow(cloud))
  label[byPrimary] <- scanMembers(sorted, windows)$label
  firstHolder <- vapply(seq_len(nrow(cloud)), function(i) {
    holds <- which(cloud$primary[i] >= windows$primaryMin & cloud$primary[i] <= windows$primaryMax &
                     cloud$secondary[i] >= windows$secondaryMin &
                     cloud$secondary[i] <= windows$secondaryMax)
    if (length(holds)) min(holds) else 0L
  }, integer(1))
  expect_identical(label, firstHolder)
  expect_identical(tabulate(label, 3), c(1L, 3L, sum(firstHolder == 3L)))
})

test_that("where R's checks limit a package to two processes, two workers serve", {
  skip_on_os("windows")
  old <- Sys.getenv("_R_CHECK_LIMIT_CORES_", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("_R_CHECK_LIMIT_CORES_") else
    Sys.setenv("_R_CHECK_LIMIT_CORES_" = old))
  Sys.setenv("_R_CHECK_LIMIT_CORES_" = "TRUE")
  processes <- unlist(workerMap(1:6, function(job) Sys.getpid(), workers = 4L))
  expect_length(unique(processes), 2L)
})

test_that("jobs share the children, and a job's garbage is gone before the next starts", {
  skip_on_os("windows")
  skip_if_not(file.exists("/proc/self/status"), "no /proc to read memory use from")
  residentMb <- function() {
    line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
    as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line)) / 1024
  }
  # Jobs 1 and 2 (one in each child) leave 100 MB of garbage behind; jobs 3
  # and 4 come after them in the same children.
  seen <- workerMap(1:4, function(job) {
    resident <- residentMb()
    if (job <= 2L) {
      garbage <- rep.int(1, 1.25e7)
      rm(garbage)
    }
    c(pid = Sys.getpid(), resident = resident)
  }, workers = 2L)
  pid <- vapply(seen, `[[`, numeric(1), "pid")
  resident <- vapply(seen, `[[`, numeric(1), "resident")
  expect_length(unique(pid), 2L)
  expect_identical(pid[3:4], pid[1:2])
  expect_lt(max(resident[3:4] - resident[1:2]), 50)
})
