#!/usr/bin/env bash
# A script callback's cost in builds side by side: for each build, kirvolt headless
# running costs.lua (COUNT actors calling a Lua tick, renewing a LuaAction(0, f), or
# looping a LuaAction(1/60, f)) at a fixed step, and the build's
# bench_script_callbacks. Runs interleave (round after round, every mode of every
# build in each), all pinned to one core, so that the load of a shared machine falls
# on every build alike. Prints the median and the minimum over the rounds of each
# run's mean update milliseconds per frame (kirvolt's "per frame" line) and of the
# benchmark's median frames, what a callback costs against a tick, and every build's
# ratio to the first.
# Each kirvolt run plays on a fresh home folder of its own, removed after it.
# Builds nothing: give release builds whose kirvolt, bundle and benchmark exist.
#   bench/script_costs/compare.sh --build=NAME=DIR [--build=NAME=DIR]... [--count=20000]
#                                 [--frames=300] [--rounds=8] [--core=N] [--modes="tick action loop"]
#                                 [--no-bench]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scene=$here/costs.lua

names=()
declare -A dir
count=20000
frames=300
rounds=8
core=
modes="tick action loop"
bench=1
for arg in "$@"; do
  case "$arg" in
    --build=*=*) b=${arg#--build=}; names+=("${b%%=*}"); dir[${b%%=*}]=${b#*=} ;;
    --count=*) count=${arg#*=} ;;
    --frames=*) frames=${arg#*=} ;;
    --rounds=*) rounds=${arg#*=} ;;
    --core=*) core=${arg#*=} ;;
    --modes=*) modes=${arg#*=} ;;
    --no-bench) bench=0 ;;
    *) echo "compare.sh: unknown argument '$arg'" >&2; exit 2 ;;
  esac
done
[ ${#names[@]} -gt 0 ] || { echo "compare.sh: give at least one --build=NAME=DIR" >&2; exit 2; }
for name in "${names[@]}"; do
  for f in app/kirvolt bench/bench_script_callbacks; do
    [ $bench -eq 0 ] && [ $f = bench/bench_script_callbacks ] && continue
    [ -x "${dir[$name]}/$f" ] || { echo "compare.sh: ${dir[$name]}/$f is missing (build it first)" >&2; exit 1; }
  done
done
# Pinned to the core given, else to the last one.
[ -n "$core" ] || core=$(($(nproc) - 1))
command -v taskset >/dev/null || { echo "compare.sh: taskset is not installed" >&2; exit 1; }
pin=(taskset -c "$core")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One kirvolt run: prints its mean update ms per frame, or "fail" with its output on stderr.
kirvolt_once() {
  local name=$1 mode=$2 home out line
  home=$(mktemp -d "$work/home.XXXXXX")
  out=$("${pin[@]}" "${dir[$name]}/app/kirvolt" --headless --fixed-step=0.0166666667 --frames="$frames" \
    --home-dir="$home" --script="$scene" --script-arg="$count" --script-arg="$mode" --script-arg="$frames" 2>&1 || true)
  rm -rf "$home"
  line=$(grep -E 'per frame over [0-9]+ frames' <<<"$out" | tail -1 || true)
  if [ -z "$line" ]; then
    echo "compare.sh: $name $mode gave no timings:" >&2
    tail -20 <<<"$out" >&2
    echo fail
    return
  fi
  sed -E 's/.*update ([0-9.]+) ms.*/\1/' <<<"$line"
}

# One benchmark run: prints "action_ms tick_ms callback_per_tick", or "fail".
bench_once() {
  local name=$1 out
  out=$("${pin[@]}" "${dir[$name]}/bench/bench_script_callbacks" 2>&1 || true)
  awk '/^BM_LuaActionCallbackAgainstTick/ {
         for (i = 1; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
         print v["action_ms"], v["tick_ms"], v["callback_per_tick"]; found = 1 }
       END { if (!found) print "fail" }' <<<"$out"
}

declare -A runs
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); pinned to core $core; $count actors, $frames frames, $rounds rounds"
for ((r = 1; r <= rounds; ++r)); do
  for name in "${names[@]}"; do
    for mode in $modes; do runs[$name,$mode]+=" $(kirvolt_once "$name" "$mode")"; done
    if [ $bench -eq 1 ]; then
      read -r a t c _ <<<"$(bench_once "$name") x x"
      runs[$name,bench_action]+=" $a"; runs[$name,bench_tick]+=" $t"; runs[$name,bench_cpt]+=" $c"
    fi
  done
  echo "round $r done, load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

# The median of a list of numbers ("fail" and "x" left out), "-" when none.
median() {
  tr ' ' '\n' <<<"$1" | grep -E '^[0-9.]+$' | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
minimum() {
  tr ' ' '\n' <<<"$1" | grep -E '^[0-9.]+$' | sort -g | head -n 1 | grep . || echo -
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.3f", a / b }'; }

rows=()
for mode in $modes; do rows+=("kirvolt $mode: update ms|$mode"); done
has() { [[ " $modes " == *" $1 "* ]]; }
if has tick; then
  has action && rows+=("kirvolt action/tick|action/tick")
  has loop && rows+=("kirvolt loop/tick|loop/tick")
fi
[ $bench -eq 1 ] && rows+=("bench action frame ms|bench_action" "bench tick frame ms|bench_tick" "bench callback_per_tick|bench_cpt")

# One table per statistic: the median, and the minimum, which on a busy machine
# (the scheduler only ever adds time) is the steadier of the two.
table() {
  local stat=$1 label key name
  declare -A med
  printf '%-30s' "$stat of $rounds rounds"
  for name in "${names[@]}"; do printf ' %12s' "$name"; done
  for name in "${names[@]:1}"; do printf ' %14s' "${names[0]}/$name"; done
  printf '\n'
  for row in "${rows[@]}"; do
    label=${row%%|*} key=${row#*|}
    for name in "${names[@]}"; do
      case "$key" in
        */*) med[$name,$key]=$(ratio "${med[$name,${key%/*}]}" "${med[$name,${key#*/}]}") ;;
        *) med[$name,$key]=$("$stat" "${runs[$name,$key]}") ;;
      esac
    done
    printf '%-30s' "$label"
    for name in "${names[@]}"; do printf ' %12s' "${med[$name,$key]}"; done
    for name in "${names[@]:1}"; do printf ' %14s' "$(ratio "${med[${names[0]},$key]}" "${med[$name,$key]}")"; done
    printf '\n'
  done
}
table median
echo
table minimum
echo
echo "every run (kirvolt: mean update ms per frame; bench: median frame ms, callback_per_tick):"
for name in "${names[@]}"; do
  for row in "${rows[@]}"; do
    key=${row#*|}
    case "$key" in */*) continue ;; esac
    printf '%-10s %-14s%s\n' "$name" "$key" "${runs[$name,$key]}"
  done
done
