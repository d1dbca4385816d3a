-- The game phase of the sample game: bouncing balls, a spinning star in sparkles, swaying trees and a lantern,
-- characters that answer taps and a clock on a scene of its own.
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

-- The title with a dark outline drawn from its own text.
local title = StylishLabelTTF:labelWithString("Sample Game", FONT, 24)
title:addStroke(2, Color3B(90, 30, 0))
title:setPosition(win.width / 2, win.height * 0.93)
scene:addChild(title, 10)

-- A name field in the bottom-right corner, above the clock: a tap opens the keyboard and the form holding the field slides up
-- above it. Only the name's length is logged: what players type stays out of the log.
local form = TouchNode:touchNode()
form:setContentSize(win.width, win.height)
scene:addChild(form, 30)
DialogHelper:onOpen(form, 0)
local nameCard = ColorLayer:create({r = 235, g = 225, b = 200, a = 255}, 98, 26)
nameCard:setPosition(win.width - 104, 30)
form:addChild(nameCard)
local nameField = EditText:textFieldWithPlaceHolder("Your name", {width = 90, height = 26}, 0, FONT, 14, true)
nameField:setAnchorPoint({x = 0, y = 0})
nameField:setPosition(win.width - 100, 30)
nameField:setColor(Color3B(30, 30, 30))
form:addChild(nameField)
-- The field lets go of its handler whenever its scene leaves the screen: the handler is given again on return.
local function watchName()
    nameField:registerTextHandler(function(event)
        if event == kKeyboardAttached then
            Log("game: name field attached")
        elseif event == kTextChanged then
            Log("game: name has " .. nameField:getCharCount() .. " characters")
        end
    end)
end
watchName()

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

-- Scenery in the top corners, clear of the characters on the floor. The trees are objects: their two part images
-- (trunk with shadow, crown) are packed at run time into one atlas that all three share, and they sway. The one in
-- front of the window is a silhouette, which darkens what lies behind it. The lantern is a simple object: its
-- layers come pre-packed in one image, and the part numbers pick their colours (part 1 the blue body and cyan glow).
local SCENERY = 1  -- the trees' layer category
local function tree(x, y, scale, speed, flip)
    local object = VeskObject:character({x = x, y = y})
    object:setLayerCategory(SCENERY)
    object:setParts("tree_trunk,tree_crown")
    object:createAtlas()
    object:setMotion("tree_sway")
    object:setAnimSpeed(speed)
    object:setScale(scale)
    object:setFlip(flip == true)
    scene:addChild(object, 7)
    return object
end
-- Above the highest point the balls reach; a tree is 128 points high at scale 1.
local SKY = win.height * 0.75
local trees = {tree(win.width * 0.06, SKY, 0.6, 1.0), tree(win.width * 0.17, SKY + 6, 0.45, 0.7, true)}
-- Its box is that of the region layer the motion stretches over the tree's middle, not of the swaying crown.
local box = trees[1]:getBoundingBox()
Log(string.format("game: tree box at (%.0f, %.0f), %.0f x %.0f", box.origin.x, box.origin.y, box.size.width,
    box.size.height))

local pane = {x = win.width * 0.79, y = SKY - 4, width = win.width * 0.19, height = win.height * 0.22}
local windowFrame = ColorLayer:create({r = 90, g = 66, b = 52, a = 255}, pane.width + 8, pane.height + 8)
windowFrame:setPosition(pane.x - 4, pane.y - 4)
scene:addChild(windowFrame, 6)
local windowPane = ColorLayer:create({r = 205, g = 218, b = 242, a = 255}, pane.width, pane.height)
windowPane:setPosition(pane.x, pane.y)
scene:addChild(windowPane, 6)
local outside = tree(pane.x + pane.width * 0.55, pane.y - 10, 0.6, 0.85)
outside:setSilhouetteMode(true)

