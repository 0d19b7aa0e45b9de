#!/usr/bin/env bash
# Builds Tolvek with GCC's ThreadSanitizer into a temporary library and runs
# the threaded tests against it (the test files whose names contain
# "threads"), with up to 8 threads and chunk sizes small enough that every
# threaded stage splits. Any ThreadSanitizer report, crash or test failure
# fails the run. tools/sanitize.sh calls this after its own run.
#
#   bash tools/sanitize-threads.sh
#   SANITIZE_KEEP=1 bash tools/sanitize-threads.sh   # keep the work directory
#
# Put together as tools/sanitize.sh is: the flags come from a private
# R_MAKEVARS_USER, the package is built from a tarball, the runtime is
# preloaded into the R executable only (never into the compilers), and the
# C++ drivers that the tests compile are instrumented as well.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvek-tsan.XXXXXX")
if [ -z "${SANITIZE_KEEP:-}" ]; then
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/lib" "$work/reports" "$work/build"

start=$(date +%s)
stamp() { echo "[sanitize-threads $(( $(date +%s) - start ))s] $*"; }

libtsan=$(gcc -print-file-name=libtsan.so)
if [ ! -e "$libtsan" ]; then
  echo "sanitize-threads: libtsan.so not found; install GCC's ThreadSanitizer runtime (libtsan)" >&2
  exit 1
fi

san="-fsanitize=thread -fno-omit-frame-pointer"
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
  { cat "$work/build/build.log"; exit 1; }
tarball=$(ls "$work"/build/Tolvek_*.tar.gz)
R_MAKEVARS_USER="$work/Makevars" R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}" \
  R CMD INSTALL --no-test-load -l "$work/lib" "$tarball" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
if grep -E 'warning:' "$work/install.log" | grep -vE '^/'; then
  echo "sanitize-threads: the instrumented build produced compiler warnings in src/" >&2
  exit 1
fi

rhome=$(R RHOME)
eval "$(Rscript --vanilla -e 'for (v in c("R_SHARE_DIR", "R_INCLUDE_DIR", "R_DOC_DIR", "LD_LIBRARY_PATH")) cat(sprintf("%s=%s\n", v, shQuote(Sys.getenv(v))))')"
cat >"$work/R-tsan" <<EOF
#!/bin/sh
export R_HOME='$rhome' R_SHARE_DIR=$R_SHARE_DIR R_INCLUDE_DIR=$R_INCLUDE_DIR R_DOC_DIR=$R_DOC_DIR
export LD_LIBRARY_PATH=$LD_LIBRARY_PATH
file=\$1; shift
LD_PRELOAD='$libtsan' exec '$rhome/bin/exec/R' --no-echo --no-restore --file="\$file" --args "\$@"
EOF
chmod +x "$work/R-tsan"

# The runtime is in place once R has started; the shells and programs that R
# starts must not load it (the system shell crashes under it), and child R
# processes load it again through $TOLVEK_R.
cat >"$work/threaded-tests.R" <<'EOF'
Sys.unsetenv("LD_PRELOAD")
Sys.setenv(NOT_CRAN = "true")
suppressPackageStartupMessages(library(testthat))
results <- testthat::test_dir("tests/testthat", filter = "threads", package = "Tolvek",
                              load_package = "installed",
                              reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                              stop_on_failure = FALSE)
df <- as.data.frame(results)
failed <- sum(df$failed) + sum(df$error)
cat(sprintf("%d passed, %d failed, %d skipped\n", sum(df$passed), failed, sum(df$skipped)))
quit(status = if (failed > 0 || sum(df$passed) == 0) 1 else 0)
EOF

export TOLVEK_R="$work/R-tsan"
export TOLVEK_SANITIZED=1
export R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}"
# The drivers the tests compile are instrumented too; the compilers run
# without the preloaded runtime.
sed -e 's/ -Wall -Wextra//' -e 's/= \(gcc\|g++\) /= env -u LD_PRELOAD \1 /' \
  "$work/Makevars" >"$work/Makevars.tests"
export R_MAKEVARS_USER="$work/Makevars.tests"
# R's own signal handlers call functions ThreadSanitizer deems unsafe in a
# handler; that is R's business, not a race of ours.
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:report_signal_unsafe=0:log_path=$work/reports/tsan"

status=0
stamp "threaded tests under ThreadSanitizer"
"$TOLVEK_R" "$work/threaded-tests.R" 2>&1 | tee "$work/tests.log" || status=1

reports=$(find "$work/reports" -type f | sort)
if [ -n "$reports" ]; then
  echo "sanitize-threads: $(echo "$reports" | wc -l) report(s); the first ones:"
  for f in $(echo "$reports" | head -n 3); do echo "== $f"; head -n 40 "$f"; done
  status=1
fi
if grep -hE 'WARNING: ThreadSanitizer|ERROR: ThreadSanitizer' "$work/tests.log"; then
  status=1
fi
if [ "$status" -ne 0 ]; then
  stamp "FAILED: see the reports and logs above"
  exit 1
fi
stamp "passed: no ThreadSanitizer report"
