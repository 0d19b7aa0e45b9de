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

test_that("seeds without a finite secondary coordinate grow on workers as on one thread", {
  old <- getThreads()
  on.exit(setThreads(old))
  # 2^18 points: the peak finder's threshold for two threads. The seeds'
  # scans are longer than a direct scan, and no seed needs the secondary
  # index; and then only the most intense points lack the coordinate.
  n <- 2^18
  primary <- seq(0, 1000, length.out = n)
  intensity <- replace(rep(1, n), seq(1, n, by = 1000), 10)
  withSeed(44, finite <- runif(n, 0, 100))
  clouds <- list(nan = rep(NaN, n), inf = rep(Inf, n), minusInf = rep(-Inf, n),
                 mostIntense = replace(finite, intensity == 10, NaN))
  for (name in names(clouds)) {
    cloud <- list(primary = primary, secondary = clouds[[name]], intensity = intensity)
    params <- peakParams(maxPrimaryRadius = 2, maxSecondaryRadius = 5, primaryStep = 1,
                         seedThreshold = 5)
    results <- lapply(threadCounts(), function(threads) {
      setThreads(threads)
      peakRun(callFindPeak, cloud, params)
    })
    expect_true(is.numeric(results[[1]]$table), label = name)
    for (k in seq_along(results)[-1]) {
      expect_identical(results[[k]], results[[1]],
                       label = sprintf("%s, %d threads", name, threadCounts()[k]))
    }
  }
})

# A cloud whose most intense points, the first seeds, lack a finite
# secondary coordinate (NaN, Inf or -Inf in turn), and, with `infinitePrimary`,
# whose first and last points, at primary -Inf and Inf, are seeds too.
nonFiniteSeeds <- function(cloud, share = 0.05, infinitePrimary = FALSE) {
  n <- length(cloud$intensity)
  top <- order(-cloud$intensity)[seq_len(ceiling(share * n))]
  cloud$secondary[top] <- rep_len(c(NaN, Inf, -Inf), length(top))
  if (infinitePrimary) {
    cloud$primary[c(1, n)] <- c(-Inf, Inf)
    cloud$intensity[c(1, n)] <- max(cloud$intensity) + 1
  }
  cloud
}

# Clouds and parameters for the driver: sizes across the 500- and 1000-point
# rules of the secondary step, ties, NaN coordinates, seeds without finite
# coordinates whose scans are longer than a direct scan, an unsorted primary
# coordinate, radius limits too large to bound a reach, negative limits and
# thresholds, and parameters the growth guards refuse.
driverCases <- function() {
  withSeed(42, list(
    list(cloud = nonFiniteSeeds(randomCloud(3000)), peak = peakParams(maxPrimaryRadius = 1),
         density = densityParams()),
    list(cloud = nonFiniteSeeds(randomCloud(3000, nanShare = 0.05), 0.2, infinitePrimary = TRUE),
         peak = peakParams(maxPrimaryRadius = 1, seedThreshold = 50),
         density = densityParams(maxPrimaryRadius = 10)),
    list(cloud = nonFiniteSeeds(randomCloud(3000, nanShare = 0.05, nanPrimary = TRUE)),
         peak = peakParams(maxPrimaryRadius = 1), density = densityParams()),
    # Runs of more than 500 equal primary coordinates: their seeds' steps are
    # NaN, so they grow alone amid seeds that grow on workers.
    list(cloud = local({
           cloud <- randomCloud(3000)
           cloud$primary <- round((cloud$primary - 100) / 2.5)
           cloud
         }),
         peak = peakParams(maxPrimaryRadius = 1, primaryStep = 0.5, maxSecondaryRadius = -1,
                           maxSecondaryStep = 5, seedThreshold = 50),
         density = densityParams()),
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
  case <- cases[[9]]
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

test_that("an interrupted threaded peak search leaves whole regions of seeds of the full search", {
  d <- threadsDriver()
  withSeed(45, cloud <- randomCloud(20000))
  params <- unlist(peakParams(maxPrimaryRadius = 0.2, seedThreshold = 100))
  reference <- peakRun(callFindPeak, cloud, as.list(params))
  interrupted <- 0
  for (threads in setdiff(threadCounts(), 1L)) {
    for (chunk in c(7L, 100L)) {
      for (at in c(2L, 5L, 20L)) {
        label <- sprintf("%d threads, chunks of %d, interrupt at check %d", threads, chunk, at)
        intensity <- cloud$intensity + 0
        flags <- integer(length(intensity))
        calls <- d$findPeakInterrupted(intensity, cloud$primary, cloud$secondary, flags, params,
                                       threads, chunk, at)
        if (calls != at) next
        interrupted <- interrupted + 1
        claimed <- intensity == -1
        expect_true(all(reference$flags[flags == 1] == 1), label = label)
        expect_true(all(flags[!claimed] == 0), label = label)
        expect_identical(intensity[!claimed], cloud$intensity[!claimed], label = label)
      }
    }
  }
  expect_gt(interrupted, 0)
  # A repeat call on fresh copies is the full search.
  expect_identical(peakRun(d$findPeakThreaded, cloud, as.list(params), 2L, 7L), reference)
})
