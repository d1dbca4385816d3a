// Glow: a sprite holding a soft halo (or a plain silhouette) of a node and everything below it, drawn once
// through render targets. Also the capture helpers Mask shares: bounding boxes, hiding effects while a node
// is captured, and drawing a node's subtree into a render target in its own coordinates.
#pragma once

#include <string>
#include <vector>

#include "engine/geometry.h"
#include "engine/sprite.h"

namespace engine {
class RenderTexture;
}  // namespace engine

namespace effects {

// The smallest rectangle holding both; a rectangle of size zero still contributes its origin point.
engine::Rect unionRect(const engine::Rect& a, const engine::Rect& b);

// The node's content rectangle joined with its children's boxes (recursively), in the parent's space.
// The object-aware variant takes an object's or simple object's own box instead of transforming its
// content (see Glow).
engine::Rect makeBoundingBox(engine::Node* node);
engine::Rect makeObjectAwareBoundingBox(engine::Node* node);

// Depth first: hides every visible effect player of the subtree (the node included) and appends it to
// hidden; effects already hidden are left alone and not listed. makeVfxVisible shows every listed node.
void makeVfxInvisible(engine::Node* node, std::vector<engine::Node*>& hidden);
void makeVfxVisible(const std::vector<engine::Node*>& hidden);

// The box a capture covers, in the node's own space: its content rectangle joined with its children's boxes;
// object-aware, an object's or simple object's shown box too. For a node that is neither scaled, rotated
// nor skewed this is the bounding box moved by the node's position and anchor; for one that is, the
// capture still holds the whole node, at one texel a unit of the node's space.
engine::Rect makeCaptureBox(engine::Node* node, bool objectAware);
// Inside a begun render target: draws the node's subtree so that its local point origin lands on the
// target's origin. The current matrix stays multiplied (the caller may draw more in the parent's space).
void captureNode(engine::Node* node, const engine::Point& origin);

// A render target of the box's size, each side truncated to whole pixels; nullptr (with a log line
// naming who) when a side is not at least one pixel or the target cannot be made.
engine::RenderTexture* makeCaptureTarget(float width, float height, const char* who);

class Glow : public engine::Sprite {
public:
    enum Kind { kRing = 0, kFile = 1, kColoredCover = 2 };
    // Boxes larger than this in both directions are refused.
    static constexpr float kMaxBoxSide = 2048;
    // Kind 1 draws only silhouette pixels whose alpha is above this.
    static constexpr float kFileAlphaThreshold = 0.6f;
    // The cover of a kind 1 glow without a file.
    static const engine::Color4B kWarmWhite;

    // A white halo of width size (points) around the node; with opaqueCopies every copy of the halo is fully
    // opaque. nullptr when the node has an empty box, one above the limit, or a target cannot be made.
    static Glow* glowWithSize(engine::Node* node, float size, bool opaqueCopies = false);
    // A halo with hard-edged copies, coloured by the cover image (or the warm white without a file).
    static Glow* glowWithSizeAndFile(engine::Node* node, const char* coverFile, float size, bool opaqueCopies = false);
    // A white silhouette of the node placed exactly over it.
    static Glow* coloredCover(engine::Node* node);

    using Sprite::init;
    bool init(Kind kind, engine::Node* node, const char* coverFile, float size, bool opaqueCopies);

    // Makes the glow of the node again (releasing the target it held); false when it fails. The hidden
    // effects of the subtree are always shown again.
    bool initialize(Kind kind, engine::Node* node, const char* coverFile, float size, bool opaqueCopies);

    engine::RenderTexture* getRenderTexture() const { return m_target; }

    // After a lost GL context the target is made again and refilled from a copy of its pixels kept since
    // the glow was made (the captured node may be gone or changed by then), so the glow looks as before.
    void draw() override;

    Glow() = default;

protected:
    ~Glow() override;

private:
    void keepPixels();
    void restorePixels();

    engine::RenderTexture* m_target = nullptr;  // retained: the texture shown
    std::vector<unsigned char> m_pixels;        // the target's whole texture, GL rows bottom first
    unsigned m_generation = 0;                  // gl::contextGeneration() of the target
};

}  // namespace effects
