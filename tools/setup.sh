#!/usr/bin/env bash
# Sets up a fresh machine: installs the dependencies, builds the package
# tarball (which knits the vignette) and installs it with its vignette, then
# runs the demo on a generated cloud.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
source=$(pwd)
(cd "$build" && R CMD build --no-manual "$source" >build.log 2>&1) ||
  { cat "$build/build.log"; exit 1; }
R CMD INSTALL --preclean "$build"/Tolvek_*.tar.gz >"$build/install.log" 2>&1 ||
  { cat "$build/install.log"; exit 1; }
Rscript tools/demo.R
