// Script adapters of the tile batch: its nine vertices from a Lua table.
#pragma once

#include <tolua++.h>

#include "widgets/tile.h"
#include "widgets/tile_batch_node.h"

namespace bindings {

// batch:updateTriangles(vertices, index): vertices is an array of nine tables, each
// {vertices = {x, y}, colors = colour, texCoords = {u, v}} (the fields of a vertex record; a colour object or
// table); missing numbers read as 0, a missing entry or inner position or texture table is a Lua error.
// An index outside the batch's records changes nothing.
void UpdateTileTriangles(widgets::TileBatchNode* batch, lua_State* L, lua_Object vertices, int index);

}  // namespace bindings
