// TileBatchNode: keeps the triangles of all its tiles, of one texture, in one vertex buffer and draws a
// whole floor with one draw call. Records are refreshed only for tiles that changed, and the buffer is
// uploaded only when a record changed (or the GL context was replaced).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/node.h"
#include "engine/types.h"
#include "engine/vertex_buffer.h"

namespace engine {
class Texture2D;
}

namespace widgets {

class Tile;

class TileBatchNode : public engine::Node {
public:
    // One record: the nine vertices of a tile.
    static constexpr size_t kRecordVertices = 9;
    static constexpr size_t kRecordBytes = kRecordVertices * sizeof(engine::V2F_C4B_T2F);

    // Autoreleased, without a texture (draws nothing until initWithTexture or initWithFile).
    static TileBatchNode* create();
    // Autoreleased; nullptr when the file's texture cannot be loaded (a batch without one cannot draw).
    static TileBatchNode* batchNodeWithFile(const std::string& file);

    // An empty batch with a buffer name of its own, listed among the live batches.
    bool init() override;
    // The texture cache's texture of the file; false when it cannot be loaded.
    bool initWithFile(const std::string& file);
    // Stores and retains the texture (false for none) and gives the batch a new, empty child list.
    bool initWithTexture(engine::Texture2D* texture);
    engine::Texture2D* getTexture() const { return m_texture; }

    // Children must be tiles; others are refused with a log line. A tile that finds no room (the records
    // could not grow) is not added either: it stays out of the batch and draws itself.
    using Node::addChild;
    void addChild(Node* child, int zOrder, int tag) override;
    // Gives the tile a record at index (the records from index on move up one slot); false, with nothing
    // changed, when the records are full and cannot grow.
    bool insertChild(Tile* tile, size_t index);
    void removeChild(Node* child, bool cleanup = true) override;
    // removeChild of the child at that position of the child list; nothing for a position outside it.
    void removeChildAtIndex(int index, bool cleanup);
    void removeAllChildrenWithCleanup(bool cleanup = true) override;
    // Nothing for the z-order the child has; otherwise removes and adds it again with the new one.
    void reorderChild(Node* child, int zOrder) override;

    // Grows the records to (capacity + 1) * 4 / 3 slots (0, 1, 2, 4, 6, 9, 13, ...). When the memory cannot
    // be had the records, count and capacity stay as they were and the result is false.
    bool increaseCapacity();
    // Copies nine vertices into record index; nothing for an index outside the records in use.
    void updateTriangles(const engine::V2F_C4B_T2F* vertices, int index);

    size_t getCount() const { return m_count; }
    size_t getCapacity() const { return m_capacity; }
    // The records in use (getCount() of them, nine vertices each), in the batch's space.
    const engine::V2F_C4B_T2F* getRecords() const { return m_records; }
    // A record changed since the last upload.
    bool isDirty() const { return m_dirty; }
    // The buffer's name in the current context (0 for none yet).
    GLuint getBufferName() const { return m_buffer.currentName(); }

    // Invisible: nothing. Otherwise the node transform and draw; children are not visited one by one.
    void visit() override;
    // Brings every child tile's record up to date, then draws all records with one call.
    void draw() override;

    // Marks every live batch dirty, so that each uploads its records again on its next draw (a new GL
    // context has empty buffers). The surface-created path calls it.
    static void setAllVBODirty();
    // When set, every batch draws from its records in memory instead of its buffer. Set for the rest of the
    // process when GL hands a new batch a buffer name that another live batch holds in the same context.
    static bool isVBODisabled();
    static void setVBODisabled(bool disabled);
    static const std::vector<TileBatchNode*>& liveBatchNodes();
    static bool isLive(const TileBatchNode* batch);

    // The allocator of the records (realloc by default), replaceable so that tests can make growth fail.
    using Reallocate = void* (*)(void* block, size_t bytes);
    static Reallocate setReallocate(Reallocate reallocate);

protected:
    ~TileBatchNode() override;

private:
    void drawTiles();
    void removeTileFromAtlas(Tile* tile);
    size_t childPosition(const Node* child) const;

    engine::Texture2D* m_texture = nullptr;  // retained
    engine::VertexBuffer m_buffer;
    bool m_dirty = true;
    engine::V2F_C4B_T2F* m_records = nullptr;  // m_capacity records of kRecordVertices vertices
    size_t m_count = 0;
    size_t m_capacity = 0;
    bool m_listed = false;
};

}  // namespace widgets
