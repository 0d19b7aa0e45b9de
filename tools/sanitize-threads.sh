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
# Built as tools/sanitize.sh builds, through tools/sanitizer-build.sh.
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

source tools/sanitizer-build.sh
buildInstrumented sanitize-threads "-fsanitize=thread -fno-omit-frame-pointer" "$libtsan"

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
