-- The game phase of the sample game: bouncing balls, a spinning star in sparkles and a clock on a scene of its own.
local FONT = "fonts/DejaVuSans.ttf"

local director = Director:getInstance()
local win = director:getWinSize()
local scene = Scene:create()
scene:addChild(ColorLayer:create({r = 20, g = 24, b = 40, a = 255}), -1)

local colours = {"red", "green", "blue", "yellow", "purple"}
for i, colour in ipairs(colours) do
    local ball = Sprite:create("images/ball_" .. colour .. ".png")
    ball:setPosition(win.width * (0.15 + 0.17 * (i - 1)), win.height * 0.35)
    ball:setScale(0.6 + 0.15 * ((i - 1) % 3))
    -- Up and down forever, each ball at its own pace.
    local duration = 0.8 + 0.2 * (i - 1)
    local rise = {x = 0, y = win.height * 0.3}
    ball:runAction(RepeatForever:create(Sequence:create({
        MoveBy:create(duration, rise),
        MoveBy:create(duration, {x = 0, y = -rise.y}),
    })))
    scene:addChild(ball, i)
end

local star = Sprite:create("images/star.png")
star:setPosition(win.width / 2, win.height * 0.82)
star:runAction(RepeatForever:create(RotateBy:create(2, 360)))
scene:addChild(star, 10)

-- Sparkles around the star: a particle file with its texture embedded, drawn just behind the star.
local SPARKLES = "particles/sparkle.plist"
local sparkles = ParticleSystemQuad:create(SPARKLES)
if sparkles then
    sparkles:setPosition(star:getPosition())
    scene:addChild(sparkles, 9)
else
    Log("game: no sparkles")
end

star:runAction(Sequence:create({
    DelayTime:create(1),
    CallFunc:create(function()
        Log("game: one second in")
        -- A short extra burst that leaves the scene by itself once its last sparkle has died.
        local burst = ParticleSystemQuad:create(SPARKLES)
        if burst then
            burst:setDuration(0.3)
            burst:setEmissionRate(120)
            burst:setAutoRemoveOnFinish(true)
            burst:setPosition(star:getPosition())
            scene:addChild(burst, 9)
        end
    end),
}))

local title = LabelTTF:create("Sample Game", FONT, 24)
title:setPosition(win.width / 2, win.height * 0.93)
scene:addChild(title, 10)

-- A module the patch set replaces: the subtitle tells packaged content from patched content.
local banner = require("banner")
local dataVersion = Patcher_GetDataVersion()
local subtitle = LabelTTF:create(banner.subtitle .. (dataVersion ~= "" and (" (data version " .. dataVersion .. ")") or ""),
    FONT, 16)
subtitle:setPosition(win.width / 2, win.height * 0.06)
scene:addChild(subtitle, 10)
Log("game: " .. banner.subtitle .. ", star metadata: " .. (Patcher_GetMetadata("images/star.png") or "none"))

local clock = LabelTTF:create("0.0 s", FONT, 16)
clock:setAnchorPoint({x = 1, y = 0})
clock:setPosition(win.width - 8, 8)
scene:addChild(clock, 10)

local elapsed = 0
director:getScheduler():scheduleScriptFunc(function(dt)
    elapsed = elapsed + dt
    clock:setString(string.format("%.1f s", elapsed))
end, 0.5, false)

-- Crash reporting check, off unless asked for: with GAME_SAMPLE_SCRIPT_ERROR_FRAME=N in the environment the
-- game phase raises a script error at its N-th frame (report, message box, back to the patch scene), e.g.
--   GAME_SAMPLE_SCRIPT_ERROR_FRAME=60 ./run.sh
local errorFrame = tonumber(os.getenv("GAME_SAMPLE_SCRIPT_ERROR_FRAME") or "")
if errorFrame then
    local frames = 0
    local entry
    entry = director:getScheduler():scheduleScriptFunc(function()
        frames = frames + 1
        if frames >= errorFrame then
            director:getScheduler():unscheduleScriptEntry(entry)
            error("sample: script error asked for at frame " .. errorFrame)
        end
    end, 0, false)
end

-- The patch scene polls Update until this scene replaces it; 0 keeps this phase.
function Update() return 0 end

-- Lifecycle notifications from the application.
function applicationDidEnterBackground() Log("game: background") end
function applicationWillEnterForeground() Log("game: foreground") end
function applicationReachabilityChanged() Log("game: network changed") end

director:replaceScene(scene)
Log("game: scene started")
