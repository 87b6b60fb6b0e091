-- Engine start-up script: loads the shared helpers every product uses.
engine = engine or {}
engine.version = "0.1"

function engine.describe()
    return "engine " .. engine.version
end
