#!/usr/bin/env bash
# Bunnymark side by side: kirvolt headless (EGL pbuffer) and windowed (SDL2 under
# Xvfb), each with the sprites moved by their own Lua "tick", by one game tick
# walking a Lua array of them ("loop", as LÖVE's scene does) and by native
# actions, against LÖVE 11.4 with LuaJIT's JIT on and off (bench/love/run_love.sh),
# all on Mesa's software renderer, at one window size, vsync off, the same frame
# count. Runs interleave: each round runs every runner once at every count, and
# each cell is the best of --repeat rounds (least time): other load on the
# machine only ever adds time.
# Prints three tables:
#  - the mean update, draw and total milliseconds per frame at each sprite count,
#    the windowed present of a --present-count sprite frame, and the largest count
#    each runner holds at 60 frames per second (doubling, then bisection, within a
#    time budget per runner);
#  - with a GL-counting preload (gl_count.c, built here with cc), at --stats-count
#    sprites: the main thread's CPU time per sprite per frame and the GL calls per
#    sprite per frame (both from the difference of a short and a long run, so
#    start-up drops out), draws per frame, and the memory per sprite (the peak
#    resident size's difference between --stats-count and 1000 sprites).
# LÖVE runs with glibc told to keep freed heap (GLIBC_TUNABLES, the thresholds
# kirvolt's headless surface sets for itself): its stream buffer is freed and
# made again each frame, and with the default thresholds each frame then pays a
# page fault per 4 KiB, a cost of the machine (dear on some virtual machines)
# rather than of the frame.
# --cores=LIST pins every runner (kirvolt, LÖVE, and the virtual display each
# starts) to those CPUs with `taskset -c LIST` ("0,1", "0-3"): llvmpipe then
# starts as many rasterising threads as the list has CPUs. Without it the runs may
# use every CPU.
# Each kirvolt run plays on a fresh home folder of its own (--home-dir), removed
# after it, so that the player's saved data is never touched and two comparisons
# can run at once.
# Builds nothing of the engine: give a build whose kirvolt and bundle exist (default build/release).
#   bench/bunnymark/compare.sh [--build=DIR] [--size=WxH] [--frames=N] [--counts="1000 5000 20000"]
#                              [--repeat=R] [--search-frames=N] [--budget=SECONDS] [--no-search]
#                              [--present-count=N] [--stats-count=N] [--stats-frames=N] [--runners="..."]
#                              [--cores=LIST]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# least_by, holds60 and largest60, shared by the side-by-side scripts.
source "$root/bench/side_by_side.sh"

build=$root/build/release
size=800x600
frames=200
counts="1000 5000 20000"
search_frames=60
repeat=3
budget=60
search=1
present_count=10
stats_count=20000
stats_frames=100
runners="headless-tick headless-loop headless-actions window-tick window-loop window-actions love-jit love-nojit"
cores=
for arg in "$@"; do
  case "$arg" in
    --build=*) build=${arg#*=} ;;
    --size=*) size=${arg#*=} ;;
    --frames=*) frames=${arg#*=} ;;
    --counts=*) counts=${arg#*=} ;;
    --search-frames=*) search_frames=${arg#*=} ;;
    --repeat=*) repeat=${arg#*=} ;;
    --budget=*) budget=${arg#*=} ;;
    --no-search) search=0 ;;
    --present-count=*) present_count=${arg#*=} ;;
    --stats-count=*) stats_count=${arg#*=} ;;
    --stats-frames=*) stats_frames=${arg#*=} ;;
    --runners=*) runners=${arg#*=} ;;
    --cores=*) cores=${arg#*=} ;;
    *) echo "compare.sh: unknown argument '$arg'" >&2; exit 2 ;;
  esac
done
# The command every run starts under: nothing, or the pinning.
pin=()
if [ -n "$cores" ]; then
  command -v taskset >/dev/null || { echo "compare.sh: taskset is not installed (needed for --cores)" >&2; exit 1; }
  taskset -c "$cores" true 2>/dev/null || { echo "compare.sh: --cores='$cores' is not a CPU list taskset takes here" >&2; exit 2; }
  pin=(taskset -c "$cores")
