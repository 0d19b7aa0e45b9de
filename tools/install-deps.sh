#!/usr/bin/env bash
# Installs what building, checking and testing Tolvek needs: Rcpp, the
# vignette tool chain (knitr, rmarkdown, pandoc), the optional packages that
# the tests and examples use (future, future.apply, progressr, ggplot2, and
# future.batchtools with batchtools and brew for batches sent as scheduler
# jobs), the explorer's web stack (shiny, DT) with what its browser tests drive
# (Chromium, and chromote from CRAN, whose websocket client compiles against
# libssl-dev and whose curl dependency against libcurl4-openssl-dev), data.table, whose parallel sort the searches use when it is
# installed, qpdf, which `R CMD check --as-cran` needs to check the sizes
# of the documents it builds, and clang, the second compiler the C++ is
# checked with. Debian's prebuilt packages are used where apt-get can be run;
# anything still missing comes from CRAN.
set -euo pipefail

debs="r-cran-rcpp r-cran-testthat r-cran-knitr r-cran-rmarkdown pandoc
      r-cran-future r-cran-future.apply r-cran-progressr r-cran-ggplot2 qpdf clang
      r-cran-shiny r-cran-dt r-cran-httpuv r-cran-processx chromium libssl-dev
      r-cran-curl libcurl4-openssl-dev
      r-cran-batchtools r-cran-brew r-cran-future.batchtools r-cran-data.table"
if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $debs >/dev/null
fi

Rscript -e '
needed <- c("Rcpp", "testthat", "knitr", "rmarkdown", "future",
            "future.apply", "progressr", "ggplot2", "shiny", "DT", "httpuv",
            "processx", "chromote", "batchtools", "brew", "future.batchtools",
            "data.table")
missing <- needed[!vapply(needed, requireNamespace, logical(1), quietly = TRUE)]
if (length(missing)) install.packages(missing)
still <- needed[!vapply(needed, requireNamespace, logical(1), quietly = TRUE)]
if (length(still)) stop("could not install: ", paste(still, collapse = ", "))
'
if ! command -v pandoc >/dev/null 2>&1; then
  echo "pandoc is needed to build the vignette; install it with your system's package manager" >&2
  exit 1
fi
if ! command -v chromium >/dev/null 2>&1 && [ -z "${CHROMOTE_CHROME:-}" ]; then
  echo "no Chromium found: the explorer's browser tests will be skipped (install chromium, or name one in CHROMOTE_CHROME)" >&2
fi
