-- The game phase of the sample game: bouncing balls, a spinning star in sparkles, swaying trees and a lantern,
-- characters that answer taps, a clock, a menu that fades to a second scene, a settings dialog, and a button
-- that raises a script error on purpose.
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

-- A poster the game fetches from the patch server as a web sprite, when the router's version information names
-- one ("... | poster <address>"); offline there is none. It is kept an hour in the "web" cache folder of the
-- writable directory and shows once the download has arrived.
local posterUrl = (Patcher_GetVersionInfo() or ""):match("|%s*poster%s+(%S+)")
if posterUrl then
    local poster = WebSprite:webSpriteWithURL(posterUrl, "web", 3600)
    if poster then
        poster:setPosition(597, 178)
        scene:addChild(poster, 5)
    else
        Log("game: no poster from " .. posterUrl)
    end
end

-- A name field in the bottom-right corner, above the clock: a tap opens the keyboard and the form holding the field
-- slides up above it. Only the name's length is logged: what players type stays out of the log.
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
local subtitle = LabelTTF:create(
    banner.subtitle .. (dataVersion ~= "" and (" (data version " .. dataVersion .. ")") or ""), FONT, 16)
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
-- The floor's boards: isometric tiles from one batch (one draw call), in two tints like a checkerboard, clipped to
-- the floor's band so the top row's diamonds end in a straight edge.
local FLOOR_TILE = "images/floor_tile.png"
local boards = TileBatchNode:batchNodeWithFile(FLOOR_TILE)
if boards then
    local band = ClipLayer:node()
    band:setContentSize(win.width, 110)
    scene:addChild(band, 0)
    band:addChild(boards)
    for row = -1, 5 do
        for column = -1, 7 do
            local tile = Tile:tileWithFile(FLOOR_TILE)
            tile:setPosition(96 * column + (row % 2) * 48, 24 * row - 24)
            local light = (row + 2 * column) % 4 < 2
            tile:setColor(light and Color3B(150, 118, 96) or Color3B(98, 78, 70))
            boards:addChild(tile)
        end
    end
end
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
    -- An invisible box around the figure (150 x 200 design units above its feet) gives the character the extent
    -- that its selection glow captures.
    local extent = Node:create()
    extent:setContentSize(164, 212)
    extent:setPosition(-82, -4)
    character:addChild(extent)
    scene:addChild(character, 20)
    characters[i] = character
end

-- The selected character (the one last tapped) is marked by a golden glow behind it: a halo of its figure as it
-- stands when the glow is made (when tapped, and again when it goes back to its own motion), carried along as its
-- child.
local selected, selectedGlow
local function markSelected(character)
    if selectedGlow then selectedGlow:removeFromParentAndCleanup(true) end
    selected = character
    selectedGlow = Glow:glowWithSize(character, 7)
    if selectedGlow then
        selectedGlow:setColor(Color3B(255, 214, 80))
        character:addChild(selectedGlow, -1)
    else
        Log("game: no glow")
    end
end

