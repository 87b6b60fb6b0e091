-- The timed frame loop of the LÖVE scenes (run_love.sh puts this folder on the
-- module path): love.run for a scene's load(args), which answers the number of
-- frames to run, and its update() and draw(). Prints the mean update, draw and
-- total time per frame after the first frame.
return function(load, update, draw)
    return function()
        local frames = load(arg and love.arg.parseGameArguments(arg) or {})
        local getTime, frame = love.timer.getTime, 0
        local updateTime, drawTime, totalTime = 0, 0, 0
        love.timer.step()
        return function()
            love.event.pump()
            for name in love.event.poll() do
                if name == "quit" then return 0 end
            end
            local begun = getTime()
            update()
            local updated = getTime()
            love.graphics.origin()
            love.graphics.clear(0.125, 0.25, 0.5, 1)
            draw()
            local drawn = getTime()
            love.graphics.present()
            frame = frame + 1
            if frame > 1 then
                local ended = getTime()
                updateTime = updateTime + (updated - begun)
                drawTime = drawTime + (drawn - updated)
                totalTime = totalTime + (ended - begun)
            end
            if frame >= frames then
                local n = math.max(frame - 1, 1)
                print(string.format("love: per frame over %d frames: update %.3f ms, draw %.3f ms, total %.3f ms",
                                    frame - 1, updateTime * 1000 / n, drawTime * 1000 / n, totalTime * 1000 / n))
                return 0
            end
        end
    end
end