fi
width=${size%x*}
height=${size#*x}

kirvolt=$build/app/kirvolt
sheet=$build/bundle/engine_sd.dedarodb/variants/iphone/en/texture/ui/hud.png
scene=$root/bench/bunnymark/bunnymark.lua
love_scene=$root/bench/love/bunnymark
for f in "$kirvolt" "$sheet"; do
  [ -e "$f" ] || { echo "compare.sh: $f is missing (build kirvolt in $build first)" >&2; exit 1; }
done
command -v xvfb-run >/dev/null || { echo "compare.sh: xvfb-run is not installed" >&2; exit 1; }
command -v cc >/dev/null || { echo "compare.sh: cc is not installed (needed for the GL-counting preload)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gl_count=$work/gl_count.so
cc -O2 -shared -fPIC -o "$gl_count" "$root/bench/bunnymark/gl_count.c" -ldl

kept_heap=glibc.malloc.trim_threshold=67108864:glibc.malloc.mmap_threshold=8388608

# One run's whole output: invoke RUNNER COUNT FRAMES [PRELOAD].
invoke() {
  local runner=$1 count=$2 n=$3 preload=${4:-}
  local mode=${runner#*-}
  # Each kirvolt run on a fresh home of its own, removed afterwards: never the
  # player's saved data, and two runs at once never share one.
  local home
  home=$(mktemp -d "$work/home.XXXXXX")
  local ours=(--no-vsync --gles=2 --display-size="$size" --frames="$n" --script="$scene" --home-dir="$home"
              --script-arg="$count" --script-arg="$mode" --script-arg="$width" --script-arg="$height")
  case "$runner" in
    headless-*)
      LD_PRELOAD=$preload "${pin[@]}" "$kirvolt" --headless "${ours[@]}" 2>&1 || true ;;
    window-*)
      LD_PRELOAD=$preload LIBGL_ALWAYS_SOFTWARE=1 "${pin[@]}" xvfb-run -a -s "-screen 0 ${size}x24" "$kirvolt" "${ours[@]}" 2>&1 || true ;;
    love-*)
      # The scene's conf.lua takes the window size from these.
      LD_PRELOAD=$preload BENCH_LOVE_WIDTH=$width BENCH_LOVE_HEIGHT=$height GLIBC_TUNABLES=$kept_heap \
        "${pin[@]}" "$root/bench/love/run_love.sh" "$love_scene" "$mode" "$sheet" "$count" "$n" 2>&1 || true ;;
  esac
  rm -rf "$home"
}

# The last line of one run's output matching PATTERN, or "fail" with the output
# on stderr: matching_line PATTERN WHAT RUNNER COUNT FRAMES [PRELOAD].
matching_line() {
  local pattern=$1 what=$2 out line
  shift 2
  out=$(invoke "$@")
  line=$(grep -E "$pattern" <<<"$out" | tail -1 || true)
  if [ -z "$line" ]; then
    echo "compare.sh: $1 at $2 sprites gave no $what:" >&2
    tail -20 <<<"$out" >&2
    echo fail
    return
  fi
  echo "$line"
}

# One run: prints "update draw total" in ms, or "fail".
run_once() {
  local line
  line=$(matching_line 'per frame over [0-9]+ frames' timings "$@")
  [ "$line" = fail ] && { echo fail; return; }
  sed -E 's/.*update ([0-9.]+) ms, draw ([0-9.]+) ms, total ([0-9.]+) ms.*/\1 \2 \3/' <<<"$line"
}

# The better of two "update draw total" results (least total); "fail" loses.
better() {
  if [ "$1" = fail ]; then echo "$2"; return; fi
  if [ "$2" = fail ]; then echo "$1"; return; fi
  if awk -v a="${2##* }" -v b="${1##* }" 'BEGIN { exit !(a < b) }'; then echo "$2"; else echo "$1"; fi
}

# One counted run: prints "calls draws main_cpu_ms peak_rss_kib", or "fail".
count_once() {
  local line
  line=$(matching_line '^gl_count: calls' "GL counts" "$1" "$2" "$3" "$gl_count")
  [ "$line" = fail ] && { echo fail; return; }
  sed -E 's/.*calls ([0-9]+) draws ([0-9]+) main_cpu_ms ([0-9.]+) peak_rss_kib ([0-9]+).*/\1 \2 \3 \4/' <<<"$line"
}


