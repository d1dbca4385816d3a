-- The patch phase. The native patch scene runs this file first and calls Update(dt) every frame while the
-- patch run brings the content up to date; returning 1 ends the phase and runs script/main.lua.
local director = Director:getInstance()
local win = director:getWinSize()  -- 640 x 360 points

local status = LabelTTF:create("Checking for updates...", "DejaVu Sans", 20)
status:setPosition(win.width / 2, win.height / 2)
director:getRunningScene():addChild(status)

function Update()
    -- The result is "" while the run is under way, "ok" once every file is current, else what went wrong.
    local result = GetPatchProgress()
    if result == "" then return 0 end
    -- On an error the files already in place stay: the game plays with what it has.
    Log("minimal: patch result " .. result)
    return 1
end
