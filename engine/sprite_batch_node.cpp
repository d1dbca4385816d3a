// SpriteBatchNode: membership of sprites, atlas slots in drawing order, dirty quads and the one indexed draw.
#include "engine/sprite_batch_node.h"

#include <algorithm>

#include "engine/gl.h"
#include "engine/log.h"
#include "engine/sprite.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"

namespace engine {

namespace {

// Collects the quads of a tree of sprites into one array, in drawing order, and draws them with a
// single call. Adding a sprite checks its texture and parent, makes room for its subtree, links it
// into the tree and then joins it through setBatchNode, which reports back to keep m_spriteCount
// right. Joining, leaving and reordering only raise m_orderDirty. The work waits for updateAtlas,
// run at each draw, which first reassigns slots if needed and then rewrites the quads of changed
// sprites in the batch's space.
size_t countSprites(const Node* node) {
    // Starts at 1 for the node itself, so a sprite with two childless children counts as 3.
    size_t count = 1;
    for (const Node* child : node->getChildren()) count += countSprites(child);
    return count;
}

void transformVertex(Vertex3F& vertex, const AffineTransform& t) {
    // Both coordinates are computed before either is written back, since each result can depend on
    // both inputs. z is left alone.
    const Point p = t.apply(Point(vertex.x, vertex.y));
    vertex.x = p.x;
    vertex.y = p.y;
}

}  // namespace

SpriteBatchNode* SpriteBatchNode::create(const std::string& path, size_t capacity) {
    return createAutoreleased<SpriteBatchNode>(path, capacity);
}

SpriteBatchNode* SpriteBatchNode::createWithTexture(Texture2D* texture, size_t capacity) {
    return createAutoreleased<SpriteBatchNode>(texture, capacity);
}

SpriteBatchNode::SpriteBatchNode() = default;

SpriteBatchNode::~SpriteBatchNode() {
    // Sprites held elsewhere outlive the batch: they must not keep pointing at it.
    for (Node* child : m_children) {
        // Done in this destructor because setBatchNode calls spriteLeft on the batch, whose
        // counters must still exist.
        if (Sprite* sprite = dynamic_cast<Sprite*>(child)) sprite->setBatchNode(nullptr);
    }
    releaseAndClear(m_texture);
}

bool SpriteBatchNode::init(const std::string& path, size_t capacity) {
    Texture2D* texture = TextureCache::getInstance()->addImage(path);
    if (!texture) {
        log("SpriteBatchNode: cannot load the texture '%s'", path.c_str());
        return false;
    }
    return init(texture, capacity);
}

bool SpriteBatchNode::init(Texture2D* texture, size_t capacity) {
    if (!texture) return false;
    if (!Node::init()) return false;
    assignRetained(m_texture, texture);
    m_blendFunc = texture->hasPremultipliedAlpha() ? kBlendPremultiplied : kBlendStraightAlpha;
    // A requested capacity of 0 becomes 1. One above kMaxQuads makes init fail.
    return ensureCapacity(std::max<size_t>(capacity, 1));
}

// Capacity only grows. With 16 slots and 17 needed, the result is max(17, 16 + 5 + 1) = 22; near
// the limit it is cut to kMaxQuads. Indices are filled for every slot up to the capacity, so a
// draw can use any number of quads within it.
bool SpriteBatchNode::ensureCapacity(size_t quads) {
    if (quads <= m_capacity) return true;
    if (quads > kMaxQuads) {
        log("SpriteBatchNode: %zu quads exceed the limit of %zu", quads, kMaxQuads);
        return false;
    }
    // Grow by a third at least, so adding sprites one by one does not reallocate every time.
    const size_t grown = std::min(kMaxQuads, std::max(quads, m_capacity + m_capacity / 3 + 1));
    m_indices.reserve(grown * 6);
    // Indices depend only on the slot number, so existing ones stay valid and only new slots are
    // appended.
    for (size_t i = m_capacity; i < grown; ++i) {
        // The last slot, 16383, has base 65532 and highest corner 65535, the largest value that
        // fits 16 bits.
        const GLushort base = static_cast<GLushort>(i * 4);
        // Corners are stored tl, bl, tr, br.
        const GLushort quad[6] = {base, static_cast<GLushort>(base + 1), static_cast<GLushort>(base + 2),
                                  static_cast<GLushort>(base + 3), static_cast<GLushort>(base + 2),
                                  static_cast<GLushort>(base + 1)};
        // Slot 2 gives 8, 9, 10 and 11, 10, 9: two triangles sharing the diagonal and wound the
        // same way.
        m_indices.insert(m_indices.end(), quad, quad + 6);
    }
    m_quads.reserve(grown);
    m_capacity = grown;
    return true;
}

// Counts the subtree because every sprite in it takes a slot. It must run before the sprite joins,
// or the subtree would be counted twice.
bool SpriteBatchNode::makeRoomFor(const Sprite* sprite) {
    return ensureCapacity(m_spriteCount + countSprites(sprite));
}

// --- children ---

void SpriteBatchNode::addChild(Node* child, int zOrder, int tag) {
    if (!child) return;
    Sprite* sprite = dynamic_cast<Sprite*>(child);
    if (!sprite) {
        log("SpriteBatchNode: only sprites can be children of a batch");
        return;
    }
    // All checks come before the tree is touched, so a refused sprite keeps its parent and batch
    // state.
    if (!sprite->canJoinBatch(m_texture)) {
        log("SpriteBatchNode: the sprite or one of its children does not use the batch's texture");
        return;
    }
    if (child->getParent()) {
        log("SpriteBatchNode: the sprite already has a parent");
        return;
    }
    if (!makeRoomFor(sprite)) return;
    Node::addChild(child, zOrder, tag);
    if (child->getParent() == this) sprite->setBatchNode(this);
}

void SpriteBatchNode::removeChild(Node* child, bool cleanup) {
    // A child of another parent is ignored; otherwise a sprite deeper in the batch would lose its
    // membership while staying in the tree.
    if (!child || child->getParent() != this) return;
    if (Sprite* sprite = dynamic_cast<Sprite*>(child)) sprite->setBatchNode(nullptr);
    Node::removeChild(child, cleanup);
}

void SpriteBatchNode::removeAllChildrenWithCleanup(bool cleanup) {
    for (Node* child : m_children) {
        // The sprites leave while the child list is still intact, since the base call empties it.
        if (Sprite* sprite = dynamic_cast<Sprite*>(child)) sprite->setBatchNode(nullptr);
    }
    Node::removeAllChildrenWithCleanup(cleanup);
}

void SpriteBatchNode::reorderChild(Node* child, int zOrder) {
    Node::reorderChild(child, zOrder);
    m_orderDirty = true;
}

void SpriteBatchNode::spriteJoined() {
    ++m_spriteCount;
    m_orderDirty = true;
}

void SpriteBatchNode::spriteLeft() {
    // The count is unsigned, so going below zero would wrap to a huge value and make makeRoomFor
    // refuse new sprites.
    if (m_spriteCount > 0) --m_spriteCount;
    m_orderDirty = true;
}

// --- atlas ---

void SpriteBatchNode::collectInDrawingOrder(Node* node, std::vector<Sprite*>& order) {
    Sprite* sprite = dynamic_cast<Sprite*>(node);
    if (!sprite) return;
    // The order of Node::visit: children below z 0, the sprite, then the rest.
    const std::vector<Node*>& children = node->getChildren();
    // Relies on children being sorted by z, as the first loop stops at the first non-negative one.
    // Children with z -1, 0 and 2 give the order -1, the sprite, 0, 2.
    size_t i = 0;
    for (; i < children.size() && children[i]->getZOrder() < 0; ++i) collectInDrawingOrder(children[i], order);
    order.push_back(sprite);
    for (; i < children.size(); ++i) collectInDrawingOrder(children[i], order);
}

void SpriteBatchNode::updateAtlas() {
    if (m_orderDirty) {
        std::vector<Sprite*> order;
        order.reserve(m_spriteCount);
        for (Node* child : m_children) collectInDrawingOrder(child, order);
        ensureCapacity(order.size());
        // Quads of unchanged sprites move to their new slots instead of being recomputed.
        std::vector<V3F_C4B_T2F_Quad> quads(order.size());
        // The quads go into a second array because sprites can trade slots: in place, moving slot
        // 0 to 1 would overwrite the quad that still has to move from slot 1.
        for (size_t i = 0; i < order.size(); ++i) {
            Sprite* sprite = order[i];
            const int old = sprite->m_atlasIndex;
            if (old >= 0 && static_cast<size_t>(old) < m_quads.size() && !sprite->m_dirty) {
                quads[i] = m_quads[static_cast<size_t>(old)];
            } else {
                // New sprites have no slot to copy from, so they are marked for the pass below to
                // fill in.
                sprite->m_dirty = true;
            }
            sprite->m_atlasIndex = static_cast<int>(i);
        }
        m_quads.swap(quads);
        m_orderDirty = false;
    }
    for (Node* child : m_children) {
        if (Sprite* sprite = dynamic_cast<Sprite*>(child)) {
            // Starts from the identity because the batch's own transform is applied by GL in
            // visit. Moving the whole batch therefore rewrites no quads.
            updateSprite(sprite, AffineTransform::identity(), false, true);
        }
    }
}

void SpriteBatchNode::updateSprite(Sprite* sprite, const AffineTransform& parentToBatch, bool parentChanged,
                                   bool parentVisible) {
    const bool visible = parentVisible && sprite->isVisible();
    // Vertices are stored in batch space, so a parent's move or change of visibility reaches its
    // descendants even when they are not dirty themselves.
    const bool changed = sprite->m_dirty || parentChanged;
    if (changed && sprite->m_atlasIndex >= 0 && static_cast<size_t>(sprite->m_atlasIndex) < m_quads.size()) {
        // The sprite's own transform comes first, then the parent's. The result is kept so that an
        // unchanged sprite can still pass it to a changed child.
        sprite->m_transformToBatch = sprite->nodeToParentTransform().concat(parentToBatch);
        V3F_C4B_T2F_Quad& quad = m_quads[static_cast<size_t>(sprite->m_atlasIndex)];
        // Starts from the sprite's untransformed quad each time; transforming the stored one again
        // would pile up the transforms.
        quad = sprite->getQuad();
        if (visible) {
            for (V3F_C4B_T2F* corner : {&quad.tl, &quad.bl, &quad.tr, &quad.br}) {
                transformVertex(corner->vertices, sprite->m_transformToBatch);
            }
        } else {
            // Degenerate: draws nothing, keeps its slot.
            quad.tl.vertices = quad.bl.vertices = quad.tr.vertices = quad.br.vertices = Vertex3F();
        }
        sprite->m_dirty = false;
    }
    // The walk goes on below unchanged sprites, because a dirty one can sit at any depth.
    for (Node* child : sprite->getChildren()) {
        if (Sprite* childSprite = dynamic_cast<Sprite*>(child)) {
            updateSprite(childSprite, sprite->m_transformToBatch, changed, visible);
        }
    }
}

// --- drawing ---

void SpriteBatchNode::visit() {
    if (!m_visible) return;
    glPushMatrix();
    // Quads are in the batch's space, so its own transform must be on the matrix stack before they
    // are drawn.
    transform();
    draw();
    glPopMatrix();
}

void SpriteBatchNode::draw() {
    updateAtlas();
    // Taking the address of the first quad below needs at least one.
    if (m_quads.empty() || !m_texture) return;
    gl::bindTexture2D(m_texture->getName());
    const bool customBlend = !(m_blendFunc == kBlendPremultiplied);
    if (customBlend) glBlendFunc(m_blendFunc.src, m_blendFunc.dst);
    constexpr GLsizei stride = sizeof(V3F_C4B_T2F);
    glVertexPointer(3, GL_FLOAT, stride, &m_quads[0].tl.vertices);
    glColorPointer(4, GL_UNSIGNED_BYTE, stride, &m_quads[0].tl.colors);
    glTexCoordPointer(2, GL_FLOAT, stride, &m_quads[0].tl.texCoords);
    // Six indices per quad in slot order, so later sprites paint over earlier ones.
    gl::drawElements(GL_TRIANGLES, static_cast<GLsizei>(m_quads.size() * 6), GL_UNSIGNED_SHORT, m_indices.data());
    if (customBlend) glBlendFunc(kBlendPremultiplied.src, kBlendPremultiplied.dst);
}

}  // namespace engine
