-- Used by the script-state smoke program: reports the device facts it is handed
-- and sends them as an analytics event through the event object it is handed.
local M = {}

function M.report(device, event)
    local size = device.size
    local text = ("display.size=%dx%d platform.type=%s"):format(size.x, size.y, device.platform)
    event:add("display.size", size.x .. "x" .. size.y)
    event:add("platform.type", device.platform)
    event:send()
    return text
end

return M
