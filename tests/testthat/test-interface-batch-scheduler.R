# A batch sent through a scheduler backend: every sample becomes a batchtools
# job with its registry, job files and results collected from disk, as on a
# cluster; here the jobs run in fresh R processes on this machine.

test_that("a batch through batchtools jobs equals the sequential batch, failures included", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  skip_if_not_installed("future.batchtools")
  clouds <- list(control = simulateCloud(2000, seed = 1),
                 broken = simulateCloud(500, seed = 2),
                 treated = simulateCloud(1500, seed = 3))
  clouds$broken$secondary[9] <- Inf
  parameters <- suggestedParameters(clouds$control)
  run <- function() {
    suppressWarnings(do.call(densityPeaksBatch, c(list(clouds), parameters)))
  }
  oldPlan <- future::plan("sequential")
  on.exit(future::plan(oldPlan), add = TRUE)
  sequential <- run()

  # The registries go to a directory of the test's own, which is checked for
  # the job files the scheduler backend wrote.
  registries <- tempfile("tolvek-registries-")
  oldOptions <- options(future.cache.path = registries, future.delete = FALSE)
  on.exit(options(oldOptions), add = TRUE)
  on.exit(unlink(registries, recursive = TRUE), add = TRUE)
  future::plan(future.batchtools::batchtools_local)
  scheduled <- run()

  expect_identical(scheduled, sequential)
  expect_s3_class(scheduled$broken, "tolvek_failed_sample")
  expect_match(scheduled$broken$message, "`points$secondary` must be finite", fixed = TRUE)
  # A registry, a job log and the results read back from disk.
  written <- list.files(registries, recursive = TRUE)
  for (kind in c("/registry\\.rds$", "/logs/.+\\.log$", "/results/.+\\.rds$")) {
    expect_true(any(grepl(kind, written)), label = kind)
  }
})

test_that("the shipped Slurm template asks for the cores the search then uses", {
  skip_if_not_installed("brew")
  template <- system.file("batchtools", "slurm.tmpl", package = "Tolvek")
  expect_true(nzchar(template))
  script <- function(resources) {
    values <- list2env(list(resources = resources, job.name = "tolvek-1",
                            log.file = "/logs/1.log", uri = "/registry/jobs/1.rds"))
    output <- utils::capture.output(brew::brew(template, envir = values))
    output[nzchar(output)]
  }
  asked <- script(list(ncpus = 4, memory = 2000, walltime = 600, partition = "short"))
  for (line in c("#SBATCH --cpus-per-task=4", "#SBATCH --mem-per-cpu=2000",
                 "#SBATCH --time=10", "#SBATCH --partition short",
                 "export TOLVEK_NUM_THREADS=4",
                 "Rscript -e 'batchtools::doJobCollection(\"/registry/jobs/1.rds\")'")) {
    expect_true(line %in% asked, label = line)
  }
  # Without resources: one core for an hour, and no partition line.
  plain <- script(list())
  expect_true(all(c("#SBATCH --cpus-per-task=1", "#SBATCH --time=60",
                    "export TOLVEK_NUM_THREADS=1") %in% plain))
  expect_false(any(grepl("^#SBATCH --partition", plain)))
})
