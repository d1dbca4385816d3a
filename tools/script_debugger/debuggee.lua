-- The script debugger's debuggee. The debugger client sends this chunk over its connection; the game
-- compiles it as the chunk "debuggee" and calls it with the connection (a LuaSocket TCP object). It returns
-- the hooks the game calls while the debugger is attached: OnUpdate every frame (polls for commands
-- without blocking), OnBreakpoint on every line that runs, OnException on a script error, OnTerminate when
-- the debugger goes. A hook that returns true detaches the debugger; the game runs on.
--
-- Protocol (lines ended by "\n"). The client sends one command a line. The debuggee sends blocks: a kind
-- line, text lines, and a line holding only "."; a text line that begins with "." goes with one more "."
-- in front. Kinds: "answer" (the reply to the command read last) and "event" (unasked: attached, stopped,
-- exception). Commands:
--   break FILE LINE   a breakpoint ("break" alone lists them)
--   delete FILE LINE  removes one ("delete" alone removes all)
--   continue          runs on until a breakpoint
--   step              stops at the next line that runs, also inside a call (while running: pauses)
--   over              stops at the next line of this function or of its callers
--   stack             the frames from the stopped one out: "#N FILE:LINE in WHAT"
--   locals            the stopped frame's locals, then its function's upvalues
--   eval EXPR         EXPR (or a statement) with the stopped frame's locals and upvalues, then its globals
--                     (just the globals while running); results by tostring, errors as "error: ..."
--   detach            the debugger goes; the game runs on
-- Events: "attached", "stopped FILE:LINE" (a breakpoint or a step), "exception FILE:LINE" followed by the
-- error with its traceback; after the last two the game waits, serving commands, until continue, step,
-- over or detach. A lost connection detaches.
-- FILE matches a chunk's name with a leading "@", a leading "script/" and a trailing ".lua" taken off both:
-- "main.lua", "script/main.lua" and "main" all name the script main.
local conn = ...

-- The debug library as it was when the debugger came: scripts that change it do not change the debugger.
local getinfo, getlocal, setlocal = debug.getinfo, debug.getlocal, debug.setlocal
local getupvalue, setupvalue, traceback, sethook = debug.getupvalue, debug.setupvalue, debug.traceback, debug.sethook
local coroutineStatus = coroutine.status

local SEND_SECONDS = 10            -- a client that takes no more output for this long is gone
local COMMANDS_PER_FRAME = 32      -- served by one OnUpdate while the game runs
local EVAL_SECONDS = 5             -- an eval that runs longer is stopped with an error
local MAX_FRAMES = 200             -- listed by stack
local MAX_NAMES = 250              -- locals or upvalues looked at in one frame

local breakpoints = {}   -- [line] = {[file key] = "FILE:LINE" as the client gave it}
local breakpointCount = 0
local mode               -- nil: run to a breakpoint; "step"; "over"
local overThread, overDepth
local stopped            -- {thread, level} while the game waits at a stop
local pending = ""       -- a command line received in part
local lost = false       -- the connection failed: the next hook detaches

-- Chunk names by file key: compared on every line that has a breakpoint, so computed once each.
local keys, keyCount = {}, 0
local function fileKey(name)
    local key = keys[name]
    if key then return key end
    key = name:gsub("^@", ""):gsub("^script/", ""):gsub("%.lua$", "")
    if keyCount >= 256 then keys, keyCount = {}, 0 end  -- strings run as code are chunk names too
    keys[name], keyCount = key, keyCount + 1
    return key
end

-- How a chunk is shown: "script/main.lua"; a chunk named by its module ("main") as "main.lua".
local function fileName(info)
    local source = info.source
    if source:sub(1, 1) == "@" then return source:sub(2) end
    if source:find("^[%w_%-%./]+$") then return source:find("%.lua$") and source or source .. ".lua" end
    return info.short_src
end

-- A frame's place: "script/main.lua:12".
local function where(info)
    if info.what == "C" then return "[C]" end
    return fileName(info) .. ":" .. info.currentline
end

