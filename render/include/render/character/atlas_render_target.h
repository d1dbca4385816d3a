// AtlasRenderTarget: draws sprites into an atlas texture on the GPU (the atlas pass), erases rectangles of it
// and merges whole textures into it. Characters and objects each own one for their private atlas.
#pragma once

#include <optional>

#include "engine/geometry.h"
#include "engine/gl.h"

namespace engine {
class Node;
class Texture2D;
}  // namespace engine

namespace render {

// Atlas pixel coordinates: columns from the left, rows from the atlas image's top row. Inside a pass, a
// node drawn at engine position (x, y) lands at atlas column x, row y, so sprites are drawn flipped
// vertically to appear upright in the atlas image.
class AtlasRenderTarget {
public:
    AtlasRenderTarget() = default;
    ~AtlasRenderTarget();
    AtlasRenderTarget(const AtlasRenderTarget&) = delete;
    AtlasRenderTarget& operator=(const AtlasRenderTarget&) = delete;

    // The atlas texture (retained); null releases it. Replacing it closes an open pass first.
    void setTexture(engine::Texture2D* atlas);
    engine::Texture2D* getTexture() const { return m_atlas; }

    // Opens a pass: binds a new framebuffer object with the atlas as colour attachment, sets nearest
    // filtering, a pixel projection and the atlas viewport. False when there is no atlas, no framebuffer
    // support, or the framebuffer is incomplete (logged with its status); the previous framebuffer is then
    // bound again and nothing will be drawn.
    bool prepareRenderToTexture();
    // Closes the pass: restores the framebuffer, matrices and viewport, deletes the framebuffer object and
    // sets linear filtering again. Nothing when no pass is open.
    void endRenderToTexture();
    bool isRenderingToAtlas() const { return m_renderingToAtlas; }

    // Draws the node (its transform and children) into the atlas, first erasing eraseRect when given. Opens
    // and closes a pass around it unless one is open already.
    void renderToAtlas(engine::Node* node, const std::optional<engine::Rect>& eraseRect = std::nullopt);
    // Clears a rectangle of the atlas to (0, 0, 0, 0).
    void eraseAtlas(const engine::Rect& rect);
    // Draws the whole texture with its top-left pixel at atlas pixel (x, y). Turned, it is rotated 90°
    // clockwise: texture pixel (px, py) lands at (x + py, y + w - 1 - px), covering h columns and w rows.
    // Nothing without an atlas or a texture.
    void mergeTexture(engine::Texture2D* texture, int x, int y, bool turned);

private:
    engine::Texture2D* m_atlas = nullptr;  // retained
    GLuint m_framebuffer = 0;
    GLint m_savedFramebuffer = 0;
    GLint m_savedViewport[4] = {0, 0, 0, 0};
    GLint m_savedMatrixMode = GL_MODELVIEW;
    GLfloat m_savedProjection[16] = {};
    GLfloat m_savedModelview[16] = {};
    bool m_renderingToAtlas = false;
};

}  // namespace render
