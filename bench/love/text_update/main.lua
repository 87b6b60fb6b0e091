-- Text:set on a per-frame score counter: each update sets the next "Score <n>".
-- Arguments: font file, pixel size, number of timed updates. Prints microseconds per
-- update over the timed run, after 1,000 untimed ones (the glyphs are cached then).

local function loadFont(path, size)
    local file = assert(io.open(path, "rb"))
    local bytes = file:read("*a")
    file:close()
    return love.graphics.newFont(love.filesystem.newFileData(bytes, "font.ttf"), size)
end

function love.load(args)
    if os.getenv("LOVE_BENCH_JIT") == "nojit" and jit then jit.off() end
    local font = loadFont(args[1], tonumber(args[2]) or 24)
    local count = tonumber(args[3]) or 100000
    local text = love.graphics.newText(font)
    local score = 0
    for _ = 1, 1000 do
        score = score + 1
        text:set(string.format("Score %d", score))
    end
    local started = love.timer.getTime()
    for _ = 1, count do
        score = score + 1
        text:set(string.format("Score %d", score))
    end
    local seconds = love.timer.getTime() - started
    print(string.format("text_update: %d updates, %.3f us per update (%s)", count, seconds / count * 1e6,
                        os.getenv("LOVE_BENCH_JIT") or "jit"))
    love.event.quit()
end
