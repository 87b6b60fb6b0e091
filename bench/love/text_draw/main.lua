-- Drawing 200 Text objects of one sentence each, against the empty frame: frames of
-- clear, draw and present (vsync off), timed after a few untimed ones. Arguments: font
-- file, pixel size, number of texts, number of timed frames. Prints microseconds per
-- frame for both and the difference.

local function loadFont(path, size)
    local file = assert(io.open(path, "rb"))
    local bytes = file:read("*a")
    file:close()
    return love.graphics.newFont(love.filesystem.newFileData(bytes, "font.ttf"), size)
end

local function timeFrames(frames, draw)
    for _ = 1, 5 do
        love.graphics.clear(0, 0, 0, 1)
        draw()
        love.graphics.present()
    end
    local started = love.timer.getTime()
    for _ = 1, frames do
        love.event.pump()
        love.graphics.clear(0, 0, 0, 1)
        draw()
        love.graphics.present()
    end
    return (love.timer.getTime() - started) / frames * 1e6
end

function love.load(args)
    if os.getenv("LOVE_BENCH_JIT") == "nojit" and jit then jit.off() end
    local font = loadFont(args[1], tonumber(args[2]) or 24)
    local count = tonumber(args[3]) or 200
    local frames = tonumber(args[4]) or 300
    local texts = {}
    for i = 0, count - 1 do
        texts[#texts + 1] = {
            text = love.graphics.newText(font, string.format("Sentence %d of the drawing benchmark.", i)),
            -- Two columns, rows down the window, as the engine's benchmark places them.
            x = (i % 2) * 256 + 8,
            y = 16 + math.floor(i / 2) * 5,
        }
    end
    local empty = timeFrames(frames, function() end)
    local drawn = timeFrames(frames, function()
        for _, t in ipairs(texts) do love.graphics.draw(t.text, t.x, t.y) end
    end)
    print(string.format("text_draw: %d texts, empty frame %.1f us, frame %.1f us, above empty %.1f us (%s)", count,
                        empty, drawn, drawn - empty, os.getenv("LOVE_BENCH_JIT") or "jit"))
    love.event.quit()
end
