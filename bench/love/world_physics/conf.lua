-- The end-to-end physics scene for LÖVE 11.4: the window of the size the runner
-- gives, vsync off, physics on, only the modules the scene uses.
-- run_love.sh's "nojit": the compiler off before anything runs.
if os.getenv("LOVE_BENCH_JIT") == "nojit" and jit then jit.off() end

function love.conf(t)
    t.identity = "world_physics"
    t.version = "11.4"
    t.console = false
    t.window.title = "world_physics"
    t.window.width = tonumber(os.getenv("BENCH_LOVE_WIDTH")) or 800
    t.window.height = tonumber(os.getenv("BENCH_LOVE_HEIGHT")) or 600
    t.window.vsync = 0
    t.window.resizable = false
    t.modules.audio = false
    t.modules.sound = false
    t.modules.joystick = false
    t.modules.touch = false
    t.modules.video = false
end
