#!/usr/bin/env bash
# The end-to-end physics benchmark side by side (in the manner of
# bench/bunnymark/compare.sh): world_physics.lua in kirvolt against raw_box2d (the
# same bodies in a bare b2World) and against LÖVE 11.4's love.physics scene
# (bench/love/world_physics, JIT on and off), all at one window size, vsync off,
# Mesa's software renderer. Runs interleave; each cell is the best of --repeat
# rounds (least time): other load on the machine only ever adds time.
# Prints two tables:
#  - against raw Box2D, at each of --counts: kirvolt headless's mean update per
#    frame (world step, write-back, render interpolation; drawing excluded) over
#    --frames frames after the first, one fixed step a frame, beside raw_box2d's mean
#    b2World::Step over 600 steps after the first, and their ratio;
#  - against LÖVE, at each of --love-counts: the mean total milliseconds per frame
#    of kirvolt in a window (SDL2 under Xvfb), kirvolt headless and LÖVE, and the
#    largest count each holds at 60 frames per second (doubling from 1000, then
#    bisection to 5 %, within --budget seconds per runner). LÖVE embeds an older
#    Box2D of its own, so its physics numbers differ in kind from ours.
# Each kirvolt run plays on a fresh home folder of its own (--home-dir), removed
# after it, as in bench/bunnymark/compare.sh.
# Builds nothing: give a build whose kirvolt, bundle and bench/raw_box2d exist
# (default build/release).
#   bench/world_physics/compare.sh [--build=DIR] [--size=WxH] [--frames=N] [--counts="100 1000 5000"]
#                                  [--love-counts="1000 5000"] [--repeat=R] [--search-frames=N]
#                                  [--budget=SECONDS] [--no-search]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# least_by, holds60 and largest60, shared by the side-by-side scripts.
source "$root/bench/side_by_side.sh"

build=$root/build/release
size=800x600
frames=601
counts="100 1000 5000"
love_counts="1000 5000"
repeat=3
search_frames=120
budget=90
search=1
for arg in "$@"; do
  case "$arg" in
    --build=*) build=${arg#*=} ;;
    --size=*) size=${arg#*=} ;;
    --frames=*) frames=${arg#*=} ;;
    --counts=*) counts=${arg#*=} ;;
    --love-counts=*) love_counts=${arg#*=} ;;
    --repeat=*) repeat=${arg#*=} ;;
    --search-frames=*) search_frames=${arg#*=} ;;
    --budget=*) budget=${arg#*=} ;;
    --no-search) search=0 ;;
    *) echo "compare.sh: unknown argument '$arg'" >&2; exit 2 ;;
  esac
done
width=${size%x*}
height=${size#*x}

kirvolt=$build/app/kirvolt
raw=$build/bench/raw_box2d
sheet=$build/bundle/engine_sd.dedarodb/variants/iphone/en/texture/ui/hud.png
scene=$root/bench/world_physics/world_physics.lua
love_scene=$root/bench/love/world_physics
for f in "$kirvolt" "$raw" "$sheet"; do
  [ -e "$f" ] || { echo "compare.sh: $f is missing (build kirvolt and raw_box2d in $build first)" >&2; exit 1; }
done
command -v xvfb-run >/dev/null || { echo "compare.sh: xvfb-run is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One run's output: invoke RUNNER COUNT FRAMES.
invoke() {
  local runner=$1 count=$2 n=$3
  # Each kirvolt run on a fresh home of its own, removed afterwards: never the
  # player's saved data, and two runs at once never share one.
  local home
  home=$(mktemp -d "$work/home.XXXXXX")
  local ours=(--no-vsync --gles=2 --display-size="$size" --frames="$n" --fixed-step=0.0166666667 --script="$scene"
              --home-dir="$home" --script-arg="$count" --script-arg="$width" --script-arg="$height")
  case "$runner" in
    headless) "$kirvolt" --headless "${ours[@]}" 2>&1 || true ;;
    window) LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 ${size}x24" "$kirvolt" "${ours[@]}" 2>&1 || true ;;
    love-*)
      BENCH_LOVE_WIDTH=$width BENCH_LOVE_HEIGHT=$height \
        "$root/bench/love/run_love.sh" "$love_scene" "${runner#love-}" "$sheet" "$count" "$n" 2>&1 || true ;;
  esac
  rm -rf "$home"
}

