-- The engine's start-up module. The engine requires it and calls bindEngine with
-- itself and the product word; the script table attached here builds the sample
-- scene once the engine is created: a game with an orthographic camera over a
-- scene of sprites from the bundle's sprite sheet, animated by actions, where a
-- tap drops a sprite on the spot it lands on. Over it a UI layer shows a score line
-- counting points as time passes, the Play button and a strip of service buttons
-- at the left edge. The scene tells the shell what happens through the game
-- bridge: the main menu appeared, the ratings question is due, and Play's game
-- events. It also adds a
-- debug-variables provider, shown as a section of the debug screen.

local M = { version = "0.3" }

-- The world is the screen in points, its origin at the centre.
local WORLD_WIDTH, WORLD_HEIGHT = 320, 480
-- Shows wherever no sprite is drawn.
local CLEAR_COLOR = { 0.125, 0.25, 0.5, 1 }
local MATERIAL = "builtin://material/default_transparent"
local START_SOUND = "sound://start.ogg"
local SPRITE_SHEET = "texture://ui/hud"

local function sprite(parent, texture, size, location)
    local s = parent:spawn(SpriteActor(), { location = location, material = MATERIAL, texture = texture })
    s.size = size
    return s
end

-- A camera showing `root` (a root window) over the whole screen, drawn after the
-- sample scene's camera and over what it drew: its depths are cleared, its colours
-- kept.
local function uiCamera(game, root)
    local camera = game:spawn(OrthographicCamera())
    camera.scene = root
    camera.world_size = v2f(WORLD_WIDTH, WORLD_HEIGHT)
    camera.clipping_planes = v2f(-100, 100)
    camera.render_priority = -1
    camera.clear_depth_on = true
    root.camera = camera
end

local function forever(...)
    local loop = LoopAction()
    local steps = SequenceAction()
    for _, action in ipairs({ ... }) do steps:addAction(action) end
    loop:addAction(steps)
    return loop
end

-- A scrolling list of buttons with a vertical bar beside it, in a window game of its
-- own drawn over the sample scene at the right edge, clear of the centre sprite and
-- of the corners: drag the list, fling it, tap a button to light it, drag the bar's
-- handle or tap its track to page. Skipped by an engine without window games.
local LIST_BUTTONS = 20
local LIST_ROW = 40
local LIST_WIDTH, LIST_HEIGHT = 96, 280

local function buildScrollingList(engine)
    if not BasicGame then return end
    local game = engine:getRoot():spawn(BasicGame(), { label = "scrolling_list" })
    local root = game:getWindow()
    -- Only places the list: a window of no size still holds the point at its
    -- centre, and would take a tap at the screen's centre from the scene.
    root.hidden = true
    uiCamera(game, root)

    local view = root:spawn(ScrollView())
    view.size = v2f(LIST_WIDTH, LIST_HEIGHT)
    view.location = v3f(99, 0, 1)
    view.content_size = v2f(LIST_WIDTH, LIST_BUTTONS * LIST_ROW)
    view.background_color = colorf(0, 0, 0, 0.5)
    local content = view.content_view
    for i = 1, LIST_BUTTONS do
        local button = content:spawn(Button())
        button.size = v2f(LIST_WIDTH - 8, LIST_ROW - 4)
        button.anchor = { local_anchor = Anchor.T, owner_anchor = Anchor.T,
                          offset = v3f(0, -2 - (i - 1) * LIST_ROW, 1) }
        local shade = 0.35 + 0.5 * (i % 2)
        button.color = colorf(shade, shade, 0.9, 1)
        button.on_release = function(b) b.color = colorf(1, 0.6, 0.1, 1) end
    end

    local bar = root:spawn(Scrollbar())
    bar.size = v2f(8, LIST_HEIGHT)
    bar.location = v3f(153, 0, 1)
    bar.color = colorf(0.2, 0.2, 0.2, 0.8)
    bar.handle.size = v2f(4, 56)
    -- Its own colour, not tinted by the track's.
    bar.handle.color = colorf(0.9, 0.9, 0.9, 1)
    bar.handle.force_color = true
    bar.handle_inset = v2f(2, 2)
    view.vertical_scrollbar = bar
end

