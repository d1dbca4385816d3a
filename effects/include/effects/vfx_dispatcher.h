// VfxDispatcher: plays an effect file on scene nodes that belong to someone else. A script names nodes with
// addReference, then loads the file: each layer serves one named node, either animating it itself (a
// curve-only layer) or placing its image, particle system or nested effect beside it, in its parent. Clearing
// removes what the dispatcher added and puts the referenced nodes back as they were when referenced.
#pragma once

#include <map>
#include <string>

#include "effects/vfx_driver.h"
#include "engine/types.h"

namespace effects {

// A referenced node's state when it was referenced.
struct VeskRestoreProps {
    float positionX = 0, positionY = 0;
    float anchorX = 0, anchorY = 0;
    float scaleX = 1, scaleY = 1;
    float rotation = 0;
    float skewX = 0, skewY = 0;
    uint8_t opacity = 0;  // 0 when the node has no opacity
    bool visible = true;
};

class VfxDispatcher : public VfxDriver {
public:
    static VfxDispatcher* vfxDispatcher();

    // Names a node for the next load and records its state (replacing an earlier record for it). The
    // dispatcher holds the node until it is cleared with restore, or destroyed.
    void addReference(engine::Node* node, const std::string& name);
    engine::Node* referenceNodeForKey(const std::string& name) const;
    // Loads the file (through the dispatcher's own dictionary cache) onto the referenced nodes; does not
    // start playing. False when the file cannot be read or parsed, or has no "Layers" array. Every load
    // forgets the references; the recorded states stay.
    bool initWithFileAfterAddReference(const std::string& file);
    // Off by default: a finished dispatcher only stops.
    void setAutoRemove(bool autoRemove, bool autoRestore);
    void clear(bool restore = true);
    // Removes every layer that serves name, restoring its node; function layers are not touched.
    void clearMotion(const std::string& name);

    void reserveRelease() override;
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }
    virtual const engine::Color3B& getColor() const { return m_color; }
    virtual void setColor(const engine::Color3B& color);

    void cleanup() override;

    bool hasSavedProps(engine::Node* node) const { return m_saved.count(node) != 0; }
    static void purgeDictionaryCache();

protected:
    ~VfxDispatcher() override;
    void finish() override;

private:
    void loadLayer(const engine::Value& layer, size_t index);
    void clearLayer(Layer& layer, bool restore);
    void forgetReferences();
    void forgetSaved();

    engine::Color3B m_color{255, 255, 255};
    bool m_autoRemove = false;
    bool m_autoRestore = true;
    std::map<std::string, engine::Node*> m_references;  // each node retained
    std::map<engine::Node*, VeskRestoreProps> m_saved;  // each node retained
};

}  // namespace effects