-- The variants must be counted before the first simple object loads its image.
VeskSimpleObjectSystem:getInstance():setTotalPartsCount(4)
local lantern = VeskSimpleObject:character({x = win.width * 0.7, y = win.height})
lantern:setParts("lantern,0,1", true)
lantern:setMotion("lantern_swing")
lantern:setScale(0.8)
scene:addChild(lantern, 7)

-- Characters: each is composed from five part images (head, legs, body, face, hair) into an atlas of its own and
-- plays a motion from "ani/". The first holds food, the third sits on a stool drawn into its atlas.
local floor = ColorLayer:create({r = 46, g = 40, b = 58, a = 255}, win.width, 110)
scene:addChild(floor, 0)
local FEET = 40
local SCALE = 0.8
local CAST = {
    {parts = {"head_light", "legs_jeans", "body_red", "face_plain", "hair_brown"}, at = 0.12,
     motion = "idle", speed = 1.0, food = "burger", tapped = "wave"},
    {parts = {"head_tan", "legs_khaki", "body_green", "face_blush", "hair_black"}, at = 0.32,
     motion = "wave", speed = 1.2, flip = true, tapped = "idle"},
    {parts = {"head_light", "legs_khaki", "body_white", "face_blush", "hair_orange"}, at = 0.62,
     motion = "sit", speed = 0.8, chair = true, tapped = "sit", tappedSpeed = 3},
    {parts = {"head_tan", "legs_jeans", "body_white", "face_plain", "hair_brown"}, at = 0.86,
     motion = "walk", speed = 1.5, walks = true, tapped = "wave"},
}
local characters = {}
for i, role in ipairs(CAST) do
    local character = VeskCharacter:character({x = win.width * role.at, y = FEET})
    for slot, part in ipairs(role.parts) do character:setParts(slot - 1, part) end
    character:createAtlas()
    character:setMotion(role.motion)
    character:setAnimSpeed(role.speed)
    character:setScale(SCALE)
    character:setFlip(role.flip == true)
    if role.chair then
        -- The piece is anchored at the middle of its top edge.
        character:setImgPiece("chair/front", "images/chair_front.png", 35, 0)
    end
    if role.food then
        -- The food goes into the character's hand; the stand-alone copy waits on the counter beside it.
        local plate = character:setFoodImg(role.food)
        if plate then
            plate:setPosition(win.width * role.at + 48, FEET + 8)
            scene:addChild(plate, 20)
        end
    end
    if role.walks then
        -- Back and forth, facing the way it goes.
        local stride = 45
        character:runAction(RepeatForever:create(Sequence:create({
            CallFunc:create(function() character:setFlip(true) end),
            MoveBy:create(2, {x = -stride, y = 0}),
            CallFunc:create(function() character:setFlip(false) end),
            MoveBy:create(2, {x = stride, y = 0}),
        })))
    end
    scene:addChild(character, 20)
    characters[i] = character
end

-- A tap on a character (found by its hit test, front-most first) plays its tapped motion for two seconds, with a
-- burst of sparkles where the finger came down.
local TAP_TAG = 77
local function react(i, x, y)
    local role, character = CAST[i], characters[i]
    Log("game: tapped character " .. i)
    character:stopActionByTag(TAP_TAG)
    character:setMotion(role.tapped)
    character:setAnimSpeed(role.tappedSpeed or role.speed)
    local back = Sequence:create({
        DelayTime:create(2),
        CallFunc:create(function()
            character:setMotion(role.motion)
            character:setAnimSpeed(role.speed)
        end),
    })
    back:setTag(TAP_TAG)
    character:runAction(back)
    local burst = ParticleSystemQuad:create(SPARKLES)
    if burst then
        burst:setDuration(0.3)
        burst:setAutoRemoveOnFinish(true)
        burst:setPosition(x, y)
        scene:addChild(burst, 25)
    end
end

