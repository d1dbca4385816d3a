-- The game phase: a dot that glides to every tap and a label that counts the taps.
local director = Director:getInstance()
local win = director:getWinSize()  -- 640 x 360 points, (0, 0) at the bottom left

local scene = Scene:create()
scene:addChild(ColorLayer:create(Color4B(16, 24, 48, 255)), -1)

local dot = Sprite:create("images/dot.png")
dot:setColor(Color3B(255, 190, 40))
dot:setScale(2)
dot:setPosition(win.width / 2, win.height / 2)
scene:addChild(dot)

local label = LabelTTF:create("Tap anywhere", "DejaVu Sans", 24)
label:setPosition(win.width / 2, win.height - 30)
scene:addChild(label)

local taps = 0
local touches = Layer:create()
touches:registerScriptTouchHandler(function(eventType, x, y)
    if eventType ~= 0 then return end  -- only the finger coming down counts
    taps = taps + 1
    label:setString("Taps: " .. taps)
    dot:stopAllActions()
    dot:runAction(MoveTo:create(0.2, {x = x, y = y}))
    Log(string.format("minimal: tap %d at (%.0f, %.0f)", taps, x, y))
end)
scene:addChild(touches)

-- The patch scene calls Update until this scene replaces it: 0 stays in the game phase.
function Update() return 0 end

director:replaceScene(scene)
Log("minimal: started")
