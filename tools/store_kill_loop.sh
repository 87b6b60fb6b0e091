#!/usr/bin/env bash
# Buys shields in kirvolt runs that are killed with SIGKILL at random moments, then
# lets one run settle what they left (a tap of "Buy shields" takes the units that
# wait for the game). The ledger must then count exactly the local store's
# purchases, none may be left unfinished, and the scripts' callbacks (the bridge
# logs' calls of "purchase_product.success_callback", all runs together) must
# equal the units counted: each unit counted once and announced once. A unit whose
# run was killed after its callback and before its transaction was finished is
# announced again at the next launch rather than lost: such repeats are allowed,
# and named, up to the units a launch found counted but unfinished. Each callback
# names its unit (the transaction's identifier), a repeat by the same name: the
# names told must be as many as the units counted, and the sample's shields,
# saved in the player's data with the names it granted, must equal the units paid.
#   store_kill_loop.sh KIRVOLT STORE_TALLY WORK_DIR RUNS [LONGEST_RUN_SECONDS]
# A run is killed at a random moment of up to LONGEST_RUN_SECONDS (default 8) after
# its first purchase began; it buys one every 90 frames.
set -u
kirvolt=$1 tally=$2 work=$3 runs=$4 longest=${5:-8}
product=com.example.arcadewalls.shields_small

rm -rf "$work"
mkdir -p "$work/home" || exit 1
# Play, then "Buy shields" (slot 2 of the service strip) every 90 frames.
{
    echo "30 begin 1 244 444"
    echo "31 end 1 244 444"
    for ((frame = 60; frame < 3000; frame += 90)); do
        echo "$frame begin 2 60 164"
        echo "$((frame + 1)) end 2 60 164"
    done
} > "$work/buys.txt"
# The settling run: Play, then one tap of "Buy shields".
printf '30 begin 1 244 444\n31 end 1 244 444\n60 begin 2 60 164\n61 end 2 60 164\n' > "$work/settle.txt"
flags=(--headless --fixed-step=0.0166666667 --store=local --store-auto-confirm=buy "--home-dir=$work/home")

# The scripts' purchase callbacks in the bridge logs written so far.
callbacks() {
    cat "$work"/*.bridge 2> /dev/null | grep -cE ' call purchase_product\.success_callback( |$)'
}
# The distinct units they named.
named() {
    cat "$work"/*.bridge 2> /dev/null | grep -oE ' call purchase_product\.success_callback ".*"$' | sort -u | wc -l
}
# The shields saved in the players' data (the sample's balance), all players together.
shields() {
    local file total=0
    for file in "$work"/home/Documents/__udv3/*.plist; do
        [ -f "$file" ] && [ "${file##*/}" != ___udv3_registry.plist ] || continue
        total=$((total + $(awk '/<key>shields<\/key>/ { key = 1; next }
            key && /<integer>/ { gsub(/[^0-9-]/, ""); n += $0 } { key = 0 } END { print n + 0 }' "$file")))
    done
    echo "$total"
}

for ((run = 1; run <= runs; run++)); do
    log=$work/run$run.log
    env -u DISPLAY -u WAYLAND_DISPLAY "$kirvolt" "${flags[@]}" --frames=3000 --input-replay="$work/buys.txt" \
        --bridge-log="$work/run$run.bridge" > "$log" 2>&1 &
    pid=$!
    # The random moment is taken from the run's first purchase on, whatever the
    # start-up took on this machine (a run that never gets there is killed anyway).
    for ((wait = 0; wait < 1200; wait++)); do
        grep -q "answered Buy" "$log" 2> /dev/null && break
        kill -0 "$pid" 2> /dev/null || break
        sleep 0.1
    done
    delay=$(awk -v seed="$RANDOM$run" -v longest="$longest" 'BEGIN { srand(seed); printf "%.3f", rand() * longest }')
    sleep "$delay"
    kill -KILL "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
    echo "run $run killed ${delay}s after its first purchase began: $("$tally" "$work/home" "$product")" \
        "callbacks=$(callbacks) named=$(named) shields=$(shields)"
done

if ! env -u DISPLAY -u WAYLAND_DISPLAY "$kirvolt" "${flags[@]}" --frames=300 --input-replay="$work/settle.txt" \
    --bridge-log="$work/settle.bridge" > "$work/settle.log" 2>&1; then
    echo "the settling run failed; see $work/settle.log"
    exit 1
fi
if ! line=$("$tally" "$work/home" "$product"); then
    echo "FAILED: store_tally could not count the home's stores (see its line above)"
    exit 1
fi
announced=$(callbacks)
units=$(named)
balance=$(shields)
echo "settled: $line callbacks=$announced named=$units shields=$balance"
eval "${line// /;}"
if [ "$counted" -ne "$finished" ] || [ "$finished" -ne "$purchased" ]; then
    echo "FAILED: the ledger counts $counted, the store finished $finished of $purchased purchases"
    exit 1
fi
if [ "$announced" -lt "$counted" ]; then
    echo "FAILED: the scripts heard of $announced units, the ledger counts $counted"
    exit 1
fi
if [ "$units" -ne "$counted" ]; then
    echo "FAILED: the callbacks named $units units, the ledger counts $counted"
    exit 1
fi
if [ "$balance" -ne "$purchased" ]; then
    echo "FAILED: the player's saved shields are $balance for $purchased units paid"
    exit 1
fi
# Units a launch found counted and unfinished: the only ones that may be heard twice.
again=$(cat "$work"/run*.log "$work/settle.log" | grep -c "was counted before; not counted again")
if [ "$announced" -gt $((counted + again)) ]; then
    echo "FAILED: the scripts heard of $announced units, the ledger counts $counted ($again found unfinished)"
    exit 1
fi
if [ "$announced" -gt "$counted" ]; then
    echo "ok: $runs killed runs, $purchased purchases, each counted once and granted once ($balance shields);" \
        "$((announced - counted)) announced again, by the same name, after a kill between its callback and its" \
        "transaction's finish"
    exit 0
fi
echo "ok: $runs killed runs, $purchased purchases, each counted once, announced once and granted once" \
    "($balance shields)"
