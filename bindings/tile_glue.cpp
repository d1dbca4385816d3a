/*
 * Copies a script's table of tile vertices into a tile batch. UpdateTileTriangles reads each
 * record through pushInnerTable and numberField into a local array and hands that to the batch
 * once, after the last vertex. A Lua error partway through therefore leaves the batch untouched.
 */
#include "tile_glue.h"

#include "value_objects.h"
#include "value_tables.h"

namespace bindings {

namespace {

float numberField(lua_State* L, int table, const char* name) {
    lua_getfield(L, table, name);
    // lua_isnumber also accepts numeric strings, so x = "12" reads as 12; any other type gives 0.
    const float value = lua_isnumber(L, -1) ? static_cast<float>(lua_tonumber(L, -1)) : 0.0f;
    lua_pop(L, 1);
    return value;
}

// The entry's inner table `name` on the stack top; a Lua error when it is not a table.
void pushInnerTable(lua_State* L, int entry, int position, const char* name) {
    lua_getfield(L, entry, name);
    if (!lua_istable(L, -1)) {
        luaL_error(L, "updateTriangles: vertex %d has no table '%s'", position, name);
    }
}

}  // namespace

void UpdateTileTriangles(widgets::TileBatchNode* batch, lua_State* L, lua_Object vertices, int index) {
    if (!batch) return;
    if (!lua_istable(L, vertices)) {
        luaL_error(L, "updateTriangles: a table of %d vertices is expected", static_cast<int>(widgets::Tile::kVertexCount));
        return;
    }
    widgets::Tile::Vertices read{};
    for (int i = 0; i < widgets::Tile::kVertexCount; ++i) {
        // Lua arrays start at 1, so read[0] comes from vertices[1]; the error texts use the Lua
        // position too.
        lua_rawgeti(L, vertices, i + 1);
        const int entry = lua_gettop(L);
        if (!lua_istable(L, entry)) {
            luaL_error(L, "updateTriangles: vertex %d is not a table", i + 1);
            return;
        }
        engine::V2F_C4B_T2F& v = read[static_cast<size_t>(i)];
        pushInnerTable(L, entry, i + 1, "vertices");
        v.vertices = {numberField(L, -1, "x"), numberField(L, -1, "y")};
        lua_pop(L, 1);
        lua_getfield(L, entry, "colors");
        // A vertex without a colour is white, as every tile vertex starts.
        if (!lua_isnil(L, -1)) v.colors = ReadColor4Argument(L, lua_gettop(L));
        lua_pop(L, 1);
        pushInnerTable(L, entry, i + 1, "texCoords");
        v.texCoords = {numberField(L, -1, "u"), numberField(L, -1, "v")};
        // Drops the texCoords table and the entry together, so the stack is level again before the
        // next vertex.
        lua_pop(L, 2);
    }
    batch->updateTriangles(read.data(), index);
}

}  // namespace bindings
