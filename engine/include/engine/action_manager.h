// Runs the actions of every node once per frame.
#pragma once

#include <unordered_map>
#include <vector>

#include "engine/ref.h"

namespace engine {

class Action;
class Node;

// Actions may add and remove actions (their own, their target's, other targets') while they are
// stepped: removal takes effect at once, a removed action is never stepped again, and actions added
// during an update are first stepped in the next one. Removing an action does not call its stop();
// only actions that finish are stopped.
class ActionManager : public Ref {
public:
    static ActionManager* create();

    // Starts `action` on `target` (the action is retained until it is done or removed). The target
    // is retained while it has actions; `paused` applies when it has none yet.
    void addAction(Action* action, Node* target, bool paused);
    void removeAllActions();
    void removeAllActionsFromTarget(Node* target);
    void removeAction(Action* action);
    void removeActionByTag(int tag, Node* target);
    Action* getActionByTag(int tag, Node* target) const;
    size_t numberOfRunningActionsInTarget(Node* target) const;
    void pauseTarget(Node* target);
    void resumeTarget(Node* target);

    // Steps every running action of every unpaused target; removes finished actions.
    void update(float dt);

protected:
    ActionManager() = default;
    ~ActionManager() override;

private:
    struct TargetActions {
        Node* target = nullptr;  // retained while it has actions
        bool paused = false;
        std::vector<Action*> actions;  // retained
        int currentIndex = -1;          // action being stepped, -1 outside this target's turn
        bool currentActionSalvaged = false;  // the action being stepped was removed
        Action* currentAction = nullptr;
    };
    TargetActions* find(Node* target) const;
    void removeActionAt(TargetActions* entry, size_t index);
    void deleteTargetIfEmpty(TargetActions* entry);
    void deleteTargetNow(TargetActions* entry);
    void stepTarget(TargetActions* entry, float dt);
    bool wasAddedDuringUpdate(const Action* action) const;
    void forgetAdded(const Action* action);

    std::vector<TargetActions*> m_targets;  // order of first action
    std::unordered_map<Node*, TargetActions*> m_byTarget;
    TargetActions* m_current = nullptr;
    long m_currentIndex = -1;  // index of m_current in m_targets during update
    bool m_currentTargetSalvaged = false;  // m_current lost its last action during its turn
    bool m_updating = false;
    std::vector<Action*> m_addedDuringUpdate;
};

}  // namespace engine
