// TileBatchNode: the records of its tiles in child order, their growth, and the one draw from the vertex
// buffer (or from memory when buffers are off).
#include "widgets/tile_batch_node.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/gl.h"
#include "engine/log.h"
#include "engine/ref.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"
#include "widgets/tile.h"

namespace widgets {

namespace {

// Collects the vertices of many tiles in one array and draws them with a single call. Record i
// belongs to child i, so adding or removing a tile shifts the records and the atlas indices behind
// it. A draw first lets dirty tiles write their placed vertices through updateTriangles(), then
// uploads the array if it changed or the buffer needs it. Initialised batches are also kept in a
// class-wide list, which serves isLive() and the check for repeated buffer names.
std::vector<TileBatchNode*>& batchNodes() {
    static std::vector<TileBatchNode*> nodes;
    return nodes;
}

bool g_disableVBO = false;
// A replacement must return memory that std::free() accepts, because the destructor frees the
// records that way.
TileBatchNode::Reallocate g_reallocate = std::realloc;

}  // namespace

TileBatchNode* TileBatchNode::create() { return engine::createAutoreleased<TileBatchNode>(); }

TileBatchNode* TileBatchNode::batchNodeWithFile(const std::string& file) {
    auto* batch = new TileBatchNode();
    if (!batch->initWithFile(file)) {
        batch->release();
        return nullptr;
    }
    batch->autorelease();
    return batch;
}

TileBatchNode::~TileBatchNode() {
    // Tiles held elsewhere outlive the batch: they draw themselves from now on.
    for (Node* child : m_children) {
        if (Tile* tile = dynamic_cast<Tile*>(child)) tile->useSelfRender();
    }
    m_buffer.reset();
    std::free(m_records);
    m_records = nullptr;
    engine::releaseAndClear(m_texture);
    if (m_listed) {
        std::vector<TileBatchNode*>& nodes = batchNodes();
        // From here on isLive() answers false for this address, so a tile still holding the
        // pointer does not follow it.
        nodes.erase(std::remove(nodes.begin(), nodes.end(), this), nodes.end());
    }
}

bool TileBatchNode::init() {
    if (!Node::init()) return false;
    const GLuint name = m_buffer.name();
    if (!g_disableVBO && name != 0) {
        for (const TileBatchNode* other : batchNodes()) {
            // Two batches with one buffer name would overwrite each other's vertices, so a
            // repeated name switches buffers off for the whole class and the batches draw from
            // memory.
            if (other != this && other->getBufferName() == name) {
                engine::log("vbo disabled");
                g_disableVBO = true;
                break;
            }
        }
    }
    // init() can run more than once; the flag keeps the batch from being listed twice.
    if (!m_listed) {
        batchNodes().push_back(this);
        m_listed = true;
    }
    m_dirty = true;
    return true;
}

bool TileBatchNode::initWithFile(const std::string& file) {
    engine::Texture2D* texture = file.empty() ? nullptr : engine::TextureCache::getInstance()->addImage(file);
    if (!texture) {
        engine::log("TileBatchNode: cannot load the texture '%s'", file.c_str());
        return false;
    }
    return initWithTexture(texture);
}

bool TileBatchNode::initWithTexture(engine::Texture2D* texture) {
    if (!texture) return false;
    // A batch already listed skips init(), so a later call only swaps the texture and empties the
    // batch.
    if (!m_listed && !init()) return false;
    engine::assignRetained(m_texture, texture);
    removeAllChildrenWithCleanup(true);
    return true;
}

// --- children ---

size_t TileBatchNode::childPosition(const Node* child) const {
    // Gives m_children.size() for a node that is not a child; callers rely on that to skip their
    // loops over later tiles.
    return static_cast<size_t>(std::find(m_children.begin(), m_children.end(), child) - m_children.begin());
}

void TileBatchNode::addChild(Node* child, int zOrder, int tag) {
    if (!child) return;
    Tile* tile = dynamic_cast<Tile*>(child);
    if (!tile) {
        engine::log("TileBatchNode: only tiles can be children of a tile batch");
        return;
    }
    // The node goes into the child list first because its place there, which depends on zOrder,
    // decides which record it gets.
    Node::addChild(child, zOrder, tag);
    if (child->getParent() != this) return;
    if (!insertChild(tile, childPosition(child))) {
        engine::log("TileBatchNode: no room for another tile (%zu tiles)", m_count);
        // Calls Node's version on purpose: this tile got no record, and the class's own
        // removeChild() would take out the record of another tile at that position.
        Node::removeChild(child, false);
    }
}

// Opens a slot and moves later tiles up by one. With 3 records and index 1, records 1 and 2 move
// to 2 and 3, and slot 1 is cleared. The moved tiles need no dirty flag, since their vertices
// travel with the records.
bool TileBatchNode::insertChild(Tile* tile, size_t index) {
    if (!tile) return false;
    // The records must have room before anything changes: a slot that could not be made is never written.
    if (m_count == m_capacity && !increaseCapacity()) return false;
    index = std::min(index, m_count);
    tile->useBatchNode(this);
    tile->setAtlasIndex(static_cast<int>(index));
    tile->setDirty(true);
    std::memmove(m_records + (index + 1) * kRecordVertices, m_records + index * kRecordVertices,
                 (m_count - index) * kRecordBytes);
    // The slot still holds a copy of the old record; zeros collapse its triangles until the new
    // tile's updateTransform() fills it.
    std::memset(static_cast<void*>(m_records + index * kRecordVertices), 0, kRecordBytes);
    ++m_count;
    m_dirty = true;
    const size_t position = childPosition(tile);
    for (size_t i = position + 1; i < m_children.size(); ++i) {
        if (Tile* after = dynamic_cast<Tile*>(m_children[i])) after->setAtlasIndex(after->getAtlasIndex() + 1);
    }
    return true;
}

// Closes the gap: with 4 records and position 1, 4 - 1 - 1 = 2 records move down. It must run
// while the tile is still in the child list, because its position is looked up there.
void TileBatchNode::removeTileFromAtlas(Tile* tile) {
    const size_t position = childPosition(tile);
    // The child list gives the slot: in a batch the two always agree, whatever a script set as the index.
    if (position < m_count) {
        std::memmove(m_records + position * kRecordVertices, m_records + (position + 1) * kRecordVertices,
                     (m_count - position - 1) * kRecordBytes);
        --m_count;
        m_dirty = true;
    }
    tile->useSelfRender();
    for (size_t i = position + 1; i < m_children.size(); ++i) {
        if (Tile* after = dynamic_cast<Tile*>(m_children[i])) after->setAtlasIndex(after->getAtlasIndex() - 1);
    }
}

void TileBatchNode::removeChild(Node* child, bool cleanup) {
    if (!child || child->getParent() != this) return;
    // The record goes before Node::removeChild() takes the tile off the list and may drop its last
    // reference.
    if (Tile* tile = dynamic_cast<Tile*>(child)) removeTileFromAtlas(tile);
    Node::removeChild(child, cleanup);
}

void TileBatchNode::removeChildAtIndex(int index, bool cleanup) {
    if (index < 0 || static_cast<size_t>(index) >= m_children.size()) return;
    removeChild(m_children[static_cast<size_t>(index)], cleanup);
}

void TileBatchNode::removeAllChildrenWithCleanup(bool cleanup) {
    for (Node* child : m_children) {
        // Tiles are detached while the list still names them; those held elsewhere then draw
        // themselves. The record memory and its capacity stay for reuse.
        if (Tile* tile = dynamic_cast<Tile*>(child)) tile->useSelfRender();
    }
    m_count = 0;
    m_dirty = true;
    Node::removeAllChildrenWithCleanup(cleanup);
}

void TileBatchNode::reorderChild(Node* child, int zOrder) {
    if (!child || child->getParent() != this || child->getZOrder() == zOrder) return;
    // Removal may drop the last reference, so the extra retain carries the child over to
    // addChild(). Taking it out and adding it again moves its record along with its place in the
    // list.
    child->retain();
    removeChild(child, false);
    addChild(child, zOrder, child->getTag());
    child->release();
}

// --- records ---

bool TileBatchNode::increaseCapacity() {
    // Grows by about a third and by at least one: starting from 0 the steps are 1, 2, 4, 6, 9.
    const size_t capacity = (m_capacity + 1) * 4 / 3;
    // The result goes into a separate pointer because a failed realloc leaves the old block valid,
    // and m_records must keep it.
    void* grown = g_reallocate(m_records, capacity * kRecordBytes);
    if (!grown) {
        engine::log("TileBatchNode: cannot grow the records to %zu tiles", capacity);
        return false;
    }
    m_records = static_cast<engine::V2F_C4B_T2F*>(grown);
    std::memset(static_cast<void*>(m_records + m_capacity * kRecordVertices), 0, (capacity - m_capacity) * kRecordBytes);
    m_capacity = capacity;
    m_dirty = true;
    return true;
}

void TileBatchNode::updateTriangles(const engine::V2F_C4B_T2F* vertices, int index) {
    // A tile's index can be set from outside, so one beyond the used records is ignored rather
    // than written past them.
    if (!vertices || index < 0 || static_cast<size_t>(index) >= m_count) return;
    std::memcpy(m_records + static_cast<size_t>(index) * kRecordVertices, vertices, kRecordBytes);
    m_dirty = true;
}

// --- drawing ---

void TileBatchNode::visit() {
    // A hidden batch does not update its tiles either; their dirty flags wait until it is shown.
    if (!m_visible) return;
    glPushMatrix();
    transform();
    draw();
    glPopMatrix();
}

void TileBatchNode::draw() {
    for (Node* child : m_children) {
        // Must precede drawTiles(): updated tiles raise the batch's m_dirty, which decides on the
        // upload.
        if (Tile* tile = dynamic_cast<Tile*>(child)) tile->updateTransform();
    }
    drawTiles();
}

void TileBatchNode::drawTiles() {
    if (m_count == 0 || !m_texture) return;
    glBlendFunc(engine::kBlendStraightAlpha.src, engine::kBlendStraightAlpha.dst);
    engine::gl::bindTexture2D(m_texture->getName());
    constexpr GLsizei stride = sizeof(engine::V2F_C4B_T2F);
    // Without a buffer name (no current context made one) the records are drawn from memory.
    const bool buffered = !g_disableVBO && m_buffer.name() != 0;
    const char* base = reinterpret_cast<const char*>(m_records);
    if (buffered) {
        // A buffer of a new context is empty, whatever the dirty flag says.
        if (m_dirty || m_buffer.needsUpload()) {
            // Sends only the records in use, not the spare capacity. m_dirty is cleared only here,
            // so changes drawn from memory are still uploaded once buffers are used again.
            m_buffer.upload(m_records, m_count * kRecordBytes);
            m_dirty = false;
        } else {
            m_buffer.bind();
        }
        base = nullptr;  // offsets into the bound buffer
    }
    glVertexPointer(2, GL_FLOAT, stride, base + offsetof(engine::V2F_C4B_T2F, vertices));
    glColorPointer(4, GL_UNSIGNED_BYTE, stride, base + offsetof(engine::V2F_C4B_T2F, colors));
    glTexCoordPointer(2, GL_FLOAT, stride, base + offsetof(engine::V2F_C4B_T2F, texCoords));
    engine::gl::drawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(m_count * kRecordVertices));
    // A buffer left bound would make GL read the memory addresses in Tile::draw() as offsets into
    // it.
    if (buffered) engine::VertexBuffer::unbind();
    glBlendFunc(engine::kBlendPremultiplied.src, engine::kBlendPremultiplied.dst);
}

// --- class-wide ---

void TileBatchNode::setAllVBODirty() {
    // Makes every listed batch upload its records again at its next buffered draw.
    for (TileBatchNode* batch : batchNodes()) batch->m_dirty = true;
}

bool TileBatchNode::isVBODisabled() { return g_disableVBO; }

// Passing false also lifts a switch-off made by init().
void TileBatchNode::setVBODisabled(bool disabled) { g_disableVBO = disabled; }

const std::vector<TileBatchNode*>& TileBatchNode::liveBatchNodes() { return batchNodes(); }

bool TileBatchNode::isLive(const TileBatchNode* batch) {
    const std::vector<TileBatchNode*>& nodes = batchNodes();
    // Compares addresses without following the pointer, so a batch that is already gone can be
    // asked about.
    return std::find(nodes.begin(), nodes.end(), batch) != nodes.end();
}

TileBatchNode::Reallocate TileBatchNode::setReallocate(Reallocate reallocate) {
    Reallocate previous = g_reallocate;
    // Null brings back std::realloc; the returned function lets a caller restore the earlier
    // choice.
    g_reallocate = reallocate ? reallocate : std::realloc;
    return previous;
}

}  // namespace widgets