-- A tap on a character (found by its hit test, front-most first) selects it and plays its tapped motion for two
-- seconds, with the authored tap effect (vfx/tap.vfx: a widening ring and a spray of sparks) and a burst of sparkles
-- where the finger came down.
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
            if selected == character then markSelected(character) end
        end),
    })
    back:setTag(TAP_TAG)
    character:runAction(back)
    markSelected(character)
    -- The effect removes itself once played.
    local effect = VeskVfx:vfxWithFile("vfx/tap.vfx")
    if effect then
        effect:setPosition(x, y)
        scene:addChild(effect, 26)
    else
        Log("game: no tap effect")
    end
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
    for k = 0, COIN_FRAMES - 1 do
        frames[#frames + 1] = SpriteFrameCache:getInstance():getSpriteFrameByName("coin_" .. k .. ".png")
    end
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
local coinGlide = {x = 65, y = 0}
coinTrack:runAction(RepeatForever:create(Sequence:create({
    EaseSineInOut:create(MoveBy:create(1.5, coinGlide)),
    EaseSineInOut:create(MoveBy:create(1.5, {x = -coinGlide.x, y = 0})),
})))

-- The "Settings" button on the right opens a settings dialog: a volume slider (a draggable knob on a track) that
-- drives a gauge, a scrolling list of options and a "Close" button. Widget touches go through DialogHelper: the
-- button sits in a screen root of type 0, the open dialog is a modal root of type 1, which swallows every touch
-- outside it. Sizes are in points; the dialog's handlers log "settings: ..." lines.
local SETTINGS_BUTTON = "ui/button.8.8.8.8.stretch.png"
local SETTINGS_BUTTON_DOWN = "ui/button_down.8.8.8.8.stretch.png"
local ROW_IMAGE = "ui/row.8.8.8.8.stretch.png"
local ROW_IMAGE_DOWN = "ui/row_down.8.8.8.8.stretch.png"

-- A button with a nine-slice image (its file name carries the slice numbers) stretched to its size, and a label.
local function sliceButton(normal, pressed, width, height, text, fontSize)
    local button = Button:itemFromFilePath(normal, pressed)
    button:setContentSize(width, height)
    local label = LabelTTF:create(text, FONT, fontSize)
    label:setPosition(width / 2, height / 2)
    button:addChild(label, 1)
    button:setIsEnabled(true)
    return button
end

local function clamp(value, low, high) return math.max(low, math.min(high, value)) end

local DIALOG = {width = 400, height = 270}
DIALOG.x, DIALOG.y = (win.width - DIALOG.width) / 2, (win.height - DIALOG.height) / 2
local TRACK = {x = 100, y = 204, width = 200, height = 16}
local KNOB = 32  -- the knob's touch area, a square around the knob image
local LIST = {x = 20, y = 20, width = 250, height = 160}
local ROW_PITCH, ROW_HEIGHT = 30, 26
local OPTIONS = {"Music", "Sound effects", "Vibration", "Notifications", "Daily reminder", "Friend requests",
                 "Show tips", "Auto-save", "Left-handed", "Large text", "Reduce motion", "Battery saver"}
local optionOn = {}
for i = 1, #OPTIONS do optionOn[i] = i % 3 ~= 0 end
local volume = 40  -- kept while the game runs, shown each time the dialog opens

local openDialog  -- {layer, root, stop = function} while the dialog is open

local function closeSettings()
    if not openDialog then return end
    local closing = openDialog
    openDialog = nil
    closing.stop()
    DialogHelper:onClose(closing.root)
    closing.layer:removeFromParent(true)
    Log("settings: closed")
end

-- The volume: a draggable knob over the track, kept on it; the gauge fills up to the knob.
local function volumeSlider(root)
    local label = LabelTTF:create("Volume", FONT, 16)
    label:setAnchorPoint({x = 0, y = 0.5})
    label:setPosition(20, TRACK.y + TRACK.height / 2)
    root:addChild(label)
    local percent = LabelTTF:create(volume .. " %", FONT, 16)
    percent:setAnchorPoint({x = 1, y = 0.5})
    percent:setPosition(DIALOG.width - 20, TRACK.y + TRACK.height / 2)
    root:addChild(percent)

    local track = Scale9Sprite:spriteWithFile("ui/gauge_track.png", 8, 0, 8, 16, true)
    track:setContentSize(TRACK.width, TRACK.height)
    track:setPosition(TRACK.x, TRACK.y)
    root:addChild(track)
    local gauge = Gauge:gaugeWithFile("ui/gauge_fill.png", 8, 0, 8, 16, true)
    gauge:setContentSize(TRACK.width, TRACK.height)
    gauge:setPosition(TRACK.x, TRACK.y)
    gauge:setPercentage(0)
    root:addChild(gauge)
    -- The gauge fills from empty to the volume as the dialog opens.
    gauge:runAction(ActionGaugeTo:actionWithDuration(0.6, volume))

    local knob = Draggable:draggable()
    knob:setContentSize(KNOB, KNOB)
    local image = Sprite:create("ui/knob.png")
    image:setPosition(KNOB / 2, KNOB / 2)
    knob:addChild(image)
    root:addChild(knob, 2)
    local along = TRACK.width * volume / 100  -- the knob's place on the track
    local function place() knob:setPosition(TRACK.x + along - KNOB / 2, TRACK.y + TRACK.height / 2 - KNOB / 2) end
    place()
    knob:registerDragHandler(function(event, dx)
        if event == kDragBegan then
            gauge:stopAllActions()
            gauge:setPercentage(along * 100 / TRACK.width)
        elseif event == kDragMoved then
            along = clamp(along + dx, 0, TRACK.width)
            place()
            gauge:setPercentage(along * 100 / TRACK.width)
            volume = math.floor(along * 100 / TRACK.width + 0.5)
            percent:setString(volume .. " %")
        else
            AudioEngine:getInstance():setBackgroundMusicVolume(volume / 100)
            Log("settings: volume " .. volume)
        end
    end)
    knob:setIsEnabled(true)
end

-- The options: a vertical scroll layer whose contents node holds one button a row. The layer reports the finger's
-- moves; this moves the contents within the list's length and lets it glide on after a flick, slowing down,
-- until it stops, reaches an end or a new touch stops it. Returns what stops the glide.
local function optionList(root)
    local well = ColorLayer:create({r = 28, g = 32, b = 54, a = 255}, LIST.width, LIST.height)
    well:setPosition(LIST.x, LIST.y)
    root:addChild(well)
    local list = ScrollLayer:nodeWithScroll(true)
    list:setContentSize(LIST.width, LIST.height)
    list:setPosition(LIST.x, LIST.y)
    root:addChild(list)
    local contents = list:getContentsNode()
    for i, name in ipairs(OPTIONS) do
        local row = Button:itemFromFilePath(ROW_IMAGE, ROW_IMAGE_DOWN)
        row:setContentSize(LIST.width - 8, ROW_HEIGHT)
        row:setPosition(4, LIST.height - ROW_PITCH * i + (ROW_PITCH - ROW_HEIGHT) / 2)
        row:setTag(i)
        local text = LabelTTF:create(name, FONT, 14)
        text:setAnchorPoint({x = 0, y = 0.5})
        text:setPosition(10, ROW_HEIGHT / 2)
        row:addChild(text, 1)
        local state = LabelTTF:create(optionOn[i] and "on" or "off", FONT, 14)
        state:setAnchorPoint({x = 1, y = 0.5})
        state:setPosition(LIST.width - 18, ROW_HEIGHT / 2)
        row:addChild(state, 1)
        row:registerClickHandler(function(tag)
            optionOn[tag] = not optionOn[tag]
            state:setString(optionOn[tag] and "on" or "off")
            Log("settings: row " .. tag)
        end)
        row:setIsEnabled(true)
        contents:addChild(row)
    end

    -- Scrolled by `offset` points (0 shows the first rows); deltas come in with y down, as the finger moves.
    local offset, longest = 0, math.max(0, ROW_PITCH * #OPTIONS - LIST.height)
    local velocity = 0  -- points a frame at 30 frames a second
    local glide
    local function scrollTo(value)
        offset = clamp(value, 0, longest)
        contents:setPosition(0, offset)
    end
    local function stop()
        if glide then
            director:getScheduler():unscheduleScriptEntry(glide)
            glide = nil
        end
        list:setUpdateByInertia(false)
    end
    list:registerScrollHandler(function(event, delta)
        if event == kScrollBegan then
            stop()
            velocity = 0
        elseif event == kScrollMoved then
            scrollTo(offset - delta)
            velocity = 0.5 * velocity - 0.5 * delta
        elseif event == kScrollEnded and math.abs(velocity) >= 1 then
            list:setUpdateByInertia(true)
            glide = director:getScheduler():scheduleScriptFunc(function(dt)
                local frames = dt * 30
                local before = offset
                scrollTo(offset + velocity * frames)
                velocity = velocity * 0.88 ^ frames
                if math.abs(velocity) < 0.3 or offset == before then stop() end
            end, 0, false)
        end
    end)
    return stop
end

local function openSettings()
    if openDialog then return end
    -- The keyboard would cover the dialog: the name field lets it go first.
    nameField:detachWithIME()
    -- The dialog over a dimmed screen; the layer holds both and goes as a whole when the dialog closes.
    local layer = Node:create()
    scene:addChild(layer, 100)
    layer:addChild(ColorLayer:create({r = 0, g = 0, b = 0, a = 150}, win.width, win.height))
    local root = TouchNode:touchNode()
    root:setContentSize(DIALOG.width, DIALOG.height)
    root:setPosition(DIALOG.x, DIALOG.y)
    layer:addChild(root)
    local panel = Scale9Sprite:spriteWithFile("ui/panel.png", 16, 16, 16, 16, true)
    panel:setContentSize(DIALOG.width, DIALOG.height)
    root:addChild(panel)
    local heading = LabelTTF:create("Settings", FONT, 20)
    heading:setPosition(DIALOG.width / 2, DIALOG.height - 26)
    root:addChild(heading)
    local hint = LabelTTF:create("Drag the knob,\nscroll the list,\ntap an option.", FONT, 13,
        {width = 100, height = 60}, 1)
    hint:setColor({r = 170, g = 180, b = 210})
    hint:setPosition(LIST.x + LIST.width + (DIALOG.width - LIST.x - LIST.width) / 2, 150)
    root:addChild(hint)

    volumeSlider(root)
    local stopList = optionList(root)
    local close = sliceButton(SETTINGS_BUTTON, SETTINGS_BUTTON_DOWN, 90, 32, "Close", 16)
    close:setPosition(DIALOG.width - 110, LIST.y)
    close:registerClickHandler(closeSettings)
    root:addChild(close)

    DialogHelper:onOpen(root, 1)
    openDialog = {layer = layer, root = root, stop = stopList}
    Log("settings: opened")
end

-- The button's screen root. Leaving the scene (the fade to the second scene) releases a button's click handler,
-- so it is given again each time the scene comes back, and the root is closed while the scene is away.
local settingsRoot = TouchNode:touchNode()
scene:addChild(settingsRoot, 40)
local settingsButton = sliceButton(SETTINGS_BUTTON, SETTINGS_BUTTON_DOWN, 76, 26, "Settings", 14)
settingsButton:setPosition(win.width - 84, win.height * 0.6)
settingsRoot:addChild(settingsButton)
-- The "Test error" button below the trees raises a script error, for trying the round trip: the crash report,
-- the message box, the patch scene again (whose patch run uploads the report) and then this scene anew.
local errorButton = sliceButton(SETTINGS_BUTTON, SETTINGS_BUTTON_DOWN, 90, 24, "Test error", 13)
errorButton:setPosition(10, 236)
settingsRoot:addChild(errorButton)
local function raiseTestError()
    Log("game: test error")
    error("sample: the test error button was tapped")
end
local function showSettingsButton()
    settingsButton:registerClickHandler(openSettings)
    errorButton:registerClickHandler(raiseTestError)
    DialogHelper:onOpen(settingsRoot, 0)
end
local function hideSettingsButton() DialogHelper:onClose(settingsRoot) end
showSettingsButton()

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
    showSettingsButton()
end))
second:addChild(backMenu)

