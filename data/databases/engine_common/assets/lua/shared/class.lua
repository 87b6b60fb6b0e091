-- Minimal class helper: class(base) returns a table whose instances look methods
-- up in the class, then in the base.
function class(base)
    local c = {}
    c.__index = c
    if base then
        setmetatable(c, { __index = base })
    end
    c.new = function(...)
        local o = setmetatable({}, c)
        if o.init then
            o:init(...)
        end
        return o
    end
    return c
end
