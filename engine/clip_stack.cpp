// Clip stack: rectangles projected to target pixels through the GL state, intersected with the scissor box in force.
#include "engine/clip_stack.h"

#include <algorithm>
#include <cmath>

#include "engine/director.h"
#include "engine/log.h"
#include "engine/node.h"

namespace engine {

namespace {

// Far beyond any target, but safely inside int.
constexpr double kPixelLimit = 1 << 24;

int toPixelEdge(double v) {
    // Edges round to the nearest pixel boundary, as the rasteriser decides by pixel centres; the clamp
    // keeps far-away (or infinite) corners convertible.
    return static_cast<int>(std::floor(std::min(std::max(v, -kPixelLimit), kPixelLimit) + 0.5));
}

}  // namespace

bool ClipStack::push(const Rect& rect) { return push(rect, AffineTransform::identity()); }

bool ClipStack::push(const Rect& rect, const AffineTransform& toModelSpace) {
    GLfloat projection[16], modelview[16];
    GLint viewport[4];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    glGetIntegerv(GL_VIEWPORT, viewport);
    const Point corners[4] = {Point(rect.minX(), rect.minY()), Point(rect.maxX(), rect.minY()),
                              Point(rect.minX(), rect.maxY()), Point(rect.maxX(), rect.maxY())};
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool usable = true;
    for (int i = 0; i < 4; ++i) {
        const Point p = toModelSpace.apply(corners[i]);
        // Eye = modelview × (x, y, 0, 1); clip = projection × eye (column-major matrices).
        double eye[4], clip[4];
        for (int r = 0; r < 4; ++r) eye[r] = modelview[r] * p.x + modelview[4 + r] * p.y + modelview[12 + r];
        for (int r = 0; r < 4; ++r) {
            clip[r] = projection[r] * eye[0] + projection[4 + r] * eye[1] + projection[8 + r] * eye[2] +
                      projection[12 + r] * eye[3];
        }
        if (!(clip[3] > 0) || !std::isfinite(clip[0]) || !std::isfinite(clip[1])) {
            usable = false;
            break;
        }
        const double wx = viewport[0] + (clip[0] / clip[3] + 1) * 0.5 * viewport[2];
        const double wy = viewport[1] + (clip[1] / clip[3] + 1) * 0.5 * viewport[3];
        if (i == 0) {
            minX = maxX = wx;
            minY = maxY = wy;
        } else {
            minX = std::min(minX, wx);
            maxX = std::max(maxX, wx);
            minY = std::min(minY, wy);
            maxY = std::max(maxY, wy);
        }
    }
    if (!usable || !std::isfinite(minX) || !std::isfinite(maxX) || !std::isfinite(minY) || !std::isfinite(maxY)) {
        return pushPixels(0, 0, 0, 0);
    }
    return pushPixels(toPixelEdge(minX), toPixelEdge(minY), toPixelEdge(maxX), toPixelEdge(maxY));
}

bool ClipStack::pushPixels(int x0, int y0, int x1, int y1) {
    Saved saved{};
    saved.enabled = glIsEnabled(GL_SCISSOR_TEST);
    glGetIntegerv(GL_SCISSOR_BOX, saved.box);
    m_saved.push_back(saved);
    if (saved.enabled) {
        x0 = std::max(x0, saved.box[0]);
        y0 = std::max(y0, saved.box[1]);
        x1 = std::min(x1, saved.box[0] + saved.box[2]);
        y1 = std::min(y1, saved.box[1] + saved.box[3]);
    }
    const bool empty = x1 <= x0 || y1 <= y0;
    if (!saved.enabled) glEnable(GL_SCISSOR_TEST);
    if (empty) {
        glScissor(0, 0, 0, 0);
    } else {
        glScissor(x0, y0, x1 - x0, y1 - y0);
    }
    return !empty;
}

void ClipStack::pop() {
    if (m_saved.empty()) {
        log("ClipStack: pop() without a push");
        return;
    }
    const Saved saved = m_saved.back();
    m_saved.pop_back();
    glScissor(saved.box[0], saved.box[1], saved.box[2], saved.box[3]);
    if (!saved.enabled) glDisable(GL_SCISSOR_TEST);
}

ScopedClip::ScopedClip(const Node& node, const Rect& rect)
    : m_empty(!Director::getInstance()->getClipStack().push(rect, node.nodeToParentTransform())) {}

ScopedClip::ScopedClip(const Rect& rect) : m_empty(!Director::getInstance()->getClipStack().push(rect)) {}

ScopedClip::~ScopedClip() { Director::getInstance()->getClipStack().pop(); }

}  // namespace engine