local touches = Layer:create()
scene:addChild(touches, 30)
touches:registerScriptTouchHandler(function(eventType, x, y)
    if eventType ~= 0 then return end
    for i = #characters, 1, -1 do
        if characters[i]:hitTest({x = x, y = y}) then
            react(i, x, y)
            return
        end
    end
    Log(string.format("game: tap at (%.0f, %.0f) on no character", x, y))
end)

-- A coin from a sprite sheet: its frames (images/coin_sheet.plist, made with the content) play as an animation
-- while it glides back and forth with eased starts and stops, above the characters between the trees and the title.
local COIN_FRAMES = 8
local function spinningCoin(scale, delay)
    local frames = {}
    for k = 0, COIN_FRAMES - 1 do frames[#frames + 1] = SpriteFrameCache:getInstance():getSpriteFrameByName("coin_" .. k .. ".png") end
    local coin = Sprite:createWithSpriteFrame(frames[1])
    coin:setScale(scale)
    coin:runAction(RepeatForever:create(Animate:create(Animation:createWithSpriteFrames(frames, delay))))
    return coin
end

SpriteFrameCache:getInstance():addSpriteFramesWithFile("images/coin_sheet.plist")
-- The holder glides; the coin in it spins and hops, so the two moves do not fight over one position.
local coinTrack = Node:create()
coinTrack:setPosition(135, win.height * 0.87)
scene:addChild(coinTrack, 10)
local coin = spinningCoin(0.7, 0.08)
coinTrack:addChild(coin)
local glide = {x = 65, y = 0}
coinTrack:runAction(RepeatForever:create(Sequence:create({
    EaseSineInOut:create(MoveBy:create(1.5, glide)),
    EaseSineInOut:create(MoveBy:create(1.5, {x = -glide.x, y = 0})),
})))

-- A menu of two image buttons in the bottom-left corner: "Hop" makes the coin jump and counts the hops, "Fade"
-- fades to a second scene, whose "Back" button slides back to this one.
local function imageButton(text, x, y, onTap)
    local item = MenuItemImage:create("images/button_normal.png", "images/button_selected.png")
    item:setPosition(x, y)
    local label = LabelTTF:create(text, FONT, 14)
    local size = item:getContentSize()
    label:setPosition(size.width / 2, size.height / 2)
    item:addChild(label)
    item:registerScriptTapHandler(function() onTap(label) end)
    return item
end

local second = Scene:create()
second:retain()  -- kept for every visit, not only while it runs
second:addChild(ColorLayer:create({r = 24, g = 70, b = 72, a = 255}), -1)
local secondTitle = LabelTTF:create("Second scene", FONT, 24)
secondTitle:setPosition(win.width / 2, win.height * 0.8)
second:addChild(secondTitle)
local bigCoin = spinningCoin(2, 0.06)
bigCoin:setPosition(win.width / 2, win.height * 0.5)
second:addChild(bigCoin)
local backMenu = Menu:create()
backMenu:setPosition(0, 0)
backMenu:addChild(imageButton("Back", win.width / 2, win.height * 0.17, function()
    Log("game: back from the second scene")
    watchName()
    director:popScene(TransitionSlideInL:create(1, scene))
end))
second:addChild(backMenu)

local hops = 0
local HOP_TAG = 78
local menu = Menu:create()
menu:setPosition(0, 0)
menu:addChild(imageButton("Hop", 38, 15, function(label)
    hops = hops + 1
    label:setString("Hop (" .. hops .. ")")
    Log("game: hop " .. hops)
    coin:stopActionByTag(HOP_TAG)
    coin:setPosition(0, 0)
    local hop = Sequence:create({
        EaseSineInOut:create(MoveBy:create(0.3, {x = 0, y = 18})),
        EaseSineInOut:create(MoveBy:create(0.3, {x = 0, y = -18})),
    })
    hop:setTag(HOP_TAG)
    coin:runAction(hop)
end))
menu:addChild(imageButton("Fade", 108, 15, function()
    Log("game: fade to the second scene")
    director:pushScene(TransitionFade:create(1, second))
end))
scene:addChild(menu, 40)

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
