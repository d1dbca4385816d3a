-- Generator settings for the script API package: value types that cross as Lua tables, script handlers,
-- action lists, and the tracked push of every engine object.

-- Each kind K below is converted by tolua_isK / tolua_toK / tolua_pushK (bindings/value_tables.h,
-- bindings/object_lists.h).
local value_kinds = {
    Point = 'point',
    Size = 'size',
    Rect = 'rect',
    Color3B = 'color3',
    Color4B = 'color4',
    Color4F = 'color4f',
    BlendFunc = 'blendfunc',
    GLubyte = 'byte',
    ScriptHandler = 'handler',
    ActionList = 'actionlist',
    SpriteFrameList = 'framelist',
    MenuItemList = 'menuitemlist',
}
for ctype, kind in pairs(value_kinds) do
    _basic[ctype] = kind
    _basic_ctype[kind] = ctype
end

-- Engine objects are pushed through the object tracking (bindings/tolua_runtime.h); this applies to
-- every class declared with Ref as a base.
_base_push_functions['Ref'] = 'bindings::PushTrackedObject'

-- Object arguments are checked by bindings::IsObjectArgument: as tolua++'s own check, except that the
-- object a method is called on (argument 1) may not be nil, so the call fails before any argument is
-- converted (a converted handler would otherwise stay stored).
local tolua_get_is_function = get_is_function
function get_is_function(t)
    local f = tolua_get_is_function(t)
    if f == 'tolua_isusertype' then
        return 'bindings::IsObjectArgument'
    end
    return f
end
