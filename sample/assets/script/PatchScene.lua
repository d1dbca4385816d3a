-- The patch phase of the sample game: shows the patch run's progress and state on the patch scene, and
-- returns 1 from Update to start the game phase.
local FONT = "fonts/DejaVuSans.ttf"
-- Seconds an error stays on screen before the game goes on with the packaged content (offline play).
local OFFLINE_DELAY = 2.0
-- Seconds the full bar stays on screen once the content is up to date.
local READY_DELAY = 1.0

local director = Director:getInstance()
local win = director:getWinSize()
-- The native patch scene calls Update every frame; everything shown here lives on it.
local scene = director:getRunningScene()

scene:addChild(ColorLayer:create({r = 18, g = 20, b = 34, a = 255}), -1)

local title = LabelTTF:create("Sample Game", FONT, 32)
title:setPosition(win.width / 2, win.height * 0.68)
scene:addChild(title)

local barBack = Sprite:create("images/bar_back.png")
local barWidth = barBack:getContentSize().width
barBack:setPosition(win.width / 2, win.height * 0.45)
scene:addChild(barBack)

local barFill = Sprite:create("images/bar_fill.png")
barFill:setAnchorPoint({x = 0, y = 0.5})
barFill:setPosition(win.width / 2 - barWidth / 2, win.height * 0.45)
barFill:setScaleX(0)
scene:addChild(barFill, 1)

-- Turns while the patch scene runs, so a stalled screen is told from a busy one.
local spinner = Sprite:create("images/star.png")
spinner:setPosition(win.width / 2, win.height * 0.18)
spinner:setScale(0.6)
spinner:runAction(RepeatForever:create(RotateBy:create(1.5, 360)))
scene:addChild(spinner)

-- Boxed and centred: an error takes two lines.
local status = LabelTTF:create("Checking for updates...", FONT, 16, {width = win.width, height = 48}, 1, 0)
status:setPosition(win.width / 2, win.height * 0.33)
scene:addChild(status)

local failedFor = nil  -- seconds since the run reported an error
local readyFor = nil   -- seconds since the run reported "ok"

local function describe(progress, state)
    if state == "start" then return string.format("Downloading... %d%%", math.floor(progress * 100)) end
    return "Checking for updates..."
end

function Update(dt)
    local result, progress, state = GetPatchProgress()
    barFill:setScaleX(math.max(0, math.min(1, progress)))
    if result == "" then
        status:setString(describe(progress, state))
        return 0
    end
    if result == "ok" then
        if not readyFor then
            readyFor = 0
            -- The router's version information, when it sent one: what the patch brings, then after " | " what
            -- the game phase reads from it (the poster's address), which players need not see.
            local info = Patcher_GetVersionInfo()
            info = info and info:match("^(.-)%s*|") or info
            Log("patch: up to date")
            status:setString(info and ("Up to date\n" .. info) or "Up to date")
        end
        readyFor = readyFor + dt
        if readyFor >= READY_DELAY then return 1 end
        return 0
    end
    if not failedFor then
        failedFor = 0
        Log("patch: " .. result .. "; playing with the packaged content")
        status:setString("Update failed (" .. result .. ")\nPlaying offline")
        status:setColor({r = 255, g = 170, b = 120})
    end
    failedFor = failedFor + dt
    if failedFor >= OFFLINE_DELAY then return 1 end
    return 0
end

-- Lifecycle notifications from the application.
function applicationDidEnterBackground() Log("patch: background") end
function applicationWillEnterForeground() Log("patch: foreground") end

Log("patch: scene ready")
