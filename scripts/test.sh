#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer preset and runs everything that
# checks the code: kirvolt's optimised build, which must print no compiler warning,
# each benchmark once briefly so none rots, each fuzz target over its seed corpus,
# all unit tests through ctest (a suite a process), and the threaded tests under
# ThreadSanitizer. Prints how long each phase took.
set -euo pipefail
cd "$(dirname "$0")/.."

start=$(date +%s)
phase_start=$start
phase() {
  local now
  now=$(date +%s)
  printf '== %s took %d s (load average %s)\n' "$1" $((now - phase_start)) "$(cut -d' ' -f1-3 /proc/loadavg)"
  phase_start=$now
}

bash scripts/install-deps.sh
phase "install check"

jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths relative to the checkout, so a fresh clone elsewhere hits the same cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
phase "sanitizer build"

status=0

echo "== the README's first build: kirvolt optimised, without a compiler warning"
# Optimisation brings warnings of its own (aliasing, uninitialised and freed memory),
# which the sanitizer build, at -O1 and instrumented, does not see.
cmake --preset release >/dev/null
# Everything kirvolt is built from is built again, so that a warning in a file an
# earlier run compiled shows too: from the compiler cache (seconds), which replays
# the compiler's output, for the files that did not change.
ninja -C build/release -t clean kirvolt >/dev/null
release_log=build/release/kirvolt-build.log
if ! cmake --build --preset release --target kirvolt -j "$jobs" >"$release_log" 2>&1; then
  status=1
  tail -40 "$release_log"
fi
warnings=$(grep -c 'warning:' "$release_log" || true)
if [ "$warnings" != 0 ]; then
  status=1
  grep -B2 -A6 'warning:' "$release_log" | head -200
fi
printf 'release build of kirvolt: %d compiler warnings (%s)\n' "$warnings" "$release_log"
phase "release build"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Software GL rasterises on the calling thread: LeakSanitizer's exit scan can crash
# on the thread-local storage of rasteriser threads still alive at exit.
export LP_NUM_THREADS=0

results=build/asan/check-results
rm -rf "$results"
mkdir -p "$results"

# run_listed KIND LIST COMMAND...: runs COMMAND NAME for each name of LIST, as many at once as
# there are cores, and prints "ok" or the failure with the end of its log.
run_listed() {
  local kind=$1 list=$2
  shift 2
  export -f run_one
  export results kind
  grep -v '^$' "$list" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$@" || true
  local failed
  failed=$(find "$results" -name "$kind.*.failed" | wc -l)
  [ "$failed" = 0 ] || status=1
}
run_one() {
  local name=$1
  shift
  local log="$results/$kind.$name.log" began=$SECONDS
  if "$@" "$name" >"$log" 2>&1; then
    echo "ok   $name $((SECONDS - began)) s ($(tail -1 "$log" | cut -c1-100))"
  else
    touch "$results/$kind.$name.failed"
    echo "FAILED $kind $name"
    tail -40 "$log"
  fi
}

echo "== benchmarks (one short pass each)"
# Loops of fixed work take a few steps in this pass (bench/quick_pass.h).
bench_one() { ENGINE_BENCH_QUICK=1 "build/asan/bench/$1" --benchmark_min_time=0.001; }
export -f bench_one
run_listed bench build/asan/bench_programs.txt bench_one
phase "benchmarks"

echo "== fuzz targets over their seed corpora"
fuzz_one() {
  # Seeds made at build time (too large or too many for the repository) join the committed ones.
  local seeds=("fuzz/corpus/$1")
  [ -d "build/asan/fuzz/generated_corpus/$1" ] && seeds+=("build/asan/fuzz/generated_corpus/$1")
  "build/asan/fuzz/$1" "${seeds[@]}"
}
export -f fuzz_one
run_listed fuzz build/asan/fuzz_targets.txt fuzz_one
phase "fuzz replays"

echo "== unit tests"
ctest_log=build/asan/ctest.log
# Mesa's shader cache lives for this run only: the GL suites share the built-in
# shaders compiled once, and nothing carries from one run to the next.
rm -rf build/asan/mesa-shader-cache
mkdir -p build/asan/mesa-shader-cache
# Each test program records its cases' outcomes, and the needs of its skips, here: CTest itself sees suites.
export ENGINE_CASE_RECORD=$PWD/build/asan/cases.txt
rm -f "$ENGINE_CASE_RECORD"
# Twice as many suites as cores: many wait on a child process, a socket or a timer much of the
# time (a kirvolt run in real time, 120 frames under the sanitizers, is 4.2 s of wall time for
# 1.3 s of processor), which one suite more than cores left to idle cores on a small machine.
ctest --preset asan -j "$((jobs * 2))" > "$ctest_log" 2>&1 || status=1
# Passing suites are left out of the log; failures print their output.
grep -vE '^ *Start +[0-9]+:|Test +#[0-9]+: .* Passed' "$ctest_log" || true
# A case that runs itself again in a child process records twice: count each once.
touch "$ENGINE_CASE_RECORD"
count_cases() { sort -u "$ENGINE_CASE_RECORD" | grep -c "^$1 " || true; }
printf 'cases: %d passed, %d failed, %d skipped\n' "$(count_cases passed)" "$(count_cases failed)" \
  "$(count_cases skipped)"
# A skipped test counts as a failure unless it names a need this machine lacks.
bash scripts/check_skips.sh "$ctest_log" "$ENGINE_CASE_RECORD" || status=1
phase "unit tests"

echo "== threaded tests under ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs" > build/tsan/ctest.log 2>&1 || status=1
grep -vE '^ *Start +[0-9]+:|Test +#[0-9]+: .* Passed' build/tsan/ctest.log || true
phase "ThreadSanitizer build and tests"

printf '== the test command took %d s in all on %d cores\n' $(($(date +%s) - start)) "$jobs"
exit $status
