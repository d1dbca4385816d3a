// Tile: the diamond's vertex template, colour and flips, the dirty flag, and its vertices in the parent's
// space for the batch.
#include "widgets/tile.h"

#include <cmath>

#include "engine/gl.h"
#include "engine/ref.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"
#include "widgets/tile_batch_node.h"

namespace widgets {

namespace {

// Holds a diamond as three triangles in the tile's own space and supplies them to a batch or to GL
// directly. Colour and flip setters rewrite those vertices, while the placement setters change
// only Node state; both raise m_dirty. updateTransform() then places a copy in the parent's space,
// passes it to the batch and clears the flag. draw() is the path without a batch: it sends the
// unplaced vertices and leaves the flag alone.
engine::V2F_C4B_T2F vertex(float x, float y, float u, float v) {
    engine::V2F_C4B_T2F out;
    out.vertices = {x, y};
    out.colors = engine::Color4B(255, 255, 255, 255);
    out.texCoords = {u, v};
    return out;
}

// 8 bytes of position, 4 of colour and 8 of texture coordinates make 20; padding would break this
// sum.
static_assert(sizeof(engine::V2F_C4B_T2F) == 20, "vertex records of 20 bytes: x, y, r, g, b, a, u, v");

}  // namespace

// The three triangles sample separate patches of the texture at one scale: 48 units across the
// left half span 0.796875 - 0.046875 = 0.75 of it, and 24 units in a right quarter span 0.375.
const Tile::Vertices& Tile::vertexTemplate() {
    static const Vertices kTemplate = {
        // The left half of the diamond.
        vertex(48, 0, 0.796875f, 0.78125f),
        vertex(48, 48, 0.796875f, 0.03125f),
        vertex(0, 24, 0.046875f, 0.40625f),
        // The lower right quarter.
        vertex(48, 24, 0.015625f, 0.015625f),
        vertex(48, 0, 0.015625f, 0.390625f),
        vertex(96, 24, 0.765625f, 0.015625f),
        // The upper right quarter.
        vertex(48, 24, 0.015625f, 0.796875f),
        vertex(96, 24, 0.765625f, 0.796875f),
        vertex(48, 48, 0.015625f, 0.421875f),
    };
    return kTemplate;
}

Tile* Tile::create() { return engine::createAutoreleased<Tile>(); }

Tile* Tile::tileWithFile(const std::string& file) {
    auto* tile = new Tile();
    if (!tile->initWithFile(file)) {
        // Gives up the reference that new created; on success autorelease() takes charge of it
        // instead.
        tile->release();
        return nullptr;
    }
    tile->autorelease();
    return tile;
}

Tile::~Tile() { engine::releaseAndClear(m_texture); }

bool Tile::init() {
    if (!Node::init()) return false;
    engine::releaseAndClear(m_texture);
    // A fresh copy of the template is white and unflipped, so the colour and flip fields must be
    // reset with it. A flip flag left true would make setFlipX(true) return early on unflipped
    // vertices.
    m_vertices = vertexTemplate();
    m_color = engine::Color3B(255, 255, 255);
    m_opacity = 255;
    m_flipX = m_flipY = false;
    Node::setContentSize(engine::Size(kWidth, kHeight));
    setAnchorPoint(engine::Point(0.5f, 0));
    m_dirty = true;
    return true;
}

bool Tile::initWithFile(const std::string& file) {
    if (file.empty()) return false;
    engine::Texture2D* texture = engine::TextureCache::getInstance()->addImage(file);
    if (!texture || !init()) return false;
    // Has to follow init(), which drops the texture held so far. When the image cannot be loaded,
    // init() is not reached and the tile stays as it was.
    engine::assignRetained(m_texture, texture);
    return true;
}

void Tile::setColor(const engine::Color3B& color) {
    m_color = color;
    updateColors();
}

void Tile::setOpacity(uint8_t opacity) {
    m_opacity = opacity;
    updateColors();
}

void Tile::updateColors() {
    // The opacity goes into alpha only and the colour bytes are not multiplied by it, which
    // matches the straight alpha blending used for drawing.
    const engine::Color4B color(m_color.r, m_color.g, m_color.b, m_opacity);
    for (engine::V2F_C4B_T2F& v : m_vertices) v.colors = color;
    m_dirty = true;
}

void Tile::setFlipX(bool flip) {
    // Mirroring twice restores the vertices, so a repeated value must not reach the loop. Texture
    // coordinates stay with their vertices, which mirrors the picture too.
    if (flip == m_flipX) return;
    m_flipX = flip;
    for (engine::V2F_C4B_T2F& v : m_vertices) v.vertices.x = kWidth - v.vertices.x;
    m_dirty = true;
}

void Tile::setFlipY(bool flip) {
    if (flip == m_flipY) return;
    m_flipY = flip;
    for (engine::V2F_C4B_T2F& v : m_vertices) v.vertices.y = kHeight - v.vertices.y;
    m_dirty = true;
}

engine::AffineTransform Tile::nodeToParentTransform() const {
    // The minus sign makes positive degrees turn clockwise with y pointing up: at 90 degrees and
    // scale 1, (1, 0) goes to (0, -1).
    const float radians = -m_rotation * 0.017453292f;
    const float c = std::cos(radians), s = std::sin(radians);
    engine::AffineTransform t =
        engine::AffineTransform::make(c * m_scaleX, s * m_scaleX, -s * m_scaleY, c * m_scaleY, m_position.x, m_position.y);
    if (m_skewX != 0 || m_skewY != 0) {
        const engine::AffineTransform skew = engine::AffineTransform::make(
            1, std::tan(engine::degreesToRadians(m_skewY)), std::tan(engine::degreesToRadians(m_skewX)), 1, 0, 0);
        t = skew.concat(t);
    }
    // Shifts the anchor to the origin ahead of the other steps, so the tile turns and scales about
    // it and the anchor lands on m_position.
    return t.translate(-m_anchorPointInPoints.x, -m_anchorPointInPoints.y);
}

void Tile::updateTransform() {
    if (!m_dirty) return;
    // Works on a copy: transforming m_vertices itself would add each placement to the one before.
    Vertices placed = m_vertices;
    if (m_visible) {
        const engine::AffineTransform t = nodeToParentTransform();
        for (engine::V2F_C4B_T2F& v : placed) {
            const engine::Point p = t.apply(engine::Point(v.vertices.x, v.vertices.y));
            v.vertices = {p.x, p.y};
        }
    } else {
        // Degenerate triangles: nothing drawn, the record keeps its place.
        for (engine::V2F_C4B_T2F& v : placed) v.vertices = {0, 0};
    }
    // A batch pointer that a script set and whose batch has gone since is never followed.
    if (m_batchNode && TileBatchNode::isLive(m_batchNode)) m_batchNode->updateTriangles(placed.data(), m_atlasIndex);
    // Cleared even if no batch took the vertices; TileBatchNode::insertChild() raises it again
    // when the tile joins one.
    m_dirty = false;
}

void Tile::draw() {
    glBlendFunc(engine::kBlendStraightAlpha.src, engine::kBlendStraightAlpha.dst);
    engine::gl::bindTexture2D(m_texture ? m_texture->getName() : 0);
    constexpr GLsizei stride = sizeof(engine::V2F_C4B_T2F);
    // These are addresses in memory, so no vertex buffer may be bound here;
    // TileBatchNode::drawTiles() unbinds its own for that reason.
    glVertexPointer(2, GL_FLOAT, stride, &m_vertices[0].vertices);
    glColorPointer(4, GL_UNSIGNED_BYTE, stride, &m_vertices[0].colors);
    glTexCoordPointer(2, GL_FLOAT, stride, &m_vertices[0].texCoords);
    engine::gl::drawArrays(GL_TRIANGLES, 0, kVertexCount);
    glBlendFunc(engine::kBlendPremultiplied.src, engine::kBlendPremultiplied.dst);
}

void Tile::setPosition(const engine::Point& position) {
    // Node stores the value; the flag is what makes updateTransform() refresh the batch's record,
    // which would otherwise keep the old placement. The same holds for the setters below.
    Node::setPosition(position);
    m_dirty = true;
}

void Tile::setRotation(float degrees) {
    Node::setRotation(degrees);
    m_dirty = true;
}

void Tile::setSkewX(float degrees) {
    Node::setSkewX(degrees);
    m_dirty = true;
}

void Tile::setSkewY(float degrees) {
    Node::setSkewY(degrees);
    m_dirty = true;
}

void Tile::setScale(float scale) {
    Node::setScale(scale);
    m_dirty = true;
}

void Tile::setScaleX(float scaleX) {
    Node::setScaleX(scaleX);
    m_dirty = true;
}

void Tile::setScaleY(float scaleY) {
    Node::setScaleY(scaleY);
    m_dirty = true;
}

void Tile::setAnchorPoint(const engine::Point& anchor) {
    Node::setAnchorPoint(anchor);
    m_dirty = true;
}

void Tile::setVisible(bool visible) {
    // Hiding also needs the flag, since a batched tile disappears only when its record is
    // overwritten with collapsed triangles.
    Node::setVisible(visible);
    m_dirty = true;
}

}  // namespace widgets
