#!/usr/bin/env bash
# Fails when a test was skipped, or left some of its rows out, unless it named a
# need that this machine indeed lacks: without this, a machine whose EGL stopped
# working would skip every GL test and the test run would still succeed.
#
#   check_skips.sh CTEST_LOG [CASE_RECORD]   the check
#   check_skips.sh --probe                   whether this machine has each need
#   check_skips.sh --needs                   the needs' names
#
# CTest runs a test program's suite as one entry, which passes when its cases pass
# or skip: the cases are in CASE_RECORD, which the test programs write where
# ENGINE_CASE_RECORD tells them (engine/foundation/testing/machine_needs.h). A
# skipped case, "skipped Suite.Case", has a line "skip Suite.Case lacks NEED: why",
# and each kind of rows a case left out a line "partly Suite.Case lacks NEED: why".
# Where a line names "NEED or NEED", any one of them would have let the case run,
# so each must be missing here. A skip without such a line, a need this machine
# has, a need the check does not know, and an entry CTest itself reports skipped
# (which names none) fail.
#
# SKIP_NEEDS_ANSWERS="root=no display=yes ..." answers for those needs instead of
# their probes (the check's own tests).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

needs=(root user-namespaces mount-namespace display network software-rasteriser second-group)

# One probe a need, named after it: ends 0 where this machine has the need, 1 where
# it lacks it, and 2, saying why, where it cannot tell. Each asks what the cases
# that name the need ask.
probe_root() { [ "$(id -u)" = 0 ]; }

probe_user_namespaces() {
  command -v unshare >/dev/null || { echo "unshare (util-linux) is not installed"; return 2; }
  unshare -rm true 2>/dev/null
}

# Mounting a file system in a mount namespace of one's own: root's, else a user
# namespace's, as the cases mount.
probe_mount_namespace() {
  local flags=-rm dir status=1
  [ "$(id -u)" = 0 ] && flags=-m
  dir=$(mktemp -d) || { echo "no temporary folder to mount on"; return 2; }
  unshare $flags sh -c 'mount -t tmpfs tmpfs "$1"' _ "$dir" >/dev/null 2>&1 && status=0
  rmdir "$dir"
  return $status
}

# The cases' virtual X display is xvfb-run's.
probe_display() { command -v xvfb-run >/dev/null; }

# As the game asks (platform::networkConnected): an interface up and running, not
# loopback, with an IPv4 or IPv6 address.
probe_network() {
  command -v ip >/dev/null || { echo "ip (iproute2) is not installed"; return 2; }
  local name flags state
  while read -r name; do
    flags=$(cat "/sys/class/net/$name/flags" 2>/dev/null) || continue
    state=$(cat "/sys/class/net/$name/operstate" 2>/dev/null) || continue
    ((flags & 0x8)) && continue
    ((flags & 0x1)) || continue
    # The kernel's IFF_RUNNING.
    case $state in up | unknown) return 0 ;; esac
  done < <(ip -o addr show up | awk '$3 == "inet" || $3 == "inet6" { sub(/@.*/, "", $2); print $2 }' | sort -u)
  return 1
}

# The renderer of a headless context made in the GL test programs' environment
# (cmake/Engine.cmake), which cannot be asked from a shell: a small program asks.
probe_software_rasteriser() {
  command -v cc >/dev/null || { echo "cc is not installed, to build the GL probe"; return 2; }
  local dir renderer status=2
  dir=$(mktemp -d) || { echo "no temporary folder for the GL probe"; return 2; }
  if ! cc -o "$dir/gl_renderer" "$here/gl_renderer_probe.c" -lEGL -lGLESv2 >"$dir/log" 2>&1; then
    echo "the GL probe did not build: $(head -3 "$dir/log")"
  elif ! renderer=$(LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe LP_NUM_THREADS=0 "$dir/gl_renderer" 2>&1); then
    echo "no GL context here: $renderer"
  else
    case $renderer in *llvmpipe* | *softpipe*) status=0 ;; *) status=1 ;; esac
  fi
  rm -rf "$dir"
  return $status
}

