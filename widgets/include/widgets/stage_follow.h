// StageFollow: keeps the node running it (the target) over another node (the followed node) anywhere in the
// scene graph, and optionally shows and hides it with that node. It ends when the followed node leaves the
// running scene.
#pragma once

#include "engine/action.h"
#include "engine/geometry.h"

namespace engine {
class Node;
}

namespace widgets {

class StageFollow : public engine::Action {
public:
    // Autoreleased; nullptr when it cannot be made.
    static StageFollow* actionWithTarget(engine::Node* followed, const engine::Point& offset, bool followVisibility);
    // Retains the followed node; always true.
    bool initWithTarget(engine::Node* followed, const engine::Point& offset, bool followVisibility);
    bool init() { return true; }

    // A copy follows the same node with the same offset and flag.
    StageFollow* clone() const override;
    // Done when there is no followed node or it is not running (it left the running scene).
    bool isDone() const override;
    // Places the target at once when it is running.
    void startWithTarget(engine::Node* target) override;
    void stop() override;
    // Each frame: mirrors the followed node's effective visibility (when asked to; an invisible chain ends the
    // step), then puts the target at the followed node's position plus the offset, carried through world
    // space into the target's parent's space. Without a parent on either side there is nothing to place.
    void step(float dt) override;

    engine::Node* getFollowedNode() const { return m_followed; }
    const engine::Point& getOffset() const { return m_offset; }
    bool getFollowVisibility() const { return m_followVisibility; }

protected:
    ~StageFollow() override;

private:
    engine::Node* m_followed = nullptr;  // retained
    engine::Point m_offset;
    bool m_followVisibility = false;
};

}  // namespace widgets
