# Work on forked worker processes. Each job's function runs in a child
# process forked from the calling one, so it reads the caller's vectors
# without a copy and hands back only its (small) result; the jobs' results
# come back in job order whatever the number of workers, so whatever the
# caller builds from them in that order is the same at every count. Where
# fork is not available (Windows) or one worker is asked for, the jobs run
# in this process, one after the other.
#
# The calling process waits for the children and so still sees a user's
# interrupt; the children are then stopped by parallel's clean-up. A job
# that fails in a child fails the call here, with the child's message.

# How many worker processes a call uses: the thread setting, where fork
# works.
workerCount <- function() {
  if (.Platform$OS.type == "windows") return(1L)
  getThreads()
}

# `work(job)` for each element of `jobs`, as a list in the order of `jobs`.
# Each child works through a share of the jobs, and starts each job with a
# minor collection: a child inherits the calling process's collection
# threshold, which for a large cloud let the garbage of several jobs pile
# up in it (on 3e7 points the eight workers of densityPeaks() held 3.3 to
# 3.9 GB together). The minor collection frees the last job's garbage, all of
# it young, and leaves the objects the child inherited alone: a full one
# marks them all and so copies their pages into every child. Forking a child
# per job instead kept memory as low but cost seconds: 20 s of
# densityPeaks()'s 63 s at 1e8 points.
workerMap <- function(jobs, work, workers = workerCount()) {
  workers <- min(workers, length(jobs), processLimit())
  if (workers <= 1L) return(lapply(jobs, work))
  freshWork <- function(job) {
    invisible(gc(verbose = FALSE, full = FALSE))
    work(job)
  }
  # Children draw no random numbers, and the caller's random state is left
  # alone (mc.set.seed would move the stream of a L'Ecuyer session).
  # A failed job is raised below; parallel's warning about it would only
  # repeat that.
  results <- suppressWarnings(parallel::mclapply(jobs, freshWork, mc.cores = workers,
                                                 mc.set.seed = FALSE))
  for (result in results) {
    if (inherits(result, "try-error")) {
      condition <- attr(result, "condition")
      stop(if (inherits(condition, "condition")) conditionMessage(condition) else
        as.character(result), call. = FALSE)
    }
  }
  # A child that died (killed for memory, say) leaves NULL behind.
  if (length(results) < length(jobs) || any(vapply(results, is.null, logical(1)))) {
    stop("a worker process stopped before it finished its part", call. = FALSE)
  }
  results
}

# Where R's checks limit a package to two processes (_R_CHECK_LIMIT_CORES_,
# which parallel enforces by stopping the call), two; otherwise no limit.
# The results do not depend on the number of workers.
processLimit <- function() {
  limit <- tolower(Sys.getenv("_R_CHECK_LIMIT_CORES_", ""))
  if (nzchar(limit) && limit != "false") 2L else .Machine$integer.max
}

# The jobs in rounds of a few per worker: the results of one round are
# collected before the next is started, so that what waits to be collected
# stays bounded however many jobs there are. Every round forks its children
# anew, which for a process of many gigabytes takes a while (eight forks of
# a 9 GB session, 0.8 s), and a child's memory grows with the jobs it works
# through: at 1e8 points, densityPeaks() took 42 s with rounds of 32 jobs a
# worker and 50 s with rounds of 16, but the workers of peakRegions() held
# 3.9 GB together against 1.2 GB. Jobs whose results are small (figures of
# windows, a flag per pair) go in rounds of `smallResultJobsPerWorker`.
workerRounds <- function(jobs, workers = workerCount(), jobsPerWorker = 16L) {
  size <- max(1L, workers * jobsPerWorker)
  split(jobs, (seq_along(jobs) - 1L) %/% size)
}

smallResultJobsPerWorker <- 32L

# How many points of the sorted cloud one job takes on, of `total` in all:
# about a million on one worker (memory stays bounded however much the
# windows overlap); with more, small enough that every worker gets a few
# jobs, but not so small that the job's own overhead outweighs it, and at
# most `workerJobPoints`, since each of the workers holds a job's
# temporaries at once.
#
# Forking costs in proportion to the session (eight forks of a 9 GB one
# took 0.8 s), a job in proportion to its points: a scan of fewer points
# than `inProcessShare` of the `sessionPoints` the session holds (at most
# `inProcessPoints`) is one job, which runs in the calling process. At 10^8
# points the fill tests of persistent traces took seconds of forking for
# scans of well under a million points.
jobPoints <- function(total, workers = workerCount(), sessionPoints = 0) {
  if (workers <= 1L) return(largestJobPoints)
  if (total < min(inProcessPoints, sessionPoints * inProcessShare)) return(total + 1)
  min(workerJobPoints, max(2.5e4, ceiling(total / (4 * workers))))
}

largestJobPoints <- 1e6
workerJobPoints <- 2.5e5
inProcessPoints <- 1e6
inProcessShare <- 0.01
