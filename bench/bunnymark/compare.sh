#!/usr/bin/env bash
# Bunnymark side by side: kirvolt headless (EGL pbuffer) and windowed (SDL2 under
# Xvfb), each with the sprites moved by their Lua "tick" and by native actions,
# against LÖVE 11.4 with LuaJIT's JIT on and off (bench/love/run_love.sh), all on
# Mesa's software renderer, at one window size, vsync off, the same frame count.
# Prints one table of the mean update, draw and total milliseconds per frame at
# each sprite count, and the largest count each runner holds at 60 frames per
# second (doubling, then bisection, within a time budget per runner). Each cell
# is the best of --repeat runs (least total time): other load on the machine only
# ever adds time.
# Builds nothing: give a build whose kirvolt and bundle exist (default build/release).
#   bench/bunnymark/compare.sh [--build=DIR] [--size=WxH] [--frames=N] [--counts="1000 5000 20000"]
#                              [--repeat=R] [--search-frames=N] [--budget=SECONDS] [--no-search]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

build=$root/build/release
size=800x600
frames=200
counts="1000 5000 20000"
search_frames=60
repeat=3
budget=60
search=1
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
    *) echo "compare.sh: unknown argument '$arg'" >&2; exit 2 ;;
  esac
done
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

# The best of `repeat` runs: prints "update draw total" in ms, or "fail".
run() {
  local best=fail r i
  for ((i = 0; i < repeat; ++i)); do
    r=$(run_once "$@")
    [ "$r" = fail ] && { echo fail; return; }
    if [ "$best" = fail ] || awk -v a="${r##* }" -v b="${best##* }" 'BEGIN { exit !(a < b) }'; then best=$r; fi
  done
  echo "$best"
}

# One run: prints "update draw total" in ms, or "fail" with the output on stderr.
run_once() {
  local runner=$1 count=$2 n=$3 out
  local ours=(--no-vsync --gles=2 --display-size="$size" --frames="$n" --script="$scene"
              --script-arg="$count" --script-arg=MODE --script-arg="$width" --script-arg="$height")
  case "$runner" in
    headless-tick|headless-actions)
      ours[6]=--script-arg=${runner#*-}
      out=$("$kirvolt" --headless "${ours[@]}" 2>&1) || true ;;
    window-tick|window-actions)
      ours[6]=--script-arg=${runner#*-}
      out=$(LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 ${size}x24" "$kirvolt" "${ours[@]}" 2>&1) || true ;;
    love-jit|love-nojit)
      # The scene's conf.lua takes the window size from these.
      out=$(BENCH_LOVE_WIDTH=$width BENCH_LOVE_HEIGHT=$height \
            "$root/bench/love/run_love.sh" "$love_scene" "${runner#love-}" "$sheet" "$count" "$n" 2>&1) || true ;;
  esac
  local line
  line=$(grep -E 'per frame over [0-9]+ frames' <<<"$out" | tail -1 || true)
  if [ -z "$line" ]; then
    echo "compare.sh: $runner at $count sprites gave no timings:" >&2
    tail -20 <<<"$out" >&2
    echo fail
    return
  fi
  sed -E 's/.*update ([0-9.]+) ms, draw ([0-9.]+) ms, total ([0-9.]+) ms.*/\1 \2 \3/' <<<"$line"
}

# Whether `count` sprites hold 60 frames per second (mean total at most 1/60 s).
holds60() {
  local r
  r=$(run "$1" "$2" "$search_frames")
  [ "$r" != fail ] && awk -v t="${r##* }" 'BEGIN { exit !(t <= 1000 / 60) }'
}

# The largest count holding 60 fps: doubling from 1000 (or halving), then
# bisection to 5 %, until the budget runs out; ">=N" when cut short.
largest60() {
  local runner=$1 deadline=$((SECONDS + budget)) lo=0 hi=0 n=1000
  if holds60 "$runner" $n; then
    lo=$n
    while [ $SECONDS -lt $deadline ]; do
      n=$((lo * 2))
      if holds60 "$runner" $n; then lo=$n; else hi=$n; break; fi
    done
  else
    hi=$n
    while [ $SECONDS -lt $deadline ] && [ $hi -gt 25 ]; do
      n=$((hi / 2))
      if holds60 "$runner" $n; then lo=$n; break; else hi=$n; fi
    done
  fi
  while [ $hi -gt 0 ] && [ $((hi - lo)) -gt $((lo / 20 > 25 ? lo / 20 : 25)) ] && [ $SECONDS -lt $deadline ]; do
    n=$(((lo + hi) / 2))
    if holds60 "$runner" $n; then lo=$n; else hi=$n; fi
  done
  if [ $hi -eq 0 ] || { [ $((hi - lo)) -gt $((lo / 20 > 25 ? lo / 20 : 25)) ]; }; then echo ">=$lo"; else echo "$lo"; fi
}

runners="headless-tick headless-actions window-tick window-actions love-jit love-nojit"
declare -A label=(
  [headless-tick]="kirvolt headless, Lua tick" [headless-actions]="kirvolt headless, actions"
  [window-tick]="kirvolt window, Lua tick" [window-actions]="kirvolt window, actions"
  [love-jit]="LÖVE 11.4, JIT on" [love-nojit]="LÖVE 11.4, JIT off")
declare -A result best

for runner in $runners; do
  for count in $counts; do
    result[$runner,$count]=$(run "$runner" "$count" "$frames")
  done
  [ $search -eq 1 ] && best[$runner]=$(largest60 "$runner") || best[$runner]="-"
done

echo "bunnymark, ${size}, ${frames} frames, vsync off, Mesa software renderer, best of ${repeat};"
echo "ms per frame after the first (update / draw / total); N@60fps: largest count with total <= 16.67 ms"
printf '%-28s' "runner"
for count in $counts; do printf ' | %26s' "$count sprites"; done
printf ' | %8s\n' "N@60fps"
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
  printf ' | %8s\n' "${best[$runner]}"
done
