// VfxDelegate: plays an effect file whose curves are meant for nodes given later. A curve-only layer becomes
// a curve kept under its served name; a node added to the delegate under that name (addChild with a name)
// takes the curve, adapted to the node's position, anchor, scale and visibility. Image, particle and nested
// effect layers play as in VeskVfx and can take over the placement of a named node the same way.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "effects/vfx_driver.h"

namespace effects {

// How a curve is fitted to its node: relative curves move by the node's offset from the reference point.
struct VeskRelativeProps {
    bool relative = false;
    float referenceX = 0;
    float referenceY = 0;
};

class VfxDelegate : public VfxDriver {
public:
    // Mode 1 of initWithFile: also removes the nodes the delegate was driving; any other mode keeps the named
    // children and binds them to the new file's curves.
    static constexpr int kClearDrivenNodes = 1;

    // A new delegate loaded from the file; nullptr when it cannot be loaded. Autoreleased.
    static VfxDelegate* vfxDelegateWithFile(const std::string& file);
    static VfxDelegate* create();

    // False when the file cannot be read or parsed, or has no "Layers" array (nothing changes then but the
    // base path).
    bool initWithFile(const std::string& file, int mode);

    using engine::Node::addChild;
    // Adds the node as a child; a non-empty name binds it to the curve of that name (see bindAction).
    void addChild(engine::Node* child, const std::string& name);
    // The first kept curve of that name, adapted to the node, starts driving it and is no longer kept; without
    // one, the first layer serving that name takes over the node's placement. remember lists the node as a
    // named child, bound again on a re-initialisation.
    void bindAction(engine::Node* node, const std::string& name, bool remember);
    // Fits a built keyframe sequence to a node: scales multiplied by the node's, positions moved by its
    // offset from the reference point (relative curves, which also take its anchor point), and a node that
    // is hidden now stays hidden at the first keyframe.
    static void delegateProperty(engine::FiniteTimeAction* sequence, const VeskRelativeProps& props,
                                 engine::Node* node);

    void removeChild(engine::Node* child, bool cleanup = true) override;
    void removeAllChildrenWithCleanup(bool cleanup = true) override;
    void clear(int mode);
    void reserveRelease() override;

    void setSourcePosition(float x, float y);
    engine::Point getSourcePosition() const { return m_sourcePosition; }

    // What tests read.
    size_t getCurveCount() const { return m_curves.size(); }
    const std::vector<std::pair<std::string, engine::Node*>>& getNamedChildren() const { return m_named; }
    static void purgeDictionaryCache();

protected:
    ~VfxDelegate() override;
    void finish() override { setUpdating(false); }

private:
    struct Curve {
        std::string name;
        engine::FiniteTimeAction* action = nullptr;  // retained
        VeskRelativeProps props;
    };

    void loadLayer(const engine::Value& layer, size_t index);
    void releaseCurves();

    engine::Point m_sourcePosition;
    std::vector<Curve> m_curves;
    std::vector<std::pair<std::string, engine::Node*>> m_named;  // children of the delegate
};

}  // namespace effects
