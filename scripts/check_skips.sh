#!/usr/bin/env bash
# Fails when a ctest log reports a skipped test that the README does not name as
# one that may skip: without this, a machine whose EGL stopped working would skip
# every GL test and the test run would still succeed.
#
#   check_skips.sh CTEST_LOG README [CASE_RECORD]
#
# The names are the "- `Pattern`" lines of the README's section "Tests that may
# skip", shell patterns matched against the full test name. CTest runs a test
# program's suite as one entry, which passes when its cases pass or skip: the
# skipped cases themselves are the lines "skipped Suite.Case" of CASE_RECORD, which
# the test programs write where ENGINE_CASE_RECORD tells them, and a case that left
# some of its rows out (rows another user's file needs root to make) writes "partly
# Suite.Case: <why>" and counts here as a skip.
set -euo pipefail
log=$1
readme=$2
cases=${3:-/dev/null}
[ -e "$cases" ] || cases=/dev/null

expected=$(sed -n '/^## Tests that may skip/,/^## /p' "$readme" | sed -n 's/^- `\([^`]*\)`.*/\1/p')
status=0
while read -r name; do
  [ -n "$name" ] || continue
  allowed=0
  while read -r pattern; do
    [ -n "$pattern" ] || continue
    # Unquoted on purpose: a pattern, matched as case does, never a file name.
    case $name in
      $pattern) allowed=1 ;;
    esac
  done <<< "$expected"
  if [ "$allowed" = 1 ]; then
    echo "skipped as the README allows: $name"
  else
    echo "FAILED: $name was skipped (or left rows out), and the README does not name it as a test that may skip"
    status=1
  fi
done < <(sed -n 's/^[[:space:]]*[0-9][0-9]* - \(.*\) (Skipped)$/\1/p' "$log"
  { sed -n 's/^skipped //p' "$cases"; sed -n 's/^partly \([^:]*\):.*/\1/p' "$cases"; } | sort -u)
exit $status
