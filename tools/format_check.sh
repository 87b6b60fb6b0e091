#!/usr/bin/env bash
# format_check.sh ROOT: fails, naming each file, when a C or C++ source under ROOT (the tracked
# ones in a git checkout) differs from what clang-format makes of it with ROOT's .clang-format.
set -euo pipefail
root=${1:?usage: format_check.sh ROOT}
format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "format_check: clang-format 14 is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
cd "$root"
# A configuration clang-format cannot read would make every file pass.
"$format" --style=file --dump-config >/dev/null </dev/null || { echo "format_check: $root/.clang-format does not parse" >&2; exit 2; }
if [ -e .git ]; then
  mapfile -t files < <(git ls-files '*.h' '*.hpp' '*.c' '*.cc' '*.cpp')
else
  mapfile -t files < <(find . -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' \) | sort)
fi
[ ${#files[@]} -gt 0 ] || { echo "format_check: no sources under $root" >&2; exit 2; }
# Without --Werror a difference is only a warning: a failing exit means clang-format itself failed,
# which must not pass as "nothing differs".
if ! out=$(printf '%s\0' "${files[@]}" | xargs -0 -n 200 "$format" --style=file --dry-run 2>&1); then
  echo "format_check: clang-format failed:" >&2
  grep -v 'warning: code should be clang-formatted' <<<"$out" | head -20 >&2
  exit 2
fi
# One warning per misplaced stretch: the file names, once each.
mapfile -t differ < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' <<<"$out" | sort -u)
if [ ${#differ[@]} -gt 0 ]; then
  echo "format_check: ${#differ[@]} of ${#files[@]} files differ from .clang-format (fix with: $format -i FILE):"
  printf '  %s\n' "${differ[@]}"
  exit 1
fi
echo "format_check: ${#files[@]} files as .clang-format says"
