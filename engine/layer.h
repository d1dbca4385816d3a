// Layers: a window-sized grouping node, and one that fills itself with a colour.
#pragma once

#include "engine/node.h"

namespace engine {

// Declares two node types for the scene graph: a plain group, and a group that also carries a
// colour, an opacity and a blend function of its own. The second overrides draw, which Node::visit
// calls after the children with negative z and before the rest, so its colour lies between those
// two sets.
class Layer : public Node {
public:
    static Layer* create();
    bool init() override;

    Layer() = default;
};

class ColorLayer : public Layer, public ColorOpacity {
public:
    static ColorLayer* create(const Color4B& color);
    static ColorLayer* create(const Color4B& color, float width, float height);
    using Layer::init;
    bool init(const Color4B& color, float width, float height);

    void draw() override;
    void setContentSize(const Size& size) override;

    void setColor(const Color3B& color) override;
    const Color3B& getColor() const override { return m_color; }
    void setOpacity(uint8_t opacity) override;
    uint8_t getOpacity() const override { return m_opacity; }
    // The request is ignored and the getter below answers false, so callers cannot switch this on.
    void setOpacityModifyRGB(bool) override {}
    bool isOpacityModifyRGB() const override { return false; }
    void setBlendFunc(const BlendFunc& blend) { m_blendFunc = blend; }
    const BlendFunc& getBlendFunc() const { return m_blendFunc; }

    ColorLayer() = default;

private:
    void updateVertices();
    void updateColors();

    Color3B m_color;
    uint8_t m_opacity = 255;
    BlendFunc m_blendFunc = kBlendStraightAlpha;
    // Four x, y pairs, as many as the entries of m_colors.
    GLfloat m_vertices[8] = {};
    Color4B m_colors[4];
};

}  // namespace engine
