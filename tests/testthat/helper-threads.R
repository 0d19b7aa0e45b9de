# The thread counts the threaded tests compare, and the driver that runs
# both routines on a given number of threads with capped chunk sizes, so
# that small clouds split in every threaded stage.
threadCounts <- function() {
  if (identical(Sys.getenv("NOT_CRAN"), "true")) c(1L, 2L, 3L, 8L) else c(1L, 2L)
}

threadsDriver <- local({
  driver <- NULL
  function() {
    if (is.null(driver)) driver <<- compileDriver("threads_driver.cpp")
    driver
  }
})