-- A player card on the second scene: the player's name from the publisher SDK (a guest login at start), the
-- device's contacts as a friend list and a photo from its gallery (the device services). The SDK answers only
-- inside updateCallbacks, called every frame; the device's photo arrives a frame after it is asked for.
local card = ColorLayer:create({r = 16, g = 44, b = 48, a = 255}, 190, 150)
card:setPosition(24, 90)
second:addChild(card)
local playerLabel = LabelTTF:create("Logging in...", FONT, 16)
playerLabel:setAnchorPoint({x = 0, y = 1})
playerLabel:setPosition(10, 140)
card:addChild(playerLabel)
VeskSDK.login(false, VeskAuthInfo.setGuest(""),
    function(_, _, name)
        Log("game: logged in as " .. name)
        playerLabel:setString("Player: " .. name)
    end,
    function(code)
        Log("game: login failed (" .. code .. ")")
        playerLabel:setString("Offline")
    end)
director:getScheduler():scheduleScriptFunc(function() VeskSDK.updateCallbacks() end, 0, false)
local friends = {}
for name in (VeskFriends.GetContactList() or ""):gmatch('"name":"([^"]*)"') do friends[#friends + 1] = name end
Log("game: " .. #friends .. " friends")
local friendsLabel = LabelTTF:create("Friends:\n" .. (#friends > 0 and table.concat(friends, "\n") or "none"), FONT, 13)
friendsLabel:setAnchorPoint({x = 0, y = 1})
friendsLabel:setPosition(10, 112)
card:addChild(friendsLabel)
VeskFriends.OnSelectPhotoResult = function(ok)
    Log("game: photo " .. tostring(ok))
    if not ok then return end
    local photo = Sprite:create(FileUtils:getInstance():getWritablePath() .. "veskfriends/pic/photo.png")
    if photo then
        photo:setPosition(140, 62)
        card:addChild(photo)
    end
end
VeskFriends.SelectPhoto(64, 64)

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
    hideSettingsButton()
end))
scene:addChild(menu, 40)

-- The patch scene polls Update until this scene replaces it; 0 keeps this phase.
function Update() return 0 end

-- Lifecycle notifications from the application.
function applicationDidEnterBackground() Log("game: background") end
function applicationWillEnterForeground() Log("game: foreground") end
function applicationReachabilityChanged() Log("game: network changed") end

director:replaceScene(scene)
Log("game: scene started")