-- Hands the shell one game event with its parameters (a table, or none).
local function dispatch(name, parameters)
    local context = GameEventContext(name)
    if parameters then context.parameters = parameters end
    GameBridge.instance():dispatchGameEvent(context)
end

-- The service strip: one column of button slots along the left edge, below the
-- score line and the red sprite's turning square, above the ticker. Rectangles in
-- screen points, the origin at the top left and y downward. Every button of a
-- service goes through addServiceButton, which takes the next free slot.
local SLOT_X, SLOT_TOP, SLOT_WIDTH, SLOT_HEIGHT, SLOT_GAP = 20, 124, 80, 24, 4
local SERVICE_SLOTS = {}
for k = 1, 9 do
    SERVICE_SLOTS[k] = { x = SLOT_X, y = SLOT_TOP + (SLOT_HEIGHT + SLOT_GAP) * (k - 1),
                         width = SLOT_WIDTH, height = SLOT_HEIGHT }
end
M.SERVICE_SLOTS = SERVICE_SLOTS
-- Teal buttons with white labels: far from the score line's colour, which the
-- tests look for, and from the clear colour around them.
local SERVICE_BUTTON_COLOR = colorf(0.15, 0.55, 0.6, 1)
local SERVICE_LABEL_COLOR = colorf(1, 1, 1, 1)
local strip = { window = nil, used = 0 }

