# The thread count from R, and the thread team of the core: every chunk run
# once, failures on workers and interrupts reaching the calling thread.

# Thread counts the tests may use: up to 8 outside R CMD check, 2 within.
testThreadCounts <- function() {
  if (identical(Sys.getenv("NOT_CRAN"), "true")) c(1L, 2L, 3L, 8L) else c(1L, 2L)
}

test_that("setThreads() sets the count, returns the old one and refuses bad counts", {
  old <- getThreads()
  on.exit(setThreads(old))
  expect_type(old, "integer")
  expect_gte(old, 1L)
  expect_invisible(previous <- setThreads(2))
  expect_identical(previous, old)
  expect_identical(getThreads(), 2L)
  expect_identical(getOption("Tolvek.threads"), 2L)
  expect_identical(setThreads(1), 2L)
  for (bad in list(0, -1, 1.5, NA, NaN, Inf, "2", c(1, 2), 1025, NULL, TRUE, FALSE)) {
    expect_error(setThreads(bad), "^`n` ", label = deparse(bad))
  }
  # The message shows the value that was refused, not a rounding of it.
  expect_error(setThreads(6.0000000001), "not 6.0000000001", fixed = TRUE)
  expect_error(setThreads(m = 2), "did you mean `n`?", fixed = TRUE)
  expect_identical(getThreads(), 1L)
  # More threads than cores are allowed but said to share them.
  cores <- parallel::detectCores()
  expect_warning(setThreads(cores + 1), sprintf("more threads than the %d cores", cores))
  expect_identical(getThreads(), cores + 1L)
  expect_no_warning(setThreads(min(cores, 2)))
  setThreads(1)
  # A value put into the option by hand that the routines cannot use counts
  # as one thread, for them and for getThreads().
  for (value in list("4", 0, 2.5, NA, c(2, 3), 5000, TRUE)) {
    options(Tolvek.threads = value)
    expect_identical(getThreads(), 1L, label = deparse(value))
  }
  options(Tolvek.threads = 3)
  expect_identical(getThreads(), 3L)
})

test_that("the count a session starts with honours TOLVEK_NUM_THREADS and the check limits", {
  skip_on_cran()
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  # A sanitized R preloads its runtime, which the shell that detectCores()
  # starts must not inherit.
  writeLines(c("Sys.unsetenv('LD_PRELOAD')",
               "suppressPackageStartupMessages(library(Tolvek))",
               "cat('threads', getThreads(), parallel::detectCores(), '\\n')"), script)
  # The child sees this session's libraries, and the variables that matter
  # only as each case sets them.
  startCount <- function(env) {
    env <- c(env, R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
    out <- suppressWarnings(system2(childR(), shQuote(script), stdout = TRUE, stderr = TRUE,
                                    env = sprintf("%s=%s", names(env), shQuote(env))))
    line <- grep("^threads ", out, value = TRUE)
    numbers <- as.integer(strsplit(trimws(sub("^threads ", "", line[1])), " +")[[1]])
    list(threads = numbers[1], cores = numbers[2],
         warned = any(grepl("TOLVEK_NUM_THREADS", out)))
  }
  clean <- c(TOLVEK_NUM_THREADS = "", `_R_CHECK_LIMIT_CORES_` = "", OMP_THREAD_LIMIT = "")
  cases <- list(
    list(env = c(TOLVEK_NUM_THREADS = "3"), threads = function(cores) 3L),
    list(env = c(TOLVEK_NUM_THREADS = "3", `_R_CHECK_LIMIT_CORES_` = "TRUE"),
         threads = function(cores) 3L),
    list(env = c(`_R_CHECK_LIMIT_CORES_` = "TRUE"), threads = function(cores) min(cores, 2L)),
    list(env = c(`_R_CHECK_LIMIT_CORES_` = "false"), threads = function(cores) cores),
    list(env = c(OMP_THREAD_LIMIT = "1"), threads = function(cores) 1L),
    list(env = character(), threads = function(cores) cores))
  for (case in cases) {
    env <- clean
    env[names(case$env)] <- case$env
    got <- startCount(env)
    expect_identical(got$threads, as.integer(case$threads(got$cores)),
                     label = paste(names(case$env), case$env))
    expect_false(got$warned)
  }
  bad <- startCount(replace(clean, "TOLVEK_NUM_THREADS", "many"))
  expect_identical(bad$threads, bad$cores)
  expect_true(bad$warned)
})

parallelDriver <- local({
  driver <- NULL
  function() {
    if (is.null(driver)) driver <<- compileDriver("parallel_driver.cpp")
    driver
  }
})

test_that("every chunk of a range runs exactly once, on any number of threads", {
  d <- parallelDriver()
  cases <- expand.grid(n = c(0L, 1L, 7L, 64L, 1001L), threads = c(testThreadCounts(), 16L),
                       chunk = c(1L, 3L, 64L, 5000L))
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    got <- d$visitChunks(case$n, case$threads, case$chunk)
    label <- paste(names(case), case, collapse = " ")
    expect_identical(got$visits, rep(1L, case$n), label = label)
    expect_identical(got$chunks, as.integer(ceiling(case$n / case$chunk)), label = label)
    expect_lte(got$longest, case$chunk)
    expect_identical(got$workers, if (case$threads > 1) case$threads else 0L)
  }
})

test_that("an exception on a worker reaches R with its class, after the team has stopped", {
  d <- parallelDriver()
  for (threads in testThreadCounts()) {
    expect_error(d$failInChunk(10000L, threads, 10L, 5555L, "bad_alloc"),
                 class = "std::bad_alloc")
    expect_error(d$failInChunk(10000L, threads, 10L, 0L, "range"), "a worker failed",
                 class = "std::range_error")
    expect_identical(d$failInChunk(100L, threads, 10L, -1L, "range"), 100L %/% 10L)
  }
})

test_that("an interrupt while workers run cancels the chunks not started and returns at once", {
  d <- parallelDriver()
  for (threads in setdiff(testThreadCounts(), 1L)) {
    got <- d$interruptChunks(threads, 5000L, 10, 3L)
    expect_identical(got$message, "interrupted")
    expect_identical(got$checks, 3L)
    expect_lt(got$started, 5000L)
    # Only the chunks the workers held when the interrupt came still finish.
    expect_lt(got$secondsAfterInterrupt, 0.5)
  }
  # One thread: the chunks run inline, with the check between them.
  inline <- d$interruptChunks(1L, 100L, 1, 3L)
  expect_identical(inline$message, "interrupted")
  expect_identical(inline$started, 3L)
})

test_that("fork-join runs every part once, with a full task stack too, and passes failures on", {
  d <- parallelDriver()
  for (threads in testThreadCounts()) {
    for (capacity in c(1L, 4L, 1000L)) {
      expect_identical(d$forkJoinLeaves(5000L, threads, 16L, capacity, -1L), rep(1L, 5000L),
                       label = sprintf("%d threads, capacity %d", threads, capacity))
    }
    expect_error(d$forkJoinLeaves(5000L, threads, 16L, 64L, 4321L), class = "std::bad_alloc")
  }
})
