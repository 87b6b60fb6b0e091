#!/usr/bin/env bash
# The test command's skip check: a skip the README names passes, any other fails,
# and a README pattern is matched as a pattern, not as a file name.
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
[ "$failures" = 0 ] && echo "skip check: all cases as expected"
exit $failures
