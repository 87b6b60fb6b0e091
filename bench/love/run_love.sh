#!/usr/bin/env bash
# Runs a LÖVE 11.4 scene for a benchmark, under a virtual display with Mesa's
# software renderer, and passes its output through.
#   bench/love/run_love.sh <scene dir> [jit|nojit] [args...]
# jit (the default) runs LuaJIT as it is; nojit sets BENCH_LOVE_JIT=off, on which
# the scene's conf.lua calls jit.off() first thing. The window size is
# BENCH_LOVE_WIDTH x BENCH_LOVE_HEIGHT (default 800x600), read by the scene's
# conf.lua, which should also turn vsync off. The remaining args go to the scene.
# The scene prints its own timings; the bunnymark scene prints
#   love: per frame over N frames: update U ms, draw D ms, total T ms
set -euo pipefail

if [ $# -lt 1 ] || [ ! -f "$1/main.lua" ]; then
  echo "usage: $0 <scene dir with main.lua> [jit|nojit] [args...]" >&2
  exit 2
fi
scene=$(cd "$1" && pwd)
shift
jit=on
case "${1:-}" in
  jit) shift ;;
  nojit) jit=off; shift ;;
esac
command -v love >/dev/null || { echo "run_love.sh: 'love' is not installed (scripts/install-deps.sh)" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "run_love.sh: 'xvfb-run' is not installed" >&2; exit 1; }

width=${BENCH_LOVE_WIDTH:-800}
height=${BENCH_LOVE_HEIGHT:-600}
export BENCH_LOVE_JIT=$jit BENCH_LOVE_WIDTH=$width BENCH_LOVE_HEIGHT=$height
export LIBGL_ALWAYS_SOFTWARE=1 vblank_mode=0
exec xvfb-run -a -s "-screen 0 ${width}x${height}x24" love "$scene" "$@"
