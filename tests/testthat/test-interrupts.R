# An interrupt reaches threaded work within one point's work: workers that
# sum kernels over windows as wide as the cloud give up their chunk of
# points at the next point, instead of finishing it.

test_that("an interrupt during the kernel sums stops every worker at its next point", {
  d <- threadsDriver()
  # Every point lies in every other point's window, so each point costs n
  # kernel visits and a chunk of points seconds of work.
  n <- 20000
  set.seed(44)
  primary <- 100 + runif(n, 0, 1e-3)
  parameters <- c(0, 1, 1, -1, -1, 1, 6, 1e300, 1)
  for (threads in setdiff(threadCounts(), 1L)) {
    # Kernel chunks of their natural 2048 points; the cap also makes so small
    # a cloud use every thread.
    summed <- d$densityInterruptedWhileSumming(primary, runif(n), runif(n), parameters,
                                               threads, 2048L)
    expect_gt(summed[1], 0)
    # A worker that finished its chunk would sum up to 2048 points more; one
    # that stops at its next point sums the point it was on and perhaps one
    # more, plus what it sums while the calling thread, between noting the
    # count and cancelling, is descheduled on a loaded machine (a few points
    # per worker at most). A quarter of one chunk in all tells the two apart.
    expect_lt(summed[2] - summed[1], 2048 / 4,
              label = sprintf("points summed after the interrupt on %d threads", threads))
  }
})
