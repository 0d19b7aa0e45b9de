# A fresh R process for what only a new session shows (memory growth, the
# absence of random-number state). Sanitized runs name their own R through
# TOLVEK_R, which takes a script file and its arguments, as Rscript does.
childR <- function() Sys.getenv("TOLVEK_R", file.path(R.home("bin"), "Rscript"))

# Runs `script` (R code) in a fresh process that sees this session's
# libraries and returns the lines it printed.
runInFreshSession <- function(script) {
  file <- tempfile(fileext = ".R")
  on.exit(unlink(file), add = TRUE)
  writeLines(script, file)
  system2(childR(), shQuote(file), stdout = TRUE,
          env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
}