# A group of the user's besides their own, to give a file (root gives any group,
# which is the need root).
probe_second_group() {
  local own group
  own=$(id -g)
  for group in $(id -G); do [ "$group" = "$own" ] || return 0; done
  return 1
}

declare -A known=() answer=() unknown_why=()
for need in "${needs[@]}"; do known[$need]=1; done
for pair in ${SKIP_NEEDS_ANSWERS:-}; do
  need=${pair%%=*}
  [ -n "${known[$need]:-}" ] || { echo "check_skips: SKIP_NEEDS_ANSWERS names '$need', which is no need" >&2; exit 2; }
  case ${pair#*=} in
    yes) answer[$need]=has ;;
    no) answer[$need]=lacks ;;
    *) echo "check_skips: SKIP_NEEDS_ANSWERS gives '$pair'; the answers are NEED=yes and NEED=no" >&2; exit 2 ;;
  esac
done

# Sets answer[NEED] to has, lacks or unknown (unknown_why[NEED] then saying why), probing once.
probe() {
  local need=$1 out
  [ -n "${answer[$need]:-}" ] && return
  if out=$("probe_${need//-/_}" 2>&1); then
    answer[$need]=has
  else
    case $? in
      1) answer[$need]=lacks ;;
      *) answer[$need]=unknown unknown_why[$need]=$out ;;
    esac
  fi
}

case ${1:-} in
  --needs) printf '%s\n' "${needs[@]}"; exit 0 ;;
  --probe)
    for need in "${needs[@]}"; do
      probe "$need"
      case ${answer[$need]} in
        has) echo "$need: yes" ;;
        lacks) echo "$need: no" ;;
        *) echo "$need: cannot tell (${unknown_why[$need]})" ;;
      esac
    done
    exit 0 ;;
  "" | -*) echo "usage: check_skips.sh CTEST_LOG [CASE_RECORD] | --probe | --needs" >&2; exit 2 ;;
esac

log=$1
[ -r "$log" ] || { echo "check_skips: the CTest log '$log' cannot be read" >&2; exit 2; }
cases=${2:-/dev/null}
[ -e "$cases" ] || cases=/dev/null
status=0

while read -r name; do
  echo "FAILED: CTest skipped $name, which names no need this machine lacks"
  status=1
done < <(sed -n 's/^[[:space:]]*[0-9][0-9]* - \(.*\) (Skipped)$/\1/p' "$log")

# Each "skip" and "partly" line: its case and kind allowed only where the machine
# lacks every need it names.
declare -A skip_named=()
while read -r kind name rest; do
  what="was skipped"
  [ "$kind" = partly ] && what="left rows out"
  [ "$kind" = skip ] && skip_named[$name]=1
  if [ "${rest#lacks }" = "$rest" ] || [ "${rest#*: }" = "$rest" ]; then
    echo "FAILED: $name $what naming no need it lacks (\"$rest\")"
    status=1
    continue
  fi
  named=${rest#lacks }
  named=${named%%: *}
  why=${rest#*: }
  allowed=1
  for need in ${named// or / }; do
    if [ -z "${known[$need]:-}" ]; then
      echo "FAILED: $name $what for lack of '$need', which is no need the check knows (${needs[*]})"
      allowed=0
      continue
    fi
    probe "$need"
    case ${answer[$need]} in
      has)
        echo "FAILED: $name $what for lack of $need, which this machine has ($why)"
        allowed=0 ;;
      unknown)
        echo "FAILED: $name $what for lack of $need, and the check cannot tell whether this machine has it: ${unknown_why[$need]}"
        allowed=0 ;;
    esac
  done
  if [ "$allowed" = 1 ]; then
    echo "$what as this machine lacks ${named}: $name ($why)"
  else
    status=1
  fi
done < <(grep -E '^(skip|partly) ' "$cases" | sort -u)

while read -r name; do
  [ -n "${skip_named[$name]:-}" ] && continue
  echo "FAILED: $name was skipped naming no need it lacks"
  status=1
done < <(sed -n 's/^skipped //p' "$cases" | sort -u)
exit $status
