#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer preset and runs everything that
# checks the code: all unit tests through ctest, each benchmark once briefly so
# none rots, and each fuzz target over its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths relative to the checkout, so a fresh clone elsewhere hits the same cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Software GL rasterises on the calling thread: LeakSanitizer's exit scan can crash
# on the thread-local storage of rasteriser threads still alive at exit.
export LP_NUM_THREADS=0

status=0

echo "== benchmarks (one short pass each)"
while read -r bench; do
  [ -n "$bench" ] || continue
  if ! "build/asan/bench/$bench" --benchmark_min_time=0.001 >/dev/null 2>"build/asan/$bench.log"; then
    echo "FAILED benchmark $bench"; cat "build/asan/$bench.log"; status=1
  else
    echo "ok   $bench"
  fi
done < build/asan/bench_programs.txt

echo "== fuzz targets over their seed corpora"
while read -r target; do
  [ -n "$target" ] || continue
  # Seeds made at build time (too large or too many for the repository) join the committed ones.
  seeds=("fuzz/corpus/$target")
  [ -d "build/asan/fuzz/generated_corpus/$target" ] && seeds+=("build/asan/fuzz/generated_corpus/$target")
  if ! "build/asan/fuzz/$target" "${seeds[@]}" >"build/asan/$target.log" 2>&1; then
    echo "FAILED fuzz replay $target"; tail -40 "build/asan/$target.log"; status=1
  else
    echo "ok   $target ($(tail -1 "build/asan/$target.log"))"
  fi
done < build/asan/fuzz_targets.txt

echo "== unit tests"
ctest_log=build/asan/ctest.log
ctest --preset asan -j "$jobs" > "$ctest_log" 2>&1 || status=1
# Passing cases are left out of the log; failures print their output.
grep -vE '^ *Start +[0-9]+:|Test +#[0-9]+: .* Passed' "$ctest_log" || true
# A skipped test counts as a failure unless the README names it as one that may skip.
bash scripts/check_skips.sh "$ctest_log" README.md || status=1
exit $status
