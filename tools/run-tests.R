# Runs the whole test suite against the installed package and ends with a
# line "N passed, N failed" counted from the individual expectations.
# Local and CI runs include the tests that compile drivers or take longer.
Sys.setenv(NOT_CRAN = "true")
suppressPackageStartupMessages(library(testthat))
results <- testthat::test_dir("tests/testthat", package = "Tolvek",
                              load_package = "installed",
                              reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                              stop_on_failure = FALSE)
df <- as.data.frame(results)
passed <- sum(df$passed)
failed <- sum(df$failed) + sum(df$error)
skipped <- sum(df$skipped)
cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, skipped))
quit(status = if (failed > 0) 1 else 0)
