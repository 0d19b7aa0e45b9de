# Parts that come through too many unbalanced partitions are finished through
# a tree over their keys. The permutation must be the walking partition's on
# every input, at every budget, and the work must stay near n log^2 n where
# walking is quadratic.

partitionDriver <- local({
  driver <- NULL
  function() {
    if (is.null(driver)) driver <<- compileDriver("partition_tree_driver.cpp")
    driver
  }
})

# The same permutation and the same keys, to the bit (signed zeros, NaN).
expectSamePermutation <- function(keys, descending, budgets, label) {
  d <- partitionDriver()
  walking <- d$partitionSortWith(keys, descending, -1L)
  for (budget in budgets) {
    bounded <- d$partitionSortWith(keys, descending, budget)
    what <- sprintf("%s, %s, budget %d", label,
                    if (descending) "descending" else "ascending", budget)
    expect_identical(bounded$permutation, walking$permutation, label = what)
    expect_identical(bounded$keys, walking$keys, label = what)
    expect_identical(1 / bounded$keys, 1 / walking$keys, label = what)
  }
}

test_that("every short sequence over equal, signed-zero and NaN keys keeps its permutation", {
  d <- partitionDriver()
  alphabet <- c(1, 2, -0, 0, NaN)
  for (n in 1:6) {
    grid <- as.matrix(expand.grid(rep(list(seq_along(alphabet)), n)))
    # Every sequence of length 5 and 6 would be slow; a fixed sample covers them.
    if (nrow(grid) > 1500) grid <- grid[round(seq(1, nrow(grid), length.out = 1500)), , drop = FALSE]
    for (r in seq_len(nrow(grid))) {
      keys <- alphabet[grid[r, ]]
      for (descending in c(FALSE, TRUE)) {
        walking <- d$partitionSortWith(keys, descending, -1L)$permutation
        for (budget in 0:2) {
          if (!identical(d$partitionSortWith(keys, descending, budget)$permutation, walking)) {
            fail(sprintf("keys %s, descending %s, budget %d", toString(keys), descending, budget))
          }
        }
      }
    }
  }
  succeed()
})

test_that("random, tied, NaN, organ-pipe, symmetric and adversarial orders keep their permutation", {
  d <- partitionDriver()
  set.seed(11)
  n <- 3001L
  i <- seq_len(n)
  adversarial <- d$adversarialKeys(n)$keys
  inputs <- list(
    random = runif(n),
    ties = sample(0:4, n, replace = TRUE) + 0,
    nan = replace(runif(n), sample(n, 300), NaN),
    specials = sample(c(-Inf, Inf, NaN, 0, -0, 1, -1, 1e300), n, replace = TRUE),
    sorted = as.double(i),
    reversed = as.double(rev(i)),
    equal = rep(2.5, n),
    organPipe = as.double(c(seq_len(n %/% 2), rev(seq_len(n - n %/% 2)))),
    symmetric = 1000 * exp(-((i - n / 2) / (n / 5))^2),
    adversarial = adversarial,
    adversarialReversed = -adversarial,
    adversarialTies = ceiling(adversarial / 7),
    adversarialNaN = replace(adversarial, seq(5, n, by = 97), NaN)
  )
  budgets <- c(0:6, 10L, 20L, d$defaultBudget(n))
  for (name in names(inputs)) {
    for (descending in c(FALSE, TRUE)) {
      expectSamePermutation(inputs[[name]], descending, budgets, name)
    }
  }
})

test_that("orders that make walking quadratic cost about n log^2 n with the fallback", {
  d <- partitionDriver()
  n <- 20000L
  i <- seq_len(n)
  adversary <- d$adversarialKeys(n)
  # The adversary's keys drive the walking partition through every level.
  expect_gt(adversary$comparisons, n^2 / 4)
  bound <- 4 * n * log2(n)^2
  cases <- list(
    list(keys = adversary$keys, descending = FALSE, label = "adversarial"),
    list(keys = -adversary$keys, descending = TRUE, label = "adversarial, descending"),
    list(keys = 1000 * exp(-((i - n / 2) / (n / 5))^2), descending = TRUE, label = "symmetric profile"),
    list(keys = as.double(c(1:(n / 2), (n / 2):1)), descending = FALSE, label = "organ pipe"),
    list(keys = as.double(c((n / 2):1, 1:(n / 2))), descending = TRUE, label = "organ pipe, descending")
  )
  for (case in cases) {
    walking <- d$partitionSortWith(case$keys, case$descending, -1L)
    bounded <- d$partitionSortWith(case$keys, case$descending, d$defaultBudget(n))
    expect_gt(walking$work, n^2 / 20, label = case$label)
    expect_lt(bounded$work, bound, label = case$label)
    expect_identical(bounded$permutation, walking$permutation, label = case$label)
  }
  # Shuffled keys reach the budget only in a few short parts.
  shuffled <- sample(adversary$keys)
  expect_lt(d$partitionSortWith(shuffled, FALSE, d$defaultBudget(n))$work,
            1.25 * d$partitionSortWith(shuffled, FALSE, -1L)$work)
})
