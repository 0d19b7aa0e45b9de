#!/usr/bin/env bash
# Builds Tolvek with GCC's AddressSanitizer and UndefinedBehaviorSanitizer
# into a temporary library and runs the whole test suite and a fuzz batch
# against it, then runs the threaded tests under ThreadSanitizer
# (tools/sanitize-threads.sh). Any sanitizer report, crash or test failure
# fails the run.
#
#   bash tools/sanitize.sh                 # tests + fuzz (fixed seed)
#   FUZZ_CALLS=20000 bash tools/sanitize.sh
#   SANITIZE_KEEP=1 bash tools/sanitize.sh # keep the work directory
#   SANITIZE_TESTS=0 FUZZ_ARGS=--replay=123 bash tools/sanitize.sh
#                                          # replay one fuzz call, no tests
#   SANITIZE_THREADS=0 bash tools/sanitize.sh  # without the ThreadSanitizer run
#
# How it is put together: see tools/sanitizer-build.sh (instrumented build
# from a tarball, runtimes preloaded into the R executable only, test-time
# drivers instrumented too). R processes that the tests start (Rscript,
# parallel workers) inherit LD_PRELOAD and so load the instrumented library
# with its runtime in place.
# Leak detection is off: R does not free its heap at exit. Leaks and lost
# protection are measured by the memory tests instead.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

fuzz_calls=${FUZZ_CALLS:-6000}
fuzz_seed=${FUZZ_SEED:-20261220}

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvek-sanitize.XXXXXX")
if [ -z "${SANITIZE_KEEP:-}" ]; then
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/lib" "$work/reports" "$work/build"

start=$(date +%s)
stamp() { echo "[sanitize $(( $(date +%s) - start ))s] $*"; }

libasan=$(gcc -print-file-name=libasan.so)
libubsan=$(gcc -print-file-name=libubsan.so)
for lib in "$libasan" "$libubsan"; do
  if [ ! -e "$lib" ]; then
    echo "sanitize: $(basename "$lib") not found; install GCC's sanitizer runtimes (libasan, libubsan)" >&2
    exit 1
  fi
done

source tools/sanitizer-build.sh
buildInstrumented sanitize \
  "-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  "$libasan $libubsan"
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=0:exitcode=86:log_path=$work/reports/asan:strict_string_checks=0:detect_odr_violation=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=87:log_path=$work/reports/ubsan"

status=0
touch "$work/tests.log"
if [ "${SANITIZE_TESTS:-1}" != 0 ]; then
  stamp "test suite under the sanitizers"
  "$TOLVEK_R" tools/run-tests.R 2>&1 | tee "$work/tests.log" || status=1
fi
stamp "fuzz under the sanitizers ($fuzz_calls calls, seed $fuzz_seed)"
# shellcheck disable=SC2086
"$TOLVEK_R" tools/fuzz.R --seed="$fuzz_seed" --calls="$fuzz_calls" ${FUZZ_ARGS:-} 2>&1 |
  tee "$work/fuzz.log" || status=1

reports=$(find "$work/reports" -type f | sort)
if [ -n "$reports" ]; then
  echo "sanitize: $(echo "$reports" | wc -l) sanitizer report(s); the first ones:"
  for f in $(echo "$reports" | head -n 3); do echo "== $f"; head -n 25 "$f"; done
  status=1
fi
if grep -hE 'ERROR: AddressSanitizer|runtime error:' "$work/tests.log" "$work/fuzz.log"; then
  status=1
fi
if [ "$status" -ne 0 ]; then
  stamp "FAILED: see the reports and logs above"
  exit 1
fi
stamp "passed: no sanitizer report"

if [ "${SANITIZE_THREADS:-1}" != 0 ]; then
  bash tools/sanitize-threads.sh
fi