# One run: "update draw total" in ms, or "fail".
run_once() {
  local out line
  out=$(invoke "$@")
  line=$(grep -E 'per frame over [0-9]+ frames' <<<"$out" | tail -1 || true)
  if [ -z "$line" ]; then
    echo "compare.sh: $1 at $2 bodies gave no timings:" >&2
    tail -20 <<<"$out" >&2
    echo fail
    return
  fi
  sed -E 's/.*update ([0-9.]+) ms, draw ([0-9.]+) ms, total ([0-9.]+) ms.*/\1 \2 \3/' <<<"$line"
}

# raw_box2d's mean step at COUNT in ms, or "fail".
raw_once() {
  local line
  line=$("$raw" --benchmark_filter="BM_RawBox2DStep/$1/" --benchmark_format=csv 2>/dev/null | grep '^"BM_RawBox2DStep' | tail -1 || true)
  [ -z "$line" ] && { echo fail; return; }
  awk -F, '{ printf "%.4f", $3 }' <<<"$line"
}


declare -A rawms headless total best
love_runners="window headless love-jit love-nojit"
declare -A label=([window]="kirvolt window" [headless]="kirvolt headless" [love-jit]="LÖVE 11.4, JIT on"
                  [love-nojit]="LÖVE 11.4, JIT off")
for ((i = 0; i < repeat; ++i)); do
  for count in $counts; do
    rawms[$count]=$(least_by 1 "${rawms[$count]:-fail}" "$(raw_once "$count")")
    headless[$count]=$(least_by 1 "${headless[$count]:-fail}" "$(run_once headless "$count" "$frames")")
  done
  for count in $love_counts; do
    for runner in $love_runners; do
      total[$runner,$count]=$(least_by 3 "${total[$runner,$count]:-fail}" "$(run_once "$runner" "$count" "$frames")")
    done
  done
done
for runner in $love_runners; do
  [ $search -eq 1 ] && best[$runner]=$(largest60 "$runner") || best[$runner]="-"
done

echo "world_physics, ${size}, $((frames - 1)) frames after the first (one 1/60 s step each), vsync off,"
echo "Mesa software renderer, best of ${repeat} interleaved rounds"
echo
echo "against raw Box2D: kirvolt headless mean update per frame vs raw_box2d mean b2World::Step (ms)"
printf '%-8s | %12s | %12s | %8s\n' "bodies" "kirvolt" "raw Box2D" "ratio"
for count in $counts; do
  k=${headless[$count]} r=${rawms[$count]}
  if [ "$k" = fail ] || [ "$r" = fail ]; then printf '%-8s | %12s\n' "$count" "failed"; continue; fi
  awk -v n="$count" -v k="${k%% *}" -v r="$r" 'BEGIN { printf "%-8s | %12.3f | %12.3f | %7.2fx\n", n, k, r, k / r }'
done
echo
echo "against LÖVE (its own older Box2D: the physics differ in kind): total ms per frame; N@60fps: largest"
echo "count with total <= 16.67 ms over ${search_frames} frames"
printf '%-22s' "runner"
for count in $love_counts; do printf ' | %12s' "$count bodies"; done
printf ' | %8s\n' "N@60fps"
for runner in $love_runners; do
  printf '%-22s' "${label[$runner]}"
  for count in $love_counts; do
    r=${total[$runner,$count]}
    if [ "$r" = fail ]; then printf ' | %12s' "failed"; else printf ' | %12.2f' "${r##* }"; fi
  done
  printf ' | %8s\n' "${best[$runner]}"
done