local function send(kind, lines)
    local out = {kind}
    for _, text in ipairs(lines) do
        for line in (text .. "\n"):gmatch("([^\n]*)\n") do
            out[#out + 1] = line:sub(1, 1) == "." and "." .. line or line
        end
    end
    out[#out + 1] = ".\n"
    conn:settimeout(SEND_SECONDS)
    if not conn:send(table.concat(out, "\n")) then lost = true end
end

local function describe(value)
    if type(value) == "string" then return string.format("%q", value) end
    local ok, text = pcall(tostring, value)
    return ok and tostring(text) or "(tostring failed: " .. tostring(text) .. ")"
end

-- Frames of the thread, counted from its running function.
local function depth(thread)
    local level = 0
    while level < 100000 and getinfo(thread, level + 1, "l") do level = level + 1 end
    return level
end

-- The info of the thread's running line when a breakpoint is set there, else nil.
local function breakpointAt(thread)
    if breakpointCount == 0 then return nil end
    local info = getinfo(thread, 0, "l")
    local files = info and breakpoints[info.currentline]
    if not files then return nil end
    info = getinfo(thread, 0, "Sl")
    if files[fileKey(info.source)] then return info end
    return nil
end

-- Whether a line of `thread` ends an "over": it runs in the stopped function or a caller, not a callee.
local function overEnds(thread)
    if thread == overThread then return depth(thread) <= overDepth end
    -- Another thread: a coroutine the function resumed runs inside the call; once the stopped one has
    -- yielded or ended, this line is its resumer's.
    local status = coroutineStatus(overThread)
    return status == "suspended" or status == "dead"
end

-- Reads one command line, waiting for it (at a stop) or not; nil when none (yet).
local function receiveLine(wait)
    conn:settimeout(wait and -1 or 0)
    local line, err, partial = conn:receive("*l", pending)
    if line then
        pending = ""
        return line
    end
    if err == "timeout" then
        pending = partial or ""
    else
        lost = true
    end
    return nil
end

-- The scope of an eval: the stopped frame's locals (the innermost of a name wins), its function's upvalues,
-- then the function's globals; assignments go to the same places.
local function frameScope()
    if not stopped then return getfenv(0) end
    local thread, level = stopped.thread, stopped.level
    local func = getinfo(thread, level, "f").func
    local locals, upvalues = {}, {}
    for i = 1, MAX_NAMES do
        local name = getlocal(thread, level, i)
        if not name then break end
        if name:sub(1, 1) ~= "(" then locals[name] = i end
    end
    for i = 1, MAX_NAMES do
        local name = getupvalue(func, i)
        if not name then break end
        upvalues[name] = i
    end
    local globals = getfenv(func)
    return setmetatable({}, {
        __index = function(_, name)
            if locals[name] then return select(2, getlocal(thread, level, locals[name])) end
            if upvalues[name] then return select(2, getupvalue(func, upvalues[name])) end
            return globals[name]
        end,
        __newindex = function(_, name, value)
            if locals[name] then
                setlocal(thread, level, locals[name], value)
            elseif upvalues[name] then
                setupvalue(func, upvalues[name], value)
            else
                globals[name] = value
            end
        end,
    })
end

local function pack(...) return {n = select("#", ...), ...} end

local function evaluate(text)
    if text == "" then return {"error: eval wants an expression"} end
    local chunk, err = loadstring("return " .. text, "=eval")
    if not chunk then chunk, err = loadstring(text, "=eval") end
    if not chunk then return {"error: " .. err} end
    setfenv(chunk, frameScope())
    -- Bounded: the game waits while an eval runs. (This coroutine has no hook of its own.)
    local deadline = os.clock() + EVAL_SECONDS
    sethook(function()
        if os.clock() > deadline then error("eval ran longer than " .. EVAL_SECONDS .. " s", 0) end
    end, "", 10000)
    local results = pack(pcall(chunk))
    sethook()
    if not results[1] then return {"error: " .. tostring(results[2])} end
    if results.n == 1 then return {"(no value)"} end
    local shown = {}
    for i = 2, results.n do
        local ok, value = pcall(tostring, results[i])
        shown[#shown + 1] = ok and tostring(value) or "(tostring failed: " .. tostring(value) .. ")"
    end
    return {table.concat(shown, "\t")}
end

local function frameText(index, info)
    local what
    if info.what == "main" then
        what = "main chunk"
    elseif info.what == "tail" then
        what = "tail call"
    elseif info.name then
        what = (info.namewhat ~= "" and info.namewhat .. " " or "") .. "'" .. info.name .. "'"
    else
        what = info.what == "C" and "C function" or "function <" .. fileName(info) .. ":" .. info.linedefined .. ">"
    end
    return "#" .. index .. " " .. where(info) .. " in " .. what
end

local function fileAndLine(text)
    local file, line = text:match("^(.-)%s+(%d+)$")
    if not file or file == "" then return nil end
    return file, tonumber(line)
end

local NOT_STOPPED = {"error: the game is running (stop it first: a breakpoint or step)"}

-- Each command: (the text after its name) -> answer lines, and "resume" or "detach" when the game goes on.
local commands = {}

commands["break"] = function(text)
    if text == "" then
        local list = {}
        for _, files in pairs(breakpoints) do
            for _, name in pairs(files) do list[#list + 1] = "breakpoint at " .. name end
        end
        table.sort(list)
        return #list > 0 and list or {"no breakpoints"}
    end
    local file, line = fileAndLine(text)
    if not file then return {"error: break wants FILE LINE"} end
    local files = breakpoints[line] or {}
    breakpoints[line] = files
    local key = fileKey(file)
    if not files[key] then breakpointCount = breakpointCount + 1 end
    files[key] = file .. ":" .. line
    return {"breakpoint at " .. file .. ":" .. line}
end

commands["delete"] = function(text)
    if text == "" then
        breakpoints, breakpointCount = {}, 0
        return {"deleted all breakpoints"}
    end
    local file, line = fileAndLine(text)
    if not file then return {"error: delete wants FILE LINE, or nothing for all"} end
    local files, key = breakpoints[line], fileKey(file)
    if not (files and files[key]) then return {"error: no breakpoint at " .. file .. ":" .. line} end
    files[key] = nil
    breakpointCount = breakpointCount - 1
    if next(files) == nil then breakpoints[line] = nil end
    return {"deleted " .. file .. ":" .. line}
end

commands["continue"] = function()
    mode = nil
    return {"running"}, "resume"
end

commands["step"] = function()
    mode = "step"
    return {"running"}, "resume"
end

commands["over"] = function()
    if not stopped then return commands.step() end
    mode, overThread = "over", stopped.thread
    overDepth = depth(stopped.thread) - stopped.level
    return {"running"}, "resume"
end

commands["stack"] = function()
    if not stopped then return NOT_STOPPED end
    local lines = {}
    for level = stopped.level, stopped.level + MAX_FRAMES - 1 do
        local info = getinfo(stopped.thread, level, "nSl")
        if not info then break end
        lines[#lines + 1] = frameText(level - stopped.level, info)
    end
    return lines
end

commands["locals"] = function()
    if not stopped then return NOT_STOPPED end
    local thread, level = stopped.thread, stopped.level
    local lines = {}
    for i = 1, MAX_NAMES do
        local name, value = getlocal(thread, level, i)
        if not name then break end
        if name:sub(1, 1) ~= "(" then lines[#lines + 1] = name .. " = " .. describe(value) end
    end
    local func = getinfo(thread, level, "f").func
    for i = 1, MAX_NAMES do
        local name, value = getupvalue(func, i)
        if not name then break end
        lines[#lines + 1] = "upvalue " .. name .. " = " .. describe(value)
    end
    return #lines > 0 and lines or {"no locals"}
end

commands["eval"] = evaluate

commands["detach"] = function()
    return {"detached"}, "detach"
end

local COMMAND_LIST = "break, delete, continue, step, over, stack, locals, eval, detach"

-- Serves one command line; "resume" or "detach" when the game is to go on.
local function serve(line)
    local name, text = line:match("^%s*(%S*)%s*(.-)%s*$")
    if name == "" then return nil end
    local command = commands[name]
    if not command then
        send("answer", {"error: unknown command '" .. name .. "' (commands: " .. COMMAND_LIST .. ")"})
        return nil
    end
    local ok, lines, action = pcall(command, text)
    if not ok then lines, action = {"error: " .. tostring(lines)}, nil end
    send("answer", lines)
    return action
end

-- The game waits here at a stop, serving commands, until one lets it go on. True: detach.
local function stopAt(thread, level, lines)
    stopped = {thread = thread, level = level}
    send("event", lines)
    local action
    while not lost and action == nil do
        local line = receiveLine(true)
        if line then action = serve(line) end
    end
    stopped = nil
    return lost or action == "detach"
end

local hooks = {}

function hooks.OnUpdate()
    for _ = 1, COMMANDS_PER_FRAME do
        local line = not lost and receiveLine(false)
        if not line then break end
        if serve(line) == "detach" then return true end
    end
    return lost
end

function hooks.OnBreakpoint(thread)
    if lost then return true end
    local info = breakpointAt(thread)
    if not info then
        if mode == nil or (mode == "over" and not overEnds(thread)) then return false end
        info = getinfo(thread, 0, "Sl")
    end
    mode, overThread = nil, nil
    return stopAt(thread, 0, {"stopped " .. where(info)})
end

function hooks.OnException(message, thread)
    if lost then return true end
    -- The handler runs on the erroring thread, above the function that failed: start at the first Lua frame.
    local level = 0
    while level < 1000 do
        local info = getinfo(thread, level, "S")
        if not info or info.what ~= "C" then break end
        level = level + 1
    end
    local info = getinfo(thread, level, "Sl")
    if not info then level, info = 0, {what = "C"} end
    mode, overThread = nil, nil
    return stopAt(thread, level, {"exception " .. where(info), traceback(thread, tostring(message), level)})
end

function hooks.OnTerminate()
    conn:close()
end

send("event", {"attached"})
return hooks
