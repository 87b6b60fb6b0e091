#!/usr/bin/env bash
# The test command's skip check, on small case records with its probes' answers
# given: a skip, or rows left out, passes only for a need this machine lacks
# (every one of them where several are named), and fails for a need it has, a
# need the check does not know, or none at all.
#   check_skips_test.sh CHECK_SKIPS README
set -uo pipefail
checker=$1
readme=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The machine of these rows: what it has and lacks, answered for every need so
# that nothing here is probed.
machine="root=no user-namespaces=no mount-namespace=no display=yes network=no software-rasteriser=yes second-group=no"

# row WANT TITLE RECORD [SKIPPED_ENTRY]: the check on RECORD (the case record's
# lines), with SKIPPED_ENTRY reported skipped by CTest itself, ends WANT; a FAILED
# line names the case.
row() {
  local want=$1 title=$2 record=$3 entry=${4:-}
  printf '%s' "$record" > "$work/cases.txt"
  { echo "100% tests passed, 0 tests failed out of 3"
    [ -z "$entry" ] || printf 'The following tests did not run:\n\t 12 - %s (Skipped)\n' "$entry"
  } > "$work/ctest.log"
  SKIP_NEEDS_ANSWERS=$machine bash "$checker" "$work/ctest.log" "$work/cases.txt" > "$work/out.txt" 2>&1
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "FAILED: $title: status $got, expected $want"
    cat "$work/out.txt"
    failures=1
  elif [ "$want" = 1 ] && ! grep -q "^FAILED: .*\(Window\|Keychain\|Group\|Entry\)" "$work/out.txt"; then
    echo "FAILED: $title: no FAILED line names the case"
    cat "$work/out.txt"
    failures=1
  fi
}

row 0 "nothing skipped" $'passed Window.Opens\npassed Keychain.Foreign\n'
row 0 "a skip for a need the machine lacks" \
  $'skipped Keychain.Foreign\nskip Keychain.Foreign lacks root: files cannot be given away\n'
row 1 "a skip for a need the machine has" \
  $'skipped Window.Opens\nskip Window.Opens lacks display: xvfb-run is not installed\n'
row 1 "a skip that names no need" $'skipped Window.Opens\n'
row 1 "a skip after rows left out, the rows naming a need and the skip none" \
  $'skipped Window.Opens\npartly Window.Opens lacks root: another user\'s file\n'
row 1 "a skip whose need line belongs to another case" \
  $'skipped Window.Opens\nskipped Keychain.Foreign\nskip Keychain.Foreign lacks root: not root\n'
row 1 "a skip for a need the check does not know" \
  $'skipped Window.Opens\nskip Window.Opens lacks a-gpu: no GPU here\n'
row 0 "rows left out for a need the machine lacks" \
  $'passed Keychain.Foreign\npartly Keychain.Foreign lacks root: another user\'s file: only root makes one\n'
row 1 "rows left out for a need the machine has" \
  $'passed Window.Opens\npartly Window.Opens lacks display: the windowed rows\n'
row 1 "rows left out naming no need" \
  $'passed Keychain.Foreign\npartly Keychain.Foreign: another user\'s file: only root makes one\n'
row 1 "rows left out for a need the check does not know" \
  $'passed Keychain.Foreign\npartly Keychain.Foreign lacks roots: another user\'s file\n'
row 0 "either of two needs, the machine lacking both" \
  $'skipped Keychain.Foreign\nskip Keychain.Foreign lacks root or user-namespaces: files cannot be given away\n'
row 1 "either of two needs, the machine having one" \
  $'passed Group.Kept\npartly Group.Kept lacks second-group or software-rasteriser: the group row\n'
row 1 "one kind of rows allowed and another not" \
  $'passed Keychain.Foreign\npartly Keychain.Foreign lacks root: a device\npartly Keychain.Foreign lacks network: a card\npartly Keychain.Foreign lacks display: a window\n'
row 0 "a case that ran again in a child records twice" \
  $'skipped Keychain.Foreign\nskip Keychain.Foreign lacks root: not root\nskipped Keychain.Foreign\nskip Keychain.Foreign lacks root: not root\n'
row 1 "an entry CTest reports skipped names no need" "" "Entry.Skipped"

# The answers name needs only.
SKIP_NEEDS_ANSWERS="gpu=no" bash "$checker" --needs > "$work/out.txt" 2>&1 && {
  echo "FAILED: an answer for no need was taken"; failures=1; }

# Every need is probed here without an error, and the README says what each is.
probed=$(bash "$checker" --probe 2>&1)
mapfile -t needs < <(bash "$checker" --needs)
if [ "${#needs[@]}" -lt 7 ] || [ "$(grep -cE '^[a-z-]+: (yes|no|cannot tell)' <<<"$probed")" != "${#needs[@]}" ]; then
  echo "FAILED: the probes gave:"; echo "$probed"; failures=1
fi
section=$(sed -n '/^## Tests that may skip/,/^## [^T]/p' "$readme")
for need in "${needs[@]}"; do
  grep -q "^- \`$need\`: " <<<"$section" || { echo "FAILED: the README's \"Tests that may skip\" does not name '$need'"; failures=1; }
done

[ "$failures" = 0 ] && echo "skip check: all rows as expected; this machine: $(tr '\n' ',' <<<"$probed")"
exit $failures