declare -A label=(
  [headless-tick]="kirvolt headless, Lua tick" [headless-loop]="kirvolt headless, Lua loop"
  [headless-actions]="kirvolt headless, actions"
  [window-tick]="kirvolt window, Lua tick" [window-loop]="kirvolt window, Lua loop"
  [window-actions]="kirvolt window, actions"
  [love-jit]="LÖVE 11.4, JIT on" [love-nojit]="LÖVE 11.4, JIT off")
for runner in $runners; do
  [ -n "${label[$runner]:-}" ] || { echo "compare.sh: unknown runner '$runner'" >&2; exit 2; }
done
declare -A result best present short long small

# The frames: rounds of every runner at every count, interleaved.
for ((i = 0; i < repeat; ++i)); do
  for count in $counts; do
    for runner in $runners; do
      result[$runner,$count]=$(better "${result[$runner,$count]:-fail}" "$(run_once "$runner" "$count" "$frames")")
    done
  done
  for runner in $runners; do
    [[ $runner == headless-* ]] && continue
    present[$runner]=$(better "${present[$runner]:-fail}" "$(run_once "$runner" "$present_count" "$frames")")
  done
done

# The counts: a short and a long run at --stats-count, a short one at 1000, each
# the least of the rounds by main-thread CPU (calls and memory barely vary).
short_frames=10
for ((i = 0; i < repeat; ++i)); do
  for runner in $runners; do
    short[$runner]=$(least_by 3 "${short[$runner]:-fail}" "$(count_once "$runner" "$stats_count" $short_frames)")
    long[$runner]=$(least_by 3 "${long[$runner]:-fail}" "$(count_once "$runner" "$stats_count" $((short_frames + stats_frames)))")
    small[$runner]=$(least_by 4 "${small[$runner]:-fail}" "$(count_once "$runner" 1000 $short_frames)")
  done
done

for runner in $runners; do
  [ $search -eq 1 ] && best[$runner]=$(largest60 "$runner") || best[$runner]="-"
done

echo "bunnymark, ${size}, ${frames} frames, vsync off, Mesa software renderer, best of ${repeat} interleaved rounds;"
echo "CPUs: ${cores:-all} (taskset), LP_NUM_THREADS=${LP_NUM_THREADS:-unset}"
echo "ms per frame after the first (update / draw / total); N@60fps: largest count with total <= 16.67 ms;"
echo "present: total ms per frame of a ${present_count}-sprite frame in a window"
printf '%-28s' "runner"
for count in $counts; do printf ' | %26s' "$count sprites"; done
printf ' | %8s | %8s\n' "N@60fps" "present"
for runner in $runners; do
  printf '%-28s' "${label[$runner]}"
  for count in $counts; do
    r=${result[$runner,$count]}
    if [ "$r" = fail ]; then
      printf ' | %26s' "failed"
    else
      read -r u d t <<<"$r"
      printf ' | %8.2f %8.2f %8.2f' "$u" "$d" "$t"
    fi
  done
  p=${present[$runner]:-}
  if [ -z "$p" ]; then p="-"; elif [ "$p" = fail ]; then p="failed"; else p=$(awk -v t="${p##* }" 'BEGIN { printf "%.2f", t }'); fi
  printf ' | %8s | %8s\n' "${best[$runner]}" "$p"
done

echo
echo "at ${stats_count} sprites, per sprite per frame over ${stats_frames} frames (long run less short run);"
echo "memory: peak resident size at ${stats_count} sprites less at 1000, per sprite"
printf '%-28s | %16s | %14s | %15s | %14s\n' "runner" "main CPU us/spr" "GL calls/spr" "draws per frame" "KiB per sprite"
for runner in $runners; do
  a=${short[$runner]} b=${long[$runner]} c=${small[$runner]}
  printf '%-28s' "${label[$runner]}"
  if [ "$a" = fail ] || [ "$b" = fail ] || [ "$c" = fail ]; then
    printf ' | %16s\n' "failed"
    continue
  fi
  awk -v a="$a" -v b="$b" -v c="$c" -v n="$stats_count" -v f="$stats_frames" 'BEGIN {
    split(a, s, " "); split(b, l, " "); split(c, m, " ")
    printf " | %16.3f | %14.4f | %15.2f | %14.2f\n", (l[3] - s[3]) * 1000 / (n * f), (l[1] - s[1]) / (n * f),
           (l[2] - s[2]) / f, (s[4] - m[4]) / (n - 1000) }'
done
