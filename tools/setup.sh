#!/usr/bin/env bash
# Sets up a fresh machine: installs the dependencies and the package, then
# runs the demo on a generated cloud.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
R CMD INSTALL --preclean . >/tmp/tolvek-install.log 2>&1 || { cat /tmp/tolvek-install.log; exit 1; }
rm -f src/*.o src/*.so
Rscript tools/demo.R
