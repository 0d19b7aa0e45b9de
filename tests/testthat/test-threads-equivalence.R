# Threads never change a bit: the peak tables and every vector written in
# place are identical at 1, 2, 3 and 8 threads, through the .Call entries on
# clouds large enough to be threaded, and through a driver that caps the
# chunk sizes so that small clouds split in every threaded stage (point
# chunks, sort tasks, window-end chunks, waves of one or a few seeds).

# One call on fresh copies of the vectors written in place: the table (or
# the error message) and those vectors.
peakRun <- function(routine, cloud, params, ...) {
  out <- list(intensity = cloud$intensity + 0, flags = integer(length(cloud$intensity)))
  out$table <- tryCatch(
    do.call(routine, c(list(out$intensity, cloud$primary, cloud$secondary, out$flags),
                       unname(as.list(params)), list(...))),
    error = function(e) conditionMessage(e))
  out
}

densityRun <- function(routine, cloud, params, ...) {
  n <- length(cloud$primary)
  out <- list(upper = integer(n), lower = rep(1L, n), flags = integer(n))
  params <- as.list(params)
  params[[9]] <- as.integer(params[[9]])
  out$table <- tryCatch(
    do.call(routine, c(list(cloud$primary, cloud$secondary, cloud$intensity,
                            out$upper, out$lower, out$flags), unname(params), list(...))),
    error = function(e) conditionMessage(e))
  out
}

peakParams <- function(...) {
  modifyList(list(maxPrimaryRadius = 0.05, maxSecondaryRadius = 6, primaryStep = 0.01,
                  maxSecondaryStep = 6, seedThreshold = 150), list(...))
}
densityParams <- function(...) {
  modifyList(list(logNormalizer = 0, primaryHalfWidth = 0.02, secondaryHalfWidth = 3,
                  maxPrimaryRadius = 1, maxSecondaryRadius = 6, primaryStep = 0.25,
                  maxSecondaryStep = 6, seedThreshold = 1, transformPower = 2L),
             list(...))
}

test_that("the entries give the same bits on any number of threads, clouds that thread", {
  old <- getThreads()
  on.exit(setThreads(old))
  withSeed(41, {
    # The peak finder threads from 2 * 2^17 points on, the density estimator
    # from 2 * 2^14.
    clouds <- list(plain = randomCloud(270000), ties = randomCloud(40000, ties = TRUE),
                   nan = randomCloud(40000, nanShare = 0.05))
  })
  for (name in names(clouds)) {
    cloud <- clouds[[name]]
    results <- lapply(threadCounts(), function(threads) {
      setThreads(threads)
      list(peaks = peakRun(callFindPeak, cloud, peakParams()),
           density = if (name != "plain") densityRun(callDensity, cloud, densityParams()))
    })
    # The clouds are big enough for peaks in both routines.
    expect_gt(length(results[[1]]$peaks$table), 50)
    if (name != "plain") expect_gt(length(results[[1]]$density$table), 20)
    for (k in seq_along(results)[-1]) {
      expect_identical(results[[k]], results[[1]],
                       label = sprintf("%s cloud, %d threads", name, threadCounts()[k]))
    }
  }
})

# Clouds and parameters for the driver: sizes across the 500- and 1000-point
# rules of the secondary step, ties, NaN coordinates, an unsorted primary
# coordinate, radius limits too large to bound a reach, negative limits and
# thresholds, and parameters the growth guards refuse.
driverCases <- function() {
  withSeed(42, list(
    list(cloud = randomCloud(1), peak = peakParams(), density = densityParams()),
    list(cloud = randomCloud(3), peak = peakParams(), density = densityParams()),
    list(cloud = randomCloud(999), peak = peakParams(), density = densityParams()),
    list(cloud = randomCloud(1001), peak = peakParams(), density = densityParams()),
    list(cloud = randomCloud(3000), peak = peakParams(), density = densityParams()),
    list(cloud = randomCloud(3000, ties = TRUE), peak = peakParams(seedThreshold = 50),
         density = densityParams(seedThreshold = 0.5)),
    list(cloud = randomCloud(3000, nanShare = 0.1), peak = peakParams(),
         density = densityParams()),
    list(cloud = randomCloud(3000, nanShare = 0.1, nanPrimary = TRUE), peak = peakParams(),
         density = densityParams()),
    list(cloud = randomCloud(2500, sorted = FALSE), peak = peakParams(),
         density = densityParams()),
    list(cloud = randomCloud(2500), peak = peakParams(maxPrimaryRadius = 1e308),
         density = densityParams(maxSecondaryRadius = 1e308)),
    list(cloud = randomCloud(2500), peak = peakParams(maxPrimaryRadius = 400, primaryStep = 0.5),
         density = densityParams(maxPrimaryRadius = 60, primaryStep = 20)),
    list(cloud = randomCloud(2500), peak = peakParams(maxSecondaryRadius = -1),
         density = densityParams(maxPrimaryRadius = -1)),
    list(cloud = randomCloud(2500), peak = peakParams(seedThreshold = -5),
         density = densityParams(seedThreshold = -1)),
    list(cloud = randomCloud(2500), peak = peakParams(maxSecondaryStep = 4.9),
         density = densityParams(maxSecondaryStep = 4.9)),
    list(cloud = randomCloud(2500), peak = peakParams(maxPrimaryRadius = NaN),
         density = densityParams(primaryStep = 0))))
}

test_that("with small chunks every stage splits and still gives the same bits", {
  d <- threadsDriver()
  for (i in seq_along(cases <- driverCases())) {
    case <- cases[[i]]
    reference <- list(peaks = peakRun(d$findPeakThreaded, case$cloud, case$peak, 1L, 0L),
                      density = densityRun(d$densityThreaded, case$cloud, case$density, 1L, 0L))
    for (threads in threadCounts()) {
      for (chunk in c(1L, 7L, 100L)) {
        got <- list(peaks = peakRun(d$findPeakThreaded, case$cloud, case$peak, threads, chunk),
                    density = densityRun(d$densityThreaded, case$cloud, case$density,
                                         threads, chunk))
        expect_identical(got, reference,
                         label = sprintf("case %d, %d threads, chunks of %d", i, threads, chunk))
      }
    }
  }
  # The sequential path of the driver is the shipped one.
  case <- cases[[5]]
  expect_identical(peakRun(d$findPeakThreaded, case$cloud, case$peak, 1L, 0L),
                   peakRun(callFindPeak, case$cloud, case$peak))
})

test_that("an interrupt stops a threaded call at the check it hits; the next call is unchanged", {
  d <- threadsDriver()
  withSeed(43, cloud <- randomCloud(60000))
  params <- unlist(densityParams())
  n <- length(cloud$primary)
  reference <- densityRun(callDensity, cloud, densityParams())
  for (threads in setdiff(threadCounts(), 1L)) {
    for (at in c(1L, 2L, 4L)) {
      calls <- d$densityInterrupted(cloud$primary, cloud$secondary, cloud$intensity,
                                    integer(n), rep(1L, n), integer(n), params, threads, at)
      expect_identical(calls, at, label = sprintf("%d threads, interrupt at check %d", threads, at))
    }
    old <- setThreads(threads)
    expect_identical(densityRun(callDensity, cloud, densityParams()), reference)
    setThreads(old)
  }
})
