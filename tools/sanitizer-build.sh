# Shared by tools/sanitize.sh and tools/sanitize-threads.sh (sourced, not
# run): builds Tolvek with a sanitizer into "$work/lib" and prepares the
# sanitized R.
#
#   buildInstrumented LABEL "SANITIZER FLAGS" "RUNTIMES TO PRELOAD"
#
# Expects $root (the package source) and $work (a scratch directory with
# lib/ and build/) and a function `stamp`. Afterwards:
# - $TOLVEK_R is a small wrapper with Rscript-like usage (`R-san file.R
#   args...`) that starts R's executable with the runtimes preloaded and
#   R_HOME and the library path set up as R's front-end script does; the
#   compilers never run with them, since the package is built first;
# - R_LIBS puts the instrumented library first;
# - R_MAKEVARS_USER instruments the C++ drivers that tests compile too, but
#   without the warning flags (the dependency's headers do not build cleanly
#   under -Wextra), and runs those compilers without the preloaded runtime.
# The package is built from a tarball made by `R CMD build`, so the source
# tree never sees an instrumented object file.
buildInstrumented() {
  local label=$1 san=$2 preload=$3
  cat >"$work/Makevars" <<EOF
CC = gcc $san
CXX = g++ $san
CXX11 = g++ $san
CXX14 = g++ $san
CXX17 = g++ $san
CFLAGS = -g -O1 -Wall -Wextra
CXXFLAGS = -g -O1 -Wall -Wextra
CXX11FLAGS = -g -O1 -Wall -Wextra
CXX14FLAGS = -g -O1 -Wall -Wextra
CXX17FLAGS = -g -O1 -Wall -Wextra
EOF

  stamp "building the instrumented package"
  (cd "$work/build" && R CMD build --no-build-vignettes --no-manual "$root" >build.log 2>&1) ||
    { cat "$work/build/build.log"; return 1; }
  local tarball
  tarball=$(ls "$work"/build/Tolvek_*.tar.gz)
  R_MAKEVARS_USER="$work/Makevars" R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}" \
    R CMD INSTALL --no-test-load -l "$work/lib" "$tarball" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; return 1; }
  # Warnings from the package's own sources fail the run; the dependency's
  # headers are not ours to fix.
  if grep -E 'warning:' "$work/install.log" | grep -vE '^/'; then
    echo "$label: the instrumented build produced compiler warnings in src/" >&2
    return 1
  fi

  local rhome
  rhome=$(R RHOME)
  eval "$(Rscript --vanilla -e 'for (v in c("R_SHARE_DIR", "R_INCLUDE_DIR", "R_DOC_DIR", "LD_LIBRARY_PATH")) cat(sprintf("%s=%s\n", v, shQuote(Sys.getenv(v))))')"
  cat >"$work/R-san" <<EOF
#!/bin/sh
export R_HOME='$rhome' R_SHARE_DIR=$R_SHARE_DIR R_INCLUDE_DIR=$R_INCLUDE_DIR R_DOC_DIR=$R_DOC_DIR
export LD_LIBRARY_PATH=$LD_LIBRARY_PATH
file=\$1; shift
LD_PRELOAD='$preload' exec '$rhome/bin/exec/R' --no-echo --no-restore --file="\$file" --args "\$@"
EOF
  chmod +x "$work/R-san"

  export TOLVEK_R="$work/R-san"
  export TOLVEK_SANITIZED=1
  export R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}"
  sed -e 's/ -Wall -Wextra//' -e 's/= \(gcc\|g++\) /= env -u LD_PRELOAD \1 /' \
    "$work/Makevars" >"$work/Makevars.tests"
  export R_MAKEVARS_USER="$work/Makevars.tests"
}
