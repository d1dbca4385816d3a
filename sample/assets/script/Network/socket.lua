-- Network/socket: TCP and UDP sockets for the game's scripts, over LuaSocket's core, which the script host
-- preloads as "socket.core" (the game ships no other part of LuaSocket). Everything of the core is here
-- (tcp, udp, select, sleep, gettime, dns, ...), and two helpers:
--
--   socket.connect(host, port [, seconds])   a connected TCP object, or nil and the error
--   socket.bind(host, port [, backlog])      a listening IPv4 TCP object (address reuse on), or nil and the error
--
-- The script debugger's listener requires this module.
local core = require "socket.core"

local socket = {}
for name, value in pairs(core) do socket[name] = value end

function socket.connect(host, port, seconds)
    local tcp, err = core.tcp()
    if not tcp then return nil, err end
    if seconds then tcp:settimeout(seconds) end
    local ok
    ok, err = tcp:connect(host, port)
    if not ok then
        tcp:close()
        return nil, err
    end
    return tcp
end

function socket.bind(host, port, backlog)
    -- tcp() makes its socket only when it binds, too late to reuse the address; tcp4() makes it at once.
    local tcp, err = (core.tcp4 or core.tcp)()
    if not tcp then return nil, err end
    tcp:setoption("reuseaddr", true)
    local ok
    ok, err = tcp:bind(host, port)
    if ok then ok, err = tcp:listen(backlog or 32) end
    if not ok then
        tcp:close()
        return nil, err
    end
    return tcp
end

return socket
