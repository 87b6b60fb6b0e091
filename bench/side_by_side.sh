# Sourced by the side-by-side benchmark scripts: least_by, and the search for the largest count a
# runner holds at 60 frames per second (mean total per frame at most 1/60 s), each
# probe the best of `repeat` runs of `search_frames` frames: doubling from 1000 (or
# halving), then bisection to 5 %, until `budget` seconds run out; ">=N" when cut
# short. The sourcing script defines run_once RUNNER COUNT FRAMES, which prints
# "update draw total" in ms or "fail", and the three variables.

# Of two results ("a b c ..." or "fail"), the one whose field k (1-based) is least;
# "fail" loses: least_by K A B.
least_by() {
  local k=$1 a=$2 b=$3
  if [ "$a" = fail ]; then echo "$b"; return; fi
  if [ "$b" = fail ]; then echo "$a"; return; fi
  if awk -v k="$k" -v a="$a" -v b="$b" 'BEGIN { split(a, x, " "); split(b, y, " "); exit !(y[k] + 0 < x[k] + 0) }'; then
    echo "$b"
  else
    echo "$a"
  fi
}

# Whether `count` (the second argument) holds 60 frames per second.
holds60() {
  local best=fail i
  for ((i = 0; i < repeat; ++i)); do best=$(least_by 3 "$best" "$(run_once "$1" "$2" "$search_frames")"); done
  [ "$best" != fail ] && awk -v t="${best##* }" 'BEGIN { exit !(t <= 1000 / 60) }'
}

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
