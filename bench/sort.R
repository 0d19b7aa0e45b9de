# Times the partition sort at n keys (default 1e6) on orders that make the
# walking partition quadratic and on shuffled keys, in both directions: the
# seed queue's (descending) and the density sweep's (ascending).
#   Rscript bench/sort.R [n]
# Run from the package root with Tolvek installed (R_LIBS may point to a
# private library). Prints the table and writes bench/sort-results.md; the
# target is every order within 3 times the shuffled time of its direction.
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args)) as.integer(as.numeric(args[1])) else 1000000L
runs <- 5L
suppressPackageStartupMessages(library(Tolvek))
driver <- new.env()
Rcpp::sourceCpp(file.path("bench", "sort_driver.cpp"), env = driver,
                cacheDir = Sys.getenv("TOLVEK_BENCH_CACHE", tempdir()))

# The constructed order drives the walking sort through every level: checked
# at a size where that is still quick.
small <- 20000L
walking <- driver$timeSort(driver$extremePivotKeys(small), FALSE, driver$neverFallBack())
if (walking[["work"]] < small^2 / 4) stop("the constructed order is not adversarial")

set.seed(1)
i <- seq_len(n)
half <- n %/% 2L
adversarial <- driver$extremePivotKeys(n)
orders <- list(
  shuffled = as.double(sample(n)),
  sorted = as.double(i),
  `organ pipe` = as.double(c(seq_len(half), rev(seq_len(n - half)))),
  `symmetric profile` = 1000 * exp(-((i - n / 2) / (n / 5))^2),
  adversarial = NULL
)
rows <- list()
for (descending in c(TRUE, FALSE)) {
  direction <- if (descending) "descending (seed queue)" else "ascending (density sweep)"
  # Against the descending sort the same order with its signs flipped.
  orders$adversarial <- if (descending) -adversarial else adversarial
  for (name in names(orders)) {
    timings <- vapply(seq_len(runs), function(r) driver$timeSort(orders[[name]], descending, -1L),
                      c(seconds = 0, work = 0))
    rows[[length(rows) + 1L]] <- data.frame(
      direction = direction, order = name, n = n,
      seconds = median(timings["seconds", ]), work = timings["work", 1])
  }
}
table <- do.call(rbind, rows)
shuffled <- table$seconds[table$order == "shuffled"][match(table$direction, table$direction[table$order == "shuffled"])]
table$ratio <- table$seconds / shuffled

markdown <- c(
  sprintf("Partition sort of %g keys with their positions, median of %d runs:", n, runs),
  "",
  "| direction | order | seconds | times shuffled | work units |",
  "|---|---|---|---|---|",
  sprintf("| %s | %s | %.4f | %.2f | %.3g |", table$direction, table$order, table$seconds,
          table$ratio, table$work),
  "",
  sprintf("Walking partition on the constructed order at %d keys: %.3g work units (n^2/2 = %.3g).",
          small, walking[["work"]], small^2 / 2))
writeLines(markdown, file.path("bench", "sort-results.md"))
cat(markdown, sep = "\n")
worst <- max(table$ratio)
cat(sprintf("\nslowest order: %.2f times the shuffled time (target: at most 3) %s\n", worst,
            if (worst <= 3) "met" else "NOT MET"))
