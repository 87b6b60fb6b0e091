#!/bin/bash
# Runs a LÖVE scene directory under a virtual X display on Mesa's software renderer,
# vsync off (each scene's conf.lua), and prints the timings the scene writes.
#   run_love.sh <scene dir> [jit|nojit] [args...]
# "nojit" turns LuaJIT's compiler off before the scene starts timing.
set -euo pipefail
if [ $# -lt 1 ] || [ ! -f "$1/main.lua" ]; then
    echo "usage: $0 <scene dir with main.lua> [jit|nojit] [args...]" >&2
    exit 2
fi
scene=$(cd "$1" && pwd)
shift
mode=jit
if [ $# -gt 0 ] && { [ "$1" = jit ] || [ "$1" = nojit ]; }; then
    mode=$1
    shift
fi
command -v love >/dev/null || { echo "$0: love is not installed (apt-get install love)" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "$0: xvfb-run is not installed (apt-get install xvfb)" >&2; exit 1; }
# The scenes share their timed frame loop (timed_run.lua) from this folder.
export LUA_PATH="$(cd "$(dirname "$0")" && pwd)/?.lua;;"
export LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe LOVE_BENCH_JIT=$mode
exec xvfb-run -a -s "-screen 0 1024x768x24" love "$scene" "$@"
