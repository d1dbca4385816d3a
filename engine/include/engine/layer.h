// Layers: a window-sized grouping node that can take touches, and one that fills itself with a colour.
#pragma once

#include "engine/node.h"
#include "engine/touch_delegate.h"

namespace engine {

class Touch;
class TouchDispatcher;

// A touch-enabled layer is, while it runs, a targeted delegate of the director's touch dispatcher at its
// touch priority, swallowing nothing. The touch callbacks are virtual: subclasses claim what they want by
// returning true from touchBegan. The base callbacks serve the script touch handler: with one stored, every
// touch that begins is claimed, so that the handler sees all of its phases, and the handler is called as
// handler(eventType, x, y) with the phases of TouchEventType and the location in GL points; its result is
// ignored. Without a handler the base claims nothing.
class Layer : public Node {
public:
    static Layer* create();
    bool init() override;

    // Off by default. Turning it on or off while running registers or removes the layer at once.
    void setTouchEnabled(bool enabled);
    bool isTouchEnabled() const { return m_touchEnabled; }
    // Lower numbers come first; applies at once when registered (claims of current touches are kept).
    void setTouchPriority(int priority);
    int getTouchPriority() const { return m_touchPriority; }
    // Whether touches this layer claims are kept from the delegates after it (off by default); takes effect
    // at the next registration.
    void setSwallowsTouches(bool swallows) { m_swallowsTouches = swallows; }
    bool isSwallowsTouches() const { return m_swallowsTouches; }

    virtual bool touchBegan(Touch* touch);
    virtual void touchMoved(Touch* touch);
    virtual void touchEnded(Touch* touch);
    virtual void touchCancelled(Touch* touch);

    // Releases the handler stored before, stores this one and turns touch on (0 only releases). The
    // handler is released when it is replaced, unregistered, or the layer is destroyed, through the
    // current script engine; when that engine is replaced, its handler ids mean nothing to the next one,
    // so the layer forgets the handler without calling it again.
    void registerScriptTouchHandler(int handler);
    // Leaves touch enabled: without a handler (or an override) the layer claims nothing.
    void unregisterScriptTouchHandler();
    int getScriptTouchHandler() const { return m_scriptTouchHandler; }

    void onEnter() override;
    void onExit() override;

    Layer() = default;

protected:
    ~Layer() override;

private:
    // The layer's face towards the dispatcher. A member rather than a base, so that a subclass may still
    // be a targeted delegate in its own right (as menus are) without two delegate bases.
    class TouchForwarder : public TargetedTouchDelegate {
    public:
        explicit TouchForwarder(Layer& layer) : m_layer(layer) {}
        bool touchBegan(Touch* touch) override { return m_layer.touchBegan(touch); }
        void touchMoved(Touch* touch) override { m_layer.touchMoved(touch); }
        void touchEnded(Touch* touch) override { m_layer.touchEnded(touch); }
        void touchCancelled(Touch* touch) override { m_layer.touchCancelled(touch); }

    private:
        Layer& m_layer;
    };

    // Registered exactly while running and touch-enabled.
    void updateTouchRegistration();
    void stopListening();
    void callScriptTouchHandler(int eventType, Touch* touch);
    // Drops the handler id and the engine-replaced observer; releases the id when `release` is set.
    void dropScriptTouchHandler(bool release);

    TouchForwarder m_touchForwarder{*this};
    TouchDispatcher* m_touchDispatcher = nullptr;  // retained while registered
    int m_touchPriority = 0;
    bool m_touchEnabled = false;
    bool m_swallowsTouches = false;
    int m_scriptTouchHandler = 0;
    int m_engineReplacedObserver = 0;  // while a script handler is stored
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
    GLfloat m_vertices[8] = {};
    Color4B m_colors[4];
};

}  // namespace engine
