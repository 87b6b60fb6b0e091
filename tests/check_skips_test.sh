#!/usr/bin/env bash
# The test command's skip check: a skip the README names passes, any other fails,
# and a README pattern is matched as a pattern, not as a file name. A case that
# passed but left rows out counts as a skip.
set -uo pipefail
checker=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/README.md" <<'TEXT'
# Project

## Tests that may skip

- `AppWindow.*`: needs a virtual display
- `ObjReader.NumbersIgnoreTheLocale`: needs a German locale

## Next
- `NotInTheSection`: after the section
TEXT
log() {
  printf 'The following tests did not run:\n'
  for name in "$@"; do printf '\t 12 - %s (Skipped)\n' "$name"; done
}
failures=0
# expect STATUS [ctest entries reported skipped...] [-- skipped cases the programs wrote...]
expect() {
  local want=$1; shift
  local entries=() cases=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do entries+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  cases=("$@")
  log "${entries[@]}" > "$work/ctest.log"
  : > "$work/cases.txt"
  for name in "${cases[@]}"; do printf 'passed Other.Case\nskipped %s\n' "$name" >> "$work/cases.txt"; done
  (cd "$work" && touch AppWindow.file && bash "$checker" ctest.log README.md cases.txt > out.txt 2>&1)
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "FAILED: skips [$*] gave status $got, expected $want"; cat "$work/out.txt"; failures=1
  fi
}
expect 0
expect 0 "AppWindow.OpensARealSdlWindowAndPresentsFrames" "ObjReader.NumbersIgnoreTheLocale"
expect 1 "ES/GlHarness.ContextIsCurrent/ES1  # GetParam() = 1"
expect 1 "AppWindow.OpensARealSdlWindowAndPresentsFrames" "NotInTheSection"
expect 1 "ObjReader.NumbersIgnoreTheLocaleToo"
# A suite's entry passes while one of its cases skips: the case file names it.
expect 0 -- "AppWindow.OpensARealSdlWindowAndPresentsFrames" "AppWindow.OpensARealSdlWindowAndPresentsFrames"
expect 1 -- "KeychainFile.AFileOfAnotherUserIsNeverUsed"
expect 1 "AppWindow.OpensARealSdlWindowAndPresentsFrames" -- "ES/GlHarness.ContextIsCurrent/ES1"
# A case that passed and left rows out (its "partly" line) is a skip too.
expect_partly() {
  local want=$1 name=$2
  log > "$work/ctest.log"
  printf 'passed %s\npartly %s: another user'"'"'s file: only root makes one\n' "$name" "$name" > "$work/cases.txt"
  (cd "$work" && bash "$checker" ctest.log README.md cases.txt > out.txt 2>&1)
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "FAILED: rows left out of [$name] gave status $got, expected $want"; cat "$work/out.txt"; failures=1
  fi
}
expect_partly 0 "AppWindow.OpensARealSdlWindowAndPresentsFrames"
expect_partly 1 "KeychainFile.AFileOfAnotherUserIsNeverUsed"
[ "$failures" = 0 ] && echo "skip check: all cases as expected"
exit $failures