-- A Button with a text label in the next free slot; onTap(button) runs when it is
-- released. Raises an error naming the label when every slot is taken.
local function addServiceButton(label, onTap)
    if not strip.window then error("addServiceButton: '" .. tostring(label) .. "' before the scene is built", 2) end
    local n = strip.used + 1
    local slot = SERVICE_SLOTS[n]
    if not slot then
        error(string.format("addServiceButton: no free slot for '%s' (all %d are taken)", tostring(label),
                            #SERVICE_SLOTS), 2)
    end
    strip.used = n
    local button = strip.window:spawn(Button())
    button.size = v2f(slot.width, slot.height)
    button.anchor = { local_anchor = Anchor.TL, owner_anchor = Anchor.TL, offset = v3f(slot.x, -slot.y, 1) }
    button.color = SERVICE_BUTTON_COLOR
    local text = button:spawn(Text())
    text.style = "body"
    -- A label wider than its button is scaled down to fit inside it.
    text.options = { height = 14, font_color = SERVICE_LABEL_COLOR, max_width = slot.width - 8 }
    text.text = lstring.format(label)
    -- The label is part of the button: taps go to the button, and its colour is its own.
    text.receive_input = false
    text.force_color = true
    button.on_release = function(b) onTap(b) end
    dbg.print(string.format("engine.lua: service button '%s' in slot %d at %d,%d %dx%d", label, n, slot.x, slot.y,
                            slot.width, slot.height))
    return button
end
M.addServiceButton = addServiceButton

-- The score line's colour, which the application's tests look for, and its
-- dimmed form while the engine is suspended.
local SCORE_COLOR = colorf(1, 0.85, 0.2, 1)
local SCORE_DIMMED_COLOR = colorf(0.5, 0.425, 0.1, 1)

local function scoreOptions(color)
    return { height = 24, font_color = color }
end

-- The turn of Play's button once the gameplay interstitial is over.
local PLAYED_COLOR = colorf(0.1, 0.75, 0.2, 1)
-- Play's distance from the bottom right corner.
local PLAY_MARGIN = 16

-- What stands along the bottom of the screen (Play, and the game classes'
-- ticker) moves up by the height of the main menu's banner while the menu shows,
-- so that the banner covers neither.
local bottom = { play = nil, classes = nil, camera = nil }

local function setBottomInset(points)
    if bottom.play then
        bottom.play.anchor = { local_anchor = Anchor.BR, owner_anchor = Anchor.BR,
                               offset = v3f(-PLAY_MARGIN, PLAY_MARGIN + points, 1) }
    end
    if bottom.classes then bottom.classes.setBottomInset(points) end
end

-- The main menu's banner height in world points (the shell answers in screen
-- points, the camera's screen is in pixels); 0 without a banner.
local function menuBannerInset()
    local height = GameBridge.instance():query("ads.main_menu_banner_height")
    if type(height) ~= "number" or height <= 0 then return 0 end
    local scale = DeviceInfo.get():query("display.scale")
    if type(scale) ~= "number" or scale <= 0 then scale = 1 end
    local screen = bottom.camera and bottom.camera.screen_size
    if screen and screen.y > 0 then height = height * scale * WORLD_HEIGHT / screen.y end
    return height
end
-- The products whose prices Play asks for.
local PRICED_PRODUCTS = { "shields_small", "shields_large" }

-- Play: the main menu goes, a game starts, the gameplay interstitial comes (its
-- callback turns the button green), and the shield store's prices are asked for.
local function play(button)
    dispatch("main_menu_disappeared")
    setBottomInset(0)
    dispatch("start_game", { theme = "classic" })
    dispatch("show_gameplay_interstitial", { callback = function() button.color = PLAYED_COLOR end })
    local prices = {}
    for _, name in ipairs(PRICED_PRODUCTS) do prices[name] = true end
    dispatch("get_product_prices", { purchase_names_table = prices })
end

-- The shield store: "Buy shields" buys one small pack, and each purchase counts
-- up the number right of its slot; "Restore" asks for what was bought earlier.
-- Shields an ad gives (a house card's "Get shields") count up the same number.
-- The shields are the player's saved data (UserData), saved as they change.
local SHIELD_COUNT_COLOR = colorf(1, 0.5, 0.1, 1)
local shieldCount = { text = nil, line = nil, shields = 0 }
-- Granted purchases remembered, by product: a unit comes again only at a request
-- of its own product, which takes it before paying for anything new, so each
-- product's newest GRANTED_KEPT identifiers hold every unit of it the store may
-- still announce, however many units of other products are granted meanwhile.
-- One text: each identifier on a line of its own, under a line "#" .. product.
local GRANTED_KEPT = 1000

local function savedData()
    return UserData and UserData.get()
end

local function showShields()
    local data = savedData()
    if data then shieldCount.shields = data:getShields() end
    if shieldCount.text then
        shieldCount.line:arg(1, shieldCount.shields)
        shieldCount.text.text = shieldCount.line
    end
end

local function addShields(n)
    local data = savedData()
    if data then
        data:setShields(data:getShields() + n)
    else
        shieldCount.shields = shieldCount.shields + n
    end
    showShields()
end

-- The remembered identifiers by product, and the products in their order; those
-- before any product line (a text of an earlier version) are the product "".
local function grantedByProduct(granted)
    local lists, order, product = {}, {}, ""
    for line in granted:gmatch("[^\n]+") do
        if line:sub(1, 1) == "#" then
            product = line:sub(2)
        else
            if not lists[product] then
                lists[product] = {}
                order[#order + 1] = product
            end
            local list = lists[product]
            list[#list + 1] = line
        end
    end
    return lists, order
end

-- `identifier` remembered as granted for `product`, past the product's oldest.
local function rememberGrant(granted, identifier, product)
    local lists, order = grantedByProduct(granted)
    if not lists[product] then
        lists[product] = {}
        order[#order + 1] = product
    end
    local list = lists[product]
    list[#list + 1] = identifier
    while #list > GRANTED_KEPT do table.remove(list, 1) end
    local text = {}
    for _, name in ipairs(order) do
        text[#text + 1] = "#" .. name .. "\n" .. table.concat(lists[name], "\n") .. "\n"
    end
    return table.concat(text)
end

-- A purchase's success callback for a unit of `product`: `identifier` names the
-- paid unit, and a unit announced again (a run ended between this grant and the
-- store's finish) comes with the same one. The identifier is saved with the
-- shields in one write, so a repeat grants nothing, whenever the run ended.
local function grantPurchase(identifier, n, product)
    -- "": a product owned already that no store names any more; no new unit.
    if identifier == "" then
        dbg.print("engine.lua: a purchase answered as owned already; nothing more")
        return
    end
    local data = savedData()
    if not data or type(identifier) ~= "string" then
        addShields(n)
        return
    end
    local granted = data:getGrantedPurchases()
    if ("\n" .. granted):find("\n" .. identifier .. "\n", 1, true) then
        dbg.print("engine.lua: purchase " .. identifier .. " was granted before; nothing more")
        return
    end
    data:setGrantedPurchases(rememberGrant(granted, identifier, product or ""))
    data:setShields(data:getShields() + n)
    showShields()
end

-- What "Buy shields" does.
local function buyShields()
    dispatch("purchase_product", {
        purchase_name = "shields_small",
        success_callback = function(identifier) grantPurchase(identifier, 1, "shields_small") end,
    })
end
M.buyShields = buyShields
-- For a scene's own products: grantPurchase(identifier, shields, product).
M.grantPurchase = grantPurchase

-- Sharing: a feed story on the social network and a short post, each through the
-- game's events (the game holds still while their sheets are up).
local function addSharing()
    addServiceButton("Share", function()
        dispatch("facebook", { caption = lstring.format("I play {PRODUCT} on {PLATFORM}") })
    end)
    addServiceButton("Tweet", function()
        dispatch("twitter", { tweet = lstring.format("Playing {PRODUCT}: {URL}") })
    end)
end

local function addShieldStore(ui)
    local count = ui:spawn(Text())
    shieldCount.text = count
    shieldCount.line = lstring.format("x%1")
    addServiceButton("Buy shields", buyShields)
    local slot = SERVICE_SLOTS[strip.used]
    count.anchor = { local_anchor = Anchor.TL, owner_anchor = Anchor.TL,
                     offset = v3f(slot.x + slot.width + 6, -(slot.y + 3), 1) }
    count.style = "body"
    count.options = { height = 16, font_color = SHIELD_COUNT_COLOR }
    -- Shields saved in an earlier run show from the start.
    local data = savedData()
    if data and data:getShields() > 0 then showShields() end
    addServiceButton("Restore", function()
        dispatch("restore_purchases", { callback = function() end })
    end)
end

-- The more-games catalogue: its list opens over the paused game.
local function addMoreGames()
    addServiceButton("More games", function() dispatch("more_games") end)
end

-- The pages that cover the game: the licences of the libraries, and the privacy
-- policy (handed to the web browser).
local function addCoveringPages()
    addServiceButton("Legal", function() dispatch("show_legal_information") end)
    addServiceButton("Privacy", function() dispatch("show_privacy_policy") end)
end

-- The leaderboard: "Scores" posts the number of the frame of the tap (frame 1 is
-- the first of the game's) as a score on the sample's first leaderboard, then
-- opens the leaderboard.
local LEADERBOARD = "classic"
local function addLeaderboard(ui)
    local frames = 0
    local button = addServiceButton("Scores", function()
        dispatch("post_score", { name = LEADERBOARD, score = tostring(frames) })
        dispatch("leaderboard_ui", { name = LEADERBOARD })
    end)
    button.lua = { tick = function() frames = frames + 1 end }
end

-- The UI layer: the window game's root window under a camera drawn after the
-- scene's, holding the score line at the top, the Play button at the bottom right
-- and the service strip. The root window routes the taps to its buttons before
-- the game's own input handling sees what is left.
local function buildScoreLine(game)
    local ui = game:getWindow()
    ui.size = v2f(WORLD_WIDTH, WORLD_HEIGHT)
    -- The root window only places its children: it draws nothing itself.
    ui.hidden = true
    uiCamera(game, ui)

    local score = ui:spawn(Text())
    score.anchor = { local_anchor = Anchor.T, owner_anchor = Anchor.T, offset = v3f(0, -12, 1) }
    score.style = "body"
    score.options = scoreOptions(SCORE_COLOR)
    -- Sixty points a second of play, set anew every frame: a still clock (a test
    -- comparing frames, a suspended game) leaves the line as it was.
    local line = lstring.format("Score %1")
    local elapsed = 0
    score.lua = {
        tick = function(_, _, dt)
            elapsed = elapsed + dt
            line:arg(1, math.floor(elapsed * 60))
            score.text = line
        end,
    }

    local button = ui:spawn(Button())
    button.size = v2f(120, 40)
    bottom.play = button
    bottom.camera = ui.camera
    setBottomInset(0)
    local label = button:spawn(Text())
    label.style = "body"
    label.options = { height = 20, font_color = colorf(0.1, 0.1, 0.3, 1) }
    label.text = lstring.format("Play")
    label.receive_input = false
    button.on_release = play

    strip.window = ui
    addServiceButton("Mail", function() dispatch("email", { theme = "classic" }) end)
    addShieldStore(ui)
    addCoveringPages()
    addSharing()
    addLeaderboard(ui)
    addMoreGames()
    return score
end

local function buildScene(self, engine)
    -- The sheet's frames are found by name only while it is loaded: it stays with
    -- the script table.
    self.sheet = Resources.get():load(SPRITE_SHEET)
    local game = engine:getRoot():spawn(WindowGame(), { label = "sample" })
    local scene = game:spawn(ActorBase())
    -- A camera takes its defaults when spawned, so it is set up afterwards.
    local camera = game:spawn(OrthographicCamera())
    camera.scene = scene
    camera.world_size = v2f(WORLD_WIDTH, WORLD_HEIGHT)
    camera.clipping_planes = v2f(-100, 100)
    camera.clear_color_on = true
    camera.clear_color = colorf(CLEAR_COLOR[1], CLEAR_COLOR[2], CLEAR_COLOR[3], CLEAR_COLOR[4])
    -- The window's depth buffer starts undefined, and the sprite material tests depth.
    camera.clear_depth_on = true

    -- The centre sprite stays put; the others turn and swing about their centres,
    -- which they always cover. The red one starts at a random angle: the run's
    -- --seed fixes it, else every run differs.
    sprite(scene, "texture://ui/hud/white", v2f(96, 96), v3f(0, 0, 1))
    local red = sprite(scene, "texture://ui/hud/red", v2f(48, 48), v3f(-80, 150, 2))
    red.rotation = v3f(0, 0, math.random(0, 89))
    red:addAction(forever(RotateOffsetAction(2, InterpAction.Lerp, v3f(0, 0, 360))))
    local ball = sprite(scene, "texture://ui/hud/ball", v2f(48, 48), v3f(80, -150, 3))
    ball:addAction(forever(MoveOffsetAction(1, InterpAction.Smooth, v3f(-60, 0, 0)),
                           MoveOffsetAction(1, InterpAction.Smooth, v3f(60, 0, 0))))

    self.score = buildScoreLine(game)

    local depth = 3
    game.lua = {
        onInputEvents = function(_, _, events)
            for event in events:all() do
                local touch = TouchEvent.exact_cast(event)
                if touch and touch.type == TouchEvent.TouchEnd and touch.taps > 0 then
                    local at = touch:getLocation(camera)
                    depth = depth + 0.01
                    local drop = sprite(scene, "texture://ui/hud/green", v2f(40, 40), v3f(at.x, at.y, depth))
                    drop:addAction(ScaleAction(0.15, InterpAction.Smooth, v3f(1.25, 1.25, 1)))
                    events:erase(touch)
                end
            end
        end,
    }

    local audio = Audio.get()
    if audio then
        -- Kept with the script table: a collected pool stops its sounds.
        self.sounds = audio:createSoundPool()
        self.sounds:play(START_SOUND, false)
    end

    buildScrollingList(engine)

    -- A provider of debug variables: one section of the debug screen (kirvolt
    -- --debug-vars, F12). Kept with the script table, so it is not collected.
    self.debugVars = DebugVarsProvider()
    engine:addDebugVarsProvider(self.debugVars)
end

-- Suspended, the score line dims; resumed, it takes its colour again.
local function suspend(self)
    if self.score then self.score.options = scoreOptions(SCORE_DIMMED_COLOR) end
end

local function resume(self)
    if self.score then self.score.options = scoreOptions(SCORE_COLOR) end
end

function M.bindEngine(engine, product)
    engine.lua = {
        product = product,
        created = function(self, e)
            buildScene(self, e)
            bottom.classes = require("game_classes")
            bottom.classes.build(e)
            dispatch("main_menu_appeared")
            dispatch("show_ratings_dialog")
            setBottomInset(menuBannerInset())
        end,
        suspend = suspend,
        resume = resume,
        -- Rewarded currency from an ad.
        onCurrencyEarned = function(_, _, amount, currency)
            if currency == "shields" and amount > 0 then addShields(amount) end
        end,
    }
end

-- The engine finds "bindEngine" through the global "engine".
engine = M

return M
