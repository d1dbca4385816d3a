// TileBatchNode: batches of tiles drawn from one vertex buffer (placeholder until the tiles land: no batches).
#pragma once

namespace widgets {

class TileBatchNode {
public:
    // Marks the vertex buffer of every live batch dirty, so it is uploaded again to a new GL context.
    static void setAllDirty();
};

}  // namespace widgets
