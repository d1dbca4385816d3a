// RenderTexture: an off-screen target (a texture behind an OES framebuffer object) to draw nodes into, pixel-exact.
#pragma once

#include <string>

#include "engine/gl.h"
#include "engine/node.h"
#include "engine/texture.h"

namespace engine {

class Image;
class Sprite;

class RenderTexture : public Node {
public:
    // width x height pixels (the texture is padded to powers of two as Texture2D does). depthStencilFormat
    // is 0 for none, or a renderbuffer format such as GL_DEPTH_COMPONENT16_OES or GL_DEPTH24_STENCIL8_OES
    // (the latter also attached as stencil). nullptr with a log line when the size is unusable, the
    // framebuffer-object extension is missing or the framebuffer is not complete.
    static RenderTexture* create(int width, int height, PixelFormat format = PixelFormat::RGBA8888,
                                 GLenum depthStencilFormat = 0);
    using Node::init;
    bool init(int width, int height, PixelFormat format, GLenum depthStencilFormat);

    // Redirects drawing into the texture: remembers the bound framebuffer, the viewport, the matrix mode,
    // the projection and modelview matrices and the scissor test and box, then switches the scissor test
    // off (a clip of the screen means nothing in the target's pixels) and binds the target with a viewport of its pixel size,
    // an orthographic projection in pixels and an identity modelview: (x, y) is pixel column x, GL row y
    // of the target. Pairs with end(); targets may be begun inside one another.
    void begin();
    // begin(), then clears the whole target (also depth and stencil when attached) to the colour.
    void beginWithClear(float r, float g, float b, float a);
    // Restores what begin() remembered.
    void end();
    // Clears the target to the colour outside of a begin()/end() pair.
    void clear(float r, float g, float b, float a);
    bool isBegun() const { return m_begun; }

    // Rows run bottom-up (GL order): a sprite made of it shows upright only when flipped in Y.
    Texture2D* getTexture() const { return m_texture; }
    // A sprite of the whole target, flipped in Y (framebuffer rows run bottom-up) and anchored at (0, 0),
    // with the premultiplied blend func of what the engine draws. The render texture draws it at its own
    // origin unless the sprite has been given another parent.
    Sprite* getSprite() const { return m_sprite; }
    int getPixelsWide() const { return m_width; }
    int getPixelsHigh() const { return m_height; }

    // The target's pixels as a new RGBA8888 image with rows top first and premultiplied colours; the caller
    // releases it. nullptr with a log line when reading fails.
    Image* newImage();
    // Writes the pixels as the image does (PNG); false with a log line on failure.
    bool saveToFile(const std::string& path);

    // After the GL context was lost and a new one made current: new texture and framebuffer of the same
    // size and format, cleared to transparent (the old names are not deleted: they belong to the dead
    // context). Drawing has to be repeated. False with a log line when the target cannot be made again.
    bool recreate();

    void draw() override;

    RenderTexture();

protected:
    ~RenderTexture() override;

private:
    bool makeTexture();
    bool makeFramebuffer();
    // Clears the bound target, whatever the scissor box, leaving the clear colour as it was.
    void clearBound(float r, float g, float b, float a);
    void releaseGLObjects();

    int m_width = 0;
    int m_height = 0;
    PixelFormat m_format = PixelFormat::RGBA8888;
    GLenum m_depthStencilFormat = 0;
    Texture2D* m_texture = nullptr;  // retained
    Sprite* m_sprite = nullptr;      // retained
    GLuint m_framebuffer = 0;
    GLuint m_depthStencil = 0;
    unsigned m_generation = 0;  // gl::contextGeneration() of the framebuffer names

    bool m_begun = false;
    GLint m_savedFramebuffer = 0;
    GLint m_savedViewport[4] = {0, 0, 0, 0};
    GLint m_savedMatrixMode = GL_MODELVIEW;
    GLfloat m_savedProjection[16] = {};
    GLfloat m_savedModelview[16] = {};
    GLboolean m_savedScissorEnabled = GL_FALSE;
    GLint m_savedScissorBox[4] = {0, 0, 0, 0};
};

}  // namespace engine
